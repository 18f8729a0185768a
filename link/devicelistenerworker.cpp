// The connection to one listened controller: reconnection, keep-alive, reliable texts with
// resends and duplicate filtering, and the texts the controller reports.

#include "link/devicelistenerworker.h"

#include "link/linkcommands.h"
#include "link/socketclientprivate.h"
#include "model/threadhandover.h"

#include <QTcpSocket>
#include <QTimer>

#include <array>
#include <cstring>
#include <deque>

namespace {
constexpr quint16 LinkPort = 6139;
constexpr int ConnectInterval = 800;
constexpr int KeepAliveInterval = 1000;
constexpr int ResendInterval = 300;
// Keep-alive ticks without an answer after which the controller counts as gone.
constexpr int MissedAnswersTolerated = 3;
// How long a connection being closed may take before the next attempt.
constexpr int CloseWait = 1000;
constexpr qint64 ResendAfter = 300;
constexpr qint64 GiveUpAfter = 5000;
constexpr int ResendBatchFrames = 31;
constexpr qint64 RepetitionWindow = 1000;
constexpr int InitialBuffer = 1024;
// A listened controller sends short texts: query answers, its system number, button edges and
// the strings of its serial ports. Anything longer than this is not one of them.
constexpr int PayloadBound = 64 * 1024;
} // namespace

struct DeviceListenerWorker::Private
{
    explicit Private(const QByteArray& registration)
        : registration(registration), writer(InitialBuffer), parser(PayloadBound)
    {
    }

    QByteArray registration;
    QHostAddress target;
    QTcpSocket* socket = nullptr;
    QTimer* connectTimer = nullptr;
    QTimer* keepAliveTimer = nullptr;
    QTimer* resendTimer = nullptr;
    bool awaitingAnswer = false;
    int missedAnswers = 0;
    LinkFrameBuffer writer;
    LinkFrameParser parser;
    char readBuffer[InitialBuffer];

    PendingPackets pending;
    // The send and seen clocks: one monotonic clock serves both.
    QElapsedTimer clock;
    QByteArray resendBatch;
    PacketIdCounter packetIds;
    SeenPacketIds seenIds;
    int peerSystemNumber = -1;
    // The reports handed to the program's thread and not taken yet: past the bound the socket
    // is not read.
    std::shared_ptr<InputShare> input;
};

DeviceListenerWorker::DeviceListenerWorker(const QByteArray& registration) : d(new Private(registration))
{
    d->clock.start();
    d->input = InputShare::make([this] {
        QMetaObject::invokeMethod(
            this, handedOver([this] { readSocket(); }), Qt::QueuedConnection);
    });
    d->parser.setFrameHandler([this](const QByteArray& frame, int length) { handleFrame(frame, length); });
    d->socket = new QTcpSocket(this);
    connect(d->socket, &QTcpSocket::connected, this, &DeviceListenerWorker::onConnected);
    connect(d->socket, &QTcpSocket::disconnected, this, &DeviceListenerWorker::onDisconnected);
    connect(d->socket, &QTcpSocket::readyRead, this, &DeviceListenerWorker::readSocket);

    d->connectTimer = new QTimer(this);
    d->connectTimer->setInterval(ConnectInterval);
    connect(d->connectTimer, &QTimer::timeout, this, [this] {
        if (!isConnected())
            connectTarget();
    });
    d->keepAliveTimer = new QTimer(this);
    d->keepAliveTimer->setInterval(KeepAliveInterval);
    connect(d->keepAliveTimer, &QTimer::timeout, this, &DeviceListenerWorker::onKeepAliveTick);
    d->resendTimer = new QTimer(this);
    d->resendTimer->setInterval(ResendInterval);
    connect(d->resendTimer, &QTimer::timeout, this, &DeviceListenerWorker::onResendTick);
}

// Started from the worker's own thread: a timer running when the worker moves would be handed
// over through an event that leaks if the thread ends before it runs.
void DeviceListenerWorker::start()
{
    d->connectTimer->start();
}

DeviceListenerWorker::~DeviceListenerWorker()
{
    d->input->detach();
    for (QTimer* timer : {d->connectTimer, d->keepAliveTimer, d->resendTimer})
        timer->stop();
    // The socket's end must not come back into a half-destroyed worker.
    d->socket->disconnect(this);
    delete d->socket;
}

void DeviceListenerWorker::setTarget(const QString& address)
{
    d->target.setAddress(address);
}

