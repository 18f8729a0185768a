// The program's own network peers on device 0: IP clients, TCP and UDP servers, WebSocket
// servers and clients, and the host-interface services of the network built-ins.
#include "programpeers.h"
#include "framecheckedsocket.h"
#include "udpdatagrams.h"

#include "devicemanager.h"
#include "ipmonitor.h"
#include "ipsocketclient.h"
#include "oneshotsends.h"

#include "interpreter/ast.h"
#include "model/programevents.h"
#include "model/texthelpers.h"
#include "model/threadhandover.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <memory>

namespace {

enum LogKind : int { Connection = 1, Received = 13 };

const char* const OnlineText = QT_TRANSLATE_NOOP("AST", "Online Event: Device 0:%1:0 online");
const char* const OfflineText = QT_TRANSLATE_NOOP("AST", "Offline Event: Device 0:%1:0 offline");
const char* const ErrorText = QT_TRANSLATE_NOOP("AST", "Device 0:%1:0 error event occured");
const char* const DataText = QT_TRANSLATE_NOOP("AST", "got socket data: device is 0:%1:0 and data is %2");
const char* const DroppedText =
    QT_TRANSLATE_NOOP("AST", "Device 0:%1:0 received more than %2 bytes at once; %3 bytes were dropped");

const char* const BehindText = QT_TRANSLATE_NOOP(
    "AST", "Device 0:%1:0: the program was behind; %2 datagrams (%3 bytes) were dropped");

const char* const SendsDroppedText = QT_TRANSLATE_NOOP(
    "AST", "Device 0:%1:0: the program sent faster than the connection takes; %2 sends (%3 bytes) were dropped");

const char* const OneShotDroppedText = QT_TRANSLATE_NOOP(
    "AST", "%1: the program sent faster than the sends are made; %2 sends (%3 bytes) were dropped");

const char* const UnansweredText = QT_TRANSLATE_NOOP(
    "AST", "%1: %2 sends (%3 bytes) to devices that did not answer were dropped, the last to %4");
const char* const OneShotsEndedText =
    QT_TRANSLATE_NOOP("AST", "%1: the runtime ends; %2 sends (%3 bytes) not made yet were given up");

const char* const BackloggedText =
    QT_TRANSLATE_NOOP("AST", "Device 0:%1:0: the peer left %2 bytes unsent, more than %3; connection closed");

const char* const UnmaskedText = QT_TRANSLATE_NOOP(
    "AST", "Device 0:%1:0: the WebSocket peer sent a frame that is not masked; connection closed");
const char* const BadLengthText = QT_TRANSLATE_NOOP(
    "AST", "Device 0:%1:0: the WebSocket peer sent a frame length with its top bit set; connection closed");
const char* const TooBigText = QT_TRANSLATE_NOOP(
    "AST", "Device 0:%1:0: the WebSocket peer sent a message over %2 bytes; connection closed");
const char* const EndlessText = QT_TRANSLATE_NOOP(
    "AST", "Device 0:%1:0: the WebSocket peer sent a message in more than %2 frames; connection closed");
// The reason is the closing side's own text.
const char* const ClosedTooBigText = QT_TRANSLATE_NOOP(
    "AST", "Device 0:%1:0: the WebSocket connection was closed with code 1009, a message too big (%2)");

// The listening socket of a WebSocket server, its child beside the server's own idle one.
const char* const ListenerName = "listener";

QString translated(const char* text)
{
    return QCoreApplication::translate("AST", text);
}

// Closes a connection whose peer left more than MaxUnsent bytes unsent, with a warning in the
// program's log; true when it did. The connection's own disconnect then raises the offline event.
template <typename Socket> bool closeIfBacklogged(AST* ast, int port, Socket* socket)
{
    const qint64 unsent = socket->bytesToWrite();
    if (unsent <= ProgramPeers::MaxUnsent)
        return false;
    if (ast)
        emit ast->warning(translated(BackloggedText).arg(port).arg(unsent).arg(ProgramPeers::MaxUnsent));
    socket->abort();
    return true;
}

ProgramPeers::InterfaceLister g_lister = &QNetworkInterface::allInterfaces;

NetworkPeers* makePeers(AST* owner)
{
    return new ProgramPeers(owner);
}

// Error codes of the program's error events.
int errorCode(QAbstractSocket::SocketError error)
{
    return int(error);
}

} // namespace

