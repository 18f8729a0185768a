// The link's registry in-process: real connections over loopback, a compiled program that
// counts its online and offline events, and the request fan-out by device id.

#include "devices/devicelink.h"
#include "devices/devicemanager.h"
#include "host/notificationcenter.h"
#include "host/settingmanager.h"
#include "link/networkmanager.h"
#include "link/socketclient.h"
#include "model/programevents.h"
#include "tests/common/compiledprogram.h"
#include "tests/common/linkpeer.h"
#include "tests/common/progresswait.h"

#include <QDataStream>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

namespace {
const QByteArray Program = R"(
DEFINE_DEVICE
PANEL = 10002:1:0
OTHER = 100:1:0

DEFINE_VARIABLE
INTEGER ONLINES
INTEGER OFFLINES
INTEGER CONTROLLER_ONLINES
INTEGER CONTROLLER_OFFLINES

DEFINE_EVENT
DATA_EVENT [PANEL]
{
    ONLINE: { ONLINES = ONLINES + 1 }
    OFFLINE: { OFFLINES = OFFLINES + 1 }
}
DATA_EVENT [OTHER]
{
    ONLINE: { CONTROLLER_ONLINES = CONTROLLER_ONLINES + 1 }
    OFFLINE: { CONTROLLER_OFFLINES = CONTROLLER_OFFLINES + 1 }
}
)";

// Frames that arrive within a short while; what the peer was sent meanwhile.
QVector<QByteArray> drain(LinkPeer& peer, int ms = 300)
{
    peer.waitFor([](const QByteArray&) { return false; }, ms);
    QVector<QByteArray> frames;
    std::swap(frames, peer.received());
    return frames;
}

// Whether a live connection satisfies `pick`.
bool anyClient(NetworkManager* manager, const std::function<bool(SocketClient*)>& pick)
{
    bool found = false;
    manager->forEachClient([&](SocketClient* client) { found = found || pick(client); });
    return found;
}

bool containsCommand(const QVector<QByteArray>& frames, quint8 command)
{
    return std::any_of(frames.begin(), frames.end(),
                       [command](const QByteArray& frame) { return LinkPeer::isCommand(frame, command); });
}
} // namespace

class TestNetworkManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void panelsOfOneIdShareRequests();
    void eventsFollowRegistration();
    void queriesWithoutPanelAnswerAtOnce();
    void noticesReachMonitorsOnly();
    void systemNumberClosesControllers();
    void listenStatusIsReported();
    void refusedSettingsOrdersAskNoReboot();
    void portEventsGoToControllers();
    void burstOfConnectionsIsTakenIn();

private:
    // Connects, waits for the registration request and registers.
    std::unique_ptr<LinkPeer> registered(int type, int deviceId);

    NetworkManager* m_manager = nullptr;
    quint16 m_port = 0;
    std::unique_ptr<CompiledProgram> m_program;
};

void TestNetworkManager::initTestCase()
{
    prepareTestProcess();
    NetworkManager::setServerPort(0);
    DeviceManager::instance();
    m_manager = NetworkManager::instance();
    m_port = m_manager->serverPort();
    QVERIFY(m_port != 0);
}

// The link's threads end while the application stands: connections still waiting would
// otherwise be served after it.
void TestNetworkManager::cleanupTestCase()
{
    NetworkManager::shutdown();
}

void TestNetworkManager::init()
{
    m_program = std::make_unique<CompiledProgram>(Program);
    QVERIFY(m_program->isLoaded());
}

void TestNetworkManager::cleanup()
{
    // Connections of one test must not reach into the next one's program.
    // A burst's connections leave one by one: waited for while their number goes down.
    const auto connections = [this] {
        int count = 0;
        m_manager->forEachClient([&count](SocketClient*) { ++count; });
        return count;
    };
    QVERIFY2(waitUntilAtMost(connections, 0), qPrintable(QString("%1 connections stay").arg(connections())));
    // A connection leaves the registry just before its client goes and its offline event is
    // queued; let those land while this test's program is still there.
    QTest::qWait(300);
    m_program.reset();
}

std::unique_ptr<LinkPeer> TestNetworkManager::registered(int type, int deviceId)
{
    auto peer = std::make_unique<LinkPeer>();
    if (!peer->connectTo(m_port) || peer->waitForCommand(25).isEmpty())
        return nullptr;
    peer->send(31, QStringLiteral("%1:%2:Peer:1.0").arg(type).arg(deviceId).toUtf8());
    return peer;
}

