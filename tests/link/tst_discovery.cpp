// Discovery requests and the controller's announce, inside the test's own network namespace.

#include "host/settingmanager.h"
#include "link/linkcommands.h"
#include "link/linkframebuffer.h"
#include "link/linkframeparser.h"
#include "link/networkmanager.h"
#include "tests/common/linkfixture.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QProcess>
#include <QUdpSocket>
#include <QtTest>

#include <algorithm>
#include <mutex>

namespace {
constexpr quint16 MonitorPort = 6743;
constexpr quint16 AnnouncePort = 6151;
constexpr quint16 GroupPort = 13042;
const char* const Group = "239.20.1.98";

QByteArray frame(quint8 command, const QByteArray& data = QByteArray())
{
    LinkFrameBuffer buffer(64);
    buffer.setFrame(command, data);
    buffer.seal();
    return buffer.frame();
}

// The payloads (command first) of the frames in the datagrams that arrive within `ms`, each
// with its arrival time and sender port.
struct Arrival
{
    QByteArray payload;
    qint64 at;
    quint16 senderPort;
};

QVector<Arrival> collect(QUdpSocket& socket, int ms, int stopAfter = -1)
{
    QVector<Arrival> arrivals;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms && (stopAfter < 0 || arrivals.size() < stopAfter)) {
        if (!socket.hasPendingDatagrams())
            socket.waitForReadyRead(int(qBound<qint64>(1, ms - clock.elapsed(), 50)));
        QCoreApplication::processEvents();
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            LinkFrameParser parser(LinkFrame::TcpPayloadBound, [&](const QByteArray& bytes, int length) {
                arrivals.append({bytes.left(length), clock.elapsed(), quint16(datagram.senderPort())});
            });
            parser.feed(datagram.data());
        }
    }
    return arrivals;
}

// The interfaces the controller takes discovery requests on: the namespace's veth pair.
int discoveryInterfaces()
{
    int interfaces = 0;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        interfaces += (flags & QNetworkInterface::IsUp) && (flags & QNetworkInterface::IsRunning) &&
                      (flags & QNetworkInterface::CanMulticast) && !(flags & QNetworkInterface::IsLoopBack);
    }
    return interfaces;
}

// Asks until an answer comes (the sockets are bound in the link's own thread), for as long as a
// machine loaded far past its cores may take; the first answer, or none.
QVector<Arrival> firstAnswer(QUdpSocket& pc, const QHostAddress& to, quint16 port = MonitorPort)
{
    QElapsedTimer clock;
    clock.start();
    QVector<Arrival> answers;
    while (answers.isEmpty() && clock.elapsed() < 60000) {
        pc.writeDatagram(frame(LinkCommand::NetworkInfoQuery), to, port);
        answers = collect(pc, 200, 1);
    }
    return answers;
}

QByteArray expectedAnswer()
{
    return char(LinkCommand::NetworkInfoAnswer) + SettingManager::instance()->networkInfo().toUtf8();
}

// The answers to one request each come from the monitor port once.
int requestsAnswered(const QVector<Arrival>& arrivals)
{
    return int(std::count_if(arrivals.cbegin(), arrivals.cend(),
                             [](const Arrival& arrival) { return arrival.senderPort == MonitorPort; }));
}

// A socket on one of the loopback's addresses, so that each case is a sender of its own.
void bindTo(QUdpSocket& socket, const char* address)
{
    QVERIFY2(socket.bind(QHostAddress(QLatin1String(address)), 0), address);
}

// What the process logged, from any thread.
std::mutex g_logMutex;
QStringList g_log;
QtMessageHandler g_previousHandler = nullptr;

void keepLog(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    {
        const std::lock_guard<std::mutex> lock(g_logMutex);
        g_log.append(text);
    }
    g_previousHandler(type, context, text);
}

int loggedLinesWith(const QString& part)
{
    const std::lock_guard<std::mutex> lock(g_logMutex);
    return int(std::count_if(g_log.cbegin(), g_log.cend(), [&](const QString& line) { return line.contains(part); }));
}
} // namespace

