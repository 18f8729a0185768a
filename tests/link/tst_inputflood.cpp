// Panels that push as fast as they can at a program whose push handler is slow, in yvcontrol:
// what waits for the program's thread stays bounded (counted as pushes acknowledged but not yet
// handled, and as resident memory), a quiet panel's press and the mainline take their turns
// beside them, and an ordered end stops reading them and ends the runtime.

#include "link/linkcommands.h"
#include "tests/common/floodpanel.h"
#include "tests/common/pacepanel.h"
#include "tests/common/processholdings.h"
#include "tests/common/runtimepeer.h"

#include <QtTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

namespace {

constexpr int Panels = 4;
constexpr int FirstPanel = 10001;
// Each panel's push handler counts the push, runs a loop of 5,000 steps and tells the panel the
// count so far.
QByteArray slowProgram()
{
    QByteArray source = "PROGRAM_NAME = 'Slow'\nDEFINE_DEVICE\n";
    for (int i = 0; i < Panels; ++i)
        source += "P" + QByteArray::number(i) + " = " + QByteArray::number(FirstPanel + i) + ":1:0\n";
    source += "DEFINE_VARIABLE\nLONG HANDLED\nLONG I\nLONG SINK\nDEFINE_EVENT\n";
    for (int i = 0; i < Panels; ++i) {
        const QByteArray panel = "P" + QByteArray::number(i);
        source += "BUTTON_EVENT [" + panel +
                  ", 1]\n{\n    PUSH:\n    {\n"
                  "        HANDLED = HANDLED + 1\n"
                  "        FOR (I = 1; I <= 5000; I++)\n        {\n            SINK = SINK + I\n        }\n"
                  "        SEND_COMMAND " +
                  panel + ", \"'H', ITOA(HANDLED)\"\n    }\n}\n";
    }
    source += "DEFINE_PROGRAM\nSINK = SINK + 1\n";
    return source;
}

// `panels` flooding panels from 10002 on, each push handler counting the push in HANDLED,
// running a loop of `steps` steps and telling its panel the count; a quiet panel 10001 whose
// push of button 1 is answered with "Q<HANDLED>:<TICKS>", TICKS counting the mainline's passes,
// and whose push of button 2 holds the program ("B") until the file `go` can be opened ("G").
QByteArray turnsProgram(int panels, int steps, const QByteArray& go = "/nonexistent/go")
{
    QByteArray source = "PROGRAM_NAME = 'Turns'\nDEFINE_DEVICE\nQUIET = 10001:1:0\n";
    for (int i = 0; i < panels; ++i)
        source += "P" + QByteArray::number(i) + " = " + QByteArray::number(10002 + i) + ":1:0\n";
    source += "DEFINE_VARIABLE\nLONG HANDLED\nLONG TICKS\nLONG I\nLONG SINK\nSLONG GO\nDEFINE_EVENT\n";
    for (int i = 0; i < panels; ++i)
        source += floodHandler("P" + QByteArray::number(i), steps);
    source += "BUTTON_EVENT [QUIET, 1]\n{\n    PUSH:\n    {\n"
              "        SEND_COMMAND QUIET, \"'Q', ITOA(HANDLED), ':', ITOA(TICKS)\"\n    }\n}\n"
              "BUTTON_EVENT [QUIET, 2]\n{\n    PUSH:\n    {\n        SEND_COMMAND QUIET, 'B'\n"
              "        GO = file_open('" +
              go +
              "', 1)\n"
              "        WHILE (GO < 0)\n        {\n            GO = file_open('" +
              go +
              "', 1)\n        }\n"
              "        file_close(GO)\n        SEND_COMMAND QUIET, 'G'\n    }\n}\n"
              "DEFINE_PROGRAM\nTICKS = TICKS + 1\n";
    return source;
}

// The flood's pushes acknowledged (read by the runtime) and the most handled any panel was told.
struct FloodCounts
{
    qint64 acknowledged = 0;
    qint64 handled = 0;
};

FloodCounts countsOf(const std::vector<std::unique_ptr<FloodPanel>>& panels)
{
    FloodCounts counts;
    for (const auto& panel : panels) {
        counts.acknowledged += panel->acknowledged();
        counts.handled = qMax(counts.handled, panel->handled());
    }
    return counts;
}

// A runtime running turnsProgram() with its flooding panels registered and flooding; the quiet
// panel registered.
struct TurnsRuntime
{
    TurnsRuntime(int panels, int steps, const QByteArray& go = "/nonexistent/go")
    {
        failure = installProgram(sandbox, turnsProgram(panels, steps, go));
        if (failure.isEmpty())
            runtime = std::make_unique<StartedRuntime>(sandbox, QStringLiteral(YVCONTROL_PATH));
        for (int i = 0; i < panels; ++i)
            flood.push_back(std::make_unique<FloodPanel>(10002 + i));
    }
    ~TurnsRuntime()
    {
        for (auto& panel : flood)
            panel->end();
    }
    // The flood is on once this many pushes wait for the program.
    bool start(qint64 waiting, QObject* context)
    {
        if (!failure.isEmpty() || !runtime->started())
            return false;
        gatherLog(runtime->process, log, context);
        if (!registerPeer(quiet, "1:10001:Quiet:1.0"))
            return false;
        for (auto& panel : flood)
            panel->start();
        if (flood.empty())
            return true;
        QDeadlineTimer deadline(120000);
        for (;;) {
            const FloodCounts counts = countsOf(flood);
            if (counts.handled > 0 && counts.acknowledged - counts.handled >= waiting)
                return true;
            if (deadline.hasExpired())
                return false;
            // Kept alive: the runtime closes a peer silent for 11 s.
            quiet.send(LinkCommand::KeepAlive);
            QTest::qWait(20);
        }
    }
    // Pushes the quiet panel's button and waits for its answer: {HANDLED, TICKS} then, or
    // {-1, -1}.
    std::pair<qint64, qint64> press(quint32 id)
    {
        if (!quiet.sendReliable(id, LinkCommand::ButtonPressed, "10001:1:1"))
            return {-1, -1};
        const QByteArray answer = quiet.waitFor(
            [](const QByteArray& payload) {
                return LinkPeer::isCommand(payload, LinkCommand::DeviceCommand) &&
                       LinkPeer::reliableText(payload).startsWith('Q');
            },
            120000);
        if (answer.isEmpty())
            return {-1, -1};
        quiet.acknowledge(answer);
        quiet.send(LinkCommand::KeepAlive);
        const QList<QByteArray> numbers = LinkPeer::reliableText(answer).mid(1).split(':');
        return {numbers.value(0).toLongLong(), numbers.value(1).toLongLong()};
    }