ProgramPeers::ProgramPeers(AST* owner)
    : NetworkPeers(owner), m_ast(owner), m_gate(tr("A server of the program"))
{
    m_monitor = new IpMonitor(this);
    connect(m_monitor, &IpMonitor::changed, this, &ProgramPeers::restartNetworkPeers);
    m_tcpSends = oneShotBound(QStringLiteral("tcp_send"));
    m_udpSends = oneShotBound(QStringLiteral("udp_send"));
    m_oneShots = new OneShotSends(m_tcpSends->queue(), m_udpSends->queue(), this);
    const QString tcpSend = QStringLiteral("tcp_send");
    connect(m_oneShots, &OneShotSends::unansweredDropped, this,
            [this, tcpSend](qint64 sends, qint64 bytes, const QString& last) {
                emit m_ast->warning(translated(UnansweredText).arg(tcpSend).arg(sends).arg(bytes).arg(last));
            });
    connect(m_oneShots, &OneShotSends::shareDropped, this,
            [this](const QString& builtin, qint64 sends, qint64 bytes) {
                emit m_ast->warning(translated(OneShotDroppedText).arg(builtin).arg(sends).arg(bytes));
            });
}

SendBound* ProgramPeers::oneShotBound(const QString& name)
{
    auto* bound = new SendBound(this);
    connect(bound, &SendBound::sendsDropped, this, [this, name](qint64 sends, qint64 bytes) {
        emit m_ast->warning(translated(OneShotDroppedText).arg(name).arg(sends).arg(bytes));
    });
    return bound;
}

ProgramPeers::~ProgramPeers()
{
    // No peer raises anything while the peers go.
    for (QObject* child : children())
        child->blockSignals(true);
    for (const QPointer<QWebSocket>& socket : qAsConst(m_webSocketClients)) {
        if (socket)
            socket->abort();
    }
}

void ProgramPeers::installFactory()
{
    NetworkPeers::setFactory(&makePeers);
}

void ProgramPeers::setInterfaceLister(InterfaceLister lister)
{
    g_lister = lister ? lister : &QNetworkInterface::allInterfaces;
}

bool ProgramPeers::isNumericAddress(const QString& text) const
{
    QHostAddress address;
    return !text.isEmpty() && address.setAddress(text);
}

// ---- events and log lines

void ProgramPeers::raise(CustomEvent& event, const QHostAddress& peer, int peerPort)
{
    if (m_ast->isClosing())
        return;
    const QByteArray source = peer.isNull() ? QByteArray() : hostAddressText(peer).toUtf8();
    m_ast->dispatchPeerEvent(&event, source, peer.isNull() ? 0 : peerPort);
}

void ProgramPeers::logConnection(bool online, int port)
{
    emit m_ast->info(Connection, translated(online ? OnlineText : OfflineText).arg(port));
}

void ProgramPeers::logData(int port, const QByteArray& data)
{
    emit m_ast->info(Received, translated(DataText).arg(port).arg(dataToLogText(data)));
}

void ProgramPeers::logError(int port)
{
    emit m_ast->warning(translated(ErrorText).arg(port));
}

void ProgramPeers::logDropped(int port, qint64 bytes)
{
    emit m_ast->warning(translated(DroppedText).arg(port).arg(MaxReceived).arg(bytes));
}

QByteArray ProgramPeers::capMessage(int port, QByteArray bytes)
{
    if (bytes.size() > MaxReceived) {
        logDropped(port, bytes.size() - MaxReceived);
        bytes.truncate(MaxReceived);
    }
    return bytes;
}

// ---- IP clients

int ProgramPeers::openIpClient(int port, const QString& address, int serverPort, int protocol, int bindPort)
{
    for (IPSocketClient* client : qAsConst(m_clients)) {
        if (client->devicePort() == port && client->protocol() == protocol &&
            client->localPort() == bindPort) {
            client->settings().serverAddress = QHostAddress(address);
            client->settings().serverPort = serverPort;
            client->restartClient();
            return 0;
        }
    }
    auto* client = new IPSocketClient(this);
    IpClientSettings& settings = client->settings();
    settings.devicePort = port;
    settings.serverAddress = QHostAddress(address);
    settings.serverPort = serverPort;
    settings.localPort = bindPort;
    settings.protocol = protocol;
    watchClient(client);
    client->startClient();
    m_clients.append(client);
    return 0;
}