void TestNetworkManager::panelsOfOneIdShareRequests()
{
    auto first = registered(1, 10002);
    auto second = registered(1, 10002);
    auto other = registered(1, 10003);
    QVERIFY(first && second && other);
    QTRY_COMPARE_WITH_TIMEOUT(m_program->number("ONLINES"), 2.0, 10000);

    emit DeviceManager::instance()->link()->sendLevel(10002, 3, 50);
    for (LinkPeer* panel : {first.get(), second.get()}) {
        const QByteArray level = panel->waitForCommand(29);
        QCOMPARE(LinkPeer::reliableText(level), QByteArray("3:50"));
    }
    QVERIFY(!containsCommand(drain(*other), 29));

    // A panel that registers again under another id takes that id's requests from then on,
    // and no longer its old id's.
    other->send(31, QByteArrayLiteral("1:10004:Peer:1.0"));
    QTRY_VERIFY_WITH_TIMEOUT(anyClient(m_manager, [](SocketClient* c) { return c->deviceId() == 10004; }),
                             10000);
    emit DeviceManager::instance()->link()->sendLevel(10003, 3, 60);
    emit DeviceManager::instance()->link()->sendLevel(10004, 3, 70);
    QVERIFY(!other->waitFor(LinkPeer::reliable(29, "3:70")).isEmpty());
    for (const QByteArray& payload : drain(*other))
        QVERIFY(!LinkPeer::reliable(29, "3:60")(payload));

    // Each panel's end is an offline event of its own, and the one left still takes its id's
    // requests.
    first.reset();
    QTRY_COMPARE_WITH_TIMEOUT(m_program->number("OFFLINES"), 1.0, 10000);
    emit DeviceManager::instance()->link()->sendLevel(10002, 3, 80);
    QVERIFY(!second->waitFor(LinkPeer::reliable(29, "3:80")).isEmpty());
    second.reset();
    QTRY_COMPARE_WITH_TIMEOUT(m_program->number("OFFLINES"), 2.0, 10000);
}

void TestNetworkManager::eventsFollowRegistration()
{
    // A connection that never registered ends without an offline event.
    {
        LinkPeer silent;
        QVERIFY(silent.connectTo(m_port));
        QVERIFY(!silent.waitForCommand(25).isEmpty());
    }
    // Another controller registers without an online event, but its end is an offline event.
    auto controller = registered(3, 100);
    QVERIFY(controller);
    QTRY_VERIFY_WITH_TIMEOUT(anyClient(m_manager, [](SocketClient* c) { return c->deviceId() == 100; }),
                             10000);
    controller.reset();
    QTRY_COMPARE_WITH_TIMEOUT(m_program->number("CONTROLLER_OFFLINES"), 1.0, 10000);
    QCOMPARE(m_program->number("CONTROLLER_ONLINES"), 0.0);
    QCOMPARE(m_program->number("OFFLINES"), 0.0);
}

void TestNetworkManager::queriesWithoutPanelAnswerAtOnce()
{
    QSignalSpy status(DeviceManager::instance(), &DeviceManager::gotButtonStatus);
    QSignalSpy text(DeviceManager::instance(), &DeviceManager::gotButtonText);
    QSignalSpy page(DeviceManager::instance(), &DeviceManager::gotPageProperty);
    emit DeviceManager::instance()->link()->queryButtonStatus(12345, 7);
    emit DeviceManager::instance()->link()->queryButtonText(12345, 7, 2);
    emit DeviceManager::instance()->link()->queryPageProperty(12345, "main", "name");
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.first(), (QVariantList{12345, 7, 0}));
    QCOMPARE(text.count(), 1);
    QCOMPARE(text.first().at(3).toByteArray(), QByteArray());
    QCOMPARE(page.count(), 1);
    QVERIFY(!page.first().at(3).value<QVariant>().isValid());
}

void TestNetworkManager::noticesReachMonitorsOnly()
{
    auto tool = registered(2, 10050);
    auto panel = registered(1, 10002);
    QVERIFY(tool && panel);
    QTRY_COMPARE_WITH_TIMEOUT(m_program->number("ONLINES"), 1.0, 10000);
    drain(*tool);
    drain(*panel);

    NotificationCenter::instance()->notify(4, QByteArray("x"));
    QByteArray notice = tool->waitFor([](const QByteArray& p) { return p == QByteArray("\x14\x04x", 3); });
    QVERIFY(!notice.isEmpty());
    QVERIFY(!containsCommand(drain(*panel), 20));
}

void TestNetworkManager::systemNumberClosesControllers()
{
    auto controller = registered(3, 100);
    auto panel = registered(1, 10002);
    QVERIFY(controller && panel);
    QTRY_COMPARE_WITH_TIMEOUT(m_program->number("ONLINES"), 1.0, 10000);
    const int before = SettingManager::instance()->systemNumber();

    m_manager->changeSystemNumber(0);
    QCOMPARE(SettingManager::instance()->systemNumber(), before);
    drain(*controller);
    QCOMPARE(controller->socket().state(), QAbstractSocket::ConnectedState);

    m_manager->changeSystemNumber(before + 4);
    QCOMPARE(SettingManager::instance()->systemNumber(), before + 4);
    QTRY_VERIFY_WITH_TIMEOUT((controller->socket().waitForReadyRead(50),
                              controller->socket().state() != QAbstractSocket::ConnectedState),
                             10000);
    drain(*panel);
    QCOMPARE(panel->socket().state(), QAbstractSocket::ConnectedState);
    m_manager->changeSystemNumber(before);
}

