// Panels that push as fast as they can at a program whose push handler is slow, in yvcontrol:
// what waits for the program's thread stays bounded (counted as pushes acknowledged but not yet
// handled, and as resident memory), a quiet panel's press and the mainline take their turns
// beside them, and an ordered end stops reading them and ends the runtime.

#include "link/linkcommands.h"
#include "model/inputshare.h"
#include "resources/resources.h"
#include "tests/common/floodpanel.h"
#include "tests/common/pacepanel.h"
#include "tests/common/processholdings.h"
#include "tests/common/progresswait.h"
#include "tests/common/runtimepeer.h"

#include <QRegularExpression>
#include <QTranslator>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <limits>
#include <set>

#include <sys/resource.h>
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

// A quiet panel 10001 whose push of button 2 holds the program until the file `first` can be
// opened, and whose push of button 1 is answered with "Q<HANDLED>"; the crowd's pushes of
// device 10002 count in HANDLED, and the one that makes it `holdAt` holds the program ("W") until
// the file `second` can be opened.
QByteArray crowdProgram(const QByteArray& first, const QByteArray& second, int holdAt)
{
    const auto holdUntil = [](const QByteArray& file) {
        return "        GO = file_open('" + file + "', 1)\n        WHILE (GO < 0)\n        {\n"
               "            GO = file_open('" + file + "', 1)\n        }\n        file_close(GO)\n";
    };
    return "PROGRAM_NAME = 'Crowd'\nDEFINE_DEVICE\nQUIET = 10001:1:0\nCROWD = 10002:1:0\n"
           "DEFINE_VARIABLE\nLONG HANDLED\nSLONG GO\nDEFINE_EVENT\n"
           "BUTTON_EVENT [QUIET, 1]\n{\n    PUSH:\n    {\n"
           "        SEND_COMMAND QUIET, \"'Q', ITOA(HANDLED)\"\n    }\n}\n"
           "BUTTON_EVENT [QUIET, 2]\n{\n    PUSH:\n    {\n        SEND_COMMAND QUIET, 'B'\n" +
           holdUntil(first) +
           "    }\n}\n"
           "BUTTON_EVENT [CROWD, 1]\n{\n    PUSH:\n    {\n        HANDLED = HANDLED + 1\n"
           "        IF (HANDLED == " +
           QByteArray::number(holdAt) + ")\n        {\n            SEND_COMMAND QUIET, 'W'\n" +
           holdUntil(second) + "        }\n    }\n}\n";
}

// `flooders` flooding panels from 10002 on, as turnsProgram()'s, and `quiet` quiet panels from
// 11001 on, whose push of button 1 is answered with "Q<HANDLED>".
QByteArray quietPanelsProgram(int flooders, int steps, int quiet)
{
    QByteArray source = "PROGRAM_NAME = 'Quiet'\nDEFINE_DEVICE\n";
    for (int i = 0; i < flooders; ++i)
        source += "P" + QByteArray::number(i) + " = " + QByteArray::number(10002 + i) + ":1:0\n";
    for (int i = 0; i < quiet; ++i)
        source += "Q" + QByteArray::number(i) + " = " + QByteArray::number(11001 + i) + ":1:0\n";
    source += "DEFINE_VARIABLE\nLONG HANDLED\nLONG I\nLONG SINK\nDEFINE_EVENT\n";
    for (int i = 0; i < flooders; ++i)
        source += floodHandler("P" + QByteArray::number(i), steps);
    for (int i = 0; i < quiet; ++i) {
        const QByteArray panel = "Q" + QByteArray::number(i);
        source += "BUTTON_EVENT [" + panel + ", 1]\n{\n    PUSH:\n    {\n        SEND_COMMAND " + panel +
                  ", \"'Q', ITOA(HANDLED)\"\n    }\n}\n";
    }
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
    void initTestCase();
    void floodingPanelsWaitAndRebootStillEnds();
    void quietPanelAndMainlineTakeTheirTurns();
    void orderedEndStopsReadingTheFlood_data();
    void orderedEndStopsReadingTheFlood();
    void largeFramesWaitForRoom();
    void crowdTakesItsTurnsAsOneAddress_data();
    void crowdTakesItsTurnsAsOneAddress();
    void quietPanelsOfOneAddressBesideACrowdOfAddresses();
    void crowdWithLittleWaitingHoldsAFewMiB();
    void quietPressIsReadBesideAFullExemption();
    void keepAlivesBehindAHeldFrameKeepTheConnection_data();
    void keepAlivesBehindAHeldFrameKeepTheConnection();

private:
    QTranslator m_catalog;
};

void TestInputFlood::initTestCase()
{
    // This side holds a thousand connections at once, and the runtime inherits the limit.
    rlimit limits{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &limits) == 0);
    limits.rlim_cur = limits.rlim_max;
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &limits) == 0);
    QVERIFY2(limits.rlim_cur >= 4096, "the test needs more descriptors than its hard limit");
    // The runtime logs in the catalog's words.
    initResources();
    QVERIFY(m_catalog.load(":/zh_CN"));
    QCoreApplication::installTranslator(&m_catalog);
}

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

