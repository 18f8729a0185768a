#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Where the daemon finds the runtime and where the runtime's output goes. They are read from
// the daemon's settings store (keys "runtime" and "console"), whose defaults are the
// controller's own paths; a test or a controller laid out differently changes them there.
namespace DaemonSettings {

QString runtimePath();
QString consolePath();

// pkill's arguments that end every running copy of the runtime, by the name the system keeps
// for its process: the runtime's file name, taken literally and matched whole (only its start
// when the system cut it to 15 bytes). The default runtime's are the restart script's own
// ("yvcontrol").
QStringList runtimeKillArguments();

// The restart script to install as "./restart": the resource ":/restart" byte for byte when
// both paths are the defaults, else the same script with the configured paths, quoted, and
// ending the configured runtime by its own name.
QByteArray restartScript();

// Installs restartScript() as "./restart" in the working folder, executable; false when the
// file could not be written.
bool installRestartScript();

} // namespace DaemonSettings
