// The program's own network peers end to end: a program compiled by ycc opens TCP and UDP
// servers, IP clients and WebSocket peers on device 0 and is talked to over real sockets on
// loopback (inside the isolated namespace).
#include "builtins/networkfuncs.h"
#include "devices/devicemanager.h"
#include "devices/ipmonitor.h"
#include "devices/ipsocketclient.h"
#include "devices/programpeers.h"
#include "devices/routingservices.h"
#include "devices/sendbound.h"
#include "model/array.h"
#include "model/controlflow.h"
#include "model/programevents.h"
#include "model/statements.h"
#include "tests/common/clientframes.h"
#include "tests/common/compiledprogram.h"
#include "tests/common/deafport.h"
#include "tests/common/processholdings.h"
#include "tests/common/progresswait.h"
#include "tests/common/runtimepeer.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <csignal>
#include <limits>
#include <memory>
#include <netinet/in.h>
#include <tuple>
#include <utility>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How long a wait for one thing the program does may see nothing come: it returns as soon as the
// thing is there, and a machine loaded far past its cores may take long to get there.
constexpr int WaitMs = 60000;

// Ports of the program's peers and of the test's own listeners.
constexpr quint16 EchoPort = 17005;
constexpr quint16 TakenPort = 17099;
constexpr quint16 UdpPort = 17007;
constexpr quint16 WsServerPort = 17008;
constexpr quint16 TcpServerForClient = 17010;
constexpr quint16 WsServerForClient = 17011;
constexpr quint16 TcpSendPort = 17012;
constexpr quint16 UdpSendPort = 17013;
constexpr quint16 WakePort = 17014;
constexpr quint16 TakenUdpPort = 17020;
constexpr quint16 TwoWayTarget = 17021;

const QByteArray Program = R"(
DEFINE_DEVICE
SRV = 0:5:0
CLI = 0:6:0
UDPS = 0:7:0
WSS = 0:8:0
WSC = 0:9:0
BAD = 0:11:0
U2 = 0:12:0

DEFINE_VARIABLE
SLONG R_OPEN
SLONG R_AGAIN
SLONG R_TAKEN
SLONG R_UDP
SLONG R_UDP_TAKEN
SLONG R_WSS
SLONG R_WSC
INTEGER SRV_ONLINE
INTEGER SRV_OFFLINE
CHAR SRV_IP[64]
CHAR UDP_TEXT[256]
INTEGER UDP_EVENTS
INTEGER CLI_ONLINE
INTEGER CLI_OFFLINE
CHAR CLI_TEXT[256]
INTEGER CLI_EVENTS
INTEGER CLI_ERRORS
INTEGER BAD_ERRORS
CHAR U2_TEXT[64]
INTEGER U2_EVENTS
INTEGER WSS_ONLINE
CHAR WSS_TEXT[256]
INTEGER WSC_ONLINE
INTEGER WSC_OFFLINE
CHAR WSC_TEXT[256]

DEFINE_START
R_OPEN = ip_server_open(5, 17005, ip_tcp)
R_AGAIN = ip_server_open(5, 17006, ip_tcp)
R_TAKEN = ip_server_open(15, 17099, ip_tcp)
R_UDP = ip_server_open(7, 17007, ip_udp)
R_UDP_TAKEN = ip_server_open(16, 17020, ip_udp)
R_WSS = websocket_server_open(8, 17008, 'peers')
ip_client_open(6, '127.0.0.1', 17010)
R_WSC = websocket_client_open(9, 'ws://127.0.0.1:17011')
ip_client_open(11, 'no.such.host', 80)
ip_client_open(12, '127.0.0.1', 17021, ip_udp_2way)
tcp_send('127.0.0.1', 17012, 'one-shot tcp')
tcp_send('localhost', 17012, 'looked-up tcp')
udp_send('127.0.0.1', 17013, 'one-shot udp')
wakeup_onlan('001A2B3C4D5E', '127.0.0.1', 17014)

DEFINE_EVENT
DATA_EVENT [SRV]
{
    ONLINE: { SRV_ONLINE = SRV_ONLINE + 1  SRV_IP = DATA.SOURCEIP }
    OFFLINE: SRV_OFFLINE = SRV_OFFLINE + 1
    STRING: SEND_STRING SRV, "'echo:', DATA.TEXT"
}
DATA_EVENT [UDPS]
{
    STRING: { UDP_EVENTS = UDP_EVENTS + 1  UDP_TEXT = DATA.TEXT  SEND_STRING UDPS, "'got:', DATA.TEXT" }
}
DATA_EVENT [CLI]
{
    ONLINE: { CLI_ONLINE = CLI_ONLINE + 1  SEND_STRING CLI, 'hello' }
    OFFLINE: CLI_OFFLINE = CLI_OFFLINE + 1
    ONERROR: CLI_ERRORS = CLI_ERRORS + 1
    STRING: { CLI_EVENTS = CLI_EVENTS + 1  CLI_TEXT = DATA.TEXT }
}
DATA_EVENT [BAD]
{
    ONERROR: BAD_ERRORS = BAD_ERRORS + 1
}
DATA_EVENT [U2]
{
    ONLINE: SEND_STRING U2, 'u2 up'
    STRING: { U2_EVENTS = U2_EVENTS + 1  U2_TEXT = DATA.TEXT }
}
DATA_EVENT [WSS]
{
    ONLINE: WSS_ONLINE = WSS_ONLINE + 1
    STRING: { WSS_TEXT = DATA.TEXT  SEND_STRING WSS, "'ws-echo:', DATA.TEXT" }
}
DATA_EVENT [WSC]
{
    ONLINE: { WSC_ONLINE = WSC_ONLINE + 1  SEND_STRING WSC, 'from program' }
    OFFLINE: WSC_OFFLINE = WSC_OFFLINE + 1
    STRING: WSC_TEXT = DATA.TEXT
}
)";

QByteArray text(AST* ast, const char* name)
{
    auto* array = qobject_cast<Array*>(ast->findGlobal(QString::fromLatin1(name)));
    return array ? valueToBytes(array) : QByteArray("<none>");
}

// A WebSocket client of the program's server on the port: "hi" comes back as `answer`.
void expectWebSocketEcho(quint16 port, const QByteArray& answer = "ws:hi")
{
    QWebSocket webClient;
    QSignalSpy echoed(&webClient, &QWebSocket::binaryMessageReceived);
    webClient.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    QTRY_COMPARE_WITH_TIMEOUT(webClient.state(), QAbstractSocket::ConnectedState, WaitMs);
    webClient.sendTextMessage(QStringLiteral("hi"));
    QVERIFY(echoed.wait(WaitMs));
    QCOMPARE(echoed.first().first().toByteArray(), answer);
}

// A frame as the server sends it: unmasked, payloads up to 125 bytes.
QByteArray serverFrame(quint8 first, const QByteArray& payload)
{
    return QByteArray(1, char(first)) + char(payload.size()) + payload;
}

// A client of the program's WebSocket server that speaks the frames itself, so that it can
// send what a well-behaved client never would.
struct RawWebSocket
{
    QTcpSocket socket;
    QByteArray received;

    // The handshake, `after` in the same write, and the server's answer to the handshake read.
    bool open(quint16 port, const QByteArray& after = QByteArray())
    {
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (!connectWhenListening(socket, port))
            return false;
        socket.write(clientHandshake(port) + after);
        QDeadlineTimer deadline(WaitMs);
        while (!received.contains("\r\n\r\n") && socket.waitForReadyRead(int(deadline.remainingTime())))
            received += socket.readAll();
        const int end = received.indexOf("\r\n\r\n");
        if (end < 0 || !received.startsWith("HTTP/1.1 101"))
            return false;
        received.remove(0, end + 4);
        return true;
    }
    // Each byte in a write of its own.
    void writeBytewise(const QByteArray& bytes)
    {
        for (char byte : bytes) {
            socket.write(&byte, 1);
            socket.waitForBytesWritten(1000);
        }
    }
    // The next `size` bytes from the server, fewer when a minute passed or the connection ended.
    QByteArray take(int size)
    {
        QDeadlineTimer deadline(WaitMs);
        while (received.size() < size && socket.waitForReadyRead(int(deadline.remainingTime())))
            received += socket.readAll();
        received += socket.readAll();
        const QByteArray head = received.left(size);
        received.remove(0, head.size());
        return head;
    }
};

// A program whose WebSocket server answers each message with its length and last bytes, and
// reports every message and each client's leaving to the clients of its TCP server.
QByteArray webSocketReporter(quint16 tcpPort, quint16 wsPort)
{
    return QStringLiteral("DEFINE_DEVICE\nSRV = 0:5:0\nWSS = 0:8:0\n"
                          "DEFINE_START\nip_server_open(5, %1, ip_tcp)\nwebsocket_server_open(8, %2)\n"
                          "DEFINE_EVENT\n"
                          "DATA_EVENT [WSS] {\n"
                          "  STRING: {\n"
                          "    SEND_STRING SRV, \"'got:', ITOA(LENGTH_STRING(DATA.TEXT)), ';'\"\n"
                          "    SEND_STRING WSS, \"'ws:', ITOA(LENGTH_STRING(DATA.TEXT)), ':', "
                          "RIGHT_STRING(DATA.TEXT, 3)\" }\n"
                          "  OFFLINE: SEND_STRING SRV, 'gone;' }\n")
        .arg(tcpPort)
        .arg(wsPort)
        .toLatin1();
}