void TestInputFlood::crowdTakesItsTurnsAsOneAddress_data()
{
    QTest::addColumn<bool>("oneAddress");
    QTest::newRow("200 connections of one address") << true;
    QTest::newRow("200 addresses") << false;
}

// A crowd of 200 connections, of one address or each of its own, has three pushes each waiting
// while the program is held. Let go, the program takes one push of each; then it is held again
// and a quiet panel of another address presses. Let go again, the quiet press is taken next: it
// had nothing waiting, while the crowd has been waiting all along. Taken per connection, it
// would wait for another push of each of the 200.
void TestInputFlood::crowdTakesItsTurnsAsOneAddress()
{
    QFETCH(bool, oneAddress);
    constexpr int Crowd = 200;
    constexpr int Pushes = 3;
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString first = folder.filePath("first"), second = folder.filePath("second");
    RuntimeSandbox sandbox;
    const QString installed = installProgram(sandbox, crowdProgram(first.toUtf8(), second.toUtf8(), Crowd));
    QVERIFY2(installed.isEmpty(), qPrintable(installed));
    QByteArray log;
    StartedRuntime runtime(sandbox, QStringLiteral(YVCONTROL_PATH));
    QVERIFY(runtime.started());
    gatherLog(runtime.process, log, this);
    LinkPeer quiet;
    QVERIFY(registerPeer(quiet, "1:10001:Quiet:1.0"));
    QVERIFY(quiet.sendReliable(1, LinkCommand::ButtonPressed, "10001:2:1"));
    QVERIFY(!quiet.waitFor(LinkPeer::reliable(LinkCommand::DeviceCommand, "B")).isEmpty());

    std::vector<std::unique_ptr<LinkPeer>> crowd;
    // Every peer is kept alive while the test waits: the runtime closes one silent for 11 s.
    CrowdKeepAlive keepAlives([&](const std::function<void(LinkPeer&)>& each) {
        each(quiet);
        for (auto& peer : crowd)
            each(*peer);
    });
    for (int i = 0; i < Crowd; ++i) {
        const quint32 address = (127u << 24) + (oneAddress ? 2u : (1u << 8) + quint32(i) + 1u);
        crowd.push_back(std::make_unique<LinkPeer>());
        QVERIFY(registerPeer(*crowd.back(), "1:" + QByteArray::number(20001 + i) + ":Crowd:1.0",
                             QHostAddress(address)));
        for (int n = 1; n <= Pushes; ++n)
            QVERIFY(crowd.back()->sendReliable(quint32(n), LinkCommand::ButtonPressed, "10002:1:1"));
        keepAlives();
    }
    // Every push was read: the runtime acknowledges a push as it hands it over.
    std::vector<int> acknowledged(Crowd, 0);
    const auto countAcknowledged = [&] {
        keepAlives();
        int all = 0;
        for (int i = 0; i < Crowd; ++i) {
            while (acknowledged[size_t(i)] < Pushes &&
                   !crowd[size_t(i)]->waitFor(LinkPeer::reliable(LinkFrame::AcknowledgementCommand, {}), 1).isEmpty())
                ++acknowledged[size_t(i)];
            all += acknowledged[size_t(i)];
        }
        return all;
    };
    QVERIFY(waitUntilAtLeast(countAcknowledged, Crowd * Pushes));
    // What the quiet panel is told next that matches `match`, the crowd kept alive meanwhile.
    const auto answer = [&](const std::function<bool(const QByteArray&)>& match) {
        QDeadlineTimer deadline(LinkPeer::ArrivalMs * 2);
        QByteArray payload;
        while (payload.isEmpty() && !deadline.hasExpired()) {
            keepAlives();
            payload = quiet.waitFor(match, 100);
        }
        if (!payload.isEmpty() && LinkPeer::isCommand(payload, LinkCommand::DeviceCommand))
            quiet.acknowledge(payload);
        return payload;
    };
    QVERIFY(QFile(first).open(QIODevice::WriteOnly));
    if (answer(LinkPeer::reliable(LinkCommand::DeviceCommand, "W")).isEmpty()) {
        for (const QByteArray& line : log.split('\n'))
            if (!line.contains("按钮按下") && !line.contains("已与") && !line.contains("connected"))
                qInfo("%s", line.constData());
        QFAIL("the crowd's first round was not taken");
    }
    QVERIFY(quiet.sendReliable(2, LinkCommand::ButtonPressed, "10001:1:1"));
    // Read: this press's own acknowledgement, not the first one's.
    QVERIFY(!answer([](const QByteArray& payload) {
                 return LinkPeer::isCommand(payload, LinkFrame::AcknowledgementCommand) &&
                        LinkPeer::reliableId(payload) == 2;
             }).isEmpty());
    QVERIFY(QFile(second).open(QIODevice::WriteOnly));
    const QByteArray quietAnswer = answer([](const QByteArray& payload) {
        return LinkPeer::isCommand(payload, LinkCommand::DeviceCommand) &&
               LinkPeer::reliableText(payload).startsWith('Q');
    });
    QVERIFY2(!quietAnswer.isEmpty(), "the quiet press was not answered");
    const qint64 handled = LinkPeer::reliableText(quietAnswer).mid(1).toLongLong();
    qInfo("crowd pushes handled before the quiet press: %lld", handled);
    QVERIFY2(handled < Crowd + Crowd / 2,
             qPrintable(QStringLiteral("the quiet press came after %1 of the crowd's pushes").arg(handled)));
}

