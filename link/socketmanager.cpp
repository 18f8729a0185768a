#include "socketmanager.h"

#include "networkmanager.h"
#include "socketclient.h"

#include "host/peeraddress.h"
#include "host/settingmanager.h"
#include "host/threadpriority.h"
#include "link/linkcommands.h"
#include "link/linkframebuffer.h"
#include "link/linkframeparser.h"
#include "model/threadhandover.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
// The queue of connections the kernel completes before the server takes them. Qt listens with
// 50: when a room's panels all connect at once, as after a power cut, the rest of their
// handshakes are dropped and retried after 1 s, 3 s, 7 s... The kernel caps it at
// net.core.somaxconn.
constexpr int ListenQueue = 4096;
// A connection's thread needs little stack; a small one is cheap to make, and the C library
// keeps a few dozen of them for the next connections (8 MiB ones only five).
constexpr uint ConnectionStackSize = 512 * 1024;
// A connection waiting for its thread longer than this is started before newer ones, every
// other time.
constexpr qint64 StartOverdue = 500;
// Memory is trimmed once connections stop ending for a moment, and at the latest this long
// after the first of them ended.
constexpr int TrimQuiet = 200;
constexpr qint64 TrimAtLatest = 500;
// The trimming thread walks the allocator's lists in a few frames; it ends this long after
// its last trim.
constexpr uint TrimStackSize = 128 * 1024;
constexpr int TrimThreadExpiry = 100;
// Of the descriptors kept in reserve, the trimming thread may take one while half stay free.
constexpr int TrimOverdraft = DescriptorReserve::Reserve / 2;
// A trim walks every arena and costs more than taking in a connection: it is worth it only
// after a good many connections ended.
constexpr int TrimAfterEnds = 64;
// A thread whose connection ended waits this long for the next one before it ends itself (a
// panel that reconnects at once finds it), and idle threads end at this pace at most. The few
// that went idle last are kept a while longer: ending many threads at once holds up the making
// of new ones, and a panel arriving meanwhile finds one of these instead.
constexpr qint64 IdleKeep = 50;
constexpr int IdleReserve = 4;
constexpr qint64 ReserveKeep = 800;
constexpr int RetireTick = 2;
constexpr qint64 RetirePerMs = 4;
constexpr qint64 RetireAtMost = 64;
// A finished connection thread not yet through its own end is looked at again after this.
constexpr int ReapRetry = 2;
// One peer address may hold at most this share of the connections the descriptors allow.
constexpr int AddressShareDivisor = 2;
// Refusals less than this apart belong to one episode and one log line.
constexpr qint64 ShareEpisodeGap = 5000;

// Discovery and announce.
constexpr quint16 DiscoveryPort = 13042;
constexpr quint16 MonitorPort = 6743;
constexpr quint16 AnnouncePort = 6151;
constexpr int AnnounceInterval = 2000;
constexpr int DatagramBuffer = 100;
const char* const DiscoveryGroup = "239.20.1.98";
// A sender is answered a burst of requests at once, then one per interval: an answer is ten
// times the request's size and goes out from every discovery socket, so a forged sender
// address must not turn the controller into an amplifier. Senders are remembered until their
// allowance is whole again, at most this many at once; a new one beyond waits for room.
constexpr int AnswerBurst = 8;
constexpr qint64 AnswerInterval = 500;
constexpr int MaxRememberedSenders = 1024;
} // namespace

// Lives in a connection's thread; the server hands that thread its next connection by posting
// it an event. A plain event carries nothing of ours from one thread to the other: the socket
// goes through the manager's atomic, and the manager was known before the thread started.
class ConnectionManager::Host : public QObject
{
public:
    static constexpr QEvent::Type ServeEvent = QEvent::Type(QEvent::User + 1);
    static constexpr QEvent::Type MakeWayEvent = QEvent::Type(QEvent::User + 2);

    explicit Host(ConnectionManager* manager) : m_manager(manager) {}

    bool event(QEvent* e) override
    {
        if (e->type() == ServeEvent) {
            m_manager->serveHere();
            return true;
        }
        if (e->type() == MakeWayEvent) {
            if (SocketClient* client = m_manager->m_client.load())
                client->makeWay();
            return true;
        }
        return QObject::event(e);
    }

private:
    ConnectionManager* const m_manager;
};

