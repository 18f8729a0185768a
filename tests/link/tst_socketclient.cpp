#include "devices/devicemanager.h"
#include "host/settingmanager.h"
#include "link/linkframe.h"
#include "link/linkframebuffer.h"
#include "link/linkframeparser.h"
#include "link/networkmanager.h"
#include "link/socketclient.h"
#include "link/socketclientprivate.h"
#include "model/postedevents.h"
#include "tests/common/contextfixture.h"
#include "tests/common/linkfixture.h"
#include "tests/common/linkpeer.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <atomic>

#include <functional>
#include <memory>

#include <poll.h>
#include <sys/socket.h>

// A real connection over loopback: the test accepts the descriptor itself and hands it to a
// SocketClient living in the test thread, and a QTcpSocket plays the panel. The client's
// signals are cut off from the NetworkManager, so nothing here applies settings or reaches a
// program through the registry; the tests watch the signals instead.
namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// How long a wait for one thing may see nothing come on a machine loaded far past its cores.
constexpr int QuietMs = 30000;

bool waitUntil(const std::function<bool()>& condition, int timeout = QuietMs)
{
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

QByteArray packetId(quint32 id)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(id, bytes.data());
    return bytes;
}

// The console's lines while collected; the notices come in the test's own thread.
QStringList g_consoleLines;
QtMessageHandler g_previousHandler = nullptr;

void collectConsoleLines(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtDebugMsg)
        g_consoleLines << text;
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

// The peer's reset has reached the socket.
bool wasReset(int descriptor)
{
    pollfd entry{descriptor, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLERR | POLLHUP)) != 0;
}

class DescriptorServer : public QTcpServer
{
public:
    QVector<qintptr> descriptors;

protected:
    void incomingConnection(qintptr descriptor) override { descriptors << descriptor; }
};

// The peer's side: every frame it receives, with the time it arrived.
class Panel
{
public:
    struct Received
    {
        QByteArray payload;
        qint64 at;
    };

    Panel() : parser(LinkFrame::TcpPayloadBound)
    {
        clock.start();
        parser.setFrameHandler([this](const QByteArray& frame, int length) {
            QVERIFY(LinkFrame::sumMatches(frame, length));
            const QByteArray payload = frame.left(length);
            received.append({payload, clock.elapsed()});
            if (autoAck && payload.size() >= 5 && autoAck(payload))
                send(33, payload.mid(1, 4));
        });
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            const QByteArray bytes = socket.readAll();
            raw += bytes;
            parser.feed(bytes);
        });
    }

    void send(quint8 command, const QByteArray& data)
    {
        LinkFrameBuffer buffer(64);
        buffer.setFrame(command, data);
        buffer.seal();
        socket.write(buffer.frame());
        socket.flush();
    }
    void sendReliable(quint32 id, quint8 command, const QByteArray& text)
    {
        send(command, packetId(id) + text);
    }

    QVector<QByteArray> payloads(quint8 command) const
    {
        QVector<QByteArray> list;
        for (const Received& r : received) {
            if (quint8(r.payload.at(0)) == command)
                list << r.payload.mid(1);
        }
        return list;
    }
    int count(quint8 command) const { return payloads(command).size(); }
    // The reliable packets of a command: their texts, in arrival order (repeats included).
    QVector<QByteArray> reliableTexts(quint8 command) const
    {
        QVector<QByteArray> list;
        for (const QByteArray& p : payloads(command))
            list << p.mid(4);
        return list;
    }
    int sendsOf(quint32 id, quint8 command) const
    {
        int n = 0;
        for (const QByteArray& p : payloads(command))
            n += qFromBigEndian<quint32>(p.constData()) == id;
        return n;
    }

    // Everything sent before this keep-alive has been handled once its answer is back.
    bool sync()
    {
        const int before = count(22);
        send(21, {});
        return waitUntil([&] { return count(22) > before; });
    }

    QTcpSocket socket;
    LinkFrameParser parser;
    QByteArray raw;
    QVector<Received> received;
    QElapsedTimer clock;
    std::function<bool(const QByteArray& payload)> autoAck;
};

struct Link
{
    bool open()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        panel.socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!waitUntil([&] { return !server.descriptors.isEmpty(); }))
            return false;
        client.reset(new SocketClient(server.descriptors.first()));
        QObject::disconnect(client.get(), nullptr, NetworkManager::instance(), nullptr);
        QObject::connect(client.get(), &SocketClient::notify,
                         [this](const QString& t) { log << "notify " + t; });
        QObject::connect(client.get(), &SocketClient::changeSystemNumber,
                         [this](int n) { log << QStringLiteral("changeSystemNumber %1").arg(n); });
        QObject::connect(client.get(), &SocketClient::makeDHCP,
                         [this](const QString& mac) { log << "makeDHCP " + mac; });
        QObject::connect(client.get(), &SocketClient::makeStaticIp,
                         [this](const QString& ip, const QString& mask, const QString& gw, const QString& dns,
                                const QString& mac) {
                             log << "makeStaticIp " + QStringList{ip, mask, gw, dns, mac}.join('|');
                         });
        QObject::connect(client.get(), &SocketClient::queryListenStatus,
                         [this](const QString& t) { log << "queryListenStatus " + t; });
        QObject::connect(client.get(), &SocketClient::getDeviceId,
                         [this](int id) { log << QStringLiteral("getDeviceId %1").arg(id); });
        return waitUntil([&] { return panel.count(25) >= 1; });
    }

    bool registerAs(const QByteArray& text)
    {
        panel.send(31, text);
        return panel.sync();
    }

    DescriptorServer server;
    Panel panel;
    std::unique_ptr<SocketClient> client;
    QStringList log;
};