namespace {
// Counts the acknowledgements each of `peers` got, up to `each` a peer, into `counts`; their sum.
// `between` is called after each peer: a pass over a thousand peers on a loaded machine takes
// longer than the runtime lets a peer be silent.
int countAcknowledgements(std::vector<std::unique_ptr<LinkPeer>>& peers, std::vector<int>& counts, int each,
                          const std::function<void()>& between = {})
{
    counts.resize(peers.size(), 0);
    int all = 0;
    for (size_t i = 0; i < peers.size(); ++i) {
        while (counts[i] < each &&
               !peers[i]->waitFor(LinkPeer::reliable(LinkFrame::AcknowledgementCommand, {}), 1).isEmpty())
            ++counts[i];
        all += counts[i];
        if (between)
            between();
    }
    return all;
}

// The tail of what the runtime logged besides connections coming in, for a failing check's
// message (`log` is gathered for a moment first: it grows only while events are processed).
QString runtimeLogTail(QByteArray& log)
{
    QTest::qWait(1000);
    const QStringList connected =
        QCoreApplication::translate("SocketClient", "connected with %1").split(QStringLiteral("%1"));
    QStringList lines;
    for (const QString& line : QString::fromUtf8(log).split('\n')) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty() &&
            !(trimmed.contains(connected.value(0)) && trimmed.contains(connected.value(1))))
            lines << trimmed;
    }
    // Closed for silence: the keep-alives this side sent came too far apart.
    const QStringList silent = QCoreApplication::translate("SocketClient", "%1 sent no keep-alive for %2 s: "
                                                                           "connection closed")
                                   .split(QRegularExpression(QStringLiteral("%\\d")));
    const auto closedForSilence = std::count_if(lines.begin(), lines.end(), [&silent](const QString& line) {
        return std::all_of(silent.begin(), silent.end(),
                           [&line](const QString& part) { return line.contains(part); });
    });
    constexpr int TailLines = 60;
    return QStringLiteral("the runtime closed %1 for silence; its log, but for connections coming in, last "
                          "%2 of %3 lines:\n%4")
        .arg(closedForSilence)
        .arg(std::min<int>(TailLines, lines.size()))
        .arg(lines.size())
        .arg(lines.mid(std::max(0, lines.size() - TailLines)).join('\n'));
}

// Why `peers` stopped, for a failing check's message: how many are closed, the first few with
// what their sockets saw, and the runtime's log.
QString whyClosed(std::vector<std::unique_ptr<LinkPeer>>& peers, QByteArray& log)
{
    QStringList closed;
    for (size_t i = 0; i < peers.size(); ++i) {
        QTcpSocket& socket = peers[i]->socket();
        if (socket.state() != QAbstractSocket::ConnectedState)
            closed << QStringLiteral("%1 (%2; its last keep-alive %3 ms ago)")
                          .arg(i)
                          .arg(socket.errorString())
                          .arg(peers[i]->sinceKeepAliveMs());
    }
    constexpr int Shown = 10;
    return QStringLiteral("%1 of %2 peers closed: %3%4\n%5")
        .arg(closed.size())
        .arg(peers.size())
        .arg(closed.mid(0, Shown).join(QStringLiteral(", ")))
        .arg(closed.size() > Shown ? QStringLiteral(", ...") : QString())
        .arg(runtimeLogTail(log));
}

// How a flood's panels fare, for a failing check's message: how many registered, how many lost
// their connection, and the longest any went without a keep-alive.
QString floodState(const std::vector<std::unique_ptr<FloodPanel>>& panels)
{
    int registered = 0, lost = 0;
    qint64 silence = 0;
    for (const auto& panel : panels) {
        registered += panel->registered() ? 1 : 0;
        lost += panel->lost() ? 1 : 0;
        silence = qMax(silence, panel->longestSilenceMs());
    }
    return QStringLiteral("%1 of %2 flooding panels registered, %3 lost their connection; their keep-alives "
                          "at most %4 ms apart")
        .arg(registered)
        .arg(panels.size())
        .arg(lost)
        .arg(silence);
}