// Sends `header`, then `chunk` again and again (payload bytes by default) as fast as the peer
// takes it, until the peer ends the connection (true), or `limit` bytes were written or the peer
// took nothing for a minute (false). The runtime's log is read meanwhile.
bool peerEndsStream(QTcpSocket& socket, const QByteArray& header, qint64 limit,
                    const QByteArray& chunk = QByteArray(64 * 1024, 'f'))
{
    qint64 taken = 0;
    const QMetaObject::Connection counting =
        QObject::connect(&socket, &QTcpSocket::bytesWritten, [&taken](qint64 bytes) { taken += bytes; });
    const auto stopCounting = qScopeGuard([&counting] { QObject::disconnect(counting); });
    socket.write(header);
    QElapsedTimer still;
    still.start();
    qint64 seen = 0;
    for (qint64 written = 0; written < limit && still.elapsed() < WaitMs;) {
        if (socket.state() != QAbstractSocket::ConnectedState)
            return true;
        if (socket.bytesToWrite() < 1024 * 1024) {
            socket.write(chunk);
            written += chunk.size();
        }
        socket.waitForBytesWritten(100);
        QCoreApplication::processEvents();
        if (taken > seen) {
            seen = taken;
            still.restart();
        }
    }
    return socket.state() != QAbstractSocket::ConnectedState;
}

// Waits until `done()` holds while the runtime's log grows (a runtime that is busy logging is
// getting there); false once `done()` still fails after the log stood still for a minute.
template <typename Done> bool waitWhileLogGrows(const QByteArray& log, Done done)
{
    constexpr qint64 Reached = std::numeric_limits<qint64>::max();
    return waitUntilAtLeast([&] { return done() ? Reached : qint64(log.size()); }, Reached, WaitMs);
}

// The program's WebSocket client as a server of the test takes it: its handshake answered.
std::unique_ptr<QTcpSocket> acceptWebSocketClient(QTcpServer& server)
{
    if (!server.hasPendingConnections() && !server.waitForNewConnection(WaitMs))
        return nullptr;
    std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
    QByteArray head;
    QDeadlineTimer deadline(WaitMs);
    while (!head.contains("\r\n\r\n") && socket->waitForReadyRead(int(deadline.remainingTime())))
        head += socket->readAll();
    const QRegularExpressionMatch key = QRegularExpression(QStringLiteral("Sec-WebSocket-Key: *([^\r]+)\r\n"),
                                                           QRegularExpression::CaseInsensitiveOption)
                                            .match(QString::fromLatin1(head));
    if (!key.hasMatch())
        return nullptr;
    const QByteArray accept =
        QCryptographicHash::hash(key.captured(1).toLatin1() + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                 QCryptographicHash::Sha1)
            .toBase64();
    socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " +
                  accept + "\r\n\r\n");
    return socket;
}

// The code of the Close frame a client sent (masked), -1 when none came within a minute.
int clientCloseCode(QTcpSocket& socket)
{
    QByteArray got;
    QDeadlineTimer deadline(WaitMs);
    while (got.size() < 8 && socket.waitForReadyRead(int(deadline.remainingTime())))
        got += socket.readAll();
    got += socket.readAll();
    const auto byte = [&](int i) { return quint8(got.at(i)); };
    if (got.size() < 8 || byte(0) != 0x88 || byte(1) < 0x82)
        return -1;
    return ((byte(6) ^ byte(2)) << 8) | (byte(7) ^ byte(3));
}

// Reads until what came ends with `end`, or `ms` passed, running the event loop meanwhile (the
// runtime's log is gathered by it); what came.
QByteArray readUntilEnd(QTcpSocket& socket, const QByteArray& end, int ms)
{
    QByteArray got;
    QDeadlineTimer deadline(ms);
    while (!got.endsWith(end) && !deadline.hasExpired()) {
        QTest::qWait(10);
        got += socket.readAll();
    }
    return got;
}

// The sends and bytes that the runtime's warnings of the pattern (sends, then bytes) counted.
std::pair<qint64, qint64> countedDrops(const QByteArray& log, const QRegularExpression& warning)
{
    std::pair<qint64, qint64> dropped;
    for (auto it = warning.globalMatch(QString::fromUtf8(log)); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        dropped.first += match.captured(1).toLongLong();
        dropped.second += match.captured(2).toLongLong();
    }
    return dropped;
}

// Holds a thread in a job of its own, from construction until release() or destruction: what
// is queued to the thread after the job waits, however fast either side runs.
class ThreadHold
{
public:
    explicit ThreadHold(QThread* thread)
    {
        auto* job = new QObject;
        job->moveToThread(thread);
        QMetaObject::invokeMethod(
            job,
            [job, released = m_released] {
                released->acquire();
                job->deleteLater();
            },
            Qt::QueuedConnection);
    }
    ~ThreadHold() { release(); }
    ThreadHold(const ThreadHold&) = delete;
    ThreadHold& operator=(const ThreadHold&) = delete;

    void release()
    {
        if (!m_done)
            m_released->release();
        m_done = true;
    }

private:
    std::shared_ptr<QSemaphore> m_released = std::make_shared<QSemaphore>();
    bool m_done = false;
};

// The memory that the datagrams waiting in a socket take, as the system counts it: each one
// that comes adds to it.
quint32 receiveQueueMemory(qintptr descriptor)
{
    quint32 info[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof(info);
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_MEMINFO, info, &size) != 0)
        return 0;
    return info[SK_MEMINFO_RMEM_ALLOC];
}

} // namespace

class ProgramPeersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void tcpServerEchoesAndRefusesHeldPorts();
    void udpDatagramsJoinAndAnswerTheSender();
    void tcpClientReportsOnlineDataAndOffline();
    void twoWayUdpClient();
    void unusableClientAddressRaisesErrorBeforeMessage();
    void oneShotSendsAndWakeOnLan();
    void webSocketServerAndClient();
    void wakeOnLanPacket();
    void addressChangeRestartsClients();
    void closedServerReleasesItsConnections();
    void droppedWebSocketClientLeavesAnEmptyEntry();
    void monitorComparesAddressSets();
    void builtinArgumentChecks_data();
    void builtinArgumentChecks();
    void addressBuiltinsSeeTheNamespace();
    void runtimeAnswersOnItsOwnPeers();
    void runtimeClosesPeersThatTakeNothing();
    void runtimeRefusesBadClientFrames();
    void runtimeTakesClientFramesInAnyPieces();
    void runtimeBoundsWebSocketMessagesOnBothSides();
    void runtimeCutsEndlessWebSocketMessages();
    void clientBoundsWhatItHasToSend();
    void runtimeBoundsWhatOneShotSendsQueue();
    void runtimeSendsPastADeviceThatDoesNotAnswer_data();
    void runtimeSendsPastADeviceThatDoesNotAnswer();
    void runtimeGivesHardwareAddresses();
    void runtimeRestartsClientsWhenAnAddressIsAdded();

private:
    double number(const char* name) const { return m_program->number(QString::fromLatin1(name)); }

    std::unique_ptr<CompiledProgram> m_program;
    QTcpServer m_taken;
    QTcpServer m_clientTarget;
    QWebSocketServer m_wsTarget{QStringLiteral("target"), QWebSocketServer::NonSecureMode};
    QTcpServer m_tcpSendTarget;
    QUdpSocket m_udpSendTarget;
    QUdpSocket m_wakeTarget;
    QUdpSocket m_takenUdp;
    QUdpSocket m_twoWayTarget;
    // Every connection the program's WebSocket client made, the latest last.
    std::vector<std::unique_ptr<QWebSocket>> m_wsTargetSides;
    QList<QByteArray> m_wsFromProgram;
    QStringList m_errors;
    double m_errorsSeenAtMessage = -1;
    int m_addressErrorCode = -1;
};

void ProgramPeersTest::initTestCase()
{
    prepareTestProcess();
    RoutingServices::installForProcess();
    ProgramPeers::installFactory();
    DeviceManager::instance();
    QVERIFY(m_taken.listen(QHostAddress::Any, TakenPort));
    QVERIFY(m_clientTarget.listen(QHostAddress::LocalHost, TcpServerForClient));
    QVERIFY(m_wsTarget.listen(QHostAddress::LocalHost, WsServerForClient));
    connect(&m_wsTarget, &QWebSocketServer::newConnection, this, [this] {
        m_wsTargetSides.emplace_back(m_wsTarget.nextPendingConnection());
        connect(m_wsTargetSides.back().get(), &QWebSocket::binaryMessageReceived, this,
                [this](const QByteArray& message) { m_wsFromProgram << message; });
    });
    QVERIFY(m_tcpSendTarget.listen(QHostAddress::LocalHost, TcpSendPort));
    QVERIFY(m_udpSendTarget.bind(QHostAddress::LocalHost, UdpSendPort));
    QVERIFY(m_wakeTarget.bind(QHostAddress::LocalHost, WakePort));
    QVERIFY(m_twoWayTarget.bind(QHostAddress::LocalHost, TwoWayTarget));
    QVERIFY(
        m_takenUdp.bind(QHostAddress(QHostAddress::Any), TakenUdpPort, QAbstractSocket::DontShareAddress));

    m_program = std::make_unique<CompiledProgram>(Program);
    QVERIFY(m_program->isLoaded());
    AST* ast = m_program->ast();
    connect(ast, &AST::error, this, [this](const QString& message) {
        m_errors << message;
        if (message.contains(QLatin1String("server address"))) {
            m_errorsSeenAtMessage = number("BAD_ERRORS");
            const CustomEvent* last = m_program->ast()->lastEvent();
            if (last && last->type() == ProgramEventType::Error && last->port == 11)
                m_addressErrorCode = static_cast<const ErrorEvent*>(last)->errorCode;
        }
    });
    ControlFlow::runBody(ast->startList());
}

void ProgramPeersTest::cleanupTestCase()
{
    m_program.reset();
    m_wsTargetSides.clear();
}

