// The runtime under ThreadSanitizer, with the options CI runs it with: a room program compiled by
// ycc runs in the checker's build of yvcontrol while two panels push, monitoring tools join and
// leave during bursts of notices, connections are reset at each step of their start, web pages
// are fetched and the program talks to itself through its own IP client; then a tool orders a
// reboot. The checker ends the runtime at its first report, so any report fails the test, as
// does any exit but a clean one.

#include "link/linkcommands.h"
#include "tests/common/checkedruntime.h"
#include "tests/common/httpclient.h"
#include "tests/common/linkpeer.h"
#include "tests/common/pacepanel.h"
#include "tests/common/runtimepeer.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTimer>

#include <deque>
#include <memory>

namespace {

constexpr quint16 WebPort = 80;
constexpr int Rounds = 80;
// Monitoring tools joining in each round, and connected at any one time while the rounds run.
constexpr int ToolsPerRound = 4;
constexpr int ToolsAtOnce = 12;

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A device command the program sent to a panel (a reliable packet) with this text, or one that
// starts with it.
bool isDeviceCommand(const QByteArray& payload, const QByteArray& text, bool prefix = false)
{
    if (!LinkPeer::isCommand(payload, LinkCommand::DeviceCommand))
        return false;
    const QByteArray got = LinkPeer::reliableText(payload);
    return prefix ? got.startsWith(text) : got == text;
}

// A reliable push or release of a panel's button.
bool sendButton(LinkPeer& panel, quint32 id, quint8 command, int device, int channel)
{
    return panel.sendReliable(id, command,
                              QByteArray::number(device) + ':' + QByteArray::number(channel) + ":0");
}

bool connectTool(LinkPeer& tool, int device)
{
    return tool.connectTo(LinkPort) &&
           tool.send(LinkCommand::Registration, "2:" + QByteArray::number(device) + ":Tool:1.0");
}

// A connection that ends with a reset at one of the steps of its start: at once, once asked to
// register, in the middle of its first frame, or once registered as a panel.
bool resetAtStep(int step)
{
    LinkPeer peer;
    if (!peer.connectTo(LinkPort))
        return false;
    if (step >= 1 && peer.waitForCommand(LinkCommand::RegistrationRequest, 20000).isEmpty())
        return false;
    if (step == 2) {
        LinkFrameBuffer buffer(64);
        buffer.setFrame(LinkCommand::Registration, "1:10003:Panel:1.0");
        buffer.seal();
        if (!peer.write(buffer.frame().left(9)))
            return false;
    }
    if (step == 3 && !peer.send(LinkCommand::Registration, "1:10003:Panel:1.0"))
        return false;
    peer.reset();
    return true;
}

} // namespace

class TestRuntimeThreads : public QObject
{
    Q_OBJECT
private slots:
    void busyRoomRunsCleanUnderTheChecker();
};

