#pragma once

#include <QByteArray>

#include <functional>

// The receiving side of one endpoint: takes bytes as they arrive, in reads or datagrams of
// any size, and hands every complete frame to the handler. Frames with a wrong sum are
// delivered too (the handler decides); frames with a bad end byte are dropped silently.
// Not locked: used only in the thread of its owner.
class LinkFrameParser
{
public:
    // The frame buffer holds the payload at indices 0 to length-1 and the sum at index
    // length; it is valid only during the call. The handler must not destroy the parser.
    using FrameHandler = std::function<void(const QByteArray& frame, int length)>;

    // maxLength bounds the declared payload length that is accepted (at least 1, at most
    // LinkFrame::LargestPayload); a longer one abandons the frame before anything is
    // allocated for it, so the frame buffer never exceeds maxLength + LinkFrame::Overhead.
    explicit LinkFrameParser(int maxLength, FrameHandler handler = {});

    void setFrameHandler(FrameHandler handler);

    void feed(const char* data, int size);
    void feed(const QByteArray& bytes) { feed(bytes.constData(), bytes.size()); }

    // 0 while looking for the magic, up to L + 7 inside a frame.
    int state() const { return m_state; }
    int maxLength() const { return m_maxLength; }
    const QByteArray& frameBuffer() const { return m_buffer; }

private:
    void consume(unsigned char byte);
    // Makes room for the frame whose length was just read.
    void reserveFrame();

    FrameHandler m_handler;
    QByteArray m_buffer;
    int m_maxLength;
    int m_state = 0;
    // Never cleared: four shifts push out every bit of the previous frame's length.
    quint32 m_length = 0;
};
