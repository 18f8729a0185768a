// The local server "check" and one check pass of the watchdog, in the checker thread.

#include "daemon/checkworker.h"

#include "link/linkcommands.h"
#include "link/linkframe.h"
#include "link/linkframebuffer.h"
#include "link/linkframeparser.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QVector>

#include <cstring>

namespace {
// The runtime's answers are short: a pong or a version text.
constexpr int BufferSize = 100;
} // namespace

struct CheckWorker::CheckWorkerPrivate
{
    explicit CheckWorkerPrivate(std::shared_ptr<std::atomic_bool> pending)
        : passPending(std::move(pending)), parser(BufferSize - 1)
    {
    }

    std::shared_ptr<std::atomic_bool> passPending;
    QLocalServer* server = nullptr;
    QVector<QPointer<QLocalSocket>> clients;
    QString version;
    LinkFrameBuffer writer{BufferSize};
    // One receive state for every client, as the frames are short and asked for one at a time.
    LinkFrameParser parser;
};

CheckWorker::CheckWorker(std::shared_ptr<std::atomic_bool> passPending, QObject* parent)
    : QObject(parent), d(new CheckWorkerPrivate(std::move(passPending)))
{
    d->parser.setFrameHandler([this](const QByteArray& frame, int length) { handleFrame(frame, length); });
    d->server = new QLocalServer(this);
    // Only the daemon's own user may pose as the runtime.
    d->server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left behind by an earlier run would keep the name taken.
    QLocalServer::removeServer(QLatin1String(ServerName));
    d->server->listen(QLatin1String(ServerName));
    connect(d->server, &QLocalServer::newConnection, this, &CheckWorker::onNewConnection);
}

CheckWorker::~CheckWorker() = default;

void CheckWorker::onNewConnection()
{
    while (QLocalSocket* client = d->server->nextPendingConnection()) {
        d->clients.append(client);
        connect(client, &QLocalSocket::disconnected, this, [this, client] {
            d->clients.removeAll(client);
            client->deleteLater();
        });
        connect(client, &QLocalSocket::readyRead, this, [this, client] { readClient(client); });
    }
}

void CheckWorker::readClient(QLocalSocket* client)
{
    char buffer[BufferSize];
    qint64 count;
    while ((count = client->read(buffer, sizeof buffer)) > 0)
        d->parser.feed(buffer, int(count));
}

void CheckWorker::handleFrame(const QByteArray& frame, int length)
{
    if (!LinkFrame::sumMatches(frame, length))
        return;
    switch (quint8(frame.at(0))) {
    case CheckCommand::Pong:
        emit getPong();
        return;
    case CheckCommand::Version: {
        const char* text = frame.constData() + 1;
        const void* zero = std::memchr(text, 0, size_t(length - 1));
        const int size = zero ? int(static_cast<const char*>(zero) - text) : length - 1;
        d->version = QString::fromUtf8(text, size);
        if (!d->version.isEmpty())
            emit getVersion(d->version);
        return;
    }
    default:
        return;
    }
}

void CheckWorker::send(QLocalSocket* client, quint8 command)
{
    d->writer.setFrame(command, QByteArray());
    d->writer.seal();
    client->write(d->writer.frameData(), d->writer.frameSize());
}

void CheckWorker::check()
{
    d->passPending->store(false);
    if (d->clients.isEmpty())
        emit checkFailed();
    // Clients that connect or go during the pass are asked next time.
    const QVector<QPointer<QLocalSocket>> clients = d->clients;
    for (const QPointer<QLocalSocket>& client : clients) {
        if (!client || client->state() != QLocalSocket::ConnectedState)
            continue;
        send(client, d->version.isEmpty() ? CheckCommand::Version : CheckCommand::Ping);
        client->waitForBytesWritten(AnswerTimeoutMs);
        // What arrives is read and handled inside the wait, through readyRead.
        if (!client || !client->waitForReadyRead(AnswerTimeoutMs))
            emit checkFailed();
    }
}

void CheckWorker::setVersion(const QString& version)
{
    d->version = version;
}