void ProgramPeers::watchClient(IPSocketClient* client)
{
    const int port = client->devicePort();
    connect(client, &IPSocketClient::connected, this, [this, port] {
        OnlineEvent event(0, port, 0);
        logConnection(true, port);
        raise(event);
    });
    connect(client, &IPSocketClient::disconnected, this, [this, port] {
        OfflineEvent event(0, port, 0);
        logConnection(false, port);
        raise(event);
    });
    connect(client, &IPSocketClient::error, this, [this, port](QAbstractSocket::SocketError code) {
        ErrorEvent event(0, port, 0);
        event.errorCode = errorCode(code);
        logError(port);
        raise(event);
    });
    connect(client, &IPSocketClient::gotData, this,
            [this, port](const QByteArray& data, const QString& address, int peerPort) {
                StringEvent event(0, port, 0);
                event.text = data;
                logData(port, data);
                raise(event, QHostAddress(address), peerPort);
            });
    connect(client, &IPSocketClient::dropped, this, [this, port](int bytes) { logDropped(port, bytes); });
    connect(client, &IPSocketClient::droppedBehind, this, [this, port](qint64 datagrams, qint64 bytes) {
        emit m_ast->warning(translated(BehindText).arg(port).arg(datagrams).arg(bytes));
    });
    connect(client, &IPSocketClient::backlogged, this, [this, port](qint64 bytes) {
        emit m_ast->warning(translated(BackloggedText).arg(port).arg(bytes).arg(MaxUnsent));
    });
    connect(client, &IPSocketClient::sendsDropped, this, [this, port](qint64 sends, qint64 bytes) {
        emit m_ast->warning(translated(SendsDroppedText).arg(port).arg(sends).arg(bytes));
    });
}

void ProgramPeers::closeIpClient(int port)
{
    for (int i = 0; i < m_clients.size(); ++i) {
        IPSocketClient* client = m_clients.at(i);
        if (client->devicePort() != port)
            continue;
        m_clients.removeAt(i);
        client->disconnect(this);
        // The client closes its socket in its thread and then releases itself.
        emit client->close();
        return;
    }
}

// ---- TCP and UDP servers

bool ProgramPeers::portIsHeld(int port) const
{
    if (m_webSocketServers.contains(port) || m_webSocketClients.contains(port))
        return true;
    const bool client = std::any_of(m_clients.cbegin(), m_clients.cend(),
                                    [port](const IPSocketClient* c) { return c->devicePort() == port; });
    return client || m_servers.contains(port);
}

int ProgramPeers::openIpServer(int port, int listenPort, int protocol)
{
    if (portIsHeld(port))
        return PortInUse;
    if (protocol == Tcp) {
        auto* server = new QTcpServer(this);
        connect(server, &QTcpServer::newConnection, this, [this, port, server] { acceptTcp(port, server); });
        connect(server, &QTcpServer::acceptError, this, [this, port] {
            ErrorEvent event(0, port, 0);
            logError(port);
            raise(event);
        });
        if (!server->listen(QHostAddress::Any, quint16(listenPort))) {
            delete server;
            return ListenFailed;
        }
        m_gate.keepAccepting(server);
        m_servers.insert(port, server);
        return Opened;
    }
    if (protocol == Udp) {
        auto* socket = new ProgramUdpSocket(this);
        // A port that cannot be bound is a failed open, as for TCP: the program hears of it.
        if (!socket->bind(QHostAddress(QHostAddress::Any), quint16(listenPort))) {
            delete socket;
            return ListenFailed;
        }
        connect(socket, &QUdpSocket::readyRead, this, [this, port, socket] { readUdp(port, socket); });
        connect(socket, &QUdpSocket::errorOccurred, this, [this, port](QAbstractSocket::SocketError code) {
            ErrorEvent event(0, port, 0);
            event.errorCode = errorCode(code);
            logError(port);
            raise(event);
        });
        m_servers.insert(port, socket);
        return Opened;
    }
    return Opened;
}

