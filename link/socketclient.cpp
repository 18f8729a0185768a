#include "link/socketclient.h"

#include "devices/devicemanager.h"
#include "host/execmanager.h"
#include "host/notificationcenter.h"
#include "host/settingmanager.h"
#include "interpreter/ast.h"
#include "link/linkcommands.h"
#include "link/networkmanager.h"
#include "link/socketclientprivate.h"
#include "model/texthelpers.h"
#include "model/threadhandover.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstring>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace {

constexpr int RegistrationInterval = 1000;
constexpr int WatchdogInterval = 1000;
// Idle watchdog ticks tolerated; the next one ends the connection.
constexpr int IdleTicksTolerated = 10;
constexpr int TickInterval = 200;
// Ticks tolerated without a connected socket before the connection ends itself.
constexpr int UnconnectedTicksTolerated = 30;
// What a peer that never registered adds to its connection's idleness: more than any number of
// quiet ticks.
constexpr int Unregistered = 1 << 24;
constexpr qint64 ResendAfter = 300;
constexpr qint64 GiveUpAfter = 5000;
constexpr int ResendBatchFrames = 31;
constexpr qint64 RepetitionWindow = 1000;
// At the runtime's end, how long a monitoring tool may take none of its last notices before it
// is given up, and how often that is looked at.
constexpr qint64 LastNoticesStallMs = 300;
constexpr unsigned long AcknowledgementPollMs = 2;

// The peer of an adopted socket. The system forgets it for the plain query once the peer has
// reset the connection, which a connect scan does before the server takes the connection in;
// it still keeps it for the socket option.
QHostAddress peerAddressOf(const QTcpSocket* socket)
{
    const QHostAddress known = socket->peerAddress();
    if (!known.isNull())
        return known;
#ifdef Q_OS_LINUX
    sockaddr_storage address{};
    // The system refuses a size larger than the address it holds.
    for (const socklen_t size : {socklen_t(sizeof(sockaddr_in6)), socklen_t(sizeof(sockaddr_in))}) {
        socklen_t length = size;
        if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERNAME, &address, &length) == 0)
            return QHostAddress(reinterpret_cast<const sockaddr*>(&address));
    }
#endif
    return known;
}

// What the frames being received on all connections together may hold beyond small ones.
LinkFrameBudget& frameBudget()
{
    static LinkFrameBudget budget(LinkFrame::TcpFrameBudget);
    return budget;
}

bool runtimeEnding()
{
    const ExecManager* host = ExecManager::instance();
    return host && host->isEnding();
}

} // namespace

bool SeenPacketIds::contains(quint32 id) const
{
    const int capacity = int(m_entries.size());
    // Newest first: a repetition follows its original closely.
    for (int i = m_count - 1; i >= 0; --i) {
        if (m_entries[size_t((m_first + i) % capacity)].id == id)
            return true;
    }
    return false;
}

void SeenPacketIds::grow()
{
    const int capacity = int(m_entries.size());
    std::vector<Entry> entries(size_t(std::min(std::max(2 * capacity, 16), SocketClientLimits::SeenIdBound)));
    for (int i = 0; i < m_count; ++i)
        entries[size_t(i)] = m_entries[size_t((m_first + i) % capacity)];
    m_entries.swap(entries);
    m_first = 0;
}

void SeenPacketIds::record(quint32 id, qint64 now, qint64 expiredBefore)
{
    int capacity = int(m_entries.size());
    while (m_count > 0 && m_entries[size_t(m_first)].time < expiredBefore) {
        m_first = (m_first + 1) % capacity;
        --m_count;
    }
    if (m_count == capacity && capacity < SocketClientLimits::SeenIdBound) {
        grow();
        capacity = int(m_entries.size());
    }
    if (m_count == capacity) {
        m_first = (m_first + 1) % capacity;
        --m_count;
    }
    m_entries[size_t((m_first + m_count) % capacity)] = Entry{id, now};
    ++m_count;
}