void ProgramPeersTest::tcpServerEchoesAndRefusesHeldPorts()
{
    QCOMPARE(number("R_OPEN"), 0.0);
    QCOMPARE(number("R_AGAIN"), -1.0);
    QCOMPARE(number("R_TAKEN"), -3.0);

    // Two connections on one server: each is online, and data of either is echoed to both.
    QTcpSocket first;
    QTcpSocket second;
    first.connectToHost(QHostAddress::LocalHost, EchoPort);
    second.connectToHost(QHostAddress::LocalHost, EchoPort);
    QVERIFY(first.waitForConnected(WaitMs));
    QVERIFY(second.waitForConnected(WaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(number("SRV_ONLINE"), 2.0, WaitMs);
    QCOMPARE(text(m_program->ast(), "SRV_IP"), QByteArray("127.0.0.1"));
    first.write("ping");
    QVERIFY(first.waitForBytesWritten(WaitMs));
    QCOMPARE(readUntil(first, 9), QByteArray("echo:ping"));
    QCOMPARE(readUntil(second, 9), QByteArray("echo:ping"));
    first.disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(number("SRV_OFFLINE"), 1.0, WaitMs);
}

void ProgramPeersTest::udpDatagramsJoinAndAnswerTheSender()
{
    QCOMPARE(number("R_UDP"), 0.0);
    QCOMPARE(number("R_UDP_TAKEN"), -3.0);
    QUdpSocket sender;
    QVERIFY(sender.bind(QHostAddress(QHostAddress::LocalHost), 0));
    auto* programSocket = qobject_cast<QUdpSocket*>(m_program->ast()->networkPeers()->socketForPort(7));
    QVERIFY(programSocket);
    // All three wait in the program's socket before its loop (this thread's) runs again: one
    // event. The system may hand a datagram on later than the send returns.
    for (const char* part : {"ab", "cd", "ef"}) {
        const quint32 before = receiveQueueMemory(programSocket->socketDescriptor());
        sender.writeDatagram(part, QHostAddress::LocalHost, UdpPort);
        QDeadlineTimer deadline(WaitMs);
        while (receiveQueueMemory(programSocket->socketDescriptor()) <= before && !deadline.hasExpired())
            QThread::msleep(1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(text(m_program->ast(), "UDP_TEXT"), QByteArray("abcdef"), WaitMs);
    QCOMPARE(number("UDP_EVENTS"), 1.0);
    // The program's answer goes to the one that sent last.
    QTRY_VERIFY_WITH_TIMEOUT(sender.hasPendingDatagrams(), WaitMs);
    QCOMPARE(sender.receiveDatagram().data(), QByteArray("got:abcdef"));
}

void ProgramPeersTest::tcpClientReportsOnlineDataAndOffline()
{
    QTRY_VERIFY_WITH_TIMEOUT(m_clientTarget.hasPendingConnections(), WaitMs);
    std::unique_ptr<QTcpSocket> peer(m_clientTarget.nextPendingConnection());
    QTRY_COMPARE_WITH_TIMEOUT(number("CLI_ONLINE"), 1.0, WaitMs);
    QCOMPARE(readUntil(*peer, 5), QByteArray("hello"));
    // Two writes that reach the client together come to the program as one block.
    peer->write("ab");
    peer->write("cd");
    peer->flush();
    QTRY_COMPARE_WITH_TIMEOUT(text(m_program->ast(), "CLI_TEXT"), QByteArray("abcd"), WaitMs);
    QCOMPARE(number("CLI_EVENTS"), 1.0);
    peer->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(number("CLI_OFFLINE"), 1.0, WaitMs);
    // Data for a TCP client that is not connected is dropped with an error event (the remote
    // close itself may have raised one already).
    const double errors = number("CLI_ERRORS");
    DeviceManager::instance()->sendString(DeviceAddress(0, 6, 0), "lost");
    QTRY_COMPARE_WITH_TIMEOUT(number("CLI_ERRORS"), errors + 1, WaitMs);
}

void ProgramPeersTest::unusableClientAddressRaisesErrorBeforeMessage()
{
    QCOMPARE(number("BAD_ERRORS"), 1.0);
    QVERIFY(m_errors.contains(QStringLiteral("Wrong ip_client_open function server address")));
    QCOMPARE(m_errorsSeenAtMessage, 1.0);
    QCOMPARE(m_addressErrorCode, 4);
}

void ProgramPeersTest::oneShotSendsAndWakeOnLan()
{
    // One to an address, one to a name, in either order.
    QSet<QByteArray> sent;
    for (int i = 0; i < 2; ++i) {
        QTRY_VERIFY_WITH_TIMEOUT(m_tcpSendTarget.hasPendingConnections(), WaitMs);
        std::unique_ptr<QTcpSocket> tcp(m_tcpSendTarget.nextPendingConnection());
        // The send closes its connection once written.
        QTRY_COMPARE_WITH_TIMEOUT(tcp->state(), QAbstractSocket::UnconnectedState, WaitMs);
        sent.insert(tcp->readAll());
    }
    QCOMPARE(sent, (QSet<QByteArray>{"one-shot tcp", "looked-up tcp"}));
    QTRY_VERIFY_WITH_TIMEOUT(m_udpSendTarget.hasPendingDatagrams(), WaitMs);
    QCOMPARE(m_udpSendTarget.receiveDatagram().data(), QByteArray("one-shot udp"));
    QTRY_VERIFY_WITH_TIMEOUT(m_wakeTarget.hasPendingDatagrams(), WaitMs);
    const QByteArray packet = m_wakeTarget.receiveDatagram().data();
    QCOMPARE(packet.size(), 102);
    QCOMPARE(packet, WakeupOnLanFunc::packet("001A2B3C4D5E"));
}

void ProgramPeersTest::webSocketServerAndClient()
{
    QCOMPARE(number("R_WSS"), 0.0);
    QCOMPARE(number("R_WSC"), 0.0);
    // The program's client reached the test's server and spoke first.
    QTRY_COMPARE_WITH_TIMEOUT(number("WSC_ONLINE"), 1.0, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_wsFromProgram, QList<QByteArray>{"from program"}, WaitMs);
    m_wsTargetSides.back()->sendTextMessage(QStringLiteral("to program"));
    QTRY_COMPARE_WITH_TIMEOUT(text(m_program->ast(), "WSC_TEXT"), QByteArray("to program"), WaitMs);

    // A client of the program's server gets its echo.
    QWebSocket client;
    QSignalSpy echoed(&client, &QWebSocket::binaryMessageReceived);
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(WsServerPort)));
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::ConnectedState, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(number("WSS_ONLINE"), 1.0, WaitMs);
    client.sendTextMessage(QStringLiteral("hi"));
    QVERIFY(echoed.wait(WaitMs));
    QCOMPARE(echoed.first().first().toByteArray(), QByteArray("ws-echo:hi"));
    QCOMPARE(text(m_program->ast(), "WSS_TEXT"), QByteArray("hi"));
}

void ProgramPeersTest::wakeOnLanPacket()
{
    const QByteArray packet = WakeupOnLanFunc::packet("001A2B3C4D5E");
    QCOMPARE(packet.size(), 102);
    QCOMPARE(packet.left(6), QByteArray(6, char(0xFF)));
    QCOMPARE(packet.mid(6, 6), QByteArray::fromHex("001A2B3C4D5E"));
    QCOMPARE(packet.right(6), QByteArray::fromHex("001A2B3C4D5E"));
    // Short addresses are padded with '0'; separators fall into the pairs and read as 0.
    QCOMPARE(WakeupOnLanFunc::packet("0A").mid(6, 6), QByteArray::fromHex("0A0000000000"));
    QCOMPARE(WakeupOnLanFunc::packet("00:1A:2B:3C").mid(6, 6), QByteArray::fromHex("0000002B00C0"));
}

// An address change reconnects the IP clients (without an offline event for the old
// connection) and replaces the WebSocket clients, closing the old sockets.
void ProgramPeersTest::addressChangeRestartsClients()
{
    QTRY_COMPARE_WITH_TIMEOUT(number("WSC_ONLINE"), 1.0, WaitMs);
    QCOMPARE(m_wsTargetSides.size(), size_t(1));
    QWebSocket* oldTargetSide = m_wsTargetSides.back().get();
    const double offlinesBefore = number("CLI_OFFLINE");
    auto* peers = qobject_cast<ProgramPeers*>(m_program->ast()->networkPeers());
    QVERIFY(peers);
    peers->restartNetworkPeers();

    QTRY_VERIFY_WITH_TIMEOUT(m_clientTarget.hasPendingConnections(), WaitMs);
    std::unique_ptr<QTcpSocket> peer(m_clientTarget.nextPendingConnection());
    QTRY_COMPARE_WITH_TIMEOUT(number("CLI_ONLINE"), 2.0, WaitMs);
    QCOMPARE(number("CLI_OFFLINE"), offlinesBefore);

    QTRY_COMPARE_WITH_TIMEOUT(number("WSC_ONLINE"), 2.0, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(oldTargetSide->state(), QAbstractSocket::UnconnectedState, WaitMs);
    QCOMPARE(m_wsTargetSides.size(), size_t(2));
    // The old socket's drop does not empty its successor's entry: sending still arrives.
    QTRY_COMPARE_WITH_TIMEOUT(m_wsFromProgram.size(), 2, WaitMs);
    QCOMPARE(number("WSC_OFFLINE"), 0.0);
}

// A closed TCP server goes with its connections: the client sees the connection end.
void ProgramPeersTest::closedServerReleasesItsConnections()
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, EchoPort);
    QVERIFY(client.waitForConnected(WaitMs));
    const double online = number("SRV_ONLINE");
    QTRY_COMPARE_WITH_TIMEOUT(number("SRV_ONLINE"), online + 1, WaitMs);
    m_program->ast()->networkPeers()->closeIpServer(5);
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, WaitMs);
    QVERIFY(!m_program->ast()->networkPeers()->socketForPort(5));
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, EchoPort);
    QVERIFY(!late.waitForConnected(1000));
}

void ProgramPeersTest::droppedWebSocketClientLeavesAnEmptyEntry()
{
    QVERIFY(!m_wsTargetSides.empty());
    m_wsTargetSides.back()->close();
    QTRY_COMPARE_WITH_TIMEOUT(number("WSC_OFFLINE"), 1.0, WaitMs);
    NetworkPeers* peers = m_program->ast()->networkPeers();
    QVERIFY(!peers->socketForPort(9));
    // The entry without socket still holds the device port.
    QCOMPARE(peers->openIpServer(9, 17030, NetworkPeers::Tcp), int(NetworkPeers::PortInUse));
    peers->closeWebSocketClient(9);
    QCOMPARE(peers->openIpServer(9, 17030, NetworkPeers::Tcp), int(NetworkPeers::Opened));
    peers->closeIpServer(9);
}