// Why a flood or a quiet panel beside it stalled, for a failing check's message.
QString whyStalled(const std::vector<std::unique_ptr<FloodPanel>>& flood, const CrowdKeepAlive& keepAlives,
                   std::vector<std::unique_ptr<LinkPeer>>& quiet, QByteArray& log)
{
    const FloodCounts counts = countsOf(flood);
    return QStringLiteral("%1 of the flood's pushes acknowledged, %2 handled; %3; the quiet panels' %4; %5")
        .arg(counts.acknowledged)
        .arg(counts.handled)
        .arg(floodState(flood))
        .arg(keepAlives.summary())
        .arg(whyClosed(quiet, log));
}
} // namespace

// 400 panels, each of an address of its own, push without pause at a slow handler; four quiet
// panels of one other address press together, again and again. Together they press more often
// than a round of the crowd's addresses goes, but each has little waiting: once all four were
// read (acknowledged), each is handled within a quarter of a round of the crowd's pushes (the
// program tells each press the crowd's count then). Taken one push of that address a round, the four
// would wait three rounds of hundreds of addresses. How soon a press is read is
// quietPressIsReadBesideAFullExemption's.
void TestInputFlood::quietPanelsOfOneAddressBesideACrowdOfAddresses()
{
    constexpr int Crowd = 400;
    constexpr int Quiet = 4;
    constexpr int Rounds = 5;
    RuntimeSandbox sandbox;
    const QString installed = installProgram(sandbox, quietPanelsProgram(Crowd, 20000, Quiet));
    QVERIFY2(installed.isEmpty(), qPrintable(installed));
    QByteArray log;
    StartedRuntime runtime(sandbox, QStringLiteral(YVCONTROL_PATH));
    QVERIFY(runtime.started());
    gatherLog(runtime.process, log, this);
    std::vector<std::unique_ptr<LinkPeer>> quiet;
    for (int i = 0; i < Quiet; ++i) {
        quiet.push_back(std::make_unique<LinkPeer>());
        // From 127.0.0.1, the loopback's first address.
        QVERIFY(registerPeer(*quiet.back(), "1:" + QByteArray::number(11001 + i) + ":Quiet:1.0"));
    }
    // Kept alive while the test waits: the runtime closes a peer silent for 11 s. The crowd's
    // panels keep themselves alive from their threads.
    CrowdKeepAlive keepAlives([&](const std::function<void(LinkPeer&)>& each) {
        for (auto& peer : quiet)
            each(*peer);
    });
    std::vector<std::unique_ptr<FloodPanel>> flood;
    for (int i = 0; i < Crowd; ++i)
        flood.push_back(std::make_unique<FloodPanel>(
            10002 + i, QHostAddress((127u << 24) + (1u << 8) + 1u + quint32(i))));
    for (auto& panel : flood)
        panel->start();
    // The flood is on once every panel's pushes were read and a few thousand wait. It builds up
    // as pushes are read and as the program handles them, which frees room for the panels not
    // read yet: the wait goes on while either moves, as slow as the program may be. A panel
    // left unread while the program handled ten rounds of the crowd's pushes would never be.
    constexpr qint64 Waiting = 3000;
    constexpr qint64 UnreadRounds = 10;
    qint64 panelsRead = 0, handledAtLastRead = 0;
    bool lostUnread = false;
    const auto flooding = [&] {
        keepAlives();
        // A panel whose connection ended before it was read never will be: said at once.
        lostUnread = std::any_of(flood.begin(), flood.end(), [](const auto& panel) {
            return panel->lost() && panel->acknowledged() == 0;
        });
        if (lostUnread)
            return std::numeric_limits<qint64>::max();
        const FloodCounts counts = countsOf(flood);
        const auto read = std::count_if(flood.begin(), flood.end(),
                                        [](const auto& panel) { return panel->acknowledged() > 0; });
        if (read > panelsRead) {
            panelsRead = read;
            handledAtLastRead = counts.handled;
        }
        if (read == Crowd && counts.handled > 0 && counts.acknowledged - counts.handled >= Waiting)
            return std::numeric_limits<qint64>::max();
        if (counts.handled - handledAtLastRead > UnreadRounds * Crowd)
            return qint64(0);
        return counts.acknowledged + counts.handled;
    };
    keepAlives.setStep("building up the flood");
    if (!waitUntilAtLeast(flooding, std::numeric_limits<qint64>::max()) || lostUnread) {
        QFAIL(qPrintable(QStringLiteral("the crowd's flood did not build up: %1 of %2 panels read, the last "
                                        "of them once %3 pushes were handled; %4")
                             .arg(panelsRead)
                             .arg(Crowd)
                             .arg(handledAtLastRead)
                             .arg(whyStalled(flood, keepAlives, quiet, log))));
    }
    qInfo("every panel read once %lld of the crowd's pushes were handled; %s; the quiet panels' %s",
          handledAtLastRead, qPrintable(floodState(flood)), qPrintable(keepAlives.summary()));
    keepAlives.setStep("pressing");

    quint32 id = 1;
    qint64 worst = 0;
    std::vector<std::set<quint32>> answered(Quiet);
    for (int round = 0; round < Rounds; ++round) {
        for (int i = 0; i < Quiet; ++i) {
            const QByteArray press = QByteArray::number(11001 + i) + ":1:1";
            if (!quiet[size_t(i)]->sendReliable(id, LinkCommand::ButtonPressed, press))
                QFAIL(qPrintable(QStringLiteral("quiet panel %1 could not press: %2")
                                     .arg(i + 1)
                                     .arg(whyStalled(flood, keepAlives, quiet, log))));
        }
        // Read: every press acknowledged. What the crowd had handled then, as its panels were
        // told, is at most what the program had.
        for (auto& peer : quiet) {
            QByteArray acknowledgement;
            QDeadlineTimer deadline(LinkPeer::ArrivalMs * 2);
            while (acknowledgement.isEmpty() && !deadline.hasExpired()) {
                keepAlives();
                acknowledgement = peer->waitFor(
                    [id](const QByteArray& payload) {
                        return LinkPeer::isCommand(payload, LinkFrame::AcknowledgementCommand) &&
                               LinkPeer::reliableId(payload) == id;
                    },
                    10);
            }
            if (acknowledgement.isEmpty())
                QFAIL(qPrintable(QStringLiteral("a quiet press was not read: %1")
                                     .arg(whyStalled(flood, keepAlives, quiet, log))));
        }
        const qint64 read = countsOf(flood).handled;
        ++id;
        // Every quiet panel's answer read and acknowledged as it comes: one not acknowledged is
        // sent again, and one sent again before this side's acknowledgement reached the runtime
        // is not a new answer.
        std::vector<qint64> handled(Quiet, -1);
        QDeadlineTimer deadline(LinkPeer::ArrivalMs * 2);
        while (std::count(handled.begin(), handled.end(), -1) > 0 && !deadline.hasExpired()) {
            keepAlives();
            for (size_t q = 0; q < quiet.size(); ++q) {
                if (handled[q] >= 0)
                    continue;
                const QByteArray answer = quiet[q]->waitFor(
                    [&](const QByteArray& payload) {
                        return LinkPeer::isCommand(payload, LinkCommand::DeviceCommand) &&
                               LinkPeer::reliableText(payload).startsWith('Q') &&
                               answered[q].count(LinkPeer::reliableId(payload)) == 0;
                    },
                    10);
                if (answer.isEmpty())
                    continue;
                quiet[q]->acknowledge(answer);
                answered[q].insert(LinkPeer::reliableId(answer));
                handled[q] = LinkPeer::reliableText(answer).mid(1).toLongLong();
            }
        }
        for (size_t q = 0; q < quiet.size(); ++q) {
            if (handled[q] < 0)
                QFAIL(qPrintable(QStringLiteral("quiet panel %1's press was not answered: %2")
                                     .arg(q + 1)
                                     .arg(whyStalled(flood, keepAlives, quiet, log))));
        }
        const qint64 last = *std::max_element(handled.begin(), handled.end());
        qInfo("round %d: the crowd's pushes handled when all quiet presses were read, %lld or more; at "
              "the last of them %lld",
              round + 1, read, last);
        worst = qMax(worst, last - read);
    }
    const FloodCounts end = countsOf(flood);
    qInfo("the crowd's pushes waiting at the end: %lld", end.acknowledged - end.handled);
    for (auto& panel : flood)
        panel->end();
    // Within a quarter of a round of the crowd's addresses: right after the crowd has built up,
    // most hold one push each, but more of their flood waits unread, and the quiet address's
    // four presses go before them (a few turns, beside those that go to what waited longest).
    QVERIFY2(worst < Crowd / 4,
             qPrintable(QStringLiteral("%1 of the crowd's pushes came between a round's quiet presses "
                                       "read and the last of them handled")
                            .arg(worst)));
}

