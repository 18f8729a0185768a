#include "networkmanager.h"

#include "devicelistener.h"
#include "linkcommands.h"
#include "linkframebuffer.h"
#include "socketclient.h"
#include "socketmanager.h"
#include "uploadaction.h"

#include "devices/devicelink.h"
#include "devices/devicemanager.h"
#include "host/edition.h"
#include "host/execmanager.h"
#include "host/notificationcenter.h"
#include "host/settingmanager.h"
#include "interpreter/ast.h"
#include "model/buttonstatussaver.h"
#include "model/programevents.h"
#include "model/texthelpers.h"
#include "model/threadhandover.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDebug>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <tuple>
#include <type_traits>

namespace {
constexpr quint16 LinkPort = 6139;
constexpr int LocalPortDevice = 5001;
constexpr int IoPort = 18;
constexpr int ControllerClientType = 3;
constexpr int MonitorClientType = 2;
// What of the ordered end's bound is left for the steps after the last notices: the listened
// controllers and the link's servers closed, every connection's thread ended and joined, the
// program deleted. Measured with 500 connections on a machine loaded several times over its
// cores: 0.2-0.4 s.
constexpr qint64 AfterLastNoticesMs = 1000;

std::atomic<quint16> g_serverPort{LinkPort};
std::atomic<bool> g_serverEnabled{true};
std::atomic<NetworkManager*> g_instance{nullptr};
std::atomic<bool> g_shutDown{false};

// The own system number as other controllers know it.
int ownSystemNumber()
{
    return SettingManager::instance()->systemNumber();
}

void forwardToControllers(NetworkManager* manager, const QByteArray& message)
{
    manager->forEachClient([&message](SocketClient* client) {
        if (client->clientType() == ControllerClientType)
            QMetaObject::invokeMethod(client, "sendInternalMsg", Qt::QueuedConnection,
                                      Q_ARG(QByteArray, message));
    });
}

// An entry of one of the registry's indexes, allocated here rather than under its lock. A
// device's vector gets room for one connection.
template <typename Index>
typename Index::node_type madeEntry(typename Index::key_type key, typename Index::mapped_type value)
{
    Index made;
    made.emplace(key, std::move(value));
    typename Index::node_type entry = made.extract(made.begin());
    if constexpr (std::is_same_v<typename Index::mapped_type, std::vector<SocketClient*>>)
        entry.mapped().reserve(1);
    return entry;
}

void observeProgramEvent(const CustomEvent* event)
{
    if (NetworkManager* manager = NetworkManager::existingInstance())
        manager->forwardEvent(event);
}
} // namespace

NetworkManager* NetworkManager::instance()
{
    static NetworkManager* manager = [] {
        auto* made = new NetworkManager;
        g_instance.store(made, std::memory_order_release);
        return made;
    }();
    return manager;
}

NetworkManager* NetworkManager::existingInstance()
{
    return g_instance.load(std::memory_order_acquire);
}

void NetworkManager::setServerPort(quint16 port)
{
    g_serverPort.store(port);
}

void NetworkManager::setServerEnabled(bool enabled)
{
    g_serverEnabled.store(enabled);
}

NetworkManager::NetworkManager()
{
    qRegisterMetaType<std::vector<qint32>>("std::vector<qint32>");
    qRegisterMetaType<QVector<qint64>>("QVector<qint64>");
    qRegisterMetaType<QVector<qint32>>("QVector<qint32>");

    m_serverThread = new QThread;
    m_serverThread->setObjectName(QStringLiteral("link server"));
    m_socketManager = new SocketManager;
    if (g_serverEnabled.load()) {
        m_socketManager->listen(g_serverPort.load());
        m_socketManager->openDiscovery();
    }
    m_listeningPort = m_socketManager->serverPort();
    m_socketManager->moveToThread(m_serverThread);
    connect(m_serverThread, &QThread::finished, m_socketManager, &QObject::deleteLater);
    connect(this, &NetworkManager::startMonitor, m_socketManager, &SocketManager::startMonitor,
            Qt::QueuedConnection);
    connect(this, &NetworkManager::removeClient, this,
            [this](int deviceId) { dispatchDeviceEvent(ProgramEventType::Offline, deviceId); });
    connectRequestFanOut();
    connectDeviceRouting();
    m_serverThread->start(QThread::HighestPriority);

    NotificationCenter::instance()->setMonitorRelay([this](const QByteArray& notice) {
        if (!m_notices.hasReaders())
            return;
        // The frame is the same for every tool: it is built here once.
        LinkFrameBuffer frame(notice.size() + 16);
        if (frame.setRawFrame(LinkCommand::Notice, notice.constData(), notice.size())) {
            frame.seal();
            m_notices.post(frame.frame());
        }
    });
    AST::setEventObserver(observeProgramEvent);

    // The list as read at start; stored again only when the bound cut it.
    const QStringList stored =
        SettingManager::instance()->storedValue(QStringLiteral("listen")).toStringList();
    if (setListenAddresses(stored) != stored)
        storeListenAddresses();
}

