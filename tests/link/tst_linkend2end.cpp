// A real program through the whole system: tests/fixtures/panel.yts compiled by ycc, run in
// yvcontrol, and scripted panels talking to it over TCP 6139.

#include "resources/resources.h"
#include "tests/common/contextfixture.h"
#include "tests/common/linkpeer.h"
#include "tests/common/processholdings.h"
#include "tests/host/runtimetestsupport.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr quint16 LinkPort = 6139;

std::function<bool(const QByteArray&)> acknowledgementOf(quint32 id)
{
    return [id](const QByteArray& payload) {
        return LinkPeer::isCommand(payload, LinkFrame::AcknowledgementCommand) && LinkPeer::reliableId(payload) == id;
    };
}

// How much longer the sanitizer builds are given than a quiet Release build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int SlowdownFactor = 5;
#else
constexpr int SlowdownFactor = 1;
#endif

QByteArray frame(quint8 command, const QByteArray& data = QByteArray())
{
    LinkFrameBuffer buffer(64);
    buffer.setFrame(command, data);
    buffer.seal();
    return buffer.frame();
}

// A peer that never reads what it is sent: a plain socket with the smallest receive buffer
// the system allows, so that what the runtime sends soon stops being taken.
class SilentPeer
{
public:
    SilentPeer() : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        const int smallest = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
    }
    ~SilentPeer() { ::close(m_fd); }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;

    bool connectTo(quint16 port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    // False once the runtime has dropped the connection.
    bool send(const QByteArray& bytes)
    {
        return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }

private:
    int m_fd;
};

// Connections the kernel dropped because a listen queue was full, in this test's network
// namespace (/proc/net/netstat, TcpExt's ListenOverflows).
qint64 listenOverflows()
{
    QFile netstat(QStringLiteral("/proc/net/netstat"));
    if (!netstat.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = netstat.readAll().split('\n');
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].startsWith("TcpExt:") || !lines[i + 1].startsWith("TcpExt:"))
            continue;
        const int column = lines[i].simplified().split(' ').indexOf("ListenOverflows");
        return column < 0 ? -1 : lines[i + 1].simplified().split(' ').value(column).toLongLong();
    }
    return -1;
}

// Many panels connecting at once: each registers and sends a keep-alive as soon as it is
// connected, and counts as answered once the keep-alive's answer arrives (the runtime
// handles a connection's frames in order, so the registration was taken by then).
class Burst
{
public:
    explicit Burst(int count)
    {
        for (int i = 0; i < count; ++i)
            m_panels.push_back(std::make_unique<Panel>(20001 + i, &m_answered));
    }
    int answered() const { return m_answered; }
    void leave()
    {
        for (auto& panel : m_panels)
            panel->socket.disconnectFromHost();
    }

private:
    struct Panel
    {
        Panel(int device, int* answered)
            : parser(LinkFrame::TcpPayloadBound, [answered, this](const QByteArray& frame, int) {
                  if (!counted && quint8(frame.at(0)) == 22) {
                      counted = true;
                      ++*answered;
                  }
              })
        {
            QObject::connect(&socket, &QTcpSocket::connected, [this, device] {
                LinkFrameBuffer out(64);
                out.setFrame(31, QStringLiteral("1:%1:Burst:1.0").arg(device).toUtf8());
                out.seal();
                socket.write(out.frame());
                out.setFrame(21, QByteArray());
                out.seal();
                socket.write(out.frame());
            });
            QObject::connect(&socket, &QTcpSocket::readyRead, [this] { parser.feed(socket.readAll()); });
            socket.connectToHost(QHostAddress::LocalHost, LinkPort);
        }
        QTcpSocket socket;
        LinkFrameParser parser;
        bool counted = false;
    };
    int m_answered = 0;
    std::vector<std::unique_ptr<Panel>> m_panels;
};

// A registered panel that stays while a test's waits take however long: it sends a keep-alive
// every 2 s (the runtime closes a panel that sends none for 11 s).
class ResidentKeepAlive
{
public:
    explicit ResidentKeepAlive(LinkPeer& resident) : m_resident(resident)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_resident.send(21); });
        m_timer.start(2000);
    }

    // True when the panel is still connected and answered: the answers to its keep-alives so
    // far are read away, and the last is answered.
    bool stillThere()
    {
        m_timer.stop();
        while (!m_resident.waitForCommand(22, 1000).isEmpty()) {
        }
        return m_resident.send(21) && !m_resident.waitForCommand(22).isEmpty() &&
               m_resident.socket().state() == QAbstractSocket::ConnectedState;
    }

