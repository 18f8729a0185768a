#pragma once

#include "host/descriptorreserve.h"
#include "interpreter/networkpeers.h"
#include "ipsocketclient.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QMap>
#include <QNetworkInterface>
#include <QPointer>
#include <QUdpSocket>
#include <QUrl>
#include <QVector>

class AST;
class CustomEvent;
class FrameCheckedSocket;
class IPSocketClient;
class IpMonitor;
class OneShotSends;
class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

// A UDP server socket of a program remembers who sent to it last: that is where the
// program's data for its device goes, as the socket itself is bound but not connected.
class ProgramUdpSocket : public QUdpSocket
{
    Q_OBJECT
public:
    using QUdpSocket::QUdpSocket;
    QHostAddress lastSender;
    quint16 lastSenderPort = 0;
};

// The program's own network peers on device 0 and the host-interface services of the
// network built-ins. It lives in the interpreter thread; IP clients run their sockets in
// threads of their own. Every peer's connection, data, drop and error becomes a program event
// on 0:<device port>:0, dispatched at once.
class ProgramPeers : public NetworkPeers
{
    Q_OBJECT
public:
    // What one event carries at most: data received beyond it in one go (joined UDP
    // datagrams, a WebSocket message) is dropped with a log line; TCP connections hand a
    // longer stream on in several events, holding back the rest in the kernel meanwhile.
    static constexpr int MaxReceived = 64 * 1024;
    // A WebSocket peer that sends a longer message is disconnected, at the header of the frame
    // that passes it when the program is the server.
    static constexpr quint64 MaxWebSocketMessage = 1024 * 1024;
    // The frames one WebSocket message may take: a peer that sends the parts of a message without
    // end (empty ones cost it nothing) is disconnected at the frame past it.
    static constexpr int MaxMessageFrames = 1024;
    // What a connected peer may leave unsent before it counts as gone and is closed: one that
    // stops reading would otherwise pile up here what the program sends it, or the answers to
    // its own WebSocket pings, until the process runs out of memory.
    static constexpr qint64 MaxUnsent = SocketClientWorker::MaxUnsent;

    explicit ProgramPeers(AST* owner);
    ~ProgramPeers() override;

    // Makes every context of the process get a ProgramPeers.
    static void installFactory();

    bool isNumericAddress(const QString& text) const override;
    int openIpClient(int port, const QString& address, int serverPort, int protocol, int bindPort) override;
    int openIpServer(int port, int listenPort, int protocol) override;
    int openWebSocketServer(int port, int listenPort, const QByteArray& name) override;
    int openWebSocketClient(int port, const QString& url) override;
    void closeIpClient(int port) override;
    void closeIpServer(int port) override;
    void closeWebSocketServer(int port) override;
    void closeWebSocketClient(int port) override;
    QObject* socketForPort(int port) const override;
    void clear() override;

    QList<quint32> ipv4Addresses() const override;
    QStringList hardwareAddresses() const override;
    void sendWakeOnLan(const QByteArray& packet, const QString& target, quint16 port) override;
    void tcpSend(const QByteArray& host, quint16 port, const QByteArray& data) override;
    void udpSend(const QByteArray& host, quint16 port, const QByteArray& data) override;
    void endSends() override;

    // Hands the program's data to the peer as its kind wants it (device routing's send to
    // device 0). False when nothing could be sent: a UDP server nobody has sent to yet.
    static bool sendToPeer(QObject* peer, int port, const QByteArray& data);

    // The host's interfaces as the built-ins see them; tests may put their own list in.
    using InterfaceLister = QList<QNetworkInterface> (*)();
    static void setInterfaceLister(InterfaceLister lister);

public slots:
    void restartNetworkPeers();

private:
    bool portIsHeld(int port) const;
    void raise(CustomEvent& event, const QHostAddress& peer = QHostAddress(), int peerPort = 0);
    void logConnection(bool online, int port);
    void logData(int port, const QByteArray& data);
    void watchBacklog(int port, QWebSocket* socket, QAbstractSocket* carrier);
    void logError(int port);
    void logDropped(int port, qint64 bytes);
    void watchClient(IPSocketClient* client);
    // What the one-shot sends of the built-in `name` may queue, its drops said as warnings.
    SendBound* oneShotBound(const QString& name);
    // The server's next waiting connection that the descriptor gate admits; those it refuses are
    // closed on the way. Null when none is left.
    QTcpSocket* nextAdmitted(QTcpServer* server);
    void acceptTcp(int port, QTcpServer* server);
    void readTcp(int port, QTcpSocket* socket);
    void readUdp(int port, ProgramUdpSocket* socket);
    static QTcpServer* listenerOf(QWebSocketServer* server);
    void handOverWebSocket(QWebSocketServer* server, QTcpServer* listener);
    void acceptWebSocket(int port, QWebSocketServer* server);
    void checkFrames(int port, QWebSocket* socket, FrameCheckedSocket* carrier);
    // Counts the frames of each message the socket receives over `carrier`, its TCP socket.
    void boundMessageFrames(int port, QWebSocket* socket, QAbstractSocket* carrier);
    void watchWebSocketClient(int port, QWebSocket* socket);
    void dropWebSocketClient(int port, QWebSocket* socket, bool closeIt);
    QByteArray capMessage(int port, QByteArray bytes);
    void releaseServer(QObject* server);

    AST* m_ast;
    IpMonitor* m_monitor = nullptr;
    QVector<IPSocketClient*> m_clients;
    QMap<int, QObject*> m_servers;
    QMap<int, QWebSocketServer*> m_webSocketServers;
    QMap<int, QPointer<QWebSocket>> m_webSocketClients;
    // The servers' connections are refused while the process's descriptor reserve is short.
    DescriptorGate m_gate;
    SendBound* m_tcpSends = nullptr;
    SendBound* m_udpSends = nullptr;
    OneShotSends* m_oneShots = nullptr;
};