// Counts the program's posted input without running it.
class InputCounter : public QObject
{
public:
    QStringList events;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (int(event->type())) {
        case PostedEventType::ButtonPressed: {
            auto* e = static_cast<ButtonPressedEvent*>(event);
            events << QStringLiteral("press %1 %2").arg(e->device).arg(e->channel);
            return true;
        }
        case PostedEventType::ButtonReleased: {
            auto* e = static_cast<ButtonReleasedEvent*>(event);
            events << QStringLiteral("release %1 %2").arg(e->device).arg(e->channel);
            return true;
        }
        case PostedEventType::LevelChange: {
            auto* e = static_cast<ButtonLevelChangeEvent*>(event);
            events << QStringLiteral("level %1 %2 %3").arg(e->device).arg(e->level).arg(e->value);
            return true;
        }
        default:
            return false;
        }
    }
};

// Swallows the queued quit of a reboot order, which would end every later wait of the test.
class QuitCatcher : public QObject
{
public:
    int caught = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::MetaCall) {
            ++caught;
            return true;
        }
        return false;
    }
};

} // namespace

class TestSocketClient : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        prepareTestProcess();
        NetworkManager::setServerPort(0);
        DeviceManager::instance();
        endLinkWithApplication();
    }

    void firstFrameAndKeepAliveByteByByte();
    void servedFromItsOwnThread();
    void resetBeforeTakenIn();
    void registration_data();
    void registration();
    void acknowledgedPacketIsNotResent();
    void resendGiveUpAndWatchdog();
    void overflowQueue();
    void duplicateInputPostsOnce();
    void acknowledgementLeavesBeforeInputIsHandled();
    void seenIdsGrowInOrder();
    void textCommands_data();
    void textCommands();
    void rebootOrder();
    void dhcpPlaceholderKeepsTheStoredMac();
    void noticesOnlyForMonitors_data();
    void noticesOnlyForMonitors();
    void requests_data();
    void requests();
    void newerLevelReplacesUnacknowledged();
    void longPanelTexts_data();
    void longPanelTexts();
    void propertyReports_data();
    void propertyReports();
};

void TestSocketClient::firstFrameAndKeepAliveByteByByte()
{
    Link link;
    QVERIFY(link.open());
    // The request to register comes again every second: on a slow machine it may be there twice.
    QVERIFY(link.panel.raw.startsWith(hex("59 56 00 00 00 02 19 01 1A AC")));

    auto* socket = link.client->findChild<QTcpSocket*>();
    QVERIFY(socket);
    QSignalSpy reads(socket, &QTcpSocket::readyRead);
    for (char byte : hex("59 56 00 00 00 01 15 15 AC")) {
        link.panel.socket.write(&byte, 1);
        link.panel.socket.flush();
        QVERIFY(reads.wait(QuietMs));
    }
    QTRY_VERIFY_WITH_TIMEOUT(link.panel.raw.contains(hex("59 56 00 00 00 01 16 16 AC")), QuietMs);
    QCOMPARE(reads.count(), 9);
}

// As the link server runs it: made in one thread, then moved into a thread of its own, with
// requests queued in from the main thread.
void TestSocketClient::servedFromItsOwnThread()
{
    DescriptorServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    Panel panel;
    panel.socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QTRY_VERIFY_WITH_TIMEOUT(!server.descriptors.isEmpty(), QuietMs);

    QThread thread;
    auto* client = new SocketClient(server.descriptors.first());
    QObject::disconnect(client, nullptr, NetworkManager::instance(), nullptr);
    client->moveToThread(&thread);
    connect(&thread, &QThread::finished, client, &QObject::deleteLater);
    // Counted where the client dies, in its own thread; an atomic so that the main thread's
    // read after the join needs no lock.
    std::atomic<int> ended{0};
    connect(client, &QObject::destroyed, [&ended] { ended.fetch_add(1); });
    thread.start();

    QTRY_VERIFY_WITH_TIMEOUT(panel.count(25) >= 1, QuietMs);
    panel.send(31, "1:10002:Panel:1.0");
    QVERIFY(panel.sync());
    QTRY_COMPARE_WITH_TIMEOUT(client->deviceId(), 10002, QuietMs);
    emit client->panelRequests()->sendCommand(10002, "from main");
    QTRY_COMPARE_WITH_TIMEOUT(panel.reliableTexts(30).value(0), QByteArray("from main"), QuietMs);
    // Unacknowledged, so the connection thread's tick resends it.
    QTRY_VERIFY_WITH_TIMEOUT(panel.count(30) >= 2, QuietMs);

    thread.quit();
    QVERIFY(thread.wait(QuietMs));
    QCOMPARE(ended.load(), 1);
}

// A peer that reset the connection before the server took it in, as a connect scan does: the
// first request's write fails while the client is being made, before anyone could hear of the
// end. The end still comes once the client runs, and the peer is logged coming and going.
void TestSocketClient::resetBeforeTakenIn()
{
    g_consoleLines.clear();
    g_previousHandler = qInstallMessageHandler(collectConsoleLines);
    const auto restore = qScopeGuard([] { qInstallMessageHandler(g_previousHandler); });
    DescriptorServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    LinkPeer scan;
    QVERIFY(scan.connectTo(server.serverPort()));
    scan.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!server.descriptors.isEmpty(), QuietMs);
    const int descriptor = int(server.descriptors.first());
    QTRY_VERIFY_WITH_TIMEOUT(wasReset(descriptor), QuietMs);

    SocketClient client(descriptor);
    QSignalSpy ended(&client, &SocketClient::disconnected);
    QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), QuietMs);
    // The notification center writes each notice quoted.
    QTRY_COMPARE_WITH_TIMEOUT(
        g_consoleLines, (QStringList{"\"connected with 127.0.0.1\"", "\"Disconnected from 127.0.0.1\""}),
        QuietMs);
}

