#pragma once

// What the harnesses share: ending a run on a finding, and Qt's messages kept off the
// fuzzer's output while the program-object reader's verdicts are still noticed.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdint>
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

// The input as a list of payloads, each after its length (one byte, or two when the first has
// its top bit set); a length past the end is cut to what is left. Gives the payloads one by
// one, from `at` on; an empty result means the input is used up.
inline QByteArray nextPayload(const uint8_t* data, size_t size, size_t& at)
{
    while (at < size) {
        size_t length = data[at++];
        if (length >= 0x80) {
            if (at >= size)
                break;
            length = ((length & 0x7f) << 8) | data[at++];
        }
        length = qMin(length, size - at);
        if (length == 0)
            continue;
        QByteArray payload(reinterpret_cast<const char*>(data + at), int(length));
        at += length;
        return payload;
    }
    return QByteArray();
}

} // namespace FuzzSupport
