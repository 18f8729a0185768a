// Fuzzing harness of the link frame parser: arbitrary bytes cut into arbitrary reads.
//
// Input: byte 0 picks the payload bound, byte 1 seeds the cutting of the rest into reads of 0
// to 300 bytes. The parser must deliver the same frames however the stream is cut, every frame
// must be one that really stands in the stream, and its buffer must stay within the bound.

#include "link/linkframe.h"
#include "link/linkframeparser.h"
#include "tests/fuzz/fuzzsupport.h"

#include <QByteArray>
#include <QVector>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

struct Delivered
{
    QByteArray payload;
    quint8 sum;
};

const int Bounds[] = {1, 2, 5, 16, 255, 256, 4096, LinkFrame::TcpPayloadBound};

[[noreturn]] void fail(const char* what)
{
    FuzzSupport::fail("fuzz_linkframe", what);
}

QVector<Delivered> parse(const QByteArray& stream, int bound, quint32 seed)
{
    QVector<Delivered> frames;
    LinkFrameParser parser(bound);
    parser.setFrameHandler([&](const QByteArray& frame, int length) {
        if (length < 1 || length > bound)
            fail("a frame's length is outside the bound");
        if (frame.size() < length + 1 || frame.size() > bound + LinkFrame::Overhead)
            fail("the frame buffer does not fit the frame or exceeds the bound");
        frames.append({frame.left(length), quint8(frame.at(length))});
    });
    int at = 0;
    while (at < stream.size()) {
        // A small linear congruential generator: the same seed cuts the same way.
        seed = seed * 1103515245u + 12345u;
        const int read = seed == 0 ? stream.size() : int((seed >> 16) % 301);
        const int size = qMin(read, stream.size() - at);
        parser.feed(stream.constData() + at, size);
        at += size;
        if (parser.frameBuffer().size() > bound + LinkFrame::Overhead)
            fail("the frame buffer grew past the bound");
    }
    return frames;
}

QByteArray framed(const Delivered& frame)
{
    QByteArray bytes;
    bytes.append(LinkFrame::Magic1).append(LinkFrame::Magic2);
    const quint32 length = quint32(frame.payload.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char((length >> shift) & 0xff));
    bytes.append(frame.payload).append(char(frame.sum)).append(char(LinkFrame::EndByte));
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int bound = Bounds[data[0] % (sizeof Bounds / sizeof Bounds[0])];
    const QByteArray stream(reinterpret_cast<const char*>(data + 2), int(size - 2));

    const QVector<Delivered> whole = parse(stream, bound, 0);
    const QVector<Delivered> cut = parse(stream, bound, data[1] + 1u);
    if (whole.size() != cut.size())
        fail("the number of frames depends on how the stream is cut");
    int from = 0;
    for (int i = 0; i < whole.size(); ++i) {
        if (whole[i].payload != cut[i].payload || whole[i].sum != cut[i].sum)
            fail("a frame depends on how the stream is cut");
        // Frames come in stream order and never overlap.
        const int at = stream.indexOf(framed(whole[i]), from);
        if (at < 0)
            fail("a delivered frame does not stand in the stream");
        from = at + whole[i].payload.size() + LinkFrame::Overhead;
    }
    return 0;
}