private:
    LinkPeer& m_resident;
    QTimer m_timer;
};

// How far a connection's start gets before its peer resets it.
enum class ResetStep {
    AtConnect,
    AfterRequest,
    WithRegistration,
    AfterRegistration,
};

void stop(QProcess& runtime)
{
    if (runtime.state() == QProcess::NotRunning)
        return;
    runtime.kill();
    runtime.waitForFinished(10000);
}
} // namespace

Q_DECLARE_METATYPE(ResetStep)

class TestLinkEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void panelDrivesTheProgram();
    void registeringAgainGetsSavedStates();
    void waitFiresAfterThePush();
    void rebootWhilePanelsPush();
    void burstLeavesNothingBehind();
    void peerThatStopsReadingIsClosed();
    void resetAtEveryStepOfTheStart_data();
    void resetAtEveryStepOfTheStart();

private:
    bool registerPanel(LinkPeer& panel, int deviceId, int type = 1);
    // A panel registered and served by the program: the runtime has started by then.
    bool registerResident(LinkPeer& resident);
    // A new panel registers, pushes and gets the push's acknowledgement and level in time.
    bool newPanelAnswered(quint32 pushId, int timeoutMs);

    QTranslator m_catalog;
    QString m_object;
    std::unique_ptr<RuntimeSandbox> m_sandbox;
    QProcess m_runtime;
};

void TestLinkEndToEnd::initTestCase()
{
    prepareTestProcess();
    initResources();
    // The runtime logs in the catalog's words.
    QVERIFY(m_catalog.load(":/zh_CN"));
    QCoreApplication::installTranslator(&m_catalog);
    // Compile the fixture once with the real compiler.
    static QTemporaryDir work;
    QVERIFY(work.isValid());
    QVERIFY(
        QFile::copy(QStringLiteral(YV_SOURCE_DIR "/tests/fixtures/panel.yts"), work.filePath("panel.yts")));
    QProcess ycc;
    ycc.setWorkingDirectory(work.path());
    ycc.start(QStringLiteral(YCC_PATH), {"panel.yts"});
    QVERIFY(ycc.waitForFinished(60000));
    QVERIFY2(ycc.exitCode() == 0, ycc.readAllStandardOutput() + ycc.readAllStandardError());
    m_object = work.filePath("panel.yobj");
    QVERIFY(QFile::exists(m_object));
}

void TestLinkEndToEnd::init()
{
    m_sandbox = std::make_unique<RuntimeSandbox>();
    QVERIFY(m_sandbox->isValid());
    QVERIFY(QDir().mkpath(m_sandbox->dataFolder()));
    QVERIFY(QFile::copy(m_object, m_sandbox->dataFolder() + "/program.yobj"));
    m_sandbox->prepare(m_runtime);
    m_runtime.start(QStringLiteral(YVCONTROL_PATH), QStringList());
    QVERIFY(m_runtime.waitForStarted(30000));
}

void TestLinkEndToEnd::cleanup()
{
    stop(m_runtime);
    m_sandbox.reset();
}

bool TestLinkEndToEnd::registerPanel(LinkPeer& panel, int deviceId, int type)
{
    if (!panel.connectTo(LinkPort, 30000))
        return false;
    // The runtime asks first: [25, 1].
    if (panel.waitForCommand(25) != QByteArray("\x19\x01", 2))
        return false;
    return panel.send(31, QStringLiteral("%1:%2:Panel:1.0").arg(type).arg(deviceId).toUtf8());
}

bool TestLinkEndToEnd::registerResident(LinkPeer& resident)
{
    return registerPanel(resident, 10002) &&
           !resident.waitFor(LinkPeer::reliable(30, "PAGE-Main"), 10000).isEmpty();
}

