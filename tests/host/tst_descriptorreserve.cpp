// The descriptor reserve every server keeps: connections admitted while it is free, refused
// with one log line per episode once what the process holds reaches it, admitted again once
// descriptors are given back; the work besides connections that asks it first; and the soft
// limit raised to the hard one at start.

#include "devices/oneshotsends.h"
#include "devices/programpeers.h"
#include "devices/sendbound.h"
#include "host/descriptorreserve.h"
#include "link/porttesttools.h"

#include <QDir>
#include <QNetworkDatagram>
#include <QScopeGuard>
#include <QTcpServer>
#include <QUdpSocket>
#include <QtTest>

#include <mutex>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Lines logged from any thread.
std::mutex messagesMutex;
QStringList messages;

void collect(QtMsgType, const QMessageLogContext&, const QString& text)
{
    const std::lock_guard<std::mutex> lock(messagesMutex);
    messages << text;
}

void forgetMessages()
{
    const std::lock_guard<std::mutex> lock(messagesMutex);
    messages.clear();
}

QStringList collected()
{
    const std::lock_guard<std::mutex> lock(messagesMutex);
    return messages;
}

int openNow()
{
    // Less the listing's own descriptor.
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                   .size()) -
           1;
}

// Sets the soft limit for the scope of a test, and puts the old one back.
class SoftLimit
{
public:
    explicit SoftLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit changed = m_saved;
        changed.rlim_cur = soft;
        m_set = ::setrlimit(RLIMIT_NOFILE, &changed) == 0;
    }
    ~SoftLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool isSet() const { return m_set; }
    rlim_t hard() const { return m_saved.rlim_max; }

private:
    rlimit m_saved{};
    bool m_set = false;
};

// A port no one listens on (in the test's own network).
quint16 freeTcpPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

enum class Work { PortTest, UdpSend, TcpSend };

} // namespace

Q_DECLARE_METATYPE(Work)

class TestDescriptorReserve : public QObject
{
    Q_OBJECT
private slots:
    void refusesAtTheReserveAndAdmitsAgain();
    void workBesidesConnectionsAsksFirst_data();
    void workBesidesConnectionsAsksFirst();
    void wakeOnLanSendsNothingInsideTheReserve();
    void portTestServersCountTheirSockets();
    void portTestServerAcceptsAgainAfterRunningOut();
    void raisesTheSoftLimit();
};

void TestDescriptorReserve::refusesAtTheReserveAndAdmitsAgain()
{
    const int limit = openNow() + DescriptorReserve::Reserve + 40;
    SoftLimit soft{rlim_t(limit)};
    QVERIFY(soft.isSet());
    DescriptorGate gate(QStringLiteral("The test server"));
    QVERIFY(gate.admit(2));

    // Others take what is left above the reserve.
    std::vector<int> taken;
    while (openNow() < limit - DescriptorReserve::Reserve)
        taken.push_back(::open("/dev/null", O_RDONLY));
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    // Seen at the next count of the process's descriptors, within a second.
    QTRY_VERIFY_WITH_TIMEOUT(!gate.admit(1), 10000);
    for (int i = 0; i < 50; ++i)
        QVERIFY(!gate.admit(1));
    gate.refused();
    qInstallMessageHandler(previous);
    QCOMPARE(
        messages,
        QStringList{QStringLiteral("The test server refuses connections: fewer than %1 of its %2 descriptors "
                                   "would be left")
                        .arg(DescriptorReserve::Reserve)
                        .arg(limit)});
    // The reserve itself is still there for what the process opens besides connections.
    QVERIFY(limit - openNow() >= DescriptorReserve::Reserve - 1);

    for (int fd : taken)
        ::close(fd);
    QTRY_VERIFY_WITH_TIMEOUT(gate.admit(1), 10000);
}

void TestDescriptorReserve::workBesidesConnectionsAsksFirst_data()
{
    QTest::addColumn<Work>("work");
    QTest::newRow("port test toward a name") << Work::PortTest;
    QTest::newRow("udp_send") << Work::UdpSend;
    QTest::newRow("tcp_send toward a name") << Work::TcpSend;
}