void TestNetworkManager::listenStatusIsReported()
{
    auto tool = registered(2, 10050);
    QVERIFY(tool);
    tool->send(24, "listenstatus?\n10.1.2.3\n\nnot an address\n");
    const QByteArray answer = tool->waitFor([](const QByteArray& p) {
        return LinkPeer::isCommand(p, 46) && p.mid(1).startsWith("listenstatus:");
    });
    QVERIFY(!answer.isEmpty());
    QDataStream in(answer.mid(1 + int(qstrlen("listenstatus:"))));
    QMap<QString, qint32> status;
    in >> status;
    QCOMPARE(in.status(), QDataStream::Ok);
    QCOMPARE(status, (QMap<QString, qint32>{{"10.1.2.3", 0}}));
    // Texts that are not addresses are refused, not kept.
    QCOMPARE(m_manager->listenAddresses(), (QStringList{"10.1.2.3"}));
    m_manager->setListenAddresses({});
}

// Orders the settings refuse, whoever passes them on, change nothing and ask for no reboot.
void TestNetworkManager::refusedSettingsOrdersAskNoReboot()
{
    SettingManager* settings = SettingManager::instance();
    const QString macBefore = settings->macAddress();
    const QStringList storedBefore{QSettings().value("ip").toString(), QSettings().value("mask").toString()};
    m_manager->makeStaticIp("10.0.0.5", "255.0.255.0", "10.0.0.1", "10.0.0.2", "00:11:22:33:44:55");
    m_manager->makeStaticIp("fe80::5", "255.255.0.0", "10.0.0.1", "10.0.0.2", "");
    m_manager->setMacAddress("00:11:22:33:44");
    QVERIFY(!settings->rebootRequested());
    QVERIFY(settings->isDhcp());
    QCOMPARE(settings->macAddress(), macBefore);
    QCOMPARE(QStringList({QSettings().value("ip").toString(), QSettings().value("mask").toString()}),
             storedBefore);
}

void TestNetworkManager::portEventsGoToControllers()
{
    auto controller = registered(3, 100);
    auto panel = registered(1, 10002);
    QVERIFY(controller && panel);
    QTRY_COMPARE_WITH_TIMEOUT(m_program->number("ONLINES"), 1.0, 10000);
    drain(*controller);
    const QByteArray system = QByteArray::number(SettingManager::instance()->systemNumber());

    StringEvent string(5001, 2, 0);
    string.text = "ab";
    m_program->ast()->dispatchEvent(&string);
    PushEvent push(5001, 18, 0);
    push.channel = 3;
    m_program->ast()->dispatchEvent(&push);
    // Not a port event: nothing is forwarded.
    PushEvent panelPush(10002, 1, 0);
    panelPush.channel = 3;
    m_program->ast()->dispatchEvent(&panelPush);

    const QVector<QByteArray> frames = drain(*controller, 500);
    // Unacknowledged packets come again: count each id once.
    QStringList texts;
    QSet<quint32> ids;
    for (const QByteArray& frame : frames) {
        if (LinkPeer::isCommand(frame, 63) && !ids.contains(LinkPeer::reliableId(frame))) {
            ids.insert(LinkPeer::reliableId(frame));
            texts << QString::fromUtf8(LinkPeer::reliableText(frame));
        }
    }
    QCOMPARE(texts, (QStringList{"string:" + system + ":2:ab", "io:" + system + ":0:3"}));
    QVERIFY(!containsCommand(drain(*panel), 63));
}

// Connections arriving faster than their threads are made wait in the server and are started
// newest first: every one of a burst is still asked to register, and a connection made right
// after the burst is served too. A second burst right after the first has left is served by
// the threads the first one left idle, and a third by fresh ones once those have ended.
void TestNetworkManager::burstOfConnectionsIsTakenIn()
{
    constexpr int Burst = 150;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<QTcpSocket>> burst;
        for (int i = 0; i < Burst; ++i) {
            burst.push_back(std::make_unique<QTcpSocket>());
            burst.back()->connectToHost(QHostAddress::LocalHost, m_port);
        }
        auto late = registered(1, 10002);
        QVERIFY(late);
        // The request is repeated every second until the peer registers: count it once. A slow
        // machine takes long for the burst; only a while with no connection newly asked fails.
        std::vector<char> requested(Burst, 0);
        std::vector<std::unique_ptr<LinkFrameParser>> parsers;
        for (int i = 0; i < Burst; ++i) {
            parsers.push_back(std::make_unique<LinkFrameParser>(
                LinkFrame::TcpPayloadBound, [&requested, i](const QByteArray& frame, int) {
                    if (LinkPeer::isCommand(frame, 25))
                        requested[size_t(i)] = 1;
                }));
        }
        const auto asked = [&] {
            for (int i = 0; i < Burst; ++i)
                parsers[size_t(i)]->feed(burst[size_t(i)]->readAll());
            return int(std::count(requested.begin(), requested.end(), 1));
        };
        QVERIFY2(waitUntilAtLeast(asked, Burst),
                 qPrintable(QString("%1 of %2 asked").arg(asked()).arg(Burst)));
        for (auto& socket : burst)
            socket->abort();
        // The threads of a burst that left stay idle for a moment, then end.
        QTest::qWait(round == 0 ? 20 : 3000);
    }
}

QTEST_GUILESS_MAIN(TestNetworkManager)
#include "tst_networkmanager.moc"