NetworkManager::~NetworkManager()
{
    stop();
}

void NetworkManager::shutdown()
{
    if (NetworkManager* manager = existingInstance())
        manager->stop();
}

void NetworkManager::stop()
{
    if (g_shutDown.exchange(true))
        return;
    AST::setEventObserver(nullptr);
    NotificationCenter::instance()->setMonitorRelay({});
    m_notices.stop();
    sendLastNotices();
    // Listened controllers end first; each joins its worker's thread.
    for (const QPointer<DeviceListener>& listener : m_listeners)
        delete listener.data();
    m_listeners.clear();
    // The server's end closes every connection and joins its thread: after this nothing of
    // the link posts to the program any more.
    m_serverThread->quit();
    m_serverThread->wait();
    delete m_serverThread;
    m_serverThread = nullptr;
    m_socketManager = nullptr;
    std::lock_guard<std::shared_mutex> lock(m_clientsMutex);
    m_clients.clear();
    m_byDevice.clear();
}

void NetworkManager::sendLastNotices()
{
    if (!m_notices.hasReaders())
        return;
    // The tools get what the end's bound leaves once the steps after them are set aside.
    QDeadlineTimer deadline;
    deadline.setDeadline(ExecManager::endDeadline().deadline() - AfterLastNoticesMs);
    // Set once the last connection asked has sent, or its call went with it unrun.
    struct Sent
    {
        std::mutex mutex;
        std::condition_variable signal;
        bool done = false;
        std::atomic<int> taken{0};
    };
    struct SentWhenReleased
    {
        std::shared_ptr<Sent> sent;
        ~SentWhenReleased()
        {
            if (!sent)
                return;
            std::lock_guard<std::mutex> lock(sent->mutex);
            sent->done = true;
            sent->signal.notify_all();
        }
    };
    const auto sent = std::make_shared<Sent>();
    auto release = std::make_shared<SentWhenReleased>();
    release->sent = sent;
    int asked = 0;
    forEachClient([&release, &asked, &sent, deadline](SocketClient* client) {
        if (client->clientType() != MonitorClientType)
            return;
        ++asked;
        if (deadline.hasExpired())
            return;
        QMetaObject::invokeMethod(client, handedOver([client, release, sent, deadline] {
                                      if (client->sendLastNotices(deadline))
                                          sent->taken.fetch_add(1);
                                  }),
                                  Qt::QueuedConnection);
    });
    release.reset();
    {
        std::unique_lock<std::mutex> lock(sent->mutex);
        sent->signal.wait_for(lock, std::chrono::milliseconds(deadline.remainingTime()),
                              [&sent] { return sent->done; });
    }
    // Those still at it count as given up: the end goes on without them.
    const int givenUp = asked - sent->taken.load();
    if (givenUp > 0)
        qDebug().noquote() << tr("%1 of %2 monitoring tools had not taken their last notices %3 ms after the "
                                 "order to end: given up")
                                  .arg(givenUp)
                                  .arg(asked)
                                  .arg(qMax<qint64>(0, ExecManager::sinceEndOrdered()));
}

quint16 NetworkManager::serverPort() const
{
    return m_serverThread ? m_listeningPort : 0;
}

