#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class AST;

// The program's own network peers on device 0 (IP clients, TCP and UDP servers, WebSocket
// servers and clients) and what the network built-ins ask of the host's interfaces. The
// language core links no network code: it declares this, and the runtime installs a factory
// that makes the real peers for every new context, as the context's child. Without a factory
// (the compiler, tests of the core) the quiet set answers: nothing opens, nothing is sent.
class NetworkPeers : public QObject
{
    Q_OBJECT
public:
    using Factory = NetworkPeers* (*)(AST* owner);

    // Protocols of the IP clients and servers.
    enum Protocol { Tcp = 1, Udp = 2, UdpTwoWay = 3 };
    // Results of the server opens.
    enum OpenResult { Opened = 0, PortInUse = -1, ListenFailed = -3 };

    explicit NetworkPeers(QObject* parent = nullptr) : QObject(parent) {}

    // True for a numeric IPv4 or IPv6 address (host names are not resolved).
    virtual bool isNumericAddress(const QString& text) const;

    virtual int openIpClient(int port, const QString& address, int serverPort, int protocol, int bindPort);
    virtual int openIpServer(int port, int listenPort, int protocol);
    virtual int openWebSocketServer(int port, int listenPort, const QByteArray& name);
    virtual int openWebSocketClient(int port, const QString& url);
    virtual void closeIpClient(int port);
    virtual void closeIpServer(int port);
    virtual void closeWebSocketServer(int port);
    virtual void closeWebSocketClient(int port);
    // The peer that data for device 0:port:0 goes to, or null.
    virtual QObject* socketForPort(int port) const;
    // The program is discarded: every peer goes.
    virtual void clear();

    // The controller's IPv4 addresses (host byte order) and hardware-address texts
    // ("00:1A:2B:3C:4D:5E", empty for an interface without one), in the system's order.
    virtual QList<quint32> ipv4Addresses() const;
    virtual QStringList hardwareAddresses() const;
    // Sends the packet to the target (a numeric address) or, with an empty target, to the
    // broadcast address of every IPv4 interface address; waits at most 1 s per datagram.
    virtual void sendWakeOnLan(const QByteArray& packet, const QString& target, quint16 port);
    // One-shot sends, made in another thread; they return at once and report nothing.
    virtual void tcpSend(const QByteArray& host, quint16 port, const QByteArray& data);
    virtual void udpSend(const QByteArray& host, quint16 port, const QByteArray& data);
    // The runtime ends: the one-shot sends not made yet are given up at once, and counted in the
    // log.
    virtual void endSends();

    // Every context made afterwards gets its peers from `factory`; null: the quiet set.
    static void setFactory(Factory factory);
    static Factory factory();
};
