#pragma once

#include "sendbound.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QMetaType>
#include <QObject>
#include <QThread>

#include <memory>

class InputShare;
class QTimer;

// What a threaded IP client connects to. It travels to the client's thread as the argument
// of start and restart, so the two threads never share it.
struct IpClientSettings
{
    int devicePort = 0;
    QHostAddress serverAddress;
    int serverPort = 0;
    // 1 ip_tcp, 2 ip_udp, 3 ip_udp_2way.
    int protocol = 0;
    // Bound before connecting when greater than 9.
    int localPort = 0;
};
Q_DECLARE_METATYPE(IpClientSettings)

// The socket of one IP client, living in the client's own thread.
class SocketClientWorker : public QObject
{
    Q_OBJECT
public:
    // What one event may carry: a longer burst of TCP data is handed over in pieces of this
    // size; joined UDP datagrams beyond it are dropped and counted.
    static constexpr int MaxReceived = 64 * 1024;
    // What a server may leave unsent before the connection is closed: one that stops reading
    // would otherwise pile up here everything the program sends it.
    static constexpr qint64 MaxUnsent = 4 * 1024 * 1024;

    // Milliseconds between two reports of the datagrams dropped while the program was behind.
    static constexpr int BehindReportInterval = 10000;

    explicit SocketClientWorker(QObject* parent = nullptr);
    ~SocketClientWorker() override;

    // Where the data goes, in the program's thread: what this worker handed over is counted
    // until that thread comes to a mark queued behind it. Set before the worker starts.
    void setProgramSide(QObject* receiver) { m_programSide = receiver; }
    // What the program's thread queued to send and this thread has not taken yet, counted by
    // the client (IPSocketClient::queueSend). Set before the worker starts.
    void setSendQueue(std::shared_ptr<SendBound::Queue> queued) { m_queued = std::move(queued); }

public slots:
    void start(const IpClientSettings& settings);
    void restart(const IpClientSettings& settings);
    void close();
    void send(const QByteArray& data);

signals:
    void connected();
    void disconnected();
    void error(QAbstractSocket::SocketError code);
    void gotData(const QByteArray& data, const QString& address, int port);
    // Bytes of received datagrams that did not fit into one event.
    void dropped(int bytes);
    // Datagrams, and their bytes, dropped because the program had not taken what came before.
    void droppedBehind(qint64 datagrams, qint64 bytes);
    // The server left more than MaxUnsent bytes unsent; the connection was closed.
    void backlogged(qint64 bytes);

private slots:
    void onReadyRead();
    void flushReceived();
    void onDatagramsReady();

private:
    void relayStateSignals();
    void countHandOver(qint64 bytes);
    void reportDroppedBehind();

    QAbstractSocket* m_socket = nullptr;
    QObject* m_programSide = nullptr;
    std::shared_ptr<SendBound::Queue> m_queued;
    // The data handed to the program's thread and not taken yet: past the bound a TCP socket
    // is not read, and datagrams are dropped.
    std::shared_ptr<InputShare> m_input;
    QTimer* m_behindTimer = nullptr;
    qint64 m_droppedDatagrams = 0;
    qint64 m_droppedBytes = 0;
    IpClientSettings m_settings;
    QTimer* m_receiveTimer = nullptr;
    QByteArray m_received;
};

// One IP client as the interpreter thread sees it: it drives its worker through queued
// signals and relays the worker's reports. Destroying it ends and joins its thread.
class IPSocketClient : public QObject
{
    Q_OBJECT
public:
    explicit IPSocketClient(QObject* parent = nullptr);
    ~IPSocketClient() override;

    // Queues `data` for the client's thread (the send signal), counted by the client's
    // SendBound until that thread takes it. Past the bounds, while anything still waits, it is
    // dropped instead and counted, said at most once per interval (sendsDropped); false then.
    bool queueSend(const QByteArray& data);

    // The interpreter thread's copy of the settings; start and restart send them along.
    const IpClientSettings& settings() const { return m_settings; }
    IpClientSettings& settings() { return m_settings; }
    int devicePort() const { return m_settings.devicePort; }
    int protocol() const { return m_settings.protocol; }
    int localPort() const { return m_settings.localPort; }

    void startClient() { emit start(m_settings); }
    void restartClient() { emit restart(m_settings); }

    // The thread the worker and its socket live in, for a caller that has to run something
    // there in turn with the worker's own work (a test holding it back, as a client thread
    // that falls behind the program).
    QThread* workerThread() { return &m_thread; }

signals:
    void start(const IpClientSettings& settings);
    void restart(const IpClientSettings& settings);
    void close();
    void send(const QByteArray& data);
    void connected();
    void disconnected();
    void error(QAbstractSocket::SocketError code);
    void gotData(const QByteArray& data, const QString& address, int port);
    void dropped(int bytes);
    void droppedBehind(qint64 datagrams, qint64 bytes);
    void backlogged(qint64 bytes);
    // Sends, and their bytes, dropped in the last interval because too much waited to be sent.
    void sendsDropped(qint64 sends, qint64 bytes);

private:
    QThread m_thread;
    SocketClientWorker* m_worker = nullptr;
    IpClientSettings m_settings;
    SendBound* m_bound = nullptr;
};
