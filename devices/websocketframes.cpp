// The walk over a WebSocket client's request head and frame headers.
#include "websocketframes.h"

#include <algorithm>

namespace {

const char EndOfHead[] = "\r\n\r\n";
constexpr int EndOfHeadSize = 4;

// The header's size once its second byte tells the length's form: 2 bytes, the extended
// length of 16 or 64 bits, and the masking key a client's frame must carry.
int headerSize(unsigned char second)
{
    const int shortLength = second & 0x7f;
    const int extended = shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0;
    return 2 + extended + 4;
}

} // namespace

void WebSocketFrameWalker::startFrames()
{
    if (m_stage == Stage::Upgrading)
        m_stage = Stage::Header;
}

WebSocketFrameWalker::Step WebSocketFrameWalker::feed(const char* data, qint64 size)
{
    Step step;
    // Header bytes of earlier pieces wait unreleased; `cleared` is where the released part ends,
    // counted from this piece's start.
    qint64 cleared = m_stage == Stage::Header ? -qint64(m_headerSeen) : 0;
    const qint64 held = -cleared;
    qint64 at = 0;
    while (at < size) {
        if (m_stage == Stage::Head) {
            // The head passes as it comes: the handshake reader waits for its end itself.
            at += walkHead(data + at, size - at, step);
            cleared = at;
            break;
        }
        if (m_stage == Stage::Payload) {
            const qint64 run = qint64(std::min<quint64>(m_payloadLeft, quint64(size - at)));
            at += run;
            m_payloadLeft -= quint64(run);
            cleared = at;
            if (m_payloadLeft == 0)
                m_stage = Stage::Header;
            continue;
        }
        if (m_stage != Stage::Header)
            break;
        const bool complete = takeHeaderByte(static_cast<unsigned char>(data[at]), step);
        ++at;
        if (step.fault != Fault::None)
            break;
        if (complete)
            cleared = at;
    }
    step.taken = at;
    step.release = cleared + held;
    return step;
}

WebSocketFrameWalker::Fault WebSocketFrameWalker::walkInbox(QByteArray& inbox, qint64& walked,
                                                            QByteArray& passed)
{
    while (walked < inbox.size()) {
        const Step step = feed(inbox.constData() + walked, inbox.size() - walked);
        walked += step.taken;
        if (step.release > 0) {
            passed.append(inbox.constData(), int(step.release));
            inbox.remove(0, int(step.release));
            walked -= step.release;
        }
        if (step.fault != Fault::None || step.taken == 0)
            return step.fault;
    }
    return Fault::None;
}

qint64 WebSocketFrameWalker::walkHead(const char* data, qint64 size, Step& step)
{
    qint64 at = 0;
    while (at < size && m_markerMatched < EndOfHeadSize) {
        if (m_headSize == MaxRequestHead) {
            m_stage = Stage::Failed;
            m_fault = step.fault = Fault::HeadTooLong;
            return at;
        }
        const char byte = data[at++];
        ++m_headSize;
        if (byte == EndOfHead[m_markerMatched])
            ++m_markerMatched;
        else
            m_markerMatched = byte == EndOfHead[0] ? 1 : 0;
    }
    if (m_markerMatched == EndOfHeadSize)
        m_stage = Stage::Upgrading;
    return at;
}

// False when the frame would take its message past the bound. A control frame, which may come
// between a message's frames, is held beside them and counts with them, but ends nothing; a
// continuation adds to the message, any other data frame starts one.
bool WebSocketFrameWalker::countIntoMessage(unsigned char first, quint64 length)
{
    const int opcode = first & 0x0f;
    const bool control = opcode & 0x08;
    const quint64 before = control || opcode == 0 ? m_messageSoFar : 0;
    // Both are below 2^63: the sum cannot wrap.
    if (before + length > m_maxMessage)
        return false;
    if (!control)
        m_messageSoFar = (first & 0x80) ? 0 : before + length;
    return true;
}

// True when the byte completed a header that is fine; its payload follows.
bool WebSocketFrameWalker::takeHeaderByte(unsigned char byte, Step& step)
{
    m_header[m_headerSeen++] = byte;
    if (m_headerSeen < 2)
        return false;
    const unsigned char second = m_header[1];
    if (!(second & 0x80)) {
        m_stage = Stage::Failed;
        m_fault = step.fault = Fault::Unmasked;
        return false;
    }
    if (m_headerSeen < headerSize(second))
        return false;
    const int shortLength = second & 0x7f;
    quint64 length = quint64(shortLength);
    if (shortLength >= 126) {
        const int bytes = shortLength == 126 ? 2 : 8;
        length = 0;
        for (int i = 0; i < bytes; ++i)
            length = (length << 8) | m_header[2 + i];
        if (length >> 63) {
            m_stage = Stage::Failed;
            m_fault = step.fault = Fault::BadLength;
            return false;
        }
    }
    if (!countIntoMessage(m_header[0], length)) {
        m_stage = Stage::Failed;
        m_fault = step.fault = Fault::TooBig;
        return false;
    }
    m_headerSeen = 0;
    m_payloadLeft = length;
    m_stage = length == 0 ? Stage::Header : Stage::Payload;
    return true;
}