ConnectionManager::ConnectionManager(qintptr descriptor, QObject* parent)
    : QObject(parent), m_thread(new QThread), m_host(new Host(this)), m_pending(descriptor)
{
    m_thread->setObjectName(QStringLiteral("link connection"));
    m_thread->setStackSize(ConnectionStackSize);
    m_host->moveToThread(m_thread);
    // The connection is made in its own thread: all the server thread does per connection is
    // to accept it and, later, to start a thread or hand it to one.
    connect(
        m_thread, &QThread::started, m_thread,
        [this] {
            // Panels' connections run at the program's own priority: they are the room's
            // controls. A monitoring tool's yields once it registers (SocketClient).
            // The thread's event loop has its descriptor by now.
            settleDescriptors();
            serveHere();
        },
        Qt::DirectConnection);
    connect(m_thread, &QThread::finished, m_host, &QObject::deleteLater);
    // Deleted by the server once the thread has finished (TcpServer::reapEnded).
    connect(m_thread, &QThread::finished, this, &ConnectionManager::threadEnded, Qt::QueuedConnection);
}

ConnectionManager::~ConnectionManager()
{
    end();
    m_thread->wait();
    delete m_thread;
    // Still here when the thread never started.
    if (!m_started)
        delete m_host;
    // Handed over but never served (a thread that never started, or one that quit first): no
    // client adopted the socket.
    const qintptr pending = m_pending.exchange(NoDescriptor);
    if (pending != NoDescriptor)
        ::close(int(pending));
    settleDescriptors();
}

void ConnectionManager::settleDescriptors()
{
    if (m_threadDescriptorTaken.exchange(false))
        DescriptorReserve::settle(DescriptorReserve::PerThread);
}

void ConnectionManager::start()
{
    m_started = true;
    m_thread->start(QThread::HighestPriority);
}

bool ConnectionManager::serve(qintptr descriptor)
{
    if (m_ended.load())
        return false;
    // Before the connection's thread can take it in and publish its own.
    m_idleness.store(std::numeric_limits<int>::max(), std::memory_order_relaxed);
    qintptr none = NoDescriptor;
    if (!m_pending.compare_exchange_strong(none, descriptor))
        return false;
    QCoreApplication::postEvent(m_host, new QEvent(Host::ServeEvent));
    return true;
}

bool ConnectionManager::isThreadFinished() const
{
    return m_thread->isFinished();
}

void ConnectionManager::makeWay()
{
    if (!m_ended.load())
        QCoreApplication::postEvent(m_host, new QEvent(Host::MakeWayEvent));
}

void ConnectionManager::serveHere()
{
    const qintptr descriptor = m_pending.exchange(NoDescriptor);
    if (descriptor == NoDescriptor)
        return;
    auto* client = new SocketClient(descriptor);
    client->publishIdleness(&m_idleness);
    m_client.store(client);
    // A client still serving when its thread ends dies with it, in that thread.
    connect(m_thread, &QThread::finished, client, &QObject::deleteLater);
    // Ended from the connection's own thread: a storm of ends does not queue up behind the
    // server thread.
    connect(
        client, &SocketClient::disconnected, client, [this, client] { connectionOver(client); },
        Qt::DirectConnection);
}

void ConnectionManager::connectionOver(SocketClient* client)
{
    SocketClient* expected = client;
    if (!m_client.compare_exchange_strong(expected, nullptr))
        return;
    // Out of the registry first: the main thread may be queuing requests to it right now.
    NetworkManager::instance()->forgetClient(client);
    client->deleteLater();
    // A thread that served a monitoring tool below the program's priority serves no panel
    // unless it can be put back.
    if (!standBesideTheProgram()) {
        end();
        return;
    }
    emit idle();
}

void ConnectionManager::end()
{
    if (m_ended.exchange(true))
        return;
    // A client not made yet forgets itself as it is destroyed.
    NetworkManager::instance()->forgetClient(m_client.load());
    m_thread->quit();
}

TcpServer::TcpServer(QObject* parent)
    : QTcpServer(parent), m_gate(tr("The link server")), m_waiting(StartOverdue),
      m_startTimer(new QTimer(this)), m_retireTimer(new QTimer(this)), m_reapTimer(new QTimer(this)),
      m_holdings(AddressHoldings::join(
          [this](const QHostAddress& address, const AddressHoldings::OutcomeFlag& outcome) {
              QMetaObject::invokeMethod(
                  this, handedOver([this, address, outcome] { makeWayFor(address, outcome); }),
                  Qt::QueuedConnection);
          })),
      m_waitingForRoom(
          new WaitingForRoom([this](qintptr descriptor, const QHostAddress& peer,
                                    int overdraft) { return serve(descriptor, peer, overdraft); },
                             [this](qintptr descriptor) {
                                 m_gate.refused();
                                 ::close(int(descriptor));
                             },
                             this))
{
    m_gate.keepAccepting(static_cast<QTcpServer*>(this));
    m_startTimer->setSingleShot(true);
    m_startTimer->setInterval(0);
    connect(m_startTimer, &QTimer::timeout, this, &TcpServer::startNext);
    m_retireTimer->setSingleShot(true);
    connect(m_retireTimer, &QTimer::timeout, this, &TcpServer::retireIdle);
    m_reapTimer->setSingleShot(true);
    m_reapTimer->setInterval(0);
    connect(m_reapTimer, &QTimer::timeout, this, &TcpServer::reapEnded);
    m_clock.start();
}