class TestDiscovery : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void requestIsAnswered();
    void requestOverIpv6IsAnswered();
    void groupRequestIsAnsweredOnce_data();
    void groupRequestIsAnsweredOnce();
    void badRequestsAndSplitRequests();
    void straySendersBytesChangeNothing_data();
    void straySendersBytesChangeNothing();
    void manyRequestsInOneDatagramAreAnsweredOnce();
    void answersToOneSenderAreLimited();
    void announcesEveryTwoSeconds();

private:
    QUdpSocket m_pc;
};

void TestDiscovery::initTestCase()
{
    g_previousHandler = qInstallMessageHandler(keepLog);
    prepareLinkTestProcess();
    // Made here, in the main thread, as the runtime does before the link answers anything.
    SettingManager::instance();
    emit NetworkManager::instance()->startMonitor();
    QVERIFY(m_pc.bind(QHostAddress(QHostAddress::LocalHost), 0));
}

void TestDiscovery::requestIsAnswered()
{
    QVector<Arrival> answers = firstAnswer(m_pc, QHostAddress::LocalHost);
    QVERIFY(!answers.isEmpty());
    QCOMPARE(answers.first().payload, expectedAnswer());
    QCOMPARE(answers.first().senderPort, MonitorPort);
    // One more answer from each discovery socket (from ports of their own); nothing else. Asked
    // from a socket of its own, where no late answer to the requests above can come.
    const int interfaces = discoveryInterfaces();
    // The namespace's veth pair: two interfaces.
    QVERIFY(interfaces >= 2);
    QUdpSocket again;
    QVERIFY(again.bind(QHostAddress(QHostAddress::LocalHost), 0));
    again.writeDatagram(frame(LinkCommand::NetworkInfoQuery), QHostAddress::LocalHost, MonitorPort);
    answers = collect(again, 60000, 1 + interfaces);
    answers += collect(again, 300);
    QCOMPARE(answers.size(), 1 + interfaces);
    for (const Arrival& answer : answers)
        QCOMPARE(answer.payload, expectedAnswer());
    QCOMPARE(answers.first().senderPort, MonitorPort);
}

// The monitor socket takes requests on every address, IPv6 ones too; the discovery sockets,
// IPv4 only, cannot answer there.
void TestDiscovery::requestOverIpv6IsAnswered()
{
    QUdpSocket pc;
    QVERIFY2(pc.bind(QHostAddress(QHostAddress::LocalHostIPv6), 0), "no IPv6 loopback in the namespace");
    const QVector<Arrival> answers = firstAnswer(pc, QHostAddress::LocalHostIPv6);
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first().payload, expectedAnswer());
    QCOMPARE(answers.first().senderPort, MonitorPort);
}

void TestDiscovery::groupRequestIsAnsweredOnce_data()
{
    QTest::addColumn<QString>("outgoing");
    QTest::newRow("out of eth0, in on veth-peer") << QStringLiteral("eth0");
    QTest::newRow("out of veth-peer, in on eth0") << QStringLiteral("veth-peer");
}

