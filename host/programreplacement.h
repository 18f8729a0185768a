#pragma once

// A program upload takes the old program's non-volatile values and named values with it, whenever
// and however the runtime ends after it.

#include <QByteArray>
#include <QString>

#include <functional>

// The new program is renamed into place at once, while the old one runs on for two seconds and
// its stores are wiped only when it stops. So that no end in between (an ordered one, a kill, a
// power cut) leaves the new program with the old values, a note of the replacement is written
// durably before the rename: the program's path and the SHA-256 of its new bytes. The note is
// honoured at every start before the program loads and at every ordered end after the program
// has gone: when the program at its path is the one noted, "nonvolatile" and "vars_storage.ini"
// of the data folder are removed (the folder synced), and only then is the note removed. When
// the program there is another one (a kill before the rename), the note is just removed: the old
// program runs on with its stores.
namespace ProgramReplacement {
// Notes the replacement of the program at `path` by one whose bytes have the SHA-256 `digest`,
// then runs `commit` (the rename into place); a commit that fails takes the note back. Uploads
// of the program are one at a time. False with the failing step in *error.
bool replace(const QString& path, const QByteArray& digest, const std::function<bool()>& commit,
             QString* error);
// Honours a note left: wipes the stores when the noted program is in place, then removes the
// note. Each removal is logged. With no note nothing is done.
void complete();
// The note: ".yelvant-program-replaced" in the data folder.
QString notePath();
} // namespace ProgramReplacement