void NetworkManager::forEachClient(const std::function<void(SocketClient*)>& visit) const
{
    std::shared_lock<std::shared_mutex> lock(m_clientsMutex);
    for (const auto& entry : m_clients)
        visit(entry.first);
}

void NetworkManager::forEachClientOf(int deviceId, const std::function<void(SocketClient*)>& visit) const
{
    std::shared_lock<std::shared_mutex> lock(m_clientsMutex);
    const auto filed = m_byDevice.find(deviceId);
    if (filed == m_byDevice.end())
        return;
    for (SocketClient* client : filed->second)
        visit(client);
}

void NetworkManager::fileUnder(SocketClient* client, int deviceId, DeviceIndex::node_type& spare)
{
    const auto filed = m_byDevice.find(deviceId);
    if (filed != m_byDevice.end()) {
        // A device id more than one connection registered: rare, and a small vector.
        filed->second.push_back(client);
        return;
    }
    spare.key() = deviceId;
    spare.mapped().push_back(client);
    m_byDevice.insert(std::move(spare));
}

void NetworkManager::unfile(SocketClient* client, int deviceId, DeviceIndex::node_type& spare)
{
    const auto filed = m_byDevice.find(deviceId);
    if (filed == m_byDevice.end())
        return;
    std::vector<SocketClient*>& clients = filed->second;
    const auto at = std::find(clients.begin(), clients.end(), client);
    if (at != clients.end()) {
        *at = clients.back();
        clients.pop_back();
    }
    if (clients.empty() && spare.empty())
        spare = m_byDevice.extract(filed);
    else if (clients.empty())
        m_byDevice.erase(filed);
}

void NetworkManager::addClient(SocketClient* client)
{
    const int deviceId = client->deviceId();
    ClientIndex::node_type entry = madeEntry<ClientIndex>(client, deviceId);
    DeviceIndex::node_type filing = madeEntry<DeviceIndex>(deviceId, {});
    {
        std::lock_guard<std::shared_mutex> lock(m_clientsMutex);
        if (m_clients.insert(std::move(entry)).inserted)
            fileUnder(client, deviceId, filing);
    }

    // Notices and log lines are written in the connection's own thread: a storm of panels
    // coming and going would otherwise queue several of them each on the main thread, ahead
    // of the program's own work.
    connect(
        client, &SocketClient::notify, this,
        [](const QString& text) { NotificationCenter::instance()->notify(2, text.toUtf8()); },
        Qt::DirectConnection);
    connect(
        client, &SocketClient::appendLog, this, [](const QString& text) { qDebug().noquote() << text; },
        Qt::DirectConnection);
    // The slots below run in the main thread, but Qt makes their slot objects here, in the
    // connection's thread: those that hold anything are handed over (model/threadhandover.h).
    connect(client, &SocketClient::transferEnd, this, [](const QString& path, bool replaceWebFolder) {
        UploadAction::schedule(path, replaceWebFolder);
    });
    connect(client, &SocketClient::makeDHCP, this, handedOver([this](const QString& mac) { makeDHCP(mac); }));
    connect(client, &SocketClient::makeStaticIp, this,
            handedOver([this](const QString& ip, const QString& netmask, const QString& gateway,
                              const QString& dns,
                              const QString& mac) { makeStaticIp(ip, netmask, gateway, dns, mac); }));
    connect(client, &SocketClient::changeSystemNumber, this,
            handedOver([this](int number) { changeSystemNumber(number); }));
    connect(client, &SocketClient::portTest, this,
            handedOver([this](const QByteArray& data) { portTest(data); }));
    const QPointer<SocketClient> weak(client);
    connect(client, &SocketClient::getDeviceId, this,
            handedOver([this, weak](int id) { registeredDevice(weak, id); }));
    connect(client, &SocketClient::queryListenStatus, this,
            handedOver([this, weak](const QString& text) { answerListenStatus(weak, text); }));
    connect(client, &SocketClient::gotSendStringData, this,
            [](const QByteArray& text) { DeviceManager::instance()->processSendStringData(text); });
    connect(client, &SocketClient::gotSendCommandData, this,
            [](const QByteArray& text) { DeviceManager::instance()->processSendCommandData(text); });
    connect(client, &SocketClient::gotQueryStateData, this,
            [](const QByteArray& text) { DeviceManager::instance()->processQueryStateData(text); });
    connect(client, &SocketClient::gotSetupData, this,
            [](const QByteArray& text) { DeviceManager::instance()->processSetupData(text); });
    connect(client, &SocketClient::cancelToItem, this, handedOver([this] {
                AST* ast = AST::instance();
                if (!ast)
                    return;
                // Released here only: passed back on to the controllers this one listens to, two
                // controllers listening to each other would send the cancel back and forth for ever.
                m_cancellingForPeer = true;
                ast->cancelToItems();
                m_cancellingForPeer = false;
            }));
    connect(DeviceManager::instance(), &DeviceManager::gotPortStatus, client, &SocketClient::sendPortStatus);
}