QTcpSocket* ProgramPeers::nextAdmitted(QTcpServer* server)
{
    while (server->hasPendingConnections()) {
        QTcpSocket* socket = server->nextPendingConnection();
        if (!socket)
            return nullptr;
        if (m_gate.admit(DescriptorReserve::PerSocket))
            return socket;
        socket->abort();
        socket->deleteLater();
    }
    return nullptr;
}

void ProgramPeers::acceptTcp(int port, QTcpServer* server)
{
    // The program's events may close the server.
    QPointer<QTcpServer> guard(server);
    while (guard) {
        QTcpSocket* socket = nextAdmitted(guard);
        if (!socket)
            return;
        socket->setParent(guard);
        socket->setReadBufferSize(MaxReceived);
        // Control traffic is short lines that want their answer now, not coalesced.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // The peer's address is gone once the connection is; keep it for the offline event.
        const QHostAddress peer = socket->peerAddress();
        const int peerPort = socket->peerPort();
        connect(socket, &QTcpSocket::readyRead, this, [this, port, socket] { readTcp(port, socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, port, socket, peer, peerPort] {
            OfflineEvent event(0, port, 0);
            logConnection(false, port);
            raise(event, peer, peerPort);
            socket->disconnect(this);
            socket->deleteLater();
        });
        OnlineEvent event(0, port, 0);
        logConnection(true, port);
        raise(event, peer, peerPort);
    }
}

void ProgramPeers::readTcp(int port, QTcpSocket* socket)
{
    // The socket holds at most MaxReceived bytes; the rest waits in the kernel for the next event.
    const QByteArray data = socket->readAll();
    if (data.isEmpty())
        return;
    StringEvent event(0, port, 0);
    event.text = data;
    logData(port, data);
    raise(event, socket->peerAddress(), socket->peerPort());
}

void ProgramPeers::readUdp(int port, ProgramUdpSocket* socket)
{
    const JoinedDatagrams joined = readPendingDatagrams(socket, MaxReceived);
    if (joined.sender.isNull())
        return;
    socket->lastSender = joined.sender;
    socket->lastSenderPort = joined.senderPort;
    if (joined.droppedBytes > 0)
        logDropped(port, joined.droppedBytes);
    StringEvent event(0, port, 0);
    event.text = joined.data;
    logData(port, joined.data);
    raise(event, joined.sender, joined.senderPort);
}

void ProgramPeers::releaseServer(QObject* server)
{
    // Its accepted connections are its children and go with it, raising nothing more.
    for (QObject* child : server->children()) {
        child->disconnect(this);
        if (auto* listener = qobject_cast<QTcpServer*>(child))
            listener->close();
        if (auto* socket = qobject_cast<QAbstractSocket*>(child))
            socket->abort();
        if (auto* socket = qobject_cast<QWebSocket*>(child))
            socket->abort();
    }
    server->disconnect(this);
    server->deleteLater();
}

void ProgramPeers::closeIpServer(int port)
{
    QObject* server = m_servers.take(port);
    if (!server)
        return;
    if (auto* tcp = qobject_cast<QTcpServer*>(server))
        tcp->close();
    else if (auto* udp = qobject_cast<QUdpSocket*>(server))
        udp->close();
    releaseServer(server);
}

// ---- WebSocket servers

// The WebSocket server does not listen itself: the connections it is handed come through a
// checked socket in front of each accepted one, which refuses what no client may send.
int ProgramPeers::openWebSocketServer(int port, int listenPort, const QByteArray& name)
{
    if (portIsHeld(port))
        return PortInUse;
    auto* server = new QWebSocketServer(QString::fromUtf8(name), QWebSocketServer::NonSecureMode, this);
    auto* listener = new QTcpServer(server);
    listener->setObjectName(QLatin1String(ListenerName));
    connect(listener, &QTcpServer::newConnection, this,
            [this, server, listener] { handOverWebSocket(server, listener); });
    connect(server, &QWebSocketServer::newConnection, this,
            [this, port, server] { acceptWebSocket(port, server); });
    auto onError = [this, port] {
        ErrorEvent event(0, port, 0);
        raise(event);
    };
    connect(listener, &QTcpServer::acceptError, this, onError);
    connect(server, &QWebSocketServer::serverError, this, onError);
    if (!listener->listen(QHostAddress::Any, quint16(listenPort))) {
        delete server;
        return ListenFailed;
    }
    m_gate.keepAccepting(listener);
    m_webSocketServers.insert(port, server);
    return Opened;
}

QTcpServer* ProgramPeers::listenerOf(QWebSocketServer* server)
{
    return server->findChild<QTcpServer*>(QLatin1String(ListenerName), Qt::FindDirectChildrenOnly);
}

void ProgramPeers::handOverWebSocket(QWebSocketServer* server, QTcpServer* listener)
{
    while (QTcpSocket* carrier = nextAdmitted(listener))
        server->handleConnection(new FrameCheckedSocket(carrier, MaxWebSocketMessage, server));
}

void ProgramPeers::acceptWebSocket(int port, QWebSocketServer* server)
{
    QPointer<QWebSocketServer> guard(server);
    while (guard && guard->hasPendingConnections()) {
        QWebSocket* socket = guard->nextPendingConnection();
        if (!socket)
            return;
        socket->setParent(guard);
        socket->setMaxAllowedIncomingMessageSize(MaxWebSocketMessage);
        const QHostAddress peer = socket->peerAddress();
        const int peerPort = socket->peerPort();
        const auto checked = guard->findChildren<FrameCheckedSocket*>();
        const auto found = std::find_if(checked.cbegin(), checked.cend(), [&](FrameCheckedSocket* tcp) {
            return tcp->peerPort() == peerPort && tcp->peerAddress() == peer;
        });
        FrameCheckedSocket* carrier = found == checked.cend() ? nullptr : *found;
        watchBacklog(port, socket, carrier);
        if (carrier)
            boundMessageFrames(port, socket, carrier->carrier());
        auto onMessage = [this, port, peer, peerPort](const QByteArray& bytes) {
            StringEvent event(0, port, 0);
            event.text = capMessage(port, bytes);
            raise(event, peer, peerPort);
        };
        connect(socket, &QWebSocket::textMessageReceived, this,
                [onMessage](const QString& text) { onMessage(text.toUtf8()); });
        connect(socket, &QWebSocket::binaryMessageReceived, this, onMessage);
        connect(socket, &QWebSocket::disconnected, this, [this, port, socket, peer, peerPort] {
            OfflineEvent event(0, port, 0);
            raise(event, peer, peerPort);
            socket->disconnect(this);
            socket->deleteLater();
        });
        OnlineEvent event(0, port, 0);
        raise(event, peer, peerPort);
        if (carrier)
            checkFrames(port, socket, carrier);
    }
}

// A client's frame that is not masked (or whose length has its top bit set) closes the
// connection with a protocol error, one that would take its message past the bound with "too
// much data", at once: the peer is not waited for, nor the payload it announced.
void ProgramPeers::checkFrames(int port, QWebSocket* socket, FrameCheckedSocket* carrier)
{
    QPointer<QWebSocket> guard(socket);
    connect(carrier, &FrameCheckedSocket::frameRefused, this,
            [this, port, guard, carrier](WebSocketFrameWalker::Fault fault) {
                using Fault = WebSocketFrameWalker::Fault;
                const bool tooBig = fault == Fault::TooBig;
                if (tooBig)
                    emit m_ast->warning(translated(TooBigText).arg(port).arg(MaxWebSocketMessage));
                else
                    emit m_ast->warning(
                        translated(fault == Fault::Unmasked ? UnmaskedText : BadLengthText).arg(port));
                if (guard)
                    guard->close(tooBig ? QWebSocketProtocol::CloseCodeTooMuchData
                                        : QWebSocketProtocol::CloseCodeProtocolError);
                QTcpSocket* tcp = carrier->carrier();
                // The Close frame leaves before the connection ends, unless the peer's buffer is full.
                tcp->flush();
                tcp->abort();
            });
    // The frames behind the handshake pass once the connection's signals above are connected.
    QMetaObject::invokeMethod(carrier, &FrameCheckedSocket::startFrames, Qt::QueuedConnection);
}

void ProgramPeers::closeWebSocketServer(int port)
{
    QWebSocketServer* server = m_webSocketServers.take(port);
    if (!server)
        return;
    server->close();
    // Its listener, a child, is closed with the rest.
    releaseServer(server);
}

// ---- WebSocket clients

int ProgramPeers::openWebSocketClient(int port, const QString& url)
{
    if (m_webSocketClients.contains(port)) {
        if (QWebSocket* old = m_webSocketClients.take(port))
            dropWebSocketClient(port, old, true);
    }
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    // A frame past the bound is refused at its header, with "too much data"; a message is
    // checked once each of its frames came whole.
    socket->setMaxAllowedIncomingFrameSize(MaxWebSocketMessage);
    socket->setMaxAllowedIncomingMessageSize(MaxWebSocketMessage);
    watchWebSocketClient(port, socket);
    m_webSocketClients.insert(port, socket);
    socket->open(QUrl(url, QUrl::TolerantMode));
    // open() made the client's TCP socket, a child of the WebSocket. The reader takes a frame's
    // payload only once all of it is in the socket's buffer, so the buffer holds one frame at
    // the bound; past that, the server's bytes wait in the kernel (an endless answer head too).
    auto* carrier = socket->findChild<QTcpSocket*>(QString(), Qt::FindDirectChildrenOnly);
    if (carrier)
        carrier->setReadBufferSize(qint64(MaxWebSocketMessage));
    watchBacklog(port, socket, carrier);
    boundMessageFrames(port, socket, carrier);
    return 0;
}

// Every ping a WebSocket peer sends is answered at once, and a peer that sends pings and reads
// nothing makes the answers pile up. Checked after each read of the connection's TCP socket,
// which runs after the WebSocket has taken in what arrived and answered it.
void ProgramPeers::watchBacklog(int port, QWebSocket* socket, QAbstractSocket* carrier)
{
    if (!carrier)
        return;
    QPointer<QWebSocket> guard(socket);
    connect(carrier, &QTcpSocket::readyRead, this, [this, port, guard] {
        if (guard)
            closeIfBacklogged(m_ast, port, guard.data());
    });
}

// Frames are counted as the WebSocket reads them; past the bound the message is dropped at once,
// and the cut follows once its reading is over, so that the socket is not closed under its own
// reader.
void ProgramPeers::boundMessageFrames(int port, QWebSocket* socket, QAbstractSocket* carrier)
{
    if (!carrier)
        return;
    QPointer<QWebSocket> guard(socket);
    QPointer<QAbstractSocket> tcp(carrier);
    auto frames = std::make_shared<int>(0);
    auto onFrame = [this, port, guard, tcp, frames](bool lastFrame) {
        if (*frames > MaxMessageFrames)
            return;
        if (lastFrame) {
            *frames = 0;
            return;
        }
        // One more frame at least is to come.
        if (++*frames < MaxMessageFrames)
            return;
        *frames = MaxMessageFrames + 1;
        emit m_ast->warning(translated(EndlessText).arg(port).arg(MaxMessageFrames));
        // The message is dropped, also when its last frame came in the same read as the one
        // past the bound, before the close below: nothing more of this peer reaches the program
        // but its leaving.
        if (guard) {
            disconnect(guard, &QWebSocket::textMessageReceived, this, nullptr);
            disconnect(guard, &QWebSocket::binaryMessageReceived, this, nullptr);
        }
        QMetaObject::invokeMethod(
            this,
            handedOver([guard, tcp] {
                if (guard)
                    guard->close(QWebSocketProtocol::CloseCodePolicyViolated);
                if (!tcp)
                    return;
                // The Close frame leaves before the connection ends, unless the peer's buffer is full.
                tcp->flush();
                tcp->abort();
            }),
            Qt::QueuedConnection);
    };
    connect(socket, &QWebSocket::binaryFrameReceived, this,
            [onFrame](const QByteArray&, bool lastFrame) { onFrame(lastFrame); });
    connect(socket, &QWebSocket::textFrameReceived, this,
            [onFrame](const QString&, bool lastFrame) { onFrame(lastFrame); });
}

void ProgramPeers::dropWebSocketClient(int port, QWebSocket* socket, bool closeIt)
{
    socket->disconnect(this);
    if (closeIt)
        socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    socket->deleteLater();
    auto it = m_webSocketClients.find(port);
    if (it != m_webSocketClients.end() && it.value() == socket)
        it.value() = nullptr;
}

void ProgramPeers::watchWebSocketClient(int port, QWebSocket* socket)
{
    connect(socket, &QWebSocket::connected, this, [this, port] {
        OnlineEvent event(0, port, 0);
        raise(event);
    });
    connect(socket, &QWebSocket::disconnected, this, [this, port, socket] {
        // Either side may have closed it so: the server's message past the bound, refused here,
        // or the program's message past the server's.
        if (socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
            emit m_ast->warning(translated(ClosedTooBigText).arg(port).arg(socket->closeReason()));
        dropWebSocketClient(port, socket, true);
        OfflineEvent event(0, port, 0);
        raise(event);
    });
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this, port, socket](QAbstractSocket::SocketError code) {
                const int value = errorCode(code);
                if (value >= 0 && value <= 2) {
                    dropWebSocketClient(port, socket, false);
                    OfflineEvent event(0, port, 0);
                    raise(event);
                    return;
                }
                if (socket->state() != QAbstractSocket::ConnectedState)
                    socket->disconnect(this);
                ErrorEvent event(0, port, 0);
                event.errorCode = value;
                raise(event);
            });
    auto onMessage = [this, port, socket](const QByteArray& bytes) {
        StringEvent event(0, port, 0);
        event.text = capMessage(port, bytes);
        raise(event, socket->peerAddress(), socket->peerPort());
    };
    connect(socket, &QWebSocket::textMessageReceived, this,
            [onMessage](const QString& text) { onMessage(text.toUtf8()); });
    connect(socket, &QWebSocket::binaryMessageReceived, this, onMessage);
}

