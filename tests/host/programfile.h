#pragma once

#include <QByteArray>
#include <QString>

// Program objects for the runtime tests, built with the program model the way the compiler
// builds it and saved in the program-object format. Needs the object pools.
struct ProgramSpec
{
    // DEFINE_DEVICE dvIO = 5001:1:0 and DATA_EVENT[dvIO] ONLINE: { probe = handler_missing + 1 }
    bool onlineHandler = false;
    // DEFINE_START probe = start_missing + 1
    bool startError = false;
    // DEFINE_PROGRAM ticks = ticks + 1
    bool mainline = false;
};

QByteArray programObject(const ProgramSpec& spec);
// Writes programObject(spec) to the path; false when it cannot.
bool writeProgramObject(const QString& path, const ProgramSpec& spec);