void TestSocketClient::registration_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("id");
    QTest::addColumn<QStringList>("log");
    QTest::newRow("panel") << QByteArray("2:10002:Panel:1.0") << 2 << 10002
                           << QStringList{"getDeviceId 10002",
                                          "notify Connected with device: Panel, version 1.0, id 10002"};
    QTest::newRow("controller") << QByteArray("3:100:Master:2.0") << 3 << 100 << QStringList();
    QTest::newRow("empty fields skipped")
        << QByteArray("2::10002:Panel:1.0") << 2 << 10002
        << QStringList{"getDeviceId 10002", "notify Connected with device: Panel, version 1.0, id 10002"};
    QTest::newRow("no version") << QByteArray("2:10002:Panel") << -1 << -1 << QStringList();
    QTest::newRow("negative id") << QByteArray("2:-4:Panel:1.0") << -1 << -1 << QStringList();
}

void TestSocketClient::registration()
{
    QFETCH(QByteArray, text);
    QFETCH(int, type);
    QFETCH(int, id);
    QFETCH(QStringList, log);
    Link link;
    QVERIFY(link.open());
    QVERIFY(link.registerAs(text));
    QCOMPARE(link.client->clientType(), type);
    QCOMPARE(link.client->deviceId(), id);
    QCOMPARE(link.log, log);
    if (type == -1) {
        // Unregistered peers are asked again every second.
        QTRY_VERIFY_WITH_TIMEOUT(link.panel.count(25) >= 2, QuietMs);
    } else {
        // Asked until registered (more than once on a slow machine), then never again: not in
        // the next second's ask, nor in one sent before the round trip after it.
        const int asked = link.panel.count(25);
        QTest::qWait(1400);
        QVERIFY(link.panel.sync());
        QCOMPARE(link.panel.count(25), asked);
    }
}

void TestSocketClient::acknowledgedPacketIsNotResent()
{
    Link link;
    QVERIFY(link.open());
    QVERIFY(link.registerAs("2:10002:Panel:1.0"));
    link.panel.autoAck = [](const QByteArray&) { return true; };
    emit link.client->panelRequests()->sendCommand(10002, "power on");
    QTRY_VERIFY_WITH_TIMEOUT(link.panel.count(30) >= 1, QuietMs);
    // Once the acknowledgement is handled (a busy machine may have resent the packet before it
    // came), nothing more: an unheeded one would bring a resend every 200 ms for 5 s.
    QVERIFY(link.panel.sync());
    const int sent = link.panel.count(30);
    QTest::qWait(800);
    QVERIFY(link.panel.sync());
    QCOMPARE(link.panel.reliableTexts(30), QVector<QByteArray>(sent, "power on"));
}

// Slow: runs the whole 5 s resend window and the 11 s watchdog of one silent peer.
void TestSocketClient::resendGiveUpAndWatchdog()
{
    Link link;
    QVERIFY(link.open());
    // Counted from before the panel's last frame: the drop may not come sooner than this says,
    // however the machine schedules the test. A busy machine may drop it later.
    QElapsedTimer silence;
    silence.start();
    QVERIFY(link.registerAs("2:10002:Panel:1.0"));
    QSignalSpy ended(link.client.get(), &SocketClient::disconnected);
    const qint64 written = link.panel.clock.elapsed();
    emit link.client->panelRequests()->sendCommand(10002, "x");

    QVERIFY(ended.wait(60000));
    const qint64 droppedAfter = silence.elapsed();
    QVERIFY2(droppedAfter >= 10000, QByteArray::number(droppedAfter).constData());

    // Written once, then at every 200 ms tick from 300 ms to 5000 ms of age, then given up. A
    // busy machine misses ticks, never adds one: at most one resend a tick (one that never gave
    // up would send twice as many before the drop), the first not before 300 ms of age. Arrival
    // times are no earlier than the sending.
    QVector<qint64> times;
    for (const auto& r : link.panel.received) {
        if (quint8(r.payload.at(0)) == 30)
            times << r.at;
    }
    QVERIFY2(times.size() >= 3 && times.size() <= 26, QByteArray::number(times.size()).constData());
    QVERIFY2(times[1] - written >= 300, QByteArray::number(times[1] - written).constData());
    // Resent over the window, not only at its start.
    QVERIFY2(times.last() - written >= 3000, QByteArray::number(times.last() - written).constData());
}