void TestRuntimeThreads::busyRoomRunsCleanUnderTheChecker()
{
#if !defined(__SANITIZE_THREAD__)
    QSKIP("meaningful only in the ThreadSanitizer build");
#endif
    RuntimeSandbox sandbox;
    const QString failure =
        installProgram(sandbox, readFile(QStringLiteral(YV_SOURCE_DIR "/tests/fixtures/busyroom.yts")));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString web = sandbox.dataFolder() + "/web";
    QVERIFY(QDir().mkpath(web));
    QVERIFY(QFile::copy(QStringLiteral(YV_SOURCE_DIR "/tests/fixtures/web/index.html"), web + "/index.html"));
    const QByteArray page = readFile(web + "/index.html");

    QProcess runtime;
    sandbox.prepare(runtime);
    runtime.setProcessEnvironment(checkerEnvironment(runtime.processEnvironment()));
    QByteArray log;
    QObject context;
    gatherLog(runtime, log, &context);
    runtime.start(QStringLiteral(YVCONTROL_PATH), QStringList());
    QVERIFY(runtime.waitForStarted(30000));
    // The checker's whole report when there is one (it ends the runtime), else the end of the log.
    const auto tail = [&log, &runtime] {
        if (log.contains("WARNING: ThreadSanitizer"))
            runtime.waitForFinished(30000);
        const int report = log.indexOf("WARNING: ThreadSanitizer");
        return QString::fromUtf8(report >= 0 ? log.mid(report, 20000) : log.right(6000));
    };
    const auto alive = [&runtime] { return runtime.state() == QProcess::Running; };
    const auto end = qScopeGuard([&runtime, &tail] {
        if (QTest::currentTestFailed())
            qWarning().noquote() << tail();
        runtime.kill();
        runtime.waitForFinished(30000);
    });

    LinkPeer panel, panel2;
    QVERIFY(registerPeer(panel, "1:10001:Panel:1.0"));
    QVERIFY(registerPeer(panel2, "1:10002:Panel:1.0"));
    std::deque<std::unique_ptr<LinkPeer>> tools;
    // Every peer says it is alive each second, as real ones do: the runtime drops a silent one
    // after 11 s, and a round may take that long in the checker's build on a busy machine. The
    // timer fires while a peer waits for frames.
    QTimer keepAlive;
    connect(&keepAlive, &QTimer::timeout, [&] {
        panel.send(LinkCommand::KeepAlive);
        panel2.send(LinkCommand::KeepAlive);
        for (const auto& tool : tools)
            tool->send(LinkCommand::KeepAlive);
    });
    keepAlive.start(1000);

    // The program's IP client reaches its own server and the answer comes back through it. A
    // ping sent before the client is connected is lost: pushed again every 2 s, with a late answer
    // to an earlier push counting as well, for as long as a start in the checker's build on a
    // machine loaded far past its cores may take.
    quint32 id = 0;
    QByteArray pong;
    QElapsedTimer pinging;
    pinging.start();
    while (pong.isEmpty() && alive() && pinging.elapsed() < 180000) {
        QVERIFY(sendButton(panel, ++id, LinkCommand::ButtonPressed, 10001, 2));
        QVERIFY(sendButton(panel, ++id, LinkCommand::ButtonReleased, 10001, 2));
        pong =
            panel.waitFor([](const QByteArray& p) { return isDeviceCommand(p, "CLIENT-pong-ping"); }, 2000);
    }
    QVERIFY2(!pong.isEmpty(), qPrintable(tail()));

    // One round: both panels push; panel 10001's handler ends with ROUND-<n>, 10002's asks its
    // panel for a button's text and ends with DONE-<text>. The program waits about 600 ms for
    // the answer, which may come too late on a busy machine: the text is not checked.
    const auto push = [&] {
        ++id;
        return sendButton(panel, id, LinkCommand::ButtonPressed, 10001, 1) &&
               sendButton(panel2, id, LinkCommand::ButtonPressed, 10002, 1);
    };
    const auto finish = [&](int round) {
        const QByteArray done = "ROUND-" + QByteArray::number(round);
        const bool finished =
            panel2.waitForCommand(LinkCommand::QueryButtonText, 30000).mid(1) == "text:7:2" &&
            panel2.send(LinkCommand::ButtonText, "text:7:2:Hello") &&
            !panel2.waitFor([](const QByteArray& p) { return isDeviceCommand(p, "DONE-", true); }, 30000)
                 .isEmpty() &&
            !panel.waitFor([&done](const QByteArray& p) { return isDeviceCommand(p, done); }, 30000)
                 .isEmpty();
        panel.received().clear();
        panel2.received().clear();
        ++id;
        return finished && sendButton(panel, id, LinkCommand::ButtonReleased, 10001, 1) &&
               sendButton(panel2, id, LinkCommand::ButtonReleased, 10002, 1);
    };

    int toolDevice = 10050;
    for (int round = 1; round <= Rounds; ++round) {
        QVERIFY(alive());
        QVERIFY(push());
        // While the program writes its notices, tools join and as many of the oldest leave,
        // closing or resetting in turn, and one more connection is reset at a step of its start.
        for (int i = 0; i < ToolsPerRound; ++i) {
            tools.push_back(std::make_unique<LinkPeer>());
            QVERIFY(connectTool(*tools.back(), ++toolDevice));
        }
        for (int i = 0; tools.size() > ToolsAtOnce; ++i) {
            if (i % 2)
                tools.front()->reset();
            else
                tools.front()->socket().disconnectFromHost();
            tools.pop_front();
        }
        QVERIFY(resetAtStep(round % 4));
        if (round % 4 == 0) {
            const HttpAnswer answer = HttpClient::get(WebPort, "/index.html");
            QCOMPARE(answer.status, 200);
            QCOMPARE(answer.body, page);
        }
        QVERIFY(finish(round));
    }

    // Every tool still connected hears a whole burst once it has heard that it is registered
    // (a notice reaches only the registered).
    for (const auto& tool : tools)
        QVERIFY(!tool->waitForCommand(LinkCommand::Notice, 30000).isEmpty());
    QVERIFY(push());
    QVERIFY(finish(Rounds + 1));
    const QByteArray last = "note-" + QByteArray::number(Rounds + 1) + "-100";
    for (const auto& tool : tools) {
        QVERIFY(!tool->waitFor(
                         [&last](const QByteArray& p) {
                             return LinkPeer::isCommand(p, LinkCommand::Notice) && p.endsWith(last);
                         },
                         30000)
                     .isEmpty());
    }

    QVERIFY(tools.back()->send(LinkCommand::TextCommand, "reboot"));
    QVERIFY(runtime.waitForFinished(60000));
    QVERIFY(!log.contains("ThreadSanitizer"));
    QCOMPARE(runtime.exitStatus(), QProcess::NormalExit);
    QCOMPARE(runtime.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestRuntimeThreads)
#include "tst_runtimethreads.moc"