void TestLinkEndToEnd::panelDrivesTheProgram()
{
    LinkPeer panel;
    QVERIFY(registerPanel(panel, 10002));

    // The ONLINE handler's page command arrives as a reliable packet 30.
    QByteArray command = panel.waitFor(LinkPeer::reliable(30, "PAGE-Main"));
    QVERIFY2(!command.isEmpty(), "no page command after registering");
    QVERIFY(panel.acknowledge(command));

    // Push: acknowledged, then the level and the button's feedback.
    QVERIFY(panel.sendReliable(7, 42, "10002:5:0"));
    QVERIFY(!panel.waitFor(acknowledgementOf(7)).isEmpty());
    const QByteArray level = panel.waitFor(LinkPeer::reliable(29, "1:71"));
    QVERIFY2(!level.isEmpty(), "no level after the push");
    const QByteArray on = panel.waitFor(LinkPeer::reliable(27, "5:1:0-0"));
    QVERIFY2(!on.isEmpty(), "no button status after the push");
    QVERIFY(panel.acknowledge(level));
    QVERIFY(panel.acknowledge(on));

    // The same packet again is acknowledged again and not handled twice: the next push gives 72.
    QVERIFY(panel.sendReliable(7, 42, "10002:5:0"));
    QVERIFY(!panel.waitFor(acknowledgementOf(7)).isEmpty());
    QVERIFY(panel.sendReliable(8, 43, "10002:5:0"));
    QVERIFY(!panel.waitFor(LinkPeer::reliable(27, "5:0:0-0")).isEmpty());
    QVERIFY(panel.sendReliable(9, 42, "10002:5:0"));
    QVERIFY(!panel.waitFor(LinkPeer::reliable(29, "1:72")).isEmpty());

    // A level from the panel comes back on code 3.
    QVERIFY(panel.sendReliable(10, 44, "10002:0:2:55"));
    QVERIFY(!panel.waitFor(LinkPeer::reliable(29, "3:55")).isEmpty());

    // Keep-alive.
    QVERIFY(panel.send(21));
    QCOMPARE(panel.waitForCommand(22), QByteArray("\x16", 1));
}

void TestLinkEndToEnd::registeringAgainGetsSavedStates()
{
    {
        LinkPeer panel;
        QVERIFY(registerPanel(panel, 10002));
        QVERIFY(panel.sendReliable(1, 42, "10002:5:0"));
        QVERIFY(!panel.waitFor(LinkPeer::reliable(27, "5:1:0-0")).isEmpty());
        // A panel that has nothing saved yet got no saved states.
        QVERIFY(panel.received().isEmpty() || !LinkPeer::isCommand(panel.received().first(), 52));
    }
    LinkPeer again;
    QVERIFY(registerPanel(again, 10002));
    const QByteArray saved = again.waitForCommand(52);
    QVERIFY2(!saved.isEmpty(), "no saved states for a panel that registers again");

    // Format 1, then the records: button 5 on (a single record) and level 1 at 71.
    QDataStream in(saved.mid(1));
    qint32 format = 0, count = 0;
    in >> format >> count;
    QCOMPARE(format, 1);
    QCOMPARE(count, 2);
    QVector<QVector<qint32>> records;
    for (int i = 0; i < count; ++i) {
        QVector<qint32> record(5);
        for (qint32& field : record)
            in >> field;
        records << record;
    }
    QCOMPARE(in.status(), QDataStream::Ok);
    QVERIFY(records.contains(QVector<qint32>{0, 5, 1, 0, 0}));
    QVERIFY(records.contains(QVector<qint32>{0, 0, 0, 1, 71}));
}

// A WAIT set by a push handler: its command comes after the wait's three ticks, and it names
// the button the handler saw.
void TestLinkEndToEnd::waitFiresAfterThePush()
{
    LinkPeer panel;
    QVERIFY(registerPanel(panel, 10002));
    QVERIFY(panel.sendReliable(1, 42, "10002:6:0"));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!panel.waitFor(acknowledgementOf(1)).isEmpty());
    const QByteArray later = panel.waitFor(LinkPeer::reliable(30, "LATER-6"));
    QVERIFY2(!later.isEmpty(), "no command from the wait");
    QVERIFY2(clock.elapsed() >= 150, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(panel.acknowledge(later));

    // Pushed twice before it ran, the named wait says it once.
    QVERIFY(panel.sendReliable(2, 42, "10002:6:0"));
    QVERIFY(panel.sendReliable(3, 42, "10002:6:0"));
    const QByteArray once = panel.waitFor(LinkPeer::reliable(30, "LATER-6"));
    QVERIFY(!once.isEmpty());
    QVERIFY(panel.acknowledge(once));
    QVERIFY(panel.waitFor(LinkPeer::reliable(30, "LATER-6"), 700).isEmpty());
}