void DeviceListenerWorker::connectTarget()
{
    if (d->target.isNull())
        return;
    QTcpSocket* socket = d->socket;
    if (socket->state() != QAbstractSocket::UnconnectedState) {
        // An attempt still pending is broken off; a connection closing gets a moment to end.
        socket->disconnectFromHost();
        if (socket->state() == QAbstractSocket::ClosingState)
            socket->waitForDisconnected(CloseWait);
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->abort();
    }
    // A frame cut off by the last connection's end must not swallow the next one's first.
    d->parser = LinkFrameParser(PayloadBound,
                                [this](const QByteArray& frame, int length) { handleFrame(frame, length); });
    socket->connectToHost(d->target, LinkPort, QIODevice::ReadWrite);
}

void DeviceListenerWorker::onConnected()
{
    d->socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    d->socket->setReadBufferSize(SocketClientLimits::ReadBufferBound);
    m_connected.store(true, std::memory_order_release);
    d->awaitingAnswer = false;
    d->missedAnswers = 0;
    d->keepAliveTimer->start();
    d->resendTimer->start();
}

void DeviceListenerWorker::onDisconnected()
{
    m_connected.store(false, std::memory_order_release);
    d->awaitingAnswer = false;
    d->missedAnswers = 0;
    d->connectTimer->start();
    d->keepAliveTimer->stop();
    d->resendTimer->stop();
    emptyResendQueue();
    d->peerSystemNumber = -1;
}

void DeviceListenerWorker::onKeepAliveTick()
{
    if (!isConnected()) {
        d->missedAnswers = 0;
        d->awaitingAnswer = false;
        return;
    }
    // Held back while the program takes its reports, the answers wait unread: also when the
    // hold ended since the last tick and the answers behind it are not read yet.
    if (d->input->heldSinceAsked()) {
        d->awaitingAnswer = false;
        d->missedAnswers = 0;
        return;
    }
    if (d->awaitingAnswer) {
        d->awaitingAnswer = false;
        if (++d->missedAnswers >= MissedAnswersTolerated) {
            d->missedAnswers = 0;
            d->socket->disconnectFromHost();
        }
        return;
    }
    d->awaitingAnswer = true;
    if (d->writer.setFrame(LinkCommand::KeepAlive, QByteArray()))
        writeBuiltFrame();
}

void DeviceListenerWorker::onResendTick()
{
    if (!isConnected())
        return;
    const qint64 now = d->clock.elapsed();
    int frames = 0;
    auto collect = [&](SendedPack& pack) {
        const qint64 age = now - pack.sendTime;
        if (age > GiveUpAfter)
            return false;
        if (age >= ResendAfter && frames < ResendBatchFrames) {
            d->resendBatch.append(pack.frame);
            ++frames;
        }
        return true;
    };
    for (SendedPack& slot : d->pending.slotPackets()) {
        if (slot.inUse && !collect(slot))
            d->pending.giveUp(slot);
    }
    PendingPackets::Overflow& overflow = d->pending.overflow();
    for (auto it = overflow.begin(); it != overflow.end();)
        it = collect(*it) ? it + 1 : d->pending.giveUp(it);
    if (!d->resendBatch.isEmpty()) {
        d->socket->write(d->resendBatch);
        d->resendBatch.resize(0);
    }
    if (d->peerSystemNumber == -1 &&
        d->writer.setReliableFrame(d->packetIds.next(), LinkCommand::ControllerMessage, QByteArray("sys:1")))
        writeBuiltFrame();
}

void DeviceListenerWorker::countHandOver(qint64 bytes)
{
    if (m_programSide)
        QMetaObject::invokeMethod(
            m_programSide, handedOver([ticket = d->input->take(bytes)] {}), Qt::QueuedConnection);
}

void DeviceListenerWorker::readSocket()
{
    while (d->socket) {
        if (!d->input->hasRoom()) {
            d->input->hold();
            break;
        }
        const qint64 count = d->socket->read(d->readBuffer, sizeof d->readBuffer);
        if (count <= 0)
            break;
        d->parser.feed(d->readBuffer, int(count));
    }
}

void DeviceListenerWorker::handleFrame(const QByteArray& frame, int length)
{
    if (!LinkFrame::sumMatches(frame, length))
        return;
    if (isConnected())
        d->keepAliveTimer->start();
    switch (quint8(frame.at(0))) {
    case LinkCommand::KeepAliveAnswer:
        d->awaitingAnswer = false;
        d->missedAnswers = 0;
        break;
    case LinkCommand::RegistrationRequest:
        if (length >= 2 && frame.at(1) == 1 && d->writer.setFrame(LinkCommand::Registration, d->registration))
            writeBuiltFrame();
        break;
    case LinkCommand::Acknowledgement: {
        quint32 id = 0;
        if (LinkFrame::readPacketId(frame, length, &id))
            acknowledgementReceived(id);
        break;
    }
    case LinkCommand::ControllerMessage: {
        quint32 id = 0;
        if (!LinkFrame::readPacketId(frame, length, &id))
            break;
        if (d->writer.setAcknowledgementFrame(frame.constData() + 1))
            writeBuiltFrame();
        if (d->seenIds.contains(id))
            break;
        const qint64 now = d->clock.elapsed();
        d->seenIds.record(id, now, now - RepetitionWindow);
        handleText(QByteArray(frame.constData() + LinkFrame::ReliableHeaderSize,
                              length - LinkFrame::ReliableHeaderSize));
        break;
    }
    default:
        break;
    }
}