// What is held is read from the client itself; the wire shows only what a busy machine lets the
// timer resend, so a resend is awaited only where nothing else is asked of the thread.
void TestSocketClient::overflowQueue()
{
    using namespace SocketClientLimits;
    Link link;
    QVERIFY(link.open());
    QVERIFY(link.registerAs("2:10002:Panel:1.0"));
    // The slots are acknowledged as they come; the packets beyond them stay pending.
    link.panel.autoAck = [](const QByteArray& p) {
        return quint8(p.at(0)) == 30 && qFromBigEndian<quint32>(p.constData() + 1) <= quint32(ResendSlots);
    };
    for (int i = 0; i < ResendSlots + 2; ++i)
        emit link.client->panelRequests()->sendCommand(10002, QByteArray::number(i));
    const quint32 first = ResendSlots + 1, second = ResendSlots + 2;
    // Sent in this thread without its event loop running: nothing was answered or aged yet.
    QVERIFY(link.client->isPending(1) && link.client->isPending(first) && link.client->isPending(second));
    QVERIFY(waitUntil([&] { return link.panel.count(30) >= ResendSlots + 2; }));
    QVERIFY(link.panel.sync());
    for (quint32 id = 1; id <= quint32(ResendSlots); ++id)
        QVERIFY2(!link.client->isPending(id), QByteArray::number(id).constData());
    // Packets beyond the slots are resent like the others (given up at 5 s of age, which a tick
    // every 200 ms reaches only on a thread starved for seconds).
    QVERIFY(
        waitUntil([&] { return link.panel.sendsOf(first, 30) >= 2 && link.panel.sendsOf(second, 30) >= 2; }));

    link.panel.send(33, packetId(first));
    QVERIFY(link.panel.sync());
    QVERIFY(!link.client->isPending(first));
    // A packet sent now is resent at a tick that would resend any older one still waiting; the
    // acknowledged ones are not, whether or not a busy machine resent them before their
    // acknowledgement was read.
    QVector<int> sendsBefore;
    for (quint32 id = 1; id <= first; ++id)
        sendsBefore << link.panel.sendsOf(id, 30);
    const quint32 third = ResendSlots + 3;
    emit link.client->panelRequests()->sendCommand(10002, "z");
    QVERIFY(waitUntil([&] { return link.panel.sendsOf(third, 30) >= 2; }));
    for (quint32 id = 1; id <= first; ++id)
        QCOMPARE(link.panel.sendsOf(id, 30), sendsBefore[int(id) - 1]);

    // A full overflow list gives up its oldest packet rather than grow; the last one, sent when
    // the list was full, is kept.
    Link flooded;
    QVERIFY(flooded.open());
    QVERIFY(flooded.registerAs("2:10002:Panel:1.0"));
    const quint32 last = ResendSlots + OverflowBound + 1;
    flooded.panel.autoAck = [first, last](const QByteArray& p) {
        const quint32 id = qFromBigEndian<quint32>(p.constData() + 1);
        return quint8(p.at(0)) == 30 && id != first && id != last;
    };
    for (quint32 i = 1; i <= last; ++i)
        emit flooded.client->panelRequests()->sendCommand(10002, "y");
    QVERIFY(!flooded.client->isPending(first));
    QVERIFY(flooded.client->isPending(first + 1));
    QVERIFY(flooded.client->isPending(last));
    // Given up before any resend could come: written once, whatever the machine's speed.
    QVERIFY(waitUntil([&] { return flooded.panel.count(30) >= int(last); }));
    QVERIFY(flooded.panel.sync());
    QCOMPARE(flooded.panel.sendsOf(first, 30), 1);
}

void TestSocketClient::duplicateInputPostsOnce()
{
    ContextFixture context(false, false);
    InputCounter counter;
    context.ast->installEventFilter(&counter);
    Link link;
    QVERIFY(link.open());
    QVERIFY(link.registerAs("2:10002:Panel:1.0"));
    link.log.clear();

    link.panel.sendReliable(7, 42, "10002:5:0");
    link.panel.sendReliable(7, 42, "10002:5:0");
    link.panel.sendReliable(8, 43, "10002:5:0");
    link.panel.sendReliable(9, 44, "10002:3:2:77");
    // Empty fields are skipped, so this press lacks its level code; acknowledged, not posted.
    link.panel.sendReliable(10, 42, "10002::5");
    link.panel.sendReliable(11, 42, "10002:-5:0");
    QVERIFY(link.panel.sync());

    QVector<QByteArray> acks = link.panel.payloads(33);
    QCOMPARE(acks, (QVector<QByteArray>{packetId(7), packetId(7), packetId(8), packetId(9), packetId(10),
                                        packetId(11)}));
    QTRY_COMPARE_WITH_TIMEOUT(counter.events.size(), 3, QuietMs);
    QCOMPARE(counter.events, (QStringList{"press 10002 5", "release 10002 5", "level 10002 2 77"}));
    QCOMPARE(link.log,
             (QStringList{"notify Button pressed: device id 10002, channel code 5, level code 0",
                          "notify Button released: device id 10002, channel code 5, level code 0",
                          "notify level changed: device id 10002, channel code 3, level code 2, level 77"}));
}

