// The emulator's reader of indicator reports from the runtimes it runs.

#include "emulator/ledframereader.h"

#include "emulator/emulatorlink.h"
#include "link/linkframe.h"

LedFrameReader::LedFrameReader(LedHandler handler)
    : m_handler(std::move(handler)), m_parser(EmulatorLink::PayloadBound)
{
    m_parser.setFrameHandler([this](const QByteArray& frame, int length) { handleFrame(frame, length); });
}

void LedFrameReader::feed(const char* data, int size)
{
    m_parser.feed(data, size);
}

void LedFrameReader::handleFrame(const QByteArray& frame, int length)
{
    if (!LinkFrame::sumMatches(frame, length))
        return;
    // The parser's buffer outlives frames: a shorter frame would leave the previous frame's
    // number and state behind it.
    if (length < EmulatorLink::LedPayloadSize)
        return;
    if (static_cast<quint8>(frame.at(0)) != EmulatorLink::LedCommand)
        return;
    const int num = static_cast<qint8>(frame.at(1));
    const bool open = frame.at(2) != 0;
    if (m_handler)
        m_handler(num, open);
}
