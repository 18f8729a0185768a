// The emulator link of yvcontrol against a stand-in for the emulator: a local server named
// "emulator" in the runtime's temporary folder, started after the runtime or before it.

#include "link/daemonworker.h"
#include "link/linkframeparser.h"
#include "tests/common/runtimepeer.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>

namespace {

// A serial string every half second: its port's indicator goes on and, 40 ms later, off.
const QByteArray Program = "DEFINE_DEVICE\nOUT = 5001:1:0\n"
                           "DEFINE_PROGRAM\nWAIT 5 'TICK'\n{\n    SEND_STRING OUT, 'x'\n}\n";

const QByteArray SerialOneOn = QByteArray::fromHex("5956000000030201010"
                                                   "4ac");
const QByteArray SerialOneOff = QByteArray::fromHex("5956000000030201000"
                                                    "3ac");
const QByteArray Stop = QByteArray::fromHex("595600000001010"
                                            "1ac");
const QByteArray StopWithWrongSum = QByteArray::fromHex("595600000001010"
                                                        "2ac");

} // namespace

class TestDaemonWorker : public QObject
{
    Q_OBJECT

private slots:
    void indicatorFrames();
    void emulatorThatDoesNotReadGetsLatestStates();
    void indicatorsAndStop();
    void manySerialSendsChangeIndicatorsOnce();
};

// The worker's frames byte for byte, in emission order, with only the low 8 bits of a number;
// nothing is kept for an emulator that is not there yet.
void TestDaemonWorker::indicatorFrames()
{
    QTemporaryDir folder;
    const QString name = folder.filePath("emulator");
    DaemonWorker worker(nullptr, name);
    worker.sendLed(5, true);
    QLocalServer emulator;
    QVERIFY(emulator.listen(name));
    // The worker shares this thread: its attempts need the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(emulator.hasPendingConnections(), 10000);
    QLocalSocket* link = emulator.nextPendingConnection();
    // The worker checks who it reached before it sends.
    QTest::qWait(50);
    worker.onLedInfo(17, true);
    worker.onLedInfo(300, false);
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT((received += link->readAll()).size() >= 22, 10000);
    QCOMPARE(received.toHex(' '),
             QByteArray("59 56 00 00 00 03 02 11 01 14 ac 59 56 00 00 00 03 02 2c 00 2e ac"));
}

// An emulator that takes nothing for a while: what waits for it stays within the system's
// buffer and a few KiB, and once it reads it learns each indicator's latest state.
void TestDaemonWorker::emulatorThatDoesNotReadGetsLatestStates()
{
    constexpr int Changes = 200000;
    constexpr int Indicators = 200;
    QTemporaryDir folder;
    const QString name = folder.filePath("emulator");
    QLocalServer emulator;
    QVERIFY(emulator.listen(name));
    DaemonWorker worker(nullptr, name);
    QTRY_VERIFY_WITH_TIMEOUT(emulator.hasPendingConnections(), 10000);
    QLocalSocket* link = emulator.nextPendingConnection();
    // The worker checks who it reached before it sends.
    QTest::qWait(50);
    for (int i = 0; i < Changes; ++i)
        worker.onLedInfo(i % Indicators, (i / Indicators) % 2 == 0);
    // Past the flood, written when its turn comes.
    worker.onLedInfo(Indicators, true);

    QMap<int, bool> shown;
    qint64 bytes = 0;
    LinkFrameParser parser(64, [&shown](const QByteArray& frame, int) {
        if (frame.size() >= 3 && frame.at(0) == char(2))
            shown[quint8(frame.at(1))] = frame.at(2) != 0;
    });
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QByteArray got = link->readAll();
            bytes += got.size();
            parser.feed(got);
            return shown.value(Indicators);
        }(),
        30000);
    qInfo("%lld bytes of %d changes came", bytes, Changes + 1);
    QVERIFY2(bytes < 1024 * 1024, qPrintable(QString::number(bytes)));
    const bool last = ((Changes - 1) / Indicators) % 2 == 0;
    for (int indicator = 0; indicator < Indicators; ++indicator)
        QVERIFY2(shown.value(indicator, !last) == last, qPrintable(QString::number(indicator)));
}