// The panel's acknowledgement is in its socket before the input is told to anyone: the
// notices and the hand-over to the program can be slow while a storm of connections comes in.
void TestSocketClient::acknowledgementLeavesBeforeInputIsHandled()
{
    Link link;
    QVERIFY(link.open());
    QVERIFY(link.registerAs("1:10002:Panel:1.0"));
    QByteArray arrived;
    QObject::connect(link.client.get(), &SocketClient::notify, [&](const QString&) {
        // The panel reads in this same thread: what is in its socket now was sent before.
        char bytes[64];
        const ssize_t got =
            ::recv(int(link.panel.socket.socketDescriptor()), bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
        arrived = got > 0 ? QByteArray(bytes, int(got)) : QByteArray();
    });
    const struct
    {
        quint32 id;
        quint8 command;
        QByteArray text;
    } inputs[] = {{7, 42, "10002:5:0"}, {8, 43, "10002:5:0"}, {9, 44, "10002:3:2:77"}};
    for (const auto& input : inputs) {
        arrived.clear();
        link.panel.sendReliable(input.id, input.command, input.text);
        QVERIFY(link.panel.sync());
        LinkFrameBuffer ack(64);
        QVERIFY(ack.setAcknowledgementFrame(packetId(input.id).constData()));
        QCOMPARE(arrived, ack.frame());
    }
}

void TestSocketClient::seenIdsGrowInOrder()
{
    // The ring starts small and grows while it has wrapped: every id still in the window is
    // found, every expired one is not, and at the bound the oldest one goes.
    SeenPacketIds seen;
    for (quint32 id = 1; id <= 10; ++id)
        seen.record(id, 0, -1);
    // At time 5000 the first ten expire as the next ones come, so the ring wraps before it grows.
    for (quint32 id = 11; id <= 100; ++id)
        seen.record(id, 5000, 4000);
    QCOMPARE(seen.size(), 90);
    for (quint32 id = 1; id <= 100; ++id)
        QCOMPARE(seen.contains(id), id > 10);
    for (quint32 id = 101; id <= quint32(100 + SocketClientLimits::SeenIdBound); ++id)
        seen.record(id, 5000, 4000);
    QCOMPARE(seen.size(), SocketClientLimits::SeenIdBound);
    QVERIFY(!seen.contains(100));
    QVERIFY(seen.contains(101));
    QVERIFY(seen.contains(quint32(100 + SocketClientLimits::SeenIdBound)));
}

void TestSocketClient::textCommands_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("answer");
    const QString none;
    // Its notice comes from where the number is stored, once it is.
    QTest::newRow("sysnum") << QByteArray("sysnum\n3") << QStringList{"changeSystemNumber 3"} << none;
    QTest::newRow("sysnum three lines") << QByteArray("sysnum\n3\n") << QStringList() << none;
    QTest::newRow("sysnum not a number") << QByteArray("sysnum\nx") << QStringList() << none;
    QTest::newRow("sysnum before reboot")
        << QByteArray("reboot sysnum\n4") << QStringList{"changeSystemNumber 4"} << none;
    // Their notices come from where the order is stored, once it is.
    QTest::newRow("dhcp") << QByteArray("dhcp") << QStringList{"makeDHCP 00:00:00:00:00"} << none;
    QTest::newRow("dhcp mac") << QByteArray("dhcp\n00:11:22:33:44:55")
                              << QStringList{"makeDHCP 00:11:22:33:44:55"} << none;
    // Passed on as it is, to be refused and logged where the settings are changed.
    QTest::newRow("dhcp bad mac") << QByteArray("dhcp\nxyz") << QStringList{"makeDHCP xyz"} << none;
    QTest::newRow("staticip")
        << QByteArray("staticip\n192.168.1.10\n255.255.255.0\n192.168.1.1\n8.8.8.8\n00:11:22:33:44:55")
        << QStringList{"makeStaticIp 192.168.1.10|255.255.255.0|192.168.1.1|8.8.8.8|00:11:22:33:44:55"}
        << none;
    QTest::newRow("staticip bad dns")
        << QByteArray("staticip\n192.168.1.10\n255.255.255.0\n192.168.1.1\nnone\n00:11:22:33:44:55")
        << QStringList{"makeStaticIp 192.168.1.10|255.255.255.0|192.168.1.1||00:11:22:33:44:55"} << none;
    QTest::newRow("staticip five lines")
        << QByteArray("staticip\n192.168.1.10\n255.255.255.0\n192.168.1.1\n8.8.8.8")
        << QStringList{"notify Static address refused: the order has 5 lines where 6 are needed (staticip, "
                       "address, netmask, gateway, DNS server, MAC)"}
        << none;
    // Lines a PC writes: CR LF reads as a line end.
    QTest::newRow("staticip CR LF")
        << QByteArray(
               "staticip\r\n192.168.1.10\r\n255.255.255.0\r\n192.168.1.1\r\n8.8.8.8\r\n00:11:22:33:44:55")
        << QStringList{"makeStaticIp 192.168.1.10|255.255.255.0|192.168.1.1|8.8.8.8|00:11:22:33:44:55"}
        << none;
    QTest::newRow("dhcp CR LF") << QByteArray("dhcp\r\n00:11:22:33:44:55")
                                << QStringList{"makeDHCP 00:11:22:33:44:55"} << none;
    // A zero byte is part of the text: refused, and shown.
    QTest::newRow("staticip zero byte")
        << QByteArray("staticip\n192.168.1.10\0\n255.255.255.0\n192.168.1.1\n8.8.8.8\n00:11:22:33:44:55", 74)
        << QStringList{"notify Static address refused: 192.168.1.10\\x00 is not an IPv4 address"} << none;
    // Parsed, but not what the controller can apply: refused before anything is announced.
    QTest::newRow("staticip IPv6 address")
        << QByteArray("staticip\nfe80::1\n255.255.255.0\n192.168.1.1\n8.8.8.8\n00:11:22:33:44:55")
        << QStringList{"notify Static address refused: fe80::1 is not an IPv4 address"} << none;
    QTest::newRow("staticip netmask with holes")
        << QByteArray("staticip\n192.168.1.10\n255.0.255.0\n192.168.1.1\n8.8.8.8\n00:11:22:33:44:55")
        << QStringList{"notify Static address refused: netmask 255.0.255.0 is not an IPv4 netmask"} << none;
    QTest::newRow("staticip bad gateway")
        << QByteArray("staticip\n192.168.1.10\n255.255.255.0\ngw\n8.8.8.8\n00:11:22:33:44:55")
        << QStringList{"notify Static address refused: gateway gw is not an IPv4 address"} << none;
    QTest::newRow("datetime set") << QByteArray("datetime!2024-01-01 10:00:00") << QStringList()
                                  << QString("datetimeSet");
    QTest::newRow("datetime query") << QByteArray("datetime?") << QStringList()
                                    << QString("^datetime:\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$");
    QTest::newRow("listening") << QByteArray("listening?") << QStringList() << QString("listening:");
    QTest::newRow("listenstatus") << QByteArray("listenstatus?\n10.0.0.1\n")
                                  << QStringList{"queryListenStatus \n10.0.0.1\n"} << none;
    QTest::newRow("no keyword") << QByteArray("hello") << QStringList() << none;
}

