// Listened controllers in-process: the link's listener against a scripted controller on
// 127.0.0.1:6139, with a compiled program that counts the events the controller raises.

#include "devices/devicelink.h"
#include "devices/devicemanager.h"
#include "host/configmanager.h"
#include "host/settingmanager.h"
#include "link/linkcommands.h"
#include "link/networkmanager.h"
#include "link/socketclient.h"
#include "tests/common/compiledprogram.h"
#include "tests/common/linkfixture.h"
#include "tests/common/linkpeer.h"
#include "tests/host/runtimetestsupport.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <algorithm>
#include <mutex>

namespace {
constexpr quint16 LinkPort = 6139;
// How long a wait for one thing may see nothing come on a machine loaded far past its cores.
constexpr int QuietMs = 30000;
constexpr int PeerSystem = 7;

const QByteArray Program = R"(
DEFINE_DEVICE
PEER_IO = 5001:18:7
PEER_SERIAL_1 = 5001:1:7
PEER_SERIAL_3 = 5001:3:7
PEER_SERIAL_8 = 5001:8:7

DEFINE_VARIABLE
INTEGER PUSHES
INTEGER RELEASES
INTEGER STRINGS
INTEGER TEXT_LENGTH
INTEGER FIRST_BYTE
INTEGER ONLINES_1
INTEGER ONLINES_8

DEFINE_EVENT
BUTTON_EVENT [PEER_IO, 15]
{
    PUSH: { PUSHES = PUSHES + 1 }
    RELEASE: { RELEASES = RELEASES + 1 }
}
DATA_EVENT [PEER_SERIAL_3]
{
    STRING:
    {
        STRINGS = STRINGS + 1
        TEXT_LENGTH = LENGTH_STRING(DATA.TEXT)
        FIRST_BYTE = DATA.TEXT[1]
    }
}
DATA_EVENT [PEER_SERIAL_1]
{
    ONLINE: { ONLINES_1 = ONLINES_1 + 1 }
}
DATA_EVENT [PEER_SERIAL_8]
{
    ONLINE: { ONLINES_8 = ONLINES_8 + 1 }
}
)";

// The console lines of the notices, as the notification center prints them (connection
// threads print some of theirs too).
std::mutex g_noticesMutex;
QStringList g_notices;
QtMessageHandler g_previousHandler = nullptr;

void collectNotices(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtDebugMsg) {
        std::lock_guard<std::mutex> lock(g_noticesMutex);
        g_notices << text;
    }
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

bool noticeSeen(const QString& text)
{
    std::lock_guard<std::mutex> lock(g_noticesMutex);
    return g_notices.contains(quotedNotice(text));
}

void forgetNotices()
{
    std::lock_guard<std::mutex> lock(g_noticesMutex);
    g_notices.clear();
}

// A scripted controller: takes the listener's connections on the link port, collects what it
// is sent and answers keep-alives while told to.
class FakeController
{
public:
    bool listen() { return m_server.listen(QHostAddress::LocalHost, LinkPort); }
    void close() { m_server.close(); }

    // The next connection the listener makes, waiting up to `timeoutMs`.
    bool accept(int timeoutMs)
    {
        if (!m_server.hasPendingConnections() && !m_server.waitForNewConnection(timeoutMs))
            return false;
        m_socket.reset(m_server.nextPendingConnection());
        m_parser = std::make_unique<LinkFrameParser>(
            LinkFrame::TcpPayloadBound, [this](const QByteArray& frame, int length) {
                const QByteArray payload = frame.left(length);
                if (answerKeepAlives && LinkPeer::isCommand(payload, LinkCommand::KeepAlive))
                    send(LinkCommand::KeepAliveAnswer);
                if (acknowledgeTexts && LinkPeer::isCommand(payload, LinkCommand::ControllerMessage))
                    send(LinkCommand::Acknowledgement, payload.mid(1, LinkFrame::PacketIdSize));
                m_received << payload;
            });
        QObject::connect(m_socket.get(), &QTcpSocket::readyRead,
                         [this] { m_parser->feed(m_socket->readAll()); });
        m_received.clear();
        return true;
    }
    QTcpSocket* socket() const { return m_socket.get(); }
    bool connected() const { return m_socket && m_socket->state() == QAbstractSocket::ConnectedState; }