bool NetworkManager::noteRegistration(SocketClient* client, const std::function<void()>& record)
{
    bool monitor = false;
    // The new id's entry, or the old id's once emptied.
    DeviceIndex::node_type filing = madeEntry<DeviceIndex>(0, {});
    {
        std::lock_guard<std::shared_mutex> lock(m_clientsMutex);
        record();
        const auto entry = m_clients.find(client);
        if (entry != m_clients.end()) {
            monitor = client->clientType() == MonitorClientType;
            const int deviceId = client->deviceId();
            if (entry->second != deviceId) {
                fileUnder(client, deviceId, filing);
                unfile(client, entry->second, filing);
                entry->second = deviceId;
            }
        }
    }
    // Outside the registry's lock: a round of wakes holds the queue's readers for a while,
    // and the main thread's requests need the registry meanwhile. A connection forgotten in
    // between is detached again by its own destructor, in this same thread.
    if (monitor)
        m_notices.attach(client->noticeReader());
    else
        m_notices.detach(client->noticeReader());
    return monitor;
}

void NetworkManager::forgetClient(SocketClient* client)
{
    // Freed once the lock is given back.
    ClientIndex::node_type entry;
    DeviceIndex::node_type filing;
    {
        std::lock_guard<std::shared_mutex> lock(m_clientsMutex);
        const auto found = m_clients.find(client);
        if (found != m_clients.end()) {
            unfile(client, found->second, filing);
            entry = m_clients.extract(found);
        }
    }
    if (client)
        m_notices.detach(client->noticeReader());
}

bool NetworkManager::withClient(const QPointer<SocketClient>& client,
                                const std::function<void(SocketClient*)>& visit) const
{
    // The pointer tells a connection that is gone from a new one made at the same address.
    SocketClient* entry = client.data();
    std::shared_lock<std::shared_mutex> lock(m_clientsMutex);
    if (!entry || !m_clients.count(entry))
        return false;
    visit(entry);
    return true;
}

void NetworkManager::registeredDevice(const QPointer<SocketClient>& client, int deviceId)
{
    dispatchDeviceEvent(ProgramEventType::Online, deviceId);
    AST* ast = AST::instance();
    if (!ast || ast->isClosing() || deviceId < 9001 || deviceId > 32767)
        return;
    const QByteArray blob = ast->buttonStatusSaver(deviceId)->serialize();
    if (blob.isEmpty())
        return;
    withClient(client, [&blob](SocketClient* entry) {
        QMetaObject::invokeMethod(entry, "sendSavedStates", Qt::QueuedConnection, Q_ARG(QByteArray, blob));
    });
}

void NetworkManager::dispatchDeviceEvent(int type, int deviceId)
{
    AST* ast = AST::instance();
    if (!ast || ast->isClosing())
        return;
    if (type == ProgramEventType::Online) {
        OnlineEvent event(deviceId, 1, 0);
        ast->dispatchWithDataRecord(&event);
    } else {
        OfflineEvent event(deviceId, 1, 0);
        ast->dispatchWithDataRecord(&event);
    }
}