SocketClient::SocketClient(qintptr descriptor, QObject* parent) : QObject(parent), d(new Private)
{
    d->clock.start();
    // Called by the thread that gives room back; the connection detaches before it goes.
    d->input = InputShare::make([this] {
        QMetaObject::invokeMethod(
            this, handedOver([this] { readSocket(); }), Qt::QueuedConnection);
    });
    // Called by the notice queue's thread while this connection is attached to it, which
    // ends before the connection is destroyed.
    m_noticeReader.wake = [this] {
        QMetaObject::invokeMethod(this, &SocketClient::drainNotices, Qt::QueuedConnection);
    };
    d->socket = new QTcpSocket(this);
    // Posted: the timers start in the thread that serves the connection, and whoever made the
    // connection hears of an end that came before it could listen (the first request's write
    // fails on a socket its peer reset before the server took it in).
    QMetaObject::invokeMethod(
        this, [this] { startTimers(); }, Qt::QueuedConnection);
    if (!d->socket->setSocketDescriptor(descriptor)) {
        // Not registered anywhere yet: the notice goes straight to the notification center.
        NotificationCenter::instance()->notify(2, tr("Failed to create socket").toUtf8());
        d->connected = false;
        return;
    }
    d->connected = true;
    d->peer = peerAddressOf(d->socket);
    {
        const Q_IPV6ADDR bytes = d->peer.toIPv6Address();
        d->inputAddress = QByteArray(reinterpret_cast<const char*>(bytes.c), int(sizeof bytes.c));
    }
    d->socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    d->socket->setReadBufferSize(SocketClientLimits::ReadBufferBound);
    connect(d->socket, &QTcpSocket::disconnected, this, &SocketClient::onSocketDisconnected);
    NetworkManager::instance()->addClient(this);

    if (!d->peer.isNull())
        emit notify(tr("connected with %1").arg(hostAddressText(d->peer)));

    connect(d->socket, &QTcpSocket::readyRead, this, &SocketClient::readSocket);
    // Every write to the system, nested ones included (bytesWritten skips those).
    connect(d->socket, &QTcpSocket::channelBytesWritten, this,
            [this](int, qint64 count) { d->bytesHandedOver += count; });
    d->registrationTimer = new QTimer(this);
    d->registrationTimer->setInterval(RegistrationInterval);
    connect(d->registrationTimer, &QTimer::timeout, this, &SocketClient::onRegistrationTick);
    sendRegistrationRequest();
    flushSocket();

    d->tickTimer = new QTimer(this);
    d->tickTimer->setInterval(TickInterval);
    connect(d->tickTimer, &QTimer::timeout, this, &SocketClient::onTick);
    connectRequestSenders();
    d->parser.setFrameHandler([this](const QByteArray& frame, int length) { handleFrame(frame, length); });
    d->parser.setBudget(&frameBudget(), [this](qint64 bytes) { closeOverFrameBudget(bytes); });
    // Every frame is asked for at its start: one that comes while the program's input has no
    // room waits, unread, with the rest behind it, so a held connection keeps no frame half
    // read (its buffer reserved) and hands over nothing past its bounds.
    d->parser.setAdmission(0, [this](qint64 bytes) { return admitFrame(bytes); },
                           [this] { d->largeFrame = InputTicket(); });

    setUpTransfer();
    d->watchdogTimer = new QTimer(this);
    d->watchdogTimer->setInterval(WatchdogInterval);
    connect(d->watchdogTimer, &QTimer::timeout, this, &SocketClient::onWatchdogTick);
    connect(DeviceManager::instance(), &DeviceManager::gotIRCode, this, &SocketClient::sendIRCode);
    connect(this, &SocketClient::close, d->socket, &QTcpSocket::disconnectFromHost);
}

SocketClient::~SocketClient()
{
    d->input->detach();
    NetworkManager* manager = NetworkManager::existingInstance();
    // Its manager took it out of the registry already; one made by hand was not.
    if (manager)
        manager->forgetClient(this);
    const int id = deviceId();
    if (id != -1 && manager)
        emit manager->removeClient(id);
    for (QTimer* timer : {d->registrationTimer, d->watchdogTimer, d->tickTimer}) {
        if (timer)
            timer->stop();
    }
    // The socket's own end must not come back into a half-destroyed connection.
    d->socket->disconnect(this);
    delete d->socket;
}

