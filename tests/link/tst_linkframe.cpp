/*
 * Checks both directions of the link's framing: LinkFrameParser, which cuts a byte stream into
 * frames, and LinkFrameBuffer, which writes them. A frame is 59 56, a four-byte big-endian payload
 * length, the payload starting with its command byte, the payload's sum modulo 256 and AC, so it
 * is 8 bytes longer than its payload. Parser tests feed bytes and compare what a Collector was
 * handed; writer tests fill a buffer through build(), seal it and compare the result. Others limit
 * the memory a parser may take, follow packet ids from sender to acknowledgement, and hold
 * docs/link.md to the writer's bytes.
 */
#include "link/linkframe.h"
#include "link/linkframebuffer.h"
#include "link/linkframeparser.h"

#include <QtTest>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Spaces are stripped before decoding, so a row may group its digits by field: "5956 00000001"
// gives the six bytes of a header.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// The first frame a runtime sends on a new connection, a keep-alive answer, and the
// acknowledgement of packet 1.
const char* const Registration = "5956 00000002 19 01 1A AC";
// With a payload of one byte the sum equals that byte, hence 16 twice.
const char* const KeepAliveAnswer = "5956 00000001 16 16 AC";
// Five payload bytes, the command and the packet id, with the sum 0x21 + 0x01 = 0x22.
const char* const AckOfOne = "5956 00000005 21 00000001 22 AC";

// Each delivered frame as the hex of its payload, marked when the handlers' sum test fails.
struct Collector
{
    QStringList frames;
    // The returned handler captures this, so a Collector must stay in place and outlive the parser
    // that calls it; the tests declare it before the parser for that reason.
    LinkFrameParser::FrameHandler handler()
    {
        return [this](const QByteArray& frame, int length) {
            // The frame handed over holds more than the payload, since sumMatches finds the sum
            // byte behind it. Only the first length bytes belong in the entry.
            QString entry = QString::fromLatin1(frame.left(length).toHex());
            if (!LinkFrame::sumMatches(frame, length))
                entry += QStringLiteral("!sum");
            frames << entry;
        };
    }
};

// Builds only the magic and the length, most significant byte first, so that a test can announce a
// payload it never sends: 1000 becomes 59 56 00 00 03 E8.
QByteArray header(quint32 length)
{
    QByteArray bytes("YV");
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(static_cast<char>((length >> shift) & 0xFFu));
    return bytes;
}

} // namespace

// A slot with a _data twin runs once for each row and makes its own parsers and buffers, so rows
// do not depend on their order. Builder values cross the data tables as int and are cast back
// before build() gets them.
class TestLinkFrame : public QObject
{
    Q_OBJECT

    enum Builder { Frame, TextFrame, RawFrame, ReliableFrame, ReliableRawFrame, InPlace, Acknowledgement };

private slots:
    void parsesWholeAndSplit_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("bound");
        QTest::addColumn<QStringList>("expected");

        const int tcp = LinkFrame::TcpPayloadBound;
        const QByteArray keepAlive = hex(KeepAliveAnswer);