void ProgramPeers::closeWebSocketClient(int port)
{
    if (!m_webSocketClients.contains(port))
        return;
    if (QWebSocket* socket = m_webSocketClients.take(port))
        dropWebSocketClient(port, socket, true);
}

// ---- lookup, restart and discard

QObject* ProgramPeers::socketForPort(int port) const
{
    for (IPSocketClient* client : m_clients) {
        if (client->devicePort() == port)
            return client;
    }
    if (QObject* server = m_servers.value(port))
        return server;
    if (QWebSocketServer* server = m_webSocketServers.value(port))
        return server;
    return m_webSocketClients.value(port).data();
}

bool ProgramPeers::sendToPeer(QObject* peer, int port, const QByteArray& data)
{
    AST* ast = AST::instance();
    if (auto* client = qobject_cast<IPSocketClient*>(peer)) {
        client->queueSend(data);
    } else if (auto* udp = qobject_cast<ProgramUdpSocket*>(peer)) {
        if (udp->lastSender.isNull())
            return false;
        udp->writeDatagram(data, udp->lastSender, udp->lastSenderPort);
    } else if (auto* tcp = qobject_cast<QTcpServer*>(peer)) {
        for (QTcpSocket* socket : tcp->findChildren<QTcpSocket*>(QString(), Qt::FindDirectChildrenOnly)) {
            // One closed for its backlog stays a child until the event loop deletes it.
            if (socket->state() != QAbstractSocket::ConnectedState)
                continue;
            socket->write(data);
            closeIfBacklogged(ast, port, socket);
        }
    } else if (auto* wsServer = qobject_cast<QWebSocketServer*>(peer)) {
        for (QWebSocket* socket :
             wsServer->findChildren<QWebSocket*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (socket->state() != QAbstractSocket::ConnectedState)
                continue;
            socket->sendBinaryMessage(data);
            closeIfBacklogged(ast, port, socket);
        }
    } else if (auto* ws = qobject_cast<QWebSocket*>(peer)) {
        ws->sendBinaryMessage(data);
        closeIfBacklogged(ast, port, ws);
    }
    return true;
}