void NetworkManager::answerListenStatus(const QPointer<SocketClient>& client, const QString& text)
{
    QString rest = text;
    rest.remove(QStringLiteral("listenstatus?"));
    // Stored first: an order that cannot be stored changes nothing, and the status tells the
    // tool which addresses are listened to, its own when they were taken.
    const QStringList wanted = boundedListenList(rest.split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    const QString error = SettingManager::instance()->storeListenAddresses(wanted);
    QStringList addresses;
    if (error.isEmpty()) {
        addresses = setListenAddresses(wanted);
    } else {
        NotificationCenter::instance()->notify(
            1, tr("Listened controllers not stored: nothing changes (%1)").arg(error).toUtf8());
        addresses = listenAddresses();
    }
    const QByteArray answer =
        QByteArrayLiteral("listenstatus:") + serializeListenStatus(listenStatus(addresses));
    withClient(client, [&answer](SocketClient* entry) {
        QMetaObject::invokeMethod(entry, "gotListenStatus", Qt::QueuedConnection, Q_ARG(QByteArray, answer));
    });
}

QStringList NetworkManager::listenAddresses() const
{
    std::shared_lock<std::shared_mutex> lock(m_clientsMutex);
    return m_listenAddresses;
}

QStringList NetworkManager::boundedListenList(const QStringList& addresses)
{
    QStringList taken;
    // Each address once, however it is written: "::ffff:10.0.0.1" is "10.0.0.1".
    QSet<QString> takenAddresses;
    QSet<QString> refused;
    QString firstRefused;
    int notAddresses = 0;
    QString firstNotAddress;
    for (const QString& text : addresses) {
        const QHostAddress address = hostAddressFromText(text);
        if (address.isNull()) {
            if (notAddresses++ == 0)
                firstNotAddress = text;
            continue;
        }
        const QString key = hostAddressText(address);
        if (takenAddresses.contains(key) || refused.contains(key))
            continue;
        if (taken.size() < MaxListenAddresses) {
            taken << text;
            takenAddresses.insert(key);
            continue;
        }
        if (refused.isEmpty())
            firstRefused = text;
        refused.insert(key);
    }
    if (notAddresses > 0) {
        NotificationCenter::instance()->notify(
            1, tr("Listened controllers: %1 texts that are no IPv4 or IPv6 address refused, from %2 on")
                   .arg(notAddresses)
                   .arg(shownPeerText(firstNotAddress))
                   .toUtf8());
    }
    if (!refused.isEmpty()) {
        NotificationCenter::instance()->notify(
            1, tr("Listened controllers are limited to %1: %2 more addresses refused, from %3 on")
                   .arg(MaxListenAddresses)
                   .arg(refused.size())
                   .arg(firstRefused)
                   .toUtf8());
    }
    return taken;
}

QStringList NetworkManager::setListenAddresses(const QStringList& ordered)
{
    const QStringList addresses = boundedListenList(ordered);
    m_listeners.erase(std::remove_if(m_listeners.begin(), m_listeners.end(),
                                     [](const QPointer<DeviceListener>& listener) { return !listener; }),
                      m_listeners.end());
    std::vector<QPointer<DeviceListener>> kept;
    for (const QString& text : addresses) {
        const auto listens = [&text](const QPointer<DeviceListener>& listener) {
            return listener->isTarget(text);
        };
        if (std::any_of(kept.begin(), kept.end(), listens))
            continue;
        const auto existing = std::find_if(m_listeners.begin(), m_listeners.end(), listens);
        if (existing != m_listeners.end()) {
            kept.push_back(*existing);
            m_listeners.erase(existing);
            continue;
        }
        auto* listener = new DeviceListener(this);
        connect(listener, &DeviceListener::gotPortData, this, &NetworkManager::listenedPortData);
        connect(listener, &DeviceListener::gotSysNumber, this, &NetworkManager::listenedSystemNumber);
        listener->setTarget(text);
        emit listener->connectTarget();
        kept.push_back(listener);
    }
    // Those no longer listed: their threads end once the event loop comes back here.
    for (const QPointer<DeviceListener>& listener : m_listeners)
        listener->deleteLater();
    m_listeners.swap(kept);
    {
        std::lock_guard<std::shared_mutex> lock(m_clientsMutex);
        m_listenAddresses = addresses;
    }
    return addresses;
}

void NetworkManager::storeListenAddresses()
{
    const QString error = SettingManager::instance()->storeListenAddresses(listenAddresses());
    if (error.isEmpty())
        return;
    NotificationCenter::instance()->notify(
        1, tr("Listened controllers not stored: they are listened to until the runtime ends (%1)")
               .arg(error)
               .toUtf8());
}

QMap<QString, int> NetworkManager::listenStatus(const QStringList& addresses) const
{
    QMap<QString, int> status;
    for (const QString& text : addresses) {
        if (hostAddressFromText(text).isNull())
            continue;
        const bool connected =
            std::any_of(m_listeners.begin(), m_listeners.end(), [&text](const auto& listener) {
                return listener && listener->isTarget(text) && listener->isConnected();
            });
        status.insert(text, connected ? 1 : 0);
    }
    return status;
}

QByteArray NetworkManager::serializeListenStatus(const QMap<QString, int>& status)
{
    // The map's own stream form: count, then the entries from the largest key down.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_4);
    out << status;
    return bytes;
}

void NetworkManager::forwardEvent(const CustomEvent* event)
{
    if (!event || event->device != LocalPortDevice || event->system != 0)
        return;
    switch (event->type()) {
    case ProgramEventType::String: {
        const auto* string = static_cast<const StringEvent*>(event);
        forwardToControllers(
            this,
            QStringLiteral("string:%1:%2:").arg(ownSystemNumber()).arg(event->port).toUtf8() + string->text);
        break;
    }
    case ProgramEventType::Push:
    case ProgramEventType::Release: {
        if (event->port != IoPort)
            return;
        const int channel = event->type() == ProgramEventType::Push
                                ? static_cast<const PushEvent*>(event)->channel
                                : static_cast<const ReleaseEvent*>(event)->channel;
        const int edge = event->type() == ProgramEventType::Push ? 0 : 1;
        forwardToControllers(
            this, QStringLiteral("io:%1:%2:%3").arg(ownSystemNumber()).arg(edge).arg(channel).toUtf8());
        break;
    }
    default:
        break;
    }
}

namespace {
// Passes device routing's `request` on to every connection whose peer registered the request's
// device id (its first argument), as the same signal of the connection's own PanelRequests;
// `unserved` answers when none does. Both live in the main thread, so it passes on at once.
template <typename... Args>
void fanOut(NetworkManager* manager, PanelRequests* routing, void (PanelRequests::*request)(Args...),
            void (*unserved)(Args...) = nullptr)
{
    QObject::connect(routing, request, manager, [manager, request, unserved](Args... args) {
        const int deviceId = std::get<0>(std::forward_as_tuple(args...));
        bool served = false;
        manager->forEachClientOf(deviceId, [&](SocketClient* client) {
            served = true;
            (client->panelRequests()->*request)(args...);
        });
        if (!served && unserved)
            unserved(args...);
    });
}
} // namespace

void NetworkManager::connectRequestFanOut()
{
    PanelRequests* routing = DeviceManager::instance()->link();
    fanOut(
        this, routing, &PanelRequests::queryButtonStatus, +[](int deviceId, int channel) {
            emit DeviceManager::instance()->gotButtonStatus(deviceId, channel, 0);
        });
    fanOut(
        this, routing, &PanelRequests::queryButtonText, +[](int deviceId, int channel, int state) {
            emit DeviceManager::instance()->gotButtonText(deviceId, channel, state, QByteArray());
        });
    fanOut(
        this, routing, &PanelRequests::queryButtonProperty,
        +[](int deviceId, int channel, const QByteArray& name) {
            emit DeviceManager::instance()->gotButtonProperty(deviceId, channel, name, QVariant());
        });
    fanOut(
        this, routing, &PanelRequests::queryPageProperty,
        +[](int deviceId, const QByteArray& page, const QByteArray& name) {
            emit DeviceManager::instance()->gotPageProperty(deviceId, page, name, QVariant());
        });
    fanOut(
        this, routing, &PanelRequests::queryButtonStateProperty,
        +[](int deviceId, int channel, int state, const QByteArray& name) {
            emit DeviceManager::instance()->gotButtonStateProperty(deviceId, channel, state, name,
                                                                   QVariant());
        });
    fanOut(this, routing, &PanelRequests::setButtonProperty);
    fanOut(this, routing, &PanelRequests::setContainerProperty);
    fanOut(this, routing, &PanelRequests::containerCall);
    fanOut(this, routing, &PanelRequests::setButtonStateProperty);
    fanOut(this, routing, &PanelRequests::setPageProperty);
    fanOut(this, routing, &PanelRequests::sendLevels);
    fanOut(this, routing, &PanelRequests::sendLevel);
    fanOut(this, routing, &PanelRequests::sendCommand);
    fanOut(this, routing, &PanelRequests::setRangeButtonStatus);
    fanOut(this, routing, &PanelRequests::setRangeButtonStatusVals);
    fanOut(this, routing, &PanelRequests::setListButtonStatus);
}

// Device routing's work for listened controllers goes to the slots; both live in the main
// thread, so each passes on at once.
void NetworkManager::connectDeviceRouting()
{
    DeviceLink* routing = DeviceManager::instance()->link();
    const auto direct = Qt::DirectConnection;
    connect(routing, &DeviceLink::sendListenString, this, &NetworkManager::sendListenString, direct);
    connect(routing, &DeviceLink::sendListenCommand, this, &NetworkManager::sendListenCommand, direct);
    connect(routing, &DeviceLink::setupPort, this, &NetworkManager::setupPort, direct);
    connect(routing, &DeviceLink::queryDeviceState, this, &NetworkManager::queryDeviceState, direct);
    connect(routing, &DeviceLink::cancelToItem, this, &NetworkManager::cancelToItem, direct);
}

// Every listened controller gets the program's texts; each acts on those for its own system
// number.
void NetworkManager::sendListenString(int deviceId, int port, int systemNum, const QByteArray& data)
{
    for (const QPointer<DeviceListener>& listener : m_listeners)
        emit listener->sendString(deviceId, port, systemNum, data);
}

void NetworkManager::sendListenCommand(int deviceId, int port, int systemNum, const QByteArray& data)
{
    for (const QPointer<DeviceListener>& listener : m_listeners)
        emit listener->sendCommand(deviceId, port, systemNum, data);
}

void NetworkManager::setupPort(int deviceId, int port, int systemNum, int channel, int status)
{
    for (const QPointer<DeviceListener>& listener : m_listeners)
        emit listener->setupPort(deviceId, port, systemNum, channel, status);
}

void NetworkManager::queryDeviceState(int deviceId, int port, int systemNum, int channel)
{
    for (const QPointer<DeviceListener>& listener : m_listeners)
        emit listener->queryDeviceState(deviceId, port, systemNum, channel);
}

void NetworkManager::cancelToItem()
{
    if (m_cancellingForPeer)
        return;
    for (const QPointer<DeviceListener>& listener : m_listeners)
        emit listener->cancelToItem();
}

// A listened controller came up: its serial ports are online for the program.
void NetworkManager::listenedSystemNumber(int number)
{
    AST* ast = AST::instance();
    if (!ast || ast->isClosing() || number == ownSystemNumber())
        return;
    const int ports = Edition::current() == Edition::Mini ? 4 : 8;
    for (int port = 1; port <= ports; ++port) {
        NotificationCenter::instance()->notify(3,
                                               tr("Online Event: 5001:%1:%2").arg(port).arg(number).toUtf8());
        OnlineEvent event(LocalPortDevice, port, number);
        ast->dispatchWithDataRecord(&event);
    }
}

// A port state of a listened controller: "5001:port:system:channel:status".
void NetworkManager::listenedPortData(const QByteArray& text)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d+):(\\d+):(\\d+):(\\d+):(\\d+)$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(text));
    if (!match.hasMatch())
        return;
    emit DeviceManager::instance()->gotPortStatus(match.captured(3).toInt(), match.captured(2).toInt(),
                                                  match.captured(4).toInt(), match.captured(5).toInt());
}