void TestSocketClient::textCommands()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, log);
    QFETCH(QString, answer);
    Link link;
    QVERIFY(link.open());
    QVERIFY(link.registerAs("2:30001:Tool:1.0"));
    link.log.clear();
    link.panel.send(24, text);
    QVERIFY(link.panel.sync());
    QCOMPARE(link.log, log);
    const QVector<QByteArray> answers = link.panel.payloads(46);
    if (answer.isEmpty()) {
        QVERIFY(answers.isEmpty());
    } else {
        QCOMPARE(answers.size(), 1);
        const QString got = QString::fromUtf8(answers.first());
        if (answer.startsWith('^'))
            QVERIFY2(QRegularExpression(answer).match(got).hasMatch(), qPrintable(got));
        else
            QCOMPARE(got, answer);
    }
}

void TestSocketClient::rebootOrder()
{
    QuitCatcher catcher;
    QCoreApplication::instance()->installEventFilter(&catcher);
    Link link;
    QVERIFY(link.open());
    link.panel.send(24, "reboot now");
    QVERIFY(link.panel.sync());
    QTRY_COMPARE_WITH_TIMEOUT(catcher.caught, 1, QuietMs);
    QCoreApplication::instance()->removeEventFilter(&catcher);
    QCOMPARE(link.log, QStringList{"notify Reboot device"});
    QVERIFY(SettingManager::instance()->rebootRequested());
}

// The dhcp order without a valid MAC passes a placeholder that must not replace the MAC.
void TestSocketClient::dhcpPlaceholderKeepsTheStoredMac()
{
    SettingManager settings;
    const QString before = settings.macAddress();
    settings.makeDHCP("00:00:00:00:00");
    QVERIFY(settings.isDhcp());
    QCOMPARE(settings.macAddress(), before);
}

void TestSocketClient::noticesOnlyForMonitors_data()
{
    QTest::addColumn<QByteArray>("registration");
    QTest::addColumn<bool>("sent");
    QTest::newRow("monitor") << QByteArray("2:30001:Tool:1.0") << true;
    QTest::newRow("controller") << QByteArray("3:100:Master:2.0") << false;
    QTest::newRow("panel") << QByteArray("1:10002:Panel:1.0") << false;
    QTest::newRow("unregistered") << QByteArray() << false;
}

void TestSocketClient::noticesOnlyForMonitors()
{
    QFETCH(QByteArray, registration);
    QFETCH(bool, sent);
    Link link;
    QVERIFY(link.open());
    if (!registration.isEmpty())
        QVERIFY(link.registerAs(registration));
    const QByteArray notice = '\x02' + QByteArray("connected with 127.0.0.1");
    emit link.client->sendNotice(notice);
    QVERIFY(link.panel.sync());
    QCOMPARE(link.panel.payloads(20), sent ? QVector<QByteArray>{notice} : QVector<QByteArray>());
}

void TestSocketClient::requests_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("reliable");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("range status") << 0 << 27 << true << QByteArray("5:1:1-4");
    QTest::newRow("range vals one") << 1 << 27 << true << QByteArray("7:1:0-0");
    QTest::newRow("range vals two") << 2 << 27 << true << QByteArray("1:1:2:0");
    QTest::newRow("range vals missing status") << 3 << 27 << true << QByteArray("1:1:2:0");
    QTest::newRow("range vals none") << 4 << 0 << false << QByteArray();
    QTest::newRow("levels") << 5 << 29 << true << QByteArray("3:10:4:20");
    QTest::newRow("levels none") << 6 << 29 << true << QByteArray();
    QTest::newRow("text property") << 7 << 58 << true << QByteArray("setproperty:1,2:name:abc");
    QTest::newRow("integer property") << 8 << 58 << true << QByteArray("setproperty:1:width:120");
    QTest::newRow("unknown property as integer") << 9 << 58 << true << QByteArray("setproperty:1:unknown:12");
    QTest::newRow("list items") << 10 << 58 << true << QByteArray("setproperty:4:listitems:a,b");
    QTest::newRow("state property") << 11 << 59 << true << QByteArray("setstateproperty:3:text:2:hi");
    QTest::newRow("page name not settable") << 12 << 62 << true << QByteArray("setpageproperty:p1:name:0");
    QTest::newRow("page property") << 13 << 62 << true << QByteArray("setpageproperty:p1:desc:lobby");
    QTest::newRow("list status") << 14 << 28 << true << QByteArray("4:1:1,2,3");
    QTest::newRow("query status") << 15 << 26 << false << QByteArray("5");
    QTest::newRow("query text") << 16 << 50 << false << QByteArray("text:5:2");
    QTest::newRow("query property") << 17 << 54 << false << QByteArray("property:5:width");
    QTest::newRow("query state property") << 18 << 56 << false << QByteArray("stateproperty:5:2:text");
    QTest::newRow("query page property") << 19 << 60 << false << QByteArray("pageproperty:main:name");
    QTest::newRow("container property") << 20 << 65 << true << QByteArray("setcontainerproperty:1:k:v");
    QTest::newRow("container call") << 21 << 66 << true << QByteArray("containercall:1,9:f:d");
    QTest::newRow("command") << 22 << 30 << true << QByteArray("raw\x01");
    QTest::newRow("other device") << 23 << 0 << false << QByteArray();
}

