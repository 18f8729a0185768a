#pragma once

#include "host/descriptorreserve.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

class QAbstractSocket;
class QTcpServer;
class QTcpSocket;
class QTimer;
class QUdpSocket;

// The port-test tools a PC tool starts on a link connection to check network paths from the
// controller's side: a TCP or UDP client toward an address and port, a TCP or UDP server on a
// port. Each tool is a façade living in the connection's thread and a worker owning the socket
// in a thread of its own; the façade reaches the worker only through queued signals.

// What every worker shares: data received is collected and reported as one piece once 20 ms
// passed without more, or at once when the collected data reaches FlushBound.
class PortTestWorker : public QObject
{
    Q_OBJECT
public:
    static constexpr int QuietMs = 20;
    static constexpr int FlushBound = 64 * 1024;

    explicit PortTestWorker(QObject* parent = nullptr);

signals:
    void gotData(const QByteArray& data);

protected:
    void collect(const QByteArray& data);

private:
    void flush();

    QTimer* m_flushTimer;
    QByteArray m_received;
};

// A client toward ip:port: TCP, or UDP connected to its one peer.
class PortTestClientWorker : public PortTestWorker
{
    Q_OBJECT
public:
    ~PortTestClientWorker() override;

    void setTarget(const QString& ip, int port);
    void start();
    void sendData(const QByteArray& data);

signals:
    void connectedChanged(bool connected);

protected:
    PortTestClientWorker() = default;
    virtual QAbstractSocket* makeSocket() = 0;
    virtual void readSocket() = 0;
    QAbstractSocket* socket() const { return m_socket; }

private:
    // What the attempt's name lookup still counts in the descriptor reserve is settled.
    void lookupOver();

    QString m_ip;
    int m_port = 0;
    QAbstractSocket* m_socket = nullptr;
    bool m_connected = false;
    bool m_restarting = false;
    int m_lookupCounted = 0;
};

class PortTestTcpClientWorker : public PortTestClientWorker
{
    Q_OBJECT
protected:
    QAbstractSocket* makeSocket() override;
    void readSocket() override;
};

class PortTestUdpClientWorker : public PortTestClientWorker
{
    Q_OBJECT
protected:
    QAbstractSocket* makeSocket() override;
    void readSocket() override;
};

class PortTestTcpServerWorker : public PortTestWorker
{
    Q_OBJECT
public:
    ~PortTestTcpServerWorker() override;
    void listenTo(int port);
    void sendData(const QByteArray& data);

signals:
    void listeningChanged(bool listening);

private:
    void acceptConnection();

    // Goes before the server (a child), which is closed first: no accept error reaches it after.
    DescriptorGate m_gate{tr("The port test's TCP server")};
    QTcpServer* m_server = nullptr;
    QList<QPointer<QTcpSocket>> m_clients;
};

class PortTestUdpServerWorker : public PortTestWorker
{
    Q_OBJECT
public:
    ~PortTestUdpServerWorker() override;
    void listenTo(int port);

signals:
    void listeningChanged(bool listening);

private:
    void readDatagrams();

    QUdpSocket* m_socket = nullptr;
};

// A façade: holds its worker's thread, started at construction; its destruction waits for the
// thread, whose end deletes the worker.
class PortTestTool : public QObject
{
    Q_OBJECT
public:
    ~PortTestTool() override;

signals:
    void sendData(const QByteArray& data);
    void gotData(const QByteArray& data);

protected:
    PortTestTool(PortTestWorker* worker, QObject* parent);

private:
    QThread m_thread;
};

class PortTestClient : public PortTestTool
{
    Q_OBJECT
signals:
    void setTarget(const QString& ip, int port);
    void start();
    void connectedChanged(bool connected);

protected:
    PortTestClient(PortTestClientWorker* worker, QObject* parent);
};

class PortTestTcpClient : public PortTestClient
{
    Q_OBJECT
public:
    explicit PortTestTcpClient(QObject* parent) : PortTestClient(new PortTestTcpClientWorker, parent) {}
};

class PortTestUdpClient : public PortTestClient
{
    Q_OBJECT
public:
    explicit PortTestUdpClient(QObject* parent) : PortTestClient(new PortTestUdpClientWorker, parent) {}
};

class PortTestTcpServer : public PortTestTool
{
    Q_OBJECT
public:
    explicit PortTestTcpServer(QObject* parent) : PortTestTcpServer(new PortTestTcpServerWorker, parent) {}

signals:
    void listenTo(int port);
    void listeningChanged(bool listening);

private:
    PortTestTcpServer(PortTestTcpServerWorker* worker, QObject* parent);
};

class PortTestUdpServer : public PortTestTool
{
    Q_OBJECT
public:
    explicit PortTestUdpServer(QObject* parent) : PortTestUdpServer(new PortTestUdpServerWorker, parent) {}

signals:
    void listenTo(int port);
    void listeningChanged(bool listening);

private:
    PortTestUdpServer(PortTestUdpServerWorker* worker, QObject* parent);
};