TcpServer::~TcpServer()
{
    AddressHoldings::leave(m_holdings);
    // Its refusals use the gate, which goes before the server's children.
    delete m_waitingForRoom;
}

void TcpServer::incomingConnection(qintptr descriptor)
{
    const QHostAddress peer = peerAddressOf(descriptor);
    if (m_perAddress.value(peer) >= addressShare()) {
        refuseOverShare(peer);
        ::close(int(descriptor));
        return;
    }
    // Accepted, the connection holds a descriptor whoever serves it: an idle thread's last
    // connection may have closed before the process's descriptors were last counted.
    if (!DescriptorReserve::take(DescriptorReserve::PerSocket)) {
        refuseOrWait(descriptor, peer, false);
        return;
    }
    if (!serve(descriptor, peer))
        refuseOrWait(descriptor, peer, true);
}

void TcpServer::refuseOrWait(qintptr descriptor, const QHostAddress& peer, bool socketCounted)
{
    if (m_waitingForRoom->await(descriptor, peer, socketCounted))
        return;
    m_gate.refused();
    ::close(int(descriptor));
}

bool TcpServer::serve(qintptr descriptor, const QHostAddress& peer, int overdraft)
{
    // The thread that went idle last first: its stack and caches are the warmest.
    while (!m_idle.empty()) {
        const QPointer<ConnectionManager> manager = m_idle.back().manager;
        m_idle.pop_back();
        if (manager && manager->serve(descriptor)) {
            holdFor(manager, peer);
            return true;
        }
    }
    // The thread's descriptor is made as it starts, which may be a while in a storm.
    if (!DescriptorReserve::take(DescriptorReserve::PerThread, DescriptorReserve::PerThread, overdraft))
        return false;
    auto* manager = new ConnectionManager(descriptor, this);
    holdFor(manager, peer);
    connect(manager, &QObject::destroyed, this, [this, manager] {
        releaseHold(manager);
        emit connectionEnded();
    });
    const QPointer<ConnectionManager> weak(manager);
    connect(manager, &ConnectionManager::idle, this, [this, weak] {
        if (weak)
            releaseHold(weak);
        emit connectionEnded();
        if (!weak)
            return;
        m_idle.push_back({weak, m_clock.elapsed()});
        // Due within IdleKeep at the latest, also when the timer waits for the reserve.
        if (!m_retireTimer->isActive() || m_retireTimer->remainingTime() > int(IdleKeep)) {
            if (!m_retireTimer->isActive())
                m_retiredUpTo = m_clock.elapsed();
            m_retireTimer->start(int(IdleKeep));
        }
    });
    connect(manager, &ConnectionManager::threadEnded, this, [this, weak] {
        m_ended.push_back(weak);
        if (!m_reapTimer->isActive())
            m_reapTimer->start();
    });
    m_waiting.add(manager, m_clock.elapsed());
    if (!m_startTimer->isActive())
        m_startTimer->start();
    return true;
}

void TcpServer::makeWayFor(const QHostAddress& address, const AddressHoldings::OutcomeFlag& outcome)
{
    ConnectionManager* idlest = nullptr;
    int mostIdle = -1;
    for (auto it = m_heldBy.cbegin(); it != m_heldBy.cend(); ++it) {
        if (it.value() != address || m_makingWay.contains(it.key()))
            continue;
        const int idleness = it.key()->idleness();
        if (idleness > mostIdle) {
            idlest = it.key();
            mostIdle = idleness;
        }
    }
    if (!idlest) {
        outcome->store(AddressHoldings::Outcome::None);
        return;
    }
    // It counts for its address until it is gone; the next to make way is another.
    m_makingWay.insert(idlest, outcome);
    idlest->makeWay();
}