void TestLinkEndToEnd::rebootWhilePanelsPush()
{
    QVector<LinkPeer*> panels;
    for (int i = 0; i < 4; ++i) {
        panels << new LinkPeer;
        QVERIFY(registerPanel(*panels.last(), 10002));
    }
    LinkPeer tool;
    QVERIFY(registerPanel(tool, 10050, 2));

    // Every panel keeps pushing while the tool asks for a reboot; the runtime must end on its
    // own, cleanly, with its link threads joined before the program goes.
    quint32 id = 100;
    QDeadlineTimer deadline(20000);
    bool asked = false;
    while (m_runtime.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        for (LinkPeer* panel : panels) {
            if (panel->socket().state() != QAbstractSocket::ConnectedState)
                continue;
            panel->sendReliable(++id, 42, "10002:5:0");
            panel->sendReliable(++id, 43, "10002:5:0");
            panel->socket().waitForBytesWritten(10);
            panel->socket().readAll();
        }
        if (!asked && id > 400) {
            QVERIFY(tool.send(24, "reboot now"));
            asked = true;
        }
        m_runtime.waitForFinished(5);
    }
    qDeleteAll(panels);
    QVERIFY2(m_runtime.state() == QProcess::NotRunning, "the runtime did not end after the reboot command");
    QCOMPARE(m_runtime.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_runtime.exitCode(), 0);
}

bool TestLinkEndToEnd::newPanelAnswered(quint32 pushId, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    LinkPeer panel;
    if (!registerPanel(panel, 10002) || !panel.sendReliable(pushId, 42, "10002:5:0"))
        return false;
    const bool acknowledged =
        !panel.waitFor(acknowledgementOf(pushId), int(deadline.remainingTime())).isEmpty();
    return acknowledged && !panel.waitForCommand(29, int(deadline.remainingTime())).isEmpty();
}

void TestLinkEndToEnd::burstLeavesNothingBehind()
{
    // A burst four times Qt's own listen queue, all leaving at once: none of them is dropped by
    // a full queue (each would be retried a second or more later), every one is answered, and a
    // new panel is served meanwhile.
    constexpr int TimeoutMs = SlowdownFactor * 30000;
    constexpr int Connections = 200;
    LinkPeer resident;
    QVERIFY(registerResident(resident));
    const Holdings baseline = holdingsOf(m_runtime.processId());
    const qint64 overflowsBefore = listenOverflows();
    QVERIFY(overflowsBefore >= 0);

    Burst burst(Connections);
    QVERIFY2(waitUntilAtLeast([&burst] { return burst.answered(); }, Connections),
             qPrintable(QStringLiteral("%1 of %2 answered").arg(burst.answered()).arg(Connections)));
    QCOMPARE(listenOverflows(), overflowsBefore);
    QVERIFY2(newPanelAnswered(1, TimeoutMs), "a new panel got no answer while the burst was connected");

    burst.leave();
    QVERIFY2(newPanelAnswered(2, TimeoutMs), "a new panel got no answer while the burst was leaving");
    // Every connection's socket ends with it, and the thread that served it soon after: back to
    // the baseline, give or take the new panels' own connection still going away.
    const qint64 pid = m_runtime.processId();
    QVERIFY2(waitForHoldings(pid, &Holdings::threads, baseline.threads + 1), qPrintable(holdingsAgainst(pid, baseline)));
    QVERIFY2(waitForHoldings(pid, &Holdings::descriptors, baseline.descriptors + 2),
             qPrintable(holdingsAgainst(pid, baseline)));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // And so does most of their memory (some 80 KiB each while they were connected, 16 MiB in
    // all); what the allocator keeps for the next ones stays well below half of it. The
    // sanitizers hold freed memory back on purpose.
    constexpr qint64 KeptKiB = 8 * 1024;
    QVERIFY2(waitForHoldings(pid, &Holdings::rssKiB, baseline.rssKiB + KeptKiB),
             qPrintable(holdingsAgainst(pid, baseline)));
#endif
    QVERIFY2(newPanelAnswered(3, TimeoutMs), "a new panel got no answer after the burst");
}

