#pragma once

#include <QByteArray>
#include <QString>

// The sending side of one endpoint: one frame at a time is built in place, sealed, and
// written out as frameData()/frameSize() before the next one overwrites it. The builders
// write the header, the payload and the end byte; seal() writes the sum. A frame that does not
// fit the buffer grows it to the frame's size. Builders return false (and leave no frame, so
// frameSize() is 0) for a negative length or a payload beyond LinkFrame::LargestPayload.
// Not locked: used only in the thread of its owner.
class LinkFrameBuffer
{
public:
    explicit LinkFrameBuffer(int capacity);

    bool setFrame(quint8 command, const QByteArray& data);
    bool setTextFrame(quint8 command, const QString& text);
    // The range must not lie inside this buffer.
    bool setRawFrame(quint8 command, const char* data, int length);
    bool setReliableFrame(quint32 packetId, quint8 command, const QByteArray& data);
    bool setReliableFrame(quint32 packetId, quint8 command, const char* data, int length);
    // For a payload of at least 1 byte written in place through payload(); the buffer is
    // grown first if needed, keeping what was already written.
    bool setLength(int length);
    // The acknowledgement of a reliable packet: command 33 and the four id bytes as received
    // (indices 1 to 4 of the received frame). Sealed.
    bool setAcknowledgementFrame(const char* packetIdBytes);

    void seal();

    // Byte 6 onward; room for capacity() - 6 bytes, or for the length just set.
    char* payload() { return m_bytes.data() + 6; }
    int capacity() const { return m_bytes.size(); }
    int length() const { return m_length; }

    const char* frameData() const { return m_bytes.constData(); }
    // L + 8, or 0 when no frame is built.
    int frameSize() const { return m_length > 0 ? m_length + 8 : 0; }
    // A copy of the frame, for owners that need one.
    QByteArray frame() const { return m_bytes.left(frameSize()); }

private:
    // Checks the payload length, grows the buffer, writes the length and the end byte.
    bool beginFrame(qint64 length);

    QByteArray m_bytes;
    int m_length = 0;
};
