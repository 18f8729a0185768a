/*
 * Sums and checks payload bytes, reads big-endian numbers and packet ids out of received frames,
 * and counts out the ids for sent ones.
 */
#include "link/linkframe.h"

namespace LinkFrame {

quint8 checksum(const char* data, int length)
{
    unsigned sum = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    for (int i = 0; i < length; ++i)
        sum += bytes[i];
    return static_cast<quint8>(sum & 0xFFu);
}

bool sumMatches(const QByteArray& frame, int length)
{
    if (length < 0 || frame.size() <= length)
        return false;
    return checksum(frame.constData(), length) == static_cast<quint8>(frame.at(length));
}

quint32 readBigEndian32(const char* p)
{
    // Where char is signed, a byte of 0x80 or more would be sign-extended and its ones would spill
    // over the higher bytes.
    const auto* bytes = reinterpret_cast<const unsigned char*>(p);
    return (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) | quint32(bytes[3]);
}

bool readPacketId(const QByteArray& frame, int length, quint32* id)
{
    // Both are tested because the buffer can be longer than the payload, with bytes of an earlier
    // frame behind it.
    if (length < ReliableHeaderSize || frame.size() < ReliableHeaderSize)
        return false;
    *id = readBigEndian32(frame.constData() + 1);
    return true;
}

} // namespace LinkFrame

quint32 PacketIdCounter::next()
{
    ++m_last;
    if (m_last == 0)
        m_last = 1;
    return m_last;
}
