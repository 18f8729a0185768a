/*
 * Builds outgoing frames in one reused buffer. The builders go through beginFrame(), which checks
 * the length, makes room and writes the length and end byte, and then the payload is filled in
 * from byte 6 on. The sum covers the finished payload, so seal() comes last:
 * setAcknowledgementFrame() calls it itself, the other builders leave it to the caller.
 */
#include "link/linkframebuffer.h"

#include "link/linkframe.h"

#include <cstring>

LinkFrameBuffer::LinkFrameBuffer(int capacity)
{
    // Two bytes at least, for the magic below. It is written only here, as growing the buffer
    // keeps it.
    const int size = qMax(capacity, 2);
    m_bytes.reserve(size);
    m_bytes.fill('\0', size);
    m_bytes[0] = LinkFrame::Magic1;
    m_bytes[1] = LinkFrame::Magic2;
}

bool LinkFrameBuffer::beginFrame(qint64 length)
{
    if (length < 1 || length > LinkFrame::LargestPayload) {
        m_length = 0;
        return false;
    }
    m_length = static_cast<int>(length);
    const int size = m_length + LinkFrame::Overhead;
    if (m_bytes.size() < size) {
        m_bytes.reserve(size);
        m_bytes.resize(size);
    }
    char* bytes = m_bytes.data();
    const auto l = static_cast<quint32>(m_length);
    bytes[2] = static_cast<char>((l >> 24) & 0xFFu);
    bytes[3] = static_cast<char>((l >> 16) & 0xFFu);
    bytes[4] = static_cast<char>((l >> 8) & 0xFFu);
    bytes[5] = static_cast<char>(l & 0xFFu);
    // A payload of 5 bytes lies at 6 to 10, its sum at 11 and the end byte at 12.
    bytes[7 + m_length] = static_cast<char>(LinkFrame::EndByte);
    return true;
}

bool LinkFrameBuffer::setFrame(quint8 command, const QByteArray& data)
{
    return setRawFrame(command, data.constData(), data.size());
}

bool LinkFrameBuffer::setTextFrame(quint8 command, const QString& text)
{
    return setFrame(command, text.toUtf8());
}

bool LinkFrameBuffer::setRawFrame(quint8 command, const char* data, int length)
{
    // A negative length is passed on as 0, which beginFrame() refuses; -5 + 1 would be refused
    // anyway, but in setReliableFrame() -1 + 5 would pass as 4. The sum is made in 64 bits so that
    // it cannot overflow before it is checked.
    if (!beginFrame(length < 0 ? 0 : qint64(length) + 1))
        return false;
    // Fetched after beginFrame(), which may have moved the bytes by growing the buffer.
    char* bytes = m_bytes.data();
    bytes[6] = static_cast<char>(command);
    if (length > 0)
        std::memcpy(bytes + 7, data, size_t(length));
    return true;
}

bool LinkFrameBuffer::setReliableFrame(quint32 packetId, quint8 command, const QByteArray& data)
{
    return setReliableFrame(packetId, command, data.constData(), data.size());
}

bool LinkFrameBuffer::setReliableFrame(quint32 packetId, quint8 command, const char* data, int length)
{
    if (!beginFrame(length < 0 ? 0 : qint64(length) + LinkFrame::ReliableHeaderSize))
        return false;
    char* bytes = m_bytes.data();
    bytes[6] = static_cast<char>(command);
    bytes[7] = static_cast<char>((packetId >> 24) & 0xFFu);
    bytes[8] = static_cast<char>((packetId >> 16) & 0xFFu);
    bytes[9] = static_cast<char>((packetId >> 8) & 0xFFu);
    bytes[10] = static_cast<char>(packetId & 0xFFu);
    if (length > 0)
        std::memcpy(bytes + 11, data, size_t(length));
    return true;
}

bool LinkFrameBuffer::setLength(int length)
{
    return beginFrame(length);
}

bool LinkFrameBuffer::setAcknowledgementFrame(const char* packetIdBytes)
{
    if (!setLength(LinkFrame::ReliableHeaderSize))
        return false;
    char* bytes = payload();
    bytes[0] = static_cast<char>(LinkFrame::AcknowledgementCommand);
    std::memcpy(bytes + 1, packetIdBytes, LinkFrame::PacketIdSize);
    seal();
    return true;
}

void LinkFrameBuffer::seal()
{
    // A payload byte changed after this needs another seal().
    if (m_length > 0)
        m_bytes.data()[6 + m_length] = static_cast<char>(LinkFrame::checksum(m_bytes.constData() + 6, m_length));
}
