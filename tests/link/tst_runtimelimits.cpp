// yvcontrol at the limits users have: started under the stock 1,024 descriptors while 2,000
// connections arrive at the link, the web server and the program's own TCP server; and many
// link connections each holding part of a large frame. tests/fixtures/peerstorm.yts compiled by
// ycc; the mainline's pace watched by a panel all along.

#include "link/linkcommands.h"
#include "link/linkframe.h"
#include "link/linkframebuffer.h"
#include "resources/resources.h"
#include "tests/common/httpclient.h"
#include "tests/common/pacepanel.h"
#include "tests/common/plainconnections.h"
#include "tests/common/processholdings.h"
#include "tests/common/progresswait.h"
#include "tests/common/runtimepeer.h"

#include <QScopeGuard>
#include <QSet>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <array>
#include <functional>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr quint16 WebPort = 80;
constexpr quint16 ProgramPort = 9000;
constexpr int StockLimit = 1024;
constexpr int StormConnections = 2000;
// What the runtime keeps free of its descriptors (the runtime's own constant, as it logs it).
constexpr int Reserve = 64;

QByteArray readFixture()
{
    QFile file(QStringLiteral(YV_SOURCE_DIR "/tests/fixtures/peerstorm.yts"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The fixture's program object where the sandbox's runtime loads it; an empty text when that
// worked, else what went wrong.
QString installFixture(const RuntimeSandbox& sandbox)
{
    if (!sandbox.isValid())
        return QStringLiteral("no sandbox");
    return installProgram(sandbox, readFixture());
}

QString translated(const char* context, const char* text)
{
    return QCoreApplication::translate(context, text);
}

// yvcontrol in the sandbox, under `descriptorLimit` soft and hard descriptors when given; its
// console output gathered as it comes. Killed when this goes.
class Runtime
{
public:
    Runtime(const RuntimeSandbox& sandbox, int descriptorLimit = 0)
    {
        sandbox.prepare(m_process);
        if (descriptorLimit > 0)
            m_process.start(QStringLiteral("bash"),
                            {QStringLiteral("-c"),
                             QStringLiteral("ulimit -n %1 && exec \"$0\"").arg(descriptorLimit),
                             QStringLiteral(YVCONTROL_PATH)});
        else
            m_process.start(QStringLiteral(YVCONTROL_PATH), QStringList());
    }
    ~Runtime()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    bool started() { return m_process.waitForStarted(30000); }
    bool running() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }
    QStringList lines()
    {
        m_output += m_process.readAllStandardOutput();
        return outputLines(m_output);
    }
    // All it wrote to its error output so far, and how it ended when it did.
    QString errors()
    {
        m_errors += m_process.readAllStandardError();
        QString text = QString::fromUtf8(m_errors);
        if (m_process.state() == QProcess::NotRunning)
            text += m_process.exitStatus() == QProcess::CrashExit
                        ? QStringLiteral("\n(ended by a signal)")
                        : QStringLiteral("\n(exited with %1)").arg(m_process.exitCode());
        return text;
    }

private:
    QProcess m_process;
    QByteArray m_output;
    QByteArray m_errors;
};

// The web server answers once it listens.
bool webAnswers()
{
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (HttpClient::get(WebPort, "/").status == 404)
            return true;
        QThread::msleep(100);
    }
    return false;
}

// A new panel registers and gets the mainline's levels.
bool panelServed(const QByteArray& registration)
{
    LinkPeer panel;
    return registerPeer(panel, registration) && !panel.waitForCommand(LinkCommand::Level).isEmpty();
}

// A new client of the program's server is answered by the program.
bool programServerAnswers()
{
    QTcpSocket client;
    if (!connectWhenListening(client, ProgramPort))
        return false;
    client.write("PING\r\n");
    return readUntil(client, 4) == "OK\r\n";
}

// A panel from 127.0.0.2 registers and has a press acknowledged.
bool panelOfAnotherAddressServed()
{
    LinkPeer panel;
    if (!panel.connectTo(LinkPort, 2000, QHostAddress(QStringLiteral("127.0.0.2"))) ||
        panel.waitForCommand(LinkCommand::RegistrationRequest).isEmpty() ||
        !panel.send(LinkCommand::Registration, "1:10002:Other:1.0"))
        return false;
    const quint32 id = 7;
    panel.sendReliable(id, LinkCommand::ButtonPressed, "10002:1:0");
    return !panel
                .waitFor([id](const QByteArray& payload) {
                    return LinkPeer::isCommand(payload, LinkCommand::Acknowledgement) &&
                           LinkPeer::reliableId(payload) == id;
                })
                .isEmpty();
}

// The status a client from 127.0.0.2 gets for the web folder's index (404: the sandbox has no
// pages); 0 when it gets none.
int pageStatusFromAnotherAddress()
{
    HttpClient client;
    if (!client.connectTo(WebPort, 5000, QHostAddress(QStringLiteral("127.0.0.2"))) ||
        !client.send("GET / HTTP/1.1\r\nHost: controller\r\n\r\n"))
        return 0;
    return client.read(false, 60000).status;
}

// The lowest descriptor number the process `pid` has free: the next it opens gets it.
int lowestFreeDescriptor(qint64 pid)
{
    QSet<int> open;
    for (const QString& name :
         QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::Files | QDir::System))
        open.insert(name.toInt());
    int lowest = 0;
    while (open.contains(lowest))
        ++lowest;
    return lowest;
}

} // namespace