void SocketClient::startTimers()
{
    // Over while it was being made: said again now, or nothing would ever end it.
    if (!d->connected) {
        emit disconnected();
        return;
    }
    d->watchdogTimer->start();
    d->tickTimer->start();
    if (clientType() == -1)
        d->registrationTimer->start();
}

void SocketClient::readSocket()
{
    while (d->connected) {
        // Once the runtime ends, a flood read on would keep the connection's thread, the log
        // and the program's thread busy long past the end's bound: the rest stays unread until
        // the connection is closed.
        if (runtimeEnding())
            break;
        // What a read brought beyond a large frame that waited for room.
        if (!d->unfed.isEmpty()) {
            d->unfed.remove(0, d->parser.feed(d->unfed));
            if (!d->unfed.isEmpty())
                break;
            continue;
        }
        // Between frames only: a frame under way had its room when it started, and holds it
        // until it is over.
        if (takesProgramInput() && d->parser.state() == 0 && !d->input->hasRoom()) {
            // The rest waits in the socket and the system until the program took what came.
            d->input->hold();
            break;
        }
        const qint64 count = d->socket->read(d->readBuffer, sizeof d->readBuffer);
        if (count <= 0) {
            // All that came was read: a quiet panel's next press may use the exemption's reserve.
            d->input->caughtUp();
            break;
        }
        // More came at once than one read takes: a flood, not a press.
        if (count == qint64(sizeof d->readBuffer))
            d->input->fallBehind();
        const int fed = d->parser.feed(d->readBuffer, int(count));
        if (fed < count) {
            // A large frame waits until the program has room for it.
            d->unfed = QByteArray(d->readBuffer + fed, int(count) - fed);
            break;
        }
    }
    // Answers and acknowledgements of the whole read go out now, not at the next event.
    flushSocket();
}

bool SocketClient::takesProgramInput() const
{
    // A file being received goes to the file store, not to the program.
    return d->transfer->state() == FileTransfer::Commands;
}

bool SocketClient::admitFrame(qint64 bytes)
{
    if (bytes > InputShare::LittleHandOver) {
        d->largeFrame = d->input->admitLarge(bytes);
        return !d->largeFrame.isEmpty();
    }
    if (!takesProgramInput())
        return true;
    if (!d->input->hasRoom()) {
        d->input->hold();
        return false;
    }
    // A frame beyond a small one holds its room while it is received: a thousand connections
    // each starting one at once would otherwise all find the room none of them had taken yet.
    if (bytes > LinkFrameParser::SmallFrame)
        d->largeFrame = d->input->take(bytes);
    return true;
}

void SocketClient::onSocketDisconnected()
{
    if (!d->connected)
        return;
    if (!d->peer.isNull())
        emit notify(tr("Disconnected from %1").arg(hostAddressText(d->peer)));
    if (d->takesNotices) {
        if (NetworkManager* manager = NetworkManager::existingInstance())
            d->noticesDropped += manager->notices().missed(&m_noticeReader);
        reportDroppedNotices();
    }
    d->pending.clear();
    d->levelPairs.clear();
    d->seenIds.clear();
    d->idleCount = 0;
    d->connected = false;
    emit disconnected();
}

void SocketClient::onRegistrationTick()
{
    if (!d->connected) {
        d->registrationTimer->stop();
        emit disconnected();
        return;
    }
    if (clientType() != -1) {
        d->registrationTimer->stop();
        return;
    }
    sendRegistrationRequest();
    flushSocket();
}