void DeviceListenerWorker::handleText(const QByteArray& text)
{
    if (text.startsWith("query:")) {
        emit gotPortData(text.mid(6));
        countHandOver(text.size());
    } else if (text.startsWith("sys:")) {
        bool ok = false;
        const int number = text.mid(4).toInt(&ok, 10);
        if (!ok)
            return;
        d->peerSystemNumber = number;
        emit gotSysNumber(number);
        countHandOver(0);
    } else if (text.startsWith("string:")) {
        handleStringText(text.mid(7));
    } else if (text.startsWith("io:")) {
        handleIoText(text.mid(3));
    }
}

// system:port:text
void DeviceListenerWorker::handleStringText(const QByteArray& rest)
{
    const int first = rest.indexOf(':');
    const int second = first < 0 ? -1 : rest.indexOf(':', first + 1);
    if (second < 0)
        return;
    const long system = rest.left(first).toLong();
    const long port = rest.mid(first + 1, second - first - 1).toLong();
    emit gotStringEvent(port, system, rest.mid(second + 1));
    countHandOver(rest.size());
}

// system:type:channel, type 0 a push and 1 a release.
void DeviceListenerWorker::handleIoText(const QByteArray& rest)
{
    const int first = rest.indexOf(':');
    const int second = first < 0 ? -1 : rest.indexOf(':', first + 1);
    if (second < 0)
        return;
    const long system = rest.left(first).toLong();
    const long type = rest.mid(first + 1, second - first - 1).toLong();
    const long channel = rest.mid(second + 1).toLong();
    if (system == -1 || type == -1 || channel == -1)
        return;
    emit gotButtonEvent(system, type, channel);
    countHandOver(0);
}

void DeviceListenerWorker::sendString(int deviceId, int port, int systemNum, const QByteArray& data)
{
    if (isConnected())
        sendText(QStringLiteral("string:%1:%2:%3:").arg(deviceId).arg(port).arg(systemNum).toUtf8() + data);
}

void DeviceListenerWorker::sendCommand(int deviceId, int port, int systemNum, const QByteArray& data)
{
    if (isConnected())
        sendText(QStringLiteral("command:%1:%2:%3:").arg(deviceId).arg(port).arg(systemNum).toUtf8() + data);
}

void DeviceListenerWorker::queryDeviceState(int deviceId, int port, int systemNum, int channel)
{
    if (isConnected())
        sendText(
            QStringLiteral("query:%1:%2:%3:%4").arg(deviceId).arg(port).arg(systemNum).arg(channel).toUtf8());
}

// Set-ups and cancels are kept even while the link is down: the resend tick delivers them
// if it comes up within the resend time.
void DeviceListenerWorker::setupPort(int deviceId, int port, int systemNum, int channel, int status)
{
    sendText(QStringLiteral("setup:%1:%2:%3:%4:%5")
                 .arg(deviceId)
                 .arg(port)
                 .arg(systemNum)
                 .arg(channel)
                 .arg(status)
                 .toUtf8());
}

void DeviceListenerWorker::cancelToItem()
{
    sendText(QByteArrayLiteral("cancelTo:"));
}

void DeviceListenerWorker::sendText(const QByteArray& text)
{
    const quint32 id = d->packetIds.next();
    if (!d->writer.setReliableFrame(id, LinkCommand::ControllerMessage, text))
        return;
    writeBuiltFrame();
    queuePacket(id, d->writer.frameData(), d->writer.frameSize());
}

void DeviceListenerWorker::queuePacket(quint32 id, const char* frame, int size)
{
    d->pending.add(id, frame, size, d->clock.elapsed());
}

void DeviceListenerWorker::acknowledgementReceived(quint32 id)
{
    d->pending.remove(id);
}

void DeviceListenerWorker::emptyResendQueue()
{
    d->pending.clear();
}

void DeviceListenerWorker::writeBuiltFrame()
{
    d->writer.seal();
    if (d->socket->state() != QAbstractSocket::ConnectedState)
        return;
    d->socket->write(d->writer.frameData(), d->writer.frameSize());
    if (d->socket->bytesToWrite() > SocketClientLimits::WriteBacklogBound) {
        // A controller that stopped reading: holding on would only pile up its frames here.
        d->socket->abort();
    }
}
