#pragma once

#include "host/addressholdings.h"
#include "host/descriptorreserve.h"
#include "link/startorder.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <QHash>
#include <QHostAddress>

#include <atomic>
#include <deque>
#include <limits>
#include <vector>

class QThread;
class QThreadPool;
class QTimer;
class QUdpSocket;
class SocketClient;

// Serves accepted connections one after another in a thread of its own. When a connection is
// over its client goes and the manager tells the server it is idle; the server hands it the
// next connection or, after a while, lets its thread quit and deletes the manager once the
// thread has finished. When the server goes away first, the manager's end joins the thread.
class ConnectionManager : public QObject
{
    Q_OBJECT
public:
    ConnectionManager(qintptr descriptor, QObject* parent);
    ~ConnectionManager() override;

    // Starts the thread, which serves the connection the manager was made with; once.
    void start();
    // Hands a started, idle manager its next connection; false (the socket not taken) when it
    // is ending or still has one to serve.
    bool serve(qintptr descriptor);
    // Lets the thread quit; no connection is served after this.
    void retire() { end(); }
    // The thread is through its own end: deleting the manager does not wait.
    bool isThreadFinished() const;
    // Ends the connection being served at once (SocketClient::makeWay); any thread.
    void makeWay();
    // How idle the connection served is (SocketClient::publishIdleness): the idlest makes way.
    int idleness() const { return m_idleness.load(std::memory_order_relaxed); }

signals:
    // From the connection's thread: its connection is over and out of the registry.
    void idle();
    // The connection's thread has finished: the manager can be deleted (which joins it).
    void threadEnded();

private:
    class Host;
    static constexpr qintptr NoDescriptor = -1;

    // In the connection's thread: makes the client of the socket handed over.
    void serveHere();
    void connectionOver(SocketClient* client);
    // The descriptor taken for the thread's event loop is open, or never will be; once only.
    void settleDescriptors();
    // Takes the connection out of the registry and lets its thread quit; once only, from the
    // connection's thread or the server's.
    void end();

    QThread* m_thread;
    // Lives in the connection's thread: where the next connection is handed over. Deleted there
    // as the thread ends.
    QObject* m_host;
    // Server thread only.
    bool m_started = false;
    // A socket handed over and not yet adopted by a client.
    std::atomic<qintptr> m_pending;
    std::atomic<SocketClient*> m_client{nullptr};
    std::atomic<bool> m_ended{false};
    // Made only for connections admitted with a descriptor for their thread.
    std::atomic<bool> m_threadDescriptorTaken{true};
    // A connection not taken in yet is the idlest of all.
    std::atomic<int> m_idleness{std::numeric_limits<int>::max()};
};

// The link's TCP server; each accepted socket gets a connection thread. Making a thread costs
// far more than accepting a connection (0.3 ms and more on a virtual machine, most of it in
// the system): the server takes in every connection waiting in the system's queue, hands
// them to idle threads of earlier connections, and starts new threads for the rest one at a
// time in between, the newest first.
class TcpServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit TcpServer(QObject* parent = nullptr);
    ~TcpServer() override;

    // Starts no more connections. Those accepted and not started yet stay with their managers,
    // which close them as they go.
    void stopStarting();