void SocketClient::onWatchdogTick()
{
    // A file transfer has its own time-out and may keep the peer busy for longer.
    if (d->transfer->state() != FileTransfer::Commands)
        return;
    // Held back while the program takes its input, the peer's keep-alives wait unread: also
    // when the hold ended a moment ago, or came and went since the last tick (a large frame
    // woken for room that another took first) and the keep-alives behind it are still unread.
    if (d->input->heldSinceAsked()) {
        d->idleCount = 0;
        return;
    }
    if (++d->idleCount <= IdleTicksTolerated)
        return;
    // Said once: the ticks go on until the connection is gone.
    if (d->idleCount == IdleTicksTolerated + 1 && d->connected)
        emit appendLog(tr("%1 sent no keep-alive for %2 s: connection closed")
                           .arg(hostAddressText(d->peer))
                           .arg((IdleTicksTolerated + 1) * WatchdogInterval / 1000));
    emit disconnected();
}

void SocketClient::publishIdleness(std::atomic<int>* idleness)
{
    d->idleness = idleness;
    d->quietTicks = 0;
    idleness->store(Unregistered, std::memory_order_relaxed);
}

void SocketClient::makeWay()
{
    if (!d->connected)
        return;
    d->socket->abort();
    onSocketDisconnected();
}

void SocketClient::onTick()
{
    if (d->idleness) {
        d->quietTicks = d->heardSinceTick ? 0 : std::min(d->quietTicks + 1, Unregistered - 1);
        d->heardSinceTick = false;
        d->idleness->store(d->quietTicks + (clientType() == -1 ? Unregistered : 0),
                           std::memory_order_relaxed);
    }
    if (d->connected) {
        d->unconnectedTicks = 0;
    } else if (++d->unconnectedTicks > UnconnectedTicksTolerated) {
        d->unconnectedTicks = 0;
        emit disconnected();
    }
    if (!d->connected || closeIfWriteStalled())
        return;
    // Picks up what a full socket held back.
    if (d->takesNotices)
        drainNotices();
    collectResendBatch();
    if (d->resendBatch.isEmpty())
        return;
    d->socket->write(d->resendBatch.constData(), d->resendBatch.size());
    d->resendBatch.resize(0);
    flushSocket();
}

bool SocketClient::closeIfWriteStalled()
{
    // Data waits in the socket's buffer and in the system's; the peer took some of it when the
    // system's count of what it acknowledged moved on since the last tick.
    const qint64 inSystem = unacknowledgedBytes(d->socket);
    const qint64 taken = d->bytesHandedOver - inSystem;
    const qint64 now = d->clock.elapsed();
    // A monitoring tool that reads slowly but does read shows no progress here for minutes: its
    // system opens its window again only once a good part of its buffer is free. It falls behind
    // and keeps its connection, as long as it keeps it alive: what waits for it stays within
    // its 64 KiB of notices (the rest wait in the shared queue, which lets the oldest go) and
    // the write backlog's bound.
    if (d->takesNotices || d->socket->bytesToWrite() + inSystem == 0 || taken != d->bytesTakenAtTick) {
        d->bytesTakenAtTick = taken;
        d->lastWriteProgress = now;
        return false;
    }
    if (now - d->lastWriteProgress <= SocketClientLimits::WriteStallLimit)
        return false;
    emit appendLog(tr("%1 took nothing sent to it for %2 s: connection closed")
                       .arg(hostAddressText(d->peer))
                       .arg(SocketClientLimits::WriteStallLimit / 1000));
    d->socket->abort();
    // The connection ends here even if the socket had nothing left to report.
    onSocketDisconnected();
    return true;
}

void SocketClient::closeOverFrameBudget(qint64 bytes)
{
    emit appendLog(tr("%1 sent a frame of %2 bytes while the frames being received held their %3 MiB: "
                      "connection closed")
                       .arg(hostAddressText(d->peer))
                       .arg(bytes)
                       .arg(LinkFrame::TcpFrameBudget / (1024 * 1024)));
    d->socket->abort();
    onSocketDisconnected();
}