// While the program is held, a thousand connections send two strings of 60,000 bytes each (the
// runtime inherits this side's descriptor limit: one address may hold them all). Each
// has little waiting, but what such peers hold past the input's totals has a total of its own:
// only a few MiB of strings are read (and acknowledged), the rest wait in the peers' sockets, and
// the runtime grows by a few MiB, not by the 120 MB sent. Once the program goes on, every
// string is read.
void TestInputFlood::crowdWithLittleWaitingHoldsAFewMiB()
{
    constexpr int Senders = 1000;
    constexpr int Strings = 2;
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString go = folder.filePath("go");
    TurnsRuntime turns(0, 0, go.toUtf8());
    QVERIFY2(turns.failure.isEmpty(), qPrintable(turns.failure));
    QVERIFY(turns.start(0, this));
    QVERIFY(turns.quiet.sendReliable(1, LinkCommand::ButtonPressed, "10001:2:1"));
    QVERIFY(!turns.quiet.waitFor(LinkPeer::reliable(LinkCommand::DeviceCommand, "B")).isEmpty());
    const qint64 pid = turns.runtime->process.processId();

    std::vector<std::unique_ptr<LinkPeer>> senders;
    // Every peer is kept alive from its connect on: the runtime closes one silent for 11 s, and
    // connecting a thousand peers and sending their strings takes longer than that on a loaded
    // machine (about 50 s under the sanitizer); a peer closed before its strings were sent
    // would never be read.
    CrowdKeepAlive keepAlives([&](const std::function<void(LinkPeer&)>& each) {
        each(turns.quiet);
        for (auto& sender : senders)
            each(*sender);
    });
    keepAlives.setStep("connecting");
    for (int i = 0; i < Senders; ++i) {
        senders.push_back(std::make_unique<LinkPeer>());
        // Tried a second at a time: the others are kept alive while a connect waits.
        QDeadlineTimer connecting(LinkPeer::ArrivalMs);
        while (!senders.back()->connectTo(LinkPort, 1000) && !connecting.hasExpired())
            keepAlives();
        QVERIFY(senders.back()->socket().state() == QAbstractSocket::ConnectedState);
        keepAlives();
    }
    // Measured once the runtime has taken every sender in (a thread each): on a loaded machine
    // it starts their threads well after the connects, and what they cost is not the strings'.
    QVERIFY(waitUntilAtLeast(
        [&] {
            keepAlives();
            return holdingsOf(pid).threads;
        },
        Senders));
    for (QDeadlineTimer settle(2000); !settle.hasExpired();) {
        QTest::qWait(100);
        keepAlives();
    }
    const Holdings idle = holdingsOf(pid);
    // For another controller's serial port: taken by the link, sent nowhere.
    const QByteArray text = "string:5001:1:77:" + QByteArray(60000, 'x');
    keepAlives.setStep("sending");
    for (size_t i = 0; i < senders.size(); ++i) {
        for (int n = 1; n <= Strings; ++n) {
            if (!senders[i]->sendReliable(quint32(n), LinkCommand::ControllerMessage, text))
                QFAIL(qPrintable(QStringLiteral("sender %1 could not send its strings (%2); %3")
                                     .arg(i)
                                     .arg(keepAlives.summary())
                                     .arg(whyClosed(senders, turns.log))));
        }
        keepAlives();
    }
    std::vector<int> acknowledged;
    qint64 peakKiB = idle.rssKiB;
    const auto count = [&] {
        keepAlives();
        peakKiB = qMax(peakKiB, holdingsOf(pid).rssKiB);
        return countAcknowledgements(senders, acknowledged, Strings, [&] { keepAlives(); });
    };
    keepAlives.setStep("reading while held");
    // Read as far as the runtime reads while the program is held: until nothing more comes for
    // a while (read past the bound, all of them would come).
    waitUntilAtLeast(count, Senders * Strings, 5000);
    const int whileHeld = count();
    qInfo("strings read while the program was held: %d of %d; resident %lld KiB idle, %lld KiB at most; %s",
          whileHeld, Senders * Strings, idle.rssKiB, peakKiB, qPrintable(keepAlives.summary()));
    // The input's totals and the exemption's, 4 MiB each, hold about 140 such strings.
    QVERIFY2(whileHeld <= 200, qPrintable(QStringLiteral("%1 strings read").arg(whileHeld)));
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed memory aside for a while: resident memory says little there.
    QVERIFY2(peakKiB - idle.rssKiB < 64 * 1024,
             qPrintable(QStringLiteral("%1 KiB more").arg(peakKiB - idle.rssKiB)));
#endif

    QVERIFY(QFile(go).open(QIODevice::WriteOnly));
    keepAlives.setStep("reading after the hold");
    // Every peer kept alive meanwhile.
    if (!waitUntilAtLeast(count, Senders * Strings)) {
        // A sender the runtime closed is never read: say so rather than only that reading stopped.
        QFAIL(qPrintable(QStringLiteral("reading stopped at %1 of %2 strings (%3); %4")
                             .arg(count())
                             .arg(Senders * Strings)
                             .arg(keepAlives.summary())
                             .arg(whyClosed(senders, turns.log))));
    }
    QVERIFY(!turns.quiet.waitFor(LinkPeer::reliable(LinkCommand::DeviceCommand, "G")).isEmpty());
}

