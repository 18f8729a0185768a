// Fuzzing harness of the WebSocket frame walker: arbitrary bytes as a client's stream after the
// connection is accepted, cut into arbitrary reads.
//
// Input: byte 0 seeds the cutting of the rest into reads of 0 to 300 bytes; when its lowest bit
// is set the stream starts with an ended request head. What passes and the fault met must not
// depend on the cutting; what passes is the stream's start, and behind the head it holds only
// whole, masked headers with lengths below 2^63 that keep each message within the bound.

#include "devices/websocketframes.h"
#include "tests/fuzz/fuzzsupport.h"

#include <QByteArray>

#include <cstdint>

namespace {

using Fault = WebSocketFrameWalker::Fault;

// Small, so that inputs reach it.
constexpr quint64 Bound = 1000;

struct Outcome
{
    QByteArray passed;
    Fault fault = Fault::None;
};

[[noreturn]] void fail(const char* what)
{
    FuzzSupport::fail("fuzz_websocketframes", what);
}

Outcome walk(const QByteArray& stream, quint32 seed)
{
    WebSocketFrameWalker walker(Bound);
    Outcome outcome;
    QByteArray inbox;
    qint64 walked = 0;
    int at = 0;
    while (at < stream.size()) {
        int take = stream.size() - at;
        if (seed != 0) {
            seed = seed * 1103515245u + 12345u;
            take = std::min<int>(take, static_cast<int>((seed >> 16) % 301));
        }
        inbox += stream.mid(at, take);
        at += take;
        const int before = outcome.passed.size() + inbox.size();
        outcome.fault = walker.walkInbox(inbox, walked, outcome.passed);
        if (walker.headPassed()) {
            walker.startFrames();
            outcome.fault = walker.walkInbox(inbox, walked, outcome.passed);
        }
        if (outcome.passed.size() + inbox.size() != before)
            fail("bytes were lost or added");
        if (outcome.fault != Fault::None)
            break;
    }
    return outcome;
}

// The frames behind the head as a reader sees them: every header it meets must be whole and
// masked, with a length below 2^63, and a message's frames (with the control frames between
// them) must stay within the bound.
void checkPassedFrames(const QByteArray& passed)
{
    const int headEnd = passed.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    qint64 at = headEnd + 4;
    quint64 message = 0;
    while (at < passed.size()) {
        const auto byte = [&](qint64 i) { return static_cast<unsigned char>(passed.at(int(i))); };
        if (at + 2 > passed.size())
            fail("a header passed cut");
        const unsigned char second = byte(at + 1);
        if (!(second & 0x80))
            fail("an unmasked frame passed");
        const int shortLength = second & 0x7f;
        const int extended = shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0;
        if (at + 2 + extended + 4 > passed.size())
            fail("a header passed cut");
        quint64 length = quint64(shortLength);
        if (extended > 0) {
            length = 0;
            for (int i = 0; i < extended; ++i)
                length = (length << 8) | byte(at + 2 + i);
        }
        if (length >> 63)
            fail("a length with its top bit passed");
        const int opcode = byte(at) & 0x0f;
        const bool control = opcode & 0x08;
        const quint64 counted = (control || opcode == 0 ? message : 0) + length;
        if (counted > Bound)
            fail("a frame passed that takes its message past the bound");
        if (!control)
            message = (byte(at) & 0x80) ? 0 : counted;
        at += 2 + extended + 4;
        if (length > quint64(passed.size() - at))
            return;
        at += qint64(length);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    QByteArray stream = (data[0] & 1) ? QByteArray("GET / HTTP/1.1\r\n\r\n") : QByteArray();
    stream += QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    const Outcome whole = walk(stream, 0);
    const Outcome cut = walk(stream, data[0] | 1u);
    if (whole.passed != cut.passed || whole.fault != cut.fault)
        fail("the outcome depends on how the stream is cut");
    if (!stream.startsWith(whole.passed))
        fail("what passed is not the stream's start");
    checkPassedFrames(whole.passed);
    return 0;
}