// What the process opens besides accepted connections, where its descriptors (a socket, a name
// lookup whose pool may start a thread) are not known ahead, is counted before it is opened:
// inside the reserve a port test toward a name tells the PC it is not connected and logs why,
// and a one-shot send is dropped and counted; with room again each goes ahead. Before, the port
// test and udp_send went ahead inside the reserve, uncounted.
void TestDescriptorReserve::workBesidesConnectionsAsksFirst()
{
    QFETCH(Work, work);
    QTcpServer target;
    QVERIFY(target.listen(QHostAddress::LocalHost));
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost));
    const quint16 port = work == Work::UdpSend ? receiver.localPort() : target.serverPort();
    const QString host = work == Work::UdpSend ? QStringLiteral("127.0.0.1") : QStringLiteral("localhost");
    PortTestTcpClient portTest(nullptr);
    QSignalSpy connected(&portTest, &PortTestClient::connectedChanged);
    SendBound tcpBound, udpBound;
    auto sends = std::make_unique<OneShotSends>(tcpBound.queue(), udpBound.queue());
    QSignalSpy dropped(sends.get(), &OneShotSends::shareDropped);
    const QByteArray data = "counted";
    const auto startWork = [&](OneShotSends& through) {
        if (work == Work::PortTest) {
            emit portTest.setTarget(host, port);
            emit portTest.start();
        } else if (work == Work::UdpSend) {
            QVERIFY(udpBound.admit(data));
            through.udpSend(host.toUtf8(), port, data);
        } else {
            QVERIFY(tcpBound.admit(data));
            through.tcpSend(host.toUtf8(), port, data);
        }
    };

    {
        // Well inside the reserve, with room enough beside it for what the work would open.
        SoftLimit soft{rlim_t(openNow() + DescriptorReserve::Reserve - 16)};
        QVERIFY(soft.isSet());
        forgetMessages();
        const QtMessageHandler previous = qInstallMessageHandler(collect);
        const auto restoreHandler = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        startWork(*sends);
        if (work == Work::PortTest) {
            QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 10000);
            QCOMPARE(connected.takeFirst().at(0).toBool(), false);
            QCOMPARE(collected(), QStringList{QStringLiteral("Port test: no descriptor to spare for a "
                                                             "connection to localhost:%1")
                                                  .arg(port)});
        } else {
            // The send is given back to its bound once it was made or dropped; the end then says
            // at once what was dropped.
            QTRY_COMPARE_WITH_TIMEOUT(udpBound.queuedBytes() + tcpBound.queuedBytes(), 0, 10000);
            sends->end();
            QTRY_COMPARE_WITH_TIMEOUT(dropped.count(), 1, 10000);
            const QList<QVariant> report = dropped.takeFirst();
            QCOMPARE(report.at(0).toString(), QLatin1String(work == Work::UdpSend ? "udp_send" : "tcp_send"));
            QCOMPARE(report.at(1).toLongLong(), 1);
            QCOMPARE(report.at(2).toLongLong(), qint64(data.size()));
        }
    }

    // With room again.
    sends = std::make_unique<OneShotSends>(tcpBound.queue(), udpBound.queue());
    startWork(*sends);
    if (work == Work::UdpSend) {
        QTRY_VERIFY_WITH_TIMEOUT(receiver.hasPendingDatagrams(), 10000);
        QCOMPARE(receiver.receiveDatagram().data(), data);
        return;
    }
    QVERIFY(target.waitForNewConnection(10000));
    if (work == Work::PortTest) {
        QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 10000);
        QCOMPARE(connected.takeFirst().at(0).toBool(), true);
    }
}

// wakeup_onlan's socket is counted before it is opened: inside the reserve nothing is sent (the
// built-in reports no failure to send); with room the packet goes out. Before, the socket was
// opened inside the reserve, uncounted.
void TestDescriptorReserve::wakeOnLanSendsNothingInsideTheReserve()
{
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost));
    ProgramPeers peers(nullptr);
    const QString target = QStringLiteral("127.0.0.1");
    {
        SoftLimit soft{rlim_t(openNow() + DescriptorReserve::Reserve - 16)};
        QVERIFY(soft.isSet());
        peers.sendWakeOnLan("inside the reserve", target, receiver.localPort());
    }
    peers.sendWakeOnLan("with room", target, receiver.localPort());
    // Sent after the first, so the first would have come by the time it did.
    QTRY_VERIFY_WITH_TIMEOUT(receiver.hasPendingDatagrams(), 10000);
    QCOMPARE(receiver.receiveDatagram().data(), QByteArray("with room"));
    QVERIFY(!receiver.hasPendingDatagrams());
}

