#pragma once

// What the harnesses share: ending a run on a finding, and Qt's messages kept off the
// fuzzer's output while the program-object reader's verdicts are still noticed.

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace FuzzSupport {

[[noreturn]] inline void fail(const char* harness, const char* what)
{
    std::fprintf(stderr, "%s: %s\n", harness, what);
    std::abort();
}

// Set when the reader refused or discarded a program object ("Program object ..." in the log);
// clear it before each load.
inline bool programRefused = false;

inline void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (text.startsWith(QLatin1String("Program object")))
        programRefused = true;
    // Qt aborts after a fatal message; its text should still be read.
    if (type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

inline void installQuietMessages()
{
    qInstallMessageHandler(quietMessages);
}

} // namespace FuzzSupport