        QTest::newRow("registration") << hex(Registration) << tcp << QStringList{"1901"};
        QTest::newRow("keep-alive answer") << keepAlive << tcp << QStringList{"16"};
        QTest::newRow("acknowledgement of 1") << hex(AckOfOne) << tcp << QStringList{"2100000001"};
        QTest::newRow("noise before the magic") << hex("00 FF 56 AC 59 00") + keepAlive << tcp << QStringList{"16"};
        // The second Y fails as the V of a match and is dropped with the first instead of opening
        // a new one. The V behind it is then noise, and the whole frame is lost.
        QTest::newRow("YYV is noise") << hex("59") + keepAlive << tcp << QStringList{};
        // The first two Y cancel each other, so the frame's own Y meets a parser that is back at
        // its start.
        QTest::newRow("YYYV starts at the third byte") << hex("59 59") + keepAlive << tcp << QStringList{"16"};
        QTest::newRow("YYV then a frame") << hex("59 59 56") + keepAlive << tcp << QStringList{"16"};
        QTest::newRow("two frames in one read")
            << hex(Registration) + keepAlive << tcp << QStringList{"1901", "16"};
        QTest::newRow("garbage between frames")
            << hex(Registration) + hex("01 02 59 03 AC") + keepAlive << tcp << QStringList{"1901", "16"};
        // Once the length is known the payload is counted, not searched, so 59 56 and AC inside it
        // mean nothing. The sum is 0x59 + 0x56 + 0xAC + 0xAC = 0x207, of which 07 is sent.
        QTest::newRow("magic and end bytes inside the payload")
            << hex("5956 00000004 5956ACAC 07 AC") << tcp << QStringList{"5956acac"};
        // Length 3 takes 16 59 56 as payload, the next 00 as the sum and another 00 as the end
        // byte. That is not AC, so the frame is dropped, and the remaining 00 01 16 16 AC holds no
        // magic.
        QTest::newRow("a frame cut short swallows the next")
            << hex("5956 00000003 16") + keepAlive << tcp << QStringList{};
        // A length of 0 is turned down with the last header byte, which leaves 16 16 AC as noise.
        QTest::newRow("length 0") << hex("5956 00000000 16 16 AC") << tcp << QStringList{};
        QTest::newRow("length 0, frame at the next byte") << hex("5956 00000000") + keepAlive << tcp
                                                         << QStringList{"16"};
        // Held in a signed int, this length and the next would be negative and pass a plain
        // comparison with the bound. Both must be refused at the header, so that the frame right
        // behind is still found.
        QTest::newRow("length 2^31") << hex("5956 80000000") + keepAlive << tcp << QStringList{"16"};
        QTest::newRow("length -1") << hex("5956 FFFFFFFF") + keepAlive << tcp << QStringList{"16"};
        QTest::newRow("length 2^31-1 over the bound")
            << hex("5956 7FFFFFFF") + keepAlive << tcp << QStringList{"16"};
        // The acknowledgement's length 5 exceeds the bound 4. Its remaining bytes 21 00000001 22
        // AC contain no 59, so they pass as noise up to the next frame.
        QTest::newRow("length one over the bound")
            << hex(AckOfOne) + keepAlive << 4 << QStringList{"16"};
        QTest::newRow("length at the bound") << hex(AckOfOne) << 5 << QStringList{"2100000001"};
        QTest::newRow("bound 1 takes only commands alone")
            << hex(Registration) + keepAlive << 1 << QStringList{"16"};
        QTest::newRow("bad end byte") << hex("5956 00000001 16 16 00") << tcp << QStringList{};
        QTest::newRow("bad end byte, then a frame")
            << hex("5956 00000001 16 16 00") + keepAlive << tcp << QStringList{"16"};
        // The 59 in the end byte's place is used up by the failed check. The 56 after it therefore
        // opens nothing, and the second frame is missed.
        QTest::newRow("a bad end byte is not a first magic byte")
            << hex("5956 00000001 16 16 59 56 00000001 16 16 AC") << tcp << QStringList{};
        // The parser judges a frame by its end byte alone and leaves the sum to the handler, so
        // both frames arrive and the Collector marks the first.
        QTest::newRow("wrong sum is delivered")
            << hex("5956 00000001 16 17 AC") + keepAlive << tcp << QStringList{"16!sum", "16"};
    }

    void parsesWholeAndSplit()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, bound);
        QFETCH(QStringList, expected);

        {
            Collector collector;
            LinkFrameParser parser(bound, collector.handler());
            parser.feed(input);
            QCOMPARE(collector.frames, expected);
            QCOMPARE(parser.state(), 0);
        }
        // Cuts the input at each position, both ends included, so a read may stop inside the
        // magic, the length or the payload, and one of the two feeds may be empty. The parser has
        // to carry its progress from one call to the next.
        for (int split = 0; split <= input.size(); ++split) {
            Collector collector;
            LinkFrameParser parser(bound, collector.handler());
            parser.feed(input.left(split));
            parser.feed(input.mid(split));
            // Fails with the split position, which a plain comparison of the lists would not show.
            if (collector.frames != expected)
                QFAIL(qPrintable(QStringLiteral("split at %1: %2").arg(split).arg(collector.frames.join(' '))));
        }
        {
            Collector collector;
            LinkFrameParser parser(bound, collector.handler());
            for (char byte : input)
                parser.feed(&byte, 1);
            QCOMPARE(collector.frames, expected);
            QCOMPARE(parser.state(), 0);
        }
    }

    // The state counts the fixed bytes matched so far: 1 after Y, 2 after YV, 3 to 6 through the
    // length, 7 once the payload is in, 8 after the sum. It returns to 0 after the end byte or a
    // rejected header.
    void tracksState_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("state");

        QTest::newRow("nothing") << QByteArray() << 0;
        QTest::newRow("Y") << hex("59") << 1;
        QTest::newRow("YY") << hex("5959") << 0;
        QTest::newRow("YYY") << hex("595959") << 1;
        QTest::newRow("YV") << hex("5956") << 2;
        QTest::newRow("three length bytes") << hex("5956 000000") << 5;
        QTest::newRow("length 1") << hex("5956 00000001") << 6;
        QTest::newRow("command") << hex("5956 00000001 16") << 7;
        QTest::newRow("sum") << hex("5956 00000001 16 16") << 8;
        QTest::newRow("end byte") << hex(KeepAliveAnswer) << 0;
        QTest::newRow("length 0") << hex("5956 00000000") << 0;
        QTest::newRow("length at the bound") << hex("5956 00000004") << 6;
        QTest::newRow("length over the bound") << hex("5956 00000005") << 0;
    }

    void tracksState()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, state);
        // The bound of 4 puts the last two rows, lengths 4 and 5, on either side of the limit.
        LinkFrameParser parser(4);
        parser.feed(input);
        QCOMPARE(parser.state(), state);
    }

    void boundsTheFrameBuffer()
    {
        const int bound = 1000;
        Collector collector;
        LinkFrameParser parser(bound, collector.handler());

        // A small frame first, so that the big one grows an existing buffer.
        parser.feed(hex(KeepAliveAnswer));
        // Kept for comparison: the next header must leave this capacity alone, because memory
        // follows the payload's arrival and not its announcement.
        const int smallCapacity = parser.frameBuffer().capacity();
        QVERIFY(smallCapacity < 64);

        // A header alone costs nothing.
        parser.feed(header(bound));
        QCOMPARE(parser.state(), 6);
        QCOMPARE(parser.frameBuffer().capacity(), smallCapacity);

        parser.feed(QByteArray(bound, 'x'));
        QVERIFY(parser.frameBuffer().capacity() > bound);
        // Growth has to be exact, from 1,001 bytes for payload and sum up to 1,008 for the whole
        // frame. A buffer that doubled its size would break the limit.
        QVERIFY(parser.frameBuffer().capacity() <= bound + LinkFrame::Overhead);
        parser.feed(hex("C0 AC")); // 1000 * 0x78 = 0x1D4C0
        QCOMPARE(collector.frames, (QStringList{"16", QString::fromLatin1(QByteArray(bound, 'x').toHex())}));
        const int capacity = parser.frameBuffer().capacity();

        // One over the bound, the largest int, and two values that are negative as a signed int.
        for (quint32 length : {quint32(bound) + 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
            parser.feed(header(length));
            QCOMPARE(parser.state(), 0);
            // Had the parser believed the header, this byte would be payload and would make the
            // buffer grow. After a refusal it is noise.
            parser.feed("x", 1);
        }
        parser.feed(hex(KeepAliveAnswer));
        QCOMPARE(collector.frames.size(), 3);
        QCOMPARE(collector.frames.last(), QStringLiteral("16"));
        // Without a budget the parser keeps its grown buffer for later frames, and the refused
        // lengths have not enlarged it.
        QCOMPARE(parser.frameBuffer().capacity(), capacity);
    }

    void sharesOneBudget()
    {
        // Room for the buffers of three frames of 20,000 bytes, not four.
        const int length = 20000;
        // 20,000 + 8 - 1 = 20,007 bytes, one less than the whole frame. This is the amount the
        // parser asks of the budget.
        const qint64 buffer = length + LinkFrame::Overhead - 1;
        // Three buffers make 60,021 of the 60,121 bytes, so 100 are left and a fourth cannot fit.
        // The parsers get the budget's address, so it is declared ahead of them and destroyed
        // after them.
        LinkFrameBudget budget(3 * buffer + 100);
        Collector collector;
        QList<int> refused;
        std::vector<std::unique_ptr<LinkFrameParser>> parsers;
        for (int i = 0; i < 5; ++i) {
            parsers.push_back(
                std::make_unique<LinkFrameParser>(LinkFrame::TcpPayloadBound, collector.handler()));
            parsers.back()->setBudget(&budget, [&refused, i, buffer](qint64 bytes) {
                QCOMPARE(bytes, buffer);
                refused << i;
            });
            // The 100 payload bytes matter: a header alone draws nothing, and the buffer is asked
            // for when the payload begins.
            parsers.back()->feed(header(length) + QByteArray(100, 'x'));
        }
        QCOMPARE(budget.held(), 3 * buffer);
        QCOMPARE(refused, (QList<int>{3, 4}));
        // A refused parser takes nothing more: its peer is on its way out.
        parsers[3]->feed(hex(KeepAliveAnswer));
        QVERIFY(parsers[3]->isRefused());
        QVERIFY(collector.frames.isEmpty());
        // Small frames draw nothing, also from a budget that is all taken.
        LinkFrameParser small(LinkFrame::TcpPayloadBound, collector.handler());
        small.setBudget(&budget, [&refused](qint64) { refused << -1; });
        // The longest payload that still counts as small: with the 7 bytes added for its buffer it
        // comes to exactly SmallFrame.
        const QByteArray smallest(LinkFrameParser::SmallFrame - LinkFrame::Overhead + 1, 'x');
        const char sum = char(LinkFrame::checksum(smallest.constData(), smallest.size()));
        small.feed(header(quint32(smallest.size())) + smallest + sum + hex("AC"));
        QCOMPARE(collector.frames.size(), 1);
        QCOMPARE(budget.held(), 3 * buffer);

        // The budget gets back a frame's buffer when the frame is over, ends badly, or its
        // parser goes; the buffer goes with it. 20,000 * 0x78 = 0x249F00.
        parsers[0]->feed(QByteArray(length - 100, 'x') + hex("00 AC"));
        QCOMPARE(collector.frames.size(), 2);
        QCOMPARE(collector.frames.last(), QString::fromLatin1(QByteArray(length, 'x').toHex()));
        // With a budget the buffer is released at the end of the frame, unlike in
        // boundsTheFrameBuffer, where its capacity stays.
        QCOMPARE(parsers[0]->frameBuffer().capacity(), 0);
        QCOMPARE(budget.held(), 2 * buffer);
        // The sum 00 is right and only the end byte is wrong, so this frame is dropped without a
        // delivery and its share still has to come back.
        parsers[1]->feed(QByteArray(length - 100, 'x') + hex("00 00"));
        QCOMPARE(budget.held(), buffer);
        // A parser moved mid-frame takes its share along, and gives it back once.
        LinkFrameParser moved(std::move(*parsers[2]));
        parsers[2].reset();
        QCOMPARE(budget.held(), buffer);
        // Assigning over a parser in mid-frame must return the share that the old one held, or the
        // budget would stay short of 20,007 bytes.
        moved = LinkFrameParser(10);
        QCOMPARE(budget.held(), 0);

        // Room again: a whole frame passes, and leaves nothing held.
        parsers[0]->feed(header(length) + QByteArray(length, 'x') + hex("00 AC"));
        QCOMPARE(collector.frames.size(), 3);
        QCOMPARE(budget.held(), 0);
        // The list is unchanged since the first round, so neither the small frame, which would
        // have added -1, nor the last large one was refused.
        QCOMPARE(refused, (QList<int>{3, 4}));
    }

    void waitsForAdmission()
    {
        // Frames beyond 1,000 bytes are asked for; the first ask is refused, and the parser
        // takes nothing of the frame until a later one is granted.
        const int length = 20000;
        Collector collector;
        LinkFrameParser parser(LinkFrame::TcpPayloadBound, collector.handler());
        QList<qint64> asked;
        int over = 0;
        bool grant = false;
        // The first callback decides on a frame by the bytes its buffer needs, here 20,007, and
        // the second reports that an admitted frame is finished. The lambda reads grant by
        // reference, so the test can change the answer between feeds.
        parser.setAdmission(
            1000,
            [&](qint64 bytes) {
                asked << bytes;
                return grant;
            },
            [&over] { ++over; });
        const QByteArray small = hex(KeepAliveAnswer);
        const QByteArray payload(length, 'x');
        const QByteArray large = header(length) + payload + hex("00 AC");
        const QByteArray input = small + large + small;
        // Taken up to the large frame's first payload byte.
        QCOMPARE(parser.feed(input), small.size() + 6);
        QVERIFY(parser.isWaitingForAdmission());
        QCOMPARE(collector.frames.size(), 1);
        const QByteArray rest = input.mid(small.size() + 6);
        // Offering the same bytes again makes the parser ask again; while the answer is no it
        // takes none of them.
        QCOMPARE(parser.feed(rest), 0);
        QCOMPARE(asked, (QList<qint64>{length + 7, length + 7}));
        grant = true;
        // The third ask is granted. It covers the whole frame, so the later feeds add nothing to
        // the list.
        QCOMPARE(parser.feed(rest.left(100)), 100);
        QVERIFY(!parser.isWaitingForAdmission());
        QCOMPARE(over, 0);
        QCOMPARE(parser.feed(rest.mid(100)), rest.size() - 100);
        QCOMPARE(over, 1);
        QCOMPARE(asked.size(), 3);
        QCOMPARE(collector.frames.size(), 3);
        // 20,000 * 0x78 = 0x249F00: the sum 00 matches.
        QCOMPARE(collector.frames[1], QString::fromLatin1(payload.toHex()));
        // A frame admitted and then dropped for its bad end is over too; small ones never ask.
        parser.feed(header(length) + payload + hex("00 00") + small);
        QCOMPARE(over, 2);
        QCOMPARE(asked.size(), 4);
        QCOMPARE(collector.frames.size(), 4);
    }

    void clampsTheBound_data()
    {
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("bound");
        QTest::newRow("zero") << 0 << 1;
        QTest::newRow("negative") << -5 << 1;
        // LargestPayload leaves room for the bytes around the payload, so that a frame's full size
        // still fits an int.
        QTest::newRow("largest int") << std::numeric_limits<int>::max() << LinkFrame::LargestPayload;
    }

    void clampsTheBound()
    {
        QFETCH(int, requested);
        QFETCH(int, bound);
        LinkFrameParser parser(requested);
        QCOMPARE(parser.maxLength(), bound);
        // Beyond the clamp: no frame that would overflow the buffer's size is started.
        parser.feed(header(0x7FFFFFFF));
        QCOMPARE(parser.state(), 0);
        // A length equal to the clamped bound is accepted. The capacity stays 0 after it, so even
        // the LargestPayload row allocates no frame.
        parser.feed(header(quint32(bound)));
        QCOMPARE(parser.state(), 6);
        QCOMPARE(parser.frameBuffer().capacity(), 0);
    }

    void buildsFrames_data()
    {
        QTest::addColumn<int>("builder");
        QTest::addColumn<int>("command");
        QTest::addColumn<uint>("packetId");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("registration, whole")
            << int(Frame) << 0x19 << 0u << hex("01") << QString() << hex(Registration);
        QTest::newRow("registration, in place")
            << int(InPlace) << 0 << 0u << hex("19 01") << QString() << hex(Registration);
        QTest::newRow("keep-alive answer, in place")
            << int(InPlace) << 0 << 0u << hex("16") << QString() << hex(KeepAliveAnswer);
        QTest::newRow("keep-alive answer, empty raw range")
            << int(RawFrame) << 0x16 << 0u << QByteArray() << QString() << hex(KeepAliveAnswer);
        QTest::newRow("acknowledgement of 1")
            << int(Acknowledgement) << 0 << 0u << hex("00000001") << QString() << hex(AckOfOne);
        QTest::newRow("acknowledgement echoes the id bytes") << int(Acknowledgement) << 0 << 0u
                                                             << hex("FFFFFFFF") << QString()
                                                             << hex("5956 00000005 21 FFFFFFFF 1D AC");
        // One character gives two bytes, so the length is 3 and not 2. The sum is 0x30 + 0xC3 +
        // 0xA9 = 0x19C, sent as 9C.
        QTest::newRow("text in UTF-8") << int(TextFrame) << 0x30 << 0u << QByteArray()
                                       << QString::fromUtf8("\xC3\xA9") << hex("5956 00000003 30 C3A9 9C AC");
        QTest::newRow("raw range") << int(RawFrame) << 0x41 << 0u << hex("0A0B") << QString()
                                   << hex("5956 00000003 41 0A0B 56 AC");
        // The id goes between command and data, high byte first: 1 + 4 + 2 = 7 bytes of payload.
        QTest::newRow("reliable packet") << int(ReliableFrame) << 0x10 << 0x01020304u << QByteArray("AB")
                                         << QString() << hex("5956 00000007 10 01020304 4142 9D AC");
        QTest::newRow("reliable packet, raw, no data, last id")
            << int(ReliableRawFrame) << 0x10 << 0xFFFFFFFFu << QByteArray() << QString()
            << hex("5956 00000005 10 FFFFFFFF 0C AC");
        // 3 * 0xFF = 0x2FD, which is sent as FD.
        QTest::newRow("sum keeps the low 8 bits")
            << int(Frame) << 0xFF << 0u << hex("FFFF") << QString() << hex("5956 00000003 FFFFFF FD AC");
    }

    void buildsFrames()
    {
        QFETCH(int, builder);
        QFETCH(int, command);
        QFETCH(uint, packetId);
        QFETCH(QByteArray, data);
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);

        // The smallest frame fits; longer ones grow the buffer. A longer frame built first
        // must leave nothing behind.
        LinkFrameBuffer buffer(9);
        // 41 bytes of payload make a frame of 49 bytes, more than the 9 the buffer began with. A
        // length or sum left over from it would show in the comparison below.
        QVERIFY(buffer.setFrame(0x7F, QByteArray(40, 'z')));
        buffer.seal();

        QVERIFY(build(buffer, Builder(builder), command, packetId, data, text));
        buffer.seal();

        QCOMPARE(buffer.frame().toHex(' '), expected.toHex(' '));
        QCOMPARE(buffer.frameSize(), expected.size());
        QCOMPARE(QByteArray(buffer.frameData(), buffer.frameSize()), expected);

        Collector collector;
        LinkFrameParser parser(LinkFrame::TcpPayloadBound, collector.handler());
        parser.feed(buffer.frameData(), buffer.frameSize());
        // Cuts the 6 header bytes and the 2 trailing ones from the expected frame. The entry must
        // also lack the "!sum" mark, so the parser's side agrees with the writer on the sum.
        QCOMPARE(collector.frames, QStringList{QString::fromLatin1(expected.mid(6, expected.size() - 8).toHex())});
    }

    void refusesImpossibleFrames()
    {
        LinkFrameBuffer buffer(64);
        QVERIFY(buffer.setFrame(1, "abc"));
        // A refused frame must also clear the one built just before, or a caller that ignored the
        // result would send the old frame again.
        QVERIFY(!buffer.setRawFrame(1, "x", -1));
        QCOMPARE(buffer.frameSize(), 0);
        QVERIFY(buffer.frame().isEmpty());

        for (int length : {0, -3, LinkFrame::LargestPayload + 1, std::numeric_limits<int>::max()}) {
            QVERIFY(buffer.setFrame(1, "abc"));
            QVERIFY(!buffer.setLength(length));
            QCOMPARE(buffer.frameSize(), 0);
        }
        QVERIFY(!buffer.setReliableFrame(1, 2, "x", -1));
        // The command and the id add 5 bytes to the data's length, which would overflow an int
        // here, so the check has to come before the addition.
        QVERIFY(!buffer.setReliableFrame(1, 2, "x", std::numeric_limits<int>::max()));
        QCOMPARE(buffer.frameSize(), 0);
        // Sealing after a refusal must be harmless: the capacity is still 64 and the magic still
        // stands at the front.
        buffer.seal();
        QCOMPARE(buffer.capacity(), 64);
        QCOMPARE(QByteArray(buffer.frameData(), 2), QByteArray("YV"));

        quint32 id = 7;
        // The array holds five bytes, but the length given is 4, one short of a command and an id.
        // The length decides, and id keeps its 7.
        QVERIFY(!LinkFrame::readPacketId(hex("10 000000 00"), 4, &id));
        QCOMPARE(id, 7u);
        // The single byte is all payload, with no sum behind it to compare. The call must fail
        // instead of reading past the end.
        QVERIFY(!LinkFrame::sumMatches(hex("16"), 1));
        QVERIFY(!LinkFrame::sumMatches(hex("16 16"), -1));
    }

    void countsPacketIds_data()
    {
        QTest::addColumn<uint>("start");
        QTest::addColumn<QVector<uint>>("ids");
        QTest::newRow("new connection") << 0u << QVector<uint>{1, 2, 3};
        // The id after 0xFFFFFFFF is 1: 0 is skipped, although a new counter starts from it.
        QTest::newRow("wraps past 0") << 0xFFFFFFFDu << QVector<uint>{0xFFFFFFFEu, 0xFFFFFFFFu, 1, 2};
        QTest::newRow("after the last id") << 0xFFFFFFFFu << QVector<uint>{1};
    }

    // The ids travel in reliable packets, come back out of the receiver's frame and into the
    // acknowledgement unchanged.
    void countsPacketIds()
    {
        QFETCH(uint, start);
        QFETCH(QVector<uint>, ids);

        PacketIdCounter counter(start);
        LinkFrameBuffer sender(4096);
        LinkFrameBuffer acknowledger(200);
        Collector acks;
        LinkFrameParser ackParser(LinkFrame::TcpPayloadBound, acks.handler());
        QVector<uint> received;
        LinkFrameParser parser(LinkFrame::TcpPayloadBound, [&](const QByteArray& frame, int length) {
            quint32 id = 0;
            // A failed check in this lambda returns from the lambda only, but the row is still
            // marked as failed.
            QVERIFY(LinkFrame::sumMatches(frame, length));
            QVERIFY(LinkFrame::readPacketId(frame, length, &id));
            QCOMPARE(frame.mid(5, length - 5), QByteArray("data"));
            received << id;
            // Skips the command byte and passes the four id bytes as they came, so they reach the
            // acknowledgement without being converted to a number and back.
            QVERIFY(acknowledger.setAcknowledgementFrame(frame.constData() + 1));
            // No seal() comes first, unlike for the other frames. The expected entries carry no
            // "!sum" mark, so the acknowledgement must already have its sum when the setter
            // returns.
            ackParser.feed(acknowledger.frameData(), acknowledger.frameSize());
        });

        QStringList expectedAcks;
        for (uint expectedId : ids) {
            const quint32 id = counter.next();
            QCOMPARE(id, quint32(expectedId));
            QCOMPARE(counter.last(), id);
            QVERIFY(sender.setReliableFrame(id, 0x42, "data", 4));
            sender.seal();
            parser.feed(sender.frameData(), sender.frameSize());
            // Eight digits padded with zeros, in the lower case that toHex gives: id 1 becomes
            // "2100000001".
            expectedAcks << QStringLiteral("21%1").arg(expectedId, 8, 16, QLatin1Char('0'));
        }
        QCOMPARE(received, ids);
        QCOMPARE(acks.frames, expectedAcks);
    }

    // docs/link.md shows frames as a runtime sent and took them, in lower-case hex: each is one
    // whole frame with a good sum.
    void documentsWholeFrames()
    {
        const QStringList frames = documentedFrames();
        // An unreadable document or one without frames gives an empty list, and the loop below
        // would then pass without checking anything.
        QVERIFY(!frames.isEmpty());
        for (const QString& shown : frames) {
            const QByteArray bytes = QByteArray::fromHex(shown.toLatin1());
            Collector collector;
            LinkFrameParser parser(LinkFrame::TcpPayloadBound, collector.handler());
            parser.feed(bytes);
            // The size test catches extra bytes after the end byte, which the parser would skip as
            // noise: the length field plus 8 must equal the bytes shown.
            QVERIFY2(collector.frames.size() == 1 && !collector.frames[0].endsWith(QLatin1String("!sum")) &&
                         bytes.size() == int(LinkFrame::readBigEndian32(bytes.constData() + 2)) + 8,
                     qPrintable(shown));
        }
    }

    // The doc's examples as the link's own writer builds them from what the doc says they hold.
    void documentsTheWritersBytes_data()
    {
        QTest::addColumn<int>("builder");
        QTest::addColumn<int>("command");
        QTest::addColumn<uint>("packetId");
        QTest::addColumn<QByteArray>("data");

        const auto row = [](const char* name, Builder builder, int command, uint packetId,
                            const QByteArray& data) {
            QTest::newRow(name) << int(builder) << command << packetId << data;
        };
        row("keep-alive", Frame, 21, 0, QByteArray());
        // Commands are decimal in this table, so 22 is the 16 of KeepAliveAnswer.
        row("keep-alive answer", Frame, 22, 0, QByteArray());
        // An in-place row carries its command as the first byte of the data, and the command
        // column is ignored. The same holds for the acknowledgement row, whose setter supplies the
        // 21.
        row("registration request", InPlace, 0, 0, hex("19 01"));
        row("registration", Frame, 31, 0, "1:10001:Panel:1.0");
        row("push", ReliableFrame, 42, 1, "10001:1:0");
        row("release", ReliableFrame, 43, 2, "10001:1:0");
        row("level", ReliableFrame, 44, 3, "10001:0:1:71");
        row("acknowledgement of 1", Acknowledgement, 0, 0, hex("00000001"));
        row("ON [PANEL, 1]", ReliableFrame, 27, 1, "1:1:0-0");
        row("SEND_LEVEL PANEL, 1, 50", ReliableFrame, 29, 2, "1:50");
        row("SEND_COMMAND PANEL, 'PAGE-Main'", ReliableFrame, 30, 3, "PAGE-Main");
        row("notice", Frame, 20, 0, "\x01" + QString::fromUtf8("重启设备").toUtf8());
        row("staticip", Frame, 24, 0,
            "staticip\n10.213.7.50\n255.255.255.0\n10.213.7.1\n10.213.7.1\n02:11:22:33:44:55");
        row("dhcp", Frame, 24, 0, "dhcp\n02:11:22:33:44:56");
        row("reboot", Frame, 24, 0, "reboot");
        row("listenstatus?", Frame, 24, 0, "listenstatus?\n10.213.7.9\nnot-an-address\n");
        row("sys:1", ReliableFrame, 63, 1, "sys:1");
        row("upload start", Frame, 34, 0, hex("00 00000005") + "panel.dtp");
        row("chunk", Frame, 35, 0, hex("00000000") + "hello");
        row("download request", Frame, 40, 0, hex("01 00"));
        row("no such file", Frame, 41, 0, QByteArray());
    }

    void documentsTheWritersBytes()
    {
        QFETCH(int, builder);
        QFETCH(int, command);
        QFETCH(uint, packetId);
        QFETCH(QByteArray, data);

        LinkFrameBuffer buffer(64);
        QVERIFY(build(buffer, Builder(builder), command, packetId, data, QString()));
        buffer.seal();
        // Lower-case hex with single spaces, the very form documentedFrames() collects, so the two
        // can be compared as strings.
        const QString frame = QString::fromLatin1(buffer.frame().toHex(' '));
        QVERIFY2(documentedFrames().contains(frame), qPrintable(frame));
    }