class TestRuntimeLimits : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void stormUnderTheStockDescriptorLimit();
    void stormsInARowFromOneHost_data();
    void stormsInARowFromOneHost();
    void stormEndsWithEveryDescriptorInUse();
    void partialFramesWaitForRoom();
    void resetsUnderTheStockDescriptorLimit();
    void oneAddressLeavesRoomForOthers();
    void shortOfDescriptorsAnotherAddressFindsRoom_data();
    void shortOfDescriptorsAnotherAddressFindsRoom();

private:
    QTranslator m_catalog;
};

void TestRuntimeLimits::initTestCase()
{
    initResources();
    // The runtime logs in the catalog's words.
    QVERIFY(m_catalog.load(":/zh_CN"));
    QCoreApplication::installTranslator(&m_catalog);
    // This side holds every connection of the storm at once.
    rlimit limits{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &limits) == 0);
    limits.rlim_cur = limits.rlim_max;
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &limits) == 0);
    QVERIFY2(limits.rlim_cur >= rlim_t(StormConnections + 500),
             "the test needs more descriptors than its hard limit");
}

void TestRuntimeLimits::stormUnderTheStockDescriptorLimit()
{
    RuntimeSandbox sandbox;
    const QString installed = installFixture(sandbox);
    QVERIFY2(installed.isEmpty(), qPrintable(installed));
    Runtime runtime(sandbox, StockLimit);
    QVERIFY(runtime.started());
    PacePanel pace;
    pace.clock.start();
    pace.start();
    const auto stopPace = qScopeGuard([&pace] { pace.stop(); });
    QTRY_VERIFY_WITH_TIMEOUT(pace.registered(), 30000);
    QVERIFY(webAnswers());
    QTcpSocket probe;
    QVERIFY(connectWhenListening(probe, ProgramPort));
    probe.abort();
    // It cannot raise its limit beyond the hard one, and says so.
    const QString limitLine = translated("DescriptorReserve", "Descriptor limit %1 (hard limit %2)")
                                  .arg(StockLimit)
                                  .arg(StockLimit);
    QTRY_VERIFY_WITH_TIMEOUT(runtime.lines().contains(limitLine), 10000);

    // Far more connections than descriptors, to all three servers in turn, from the many hosts
    // of a room (one host may hold only a share of the link).
    const qint64 from = pace.clock.elapsed();
    PlainConnections storm;
    const std::array<quint16, 3> ports{LinkPort, WebPort, ProgramPort};
    for (int i = 0; i < StormConnections; ++i)
        QVERIFY2(storm.open(ports[size_t(i) % ports.size()], false, 1 + (i / 3) % 8),
                 qPrintable(QString::number(i)));
    const QString refusal = translated(
        "DescriptorReserve", "%1 refuses connections: fewer than %2 of its %3 descriptors would be left");
    QStringList refusals;
    for (const char* server : {"TcpServer\nThe link server", "HttpListener\nThe web server",
                               "ProgramPeers\nA server of the program"}) {
        const QList<QByteArray> parts = QByteArray(server).split('\n');
        refusals << refusal.arg(translated(parts[0], parts[1])).arg(Reserve).arg(StockLimit);
    }
    // Each server reaches the reserve while the storm goes on, and holds what it took.
    for (const QString& line : refusals)
        QTRY_VERIFY2_WITH_TIMEOUT(runtime.lines().contains(line), qPrintable(line + '\n' + runtime.errors()),
                                  30000);
    // Those refused are closed at once, not left waiting. Connections its servers never had
    // count with them: the system holds back those beyond a server's queue and tries them again
    // on its own schedule (after one, three, seven ... 63 seconds), or never, when it took the
    // handshake for done on this side only; on a machine whose every core is busy hundreds were
    // in either state after 90 s.
    int closed = 0;
    int unseen = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            closed = storm.closedByPeer(&unseen, {LinkPort, WebPort, ProgramPort});
            return closed + unseen > StormConnections / 2;
        }(),
        90000);
    qInfo("of %d connections, %d closed by the runtime, %d its servers never had", StormConnections, closed,
          unseen);
    QTRY_VERIFY_WITH_TIMEOUT(pace.clock.elapsed() - from >= 4000, 10000);
    const qint64 to = pace.clock.elapsed();
    QVERIFY2(runtime.running(), qPrintable(runtime.errors()));
    const QStringList lines = runtime.lines();
    // One line for each episode, not one for each of the hundreds refused.
    for (const QString& line : refusals)
        QVERIFY2(lines.count(line) <= 2, qPrintable(line));
    std::vector<double> gaps = pace.gaps(from, to);
    QVERIFY2(gaps.size() >= 20, qPrintable(QString::number(gaps.size())));
    std::sort(gaps.begin(), gaps.end());
    const double median = gaps[gaps.size() / 2];
    qInfo("%zu mainline passes during the storm: gap median %.0f ms, longest %.0f ms", gaps.size() + 1,
          median, gaps.back());
    QVERIFY2(median >= 90 && median <= 130, qPrintable(QString::number(median)));
    QVERIFY2(gaps.back() < 1000, qPrintable(QString::number(gaps.back())));

    // Once the storm has left, every server serves again (a connection may still be refused
    // while the runtime sees the storm's ends).
    storm.closeAll();
    QTRY_VERIFY_WITH_TIMEOUT(panelServed("1:10001:After:1.0"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(programServerAnswers(), 30000);
    QVERIFY(webAnswers());
    QVERIFY2(runtime.running(), qPrintable(runtime.errors()));
}

void TestRuntimeLimits::stormsInARowFromOneHost_data()
{
    QTest::addColumn<QList<int>>("ports");
    QTest::newRow("web") << QList<int>{WebPort};
    QTest::newRow("link") << QList<int>{LinkPort};
    QTest::newRow("web and link") << QList<int>{WebPort, LinkPort};
}

// Storms from one host, one after another, under the stock limit: the threads and connections
// the first left idle take in the next, and the descriptors those connections hold are counted
// as any others. Before, a connection handed to an idle web handler was counted only at the
// next count of the process's descriptors, and a new thread started on a count made while
// hundreds were handed over could not get its descriptor and ended the runtime.
void TestRuntimeLimits::stormsInARowFromOneHost()
{
    QFETCH(QList<int>, ports);
    constexpr int Rounds = 4;
    RuntimeSandbox sandbox;
    const QString installed = installFixture(sandbox);
    QVERIFY2(installed.isEmpty(), qPrintable(installed));
    Runtime runtime(sandbox, StockLimit);
    QVERIFY(runtime.started());
    QVERIFY(webAnswers());
    QVERIFY(panelServed("1:10001:Before:1.0"));
    const QSet<int> serverPorts(ports.begin(), ports.end());
    for (int round = 0; round < Rounds; ++round) {
        PlainConnections storm;
        for (int i = 0; i < StormConnections; ++i)
            QVERIFY2(storm.open(quint16(ports.at(i % ports.size()))), qPrintable(QString::number(i)));
        // The servers take in what the descriptors allow and refuse the rest, or leave it queued.
        int closed = 0;
        int unseen = 0;
        QVERIFY2(waitUntilAtLeast(
                     [&] {
                         closed = storm.closedByPeer(&unseen, serverPorts);
                         return closed + unseen;
                     },
                     StormConnections / 2),
                 qPrintable(QStringLiteral("round %1: %2 closed, %3 unseen\n%4")
                                .arg(round)
                                .arg(closed)
                                .arg(unseen)
                                .arg(runtime.errors())));
        QVERIFY2(runtime.running(),
                 qPrintable(QStringLiteral("round %1\n%2\n%3")
                                .arg(round)
                                .arg(runtime.lines().mid(runtime.lines().size() - 5).join('\n'))
                                .arg(runtime.errors())));
    }
    // A panel and a page are served after: the panel of the storm's host once the runtime has
    // seen enough of the storm's ends (it is refused at once until then).
    QVERIFY2(runtime.running(), qPrintable(runtime.errors()));
    QVERIFY2(waitUntilAtLeast([] { return panelServed("1:10001:After:1.0") ? 1 : 0; }, 1),
             qPrintable(runtime.errors()));
    QVERIFY2(webAnswers(), qPrintable(runtime.errors()));
    QVERIFY2(runtime.running(), qPrintable(runtime.errors()));
}

// A storm of link connections ends while every descriptor is in use (the limit lowered under what
// the runtime holds, as when the other servers' connections hold the rest): the ends call for a
// trim of the memory they freed, in a thread that needs a descriptor for its event loop as it
// starts. The trim waits for one instead of ending the runtime; before, the thread was started
// uncounted and its missing wake-up descriptor aborted the process.
void TestRuntimeLimits::stormEndsWithEveryDescriptorInUse()
{
    // Well past the ends after which memory is trimmed, and within one address's share.
    constexpr int Connections = 200;
    RuntimeSandbox sandbox;
    const QString installed = installFixture(sandbox);
    QVERIFY2(installed.isEmpty(), qPrintable(installed));
    Runtime runtime(sandbox, StockLimit);
    QVERIFY(runtime.started());
    LinkPeer resident;
    QVERIFY(registerPeer(resident, "1:10001:Resident:1.0"));
    QVERIFY(!resident.waitForCommand(LinkCommand::Level).isEmpty());
    const Holdings baseline = holdingsOf(runtime.pid());
    // Once the storm's descriptors are closed again, this is the next the runtime would get.
    const int firstFree = lowestFreeDescriptor(runtime.pid());

    PlainConnections storm;
    for (int i = 0; i < Connections; ++i)
        QVERIFY2(storm.open(LinkPort, true), qPrintable(QString::number(i)));
    // Each connection's thread runs, with its event loop's descriptor: it has asked its peer to
    // register.
    QVERIFY2(waitUntilAtLeast([&storm] { return storm.readable(); }, Connections),
             qPrintable(QStringLiteral("%1 of %2 asked\n%3")
                            .arg(storm.readable())
                            .arg(Connections)
                            .arg(holdingsAgainst(runtime.pid(), baseline))));
    const auto pid = pid_t(runtime.pid());
    rlimit stock{};
    QVERIFY(::prlimit(pid, RLIMIT_NOFILE, nullptr, &stock) == 0);
    rlimit full = stock;
    full.rlim_cur = rlim_t(firstFree);
    QVERIFY(::prlimit(pid, RLIMIT_NOFILE, &full, nullptr) == 0);
    storm.closeAll();
    // The link's threads go once their connections have ended, the last of them well after the
    // trim those ends call for was due.
    QVERIFY2(waitForHoldings(runtime.pid(), &Holdings::threads, baseline.threads),
             qPrintable(holdingsAgainst(runtime.pid(), baseline) + '\n' + runtime.errors()));
    // And the runtime goes on meanwhile: a second of its mainline.
    resident.received().clear();
    for (int pass = 0; pass < 10; ++pass)
        QVERIFY2(!resident.waitForCommand(LinkCommand::Level).isEmpty(), qPrintable(runtime.errors()));
    QVERIFY2(runtime.running(), qPrintable(runtime.errors()));

    QVERIFY(::prlimit(pid, RLIMIT_NOFILE, &stock, nullptr) == 0);
    QVERIFY2(waitUntilAtLeast([] { return panelServed("1:10001:After:1.0") ? 1 : 0; }, 1),
             qPrintable(runtime.errors()));
    QVERIFY2(runtime.running(), qPrintable(runtime.errors()));
}

void TestRuntimeLimits::partialFramesWaitForRoom()
{
    RuntimeSandbox sandbox;
    const QString installed = installFixture(sandbox);
    QVERIFY2(installed.isEmpty(), qPrintable(installed));
    Runtime runtime(sandbox);
    QVERIFY(runtime.started());
    LinkPeer panel;
    QVERIFY(registerPeer(panel, "1:10001:Panel:1.0"));

    // Each announces the largest frame and sends a good part of it, and no more. The frame's
    // buffer would hold its payload, the sum and room for the rest of the frame: enough of them
    // would pass what all frames being received may hold together.
    const qint64 frameBuffer = LinkFrame::TcpPayloadBound + LinkFrame::Overhead - 1;
    const int sent = int(LinkFrame::TcpFrameBudget / frameBuffer) + 100;
    QByteArray partial("YV");
    for (int shift = 24; shift >= 0; shift -= 8)
        partial.append(char((LinkFrame::TcpPayloadBound >> shift) & 0xff));
    partial.append(64 * 1024, 'x');
    PlainConnections peers;
    for (int i = 0; i < sent; ++i) {
        QVERIFY(peers.open(LinkPort, true));
        QVERIFY(peers.sendToLast(partial));
    }
    // Only the few that the program's input has room for are received; the others wait unread,
    // and none comes near that bound. A panel is served all the same.
    QVERIFY(panelServed("1:10001:Another:1.0"));
    QVERIFY(runtime.running());
    const QString refused = QCoreApplication::translate(
        "SocketClient", "%1 sent a frame of %2 bytes while the frames being received held their %3 MiB: "
                        "connection closed");
    const QString refusal =
        refused.mid(refused.indexOf(QLatin1String("%2")) + 2).section(QLatin1Char('%'), 0, 0);
    for (const QString& line : runtime.lines())
        QVERIFY2(!line.contains(refusal), qPrintable(line));
}

// A connect scan of the link under the stock limit (soft and hard): connections reset as soon
// as they are made give back their threads and descriptors, so that the reserve goes on
// admitting panels and pages after any number of them.
void TestRuntimeLimits::resetsUnderTheStockDescriptorLimit()
{
    constexpr int Resets = 600;
    RuntimeSandbox sandbox;
    const QString installed = installFixture(sandbox);
    QVERIFY2(installed.isEmpty(), qPrintable(installed));
    Runtime runtime(sandbox, StockLimit);
    QVERIFY(runtime.started());
    LinkPeer resident;
    QVERIFY(registerPeer(resident, "1:10001:Resident:1.0"));
    QVERIFY(!resident.waitForCommand(LinkCommand::Level, 10000).isEmpty());
    QVERIFY(webAnswers());
    const Holdings baseline = holdingsOf(runtime.pid());

    for (int i = 0; i < Resets; ++i) {
        LinkPeer scan;
        QVERIFY2(scan.connectTo(LinkPort), qPrintable(QString::number(i)));
        scan.reset();
    }
    QVERIFY2(waitForHoldings(runtime.pid(), &Holdings::threads, baseline.threads),
             qPrintable(holdingsAgainst(runtime.pid(), baseline)));
    QVERIFY2(waitForHoldings(runtime.pid(), &Holdings::descriptors, baseline.descriptors),
             qPrintable(holdingsAgainst(runtime.pid(), baseline)));
    QVERIFY(panelServed("1:10001:After:1.0"));
    QVERIFY(webAnswers());
    QVERIFY2(runtime.running(), qPrintable(runtime.errors()));
}

// Hundreds of connections from one address that send keep-alives and nothing else, under the
// stock limit: that address holds its share and no more, and a panel from another is served.
void TestRuntimeLimits::oneAddressLeavesRoomForOthers()
{
    constexpr int Idle = 600;
    RuntimeSandbox sandbox;
    const QString installed = installFixture(sandbox);
    QVERIFY2(installed.isEmpty(), qPrintable(installed));
    Runtime runtime(sandbox, StockLimit);
    QVERIFY(runtime.started());
    LinkPeer resident;
    QVERIFY(registerPeer(resident, "1:10001:Resident:1.0"));

    LinkFrameBuffer keepAlive(16);
    keepAlive.setFrame(LinkCommand::KeepAlive, QByteArray());
    keepAlive.seal();
    PlainConnections idle;
    for (int i = 0; i < Idle; ++i) {
        QVERIFY2(idle.open(LinkPort, true), qPrintable(QString::number(i)));
        idle.sendToLast(keepAlive.frame());
    }
    // They stay: keep-alives well within the 11 s a silent peer is given.
    QTimer keepingAlive;
    connect(&keepingAlive, &QTimer::timeout, &keepingAlive, [&] { idle.sendToAll(keepAlive.frame()); });
    keepingAlive.start(2000);
    QTRY_VERIFY_WITH_TIMEOUT(panelOfAnotherAddressServed(), 30000);
    // A link connection takes two descriptors; one address may hold half of what they allow.
    constexpr int Allowed = (StockLimit - Reserve) / 2;
    const QString refusal =
        translated("TcpServer", "The link server refuses connections from %1: it holds %2, its share of "
                                "the %3 connections the descriptors allow")
            .arg(QStringLiteral("127.0.0.1"))
            .arg(Allowed / 2)
            .arg(Allowed);
    QVERIFY2(runtime.lines().contains(refusal), qPrintable(refusal));
    // The idle ones of the first address are still held, up to its share.
    QVERIFY(idle.closedByPeer() < Idle);
    QVERIFY2(runtime.running(), qPrintable(runtime.errors()));
}

void TestRuntimeLimits::shortOfDescriptorsAnotherAddressFindsRoom_data()
{
    // The server the crowd holds, and the loopback hosts (127.0.0.x) it comes from.
    QTest::addColumn<int>("port");
    QTest::addColumn<QList<int>>("hosts");
    QTest::addColumn<QString>("server");
    QTest::newRow("silent web connections of one address")
        << int(WebPort) << QList<int>{1} << QStringLiteral("HttpListener\nThe web server");
    // One address holds at most half of what the link allows: two fill it.
    QTest::newRow("link connections kept alive by two addresses")
        << int(LinkPort) << QList<int>{1, 3} << QStringLiteral("TcpServer\nThe link server");
}

// Under the stock limit a crowd holds the descriptors, on the web server or the link: a panel
// and a page of another address are served all the same, the address holding the most making
// way (one of its connections closed), whichever server holds them. Before, the web server made
// way only for its own newcomers and the link for none: the panel and, beside a link crowd, the
// page were refused.
void TestRuntimeLimits::shortOfDescriptorsAnotherAddressFindsRoom()
{
    QFETCH(int, port);
    QFETCH(QList<int>, hosts);
    QFETCH(QString, server);
    constexpr int Crowd = 480;
    RuntimeSandbox sandbox;
    const QString installed = installFixture(sandbox);
    QVERIFY2(installed.isEmpty(), qPrintable(installed));
    Runtime runtime(sandbox, StockLimit);
    QVERIFY(runtime.started());
    QVERIFY(webAnswers());
    QVERIFY(panelServed("1:10001:Before:1.0"));

    LinkFrameBuffer keepAlive(16);
    keepAlive.setFrame(LinkCommand::KeepAlive, QByteArray());
    keepAlive.seal();
    PlainConnections crowd;
    for (int i = 0; i < Crowd; ++i) {
        QVERIFY2(crowd.open(quint16(port), true, hosts.at(i % hosts.size())), qPrintable(QString::number(i)));
        if (port == LinkPort)
            crowd.sendToLast(keepAlive.frame());
    }
    QTimer keepingAlive;
    if (port == LinkPort) {
        connect(&keepingAlive, &QTimer::timeout, &keepingAlive, [&] { crowd.sendToAll(keepAlive.frame()); });
        keepingAlive.start(2000);
    }
    // The crowd's server is short of descriptors and refuses the crowd's next.
    const QStringList names = server.split('\n');
    const QString refusal =
        translated("DescriptorReserve",
                   "%1 refuses connections: fewer than %2 of its %3 descriptors would be left")
            .arg(translated(qPrintable(names[0]), qPrintable(names[1])))
            .arg(Reserve)
            .arg(StockLimit);
    QVERIFY2(waitUntilAtLeast([&] { return runtime.lines().contains(refusal) ? 1 : 0; }, 1),
             qPrintable(refusal + '\n' + runtime.errors()));
    if (port == LinkPort) {
        // And has taken in or refused the whole crowd: each taken in is logged, and those closed
        // since are logged again.
        const auto settled = [&] {
            int count = crowd.closedByPeer();
            for (int host : hosts) {
                const QString address = QStringLiteral("127.0.0.%1").arg(host);
                count += runtime.lines()
                             .filter(translated("SocketClient", "connected with %1").arg(address))
                             .size();
                count -= runtime.lines()
                             .filter(translated("SocketClient", "Disconnected from %1").arg(address))
                             .size();
            }
            return count;
        };
        QVERIFY2(waitUntilAtLeast(settled, Crowd), qPrintable(QString::number(settled())));
    }

    // A connection may be refused while the one making way for it is still seen open.
    const auto servedInAFewTries = [](const std::function<bool()>& served) {
        for (int i = 0; i < 3; ++i) {
            if (served())
                return true;
        }
        return false;
    };
    const bool panel = servedInAFewTries(panelOfAnotherAddressServed);
    const bool page = servedInAFewTries([] { return pageStatusFromAnotherAddress() == 404; });
    QVERIFY2(panel && page, qPrintable(QStringLiteral("panel served: %1, page served: %2\n%3")
                                           .arg(panel)
                                           .arg(page)
                                           .arg(runtime.errors())));
    // The crowd made way for them, no more.
    QVERIFY2(crowd.closedByPeer() < Crowd / 2, qPrintable(QString::number(crowd.closedByPeer())));
    QVERIFY2(runtime.running(), qPrintable(runtime.errors()));
}

QTEST_GUILESS_MAIN(TestRuntimeLimits)
#include "tst_runtimelimits.moc"