    RuntimeSandbox sandbox;
    QString failure;
    // Before the runtime: what it prints while it is killed still has somewhere to go.
    QByteArray log;
    std::unique_ptr<StartedRuntime> runtime;
    LinkPeer quiet;
    std::vector<std::unique_ptr<FloodPanel>> flood;
};

} // namespace

class TestInputFlood : public QObject
{
    Q_OBJECT
private slots:
    void floodingPanelsWaitAndRebootStillEnds();
    void quietPanelAndMainlineTakeTheirTurns();
    void orderedEndStopsReadingTheFlood_data();
    void orderedEndStopsReadingTheFlood();
    void largeFramesWaitForRoom();
};

void TestInputFlood::floodingPanelsWaitAndRebootStillEnds()
{
    RuntimeSandbox sandbox;
    const QString installed = installProgram(sandbox, slowProgram());
    QVERIFY2(installed.isEmpty(), qPrintable(installed));
    // Before the runtime: what it prints while it is killed still has somewhere to go.
    QByteArray log;
    StartedRuntime runtime(sandbox, QStringLiteral(YVCONTROL_PATH));
    QVERIFY(runtime.started());
    gatherLog(runtime.process, log, this);
    const qint64 pid = runtime.process.processId();

    std::vector<std::unique_ptr<FloodPanel>> panels;
    for (int i = 0; i < Panels; ++i)
        panels.push_back(std::make_unique<FloodPanel>(FirstPanel + i));
    for (auto& panel : panels)
        panel->start();
    for (auto& panel : panels)
        QTRY_VERIFY_WITH_TIMEOUT(panel->registered(), 30000);
    // The first handled push: the program runs, and the rest is the flood.
    QTRY_VERIFY_WITH_TIMEOUT(panels[0]->handled() > 0, 30000);
    const Holdings before = holdingsOf(pid);

    // Eight seconds of flood. Every push the runtime acknowledged was read and handed to the
    // program, which took at most the handled count of them: the difference waits for it.
    QTest::qWait(8000);
    qint64 acknowledged = 0, handled = 0;
    for (auto& panel : panels) {
        acknowledged += panel->acknowledged();
        handled = qMax(handled, panel->handled());
    }
    const Holdings during = holdingsOf(pid);
    const qint64 waiting = acknowledged - handled;
    qInfo("acknowledged %lld, handled %lld, waiting %lld; resident %lld -> %lld KiB", acknowledged, handled,
          waiting, before.rssKiB, during.rssKiB);
    QVERIFY(handled > 0);
    // Each connection holds back after a few hundred waiting pushes (one read may bring up to
    // about two hundred more).
    QVERIFY2(waiting < 3000, qPrintable(QStringLiteral("%1 pushes waiting").arg(waiting)));
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed memory aside for a while: resident memory says little there.
    QVERIFY2(during.rssKiB - before.rssKiB < 64 * 1024,
             qPrintable(QStringLiteral("%1 KiB more").arg(during.rssKiB - before.rssKiB)));
#endif

    // A reboot order while the flood goes on: the program lets the pushes queued go unrun, and
    // the runtime ends without handling them.
    LinkPeer tool;
    QVERIFY(registerPeer(tool, "2:0:Tool:1.0"));
    QVERIFY(tool.send(LinkCommand::TextCommand, "reboot"));
    const bool ended = runtime.process.waitForFinished(60000);
    for (auto& panel : panels)
        panel->stopFlooding();
    QVERIFY2(ended, "the runtime did not end within 60 s of the reboot order");
    QCOMPARE(runtime.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(runtime.process.exitCode(), 0);
    QVERIFY(log.contains("重启设备"));
    for (auto& panel : panels)
        panel->end();
}

// Eight panels keep the program busy with a slow handler (50,000 steps) and hundreds of pushes
// waiting. A quiet panel's press waits for one push of each of them, not for all that waited
// when it came; and the mainline runs after a bounded slice of their pushes.
void TestInputFlood::quietPanelAndMainlineTakeTheirTurns()
{
    constexpr int Panels = 8;
    TurnsRuntime turns(Panels, 50000);
    QVERIFY2(turns.failure.isEmpty(), qPrintable(turns.failure));
    QVERIFY(turns.start(200, this));

    // Every push acknowledged before the press was sent had been handed to the program before
    // the press: taken first come, first served, all of them would be handled before it.
    quint32 id = 1;
    qint64 firstHandled = -1, firstTicks = -1, lastHandled = -1, lastTicks = -1;
    for (int press = 0; press < 3; ++press) {
        const FloodCounts before = countsOf(turns.flood);
        const auto [handled, ticks] = turns.press(id++);
        QVERIFY2(handled >= 0, "the quiet press was not answered");
        qInfo("press %d: %lld pushes acknowledged before it, %lld handled when it was", press,
              before.acknowledged, handled);
        QVERIFY2(
            handled < before.acknowledged,
            qPrintable(QStringLiteral("the quiet press came after %1 pushes, all %2 acknowledged before it")
                           .arg(handled)
                           .arg(before.acknowledged)));
        if (firstHandled < 0) {
            firstHandled = handled;
            firstTicks = ticks;
        }
    }
    // Ten passes of the mainline while the flood goes on; between two of them the program took
    // a slice of the flood's pushes, a few dozen at this handler's cost, never all that waited.
    QDeadlineTimer deadline(180000);
    do {
        QTest::qWait(100);
        std::tie(lastHandled, lastTicks) = turns.press(id++);
        QVERIFY2(lastHandled >= 0, "the quiet press was not answered");
    } while (lastTicks < firstTicks + 10 && !deadline.hasExpired());
    const FloodCounts end = countsOf(turns.flood);
    qInfo("mainline passes %lld, pushes handled meanwhile %lld, waiting at the end %lld",
          lastTicks - firstTicks, lastHandled - firstHandled, end.acknowledged - end.handled);
    QVERIFY2(lastTicks >= firstTicks + 10, "the mainline did not make ten passes beside the flood");
    QVERIFY(end.acknowledged - end.handled >= 100);
    QVERIFY2((lastHandled - firstHandled) / (lastTicks - firstTicks) < 400,
             qPrintable(QStringLiteral("%1 pushes handled in %2 passes")
                            .arg(lastHandled - firstHandled)
                            .arg(lastTicks - firstTicks)));
}

void TestInputFlood::orderedEndStopsReadingTheFlood_data()
{
    QTest::addColumn<QByteArray>("order");
    QTest::newRow("reboot order") << QByteArray("reboot");
    QTest::newRow("SIGTERM") << QByteArray("SIGTERM");
    QTest::newRow("SIGINT") << QByteArray("SIGINT");
}

// Once the runtime ends in order, no connection is read on: the pushes of the flood logged after
// the end was said are those of the reads under way, a few hundred per connection at most,
// however long the rest of the end takes.
void TestInputFlood::orderedEndStopsReadingTheFlood()
{
    QFETCH(QByteArray, order);
    constexpr int Panels = 8;
    TurnsRuntime turns(Panels, 5000);
    QVERIFY2(turns.failure.isEmpty(), qPrintable(turns.failure));
    QVERIFY(turns.start(200, this));
    LinkPeer tool;
    QVERIFY(registerPeer(tool, "2:0:Tool:1.0"));
    QByteArray mark;
    if (order == "reboot") {
        QVERIFY(tool.send(LinkCommand::TextCommand, "reboot"));
        mark = "重启设备";
    } else {
        ::kill(pid_t(turns.runtime->process.processId()), order == "SIGINT" ? SIGINT : SIGTERM);
        mark = "收到 " + order + "：运行时按序结束";
    }
    QVERIFY2(turns.runtime->process.waitForFinished(120000), "the runtime did not end within 120 s");
    QCOMPARE(turns.runtime->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(turns.runtime->process.exitCode(), 0);
    turns.log += turns.runtime->process.readAll();
    const int at = turns.log.indexOf(mark);
    QVERIFY2(at >= 0, mark.constData());
    const int after = turns.log.mid(at).count("按钮按下：设备号 100");
    qInfo("pushes logged after the end began: %d", after);
    QVERIFY2(after < Panels * 1000,
             qPrintable(QStringLiteral("%1 pushes read after the end began").arg(after)));
}

// While the program is held in a handler, forty peers send one large string each: each has
// nothing else waiting, but only the few that fit in the room all input shares are read (and
// acknowledged); the rest wait in their sockets. Once the program goes on, every one is read.
void TestInputFlood::largeFramesWaitForRoom()
{
    constexpr int Senders = 40;
    constexpr int TextBytes = 1000 * 1000;
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString go = folder.filePath("go");
    TurnsRuntime turns(0, 0, go.toUtf8());
    QVERIFY2(turns.failure.isEmpty(), qPrintable(turns.failure));
    QVERIFY(turns.start(0, this));
    QVERIFY(turns.quiet.sendReliable(1, LinkCommand::ButtonPressed, "10001:2:1"));
    QVERIFY(turns.quiet.send(LinkCommand::KeepAlive));
    QVERIFY(!turns.quiet.waitFor(LinkPeer::reliable(LinkCommand::DeviceCommand, "B"), 60000).isEmpty());

    // For another controller's serial port: taken by the link, sent nowhere.
    const QByteArray text = "string:5001:1:77:" + QByteArray(TextBytes, 'x');
    std::vector<std::unique_ptr<LinkPeer>> senders;
    for (int i = 0; i < Senders; ++i) {
        QVERIFY(turns.quiet.send(LinkCommand::KeepAlive));
        senders.push_back(std::make_unique<LinkPeer>());
        QVERIFY(registerPeer(*senders.back(), "3:100:Master:1.0"));
        QVERIFY(senders.back()->sendReliable(quint32(i + 1), LinkCommand::ControllerMessage, text));
    }
    std::vector<bool> acked(Senders, false);
    const auto acknowledged = [&senders, &acked, &turns] {
        // The quiet panel stays alive meanwhile: the runtime closes a peer silent for 11 s.
        turns.quiet.send(LinkCommand::KeepAlive);
        for (int i = 0; i < Senders; ++i) {
            if (!acked[size_t(i)])
                acked[size_t(i)] =
                    !senders[size_t(i)]
                         ->waitFor(LinkPeer::reliable(LinkFrame::AcknowledgementCommand, {}), 1)
                         .isEmpty();
        }
        return int(std::count(acked.begin(), acked.end(), true));
    };
    // Read at all: the first ones fit.
    QTRY_VERIFY_WITH_TIMEOUT(acknowledged() > 0, 60000);
    // Given time to take more: read past the room, all forty would be acknowledged by now.
    QTest::qWait(3000);
    const int whileHeld = acknowledged();
    qInfo("strings read while the program was held: %d of %d", whileHeld, Senders);
    QVERIFY2(whileHeld <= 8, qPrintable(QStringLiteral("%1 strings read").arg(whileHeld)));

    QVERIFY(QFile(go).open(QIODevice::WriteOnly));
    QVERIFY(!turns.quiet.waitFor(LinkPeer::reliable(LinkCommand::DeviceCommand, "G"), 60000).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(acknowledged(), Senders, 120000);
}

QTEST_GUILESS_MAIN(TestInputFlood)
#include "tst_inputflood.moc"