private:
    // Builds one frame with the builder a row names; false when the builder refused it.
    static bool build(LinkFrameBuffer& buffer, Builder builder, int command, uint packetId,
                      const QByteArray& data, const QString& text)
    {
        switch (builder) {
        case Frame:
            return buffer.setFrame(quint8(command), data);
        case TextFrame:
            return buffer.setTextFrame(quint8(command), text);
        case RawFrame:
            // Empty data is passed as a null pointer with size 0, so that the raw builders are
            // tried without a range to read.
            return buffer.setRawFrame(quint8(command), data.isEmpty() ? nullptr : data.constData(),
                                      data.size());
        case ReliableFrame:
            return buffer.setReliableFrame(packetId, quint8(command), data);
        case ReliableRawFrame:
            return buffer.setReliableFrame(packetId, quint8(command),
                                           data.isEmpty() ? nullptr : data.constData(), data.size());
        case InPlace:
            // The length comes first because it makes room for the payload; the pointer to copy
            // into is fetched only after that.
            if (!buffer.setLength(data.size()))
                return false;
            std::memcpy(buffer.payload(), data.constData(), size_t(data.size()));
            return true;
        case Acknowledgement:
            // The setter is given no length, so a row has to supply all four id bytes.
            return buffer.setAcknowledgementFrame(data.constData());
        }
        return false;
    }

    // Every run of hex in docs/link.md that starts with the magic, as it stands there.
    static QStringList documentedFrames()
    {
        QFile doc(QString::fromUtf8(LINK_DOC_PATH));
        if (!doc.open(QIODevice::ReadOnly))
            return {};
        const QString text = QString::fromUtf8(doc.readAll());
        QStringList frames;
        // Matches lower-case pairs, each after a single space, so a run ends at a line break or
        // any other character. A frame wrapped over two lines would be cut short and fail
        // documentsWholeFrames.
        QRegularExpressionMatchIterator it =
            QRegularExpression(QStringLiteral("59 56( [0-9a-f]{2})+")).globalMatch(text);
        while (it.hasNext())
            frames << it.next().captured();
        return frames;
    }
};

QTEST_GUILESS_MAIN(TestLinkFrame)
#include "tst_linkframe.moc"
