#include "socketmanager.h"

#include "networkmanager.h"
#include "socketclient.h"

#include <QHostAddress>
#include <QThread>

ConnectionManager::ConnectionManager(qintptr descriptor, QObject* parent)
    : QObject(parent), m_thread(new QThread), m_client(new SocketClient(descriptor))
{
    m_thread->setObjectName(QStringLiteral("link connection"));
    m_client->moveToThread(m_thread);
    // The client dies in its own thread as that thread ends.
    connect(m_thread, &QThread::finished, m_client, &QObject::deleteLater);
    connect(m_client, &SocketClient::disconnected, this, &QObject::deleteLater, Qt::QueuedConnection);
    m_thread->start(QThread::HighestPriority);
}

ConnectionManager::~ConnectionManager()
{
    // Out of the registry first: the main thread may be queuing requests to it right now.
    NetworkManager::instance()->forgetClient(m_client);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

void TcpServer::incomingConnection(qintptr descriptor)
{
    new ConnectionManager(descriptor, this);
}

SocketManager::SocketManager(QObject* parent) : QObject(parent), m_server(new TcpServer(this)) {}

void SocketManager::listen(quint16 port)
{
    // A port already taken leaves the runtime without incoming connections; it runs on.
    m_server->listen(QHostAddress::Any, port);
}

SocketManager::~SocketManager()
{
    closeAll();
}

quint16 SocketManager::serverPort() const
{
    return m_server->serverPort();
}

void SocketManager::startMonitor()
{
    // Discovery and the announce timer start here once they exist.
}

void SocketManager::closeAll()
{
    m_server->close();
    // Each manager joins its connection thread as it goes.
    qDeleteAll(m_server->findChildren<ConnectionManager*>(QString(), Qt::FindDirectChildrenOnly));
}
