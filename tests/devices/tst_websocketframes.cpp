// The walk over a WebSocket client's stream: what passes and which fault is met must not depend
// on how the stream is cut into reads, a header passes only whole, nothing of a faulty frame
// passes, and no frame passes that would take its message past the bound.
#include "devices/websocketframes.h"
#include "tests/common/clientframes.h"

#include <QtTest>

namespace {

using Fault = WebSocketFrameWalker::Fault;

const QByteArray Head("GET / HTTP/1.1\r\nHost: x\r\n\r\r\n\r\n");
// What a message may take: room for every length form, or little, so that every header of a
// message's frames falls where the stream is cut byte by byte.
constexpr quint64 Roomy = 65536;
constexpr quint64 Small = 300;

// A client frame of `size` bytes of payload (none when `withPayload` is false).
QByteArray frame(quint8 first, quint64 size, bool masked = true, bool withPayload = true)
{
    return clientFrameHeader(first, size, masked) + QByteArray(withPayload ? int(size) : 0, '\0');
}

struct Outcome
{
    QByteArray passed;
    Fault fault = Fault::None;
};

// The stream fed in pieces cut at `cuts`, the upgrade done as soon as the head passed.
Outcome walk(const QByteArray& stream, const QVector<int>& cuts, quint64 bound = Roomy)
{
    WebSocketFrameWalker walker(bound);
    Outcome outcome;
    QByteArray inbox;
    qint64 walked = 0;
    int from = 0;
    for (int i = 0; i <= cuts.size(); ++i) {
        const int to = i < cuts.size() ? cuts.at(i) : stream.size();
        inbox += stream.mid(from, to - from);
        from = to;
        outcome.fault = walker.walkInbox(inbox, walked, outcome.passed);
        if (walker.headPassed()) {
            walker.startFrames();
            outcome.fault = walker.walkInbox(inbox, walked, outcome.passed);
        }
        if (outcome.fault != Fault::None)
            break;
    }
    return outcome;
}

} // namespace

Q_DECLARE_METATYPE(WebSocketFrameWalker::Fault)

class WebSocketFramesTest : public QObject
{
    Q_OBJECT

private slots:
    void walkIsTheSameWhereverCut_data();
    void walkIsTheSameWhereverCut();
    void longRequestHeadIsRefused();
};

void WebSocketFramesTest::walkIsTheSameWhereverCut_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<quint64>("bound");
    // How much of the stream passes, and the fault met.
    QTest::addColumn<int>("passes");
    QTest::addColumn<Fault>("fault");

    const QByteArray lengths = frame(0x82, 0) + frame(0x81, 125) + frame(0x82, 126) + frame(0x82, 65535) +
                               frame(0x82, 65536) + frame(0x89, 3);
    QTest::newRow("every length form")
        << Head + lengths << Roomy << Head.size() + lengths.size() << Fault::None;
    const QByteArray good = Head + frame(0x81, 200);
    QTest::newRow("unmasked in the middle")
        << good + frame(0x81, 5, false) + frame(0x81, 5) << Roomy << good.size() << Fault::Unmasked;
    QTest::newRow("unmasked ping first")
        << Head + frame(0x89, 0, false) << Roomy << Head.size() << Fault::Unmasked;
    QTest::newRow("length 2^63") << good + frame(0x82, quint64(1) << 63, true, false) << Roomy << good.size()
                                 << Fault::BadLength;
    QTest::newRow("length 2^63 - 1") << good + frame(0x82, ~quint64(0) >> 1, true, false) << Roomy
                                     << good.size() << Fault::TooBig;
    QTest::newRow("one past the bound")
        << good + frame(0x82, Small + 1, true, false) + "abc" << Small << good.size() << Fault::TooBig;
    // A message's frames count together, a ping between them with them; the next message
    // starts afresh.
    const QByteArray atBound = good + frame(0x01, 200) + frame(0x89, 3) + frame(0x80, Small - 200);
    QTest::newRow("message at the bound in frames")
        << atBound + frame(0x82, Small) << Small << atBound.size() + frame(0x82, Small).size() << Fault::None;
    QTest::newRow("message past the bound in frames")
        << atBound + frame(0x02, 200) + frame(0x80, Small - 199) << Small
        << atBound.size() + frame(0x02, 200).size() << Fault::TooBig;
    QTest::newRow("ping past the bound beside a message")
        << good + frame(0x02, Small - 3) + frame(0x89, 4) << Small
        << good.size() + frame(0x02, Small - 3).size() << Fault::TooBig;
    QTest::newRow("header not whole yet")
        << good + frame(0x82, 65536).left(13) << Roomy << good.size() << Fault::None;
    QTest::newRow("head not ended") << Head.left(Head.size() - 1) + frame(0x81, 0, false) << Roomy
                                    << Head.size() + 1 << Fault::None;
}

void WebSocketFramesTest::walkIsTheSameWhereverCut()
{
    QFETCH(QByteArray, stream);
    QFETCH(quint64, bound);
    QFETCH(int, passes);
    QFETCH(Fault, fault);
    const Outcome whole = walk(stream, {}, bound);
    QCOMPARE(whole.passed, stream.left(passes));
    QCOMPARE(whole.fault, fault);
    // In two pieces at every point (the payloads beyond 1 KiB are skipped for time).
    for (int cut = 1; cut < stream.size(); ++cut) {
        if (cut > 1024 && stream.size() - cut > 1024)
            continue;
        const Outcome cutOnce = walk(stream, {cut}, bound);
        QVERIFY2(cutOnce.passed == whole.passed && cutOnce.fault == fault, qPrintable(QString::number(cut)));
    }
    // Every header byte in a read of its own.
    QVector<int> cuts;
    for (int at = 1; at < stream.size(); at += at < Head.size() + 300 || stream.size() - at < 300 ? 1 : 4096)
        cuts << at;
    const Outcome cutEverywhere = walk(stream, cuts, bound);
    QCOMPARE(cutEverywhere.passed, whole.passed);
    QCOMPARE(cutEverywhere.fault, fault);
}

// A request head passes up to its bound; one byte more without its end is refused.
void WebSocketFramesTest::longRequestHeadIsRefused()
{
    const qint64 bound = WebSocketFrameWalker::MaxRequestHead;
    const QByteArray atBound = QByteArray(int(bound) - 4, 'h') + "\r\n\r\n";
    QCOMPARE(walk(atBound + frame(0x81, 1), {}).fault, Fault::None);
    const QByteArray beyond = QByteArray(int(bound) - 3, 'h') + "\r\n\r\n";
    for (const QVector<int>& cuts : {QVector<int>{}, QVector<int>{100}, QVector<int>{int(bound)}}) {
        const Outcome outcome = walk(beyond, cuts);
        QCOMPARE(outcome.fault, Fault::HeadTooLong);
        QCOMPARE(outcome.passed.size(), int(bound));
    }
}

QTEST_GUILESS_MAIN(WebSocketFramesTest)

#include "tst_websocketframes.moc"