// A refused order changes nothing, so nothing needs the reboot: the runtime goes on. So does
// one whose settings could not be stored: the controller would come back with the old ones.
void NetworkManager::makeStaticIp(const QString& ip, const QString& netmask, const QString& gateway,
                                  const QString& dns, const QString& mac)
{
    const QString refusal = SettingManager::staticIpRefusal(ip, netmask, gateway);
    if (!refusal.isEmpty()) {
        NotificationCenter::instance()->notify(1, refusal.toUtf8());
        return;
    }
    sayMacRefusal(mac);
    const SettingManager::OrderOutcome outcome =
        SettingManager::instance()->makeStaticIp(ip, netmask, gateway, dns, mac);
    rebootForSettings(outcome, mac,
                      QCoreApplication::translate("SocketClient", "Set ip address: %1").arg(ip));
}

// DHCP is taken whatever the MAC: a MAC that is not valid is left out, and said so.
void NetworkManager::makeDHCP(const QString& mac)
{
    if (!mac.isEmpty())
        sayMacRefusal(mac);
    rebootForSettings(SettingManager::instance()->makeDHCP(mac), mac,
                      QCoreApplication::translate("SocketClient", "Change to DHCP mode"));
}

void NetworkManager::sayMacRefusal(const QString& mac)
{
    if (mac == QLatin1String(SettingManager::NoMacGiven))
        return;
    const QString refusal = SettingManager::macRefusal(mac);
    if (!refusal.isEmpty())
        NotificationCenter::instance()->notify(1, refusal.toUtf8());
}