void ProgramPeersTest::monitorComparesAddressSets()
{
    const QHostAddress v4(QStringLiteral("10.213.7.2"));
    const QHostAddress v6(QStringLiteral("fd00::2"));
    // The addresses at the start are the ones compared with.
    QList<QHostAddress> current{v4};
    IpMonitor monitor(nullptr, [&current](const QString& name) {
        return name == QLatin1String("eth0") ? current : QList<QHostAddress>();
    });
    QSignalSpy changed(&monitor, &IpMonitor::changed);
    monitor.check();
    QCOMPARE(changed.count(), 0);
    // A dual-stack interface changes once, not on every check.
    current = {v4, v6};
    monitor.check();
    current = {v6, v4};
    monitor.check();
    monitor.check();
    QCOMPARE(changed.count(), 1);
    // Loopback and link-local addresses do not count; losing every address is no change.
    current = {v6, v4, QHostAddress(QStringLiteral("FE80::1")), QHostAddress::LocalHost};
    monitor.check();
    current = {};
    monitor.check();
    QCOMPARE(changed.count(), 1);
    current = {QHostAddress(QStringLiteral("10.213.7.9"))};
    monitor.check();
    QCOMPARE(changed.count(), 2);

    // Started without an address: the first one to come is a change.
    current = {};
    IpMonitor late(nullptr, [&current](const QString&) { return current; });
    QSignalSpy lateChanged(&late, &IpMonitor::changed);
    late.check();
    current = {v4};
    late.check();
    QCOMPARE(lateChanged.count(), 1);
}

// ip_udp_2way: the client's first datagram reaches the server, whose answers come back to the
// program.
void ProgramPeersTest::twoWayUdpClient()
{
    QTRY_VERIFY_WITH_TIMEOUT(m_twoWayTarget.hasPendingDatagrams(), WaitMs);
    const QNetworkDatagram first = m_twoWayTarget.receiveDatagram();
    QCOMPARE(first.data(), QByteArray("u2 up"));
    m_twoWayTarget.writeDatagram("x", first.senderAddress(), quint16(first.senderPort()));
    m_twoWayTarget.writeDatagram("y", first.senderAddress(), quint16(first.senderPort()));
    QTRY_COMPARE_WITH_TIMEOUT(text(m_program->ast(), "U2_TEXT").right(1), QByteArray("y"), WaitMs);
    // Both datagrams arrived, in one event or, when the thread woke between them, in two.
    if (number("U2_EVENTS") == 1)
        QCOMPARE(text(m_program->ast(), "U2_TEXT"), QByteArray("xy"));
    else
        QCOMPARE(number("U2_EVENTS"), 2.0);
}

// What the built-ins refuse before they reach the network: their result and message.
void ProgramPeersTest::builtinArgumentChecks_data()
{
    QTest::addColumn<QByteArray>("call");
    QTest::addColumn<double>("result");
    QTest::addColumn<QString>("message");
    QTest::newRow("server port 0") << QByteArray("ip_server_open(20, 0)") << -1.0
                                   << "ip_server_open function server port is not valid";
    QTest::newRow("server port 65536") << QByteArray("ip_server_open(20, 65536)") << -1.0
                                       << "ip_server_open function server port is not valid";
    QTest::newRow("server two-way udp") << QByteArray("ip_server_open(20, 17040, ip_udp_2way)") << -2.0
                                        << "ip_server_open function protocol is not valid";
    QTest::newRow("server negative device") << QByteArray("ip_server_open(-1, 17040)") << -1.0
                                            << "ip_server_open function local port is not valid";
    QTest::newRow("client protocol 4") << QByteArray("ip_client_open(21, '127.0.0.1', 17041, 4)") << 0.0
                                       << "Unknown protocol in ip_client_open function";
    QTest::newRow("client port 0") << QByteArray("ip_client_open(21, '127.0.0.1', 0)") << 0.0
                                   << "Wrong ip_client_open function server port";
    QTest::newRow("bound local port 9") << QByteArray("ip_bound_client_open(22, 9, '127.0.0.1', 17041)")
                                        << 0.0 << "Wrong ip_bound_client_open function local ip port";
    QTest::newRow("websocket device 0")
        << QByteArray("websocket_client_open(0, 'ws://127.0.0.1:1')") << -3.0 << QString();
    QTest::newRow("websocket empty url") << QByteArray("websocket_client_open(23, '')") << -1.0 << QString();
    QTest::newRow("websocket server port") << QByteArray("websocket_server_open(24, 0)") << -1.0
                                           << "websocket_server_open function server port is not valid";
}

void ProgramPeersTest::builtinArgumentChecks()
{
    QFETCH(QByteArray, call);
    QFETCH(double, result);
    QFETCH(QString, message);
    // A context of its own: the shared program stands aside meanwhile.
    AST* shared = AST::instance();
    CompiledProgram program("DEFINE_VARIABLE\nSLONG R\nDEFINE_START\nR = " + call + "\n");
    QVERIFY(program.isLoaded());
    ControlFlow::runBody(program.ast()->startList());
    QCOMPARE(program.number("R"), result);
    QCOMPARE(program.context->errors, message.isEmpty() ? QStringList() : QStringList{message});
    program.context.reset();
    AST::setInstance(shared);
}

// The namespace holds eth0 (10.213.7.2) and its peer veth-peer (10.213.7.1) besides loopback,
// which is left out; the texts come sorted. Broadcasts stay inside the namespace.
void ProgramPeersTest::addressBuiltinsSeeTheNamespace()
{
    QUdpSocket broadcasts;
    QVERIFY(broadcasts.bind(QHostAddress(QHostAddress::AnyIPv4), 17050));
    AST* shared = AST::instance();
    CompiledProgram program(
        "DEFINE_START\nget_ip_addr()\nget_mac_addr()\nwakeup_onlan('001A2B3C4D5E', '', 17050)\n");
    QVERIFY(program.isLoaded());
    ControlFlow::runBody(program.ast()->startList());
    auto elements = [&](const char* name) {
        QList<QByteArray> texts;
        const ValueRef result = program.ast()->findFunction(QString::fromLatin1(name))->returnValue();
        auto* array = qobject_cast<Array*>(result.data());
        for (int i = 1; array && i <= array->length(); ++i)
            texts << valueToBytes(array->element(i));
        return texts;
    };
    QCOMPARE(elements("GET_IP_ADDR"), (QList<QByteArray>{"10.213.7.1", "10.213.7.2"}));
    const QList<QByteArray> macs = elements("GET_MAC_ADDR");
    QCOMPARE(macs.size(), 2);
    for (const QByteArray& mac : macs)
        QVERIFY2(
            QRegularExpression("^([0-9A-F]{2}-){5}[0-9A-F]{2}$").match(QString::fromLatin1(mac)).hasMatch(),
            mac.constData());
    // Without a target the packet goes to the broadcast address of each IPv4 interface address.
    QTRY_VERIFY_WITH_TIMEOUT(broadcasts.hasPendingDatagrams(), WaitMs);
    const QNetworkDatagram wake = broadcasts.receiveDatagram();
    QCOMPARE(wake.data(), WakeupOnLanFunc::packet("001A2B3C4D5E"));
    QCOMPARE(wake.destinationAddress().toString(), QStringLiteral("10.213.7.255"));
    program.context.reset();
    AST::setInstance(shared);
}

// The same peers in the runtime itself: yvcontrol runs a compiled program whose TCP and
// WebSocket servers answer over real sockets, and logs the traffic.
void ProgramPeersTest::runtimeAnswersOnItsOwnPeers()
{
    ProgramOnPort program("DEFINE_DEVICE\nSRV = 0:5:0\nWSS = 0:8:0\n"
                          "DEFINE_START\nip_server_open(5, 17205, ip_tcp)\nwebsocket_server_open(8, 17208)\n"
                          "DEFINE_EVENT\n"
                          "DATA_EVENT [SRV] { STRING: SEND_STRING SRV, \"'echo:', DATA.TEXT\" }\n"
                          "DATA_EVENT [WSS] { STRING: SEND_STRING WSS, \"'ws:', DATA.TEXT\" }\n",
                          17205);
    QVERIFY2(program.failure().isEmpty(), qPrintable(program.failure()));
    QProcess& runtime = program.runtime->process;
    QTcpSocket& client = program.client;
    client.write("ping");
    QCOMPARE(readUntil(client, 9), QByteArray("echo:ping"));

    expectWebSocketEcho(17208);

    QByteArray log;
    // The runtime logs in its own language: the data received and the answer sent.
    const QByteArray received = QStringLiteral("收到套接字数据：设备为 0:5:0，数据为 ping").toUtf8();
    const QByteArray line = QStringLiteral("发送套接字命令：端口号为 5，发送的数据为 echo:ping").toUtf8();
    QTRY_VERIFY2_WITH_TIMEOUT(
        (log += runtime.readAllStandardOutput() + runtime.readAllStandardError()).contains(line),
        log.right(2000).constData(), WaitMs);
}

