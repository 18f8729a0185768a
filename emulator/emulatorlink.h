#pragma once

#include <QtGlobal>

// The emulator link between mastersim and the runtimes it starts: a local socket whose server
// mastersim owns. Runtimes report their port indicators on it and are told to stop. Every
// message is one link frame; nothing is ever answered.
namespace EmulatorLink {

// Server names, relative to the user's temporary folder on Unix.
inline constexpr char ServerName[] = "emulator";
inline constexpr char SingleInstanceName[] = "emulatersingle";

enum : quint8 {
    // Emulator to runtime; payload just the command. Longer payloads are still a stop.
    StopCommand = 1,
    // Runtime to emulator; payload command, LED number (low 8 bits), state (0 off).
    LedCommand = 2,
};
constexpr int LedPayloadSize = 3;

// Sockets are read in slices of this size.
constexpr int ReadChunkSize = 100;
// Only 3-byte payloads are meaningful; this bound keeps a whole frame within one read slice,
// so a peer cannot make the reader hold more than that.
constexpr int PayloadBound = ReadChunkSize - 8;

} // namespace EmulatorLink