// While the program is held, 20 flooding panels fill the input's totals and then 400 more fill
// what is read past them for connections with little waiting. A quiet panel's press is still
// read (acknowledged) at once, while the program is held and not one more of the crowd's pushes
// is taken: the crowd is behind, with more in its sockets, and room is kept for a panel that
// read all it sent. Held like the crowd, the press would be read only once the program had
// taken hundreds of the crowd's pushes.
void TestInputFlood::quietPressIsReadBesideAFullExemption()
{
    // Each of an address of its own.
    constexpr int First = 20;
    constexpr int Crowd = 400;
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString go = folder.filePath("go");
    RuntimeSandbox sandbox;
    const QString installed = installProgram(sandbox, turnsProgram(First + Crowd, 1, go.toUtf8()));
    QVERIFY2(installed.isEmpty(), qPrintable(installed));
    QByteArray log;
    StartedRuntime runtime(sandbox, QStringLiteral(YVCONTROL_PATH));
    QVERIFY(runtime.started());
    gatherLog(runtime.process, log, this);
    std::vector<std::unique_ptr<LinkPeer>> quietPeers;
    quietPeers.push_back(std::make_unique<LinkPeer>());
    LinkPeer& quiet = *quietPeers.back();
    QVERIFY(registerPeer(quiet, "1:10001:Quiet:1.0"));

    // Kept alive while the test waits: the runtime closes a peer silent for 11 s. The crowd's
    // panels keep themselves alive from their threads.
    CrowdKeepAlive keepAlives([&](const std::function<void(LinkPeer&)>& each) { each(quiet); });
    std::vector<std::unique_ptr<FloodPanel>> flood;
    const auto read = [&] {
        keepAlives();
        return countsOf(flood).acknowledged;
    };
    const auto why = [&] { return whyStalled(flood, keepAlives, quietPeers, log); };
    for (int i = 0; i < First + Crowd; ++i) {
        const quint32 address = (127u << 24) + (1u << 8) + quint32(i) + 1u;
        flood.push_back(std::make_unique<FloodPanel>(10002 + i, QHostAddress(address)));
    }
    // All registered before the program is held, none pushing yet.
    for (auto& panel : flood) {
        panel->stopFlooding();
        panel->start();
    }
    const auto registered = [&] {
        read();
        return std::count_if(flood.begin(), flood.end(),
                             [](const auto& panel) { return panel->registered(); });
    };
    keepAlives.setStep("registering the crowd");
    QVERIFY2(waitUntilAtLeast(registered, First + Crowd), "the crowd did not register");
    keepAlives.setStep("filling the room");
    QVERIFY(quiet.sendReliable(1, LinkCommand::ButtonPressed, "10001:2:1"));
    const QByteArray held = quiet.waitFor(LinkPeer::reliable(LinkCommand::DeviceCommand, "B"));
    QVERIFY(!held.isEmpty());
    // Or it comes again and again while the program is held.
    quiet.acknowledge(held);
    for (int i = 0; i < First; ++i)
        flood[size_t(i)]->startFlooding();
    // Give or take a few in the acknowledgements on their way.
    constexpr qint64 Few = 64;
    QVERIFY2(waitUntilAtLeast(read, InputShare::TotalEvents - Few),
             qPrintable(QStringLiteral("the first panels filled the totals with %1 only").arg(read())));
    for (int i = First; i < First + Crowd; ++i)
        flood[size_t(i)]->startFlooding();
    QVERIFY2(waitUntilAtLeast(read, InputShare::TotalEvents + InputShare::ExemptEvents - Few),
             "the crowd did not fill the room past the totals");
    // Every one of the crowd held: nothing more is read for a while.
    waitUntilAtLeast(read, std::numeric_limits<qint64>::max(), 3000);
    const qint64 crowdRead = read();
    keepAlives.setStep("pressing");
    qInfo("the crowd's pushes read while the program is held: %lld", crowdRead);

    if (!quiet.sendReliable(2, LinkCommand::ButtonPressed, "10001:1:1"))
        QFAIL(qPrintable(QStringLiteral("the quiet panel could not press: %1").arg(why())));
    // Read at once: the one frame the runtime owes, not work that a slow machine stretches.
    QByteArray acknowledgement;
    for (QDeadlineTimer deadline(LinkPeer::ArrivalMs); acknowledgement.isEmpty() && !deadline.hasExpired();) {
        read();
        acknowledgement = quiet.waitFor(
            [](const QByteArray& payload) {
                return LinkPeer::isCommand(payload, LinkFrame::AcknowledgementCommand) &&
                       LinkPeer::reliableId(payload) == 2;
            },
            100);
    }
    if (acknowledgement.isEmpty())
        QFAIL(qPrintable(QStringLiteral("the quiet press was not read while the program was held: %1 more of "
                                        "the crowd's pushes read; %2")
                             .arg(read() - crowdRead)
                             .arg(why())));
    // Nothing of the crowd was taken meanwhile: the program is still held.
    QCOMPARE(countsOf(flood).handled, qint64(0));

    QVERIFY(QFile(go).open(QIODevice::WriteOnly));
    keepAlives.setStep("answering");
    // Answered once the program has worked through what waited before it: the wait goes on
    // while the crowd's pushes are handled.
    QByteArray answer;
    const auto answered = [&] {
        read();
        if (answer.isEmpty())
            answer = quiet.waitFor(
                [](const QByteArray& payload) {
                    return LinkPeer::isCommand(payload, LinkCommand::DeviceCommand) &&
                           LinkPeer::reliableText(payload).startsWith('Q');
                },
                10);
        return answer.isEmpty() ? countsOf(flood).handled : std::numeric_limits<qint64>::max();
    };
    if (!waitUntilAtLeast(answered, std::numeric_limits<qint64>::max()))
        QFAIL(qPrintable(QStringLiteral("the quiet press was not answered: %1").arg(why())));
    for (auto& panel : flood)
        panel->end();
}

