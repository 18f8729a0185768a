// The runtime's answers to the daemon's watchdog on the local server "check".

#include "link/checkclient.h"

#include "link/linkcommands.h"
#include "link/linkframe.h"
#include "link/linkframebuffer.h"
#include "link/linkframeparser.h"

#include <QLocalSocket>
#include <QTimer>

namespace {
// The daemon's frames on "check" are one byte; its own buffers hold 100.
constexpr int BufferSize = 100;
} // namespace

struct CheckClient::Private
{
    QString version;
    QLocalSocket* socket = nullptr;
    QTimer* retry = nullptr;
    LinkFrameParser parser{BufferSize - 1};
    LinkFrameBuffer writer{BufferSize};
};

CheckClient::CheckClient(const QString& version, QObject* parent) : QObject(parent), d(new Private)
{
    d->version = version;
    d->socket = new QLocalSocket(this);
    d->parser.setFrameHandler([this](const QByteArray& frame, int length) { handleFrame(frame, length); });
    connect(d->socket, &QLocalSocket::readyRead, this, &CheckClient::readDaemon);
    d->retry = new QTimer(this);
    d->retry->setInterval(RetryMs);
    connect(d->retry, &QTimer::timeout, this, &CheckClient::connectToDaemon);
    // A daemon that goes away, or is not there yet, is looked for again.
    connect(d->socket, &QLocalSocket::disconnected, d->retry, qOverload<>(&QTimer::start));
    // A refused attempt never reaches the connected state and so emits no disconnected(); this
    // signal covers it. If both come, the second start() merely begins the wait anew.
    connect(d->socket, &QLocalSocket::errorOccurred, d->retry, qOverload<>(&QTimer::start));
    // Comes after the wiring: an attempt may fail within the call, and its error must find the
    // retry timer connected.
    connectToDaemon();
}

// Defined here because unique_ptr can delete Private only where the type is complete.
CheckClient::~CheckClient() = default;

bool CheckClient::isConnected() const
{
    return d->socket->state() == QLocalSocket::ConnectedState;
}

void CheckClient::connectToDaemon()
{
    // The timer repeats, so each attempt stops it; a failure or disconnection starts it again.
    d->retry->stop();
    if (d->socket->state() != QLocalSocket::UnconnectedState)
        return;
    d->socket->connectToServer(QStringLiteral("check"));
}

void CheckClient::readDaemon()
{
    char buffer[BufferSize];
    qint64 count;
    // Reads until nothing is left, since readyRead is not repeated for bytes already waiting: 250
    // of them are fed as 100, 100 and 50.
    while ((count = d->socket->read(buffer, sizeof buffer)) > 0)
        d->parser.feed(buffer, int(count));
}

void CheckClient::handleFrame(const QByteArray& frame, int length)
{
    if (!LinkFrame::sumMatches(frame, length))
        return;
    switch (quint8(frame.at(0))) {
    case CheckCommand::Ping:
        d->writer.setFrame(CheckCommand::Pong, QByteArray());
        break;
    case CheckCommand::Version:
        d->writer.setTextFrame(CheckCommand::Version, d->version);
        break;
    default:
        // Leaves before the sending below, which would otherwise go out with whatever the shared
        // writer last held.
        return;
    }
    d->writer.seal();
    d->socket->write(d->writer.frameData(), d->writer.frameSize());
    // Pushes the answer out now, as program code may hold this thread before the event loop runs
    // again.
    d->socket->flush();
}
