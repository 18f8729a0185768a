/*
 * Cuts a stream of bytes into frames with a state machine whose state is the index in the frame of
 * the next byte. feed() copies payload runs in bulk and leaves the other bytes to consume(), which
 * also ends the frame and calls the handler. Before payload is stored, admitFrame() may make the
 * frame wait and reserveFrame() may draw its buffer from the shared budget; the end of the frame
 * gives both back. The buffer can be longer than the frame, so only the length passed along tells
 * where the payload ends.
 */
#include "link/linkframeparser.h"

#include "link/linkframe.h"

#include <algorithm>
#include <cstring>
#include <utility>

LinkFrameParser::LinkFrameParser(int maxLength, FrameHandler handler)
    : m_handler(std::move(handler)), m_maxLength(std::clamp(maxLength, 1, LinkFrame::LargestPayload))
{
}

LinkFrameParser::~LinkFrameParser()
{
    releaseFrame();
}

LinkFrameParser::LinkFrameParser(LinkFrameParser&& other) noexcept
    : m_handler(std::move(other.m_handler)), m_buffer(std::move(other.m_buffer)),
      m_maxLength(other.m_maxLength), m_state(other.m_state), m_length(other.m_length),
      m_budget(other.m_budget), m_onRefused(std::move(other.m_onRefused)),
      m_drawn(std::exchange(other.m_drawn, 0)), m_refused(other.m_refused),
      m_admission(std::move(other.m_admission))
{
}

LinkFrameParser& LinkFrameParser::operator=(LinkFrameParser&& other) noexcept
{
    if (this == &other)
        return *this;
    // What this parser drew goes back to its own budget before m_budget is replaced. The other's
    // draw is then taken over and zeroed there, so it is given back once.
    releaseFrame();
    m_handler = std::move(other.m_handler);
    m_buffer = std::move(other.m_buffer);
    m_maxLength = other.m_maxLength;
    m_state = other.m_state;
    m_length = other.m_length;
    m_budget = other.m_budget;
    m_onRefused = std::move(other.m_onRefused);
    m_drawn = std::exchange(other.m_drawn, 0);
    m_refused = other.m_refused;
    m_admission = std::move(other.m_admission);
    return *this;
}

void LinkFrameParser::setFrameHandler(FrameHandler handler)
{
    m_handler = std::move(handler);
}

void LinkFrameParser::setBudget(LinkFrameBudget* budget, RefusalHandler refused)
{
    releaseFrame();
    m_budget = budget;
    m_onRefused = std::move(refused);
}

bool LinkFrameBudget::take(qint64 bytes)
{
    // A failed exchange loads the current value into held, so the bound is tested afresh on each
    // try and two threads cannot pass it together.
    qint64 held = m_held.load();
    do {
        if (held + bytes > m_bytes)
            return false;
    } while (!m_held.compare_exchange_weak(held, held + bytes));
    return true;
}

void LinkFrameParser::setAdmission(int above, AdmissionHandler admit, std::function<void()> over)
{
    m_admission.above = above;
    m_admission.admit = std::move(admit);
    m_admission.over = std::move(over);
}

bool LinkFrameParser::admitFrame()
{
    const qint64 size = qint64(m_length) + 7;
    // Asked only at state 6, before any payload byte is stored. With above at 8192, a payload of
    // 8185 bytes makes 8192 and passes unasked; one of 8186 is asked about.
    if (m_state != 6 || m_admission.admitted || !m_admission.admit || size <= m_admission.above)
        return true;
    m_admission.waiting = !m_admission.admit(size);
    m_admission.admitted = !m_admission.waiting;
    return m_admission.admitted;
}

void LinkFrameParser::endAdmitted()
{
    // The flag is cleared before the call, so an admitted frame is reported over once.
    if (!std::exchange(m_admission.admitted, false))
        return;
    if (m_admission.over)
        m_admission.over();
}

int LinkFrameParser::feed(const char* data, int size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    int i = 0;
    while (i < size && !m_refused) {
        // Inside a payload its bytes and the sum are copied as one run: file data comes in
        // frames of kilobytes.
        const int before = m_state >= 6 ? static_cast<int>(m_length) + 7 - m_state : 0;
        // For a payload of 10 bytes this is 11 at state 6, 1 when only the sum is left and 0 at
        // the end byte. It is at least 2 at state 6, so no payload starts without passing
        // admitFrame().
        if (before > 1) {
            if (!admitFrame())
                return i;
            if (!reserveFrame())
                return i;
            const int run = std::min(before, size - i);
            std::memcpy(m_buffer.data() + (m_state - 6), bytes + i, size_t(run));
            m_state += run;
            i += run;
            continue;
        }
        consume(bytes[i++]);
    }
    return i;
}

bool LinkFrameParser::reserveFrame()
{
    const int size = static_cast<int>(m_length) + 7;
    // Later runs of the same frame return here, so the budget is drawn on once a frame.
    if (m_buffer.size() >= size)
        return true;
    if (m_budget && size > SmallFrame) {
        if (!m_budget->take(size)) {
            // Set before the handlers run, so they already find the parser refused.
            m_refused = true;
            m_state = 0;
            endAdmitted();
            if (m_onRefused)
                m_onRefused(size);
            return false;
        }
        m_drawn = size;
    }
    // Grown once to the exact size: a plain resize would round the allocation up.
    m_buffer.reserve(size);
    m_buffer.resize(size);
    return true;
}

void LinkFrameParser::releaseFrame()
{
    // Nothing was drawn: the buffer stays for the next frames.
    if (m_drawn == 0)
        return;
    // The buffer is let go before its bytes are given back, so the budget does not promise them to
    // another parser too early.
    m_buffer = QByteArray();
    m_budget->give(std::exchange(m_drawn, 0));
}

void LinkFrameParser::consume(unsigned char byte)
{
    switch (m_state) {
    case 0:
        if (byte == static_cast<unsigned char>(LinkFrame::Magic1))
            m_state = 1;
        return;
    case 1:
        // A repeated first magic byte does not start a new frame: "YYV" is noise.
        m_state = byte == static_cast<unsigned char>(LinkFrame::Magic2) ? 2 : 0;
        return;
    case 2:
    case 3:
    case 4:
        // The bytes 00 00 01 2C add up to 0x12C, a length of 300.
        m_length = (m_length << 8) | byte;
        ++m_state;
        return;
    case 5:
        m_length = (m_length << 8) | byte;
        // Zero, "negative" (2^31 and above) and over-long lengths all abandon the frame here,
        // before the buffer is touched.
        m_state = (m_length >= 1 && m_length <= static_cast<quint32>(m_maxLength)) ? 6 : 0;
        return;
    default:
        break;
    }

    const int length = static_cast<int>(m_length);
    // Reached when only the sum is left; the end byte, at state length + 7, falls through.
    if (m_state < length + 7) {
        if (!reserveFrame())
            return;
        m_buffer.data()[m_state - 6] = static_cast<char>(byte);
        ++m_state;
        return;
    }

    m_state = 0;
    // A wrong byte here ends the frame and is itself lost, even if it is the first magic byte of
    // another.
    if (byte == LinkFrame::EndByte && m_handler)
        m_handler(m_buffer, length);
    // Only after the handler, which reads this buffer; over is then told once the budget has its
    // bytes back.
    releaseFrame();
    endAdmitted();
}