void SocketClient::collectResendBatch()
{
    const qint64 now = d->clock.elapsed();
    int frames = 0;
    for (SendedPack& slot : d->pending.slotPackets()) {
        if (frames >= ResendBatchFrames)
            break;
        if (!slot.inUse)
            continue;
        const qint64 age = now - slot.sendTime;
        if (age > GiveUpAfter) {
            d->pending.giveUp(slot);
        } else if (age >= ResendAfter) {
            d->resendBatch.append(slot.frame);
            ++frames;
        }
    }
    if (frames >= ResendBatchFrames - 1)
        return;
    PendingPackets::Overflow& overflow = d->pending.overflow();
    for (auto it = overflow.begin(); it != overflow.end() && frames < ResendBatchFrames;) {
        const qint64 age = now - it->sendTime;
        if (age > GiveUpAfter) {
            it = d->pending.giveUp(it);
            continue;
        }
        if (age >= ResendAfter) {
            d->resendBatch.append(it->frame);
            ++frames;
        }
        ++it;
    }
}

void SocketClient::sendRegistrationRequest()
{
    if (!d->writer.setLength(2))
        return;
    d->writer.payload()[0] = char(LinkCommand::RegistrationRequest);
    d->writer.payload()[1] = 1;
    writeBuiltFrame();
}

bool SocketClient::writeBuiltFrame()
{
    if (!d->connected || d->writer.frameSize() == 0)
        return false;
    d->writer.seal();
    return writeBytes(d->writer.frameData(), d->writer.frameSize());
}

bool SocketClient::writeBytes(const char* data, int size)
{
    if (!d->connected)
        return false;
    d->socket->write(data, size);
    if (d->socket->bytesToWrite() > SocketClientLimits::WriteBacklogBound) {
        // A peer that stopped reading: holding on would only pile up its frames here.
        d->socket->abort();
        return false;
    }
    return true;
}

bool SocketClient::sendFrame(quint8 command, const char* data, int length)
{
    if (!d->connected || !d->writer.setRawFrame(command, data, length))
        return false;
    return writeBuiltFrame();
}

quint32 SocketClient::sendReliable(quint8 command, const QByteArray& data)
{
    if (!d->connected)
        return 0;
    const quint32 id = d->packetIds.next();
    if (!d->writer.setReliableFrame(id, command, data))
        return 0;
    d->writer.seal();
    const char* frame = d->writer.frameData();
    const int size = d->writer.frameSize();
    d->pending.add(id, frame, size, d->clock.elapsed());
    if (!writeBuiltFrame())
        return 0;
    return id;
}

void SocketClient::acknowledge(const QByteArray& frame)
{
    if (d->writer.setAcknowledgementFrame(frame.constData() + 1))
        writeBuiltFrame();
}

void SocketClient::acknowledgementReceived(quint32 id)
{
    d->pending.remove(id);
}

void SocketClient::takeBackPending(quint32 id)
{
    acknowledgementReceived(id);
}

bool SocketClient::isPending(quint32 id) const
{
    return d->pending.contains(id);
}

bool SocketClient::recordPeerPacket(quint32 id)
{
    if (d->seenIds.contains(id))
        return false;
    const qint64 now = d->clock.elapsed();
    d->seenIds.record(id, now, now - RepetitionWindow);
    return true;
}

void SocketClient::setUpTransfer()
{
    FileTransfer::Endpoint endpoint;
    endpoint.write = [this](const char* data, int size) { return writeBytes(data, size); };
    endpoint.flush = [this] { flushSocket(); };
    endpoint.waitForWritten = [this](int timeoutMs) {
        if (d->connected)
            d->socket->waitForBytesWritten(timeoutMs);
    };
    d->transfer = new FileTransfer(d->writer, endpoint, FileTransfer::Options(), this);
    connect(d->transfer, &FileTransfer::appendLog, this, &SocketClient::appendLog);
    connect(d->transfer, &FileTransfer::transferEnd, this, &SocketClient::transferEnd);
}