void TestSocketClient::requests()
{
    QFETCH(int, request);
    QFETCH(int, command);
    QFETCH(bool, reliable);
    QFETCH(QByteArray, text);
    Link link;
    QVERIFY(link.open());
    QVERIFY(link.registerAs("1:10002:Panel:1.0"));
    const int before = link.panel.received.size();
    SocketClient* c = link.client.get();
    const int id = 10002;
    switch (request) {
    case 0:
        emit c->panelRequests()->setRangeButtonStatus(id, 5, 1, 1, 4);
        break;
    case 1:
        emit c->panelRequests()->setRangeButtonStatusVals(id, {7}, {1});
        break;
    case 2:
        emit c->panelRequests()->setRangeButtonStatusVals(id, {1, 2}, {1, 0});
        break;
    case 3:
        emit c->panelRequests()->setRangeButtonStatusVals(id, {1, 2}, {1});
        break;
    case 4:
        emit c->panelRequests()->setRangeButtonStatusVals(id, {}, {});
        break;
    case 5:
        emit c->panelRequests()->sendLevels(id, {3, 4}, {10, 20});
        break;
    case 6:
        emit c->panelRequests()->sendLevels(id, {}, {});
        break;
    case 7:
        emit c->panelRequests()->setButtonProperty(id, {1, 2}, "name", QVariant(QByteArray("abc")));
        break;
    case 8:
        emit c->panelRequests()->setButtonProperty(id, {1}, "width", QVariant(qlonglong(120)));
        break;
    case 9:
        emit c->panelRequests()->setButtonProperty(id, {1}, "unknown", QVariant(QByteArray("12")));
        break;
    case 10:
        emit c->panelRequests()->setButtonProperty(id, {4}, "listitems", QVariant(QByteArray("a,b")));
        break;
    case 11:
        emit c->panelRequests()->setButtonStateProperty(id, {3}, "text", 2, QVariant(QByteArray("hi")));
        break;
    case 12:
        emit c->panelRequests()->setPageProperty(id, "p1", "name", QVariant(QByteArray("x")));
        break;
    case 13:
        emit c->panelRequests()->setPageProperty(id, "p1", "desc", QVariant(QByteArray("lobby")));
        break;
    case 14:
        emit c->panelRequests()->setListButtonStatus(id, 4, 1, std::vector<qint32>{1, 2, 3});
        break;
    case 15:
        emit c->panelRequests()->queryButtonStatus(id, 5);
        break;
    case 16:
        emit c->panelRequests()->queryButtonText(id, 5, 2);
        break;
    case 17:
        emit c->panelRequests()->queryButtonProperty(id, 5, "width");
        break;
    case 18:
        emit c->panelRequests()->queryButtonStateProperty(id, 5, 2, "text");
        break;
    case 19:
        emit c->panelRequests()->queryPageProperty(id, "main", "name");
        break;
    case 20:
        emit c->panelRequests()->setContainerProperty(id, {1}, "k", "v");
        break;
    case 21:
        emit c->panelRequests()->containerCall(id, {1, 9}, "f", "d");
        break;
    case 22:
        emit c->panelRequests()->sendCommand(id, "raw\x01");
        break;
    case 23:
        emit c->panelRequests()->sendCommand(10003, "elsewhere");
        break;
    }
    QVERIFY(link.panel.sync());
    QVector<QByteArray> sent;
    for (int i = before; i < link.panel.received.size(); ++i) {
        const QByteArray& p = link.panel.received[i].payload;
        if (quint8(p.at(0)) != 22)
            sent << p;
    }
    if (command == 0) {
        QCOMPARE(sent, QVector<QByteArray>());
        return;
    }
    QCOMPARE(sent.size(), 1);
    QCOMPARE(int(quint8(sent[0].at(0))), command);
    if (reliable) {
        QCOMPARE(qFromBigEndian<quint32>(sent[0].constData() + 1), 1u);
        QCOMPARE(sent[0].mid(5), text);
    } else {
        QCOMPARE(sent[0].mid(1), text);
    }
}

void TestSocketClient::newerLevelReplacesUnacknowledged()
{
    Link link;
    QVERIFY(link.open());
    QVERIFY(link.registerAs("1:10002:Panel:1.0"));
    emit link.client->panelRequests()->sendLevel(10002, 3, 1);
    emit link.client->panelRequests()->sendLevel(10002, 3, 2);
    emit link.client->panelRequests()->sendLevel(10002, 4, 7);
    // sendLevels keeps no pairs: its packet stays pending beside the single levels.
    emit link.client->panelRequests()->sendLevels(10002, {3}, {9});
    QTRY_VERIFY_WITH_TIMEOUT(link.panel.reliableTexts(29).count("3:2") >= 3, QuietMs);
    const QVector<QByteArray> texts = link.panel.reliableTexts(29);
    QCOMPARE(texts.count("3:1"), 1);
    QVERIFY(texts.count("4:7") >= 2);
    QVERIFY(texts.count("3:9") >= 2);
}