void ProgramPeers::restartNetworkPeers()
{
    for (IPSocketClient* client : qAsConst(m_clients))
        client->restartClient();
    for (QObject* server : qAsConst(m_servers)) {
        auto* tcp = qobject_cast<QTcpServer*>(server);
        if (!tcp || !tcp->isListening())
            continue;
        const quint16 port = tcp->serverPort();
        tcp->close();
        tcp->listen(QHostAddress::Any, port);
    }
    for (QWebSocketServer* server : qAsConst(m_webSocketServers)) {
        QTcpServer* listener = listenerOf(server);
        if (!listener || !listener->isListening())
            continue;
        const quint16 port = listener->serverPort();
        listener->close();
        listener->listen(QHostAddress::Any, port);
    }
    // The old sockets are closed as they are replaced, so none of them can empty its
    // successor's entry later.
    const QList<int> ports = m_webSocketClients.keys();
    for (int port : ports) {
        if (QWebSocket* socket = m_webSocketClients.value(port))
            openWebSocketClient(port, socket->requestUrl().toString());
    }
}

void ProgramPeers::clear()
{
    const QVector<IPSocketClient*> clients = m_clients;
    m_clients.clear();
    qDeleteAll(clients);
    const QList<QObject*> servers = m_servers.values();
    m_servers.clear();
    for (QObject* server : servers)
        releaseServer(server);
    const QList<QWebSocketServer*> webServers = m_webSocketServers.values();
    m_webSocketServers.clear();
    for (QWebSocketServer* server : webServers)
        releaseServer(server);
}