    void send(quint8 command, const QByteArray& data = QByteArray())
    {
        LinkFrameBuffer buffer(64);
        buffer.setFrame(command, data);
        buffer.seal();
        m_socket->write(buffer.frame());
    }
    void sendText(quint32 id, const QByteArray& text)
    {
        LinkFrameBuffer buffer(64);
        buffer.setReliableFrame(id, LinkCommand::ControllerMessage, text);
        buffer.seal();
        m_socket->write(buffer.frame());
    }

    // Runs the event loop until a frame satisfies `match` (taken out and returned) or the time
    // is up (an empty array).
    QByteArray take(const std::function<bool(const QByteArray&)>& match, int timeoutMs = QuietMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        forever
        {
            for (int i = 0; i < m_received.size(); ++i) {
                if (match(m_received.at(i)))
                    return m_received.takeAt(i);
            }
            if (deadline.hasExpired())
                return QByteArray();
            QTest::qWait(5);
        }
    }
    // The texts of the reliable packets received within `ms`, each id once.
    QStringList textsWithin(int ms)
    {
        QTest::qWait(ms);
        QStringList texts;
        QSet<quint32> ids;
        for (const QByteArray& frame : qAsConst(m_received)) {
            if (LinkPeer::isCommand(frame, LinkCommand::ControllerMessage) &&
                !ids.contains(LinkPeer::reliableId(frame))) {
                ids.insert(LinkPeer::reliableId(frame));
                texts << QString::fromUtf8(LinkPeer::reliableText(frame));
            }
        }
        m_received.clear();
        return texts;
    }
    QVector<QByteArray>& received() { return m_received; }

    bool answerKeepAlives = true;
    bool acknowledgeTexts = false;

private:
    QTcpServer m_server;
    std::unique_ptr<QTcpSocket> m_socket;
    std::unique_ptr<LinkFrameParser> m_parser;
    QVector<QByteArray> m_received;
};

std::function<bool(const QByteArray&)> acknowledgementOf(quint32 id)
{
    return [id](const QByteArray& payload) {
        return LinkPeer::isCommand(payload, LinkCommand::Acknowledgement) &&
               LinkPeer::reliableId(payload) == id;
    };
}

std::function<bool(const QByteArray&)> textIs(const QByteArray& text)
{
    return LinkPeer::reliable(LinkCommand::ControllerMessage, text);
}
} // namespace

class TestDeviceListener : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void registersAndAsksForSystemNumber();
    void peerTextsRaiseEvents_data();
    void peerTextsRaiseEvents();
    void repeatedPacketIsHandledOnce();
    void programTextsAreResentUntilAcknowledged();
    void portStatesOfPeersAreNotPassedOn();
    void silentPeerIsDroppedAndReconnected();
    void setupWaitsForTheConnection();
    void listenListKeepsOneListenerPerAddress();

private:
    int listenStatus(const QString& address) const
    {
        return m_manager->listenStatus({address}).value(address, -1);
    }
    double number(const char* name) const { return m_program->number(QString::fromLatin1(name)); }

    NetworkManager* m_manager = nullptr;
    std::unique_ptr<CompiledProgram> m_program;
    FakeController m_peer;
    quint32 m_nextId = 100;
};

void TestDeviceListener::initTestCase()
{
    prepareLinkTestProcess();
    // The identity the runtime gives itself at start-up, which the registration carries.
    QCoreApplication::setApplicationVersion(ConfigManager::instance()->applicationVersion());
    g_previousHandler = qInstallMessageHandler(collectNotices);
    m_manager = NetworkManager::instance();
    m_program = std::make_unique<CompiledProgram>(Program);
    QVERIFY(m_program->isLoaded());
    QVERIFY(m_peer.listen());
}

void TestDeviceListener::cleanupTestCase()
{
    m_manager->setListenAddresses({});
    QTest::qWait(50);
    qInstallMessageHandler(g_previousHandler);
}