void TestLinkEndToEnd::peerThatStopsReadingIsClosed()
{
    // A panel that stops reading but keeps its keep-alives coming: the runtime's answers pile
    // up unread, and once the panel has taken nothing for 10 s its connection is closed, its
    // thread ends and the closing is logged once. A panel that reads stays.
    constexpr qint64 StallLimitMs = 10000;
    const qint64 slackMs = SlowdownFactor * 3000;
    LinkPeer resident;
    QVERIFY(registerResident(resident));
    const Holdings baseline = holdingsOf(m_runtime.processId());

    SilentPeer silent;
    QVERIFY(silent.connectTo(LinkPort));
    QVERIFY(silent.send(frame(31, "1:10003:Silent:1.0")));
    // Far more answers than its receive buffer holds.
    QVERIFY(silent.send(frame(21).repeated(4000)));
    QElapsedTimer stalled;
    stalled.start();
    bool dropped = false;
    while (!dropped && stalled.elapsed() < StallLimitMs + slackMs) {
        QTest::qWait(500);
        QVERIFY(resident.send(21));
        QVERIFY2(!resident.waitForCommand(22, int(slackMs)).isEmpty(), "the reading panel got no answer");
        dropped = !silent.send(frame(21));
    }
    // The reading panel stays while the silent one's thread and descriptors are given back.
    ResidentKeepAlive keepAlive(resident);
    QVERIFY2(dropped, "the runtime kept a panel that took nothing for longer than its limit");
    QVERIFY2(stalled.elapsed() >= StallLimitMs - 1000,
             qPrintable(QStringLiteral("dropped after %1 ms only").arg(stalled.elapsed())));
    QVERIFY2(waitForHoldings(m_runtime.processId(), &Holdings::threads, baseline.threads),
             qPrintable(holdingsAgainst(m_runtime.processId(), baseline)));

    QVERIFY(keepAlive.stillThere());
    const QString output = QString::fromUtf8(m_runtime.readAllStandardOutput());
    const QString closing =
        QCoreApplication::translate("SocketClient", "%1 took nothing sent to it for %2 s: "
                                                    "connection closed")
            .arg("127.0.0.1")
            .arg(10);
    QCOMPARE(output.count(closing), 1);
}

void TestLinkEndToEnd::resetAtEveryStepOfTheStart_data()
{
    QTest::addColumn<ResetStep>("step");
    QTest::newRow("right after the connect") << ResetStep::AtConnect;
    QTest::newRow("after the registration request") << ResetStep::AfterRequest;
    QTest::newRow("with the registration") << ResetStep::WithRegistration;
    QTest::newRow("after the registration") << ResetStep::AfterRegistration;
}

// Peers that reset their connection at one step of its start, one after another as a connect
// scan does: every connection gives back its thread and descriptors, and is logged.
void TestLinkEndToEnd::resetAtEveryStepOfTheStart()
{
    QFETCH(ResetStep, step);
    constexpr int Resets = 30;
    // Now and then, on a busy machine, one reset goes unseen by its socket and the connection
    // ends only by the 10 s rule for a peer that takes nothing: bounded, and given back too.
    constexpr int TimeoutMs = SlowdownFactor * 30000;
    LinkPeer resident;
    QVERIFY(registerResident(resident));
    const Holdings baseline = holdingsOf(m_runtime.processId());
    ResidentKeepAlive keepAlive(resident);

    for (int i = 0; i < Resets; ++i) {
        LinkPeer peer;
        QVERIFY(peer.connectTo(LinkPort));
        if (step != ResetStep::AtConnect)
            QVERIFY(!peer.waitForCommand(25).isEmpty());
        if (step == ResetStep::WithRegistration || step == ResetStep::AfterRegistration)
            QVERIFY(peer.send(31, "1:10003:Scan:1.0"));
        // Frames are handled in order: the registration was taken once the answer is back.
        if (step == ResetStep::AfterRegistration) {
            QVERIFY(peer.send(21));
            QVERIFY(!peer.waitForCommand(22).isEmpty());
        }
        peer.reset();
    }
    // Give or take a thread the runtime was still starting when the baseline was taken (the web
    // server's comes last) and its wake-up descriptor.
    const qint64 pid = m_runtime.processId();
    QVERIFY2(waitForHoldings(pid, &Holdings::threads, baseline.threads + 1), qPrintable(holdingsAgainst(pid, baseline)));
    QVERIFY2(waitForHoldings(pid, &Holdings::descriptors, baseline.descriptors + 2),
             qPrintable(holdingsAgainst(pid, baseline)));

    // Each was logged coming and going, as any other connection is. The resident panel's came
    // too, and it is still there.
    QVERIFY(keepAlive.stillThere());
    QByteArray output;
    const auto logged = [&](const char* text) {
        output += m_runtime.readAllStandardOutput();
        const QString line = QCoreApplication::translate("SocketClient", text).arg("127.0.0.1");
        return QString::fromUtf8(output).count(line);
    };
    QTRY_COMPARE_WITH_TIMEOUT(logged("Disconnected from %1"), Resets, TimeoutMs);
    QCOMPARE(logged("connected with %1"), Resets + 1);
    QVERIFY2(newPanelAnswered(1, TimeoutMs), "a new panel got no answer after the resets");
}

QTEST_GUILESS_MAIN(TestLinkEndToEnd)
#include "tst_linkend2end.moc"