signals:
    // A connection ended, or a thread that served connections went away.
    void connectionEnded();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Idle
    {
        QPointer<ConnectionManager> manager;
        qint64 sinceMs;
    };

    // Serves a connection whose descriptor was taken: in an idle thread, else in a new one when
    // its descriptor can be had; false when not.
    bool serve(qintptr descriptor, const QHostAddress& peer, int overdraft = 0);
    // Descriptors run short for a connection of `peer`: it waits while another address makes
    // way for it, or is refused.
    void refuseOrWait(qintptr descriptor, const QHostAddress& peer, bool socketCounted);
    // Another server's newcomer, or one of this server's, needs descriptors: the idlest
    // connection of `address` ends (ConnectionManager::idleness).
    void makeWayFor(const QHostAddress& address, const AddressHoldings::OutcomeFlag& outcome);
    void startNext();
    void retireIdle();
    void reapEnded();
    // The connections the descriptors allow, and the share of them one peer address may hold.
    static int addressConnections();
    static int addressShare();
    // A connection of an address that holds its share is refused; said once per episode.
    void refuseOverShare(const QHostAddress& peer);
    // The manager serves a connection of `peer` / has none any more.
    void holdFor(ConnectionManager* manager, const QHostAddress& peer);
    void releaseHold(ConnectionManager* manager);

    // Connections that would need a thread are refused while the descriptor reserve is short:
    // a thread that cannot get its descriptors ends the process.
    DescriptorGate m_gate;

    StartOrder<ConnectionManager*> m_waiting;
    // Fires once the server has taken in what the system queued meanwhile.
    QTimer* m_startTimer;
    // Started threads whose connection is over, in the order they went idle.
    std::deque<Idle> m_idle;
    QTimer* m_retireTimer;
    qint64 m_retiredUpTo = 0;
    // Managers whose thread has finished; deleted once the thread is through.
    std::deque<QPointer<ConnectionManager>> m_ended;
    QTimer* m_reapTimer;
    QElapsedTimer m_clock;
    // The connections each peer address holds, and the address each manager serves; a panel of
    // another address finds room however many one address opens.
    QHash<QHostAddress, int> m_perAddress;
    QHash<ConnectionManager*, QHostAddress> m_heldBy;
    // Connections asked to make way, until they are gone, and where to say so.
    QHash<ConnectionManager*, AddressHoldings::OutcomeFlag> m_makingWay;
    QElapsedTimer m_lastShareRefusal;
    // This server's place in AddressHoldings, and the connections waiting for others to make way.
    const int m_holdings;
    WaitingForRoom* m_waitingForRoom;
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
    // Opens a discovery socket on each interface that can multicast (not loopback) and joins
    // the discovery group there. Requests are answered once startMonitor has run.
    void openDiscovery();

    quint16 serverPort() const;

public slots:
    // Answers discovery requests on the monitor port too, and announces the controller every
    // 2000 ms from then on.
    void startMonitor();
    // Closes the server and ends every connection, joining their threads.
    void closeAll();

private:
    // Gives the memory of ended connections back to the system.
    void trimMemory();
    // A discovery socket takes the group's datagrams only from the interface it joined on.
    static void takeOwnInterfaceOnly(QUdpSocket* socket);
    void readDatagrams(QUdpSocket* socket);
    // Whether one datagram holds a discovery request: its bytes alone, read from its start.
    static bool holdsRequest(const char* data, int size);
    void answerDiscovery(const QHostAddress& sender, quint16 senderPort);
    // Whether the sender may have another answer now; says once when it may not.
    bool mayAnswer(const QHostAddress& sender);
    void announce();
    // Whether the system has a route for the limited broadcast.
    static bool hasBroadcastRoute();
    // Frame 17 with the network-information text.
    QByteArray networkInfoFrame() const;

    QUdpSocket* m_monitor;
    std::vector<QUdpSocket*> m_multicast;
    // Requests are answered from startMonitor on; until then they are read and dropped.
    bool m_answering = false;
    // Answers a sender had: when its allowance is back to a whole burst (a steady clock's
    // milliseconds), and whether its refusal was logged since its last answer.
    struct Allowance
    {
        qint64 fullAt = 0;
        bool limited = false;
    };
    QHash<QHostAddress, Allowance> m_allowances;
    QElapsedTimer m_discoveryClock;
    QTimer* m_announceTimer = nullptr;
    // The last announce failed for want of a route, and that was said.
    bool m_announceUnrouted = false;

    TcpServer* m_server;
    // Trims run here, not in the link server thread: a trim after a storm takes from tens of
    // milliseconds to a second, and the server must go on accepting meanwhile. Its thread
    // ends soon after the trim.
    QThreadPool* m_trimPool;
    // Set while a trim waits to start, so that requests in the meantime make no second one.
    std::atomic<bool> m_trimQueued{false};
    QTimer* m_trimTimer;
    QElapsedTimer m_trimPending;
    QElapsedTimer m_lastTrim;
    int m_endsSinceTrim = 0;
};