void TestSocketClient::longPanelTexts_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("dataSize");
    QTest::addColumn<QString>("error");
    // "containercall:1:f:" and the others around the data take 18, 25 and 14 bytes.
    QTest::newRow("container call at the bound") << 0 << 4076 - 18 << QString();
    QTest::newRow("container call over") << 0 << 4077 - 18 << "Too long message in container_call function";
    QTest::newRow("container property over")
        << 1 << 4077 - 25 << "Too long message in set_container_property function";
    QTest::newRow("button property over")
        << 2 << 4077 - 14 << "Too long message in set_button_property function";
    QTest::newRow("state property over")
        << 3 << 5000 << "Too long message in set_button_state_property function";
}

void TestSocketClient::longPanelTexts()
{
    QFETCH(int, request);
    QFETCH(int, dataSize);
    QFETCH(QString, error);
    ContextFixture context(false, false);
    Link link;
    QVERIFY(link.open());
    QVERIFY(link.registerAs("1:10002:Panel:1.0"));
    const QByteArray data(dataSize, 'd');
    SocketClient* c = link.client.get();
    quint8 command = 0;
    switch (request) {
    case 0:
        emit c->panelRequests()->containerCall(10002, {1}, "f", data);
        command = 66;
        break;
    case 1:
        emit c->panelRequests()->setContainerProperty(10002, {1}, "k", data);
        command = 65;
        break;
    case 2:
        emit c->panelRequests()->setButtonProperty(10002, {1}, "name", QVariant(data));
        command = 58;
        break;
    case 3:
        emit c->panelRequests()->setButtonStateProperty(10002, {1}, "text", 1, QVariant(data));
        command = 59;
        break;
    }
    QVERIFY(link.panel.sync());
    QCOMPARE(link.panel.count(command), error.isEmpty() ? 1 : 0);
    if (error.isEmpty()) {
        QCOMPARE(link.panel.reliableTexts(command).first().size(), 4076);
        QTest::qWait(50);
        QVERIFY(context.errors.isEmpty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(context.errors, QStringList{error}, QuietMs);
    }
}

void TestSocketClient::propertyReports_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("answer");
    QTest::newRow("text property") << 55 << QByteArray("property:5:name:a:b") << "button 10002 5 name a:b";
    QTest::newRow("integer property")
        << 55 << QByteArray("property:5:width:120") << "button 10002 5 width 120";
    QTest::newRow("integer property not a number")
        << 55 << QByteArray("property:5:width:w") << "button 10002 5 width 0";
    QTest::newRow("unknown property") << 55 << QByteArray("property:5:bogus:1") << QString();
    QTest::newRow("channel not a number") << 55 << QByteArray("property:x:name:a") << QString();
    QTest::newRow("state property") << 57 << QByteArray("stateproperty:5:2:text:hi")
                                    << "state 10002 5 2 text hi";
    QTest::newRow("page property") << 61 << QByteArray("pageproperty:main:width:800")
                                   << "page 10002 main width 800";
    QTest::newRow("page property no value") << 61 << QByteArray("pageproperty:main") << QString();
    QTest::newRow("button text") << 51 << QByteArray("text:5:1:Hello:World") << "text 10002 5 1 Hello:World";
    QTest::newRow("button status") << 32 << QByteArray("9:5::1") << "status 9 5 1";
    QTest::newRow("button status negative") << 32 << QByteArray("9:-5:1") << QString();
}

void TestSocketClient::propertyReports()
{
    QFETCH(int, command);
    QFETCH(QByteArray, text);
    QFETCH(QString, answer);
    DeviceManager* devices = DeviceManager::instance();
    QStringList answers;
    auto show = [](const QVariant& v) {
        return v.type() == QVariant::ByteArray
                   ? QString::fromUtf8(v.toByteArray())
                   : QString::number(v.toLongLong()) + (v.type() == QVariant::LongLong ? "" : "?");
    };
    QList<QMetaObject::Connection> connections{
        connect(devices, &DeviceManager::gotButtonProperty,
                [&](int d, int ch, const QByteArray& n, const QVariant& v) {
                    answers << QStringLiteral("button %1 %2 %3 %4").arg(d).arg(ch).arg(QString(n), show(v));
                }),
        connect(
            devices, &DeviceManager::gotButtonStateProperty,
            [&](int d, int ch, int s, const QByteArray& n, const QVariant& v) {
                answers
                    << QStringLiteral("state %1 %2 %3 %4 %5").arg(d).arg(ch).arg(s).arg(QString(n), show(v));
            }),
        connect(devices, &DeviceManager::gotPageProperty,
                [&](int d, const QByteArray& p, const QByteArray& n, const QVariant& v) {
                    answers << QStringLiteral("page %1 %2 %3 %4").arg(d).arg(QString(p), QString(n), show(v));
                }),
        connect(devices, &DeviceManager::gotButtonText,
                [&](int d, int ch, int s, const QByteArray& t) {
                    answers << QStringLiteral("text %1 %2 %3 %4").arg(d).arg(ch).arg(s).arg(QString(t));
                }),
        connect(devices, &DeviceManager::gotButtonStatus,
                [&](int d, int ch, int s) {
                    answers << QStringLiteral("status %1 %2 %3").arg(d).arg(ch).arg(s);
                }),
    };
    Link link;
    QVERIFY(link.open());
    QVERIFY(link.registerAs("1:10002:Panel:1.0"));
    link.panel.send(quint8(command), text);
    QVERIFY(link.panel.sync());
    // The answers are queued into the device manager's thread.
    QTest::qWait(20);
    for (const auto& connection : connections)
        disconnect(connection);
    QCOMPARE(answers, answer.isEmpty() ? QStringList() : QStringList{answer});
}

QTEST_GUILESS_MAIN(TestSocketClient)
#include "tst_socketclient.moc"