// A peer that sends and never reads costs the runtime bounded memory: the answers to a flood of
// WebSocket pings, and what the program sends to a TCP client, pile up only to the bound, then
// the connection is closed with a warning, and the runtime goes on serving new peers.
void ProgramPeersTest::runtimeClosesPeersThatTakeNothing()
{
    RuntimeSandbox sandbox;
    const QString failure = installProgram(
        sandbox, "DEFINE_DEVICE\nSRV = 0:5:0\nWSS = 0:8:0\n"
                 "DEFINE_VARIABLE\nCHAR BIG[60000]\nINTEGER I\n"
                 "DEFINE_START\nset_length_string(BIG, 60000)\n"
                 "ip_server_open(5, 17225, ip_tcp)\nwebsocket_server_open(8, 17228)\n"
                 "DEFINE_EVENT\n"
                 "DATA_EVENT [SRV] { STRING: {\n"
                 "  IF (DATA.TEXT == 'flood') { FOR (I = 1; I <= 150; I++) SEND_STRING SRV, BIG }\n"
                 "  ELSE SEND_STRING SRV, \"'echo:', DATA.TEXT\" } }\n"
                 "DATA_EVENT [WSS] { STRING: SEND_STRING WSS, \"'ws:', DATA.TEXT\" }\n");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QByteArray log;
    // Far above what the runtime needs, far below what an unbounded pile-up reaches.
    StartedRuntime yvcontrol(sandbox, QStringLiteral(YVCONTROL_PATH), 4 * 1024 * 1024);
    QVERIFY(yvcontrol.started());
    QProcess& runtime = yvcontrol.process;
    gatherLog(runtime, log, this);
    auto logHas = [&](int port) {
        return log.contains(QStringLiteral("设备 0:%1:0：对端未取走 ").arg(port).toUtf8());
    };

    // A client that takes nothing: it reads one byte into its buffer at the most, and its
    // system's buffer is small, so what comes back stays with the runtime.
    QTcpSocket pinger;
    pinger.setReadBufferSize(1);
    pinger.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    QVERIFY(connectWhenListening(pinger, 17228));
    pinger.write(clientHandshake(17228));
    QVERIFY(pinger.waitForReadyRead(WaitMs));
    QCOMPARE(pinger.read(1), QByteArray("H"));
    // Masked pings with the largest payload a control frame may carry.
    QByteArray ping("\x89\xfd\x01\x02\x03\x04", 6);
    ping += QByteArray(125, 'p');
    QVERIFY2(peerEndsStream(pinger, QByteArray(), 64 * 1024 * 1024, ping.repeated(500)),
             "the runtime kept the pinging peer");
    QTRY_VERIFY2_WITH_TIMEOUT(logHas(8), log.right(2000).constData(), WaitMs);
    QCOMPARE(runtime.state(), QProcess::Running);

    QTcpSocket taker;
    taker.setReadBufferSize(1);
    taker.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    QVERIFY(connectWhenListening(taker, 17225));
    taker.write("flood");
    // The runtime logs each of the 150 sends with its 60,000 bytes shown: slow under the
    // sanitizers on a busy machine, but its log grows meanwhile.
    QVERIFY2(waitWhileLogGrows(log, [&] { return logHas(5); }), log.right(2000).constData());
    QCOMPARE(runtime.state(), QProcess::Running);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // What the two peers left behind is gone with them (the sanitizers keep freed memory).
    const qint64 resident = holdingsOf(runtime.processId()).rssKiB;
    QVERIFY2(resident < 200 * 1024, qPrintable(QString::number(resident)));
#endif

    QTcpSocket client;
    QVERIFY(connectWhenListening(client, 17225));
    client.write("ping");
    // The program may still be sending (and logging) the rest of the flood into the void.
    QByteArray echo;
    QVERIFY(waitWhileLogGrows(log, [&] { return (echo += client.readAll()).size() >= 9; }));
    QCOMPARE(echo, QByteArray("echo:ping"));
    expectWebSocketEcho(17228);
}

// A client frame that is not masked, or whose length has its top bit set, closes the connection
// with a Close frame of code 1002 and a warning, one that would take its message past the bound
// with code 1009 at its header; the program never gets it, hears that the client left, and goes
// on serving the other clients.
void ProgramPeersTest::runtimeRefusesBadClientFrames()
{
    ProgramOnPort program(webSocketReporter(17235, 17238), 17235);
    QVERIFY2(program.failure().isEmpty(), qPrintable(program.failure()));
    QProcess& runtime = program.runtime->process;
    QByteArray log;
    QByteArray reports;
    QByteArray badLength("\x82\xff\x80\x00\x00\x00\x00\x00\x00\x02\x01\x02\x03\x04", 14);
    const quint64 bound = ProgramPeers::MaxWebSocketMessage;
    // The first part of a message, taken in whole before the frame that passes the bound: the
    // ping's answer shows it was.
    const QByteArray firstPart = clientFrame(0x02, QByteArray(768 * 1024, 'm')) + clientFrame(0x89, "p");
    const struct
    {
        const char* name;
        QByteArray lead;
        QByteArray bad;
        bool oneWrite;
        const char* warning;
        const char* close;
    } cases[] = {
        {"text", {}, clientFrame(0x81, "bad", false), false, "未加掩码", "88 02 03 ea"},
        {"ping", {}, clientFrame(0x89, QByteArray(), false), false, "未加掩码", "88 02 03 ea"},
        {"behind a good frame", {}, clientFrame(0x82, "bad", false), true, "未加掩码", "88 02 03 ea"},
        {"length with its top bit", {}, badLength + "bad", false, "最高位", "88 02 03 ea"},
        {"frame past the bound",
         {},
         clientFrameHeader(0x82, bound + 1) + QByteArray(1000, 'p'),
         false,
         "超过 1048576 字节",
         "88 02 03 f1"},
        {"message past the bound in frames", firstPart,
         clientFrameHeader(0x80, bound - 768 * 1024 + 1) + QByteArray(1000, 'p'), false, "超过 1048576 字节",
         "88 02 03 f1"},
    };
    for (const auto& c : cases) {
        RawWebSocket client;
        QVERIFY2(client.open(17238), c.name);
        const QByteArray good = clientFrame(0x81, "good") + c.lead;
        const QByteArray answer =
            serverFrame(0x82, "ws:4:ood") + (c.lead.isEmpty() ? "" : serverFrame(0x8a, "p"));
        if (c.oneWrite) {
            client.socket.write(good + c.bad);
        } else {
            client.socket.write(good);
            QCOMPARE(client.take(answer.size()), answer);
            client.socket.write(c.bad);
        }
        // Read until the connection ends.
        QByteArray rest = client.take(100);
        // The program answers the good frame while the bad one is already being refused.
        if (c.oneWrite && rest.startsWith(answer))
            rest.remove(0, answer.size());
        QVERIFY2(rest.toHex(' ') == c.close, c.name);
        QTRY_COMPARE_WITH_TIMEOUT(client.socket.state(), QAbstractSocket::UnconnectedState, WaitMs);
        // The program got the good message and then the client's leaving, nothing in between.
        const QByteArray expected = reports + "got:4;gone;";
        QTRY_COMPARE_WITH_TIMEOUT(reports += program.client.readAll(), expected, WaitMs);
        const QByteArray warning = QStringLiteral("设备 0:8:0：WebSocket 对端").toUtf8();
        QTRY_VERIFY2_WITH_TIMEOUT(
            (log += runtime.readAllStandardOutput() + runtime.readAllStandardError()).contains(warning) &&
                log.contains(c.warning),
            log.right(2000).constData(), WaitMs);
        log.clear();
    }
    // A request head past its bound is refused as it comes, not at the handshake's time-out of 10 s.
    QTcpSocket longHead;
    QVERIFY(connectWhenListening(longHead, 17238));
    longHead.write("GET / HTTP/1.1\r\nX: " + QByteArray(16 * 1024, 'x'));
    QTRY_COMPARE_WITH_TIMEOUT(longHead.state(), QAbstractSocket::UnconnectedState, WaitMs);
    QVERIFY(!longHead.readAll().contains("HTTP"));
    expectWebSocketEcho(17238, "ws:2:hi");
}

// A client's frames may come cut anywhere, the request head and the first frames in one write,
// a header byte by byte in every length form; pings are answered.
void ProgramPeersTest::runtimeTakesClientFramesInAnyPieces()
{
    ProgramOnPort program(webSocketReporter(17245, 17248), 17245);
    QVERIFY2(program.failure().isEmpty(), qPrintable(program.failure()));
    RawWebSocket client;
    QVERIFY(client.open(17248, clientFrame(0x81, "one") + clientFrame(0x89, "p1")));
    QCOMPARE(client.take(10), serverFrame(0x82, "ws:3:one"));
    QCOMPARE(client.take(4), serverFrame(0x8a, "p1"));
    const QList<int> sizes{5, 125, 126, 200, 65535, 65536};
    for (int size : sizes) {
        QByteArray payload(size, 'x');
        payload.replace(size - 3, 3, "end");
        const QByteArray frame = clientFrame(0x82, payload);
        const int headerSize = frame.size() - payload.size();
        client.writeBytewise(frame.left(headerSize));
        client.socket.write(frame.mid(headerSize));
        const QByteArray answer = "ws:" + QByteArray::number(size) + ':' + payload.right(3);
        QCOMPARE(client.take(answer.size() + 2), serverFrame(0x82, answer));
    }
    // Payloads cut too, and one of none: the next header follows at once.
    client.writeBytewise(clientFrame(0x89, "p2") + clientFrame(0x89, QByteArray()));
    QCOMPARE(client.take(6), serverFrame(0x8a, "p2") + serverFrame(0x8a, QByteArray()));
    // A message at the bound passes, in one frame or in parts with a ping between; the program
    // gets its first 64 KiB.
    const QByteArray full(int(ProgramPeers::MaxWebSocketMessage), 'b');
    const QByteArray capped = serverFrame(0x82, "ws:65536:bbb");
    client.socket.write(clientFrame(0x82, full));
    QCOMPARE(client.take(capped.size()), capped);
    client.socket.write(clientFrame(0x02, full.left(600000)) + clientFrame(0x89, "p3") +
                        clientFrame(0x80, full.mid(600000)));
    QCOMPARE(client.take(4 + capped.size()), serverFrame(0x8a, "p3") + capped);
    QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
}

