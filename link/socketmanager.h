#pragma once

#include <QObject>
#include <QTcpServer>

class QThread;
class SocketClient;

// Serves one accepted connection: owns the connection's thread and joins it when the
// connection is over (or the server goes away), so that its SocketClient is gone by then.
class ConnectionManager : public QObject
{
    Q_OBJECT
public:
    ConnectionManager(qintptr descriptor, QObject* parent);
    ~ConnectionManager() override;

private:
    QThread* m_thread;
    SocketClient* m_client;
};

// The link's TCP server; each accepted socket gets a connection of its own.
class TcpServer : public QTcpServer
{
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override;
};

// Lives in the link server thread: the TCP server on every address, and the place of the
// discovery and announce sockets.
class SocketManager : public QObject
{
    Q_OBJECT
public:
    explicit SocketManager(QObject* parent = nullptr);
    ~SocketManager() override;

    // Starts the TCP server on every address; 0 lets the system pick the port.
    void listen(quint16 port);

    quint16 serverPort() const;

public slots:
    void startMonitor();
    // Closes the server and ends every connection, joining their threads.
    void closeAll();

private:
    TcpServer* m_server;
};
