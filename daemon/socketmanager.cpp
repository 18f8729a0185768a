// The daemon's upload server and version responder.

#include "daemon/socketmanager.h"

#include "daemon/connectionmanager.h"
#include "daemon/runningchecker.h"
#include "link/linkcommands.h"
#include "link/linkframe.h"
#include "link/linkframebuffer.h"
#include "link/linkframeparser.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <climits>

#include <sys/resource.h>

namespace {
// Version queries are one byte; a datagram longer than this is cut.
constexpr int DatagramSize = 100;
// Descriptors kept free of connections: the check socket, the version socket, a file being
// received, the restart script's pipes.
constexpr int Reserve = 64;
// One peer address may hold at most this share of the connections the descriptors allow.
constexpr int AddressShareDivisor = 2;
// Refusals less than this apart belong to one episode and one log line.
constexpr qint64 EpisodeGap = 5000;
// The system pauses a server whose accept failed (out of descriptors, most likely); it takes
// connections again this long after.
constexpr int AcceptRetryMs = 200;

// The connections the descriptor limit allows the upload port.
int connectionsAllowed()
{
    rlimit limits{};
    if (::getrlimit(RLIMIT_NOFILE, &limits) != 0 || limits.rlim_cur == RLIM_INFINITY)
        return INT_MAX / 2;
    return std::max(1, int(std::min<rlim_t>(limits.rlim_cur, INT_MAX / 2)) - Reserve);
}

// An IPv4 peer as plain IPv4, however the server took it in.
QHostAddress plainAddress(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}
} // namespace

struct SocketManager::SocketManagerPrivate
{
    QTcpServer* server = nullptr;
    QUdpSocket* udp = nullptr;
    // Lives as long as the socket: a query may be split over datagrams.
    LinkFrameParser udpParser{DatagramSize - 1};
    QHostAddress sender;
    quint16 senderPort = 0;
    // The connections each peer address holds, and all of them: one address cannot lock the
    // others out, nor all of them the daemon's own descriptors.
    QHash<QHostAddress, int> perAddress;
    int connections = 0;
    QElapsedTimer lastRefusal;
};

SocketManager::SocketManager(QObject* parent) : QObject(parent), d(new SocketManagerPrivate)
{
    d->server = new QTcpServer(this);
    connect(d->server, &QTcpServer::newConnection, this, &SocketManager::newConnection);
    connect(d->server, &QTcpServer::acceptError, this, [this] {
        QTimer::singleShot(AcceptRetryMs, d->server, [this] {
            if (d->server->isListening())
                d->server->resumeAccepting();
        });
    });
    d->udp = new QUdpSocket(this);
    d->udpParser.setFrameHandler(
        [this](const QByteArray& frame, int length) { handleVersionQuery(frame, length); });
}

SocketManager::~SocketManager() = default;

void SocketManager::listenForUploads()
{
    // A port that cannot be had leaves the upload absent; nothing else depends on it.
    d->server->listen(QHostAddress::Any, UploadPort);
}

void SocketManager::startMonitor()
{
    if (d->udp->state() != QAbstractSocket::UnconnectedState)
        return;
    if (d->udp->bind(QHostAddress::Any, VersionPort))
        connect(d->udp, &QUdpSocket::readyRead, this, &SocketManager::readDatagrams);
}

void SocketManager::newConnection()
{
    while (QTcpSocket* socket = d->server->nextPendingConnection()) {
        const QHostAddress peer = plainAddress(socket->peerAddress());
        if (!admit(peer)) {
            socket->abort();
            delete socket;
            continue;
        }
        ++d->connections;
        ++d->perAddress[peer];
        connect(socket, &QObject::destroyed, this, [this, peer] {
            --d->connections;
            const auto held = d->perAddress.find(peer);
            if (held != d->perAddress.end() && --held.value() <= 0)
                d->perAddress.erase(held);
        });
        auto* connection = new ConnectionManager(socket, socket);
        connect(connection, &ConnectionManager::appendLog, this, &SocketManager::appendLog);
        connect(connection, &ConnectionManager::errorOccured, this, &SocketManager::errorOccured);
        connect(connection, &ConnectionManager::transferEnd, this, &SocketManager::transferFinished);
        connect(this, &SocketManager::replacementDone, connection, &ConnectionManager::replacementDone);
        connect(connection, &ConnectionManager::disconnected, socket, &QObject::deleteLater);
    }
}

bool SocketManager::admit(const QHostAddress& peer)
{
    const int allowed = connectionsAllowed();
    const int share = std::max(1, allowed / AddressShareDivisor);
    const int held = d->perAddress.value(peer);
    if (d->connections < allowed && held < share)
        return true;
    const bool newEpisode = !d->lastRefusal.isValid() || d->lastRefusal.elapsed() > EpisodeGap;
    d->lastRefusal.start();
    if (newEpisode)
        emit appendLog(tr("The upload port refuses a connection from %1: it holds %2 of the %3 connections "
                          "the descriptors allow, %4 of them from %1")
                           .arg(peer.toString())
                           .arg(d->connections)
                           .arg(allowed)
                           .arg(held));
    return false;
}

void SocketManager::readDatagrams()
{
    char datagram[DatagramSize];
    while (d->udp->hasPendingDatagrams()) {
        const qint64 size = d->udp->readDatagram(datagram, sizeof datagram, &d->sender, &d->senderPort);
        if (size > 0)
            d->udpParser.feed(datagram, int(size));
    }
}

QByteArray SocketManager::versionAnswer(const QByteArray& frame, int length)
{
    if (quint8(frame.at(0)) != VersionCommand::Query || !LinkFrame::sumMatches(frame, length))
        return QByteArray();
    const RunningChecker* checker = RunningChecker::instance();
    if (!checker)
        return QByteArray();
    const QString version = checker->version();
    LinkFrameBuffer writer(DatagramSize);
    writer.setTextFrame(VersionCommand::Answer,
                        QStringLiteral("%1\n").arg(version.isEmpty() ? QStringLiteral("-1") : version));
    writer.seal();
    return writer.frame();
}

void SocketManager::handleVersionQuery(const QByteArray& frame, int length)
{
    const QByteArray answer = versionAnswer(frame, length);
    if (!answer.isEmpty())
        d->udp->writeDatagram(answer, d->sender, d->senderPort);
}