// What one WebSocket frame may cost the runtime is the message bound, on the program's server
// and on its client: a frame announced past it is refused at its header with code 1009 and one
// warning, however much payload follows, and the runtime, under a memory cap, goes on serving.
void ProgramPeersTest::runtimeBoundsWebSocketMessagesOnBothSides()
{
    RuntimeSandbox sandbox;
    const QString failure = installProgram(
        sandbox, "DEFINE_DEVICE\nSRV = 0:5:0\nWSS = 0:8:0\nWSC = 0:9:0\n"
                 "DEFINE_START\nip_server_open(5, 17255, ip_tcp)\nwebsocket_server_open(8, 17258)\n"
                 "DEFINE_EVENT\n"
                 "DATA_EVENT [SRV] { STRING: websocket_client_open(9, 'ws://127.0.0.1:17259') }\n"
                 "DATA_EVENT [WSS] { STRING: SEND_STRING WSS, \"'ws:', ITOA(LENGTH_STRING(DATA.TEXT))\" }\n"
                 "DATA_EVENT [WSC] {\n"
                 "  ONLINE: SEND_STRING SRV, 'up;'\n"
                 "  OFFLINE: SEND_STRING SRV, 'down;'\n"
                 "  STRING: SEND_STRING SRV, \"'got:', ITOA(LENGTH_STRING(DATA.TEXT)), ';'\" }\n");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QByteArray log;
    // Far above what the runtime needs, far below one frame of 2 GiB.
    StartedRuntime yvcontrol(sandbox, QStringLiteral(YVCONTROL_PATH), 1024 * 1024);
    QVERIFY(yvcontrol.started());
    QProcess& runtime = yvcontrol.process;
    gatherLog(runtime, log, this);
    QTcpSocket control;
    QVERIFY(connectWhenListening(control, 17255));
    QTcpServer target;
    QVERIFY(target.listen(QHostAddress::LocalHost, 17259));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const qint64 peakBefore = holdingsOf(runtime.processId()).peakRssKiB;
#endif
    const quint64 bound = ProgramPeers::MaxWebSocketMessage;
    const quint64 huge = 2047ull * 1024 * 1024;
    // Past what the system's buffers hold between the two.
    const qint64 streamLimit = 64 * 1024 * 1024;

    RawWebSocket client;
    QVERIFY(client.open(17258));
    QVERIFY2(peerEndsStream(client.socket, clientFrameHeader(0x82, huge), streamLimit),
             "the program's server took 64 MiB of one frame");
    const QByteArray serverWarning =
        QStringLiteral("设备 0:8:0：WebSocket 对端发送的消息超过 1048576 字节").toUtf8();
    QTRY_VERIFY2_WITH_TIMEOUT(log.contains(serverWarning), log.right(2000).constData(), WaitMs);

    const QByteArray clientWarning = QStringLiteral("设备 0:9:0：WebSocket 连接以代码 1009 关闭").toUtf8();
    QByteArray reports;
    const struct
    {
        const char* name;
        QByteArray frames;
        bool streamed;
    } cases[] = {
        {"frame past the bound, streamed", clientFrameHeader(0x82, huge, false), true},
        {"frame past the bound", clientFrameHeader(0x82, bound + 1, false) + QByteArray(1000, 's'), false},
        {"message past the bound in frames",
         clientFrame(0x02, QByteArray(768 * 1024, 'a'), false) +
             clientFrame(0x80, QByteArray(768 * 1024, 'b'), false),
         false},
    };
    int refused = 0;
    for (const auto& c : cases) {
        control.write("open");
        QVERIFY(control.waitForBytesWritten(WaitMs));
        const std::unique_ptr<QTcpSocket> server = acceptWebSocketClient(target);
        QVERIFY2(server, c.name);
        QTRY_VERIFY2_WITH_TIMEOUT((reports += control.readAll()).endsWith("up;"), c.name, WaitMs);
        // A message at the bound comes through first; the program gets its first 64 KiB.
        server->write(clientFrame(0x82, QByteArray(int(bound), 'a'), false));
        QTRY_VERIFY2_WITH_TIMEOUT((reports += control.readAll()).endsWith("got:65536;"), c.name, WaitMs);
        if (c.streamed) {
            QVERIFY2(peerEndsStream(*server, c.frames, streamLimit), c.name);
        } else {
            server->write(c.frames);
            QVERIFY2(clientCloseCode(*server) == 1009, c.name);
        }
        QTRY_VERIFY2_WITH_TIMEOUT((reports += control.readAll()).endsWith("down;"), c.name, WaitMs);
        ++refused;
        QTRY_VERIFY2_WITH_TIMEOUT(log.count(clientWarning) == refused, log.right(2000).constData(), WaitMs);
    }
    QCOMPARE(log.count(serverWarning), 1);
    QCOMPARE(runtime.state(), QProcess::Running);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers keep freed memory and reserve their own.
    const qint64 grown = holdingsOf(runtime.processId()).peakRssKiB - peakBefore;
    QVERIFY2(grown < 32 * 1024, qPrintable(QString::number(grown)));
#endif
    expectWebSocketEcho(17258, "ws:2");
}

// A message may come in many frames, up to a bound: a peer that sends empty parts of one
// message without end, or more parts than the bound however they come, is closed with one
// warning and its message dropped, on the program's server and on its client.
void ProgramPeersTest::runtimeCutsEndlessWebSocketMessages()
{
    RuntimeSandbox sandbox;
    const QString failure = installProgram(
        sandbox, "DEFINE_DEVICE\nSRV = 0:5:0\nWSS = 0:8:0\nWSC = 0:9:0\n"
                 "DEFINE_START\nip_server_open(5, 17265, ip_tcp)\nwebsocket_server_open(8, 17268)\n"
                 "DEFINE_EVENT\n"
                 "DATA_EVENT [SRV] { STRING: websocket_client_open(9, 'ws://127.0.0.1:17269') }\n"
                 "DATA_EVENT [WSS] { STRING: SEND_STRING WSS, \"'ws:', ITOA(LENGTH_STRING(DATA.TEXT))\" }\n"
                 "DATA_EVENT [WSC] {\n"
                 "  ONLINE: SEND_STRING SRV, 'up;'\n"
                 "  OFFLINE: SEND_STRING SRV, 'down;'\n"
                 "  STRING: SEND_STRING SRV, \"'got:', ITOA(LENGTH_STRING(DATA.TEXT)), ';'\" }\n");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QByteArray log;
    StartedRuntime yvcontrol(sandbox, QStringLiteral(YVCONTROL_PATH));
    QVERIFY(yvcontrol.started());
    QProcess& runtime = yvcontrol.process;
    gatherLog(runtime, log, this);
    QTcpSocket control;
    QVERIFY(connectWhenListening(control, 17265));
    QTcpServer target;
    QVERIFY(target.listen(QHostAddress::LocalHost, 17269));
    const int bound = ProgramPeers::MaxMessageFrames;
    // Far more empty parts than the bound, in one write.
    const int burst = 4 * bound;
    const qint64 streamLimit = 64 * 1024 * 1024;

    // The program's server: a message of as many frames as the bound passes, an endless one not.
    RawWebSocket client;
    QVERIFY(client.open(17268));
    QByteArray atBound = clientFrame(0x02, "a");
    for (int i = 2; i < bound; ++i)
        atBound += clientFrame(0x00, "b");
    atBound += clientFrame(0x80, "c");
    client.socket.write(atBound);
    const QByteArray answer = serverFrame(0x82, "ws:" + QByteArray::number(bound));
    QCOMPARE(client.take(answer.size()), answer);
    QVERIFY2(peerEndsStream(client.socket, clientFrame(0x02, "a"), streamLimit,
                            clientFrame(0x00, QByteArray()).repeated(burst)),
             "the program's server kept a message of endless frames");
    const QByteArray serverWarning =
        QStringLiteral("设备 0:8:0：WebSocket 对端发送的消息超过 %1 个帧").arg(bound).toUtf8();
    QTRY_VERIFY2_WITH_TIMEOUT(log.contains(serverWarning), log.right(2000).constData(), WaitMs);

    // One frame past the bound and then the message's last frame, in one write or frame by
    // frame: the message is dropped, not answered before the connection ends.
    QList<QByteArray> pastBound{clientFrame(0x02, "a")};
    for (int i = 1; i < bound; ++i)
        pastBound << clientFrame(0x00, "b");
    pastBound << clientFrame(0x80, "c");
    for (const bool frameByFrame : {false, true}) {
        RawWebSocket late;
        QVERIFY(late.open(17268));
        if (frameByFrame) {
            for (const QByteArray& frame : qAsConst(pastBound)) {
                if (late.socket.state() != QAbstractSocket::ConnectedState)
                    break;
                late.socket.write(frame);
                late.socket.flush();
            }
        } else {
            late.socket.write(pastBound.join());
        }
        // The runtime may cut the connection before the last frames went out.
        late.socket.waitForBytesWritten(WaitMs);
        QDeadlineTimer deadline(WaitMs);
        while (late.socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            late.socket.waitForReadyRead(100);
            late.received += late.socket.readAll();
        }
        late.received += late.socket.readAll();
        QVERIFY2(late.socket.state() != QAbstractSocket::ConnectedState, "still connected");
        QVERIFY2(!late.received.contains("ws:"), late.received.constData());
    }

    // The program's client, against a server of the test's.
    control.write("open");
    QVERIFY(control.waitForBytesWritten(WaitMs));
    const std::unique_ptr<QTcpSocket> server = acceptWebSocketClient(target);
    QVERIFY(server);
    QByteArray reports;
    QTRY_VERIFY_WITH_TIMEOUT((reports += control.readAll()).endsWith("up;"), WaitMs);
    QVERIFY2(peerEndsStream(*server, clientFrame(0x02, "a", false), streamLimit,
                            clientFrame(0x00, QByteArray(), false).repeated(burst)),
             "the program's client kept a message of endless frames");
    QTRY_VERIFY_WITH_TIMEOUT((reports += control.readAll()).endsWith("down;"), WaitMs);
    const QByteArray clientWarning =
        QStringLiteral("设备 0:9:0：WebSocket 对端发送的消息超过 %1 个帧").arg(bound).toUtf8();
    QTRY_VERIFY2_WITH_TIMEOUT(log.contains(clientWarning), log.right(2000).constData(), WaitMs);

    // A message of far more frames than the bound, its last one included, in one write.
    control.write("open");
    QVERIFY(control.waitForBytesWritten(WaitMs));
    const std::unique_ptr<QTcpSocket> second = acceptWebSocketClient(target);
    QVERIFY(second);
    QTRY_VERIFY_WITH_TIMEOUT((reports += control.readAll()).endsWith("up;"), WaitMs);
    QByteArray manyFrames = clientFrame(0x02, "0123456789", false);
    for (int i = 2; i < burst; ++i)
        manyFrames += clientFrame(0x00, "0123456789", false);
    manyFrames += clientFrame(0x80, "0123456789", false);
    second->write(manyFrames);
    second->waitForBytesWritten(WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT((reports += control.readAll()).endsWith("down;"), WaitMs);
    QCOMPARE(log.count(serverWarning), 3);
    QCOMPARE(log.count(clientWarning), 2);
    QVERIFY2(!reports.contains("got:"), reports.constData());
    expectWebSocketEcho(17268, "ws:2");
}

// The client's thread falls behind the program: it is held in a job of its own, queued before
// the sends, so nothing is taken however fast either thread runs, and the server does not read
// meanwhile. What waits for the client stays within its bound: the sends beyond are dropped
// and counted in a warning; once the thread goes on, every send kept reaches the server whole
// and in order, and nothing else does.
void ProgramPeersTest::clientBoundsWhatItHasToSend()
{
    constexpr quint16 ServerPort = 17271;
    constexpr int Sends = 2000;
    constexpr int Line = 1000;
    const qint64 cost = Line + SendBound::QueuedCallCost;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, ServerPort));
    AST* shared = AST::instance();
    const auto restoreShared = qScopeGuard([shared] { AST::setInstance(shared); });
    // Names of its own: a handler of the shared program that runs meanwhile finds its names in
    // the current context.
    CompiledProgram program(QStringLiteral("DEFINE_DEVICE\nHELD = 0:3:0\n"
                                           "DEFINE_VARIABLE\nINTEGER HELD_UP\n"
                                           "DEFINE_START\nip_client_open(3, '127.0.0.1', %1, ip_tcp)\n"
                                           "DEFINE_EVENT\nDATA_EVENT [HELD] { ONLINE: HELD_UP = HELD_UP + 1 }\n")
                                .arg(ServerPort)
                                .toLatin1());
    QVERIFY(program.isLoaded());
    ControlFlow::runBody(program.ast()->startList());
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), WaitMs);
    const std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    QTRY_COMPARE_WITH_TIMEOUT(program.number(QStringLiteral("HELD_UP")), 1.0, WaitMs);
    auto* client = qobject_cast<IPSocketClient*>(program.ast()->networkPeers()->socketForPort(3));
    QVERIFY(client);

    QByteArray lines;
    const qint64 queuedBefore = SendBound::queuedBytesTotal();
    {
        ThreadHold hold(client->workerThread());
        for (int i = 1; i <= Sends; ++i) {
            QByteArray line = QByteArray::number(i).rightJustified(6, '0') + ':';
            line += QByteArray(Line - line.size(), char('a' + i % 26));
            lines += line;
            // The way SEND_STRING goes, without its log line of each send.
            QVERIFY(ProgramPeers::sendToPeer(client, 3, line));
        }
        // What waits for the thread, by the runtime's own count, is within the bound (the other
        // senders of this process, the shared program's clients, hold a few bytes at most).
        const qint64 queued = SendBound::queuedBytesTotal() - queuedBefore;
        QVERIFY2(queued <= SendBound::MaxQueued, qPrintable(QStringLiteral("%1 bytes queued").arg(queued)));
    }

    // One warning for the drops of the interval.
    const QRegularExpression dropped(QStringLiteral(
        "^Device 0:3:0: the program sent faster than the connection takes; (\\d+) sends \\((\\d+) bytes\\) were dropped$"));
    QStringList& warnings = program.context->warnings;
    QTRY_VERIFY2_WITH_TIMEOUT(!warnings.filter(dropped).isEmpty(), qPrintable(warnings.join('\n')), WaitMs);
    const QRegularExpressionMatch counted = dropped.match(warnings.filter(dropped).first());
    const int droppedSends = counted.captured(1).toInt();
    QCOMPARE(counted.captured(2).toLongLong(), qint64(droppedSends) * Line);
    const int kept = Sends - droppedSends;
    QVERIFY2(kept * cost <= SendBound::MaxQueued && (kept + 1) * cost > SendBound::MaxQueued,
             qPrintable(QStringLiteral("%1 sends kept").arg(kept)));

    // The server reads again: the sends kept come, the first ones in order, then the client ends.
    QByteArray received;
    QVERIFY2(waitUntilAtLeast([&] { return (received += peer->readAll()).size(); }, kept * Line),
             qPrintable(QStringLiteral("%1 of %2 bytes came").arg(received.size()).arg(kept * Line)));
    program.ast()->networkPeers()->closeIpClient(3);
    QTRY_VERIFY_WITH_TIMEOUT((received += peer->readAll(), peer->state() == QAbstractSocket::UnconnectedState),
                             WaitMs);
    received += peer->readAll();
    QVERIFY2(received == lines.left(kept * Line),
             qPrintable(QStringLiteral("%1 bytes came, the first of %2 lines expected").arg(received.size()).arg(kept)));
    program.context.reset();
}