void TestDeviceListener::registersAndAsksForSystemNumber()
{
    QCOMPARE(listenStatus("127.0.0.1"), 0);
    QElapsedTimer clock;
    clock.start();
    m_manager->setListenAddresses({"127.0.0.1"});
    QVERIFY(m_peer.accept(QuietMs));
    QTRY_COMPARE_WITH_TIMEOUT(listenStatus("127.0.0.1"), 1, QuietMs);
    // An IPv4 address mapped into IPv6 names the same controller.
    QCOMPARE(listenStatus("::ffff:127.0.0.1"), 1);

    m_peer.send(LinkCommand::RegistrationRequest, QByteArray(1, '\x01'));
    const QByteArray registration =
        m_peer.take([](const QByteArray& p) { return LinkPeer::isCommand(p, LinkCommand::Registration); });
    QCOMPARE(registration.mid(1), QByteArray("3:100:master:2.3.15.008"));

    // Asked every 300 ms, each time as a new packet, until the controller answers. Timed from
    // before the connection began, so the second ask cannot come within 300 ms of it however
    // late the test takes the asks.
    const QByteArray first = m_peer.take(textIs("sys:1"));
    const QByteArray second = m_peer.take(textIs("sys:1"));
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    QVERIFY(LinkPeer::reliableId(first) != LinkPeer::reliableId(second));
    QVERIFY2(clock.elapsed() >= 250, qPrintable(QString::number(clock.elapsed())));

    const quint32 answer = ++m_nextId;
    m_peer.sendText(answer, "sys:7");
    QVERIFY(!m_peer.take(acknowledgementOf(answer)).isEmpty());
    // Every serial port of the controller comes online for the program.
    QTRY_COMPARE_WITH_TIMEOUT(number("ONLINES_8"), 1.0, QuietMs);
    QCOMPARE(number("ONLINES_1"), 1.0);
    QVERIFY(noticeSeen("Online Event: 5001:8:7"));
    m_peer.textsWithin(100);
    QVERIFY(!m_peer.textsWithin(700).contains("sys:1"));
    // Keep-alives go on, and are answered.
    QVERIFY(!m_peer.take([](const QByteArray& p) { return LinkPeer::isCommand(p, LinkCommand::KeepAlive); })
                 .isEmpty());
}

void TestDeviceListener::peerTextsRaiseEvents_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("pushes");
    QTest::addColumn<int>("releases");
    QTest::addColumn<int>("strings");
    QTest::addColumn<QString>("notice");

    QTest::newRow("push") << QByteArray("io:7:0:15") << 1 << 0 << 0 << "got push event: [5001:18:7, 15]";
    QTest::newRow("release") << QByteArray("io:7:1:15") << 0 << 1 << 0
                             << "got release event: [5001:18:7, 15]";
    QTest::newRow("other edge") << QByteArray("io:7:5:15") << 0 << 0 << 0 << QString();
    QTest::newRow("no system") << QByteArray("io:-1:0:15") << 0 << 0 << 0 << QString();
    QTest::newRow("no channel") << QByteArray("io:7:0:-1") << 0 << 0 << 0 << QString();
    QTest::newRow("one colon") << QByteArray("io:7:0") << 0 << 0 << 0 << QString();
    QTest::newRow("other channel") << QByteArray("io:7:0:16") << 0 << 0 << 0
                                   << "got push event: [5001:18:7, 16]";
    QTest::newRow("string") << QByteArray("string:7:3:hello") << 0 << 0 << 1
                            << "[5001:3:7]got port data: hello";
    QTest::newRow("string with colons")
        << QByteArray("string:7:3:a:b") << 0 << 0 << 1 << "[5001:3:7]got port data: a:b";
    QTest::newRow("line ends") << QByteArray("string:7:3:\r\n") << 0 << 0 << 1
                               << "[5001:3:7]got port data: 0D 0A ";
    QTest::newRow("string one colon") << QByteArray("string:7:3") << 0 << 0 << 0 << QString();
    QTest::newRow("bad system number") << QByteArray("sys:x") << 0 << 0 << 0 << QString();
}