// A port test's servers count their sockets before they open them, the TCP server each
// connection it accepts before it keeps it: inside the reserve neither listens (the PC hears so)
// and each says why, and a connection accepted there is closed at once; with room all go ahead.
// Before, all were opened and kept inside the reserve, uncounted.
void TestDescriptorReserve::portTestServersCountTheirSockets()
{
    const quint16 port = freeTcpPort();
    QVERIFY(port != 0);
    PortTestTcpServer server(nullptr);
    PortTestUdpServer udpServer(nullptr);
    QSignalSpy listening(&server, &PortTestTcpServer::listeningChanged);
    QSignalSpy udpListening(&udpServer, &PortTestUdpServer::listeningChanged);
    QSignalSpy received(&server, &PortTestTool::gotData);
    {
        const rlim_t limit = rlim_t(openNow() + DescriptorReserve::Reserve - 16);
        SoftLimit soft{limit};
        QVERIFY(soft.isSet());
        forgetMessages();
        const QtMessageHandler previous = qInstallMessageHandler(collect);
        const auto restoreHandler = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        emit server.listenTo(port);
        emit udpServer.listenTo(port);
        QTRY_COMPARE_WITH_TIMEOUT(listening.count() + udpListening.count(), 2, 10000);
        QCOMPARE(listening.takeFirst().at(0).toBool(), false);
        QCOMPARE(udpListening.takeFirst().at(0).toBool(), false);
        QStringList said = collected();
        said.sort();
        QCOMPARE(
            said,
            (QStringList{
                QStringLiteral("Port test: no descriptor to spare for a UDP server on port %1").arg(port),
                QStringLiteral("The port test's TCP server refuses connections: fewer than %1 "
                               "of its %2 descriptors would be left")
                    .arg(DescriptorReserve::Reserve)
                    .arg(limit)}));
    }

    emit server.listenTo(port);
    emit udpServer.listenTo(port);
    QTRY_COMPARE_WITH_TIMEOUT(listening.count() + udpListening.count(), 2, 10000);
    QCOMPARE(listening.takeFirst().at(0).toBool(), true);
    QCOMPARE(udpListening.takeFirst().at(0).toBool(), true);
    {
        SoftLimit soft{rlim_t(openNow() + DescriptorReserve::Reserve - 16)};
        QVERIFY(soft.isSet());
        QTcpSocket refused;
        refused.connectToHost(QHostAddress::LocalHost, port);
        // The system accepts it; the server closes it at once.
        QTRY_COMPARE_WITH_TIMEOUT(refused.state(), QAbstractSocket::UnconnectedState, 10000);
    }
    QTcpSocket kept;
    kept.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(kept.waitForConnected(10000));
    kept.write("kept");
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 10000);
    QCOMPARE(received.takeFirst().at(0).toByteArray(), QByteArray("kept"));
    QCOMPARE(kept.state(), QAbstractSocket::ConnectedState);
}

// Qt pauses a server whose accept failed; a port test's TCP server, out of descriptors
// altogether, says so and accepts again once there are some. Before, it stayed paused for good.
void TestDescriptorReserve::portTestServerAcceptsAgainAfterRunningOut()
{
    const quint16 port = freeTcpPort();
    QVERIFY(port != 0);
    PortTestTcpServer server(nullptr);
    QSignalSpy listening(&server, &PortTestTcpServer::listeningChanged);
    QSignalSpy received(&server, &PortTestTool::gotData);
    emit server.listenTo(port);
    QTRY_COMPARE_WITH_TIMEOUT(listening.count(), 1, 10000);
    QCOMPARE(listening.takeFirst().at(0).toBool(), true);

    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(client >= 0);
    QTcpSocket sender;
    {
        // Every descriptor taken: the server's accept finds none.
        SoftLimit soft{rlim_t(openNow() + 8)};
        QVERIFY(soft.isSet());
        std::vector<int> fillers;
        const auto closeFillers = qScopeGuard([&fillers] {
            for (int fd : fillers)
                ::close(fd);
        });
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            fillers.push_back(fd);
        QCOMPARE(errno, EMFILE);
        forgetMessages();
        const QtMessageHandler previous = qInstallMessageHandler(collect);
        const auto restoreHandler = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!collected().isEmpty(), 10000);
        QCOMPARE(collected(),
                 QStringList{QStringLiteral("The port test's TCP server refuses connections: fewer "
                                            "than %1 of its %2 descriptors would be left")
                                 .arg(DescriptorReserve::Reserve)
                                 .arg(DescriptorReserve::limit())});
    }
    QVERIFY(sender.setSocketDescriptor(client));
    sender.write("accepted again");
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 10000);
    QCOMPARE(received.takeFirst().at(0).toByteArray(), QByteArray("accepted again"));
}

void TestDescriptorReserve::raisesTheSoftLimit()
{
    SoftLimit soft{256};
    QVERIFY(soft.isSet());
    QVERIFY(soft.hard() > 256);
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    DescriptorReserve::raiseSoftLimit();
    qInstallMessageHandler(previous);
    rlimit now{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &now) == 0);
    QCOMPARE(now.rlim_cur, soft.hard());
    QCOMPARE(DescriptorReserve::limit(), int(soft.hard()));
    QCOMPARE(
        messages,
        QStringList{QStringLiteral("Descriptor limit 256 raised to the hard limit %1").arg(soft.hard())});
}

QTEST_GUILESS_MAIN(TestDescriptorReserve)
#include "tst_descriptorreserve.moc"