void NetworkManager::setMacAddress(const QString& mac)
{
    const QString refusal = SettingManager::macRefusal(mac);
    if (!refusal.isEmpty()) {
        NotificationCenter::instance()->notify(1, refusal.toUtf8());
        return;
    }
    const QString error = SettingManager::instance()->setMacAddress(mac);
    if (!error.isEmpty()) {
        sayMacNotStored(mac, error);
        return;
    }
    rebootForSettings();
}

void NetworkManager::sayMacNotStored(const QString& mac, const QString& error)
{
    NotificationCenter::instance()->notify(
        1, tr("MAC address %1 not stored: the controller keeps its MAC (%2)").arg(mac, error).toUtf8());
}

void NetworkManager::rebootForSettings(const SettingManager::OrderOutcome& outcome, const QString& mac,
                                       const QString& taken)
{
    if (!outcome.notStored.isEmpty()) {
        NotificationCenter::instance()->notify(
            1, tr("Network settings not stored: nothing changes and the controller does not reboot (%1)")
                   .arg(outcome.notStored)
                   .toUtf8());
        return;
    }
    // The order is announced only once it is stored, as a system number is.
    NotificationCenter::instance()->notify(2, taken.toUtf8());
    // The settings are stored: the controller reboots to them, with its old MAC.
    if (!outcome.macNotStored.isEmpty())
        sayMacNotStored(mac, outcome.macNotStored);
    rebootForSettings();
}