void TestDeviceListener::peerTextsRaiseEvents()
{
    QFETCH(QByteArray, text);
    QFETCH(int, pushes);
    QFETCH(int, releases);
    QFETCH(int, strings);
    QFETCH(QString, notice);
    QVERIFY(m_peer.connected());
    const double pushesBefore = number("PUSHES");
    const double releasesBefore = number("RELEASES");
    const double stringsBefore = number("STRINGS");
    forgetNotices();

    const quint32 id = ++m_nextId;
    m_peer.sendText(id, text);
    // Malformed texts are acknowledged all the same.
    QVERIFY(!m_peer.take(acknowledgementOf(id)).isEmpty());
    if (!notice.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(noticeSeen(notice), QuietMs);
    else
        QTest::qWait(200);
    QCOMPARE(number("PUSHES"), pushesBefore + pushes);
    QCOMPARE(number("RELEASES"), releasesBefore + releases);
    QCOMPARE(number("STRINGS"), stringsBefore + strings);
    if (text == "string:7:3:hello") {
        QCOMPARE(number("TEXT_LENGTH"), 5.0);
        QCOMPARE(number("FIRST_BYTE"), double('h'));
    }
}

void TestDeviceListener::repeatedPacketIsHandledOnce()
{
    const double before = number("PUSHES");
    const quint32 id = ++m_nextId;
    m_peer.sendText(id, "io:7:0:15");
    m_peer.sendText(id, "io:7:0:15");
    QVERIFY(!m_peer.take(acknowledgementOf(id)).isEmpty());
    QVERIFY(!m_peer.take(acknowledgementOf(id)).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(number("PUSHES"), before + 1, QuietMs);
    QTest::qWait(200);
    QCOMPARE(number("PUSHES"), before + 1);
}

void TestDeviceListener::programTextsAreResentUntilAcknowledged()
{
    m_peer.textsWithin(50);
    emit DeviceManager::instance()->link()->sendListenString(5001, 1, PeerSystem, "abc");
    const QByteArray string = m_peer.take(textIs("string:5001:1:7:abc"));
    QVERIFY(!string.isEmpty());
    // Not acknowledged: the same packet comes again.
    const QByteArray again = m_peer.take(textIs("string:5001:1:7:abc"));
    QCOMPARE(LinkPeer::reliableId(again), LinkPeer::reliableId(string));
    m_peer.send(LinkCommand::Acknowledgement, string.mid(1, LinkFrame::PacketIdSize));
    QTest::qWait(100);
    m_peer.received().clear();
    QVERIFY(!m_peer.textsWithin(700).contains("string:5001:1:7:abc"));

    // Each request as its own text, in the order made (acknowledged from now on).
    m_peer.acknowledgeTexts = true;
    DeviceLink* link = DeviceManager::instance()->link();
    emit link->sendListenCommand(5001, 2, PeerSystem, "set baud 9600,n,8,1");
    emit link->setupPort(5001, 9, PeerSystem, 3, 1);
    emit link->queryDeviceState(5001, 9, PeerSystem, 3);
    emit link->cancelToItem();
    // Gathered until all four came (a packet sent again before its acknowledgement counts once).
    QStringList texts;
    QTRY_VERIFY_WITH_TIMEOUT((texts += m_peer.textsWithin(50), texts.removeDuplicates(), texts.size() >= 4),
                             QuietMs);
    QCOMPARE(texts, (QStringList{"command:5001:2:7:set baud 9600,n,8,1", "setup:5001:9:7:3:1",
                                 "query:5001:9:7:3", "cancelTo:"}));
}

// A port state that a listened controller reports reaches the program's waiting callers, but
// is not sent on to other connections: controllers listening to each other would otherwise
// pass it back and forth for ever. The same holds for a cancel of held items.
void TestDeviceListener::portStatesOfPeersAreNotPassedOn()
{
    LinkPeer controller;
    QVERIFY(controller.connectTo(m_manager->serverPort()));
    QVERIFY(!controller.waitForCommand(LinkCommand::RegistrationRequest).isEmpty());
    QVERIFY(controller.send(LinkCommand::Registration, "3:100:master:2.3.15.008"));
    QVERIFY(controller.send(LinkCommand::KeepAlive));
    QVERIFY(!controller.waitForCommand(LinkCommand::KeepAliveAnswer).isEmpty());

    QSignalSpy states(DeviceManager::instance(), &DeviceManager::gotPortStatus);
    const quint32 id = ++m_nextId;
    m_peer.sendText(id, "query:5001:9:7:3:1");
    QVERIFY(states.wait(QuietMs));
    QCOMPARE(states.first(), (QVariantList{PeerSystem, 9, 3, 1}));
    const auto isQuery = [](const QByteArray& p) {
        return LinkPeer::isCommand(p, LinkCommand::ControllerMessage) &&
               LinkPeer::reliableText(p).startsWith("query:");
    };
    QVERIFY(controller.waitFor(isQuery, 500).isEmpty());

    // A state of this controller's own ports still goes out.
    emit DeviceManager::instance()->gotPortStatus(0, 9, 4, 1);
    const QByteArray own = controller.waitFor(isQuery);
    const QByteArray system = QByteArray::number(SettingManager::instance()->systemNumber());
    QCOMPARE(LinkPeer::reliableText(own), "query:5001:9:" + system + ":4:1");

    // A cancel asked for by another controller is not passed to the listened one.
    m_peer.textsWithin(50);
    QVERIFY(controller.sendReliable(1, LinkCommand::ControllerMessage, "cancelTo:"));
    QVERIFY(!controller.waitFor(acknowledgementOf(1)).isEmpty());
    QVERIFY(!m_peer.textsWithin(400).contains("cancelTo:"));
}

// Three keep-alives without an answer, about 6 s: the listener drops the connection, connects
// again and asks for the system number again.
void TestDeviceListener::silentPeerIsDroppedAndReconnected()
{
    m_peer.answerKeepAlives = false;
    m_peer.received().clear();
    QElapsedTimer silence;
    silence.start();
    QTRY_VERIFY_WITH_TIMEOUT(!m_peer.connected(), QuietMs);
    const qint64 dropped = silence.elapsed();
    qInfo("silent controller dropped after %lld ms", dropped);
    // Counted, not timed: the third keep-alive left unanswered ends it, a tick after it went.
    const auto keepAlives =
        std::count_if(m_peer.received().begin(), m_peer.received().end(),
                      [](const QByteArray& p) { return LinkPeer::isCommand(p, LinkCommand::KeepAlive); });
    QCOMPARE(int(keepAlives), 3);
    QVERIFY2(dropped >= 4500, qPrintable(QString::number(dropped)));
    QTRY_COMPARE_WITH_TIMEOUT(listenStatus("127.0.0.1"), 0, QuietMs);

    m_peer.answerKeepAlives = true;
    QVERIFY(m_peer.accept(QuietMs));
    QVERIFY(!m_peer.take(textIs("sys:1")).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(listenStatus("127.0.0.1"), 1, QuietMs);
    // A controller reporting this controller's own number brings nothing online.
    const quint32 id = ++m_nextId;
    m_peer.sendText(id, QByteArray("sys:") + QByteArray::number(SettingManager::instance()->systemNumber()));
    QVERIFY(!m_peer.take(acknowledgementOf(id)).isEmpty());
    QTest::qWait(200);
    QCOMPARE(number("ONLINES_1"), 1.0);
}

// A set-up made while the controller is away is delivered once it is back, within the resend
// time; a string made meanwhile is not.
void TestDeviceListener::setupWaitsForTheConnection()
{
    m_peer.close();
    m_peer.socket()->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(listenStatus("127.0.0.1"), 0, QuietMs);
    DeviceLink* link = DeviceManager::instance()->link();
    emit link->sendListenString(5001, 1, PeerSystem, "lost");
    emit link->setupPort(5001, 9, PeerSystem, 2, 0);
    QTest::qWait(1500);
    QVERIFY(m_peer.listen());
    QVERIFY(m_peer.accept(QuietMs));
    QStringList texts;
    // Gathered, not taken anew: the check after the wait takes the texts once more.
    QTRY_VERIFY_WITH_TIMEOUT((texts += m_peer.textsWithin(50), texts.contains("setup:5001:9:7:2:0")),
                             QuietMs);
    QVERIFY(!texts.contains("string:5001:1:7:lost"));
}

void TestDeviceListener::listenListKeepsOneListenerPerAddress()
{
    QTRY_COMPARE_WITH_TIMEOUT(listenStatus("127.0.0.1"), 1, QuietMs);
    // The same list again, the same address written otherwise, and a text that is no address:
    // the one connection stays, and the address takes one place in the list.
    m_manager->setListenAddresses({"127.0.0.1", "::ffff:127.0.0.1", "controller"});
    QTest::qWait(1000);
    QVERIFY(m_peer.connected());
    QVERIFY(!m_peer.accept(0));
    QCOMPARE(m_manager->listenAddresses(), QStringList{"127.0.0.1"});

    // Taken out of the list, its listener goes and the connection ends.
    m_manager->setListenAddresses({});
    QTRY_VERIFY_WITH_TIMEOUT(!m_peer.connected(), QuietMs);
    QCOMPARE(listenStatus("127.0.0.1"), 0);
}

QTEST_GUILESS_MAIN(TestDeviceListener)
#include "tst_devicelistener.moc"