int TcpServer::addressConnections()
{
    return (DescriptorReserve::limit() - DescriptorReserve::Reserve) /
           (DescriptorReserve::PerSocket + DescriptorReserve::PerThread);
}

int TcpServer::addressShare()
{
    return std::max(1, addressConnections() / AddressShareDivisor);
}

void TcpServer::refuseOverShare(const QHostAddress& peer)
{
    const bool newEpisode = !m_lastShareRefusal.isValid() || m_lastShareRefusal.elapsed() > ShareEpisodeGap;
    m_lastShareRefusal.start();
    if (!newEpisode)
        return;
    qWarning().noquote() << tr("The link server refuses connections from %1: it holds %2, its share of the "
                               "%3 connections the descriptors allow")
                                .arg(peer.toString())
                                .arg(m_perAddress.value(peer))
                                .arg(addressConnections());
}

void TcpServer::holdFor(ConnectionManager* manager, const QHostAddress& peer)
{
    m_heldBy.insert(manager, peer);
    ++m_perAddress[peer];
    AddressHoldings::hold(m_holdings, peer);
}

void TcpServer::releaseHold(ConnectionManager* manager)
{
    const auto makingWay = m_makingWay.find(manager);
    if (makingWay != m_makingWay.end()) {
        makingWay.value()->store(AddressHoldings::Outcome::Gone);
        m_makingWay.erase(makingWay);
    }
    const auto held = m_heldBy.find(manager);
    if (held == m_heldBy.end())
        return;
    const auto count = m_perAddress.find(held.value());
    if (count != m_perAddress.end() && --count.value() <= 0)
        m_perAddress.erase(count);
    AddressHoldings::release(m_holdings, held.value());
    m_heldBy.erase(held);
}

void TcpServer::startNext()
{
    if (m_waiting.empty())
        return;
    m_waiting.take(m_clock.elapsed())->start();
    if (!m_waiting.empty())
        m_startTimer->start();
}

void TcpServer::retireIdle()
{
    // Ending a thread costs the system about as much as making one: idle threads end at a
    // steady pace, the longest idle first.
    const qint64 now = m_clock.elapsed();
    int allowance = int(qBound<qint64>(1, (now - m_retiredUpTo) * RetirePerMs, RetireAtMost));
    m_retiredUpTo = now;
    while (!m_idle.empty()) {
        const qint64 keep = m_idle.size() > size_t(IdleReserve) ? IdleKeep : ReserveKeep;
        const qint64 due = m_idle.front().sinceMs + keep;
        if (due > now || allowance == 0) {
            m_retireTimer->start(int(qMax<qint64>(RetireTick, due - now)));
            return;
        }
        const QPointer<ConnectionManager> manager = m_idle.front().manager;
        m_idle.pop_front();
        if (manager) {
            manager->retire();
            --allowance;
        }
    }
}

void TcpServer::reapEnded()
{
    // Only those whose thread is through: deleting the others would wait for them, and a
    // thread ending in a storm of ends may not run again for a while.
    std::deque<QPointer<ConnectionManager>> later;
    for (const QPointer<ConnectionManager>& manager : m_ended) {
        if (manager && !manager->isThreadFinished())
            later.push_back(manager);
        else
            delete manager.data();
    }
    m_ended.swap(later);
    if (!m_ended.empty())
        m_reapTimer->start(ReapRetry);
    else
        m_reapTimer->setInterval(0);
}

void TcpServer::stopStarting()
{
    m_startTimer->stop();
    m_retireTimer->stop();
    m_waiting.takeAll();
    m_idle.clear();
    m_waitingForRoom->giveUpAll();
}

SocketManager::SocketManager(QObject* parent)
    : QObject(parent), m_monitor(new QUdpSocket(this)), m_server(new TcpServer(this)),
      m_trimPool(new QThreadPool(this)), m_trimTimer(new QTimer(this))
{
    m_trimPool->setMaxThreadCount(1);
    m_trimPool->setStackSize(TrimStackSize);
    m_trimPool->setExpiryTimeout(TrimThreadExpiry);
    m_discoveryClock.start();
    m_trimTimer->setSingleShot(true);
    m_trimTimer->setInterval(TrimQuiet);
    connect(m_trimTimer, &QTimer::timeout, this, &SocketManager::trimMemory);
    // Not while a storm of connections is still ending (the trim would hold up their ends),
    // and not put off for ever by connections that keep ending.
    connect(m_server, &TcpServer::connectionEnded, m_trimTimer, [this] {
        ++m_endsSinceTrim;
        if (!m_trimTimer->isActive())
            m_trimPending.start();
        if (m_trimPending.elapsed() < TrimAtLatest)
            m_trimTimer->start();
    });
}

