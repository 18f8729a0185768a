#pragma once

#include <QString>

// What the runtime does once an upload over the link has been accepted, 2000 ms later in the
// main thread: a new program object stops the program, drops its non-volatile variables and
// parameter store (persistent variables stay) and ends the runtime with a restart request, so
// that it starts again with the new program, saying so first; a web package is unpacked into
// the web folder, and one that is refused is said so to the monitoring tools.
// Other files need nothing more.
namespace UploadAction {
// Main thread.
void schedule(const QString& path, bool replaceWebFolder);
// Says why the runtime ends after a program upload, in the log and to the monitoring tools,
// as a reboot order does ("Reboot device"). Any thread.
void announceRestart(const QString& path);
// Notes, durably, that the web package just put in place at `package` is to be unpacked
// (replacing the web folder or added to it), before the tool is told it was accepted: whatever
// ends the runtime from then on, its next start unpacks it. The note goes once the package is
// unpacked or refused. False, with the reason in *error, when it cannot be written. Any thread.
bool notePendingPackage(const QString& package, bool replaceWebFolder, QString* error);
// A web package whose unpacking an earlier run did not finish is unpacked now. Main thread,
// at start-up.
void resumeUnpacking();
// The ordered end: an unpacking under way stops at its next entry and is left for the next
// start, so that the end never waits for it. Main thread.
void stopUnpacking();
// The folder the web package is unpacked into: "web" in the runtime's data folder.
QString webFolder();
} // namespace UploadAction
