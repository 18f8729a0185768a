// The daemon's upload server and version responder.

#include "daemon/socketmanager.h"

#include "daemon/connectionmanager.h"
#include "daemon/runningchecker.h"
#include "link/linkcommands.h"
#include "link/linkframe.h"
#include "link/linkframebuffer.h"
#include "link/linkframeparser.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

namespace {
// Version queries are one byte; a datagram longer than this is cut.
constexpr int DatagramSize = 100;
} // namespace

struct SocketManager::SocketManagerPrivate
{
    QTcpServer* server = nullptr;
    QUdpSocket* udp = nullptr;
    // Lives as long as the socket: a query may be split over datagrams.
    LinkFrameParser udpParser{DatagramSize - 1};
    QHostAddress sender;
    quint16 senderPort = 0;
};

SocketManager::SocketManager(QObject* parent) : QObject(parent), d(new SocketManagerPrivate)
{
    d->server = new QTcpServer(this);
    connect(d->server, &QTcpServer::newConnection, this, &SocketManager::newConnection);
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
        auto* connection = new ConnectionManager(socket, socket);
        connect(connection, &ConnectionManager::appendLog, this, &SocketManager::appendLog);
        connect(connection, &ConnectionManager::errorOccured, this, &SocketManager::errorOccured);
        connect(connection, &ConnectionManager::transferEnd, this, &SocketManager::transferFinished);
        connect(this, &SocketManager::replacementDone, connection, &ConnectionManager::replacementDone);
        connect(connection, &ConnectionManager::disconnected, socket, &QObject::deleteLater);
    }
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
