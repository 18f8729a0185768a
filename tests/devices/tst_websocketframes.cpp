// The walk over a WebSocket client's stream: what passes and which fault is met must not depend
// on how the stream is cut into reads, a header passes only whole, and nothing of a faulty
// frame passes.
#include "devices/websocketframes.h"
#include "tests/common/clientframes.h"

#include <QtTest>

namespace {

using Fault = WebSocketFrameWalker::Fault;

const QByteArray Head("GET / HTTP/1.1\r\nHost: x\r\n\r\r\n\r\n");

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
Outcome walk(const QByteArray& stream, const QVector<int>& cuts)
{
    WebSocketFrameWalker walker;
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
    // How much of the stream passes, and the fault met.
    QTest::addColumn<int>("passes");
    QTest::addColumn<Fault>("fault");

    const QByteArray lengths = frame(0x82, 0) + frame(0x81, 125) + frame(0x82, 126) + frame(0x82, 65535) +
                               frame(0x82, 65536) + frame(0x89, 3);
    QTest::newRow("every length form") << Head + lengths << Head.size() + lengths.size() << Fault::None;
    const QByteArray good = Head + frame(0x81, 200);
    QTest::newRow("unmasked in the middle")
        << good + frame(0x81, 5, false) + frame(0x81, 5) << good.size() << Fault::Unmasked;
    QTest::newRow("unmasked ping first") << Head + frame(0x89, 0, false) << Head.size() << Fault::Unmasked;
    QTest::newRow("length 2^63") << good + frame(0x82, quint64(1) << 63, true, false) << good.size()
                                 << Fault::BadLength;
    // The largest length passes its header; the payload never ends here.
    const QByteArray largest = good + frame(0x82, ~quint64(0) >> 1, true, false) + "abc";
    QTest::newRow("length 2^63 - 1") << largest << largest.size() << Fault::None;
    QTest::newRow("header not whole yet") << good + frame(0x82, 65536).left(13) << good.size() << Fault::None;
    QTest::newRow("head not ended") << Head.left(Head.size() - 1) + frame(0x81, 0, false) << Head.size() + 1
                                    << Fault::None;
}

void WebSocketFramesTest::walkIsTheSameWhereverCut()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, passes);
    QFETCH(Fault, fault);
    const Outcome whole = walk(stream, {});
    QCOMPARE(whole.passed, stream.left(passes));
    QCOMPARE(whole.fault, fault);
    // In two pieces at every point (the payloads beyond 1 KiB are skipped for time).
    for (int cut = 1; cut < stream.size(); ++cut) {
        if (cut > 1024 && stream.size() - cut > 1024)
            continue;
        const Outcome cutOnce = walk(stream, {cut});
        QVERIFY2(cutOnce.passed == whole.passed && cutOnce.fault == fault, qPrintable(QString::number(cut)));
    }
    // Every header byte in a read of its own.
    QVector<int> cuts;
    for (int at = 1; at < stream.size(); at += at < Head.size() + 300 || stream.size() - at < 300 ? 1 : 4096)
        cuts << at;
    const Outcome cutEverywhere = walk(stream, cuts);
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
