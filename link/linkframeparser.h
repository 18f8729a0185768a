#pragma once

#include <QByteArray>

#include <atomic>
#include <functional>

// Memory that the frame buffers of many parsers share: a frame longer than
// LinkFrameParser::SmallFrame draws its buffer from it while it is being received, and gives it
// back once it is over. Any thread.
class LinkFrameBudget
{
public:
    explicit LinkFrameBudget(qint64 bytes) : m_bytes(bytes) {}

    // False, taking nothing, when `bytes` more would go over the budget.
    bool take(qint64 bytes);
    void give(qint64 bytes) { m_held.fetch_sub(bytes); }
    qint64 held() const { return m_held.load(); }

private:
    const qint64 m_bytes;
    std::atomic<qint64> m_held{0};
};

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
    // Told the bytes a frame's buffer asked for when the budget could not give them.
    using RefusalHandler = std::function<void(qint64 bytes)>;
    // A frame buffer up to this size is the parser's own, kept for the next frames.
    static constexpr int SmallFrame = 8 * 1024;

    // maxLength bounds the declared payload length that is accepted (at least 1, at most
    // LinkFrame::LargestPayload); a longer one abandons the frame before anything is
    // allocated for it, so the frame buffer never exceeds maxLength + LinkFrame::Overhead.
    explicit LinkFrameParser(int maxLength, FrameHandler handler = {});
    ~LinkFrameParser();
    LinkFrameParser(LinkFrameParser&& other) noexcept;
    LinkFrameParser& operator=(LinkFrameParser&& other) noexcept;
    LinkFrameParser(const LinkFrameParser&) = delete;
    LinkFrameParser& operator=(const LinkFrameParser&) = delete;

    void setFrameHandler(FrameHandler handler);
    // Frames longer than SmallFrame draw their buffers from `budget` (which must outlive the
    // parser). When it cannot give one, the frame is dropped, `refused` is called and the
    // parser takes no more bytes: its peer is to be closed.
    void setBudget(LinkFrameBudget* budget, RefusalHandler refused);
    bool isRefused() const { return m_refused; }
    // Asked, once its first payload byte comes, whether a frame of more than `above` bytes may
    // be received now: until it says yes, feed() takes no more bytes (the caller keeps the rest
    // and feeds them again later). `over` is told when an admitted frame is over: handled,
    // dropped or refused.
    using AdmissionHandler = std::function<bool(qint64 bytes)>;
    void setAdmission(int above, AdmissionHandler admit, std::function<void()> over);
    bool isWaitingForAdmission() const { return m_admission.waiting; }

    // Returns the bytes taken: all of them unless a frame waits for admission or the parser
    // was refused.
    int feed(const char* data, int size);
    int feed(const QByteArray& bytes) { return feed(bytes.constData(), bytes.size()); }

    // 0 while looking for the magic, up to L + 7 inside a frame.
    int state() const { return m_state; }
    int maxLength() const { return m_maxLength; }
    const QByteArray& frameBuffer() const { return m_buffer; }

private:
    void consume(unsigned char byte);
    // Makes room for the frame whose length was just read; false when the budget refused it.
    bool reserveFrame();
    // A frame is over: a buffer drawn from the budget goes back to it.
    void releaseFrame();
    // Whether the frame whose first payload byte is next may be received now.
    bool admitFrame();
    // The frame admitted is over.
    void endAdmitted();

    FrameHandler m_handler;
    QByteArray m_buffer;
    int m_maxLength;
    int m_state = 0;
    LinkFrameBudget* m_budget = nullptr;
    RefusalHandler m_onRefused;
    // What the buffer of the frame being received holds of the budget.
    qint64 m_drawn = 0;
    bool m_refused = false;
    struct Admission
    {
        int above = 0;
        AdmissionHandler admit;
        std::function<void()> over;
        // The frame being received was admitted / waits to be.
        bool admitted = false;
        bool waiting = false;
    } m_admission;
    // Never cleared: four shifts push out every bit of the previous frame's length.
    quint32 m_length = 0;
};