// tcp_send waits in the sends' thread until its connection was made and written. A handler
// that calls it 20,000 times for a server that answers, or for one that never takes the
// connection (each try then waits 2 s), queues no more than the bound: every send beyond is
// dropped and counted in a warning, every other send is made (none is made to the deaf
// server), and the runtime does not grow by what the calls carry (80 MB to the deaf server).
void ProgramPeersTest::runtimeBoundsWhatOneShotSendsQueue()
{
    constexpr quint16 LivePort = 17273;
    constexpr quint16 DeafServerPort = 17274;
    constexpr int Sends = 20000;
    constexpr int Line = 4000;
    const DeafPort deaf(DeafServerPort);
    QVERIFY(deaf.ok());
    // A listener whose queue takes every connection the pool makes while this thread is slow.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0 && bindLoopback(listener, LivePort) && ::listen(listener, 4096) == 0);
    QTcpServer live;
    QVERIFY(live.setSocketDescriptor(listener));
    qint64 received = 0;
    connect(&live, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket* socket = live.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [&, socket] { received += socket->readAll().size(); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });

    RuntimeSandbox sandbox;
    const QString failure = installProgram(
        sandbox, QStringLiteral("DEFINE_DEVICE\nSRV = 0:5:0\n"
                                "DEFINE_VARIABLE\nINTEGER I\nCHAR LINE[%1]\n"
                                "DEFINE_START\nFOR (I = 1; I <= %1; I++)\n{\n    LINE = \"LINE, 'x'\"\n}\n"
                                "ip_server_open(5, 17272, ip_tcp)\n"
                                "DEFINE_EVENT\n"
                                "DATA_EVENT [SRV] { STRING: {\n"
                                "    IF (DATA.TEXT == 'live') { FOR (I = 1; I <= %2; I++) tcp_send('127.0.0.1', %3, LINE) }\n"
                                "    ELSE { FOR (I = 1; I <= %2; I++) tcp_send('127.0.0.1', %4, LINE) }\n"
                                "    SEND_STRING SRV, 'sent;'\n"
                                "} }\n")
                     .arg(Line)
                     .arg(Sends)
                     .arg(LivePort)
                     .arg(DeafServerPort)
                     .toLatin1());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QByteArray log;
    StartedRuntime yvcontrol(sandbox, QStringLiteral(YVCONTROL_PATH));
    QVERIFY(yvcontrol.started());
    QProcess& runtime = yvcontrol.process;
    gatherLog(runtime, log, this);
    QTcpSocket control;
    QVERIFY(connectWhenListening(control, 17272));
    const QRegularExpression dropped(
        QStringLiteral("tcp_send：程序发送快于发送所能完成；已丢弃 (\\d+) 次发送（(\\d+) 字节）"));
    const QRegularExpression unanswered(
        QStringLiteral("tcp_send：设备未应答，已丢弃发往它的 (\\d+) 次发送（(\\d+) 字节）"));
    // The sends and bytes of both warnings so far.
    const auto allDrops = [&] {
        const std::pair<qint64, qint64> past = countedDrops(log, dropped);
        const std::pair<qint64, qint64> failed = countedDrops(log, unanswered);
        return std::make_pair(past.first + failed.first, past.second + failed.second);
    };

    control.write("live");
    QCOMPARE(readUntilEnd(control, "sent;", 60000), QByteArray("sent;"));
    // Each send either came whole or was counted dropped, however late the sends' thread saw
    // its connection made or its data taken.
    std::pair<qint64, qint64> drops;
    const qint64 total = qint64(Sends) * Line;
    waitUntilAtLeast(
        [&] {
            drops = allDrops();
            return received + drops.second;
        },
        total);
    QVERIFY2(received + drops.second == total,
             qPrintable(QStringLiteral("%1 bytes came, %2 dropped").arg(received).arg(drops.second)));
    QCOMPARE(drops.second, drops.first * Line);
    qInfo("to the live server: %lld sends dropped", drops.first);

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const qint64 peakBefore = holdingsOf(runtime.processId()).peakRssKiB;
#endif
    control.write("deaf");
    QCOMPARE(readUntilEnd(control, "sent;", 60000), QByteArray("sent;"));
    // Every call for the deaf server is dropped: past its share while its first connection is
    // tried, else with a connection that failed or while the next is tried.
    std::pair<qint64, qint64> deafDrops;
    waitUntilAtLeast(
        [&] {
            const std::pair<qint64, qint64> all = allDrops();
            deafDrops = {all.first - drops.first, all.second - drops.second};
            return deafDrops.first;
        },
        qint64(Sends));
    qInfo("to the deaf server: %lld sends dropped", deafDrops.first);
    QVERIFY2(deafDrops.first == Sends, qPrintable(QString::number(deafDrops.first)));
    QCOMPARE(deafDrops.second, deafDrops.first * Line);
    QCOMPARE(received, total - drops.second);
    QCOMPARE(runtime.state(), QProcess::Running);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers keep freed memory and reserve their own.
    const qint64 grown = holdingsOf(runtime.processId()).peakRssKiB - peakBefore;
    QVERIFY2(grown < 32 * 1024, qPrintable(QString::number(grown)));
#endif
}