void TestDiscovery::groupRequestIsAnsweredOnce()
{
    QFETCH(QString, outgoing);
    // The request leaves by one end of the pair and comes in on the other with a source address
    // of this host, which the receiving end drops as forged unless told otherwise.
    for (const char* end : {"eth0", "veth-peer"}) {
        QFile acceptLocal(QStringLiteral("/proc/sys/net/ipv4/conf/%1/accept_local").arg(QLatin1String(end)));
        QVERIFY(acceptLocal.open(QIODevice::WriteOnly));
        QCOMPARE(acceptLocal.write("1\n"), qint64(2));
    }
    const QNetworkInterface out = QNetworkInterface::interfaceFromName(outgoing);
    QVERIFY(out.isValid());
    const QHostAddress group(QString::fromLatin1(Group));
    // No copy looped back to this host on the sending side: the request arrives once, on the
    // other end of the pair, as it would from a PC on the network.
    const auto sender = [&out](QUdpSocket& socket) {
        socket.setMulticastInterface(out);
        socket.setSocketOption(QAbstractSocket::MulticastLoopbackOption, 0);
    };

    // Answered once the link's thread has started the monitor; asked from a socket of its own,
    // so that late answers to these requests cannot count below.
    QUdpSocket probe;
    QVERIFY(probe.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
    sender(probe);
    QVector<Arrival> answers = firstAnswer(probe, group, GroupPort);
    QVERIFY(!answers.isEmpty());

    // Every discovery socket is bound to the group's port on every address; only the socket of
    // the interface the request came in on takes it. It is answered from the monitor port and
    // from each discovery socket, once: all answers go out together, and a doubled request's
    // would come with them.
    QUdpSocket pc;
    QVERIFY(pc.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
    sender(pc);
    pc.writeDatagram(frame(LinkCommand::NetworkInfoQuery), group, GroupPort);
    QList<quint16> expected{MonitorPort};
    for (int i = 0; i < discoveryInterfaces(); ++i)
        expected.append(GroupPort);
    answers = collect(pc, 10000, expected.size());
    answers += collect(pc, 500);
    QList<quint16> ports;
    for (const Arrival& answer : answers) {
        QCOMPARE(answer.payload, expectedAnswer());
        ports.append(answer.senderPort);
    }
    std::sort(ports.begin(), ports.end());
    QCOMPARE(ports, expected);
}

void TestDiscovery::badRequestsAndSplitRequests()
{
    const QByteArray request = frame(LinkCommand::NetworkInfoQuery);
    collect(m_pc, 100);
    // A wrong sum, and a command other than the request: no answer.
    QByteArray wrongSum = request;
    wrongSum[wrongSum.size() - 2] = char(wrongSum.at(wrongSum.size() - 2) + 1);
    m_pc.writeDatagram(wrongSum, QHostAddress::LocalHost, MonitorPort);
    m_pc.writeDatagram(frame(LinkCommand::KeepAlive), QHostAddress::LocalHost, MonitorPort);
    QCOMPARE(collect(m_pc, 500).size(), 0);

    // Each datagram is read on its own: a request split over two is none.
    m_pc.writeDatagram(request.left(4), QHostAddress::LocalHost, MonitorPort);
    m_pc.writeDatagram(request.mid(4), QHostAddress::LocalHost, MonitorPort);
    QCOMPARE(collect(m_pc, 500).size(), 0);

    // A frame that declares a long payload does not swallow the request that follows it.
    QByteArray huge("YV\x00\x00\x04\x00", 6);
    huge += QByteArray(90, 'x');
    m_pc.writeDatagram(huge, QHostAddress::LocalHost, MonitorPort);
    m_pc.writeDatagram(request, QHostAddress::LocalHost, MonitorPort);
    const QVector<Arrival> answers = collect(m_pc, 500);
    QVERIFY(!answers.isEmpty());
    QCOMPARE(answers.first().payload, expectedAnswer());
}

void TestDiscovery::straySendersBytesChangeNothing_data()
{
    // Every beginning of a request that one sender may leave unfinished.
    QTest::addColumn<int>("strayBytes");
    const int size = frame(LinkCommand::NetworkInfoQuery).size();
    for (int bytes = 1; bytes < size; ++bytes)
        QTest::addRow("%d bytes", bytes) << bytes;
}

void TestDiscovery::straySendersBytesChangeNothing()
{
    QFETCH(int, strayBytes);
    const QByteArray request = frame(LinkCommand::NetworkInfoQuery);
    QUdpSocket stray;
    bindTo(stray, "127.0.0.2");
    QUdpSocket pc;
    bindTo(pc, "127.0.0.3");
    // One after the other: the stray bytes are read first.
    stray.writeDatagram(request.left(strayBytes), QHostAddress::LocalHost, MonitorPort);
    collect(stray, 100);
    pc.writeDatagram(request, QHostAddress::LocalHost, MonitorPort);
    const QVector<Arrival> answers = collect(pc, 5000, 1);
    QCOMPARE(requestsAnswered(answers), 1);
    QCOMPARE(answers.first().payload, expectedAnswer());
    QCOMPARE(collect(stray, 200).size(), 0);
}

// Whatever one datagram holds, it gets one answer (from each socket): a small datagram
// cannot ask for many.
void TestDiscovery::manyRequestsInOneDatagramAreAnsweredOnce()
{
    QUdpSocket pc;
    bindTo(pc, "127.0.0.4");
    pc.writeDatagram(frame(LinkCommand::NetworkInfoQuery).repeated(11), QHostAddress::LocalHost, MonitorPort);
    QVector<Arrival> answers = collect(pc, 5000, 1);
    answers += collect(pc, 500);
    QCOMPARE(requestsAnswered(answers), 1);
    QCOMPARE(answers.size(), 1 + discoveryInterfaces());
}

// A sender asking without pause gets a burst of answers, then few; the log says so once, and
// another sender is answered meanwhile.
void TestDiscovery::answersToOneSenderAreLimited()
{
    const QString logged = QStringLiteral("discovery: 127.0.0.5 asks too often");
    QUdpSocket flooder;
    bindTo(flooder, "127.0.0.5");
    const QByteArray request = frame(LinkCommand::NetworkInfoQuery);
    constexpr int Requests = 60;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < Requests; ++i)
        flooder.writeDatagram(request, QHostAddress::LocalHost, MonitorPort);
    QVector<Arrival> answers = collect(flooder, 5000, 8);
    QTRY_VERIFY_WITH_TIMEOUT(loggedLinesWith(logged) > 0, 10000);
    answers += collect(flooder, 300);
    const qint64 elapsed = clock.elapsed();
    // A burst of eight, and one more per 500 ms that passed while the requests were read.
    const int answered = requestsAnswered(answers);
    QVERIFY2(answered >= 8 && answered <= 8 + 1 + int(elapsed / 500), qPrintable(QString::number(answered)));

    // It goes on asking ten times a second: the same episode, no second line.
    QTimer asking;
    connect(&asking, &QTimer::timeout, &flooder,
            [&] { flooder.writeDatagram(request, QHostAddress::LocalHost, MonitorPort); });
    asking.start(100);
    QUdpSocket other;
    bindTo(other, "127.0.0.6");
    other.writeDatagram(request, QHostAddress::LocalHost, MonitorPort);
    QCOMPARE(requestsAnswered(collect(other, 5000, 1)), 1);
    collect(other, 1000);
    asking.stop();
    QCOMPARE(loggedLinesWith(logged), 1);
}

void TestDiscovery::announcesEveryTwoSeconds()
{
    // The namespace has no default route; the limited broadcast goes out on its veth.
    QProcess ip;
    ip.start("ip", {"route", "replace", "255.255.255.255", "dev", "eth0"});
    QVERIFY(ip.waitForFinished(5000));
    QVERIFY2(ip.exitCode() == 0, ip.readAllStandardError());

    QUdpSocket listener;
    QVERIFY(listener.bind(QHostAddress::AnyIPv4, AnnouncePort, QUdpSocket::ShareAddress));
    const QVector<Arrival> all = collect(listener, 10000);
    // A broadcast may be seen twice here (sent and looped back); one per moment counts.
    QVector<Arrival> announces;
    for (const Arrival& arrival : all) {
        QCOMPARE(arrival.payload, expectedAnswer());
        QCOMPARE(arrival.senderPort, MonitorPort);
        if (announces.isEmpty() || arrival.at - announces.last().at > 500)
            announces.append(arrival);
    }
    QVERIFY2(announces.size() >= 4, QByteArray::number(announces.size()));
    // The period over the whole run: the timer keeps its beat when one announce goes out late
    // on a busy machine, so a late one shortens the gap after it and the mean holds.
    const qint64 span = announces.last().at - announces.first().at;
    const qint64 mean = span / (announces.size() - 1);
    QVERIFY2(mean > 1700 && mean < 2300, QByteArray::number(mean));
}

QTEST_GUILESS_MAIN(TestDiscovery)
#include "tst_discovery.moc"
