#include "socketmanager.h"

#include "networkmanager.h"
#include "socketclient.h"

#include <QHostAddress>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>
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
// Memory is trimmed once connections stop ending for a moment, and at the latest this long
// after the first of them ended.
constexpr int TrimQuiet = 200;
constexpr qint64 TrimAtLatest = 1000;
// A trim walks every arena and costs more than taking in a connection: it is worth it only
// after a good many connections ended.
constexpr int TrimAfterEnds = 64;
} // namespace

ConnectionManager::ConnectionManager(qintptr descriptor, QObject* parent)
    : QObject(parent), m_thread(new QThread)
{
    m_thread->setObjectName(QStringLiteral("link connection"));
    m_thread->setStackSize(ConnectionStackSize);
    // The connection is made in its own thread: all the server thread does per connection is
    // to accept it and start a thread.
    connect(
        m_thread, &QThread::started, m_thread,
        [this, descriptor] {
            auto* client = new SocketClient(descriptor);
            m_client.store(client);
            // The client dies in its own thread as that thread ends, and the manager after it.
            connect(m_thread, &QThread::finished, client, &QObject::deleteLater);
            // Ended from the connection's own thread: a storm of ends does not queue up behind
            // the server thread.
            connect(
                client, &SocketClient::disconnected, client, [this] { end(); }, Qt::DirectConnection);
        },
        Qt::DirectConnection);
    connect(m_thread, &QThread::finished, this, &QObject::deleteLater, Qt::QueuedConnection);
    m_thread->start(QThread::HighestPriority);
}

ConnectionManager::~ConnectionManager()
{
    end();
    m_thread->wait();
    delete m_thread;
}

void ConnectionManager::end()
{
    if (m_ended.exchange(true))
        return;
    // Out of the registry first: the main thread may be queuing requests to it right now. A
    // client not made yet forgets itself as it is destroyed.
    NetworkManager::instance()->forgetClient(m_client.load());
    m_thread->quit();
}

void TcpServer::incomingConnection(qintptr descriptor)
{
    auto* manager = new ConnectionManager(descriptor, this);
    connect(manager, &QObject::destroyed, this, &TcpServer::connectionEnded);
}

SocketManager::SocketManager(QObject* parent)
    : QObject(parent), m_server(new TcpServer(this)), m_trimTimer(new QTimer(this))
{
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
    m_endsSinceTrim = 0;
    m_lastTrim.start();
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void SocketManager::startMonitor()
{
    // Discovery and the announce timer start here once they exist.
}

void SocketManager::closeAll()
{
    m_server->close();
    disconnect(m_server, &TcpServer::connectionEnded, nullptr, nullptr);
    // Each manager joins its connection thread as it goes (or has already, and is only waiting
    // for its deferred delete).
    qDeleteAll(m_server->findChildren<ConnectionManager*>(QString(), Qt::FindDirectChildrenOnly));
}