void ProgramPeersTest::runtimeSendsPastADeviceThatDoesNotAnswer_data()
{
    QTest::addColumn<QByteArray>("order");
    QTest::newRow("SIGTERM") << QByteArray("SIGTERM");
    QTest::newRow("reboot") << QByteArray("reboot");
}

// A press makes 3,000 tcp_send calls to a device that does not answer (a server whose queue of
// connections is full: each connection would wait 2 s). Sends to live devices made after it
// arrive while those calls are still being tried, the calls made while the device fails are
// dropped and counted, and an ordered end while sends to it are under way ends the runtime at
// once, saying what it gave up. The calls stay within what the built-in may queue (3,000 of
// 264 bytes as it counts them, under 1 MiB with the live ones): were the live calls refused
// for the deaf ones the sends' thread had not taken yet, the test would only show that thread
// was slow.
void ProgramPeersTest::runtimeSendsPastADeviceThatDoesNotAnswer()
{
    QFETCH(QByteArray, order);
    constexpr quint16 ControlPort = 17282;
    constexpr quint16 DeafServerPort = 17283;
    constexpr quint16 LiveTcpPort = 17284;
    constexpr quint16 LiveUdpPort = 17285;
    constexpr int LiveSends = 8;
    const DeafPort deaf(DeafServerPort);
    QVERIFY(deaf.ok());
    QTcpServer liveTcp;
    QVERIFY(liveTcp.listen(QHostAddress::LocalHost, LiveTcpPort));
    QByteArray tcpCame;
    connect(&liveTcp, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket* socket = liveTcp.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [&, socket] { tcpCame += socket->readAll(); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    QUdpSocket liveUdp;
    QVERIFY(liveUdp.bind(QHostAddress::LocalHost, LiveUdpPort));
    int udpCame = 0;
    connect(&liveUdp, &QUdpSocket::readyRead, this, [&] {
        while (liveUdp.hasPendingDatagrams())
            udpCame += liveUdp.receiveDatagram().data().startsWith("udp") ? 1 : 0;
    });

    RuntimeSandbox sandbox;
    const QString failure = installProgram(
        sandbox, QStringLiteral("DEFINE_DEVICE\nSRV = 0:5:0\n"
                                "DEFINE_VARIABLE\nINTEGER I\n"
                                "DEFINE_START\nip_server_open(5, %1, ip_tcp)\n"
                                "DEFINE_EVENT\n"
                                "DATA_EVENT [SRV] { STRING: {\n"
                                "    IF (DATA.TEXT == 'deaf') { FOR (I = 1; I <= 3000; I++) tcp_send('127.0.0.1', %2, 'POWER ON') }\n"
                                "    IF (DATA.TEXT == 'live') {\n"
                                "        FOR (I = 1; I <= %5; I++)\n"
                                "        {\n"
                                "            tcp_send('127.0.0.1', %3, \"'tcp', ITOA(I), ';'\")\n"
                                "            udp_send('127.0.0.1', %4, \"'udp', ITOA(I)\")\n"
                                "        }\n"
                                "    }\n"
                                "    IF (DATA.TEXT == 'reboot') {\n"
                                "        FOR (I = 1; I <= 100; I++) tcp_send('127.0.0.1', %2, 'POWER ON')\n"
                                "        reboot(0)\n"
                                "    }\n"
                                "    SEND_STRING SRV, 'done;'\n"
                                "} }\n")
                     .arg(ControlPort)
                     .arg(DeafServerPort)
                     .arg(LiveTcpPort)
                     .arg(LiveUdpPort)
                     .arg(LiveSends)
                     .toLatin1());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QByteArray log;
    StartedRuntime yvcontrol(sandbox, QStringLiteral(YVCONTROL_PATH));
    QVERIFY(yvcontrol.started());
    QProcess& runtime = yvcontrol.process;
    gatherLog(runtime, log, this);
    QTcpSocket control;
    QVERIFY(connectWhenListening(control, ControlPort));

    control.write("deaf");
    QCOMPARE(readUntilEnd(control, "done;", WaitMs), QByteArray("done;"));
    control.write("live");
    QCOMPARE(readUntilEnd(control, "done;", WaitMs), QByteArray("done;"));
    // Thousands of calls for the deaf device were made first; none of them stands in the way.
    const bool arrived = waitUntilAtLeast([&] { return tcpCame.count(';') + udpCame; }, 2 * LiveSends);
    QVERIFY2(arrived, qPrintable(QStringLiteral("%1 of %2 TCP sends and %3 of %2 UDP sends arrived")
                                     .arg(tcpCame.count(';'))
                                     .arg(LiveSends)
                                     .arg(udpCame)));
    for (int i = 1; i <= LiveSends; ++i)
        QVERIFY2(tcpCame.contains("tcp" + QByteArray::number(i) + ';'), tcpCame.constData());
    // The calls behind the connection that failed, and those made while the next one is tried,
    // are dropped and said.
    const QRegularExpression unanswered(
        QStringLiteral("tcp_send：设备未应答，已丢弃发往它的 (\\d+) 次发送（(\\d+) 字节），最后一个为 127.0.0.1:%1")
            .arg(DeafServerPort));
    QVERIFY2(waitUntilAtLeast([&] { return countedDrops(log, unanswered).first; }, 1, WaitMs),
             log.right(2000).constData());
    QCOMPARE(countedDrops(log, unanswered).second, countedDrops(log, unanswered).first * 8);

    // An ordered end while sends to the deaf device are under way.
    const QRegularExpression givenUp(
        QStringLiteral("tcp_send：运行时结束；已放弃尚未完成的 (\\d+) 次发送（(\\d+) 字节）"));
    if (order == "reboot") {
        control.write("reboot");
        QVERIFY(control.waitForBytesWritten(WaitMs));
    } else {
        control.write("deaf");
        QCOMPARE(readUntilEnd(control, "done;", WaitMs), QByteArray("done;"));
        ::kill(pid_t(runtime.processId()), SIGTERM);
    }
    // It ends at once; the guard is for a machine loaded far past its cores.
    QVERIFY2(runtime.waitForFinished(WaitMs), "the runtime did not end within a minute of the order");
    QCOMPARE(runtime.exitStatus(), QProcess::NormalExit);
    QCOMPARE(runtime.exitCode(), 0);
    log += runtime.readAll();
    if (order == "reboot") {
        // The sends of the handler that ordered the end were all still waiting for it.
        const std::pair<qint64, qint64> ended = countedDrops(log, givenUp);
        QVERIFY2(ended.first >= 1, log.right(2000).constData());
        QCOMPARE(ended.second, ended.first * 8);
    }
}

// Hardware addresses in both forms, from a program that yvcontrol runs: six numbers an
// address, or its text with the separator asked for. The namespace's two interfaces are given
// known addresses first.
void ProgramPeersTest::runtimeGivesHardwareAddresses()
{
    const QList<QStringList> settings{{"eth0", "56:44:7e:1b:d8:bc"}, {"veth-peer", "02:1a:2b:3c:4d:5e"}};
    for (const QStringList& setting : settings) {
        QProcess ip;
        ip.start(QStringLiteral("ip"), {"link", "set", "dev", setting.at(0), "address", setting.at(1)});
        QVERIFY(ip.waitForFinished(10000));
        QVERIFY2(ip.exitCode() == 0, ip.readAllStandardError().constData());
    }
    ProgramOnPort program("DEFINE_DEVICE\nSRV = 0:5:0\n"
                          "DEFINE_VARIABLE\nINTEGER MACS[4][6]\nCHAR TEXTS[4][20]\n"
                          "DEFINE_START\nip_server_open(5, 17209, ip_tcp)\n"
                          "DEFINE_EVENT\n"
                          "DATA_EVENT [SRV] { STRING: {\n"
                          "    MACS = get_mac_addr(0)\n"
                          "    TEXTS = get_mac_addr(58)\n"
                          "    SEND_STRING SRV, \"MACS[1], MACS[2], TEXTS[1], '/', TEXTS[2]\"\n"
                          "} }\n",
                          17209);
    QVERIFY2(program.failure().isEmpty(), qPrintable(program.failure()));
    QTcpSocket& client = program.client;
    client.write("?");
    const QByteArray expected = QByteArray::fromHex("021A2B3C4D5E"
                                                    "56447E1BD8BC") +
                                "02:1A:2B:3C:4D:5E/56:44:7E:1B:D8:BC";
    QCOMPARE(readUntil(client, expected.size()).toHex(' '), expected.toHex(' '));
}

// An address added to eth0 while the program runs restarts its clients: the program's TCP
// client connects again. The address goes away with the test.
void ProgramPeersTest::runtimeRestartsClientsWhenAnAddressIsAdded()
{
    const QString added = QStringLiteral("10.213.7.6/24");
    QTcpServer target;
    QVERIFY(target.listen(QHostAddress(QStringLiteral("10.213.7.1")), 17250));
    RuntimeSandbox sandbox;
    const QString failure =
        installProgram(sandbox, "DEFINE_START\nip_client_open(2, '10.213.7.1', 17250, ip_tcp)\n");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    StartedRuntime yvcontrol(sandbox, QStringLiteral(YVCONTROL_PATH));
    QVERIFY(yvcontrol.started());
    QVERIFY(target.waitForNewConnection(WaitMs));
    std::unique_ptr<QTcpSocket> first(target.nextPendingConnection());

    auto ip = [](const QString& verb, const QString& address) {
        QProcess process;
        process.start(QStringLiteral("ip"), {"addr", verb, address, "dev", "eth0"});
        return process.waitForFinished(10000) && process.exitCode() == 0;
    };
    QVERIFY(ip("add", added));
    const auto removeAddress = qScopeGuard([&] { ip("del", added); });
    QVERIFY2(target.waitForNewConnection(WaitMs), "the program's client did not connect again");
}

QTEST_GUILESS_MAIN(ProgramPeersTest)

#include "tst_programpeers.moc"