// The runtime finds an emulator that starts after it, reports indicator changes to it, ignores
// a stop frame with a wrong sum and ends on a right one.
void TestDaemonWorker::indicatorsAndStop()
{
    RuntimeSandbox sandbox;
    QCOMPARE(installProgram(sandbox, Program), QString());
    StartedRuntime yvcontrol(sandbox, QStringLiteral(YVCONTROL_PATH));
    QVERIFY(yvcontrol.started());
    QProcess& runtime = yvcontrol.process;
    // Running without an emulator for a while changes nothing.
    QTest::qWait(1500);
    QCOMPARE(runtime.state(), QProcess::Running);

    QLocalServer emulator;
    emulator.setSocketOptions(QLocalServer::UserAccessOption);
    QVERIFY(emulator.listen(sandbox.path("tmp") + "/emulator"));
    QElapsedTimer sinceListening;
    sinceListening.start();
    QVERIFY(emulator.waitForNewConnection(60000));
    const qint64 connectedAfter = sinceListening.elapsed();
    qInfo("connected %lld ms after the emulator started", connectedAfter);
    // It tries every second; a loaded machine may delay that try, but not to a pace of its own.
    QVERIFY2(connectedAfter <= 15000, qPrintable(QString::number(connectedAfter)));
    QLocalSocket* link = emulator.nextPendingConnection();
    QVERIFY(link);

    QByteArray received;
    auto waitForBytes = [&](const QByteArray& bytes) {
        QDeadlineTimer deadline(5000);
        while (!received.contains(bytes) && !deadline.hasExpired()) {
            link->waitForReadyRead(50);
            received += link->readAll();
        }
        return received.contains(bytes);
    };
    QVERIFY2(waitForBytes(SerialOneOn), received.toHex(' ').constData());
    QVERIFY2(waitForBytes(SerialOneOff), received.toHex(' ').constData());
    // Every frame is a well-formed indicator frame, in on/off pairs for port 1.
    QVector<QByteArray> frames;
    LinkFrameParser parser(
        64, [&frames](const QByteArray& frame, int length) { frames.append(frame.left(length + 1)); });
    parser.feed(received);
    QVERIFY(!frames.isEmpty());
    for (const QByteArray& frame : frames) {
        QCOMPARE(frame.size(), 4);
        QCOMPARE(frame.at(0), char(2));
    }

    link->write(StopWithWrongSum);
    link->flush();
    QTest::qWait(700);
    QCOMPARE(runtime.state(), QProcess::Running);
    received.clear();
    QVERIFY(waitForBytes(SerialOneOn));

    link->write(Stop);
    link->flush();
    QVERIFY2(runtime.waitForFinished(10000), "the runtime did not end on the stop frame");
    QCOMPARE(runtime.exitStatus(), QProcess::NormalExit);
    QCOMPARE(runtime.exitCode(), 0);
    const QString log = QString::fromUtf8(runtime.readAllStandardOutput());
    QVERIFY2(log.contains(QStringLiteral("平台重启挂钩，本机不执行：")), qPrintable(log.right(2000)));
}

// A handler sending 20,000 strings to one serial port lights its indicator and the busy one
// once and darkens each once after the last send: only changes of state reach the emulator.
// Port 2's strings, one a pass until the flood is asked for, show that the link is up.
void TestDaemonWorker::manySerialSendsChangeIndicatorsOnce()
{
    RuntimeSandbox sandbox;
    QCOMPARE(installProgram(sandbox, "DEFINE_DEVICE\nOUT = 5001:1:0\nBEAT = 5001:2:0\nSRV = 0:5:0\n"
                                     "DEFINE_VARIABLE\nINTEGER I\nINTEGER FLOODED\n"
                                     "DEFINE_START\nip_server_open(5, 17281, ip_tcp)\n"
                                     "DEFINE_EVENT\nDATA_EVENT [SRV] { STRING: {\n"
                                     "    FLOODED = 1\n"
                                     "    FOR (I = 1; I <= 20000; I++) { SEND_STRING OUT, 'x' }\n"
                                     "    SEND_STRING SRV, 'sent;'\n"
                                     "} }\n"
                                     "DEFINE_PROGRAM\nIF (!FLOODED) SEND_STRING BEAT, 'b'\n"),
             QString());
    QLocalServer emulator;
    emulator.setSocketOptions(QLocalServer::UserAccessOption);
    QVERIFY(emulator.listen(sandbox.path("tmp") + "/emulator"));
    StartedRuntime yvcontrol(sandbox, QStringLiteral(YVCONTROL_PATH));
    QVERIFY(yvcontrol.started());
    QVERIFY(emulator.waitForNewConnection(30000));
    QLocalSocket* link = emulator.nextPendingConnection();
    QVERIFY(link);

    // Indicator number and state of each frame, in order.
    QVector<QPair<int, bool>> changes;
    LinkFrameParser parser(64, [&changes](const QByteArray& frame, int) {
        if (frame.size() >= 3 && frame.at(0) == char(2))
            changes.append(qMakePair(int(quint8(frame.at(1))), frame.at(2) != 0));
    });
    auto readChanges = [&] {
        link->waitForReadyRead(20);
        parser.feed(link->readAll());
    };
    auto seen = [&](int indicator, bool state) {
        return std::find(changes.begin(), changes.end(), qMakePair(indicator, state)) != changes.end();
    };
    QTRY_VERIFY_WITH_TIMEOUT((readChanges(), seen(2, false)), 30000);

    QTcpSocket control;
    QVERIFY(connectWhenListening(control, 17281));
    control.write("flood");
    QTRY_VERIFY_WITH_TIMEOUT((readChanges(), seen(1, false) && changes.constLast() == qMakePair(37, false)),
                             60000);
    QTRY_COMPARE_WITH_TIMEOUT((control.waitForReadyRead(20), control.bytesAvailable() >= 5), true, 10000);
    QCOMPARE(control.readAll(), QByteArray("sent;"));

    // Each indicator's changes alternate, from on, and end off.
    QMap<int, bool> lit;
    for (const auto& change : qAsConst(changes)) {
        QVERIFY2(lit.value(change.first) != change.second,
                 qPrintable(QStringLiteral("indicator %1 set %2 twice").arg(change.first).arg(change.second)));
        lit[change.first] = change.second;
    }
    QCOMPARE(lit.keys(), (QList<int>{1, 2, 37}));
    QCOMPARE(lit.values(), (QList<bool>{false, false, false}));
    QCOMPARE(std::count(changes.begin(), changes.end(), qMakePair(1, true)), 1);
}

QTEST_GUILESS_MAIN(TestDaemonWorker)

#include "tst_daemonworker.moc"
