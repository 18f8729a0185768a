// The checked connection of a program's WebSocket server in front of its TCP socket.
#include "framecheckedsocket.h"

#include "model/threadhandover.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QPointer>

#include <algorithm>
#include <cstring>

namespace {

// What the carrier reads ahead of the walk: it bounds what waits here while the upgrade is
// pending; the kernel holds the rest.
constexpr qint64 CarrierBuffer = 64 * 1024;

} // namespace

FrameCheckedSocket::FrameCheckedSocket(QTcpSocket* carrier, quint64 maxMessage, QObject* parent)
    : QTcpSocket(parent), m_carrier(carrier), m_walker(maxMessage)
{
    carrier->setParent(this);
    carrier->setReadBufferSize(CarrierBuffer);
    setPeerAddress(carrier->peerAddress());
    setPeerPort(carrier->peerPort());
    setLocalAddress(carrier->localAddress());
    setLocalPort(carrier->localPort());
    setSocketState(ConnectedState);
    setOpenMode(ReadWrite | Unbuffered);
    connect(carrier, &QTcpSocket::readyRead, this, &FrameCheckedSocket::takeIn);
    connect(carrier, &QTcpSocket::bytesWritten, this, &FrameCheckedSocket::bytesWritten);
    // The peer went, or the carrier was aborted: this socket ends as a socket of its own would.
    connect(carrier, &QTcpSocket::disconnected, this, [this] { QTcpSocket::disconnectFromHost(); });
    // Bytes may have come with the connection, before anyone listened to the carrier.
    QMetaObject::invokeMethod(this, &FrameCheckedSocket::takeIn, Qt::QueuedConnection);
}

FrameCheckedSocket::~FrameCheckedSocket()
{
    // QAbstractSocket's destructor aborts a socket still connected through a close() that no
    // longer reaches this class, and would announce it from a half-destroyed object.
    m_carrier->disconnect(this);
    delete m_carrier;
    setSocketState(UnconnectedState);
}

void FrameCheckedSocket::startFrames()
{
    m_walker.startFrames();
    takeIn();
}

qint64 FrameCheckedSocket::bytesAvailable() const
{
    return QIODevice::bytesAvailable() + passedLeft();
}

qint64 FrameCheckedSocket::bytesToWrite() const
{
    return m_carrier->bytesToWrite();
}

bool FrameCheckedSocket::canReadLine() const
{
    return QIODevice::canReadLine() || m_passed.indexOf('\n', m_passedFrom) >= 0;
}

void FrameCheckedSocket::close()
{
    // abort() drops the write channels before it closes: then the carrier is aborted too; a
    // plain close lets it send what it holds first.
    m_aborting = writeChannelCount() == 0;
    // What was not read is gone with the closed device, as with QIODevice's own buffer.
    m_passed.clear();
    m_passedFrom = 0;
    QTcpSocket::close();
    m_aborting = false;
}

void FrameCheckedSocket::disconnectFromHost()
{
    if (state() == UnconnectedState)
        return;
    if (m_aborting || m_carrier->state() == UnconnectedState) {
        m_carrier->abort();
        QTcpSocket::disconnectFromHost();
        return;
    }
    if (state() != ClosingState) {
        setSocketState(ClosingState);
        emit stateChanged(ClosingState);
    }
    // Ends here once the carrier sent what it holds and its disconnected() came.
    m_carrier->disconnectFromHost();
}

bool FrameCheckedSocket::waitForReadyRead(int msecs)
{
    const QDeadlineTimer deadline(msecs);
    const qint64 before = m_passedTotal;
    QPointer<FrameCheckedSocket> guard(this);
    while (state() == ConnectedState && m_walker.fault() == WebSocketFrameWalker::Fault::None) {
        // The carrier's readyRead walks what it brings.
        if (!m_carrier->waitForReadyRead(int(deadline.remainingTime())) || !guard)
            return false;
        if (m_passedTotal > before)
            return true;
    }
    return false;
}

bool FrameCheckedSocket::waitForBytesWritten(int msecs)
{
    return m_carrier->waitForBytesWritten(msecs);
}

qint64 FrameCheckedSocket::readData(char* data, qint64 maxSize)
{
    const qint64 size = std::min(maxSize, passedLeft());
    if (size == 0)
        return state() == ConnectedState ? 0 : -1;
    std::memcpy(data, m_passed.constData() + m_passedFrom, size_t(size));
    m_passedFrom += int(size);
    // The reader takes a frame in small reads: the front goes only once much of it was read.
    if (m_passedFrom == m_passed.size()) {
        m_passed.clear();
        m_passedFrom = 0;
    } else if (m_passedFrom > CarrierBuffer && m_passedFrom > m_passed.size() / 2) {
        m_passed.remove(0, m_passedFrom);
        m_passedFrom = 0;
    }
    return size;
}

qint64 FrameCheckedSocket::writeData(const char* data, qint64 size)
{
    if (m_carrier->state() != ConnectedState)
        return -1;
    return m_carrier->write(data, size);
}

void FrameCheckedSocket::takeIn()
{
    // After a fault nothing more is read; while the upgrade is pending the bytes wait in the
    // carrier, within its bound.
    if (m_walker.fault() != WebSocketFrameWalker::Fault::None || m_walker.headPassed() ||
        state() != ConnectedState)
        return;
    m_inbox += m_carrier->readAll();
    const int before = m_passed.size();
    m_walker.walkInbox(m_inbox, m_walked, m_passed);
    m_passedTotal += m_passed.size() - before;
    QPointer<FrameCheckedSocket> guard(this);
    if (m_passed.size() > before)
        announce();
    if (!guard)
        return;
    const WebSocketFrameWalker::Fault fault = m_walker.fault();
    if (fault == WebSocketFrameWalker::Fault::HeadTooLong) {
        abort();
    } else if (fault != WebSocketFrameWalker::Fault::None) {
        // The WebSocket reads on a queued readyRead: posted after it, the refusal comes once the
        // frames before the faulty one were read.
        QMetaObject::invokeMethod(
            this, handedOver([this, fault] { emit frameRefused(fault); }), Qt::QueuedConnection);
    }
}

void FrameCheckedSocket::announce()
{
    // Never from within the reader's own readyRead slot: it takes what is there before it returns,
    // as QAbstractSocket does not emit readyRead recursively either.
    if (m_inReadyRead)
        return;
    m_inReadyRead = true;
    QPointer<FrameCheckedSocket> guard(this);
    emit readyRead();
    if (guard)
        m_inReadyRead = false;
}