void SocketManager::listen(quint16 port)
{
    // A port already taken leaves the runtime without incoming connections; it runs on.
    if (m_server->listen(QHostAddress::Any, port))
        ::listen(int(m_server->socketDescriptor()), ListenQueue);
}

SocketManager::~SocketManager()
{
    closeAll();
}

quint16 SocketManager::serverPort() const
{
    return m_server->serverPort();
}

void SocketManager::trimMemory()
{
    // Each connection thread allocates from an arena of its own; what a storm of connections
    // freed stays with the arenas until it is trimmed. The last few ends of a storm, after a
    // trim that came while it was still ending, are trimmed too.
    const bool stormTail =
        m_endsSinceTrim > 0 && m_lastTrim.isValid() && m_lastTrim.elapsed() < 2 * TrimAtLatest;
    if (m_endsSinceTrim < TrimAfterEnds && !stormTail)
        return;
#ifdef __GLIBC__
    // A trim already waiting to start gives back what was freed until then as well.
    if (!m_trimQueued.load()) {
        // The pool starts a thread for it once its last one has ended, and that thread's event
        // loop takes a descriptor as it starts: counted before, like any other thread's. The trim
        // can wait; it leaves the reserve's other half to what cannot.
        if (!DescriptorReserve::take(DescriptorReserve::PerThread, DescriptorReserve::PerThread,
                                     TrimOverdraft)) {
            m_trimTimer->start();
            return;
        }
        m_trimQueued.store(true);
        m_trimPool->start([this] {
            // The thread is up with its descriptor (a thread the pool still had counts twice until
            // the next count of the process's descriptors).
            DescriptorReserve::settle(DescriptorReserve::PerThread);
            m_trimQueued.store(false);
            malloc_trim(0);
        });
    }
#endif
    m_endsSinceTrim = 0;
    m_lastTrim.start();
}

void SocketManager::openDiscovery()
{
    const QHostAddress group(QString::fromLatin1(DiscoveryGroup));
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            !(flags & QNetworkInterface::CanMulticast) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        auto* socket = new QUdpSocket(this);
        // A socket that could not bind takes no requests but still answers from a port of the
        // system's choosing.
        if (socket->bind(QHostAddress::AnyIPv4, DiscoveryPort,
                         QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
            takeOwnInterfaceOnly(socket);
            socket->joinMulticastGroup(group, interface);
        }
        connect(socket, &QUdpSocket::readyRead, this, [this, socket] { readDatagrams(socket); });
        m_multicast.push_back(socket);
    }
}

