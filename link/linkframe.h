#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <limits>

// The framing shared by every program of the system, on every transport:
//
//   'Y' 'V' | L (4 bytes, big-endian) | payload (L bytes, command first) | sum | 0xAC
//
// The sum is the low 8 bits of the sum of the payload bytes. A reliable packet is a payload
// whose command is followed by a 4-byte big-endian packet id; its acknowledgement is command
// 33 followed by the id bytes exactly as they arrived.
namespace LinkFrame {

constexpr char Magic1 = 'Y';
constexpr char Magic2 = 'V';
constexpr quint8 EndByte = 0xAC;
// Magic and length.
constexpr int HeaderSize = 6;
// Header, sum and end byte: a frame is L + Overhead bytes long.
constexpr int Overhead = 8;

constexpr quint8 AcknowledgementCommand = 33;
constexpr int PacketIdSize = 4;
// Command and packet id.
constexpr int ReliableHeaderSize = 1 + PacketIdSize;

// The payload bound of the runtime's TCP connections: large enough for the file-data frames
// of uploads and the longest text commands, small enough that a peer cannot make a connection
// hold more than this for one frame.
constexpr int TcpPayloadBound = 1024 * 1024;
// What the frames being received on all of the runtime's TCP connections together may hold
// beyond small ones: a thousand peers each sending part of a frame of the bound would
// otherwise take a gigabyte.
constexpr qint64 TcpFrameBudget = 64 * 1024 * 1024;
// Owners read sockets in slices of this size.
constexpr int ReadChunkSize = 4096;

// No payload may come near the largest byte array: the frame around it and the array's own
// header must still fit in an int.
constexpr int LargestPayload = std::numeric_limits<int>::max() - 64;

// Low 8 bits of the sum of the bytes, taken as unsigned.
quint8 checksum(const char* data, int length);

// The handlers' test of a received frame: the sum of payload indices 0 to L-1 against the
// byte at index L. False when the buffer does not hold L + 1 bytes.
bool sumMatches(const QByteArray& frame, int length);

// The 4-byte big-endian number at p (sizes, offsets and ids in payloads).
quint32 readBigEndian32(const char* p);

// The id of the reliable packet in a received frame (indices 1 to 4). False, leaving id
// untouched, when the payload is too short to carry one.
bool readPacketId(const QByteArray& frame, int length, quint32* id);

} // namespace LinkFrame

// The packet ids of one sending connection: 1, 2, ..., 2^32 - 1, then 1 again. 0 is never
// handed out, so peers can keep it as "no packet".
class PacketIdCounter
{
public:
    // The counter as if `last` had just been handed out; 0 for a new connection.
    explicit PacketIdCounter(quint32 last = 0) : m_last(last) {}

    quint32 next();
    quint32 last() const { return m_last; }

private:
    quint32 m_last;
};