void TestInputFlood::keepAlivesBehindAHeldFrameKeepTheConnection_data()
{
    QTest::addColumn<int>("textBytes");
    QTest::addColumn<int>("strings");
    // Only a few fit in the room all input shares: the rest wait to be read at all.
    QTest::newRow("a string of a MB each") << 1000 * 1000 << 1;
    // Read as they come until the connection's own bound or the totals hold it.
    QTest::newRow("two strings of 60,000 bytes each") << 60000 << 2;
}

// While the program is held in a handler, a hundred peers each send strings for another
// controller's port and then keep alive every two seconds: the runtime holds their input back,
// and their keep-alives wait unread behind it. A silent peer connected after them is closed for
// silence meanwhile, so the runtime's watchdog saw them held longer than it lets a silent peer
// be; none of them is closed, and once the program goes on every string is read.
void TestInputFlood::keepAlivesBehindAHeldFrameKeepTheConnection()
{
    QFETCH(int, textBytes);
    QFETCH(int, strings);
    constexpr int Senders = 100;
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString go = folder.filePath("go");
    TurnsRuntime turns(0, 0, go.toUtf8());
    QVERIFY2(turns.failure.isEmpty(), qPrintable(turns.failure));
    QVERIFY(turns.start(0, this));
    QVERIFY(turns.quiet.sendReliable(1, LinkCommand::ButtonPressed, "10001:2:1"));
    QVERIFY(!turns.quiet.waitFor(LinkPeer::reliable(LinkCommand::DeviceCommand, "B")).isEmpty());

    const QByteArray text = "string:5001:1:77:" + QByteArray(textBytes, 'x');
    const QHostAddress sendersAddress(QStringLiteral("127.0.0.2"));
    const QHostAddress silentAddress(QStringLiteral("127.0.0.3"));
    std::vector<std::unique_ptr<LinkPeer>> senders;
    for (int i = 0; i < Senders; ++i) {
        senders.push_back(std::make_unique<LinkPeer>());
        QVERIFY(senders.back()->connectTo(LinkPort, LinkPeer::ArrivalMs, sendersAddress));
        for (int n = 1; n <= strings; ++n)
            QVERIFY(senders.back()->sendReliable(quint32(n), LinkCommand::ControllerMessage, text));
        turns.quiet.keepAlive();
    }
    // Every sender's connection is served (asked to register), and so held, before the silent
    // peer comes: its time starts after theirs.
    for (auto& sender : senders)
        QVERIFY(!sender->waitForCommand(LinkCommand::RegistrationRequest).isEmpty());
    LinkPeer silent;
    silent.setKeepAlive(false);
    QVERIFY(silent.connectTo(LinkPort, LinkPeer::ArrivalMs, silentAddress));

    std::vector<int> acknowledged;
    const auto count = [&] {
        turns.quiet.keepAlive();
        for (auto& sender : senders)
            sender->keepAlive();
        return countAcknowledgements(senders, acknowledged, strings);
    };
    const auto silentClosed = [&] {
        count();
        silent.waitFor([](const QByteArray&) { return false; }, 1);
        return silent.socket().state() != QAbstractSocket::ConnectedState;
    };
    QTRY_VERIFY_WITH_TIMEOUT(silentClosed(), 2 * LinkPeer::ArrivalMs);
    const int whileHeld = count();
    qInfo("strings read while the program was held: %d of %d", whileHeld, Senders * strings);
    QVERIFY2(whileHeld < Senders * strings, "nothing was held back");

    QVERIFY(QFile(go).open(QIODevice::WriteOnly));
    const bool allRead = waitUntilAtLeast(count, Senders * strings);
    const auto open = std::count_if(senders.begin(), senders.end(), [](const auto& sender) {
        return sender->socket().state() == QAbstractSocket::ConnectedState;
    });
    QCOMPARE(int(open), Senders);
    QVERIFY(allRead);
    // Said once the program's thread is free again; the senders' would have come before it.
    const auto closedForSilence = [](const QHostAddress& address) {
        const QString line = QCoreApplication::translate("SocketClient", "%1 sent no keep-alive for %2 s: "
                                                                         "connection closed");
        return line.arg(address.toString()).arg(11).toUtf8();
    };
    QTRY_VERIFY_WITH_TIMEOUT(turns.log.contains(closedForSilence(silentAddress)), LinkPeer::ArrivalMs);
    QVERIFY2(!turns.log.contains(closedForSilence(sendersAddress)), "a sender was closed for silence");
}

QTEST_GUILESS_MAIN(TestInputFlood)
#include "tst_inputflood.moc"
