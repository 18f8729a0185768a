// Fuzzing harness of the emulator's reader of indicator frames (the emulator link).
//
// Input: byte 0 seeds the cutting of the rest into reads of 0 to 100 bytes, as the emulator
// reads its sockets. Every report must come from an LED frame that stands whole in the stream
// with a right sum, in stream order, and must not depend on the cutting.

#include "emulator/emulatorlink.h"
#include "emulator/ledframereader.h"
#include "link/linkframe.h"
#include "tests/fuzz/fuzzsupport.h"

#include <QByteArray>
#include <QVector>

#include <cstdint>

namespace {

struct Led
{
    int num;
    bool open;
};

[[noreturn]] void fail(const char* what)
{
    FuzzSupport::fail("fuzz_emulatorframes", what);
}

QVector<Led> read(const QByteArray& stream, quint32 seed)
{
    QVector<Led> leds;
    LedFrameReader reader([&](int num, bool open) { leds.append({num, open}); });
    int at = 0;
    while (at < stream.size()) {
        seed = seed * 1103515245u + 12345u;
        const int size =
            qMin(seed == 0 ? stream.size() : int((seed >> 16) % (EmulatorLink::ReadChunkSize + 1)),
                 stream.size() - at);
        // A copy of exactly this read: the reader must not look past it.
        const QByteArray chunk = stream.mid(at, size);
        reader.feed(chunk.constData(), chunk.size());
        at += size;
    }
    return leds;
}

// The index after the LED frame reporting this lamp that starts at index at of the stream, or
// -1 when none starts there.
int ledFrameAt(const QByteArray& stream, int at, const Led& led)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(stream.constData());
    if (at + LinkFrame::Overhead + EmulatorLink::LedPayloadSize > stream.size())
        return -1;
    const quint32 length = (quint32(bytes[at + 2]) << 24) | (quint32(bytes[at + 3]) << 16) |
                           (quint32(bytes[at + 4]) << 8) | bytes[at + 5];
    if (length < quint32(EmulatorLink::LedPayloadSize) || length > quint32(EmulatorLink::PayloadBound))
        return -1;
    const int end = at + 6 + int(length) + 1;
    if (end >= stream.size() || bytes[end] != LinkFrame::EndByte)
        return -1;
    const bool matches = bytes[at] == 'Y' && bytes[at + 1] == 'V' &&
                         bytes[at + 6] == EmulatorLink::LedCommand && qint8(bytes[at + 7]) == led.num &&
                         (bytes[at + 8] != 0) == led.open &&
                         LinkFrame::checksum(stream.constData() + at + 6, int(length)) == bytes[end - 1];
    return matches ? end + 1 : -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), int(size - 1));

    const QVector<Led> whole = read(stream, 0);
    const QVector<Led> cut = read(stream, data[0] + 1u);
    if (whole.size() != cut.size())
        fail("the number of reports depends on how the stream is cut");
    int from = 0;
    for (int i = 0; i < whole.size(); ++i) {
        if (whole[i].num != cut[i].num || whole[i].open != cut[i].open)
            fail("a report depends on how the stream is cut");
        if (whole[i].num < -128 || whole[i].num > 127)
            fail("an LED number outside a signed byte");
        // Frames come in stream order and never overlap.
        int next = -1;
        for (int at = from; at < stream.size() && next < 0; ++at)
            next = ledFrameAt(stream, at, whole[i]);
        if (next < 0)
            fail("a report has no LED frame in the stream");
        from = next;
    }
    return 0;
}