void SocketManager::takeOwnInterfaceOnly(QUdpSocket* socket)
{
#ifdef IP_MULTICAST_ALL
    // The sockets share the port on every address, and Linux hands a datagram for the group to
    // each of them once any has joined on the interface it came in on: one request would be
    // answered once per interface. Each takes only what its own membership lets in.
    const int off = 0;
    ::setsockopt(int(socket->socketDescriptor()), IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
#else
    Q_UNUSED(socket)
#endif
}

void SocketManager::startMonitor()
{
    if (m_announceTimer)
        return;
    // Every address, IPv6 ones too; IPv4 alone where the system has no IPv6.
    const auto mode = QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint;
    if (!m_monitor->bind(QHostAddress::Any, MonitorPort, mode))
        m_monitor->bind(QHostAddress::AnyIPv4, MonitorPort, mode);
    m_answering = true;
    connect(m_monitor, &QUdpSocket::readyRead, this, [this] { readDatagrams(m_monitor); });
    m_announceTimer = new QTimer(this);
    m_announceTimer->setInterval(AnnounceInterval);
    connect(m_announceTimer, &QTimer::timeout, this, &SocketManager::announce);
    m_announceTimer->start();
}

void SocketManager::readDatagrams(QUdpSocket* socket)
{
    char buffer[DatagramBuffer];
    QHostAddress sender;
    quint16 senderPort = 0;
    while (socket->hasPendingDatagrams()) {
        // A longer datagram counts with its first bytes only.
        const qint64 size = socket->readDatagram(buffer, sizeof buffer, &sender, &senderPort);
        if (size <= 0 || !m_answering || !holdsRequest(buffer, int(size)))
            continue;
        // An IPv4 sender reaches the monitor socket as an IPv6-mapped address, to which the
        // discovery sockets could not answer.
        bool isV4 = false;
        const quint32 v4 = sender.toIPv4Address(&isV4);
        if (isV4)
            sender.setAddress(v4);
        if (mayAnswer(sender))
            answerDiscovery(sender, senderPort);
    }
}

bool SocketManager::holdsRequest(const char* data, int size)
{
    // Each datagram is read on its own: bytes another sender left unfinished never change how
    // this one reads, and a datagram holding many requests is answered once.
    bool found = false;
    LinkFrameParser parser(1, [&found](const QByteArray& frame, int length) {
        found = found || (quint8(frame.at(0)) == LinkCommand::NetworkInfoQuery &&
                          LinkFrame::sumMatches(frame, length));
    });
    parser.feed(data, size);
    return found;
}

bool SocketManager::mayAnswer(const QHostAddress& sender)
{
    const qint64 now = m_discoveryClock.elapsed();
    auto it = m_allowances.find(sender);
    if (it == m_allowances.end()) {
        if (m_allowances.size() >= MaxRememberedSenders) {
            for (auto old = m_allowances.begin(); old != m_allowances.end();)
                old = old.value().fullAt <= now ? m_allowances.erase(old) : std::next(old);
        }
        if (m_allowances.size() >= MaxRememberedSenders)
            return false;
        it = m_allowances.insert(sender, Allowance{});
    }
    Allowance& allowance = it.value();
    // A sender whose allowance is whole again starts afresh: a new episode of limits is logged.
    if (allowance.fullAt <= now)
        allowance.limited = false;
    const qint64 fullAt = std::max(allowance.fullAt, now);
    if (fullAt - now > (AnswerBurst - 1) * AnswerInterval) {
        if (!allowance.limited) {
            allowance.limited = true;
            qWarning().noquote()
                << tr("discovery: %1 asks too often; it is answered once every %2 ms for now")
                       .arg(sender.toString())
                       .arg(AnswerInterval);
        }
        return false;
    }
    allowance.fullAt = fullAt + AnswerInterval;
    return true;
}

QByteArray SocketManager::networkInfoFrame() const
{
    LinkFrameBuffer writer(200);
    writer.setFrame(LinkCommand::NetworkInfoAnswer, SettingManager::instance()->networkInfo().toUtf8());
    writer.seal();
    return writer.frame();
}

void SocketManager::answerDiscovery(const QHostAddress& sender, quint16 senderPort)
{
    const QByteArray answer = networkInfoFrame();
    m_monitor->writeDatagram(answer, sender, senderPort);
    // The discovery sockets speak IPv4 only.
    if (sender.protocol() != QAbstractSocket::IPv4Protocol)
        return;
    for (QUdpSocket* socket : m_multicast)
        socket->writeDatagram(answer, sender, senderPort);
}

void SocketManager::announce()
{
    const bool sent =
        m_monitor->writeDatagram(networkInfoFrame(), QHostAddress::Broadcast, AnnouncePort) >= 0;
    // Without a route no PC tool ever sees the controller; said once, and again only when the
    // route went missing after announces had gone out.
    if (sent || m_announceUnrouted) {
        m_announceUnrouted = !sent;
    } else if (!hasBroadcastRoute()) {
        m_announceUnrouted = true;
        qDebug().noquote() << tr("announce: no route for broadcast");
    }
}

bool SocketManager::hasBroadcastRoute()
{
    // Connecting a datagram socket only looks the route up; the send's own error does not say
    // why it failed.
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return true;
    const int on = 1;
    ::setsockopt(probe, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in broadcast = {};
    broadcast.sin_family = AF_INET;
    broadcast.sin_port = htons(AnnouncePort);
    broadcast.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    const bool unreachable =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&broadcast), sizeof broadcast) < 0 &&
        (errno == ENETUNREACH || errno == EHOSTUNREACH);
    ::close(probe);
    return !unreachable;
}

void SocketManager::closeAll()
{
    m_monitor->close();
    m_server->close();
    disconnect(m_server, &TcpServer::connectionEnded, nullptr, nullptr);
    m_server->stopStarting();
    // Every connection thread is told to end first, so that they end side by side; then each
    // manager joins its thread as it goes (or has already, and is only waiting for its deferred
    // delete).
    const QList<ConnectionManager*> managers =
        m_server->findChildren<ConnectionManager*>(QString(), Qt::FindDirectChildrenOnly);
    for (ConnectionManager* manager : managers)
        manager->retire();
    qDeleteAll(managers);
    m_trimTimer->stop();
    m_trimPool->waitForDone();
}