// ---- host interfaces and one-shot sends

QList<quint32> ProgramPeers::ipv4Addresses() const
{
    QList<quint32> addresses;
    for (const QNetworkInterface& interface : g_lister()) {
        const auto flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            bool isV4 = false;
            const quint32 v4 = entry.ip().toIPv4Address(&isV4);
            if (isV4)
                addresses << v4;
        }
    }
    return addresses;
}

QStringList ProgramPeers::hardwareAddresses() const
{
    QStringList texts;
    for (const QNetworkInterface& interface : g_lister()) {
        const auto flags = interface.flags();
        if ((flags & QNetworkInterface::IsUp) && !(flags & QNetworkInterface::IsLoopBack))
            texts << interface.hardwareAddress();
    }
    return texts;
}

void ProgramPeers::sendWakeOnLan(const QByteArray& packet, const QString& target, quint16 port)
{
    QUdpSocket socket;
    // Its socket is counted for the while it is open. Without a descriptor to spare nothing is
    // sent, as when the socket cannot be made: the built-in reports no send failures.
    const DescriptorHold hold(DescriptorReserve::PerSocket);
    if (!hold.taken())
        return;
    socket.bind(QHostAddress(QHostAddress::Any), quint16(0));
    auto sendTo = [&](const QHostAddress& address) {
        socket.writeDatagram(packet, address, port);
        socket.waitForBytesWritten(1000);
    };
    QHostAddress address;
    if (!target.isEmpty() && address.setAddress(target)) {
        sendTo(address);
        return;
    }
    for (const QNetworkInterface& interface : g_lister()) {
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.isNull() || ip.isLoopback() || ip.protocol() != QAbstractSocket::IPv4Protocol ||
                entry.broadcast().isNull())
                continue;
            sendTo(entry.broadcast());
        }
    }
}

// A one-shot send waits for its thread, counted by its bound until it was made or given up.
void ProgramPeers::tcpSend(const QByteArray& host, quint16 port, const QByteArray& data)
{
    if (m_tcpSends->admit(data))
        m_oneShots->tcpSend(host, port, data);
}

void ProgramPeers::udpSend(const QByteArray& host, quint16 port, const QByteArray& data)
{
    if (m_udpSends->admit(data))
        m_oneShots->udpSend(host, port, data);
}

void ProgramPeers::endSends()
{
    const OneShotSends::Ended ended = m_oneShots->end();
    const auto say = [this](const char* name, qint64 sends, qint64 bytes) {
        if (sends > 0)
            emit m_ast->warning(translated(OneShotsEndedText).arg(QLatin1String(name)).arg(sends).arg(bytes));
    };
    say("tcp_send", ended.tcpSends, ended.tcpBytes);
    say("udp_send", ended.udpSends, ended.udpBytes);
}