void NetworkManager::rebootForSettings()
{
    NotificationCenter::instance()->notify(1, tr("Reboot device").toUtf8());
    ExecManager::endRuntime(ExecManager::Ending::Reboot);
}

// The notice follows the change, so a tool that asks on it hears the new number; a number not
// stored is not taken.
void NetworkManager::changeSystemNumber(int number)
{
    if (number <= 0) {
        NotificationCenter::instance()->notify(
            1, tr("System number %1 refused: a system number is 1 or more").arg(number).toUtf8());
        return;
    }
    const QString error = SettingManager::instance()->setSystemNumber(number);
    if (!error.isEmpty()) {
        NotificationCenter::instance()->notify(1, tr("System number %1 not stored: the controller keeps "
                                                     "number %2 (%3)")
                                                      .arg(number)
                                                      .arg(SettingManager::instance()->systemNumber())
                                                      .arg(error)
                                                      .toUtf8());
        return;
    }
    NotificationCenter::instance()->notify(2, tr("Set system number").toUtf8());
    // Other controllers drop the link and connect again under the new number.
    forEachClient([](SocketClient* client) {
        if (client->clientType() == ControllerClientType)
            emit client->close();
    });
}

void NetworkManager::portTest(const QByteArray& data)
{
    DeviceManager::instance()->processPortTestData(data);
}