bool SocketClient::sendLastNotices(const QDeadlineTimer& deadline)
{
    NetworkManager* manager = NetworkManager::existingInstance();
    if (!manager || !d->takesNotices || !d->connected)
        return true;
    // A tool that takes nothing more for a while is given up before the deadline: hundreds of
    // tools that stopped reading would otherwise hold the end for the whole of it. Taken is what
    // the peer's system acknowledged: bytes that only went into this side's system buffer (on a
    // loopback connection it holds megabytes) reached nobody.
    const auto left = [this] { return d->socket->bytesToWrite() + unacknowledgedBytes(d->socket); };
    qint64 handed = left();
    qint64 taken = 0;
    QElapsedTimer sinceTaken;
    sinceTaken.start();
    const auto waitingOn = [&] {
        if (!d->connected || deadline.hasExpired())
            return false;
        const qint64 owed = left();
        if (handed - owed > taken) {
            taken = handed - owed;
            sinceTaken.restart();
        }
        return owed > 0 && sinceTaken.elapsed() <= LastNoticesStallMs;
    };
    // One socket load at a time, the next once the peer took all of the one before: a tool that
    // takes nothing is handed one load, not all that waits for it. Closing a socket that holds
    // unread input resets the connection, and the system drops what the peer has not
    // acknowledged yet; so all of it is waited for.
    forever
    {
        while (waitingOn()) {
            if (d->socket->bytesToWrite() > 0)
                d->socket->waitForBytesWritten(
                    int(qMin<qint64>(deadline.remainingTime(), AcknowledgementPollMs * 10)));
            else
                QThread::msleep(AcknowledgementPollMs);
        }
        if (!d->connected)
            return true;
        if (left() > 0)
            return false;
        d->noticeBatch.resize(0);
        noteDroppedNotices(
            manager->notices().take(&m_noticeReader, d->noticeBatch, SocketClientLimits::NoticeBacklogBound));
        if (d->noticeBatch.isEmpty())
            return true;
        // Past the write backlog's bound the peer is closed, and what it had not taken is lost.
        if (deadline.hasExpired() || !writeBytes(d->noticeBatch.constData(), d->noticeBatch.size()))
            return false;
        handed += d->noticeBatch.size();
        flushSocket();
    }
}

void SocketClient::flushSocket()
{
    if (d->connected)
        d->socket->flush();
}

bool SocketClient::servesDevice(int id) const
{
    return d->connected && id == deviceId();
}

void SocketClient::raiseProgramError(const QString& text)
{
    AST* ast = AST::instance();
    if (!ast)
        return;
    QMetaObject::invokeMethod(ast, "error", Qt::QueuedConnection, Q_ARG(QString, text));
}

void SocketClient::handToProgram(QObject* receiver, qint64 bytes, std::function<void()> work)
{
    QMetaObject::invokeMethod(
        receiver, handedOver([ticket = d->input->take(bytes), work = std::move(work)] { work(); }),
        Qt::QueuedConnection);
}

void SocketClient::countHandOver(qint64 bytes)
{
    // Queued in order behind the signal's call, in the same thread.
    if (NetworkManager* manager = NetworkManager::existingInstance())
        handToProgram(manager, bytes, [] {});
}

void SocketClient::gotListenStatus(const QByteArray& bytes)
{
    if (sendFrame(LinkCommand::TextAnswer, bytes))
        flushSocket();
}

void SocketClient::sendInternalMsg(const QByteArray& bytes)
{
    if (sendReliable(LinkCommand::ControllerMessage, bytes))
        flushSocket();
}

void SocketClient::sendPortStatus(int sysNum, int port, int num, int status)
{
    // Only the states of this controller's own ports (reported with system 0) go out. A state
    // that a listened controller reported is its own news: sent on under this controller's
    // number it would be wrong, and two controllers listening to each other would pass it
    // back and forth for ever.
    if (sysNum != 0)
        return;
    const int ownSystem = SettingManager::instance()->systemNumber();
    sendInternalMsg(QStringLiteral("query:%1:%2:%3:%4:%5")
                        .arg(5001)
                        .arg(port)
                        .arg(ownSystem)
                        .arg(num)
                        .arg(status)
                        .toUtf8());
}

void SocketClient::sendSavedStates(const QByteArray& blob)
{
    const int id = deviceId();
    // Only panels keep saved button states.
    if (blob.isEmpty() || id < 9001 || id > 32767)
        return;
    if (sendFrame(LinkCommand::SavedStates, blob))
        flushSocket();
}
