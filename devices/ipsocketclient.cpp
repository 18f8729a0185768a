// Threaded IP clients of a program: the client object of the interpreter thread and the
// worker that owns the socket in the client's own thread.
#include "ipsocketclient.h"
#include "udpdatagrams.h"

#include "host/descriptorreserve.h"
#include "model/inputshare.h"
#include "model/threadhandover.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

namespace {
// Queued signals copy their arguments into events by registered type, so both types are registered
// during static initialisation, before a signal has to carry them between threads.
const int typesRegistered = [] {
    qRegisterMetaType<IpClientSettings>("IpClientSettings");
    qRegisterMetaType<QAbstractSocket::SocketError>("QAbstractSocket::SocketError");
    return 0;
}();

// A local port of 9 or less means: let the system choose.
bool bindsLocalPort(const IpClientSettings& settings)
{
    return settings.localPort > 9;
}
} // namespace

SocketClientWorker::SocketClientWorker(QObject* parent) : QObject(parent)
{
    Q_UNUSED(typesRegistered);
    // Both timers are children of the worker, so moveToThread in IPSocketClient takes them along
    // and they fire in the client's thread.
    m_receiveTimer = new QTimer(this);
    m_receiveTimer->setSingleShot(true);
    m_receiveTimer->setInterval(0);
    connect(m_receiveTimer, &QTimer::timeout, this, &SocketClientWorker::flushReceived);
    m_behindTimer = new QTimer(this);
    m_behindTimer->setSingleShot(true);
    m_behindTimer->setInterval(BehindReportInterval);
    connect(m_behindTimer, &QTimer::timeout, this, &SocketClientWorker::reportDroppedBehind);
    // The callback posts onReadyRead instead of running it, so the socket is read in the worker's
    // thread whichever thread calls back. This is how reading resumes after onReadyRead held data
    // back.
    m_input = InputShare::make([this] {
        QMetaObject::invokeMethod(this, handedOver([this] { onReadyRead(); }), Qt::QueuedConnection);
    });
}

SocketClientWorker::~SocketClientWorker()
{
    // The callback holds a bare `this`, so the share is detached before the worker goes. Blocking
    // the socket's signals then keeps the disconnect from being relayed by an object in
    // destruction.
    m_input->detach();
    if (m_socket) {
        m_socket->blockSignals(true);
        m_socket->disconnectFromHost();
        delete m_socket;
    }
}

void SocketClientWorker::relayStateSignals()
{
    connect(m_socket, &QAbstractSocket::connected, this, &SocketClientWorker::connected);
    connect(m_socket, &QAbstractSocket::disconnected, this, &SocketClientWorker::disconnected);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &SocketClientWorker::error);
}

// Replaces whatever socket there was. A protocol other than 1, 2 or 3 leaves m_socket null: send
// then drops its data quietly, and restart comes back here.
void SocketClientWorker::start(const IpClientSettings& settings)
{
    m_settings = takenOver(settings);
    if (m_socket) {
        // Cut off first, the old socket cannot have a late signal reported as the new one's while
        // it waits for its deletion.
        m_socket->disconnect(this);
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    // Bytes of the old connection would otherwise be reported under the new peer's address.
    m_received.clear();
    const quint16 serverPort = quint16(m_settings.serverPort);
    switch (m_settings.protocol) {
    case 1: {
        auto* socket = new QTcpSocket(this);
        m_socket = socket;
        // Data waits in the kernel rather than here while the program is slow to take it.
        socket->setReadBufferSize(MaxReceived);
        relayStateSignals();
        connect(socket, &QTcpSocket::readyRead, this, &SocketClientWorker::onReadyRead);
        if (bindsLocalPort(m_settings))
            socket->bind(QHostAddress(QHostAddress::Any), quint16(m_settings.localPort));
        socket->connectToHost(m_settings.serverAddress, serverPort);
        break;
    }
    // Protocol 2 connects no readyRead, so it sends without reporting what arrives; protocol 3
    // does both.
    case 2: {
        auto* socket = new QUdpSocket(this);
        m_socket = socket;
        relayStateSignals();
        // A localPort of 9 becomes 0 here and the system chooses; 10 is bound as 10.
        socket->bind(QHostAddress(QHostAddress::Any),
                     quint16(bindsLocalPort(m_settings) ? m_settings.localPort : 0));
        socket->connectToHost(m_settings.serverAddress, serverPort);
        break;
    }
    case 3: {
        auto* socket = new QUdpSocket(this);
        m_socket = socket;
        if (bindsLocalPort(m_settings))
            socket->bind(QHostAddress(QHostAddress::Any), quint16(m_settings.localPort));
        relayStateSignals();
        connect(socket, &QUdpSocket::readyRead, this, &SocketClientWorker::onDatagramsReady);
        // Reached unbound when no local port was asked for or its bind failed; port 0 then takes a
        // free one.
        if (socket->state() != QAbstractSocket::BoundState)
            socket->bind(QHostAddress(QHostAddress::Any), quint16(0));
        socket->connectToHost(m_settings.serverAddress, serverPort);
        break;
    }
    default:
        break;
    }
}

// Reconnects on the same socket object, keeping its signal connections, when its class fits the
// protocol. Otherwise, as with a TCP socket and protocol 2, start builds a new one.
void SocketClientWorker::restart(const IpClientSettings& queued)
{
    const IpClientSettings settings = takenOver(queued);
    const bool wantsTcp = settings.protocol == 1;
    const bool wantsUdp = settings.protocol == 2 || settings.protocol == 3;
    if (!m_socket || (wantsTcp && !qobject_cast<QTcpSocket*>(m_socket)) ||
        (wantsUdp && !qobject_cast<QUdpSocket*>(m_socket)) || (!wantsTcp && !wantsUdp)) {
        start(settings);
        return;
    }
    m_settings = settings;
    // A disconnect made on purpose is not to be reported as a lost connection, so signals stay
    // blocked until the socket is down.
    m_socket->blockSignals(true);
    m_socket->disconnectFromHost();
    if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        // Unsent data gets up to a second to leave, during which this thread handles nothing else;
        // abort discards the rest.
        m_socket->waitForDisconnected(1000);
        m_socket->abort();
    }
    m_socket->blockSignals(false);
    m_received.clear();
    // Disconnecting closed the UDP socket and gave up its port, so a chosen port is bound again
    // before connecting.
    if (wantsUdp && bindsLocalPort(m_settings))
        m_socket->bind(QHostAddress(QHostAddress::Any), quint16(m_settings.localPort));
    m_socket->connectToHost(m_settings.serverAddress, quint16(m_settings.serverPort));
}

void SocketClientWorker::close()
{
    if (!m_socket)
        return;
    m_socket->disconnect(this);
    m_socket->disconnectFromHost();
    m_socket->deleteLater();
    m_socket = nullptr;
}

void SocketClientWorker::send(const QByteArray& data)
{
    // Counted off before the early returns, so data that finds no socket or no connection leaves
    // the queue's count as well.
    if (m_queued)
        m_queued->take(data);
    if (!m_socket)
        return;
    if (qobject_cast<QUdpSocket*>(m_socket)) {
        m_socket->write(data);
        return;
    }
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        emit error(QAbstractSocket::SocketAccessError);
        return;
    }
    m_socket->write(data);
    // The figure includes the data just written. Exactly 4194304 bytes may wait; one more reports
    // the backlog and then aborts, so backlogged is emitted ahead of disconnected.
    const qint64 unsent = m_socket->bytesToWrite();
    if (unsent > MaxUnsent) {
        emit backlogged(unsent);
        m_socket->abort();
    }
}

void SocketClientWorker::onReadyRead()
{
    // A call posted by the input share may arrive after close has cleared the socket.
    if (!m_socket || m_socket->state() == QAbstractSocket::UnconnectedState)
        return;
    // A burst gathered until the thread is idle becomes one report; a long one is handed on
    // in pieces of MaxReceived, so nothing is dropped and the buffer stays bounded.
    while (m_socket->bytesAvailable() > 0) {
        // The rest waits in the socket and the system until the program took what came.
        if (!m_input->hasRoom()) {
            m_input->hold();
            break;
        }
        // Reads no more than the room left: with 60000 bytes gathered, at most 5536. The flush at
        // 65536 empties the buffer, so the next read never asks for zero bytes.
        m_received += m_socket->read(MaxReceived - m_received.size());
        if (m_received.size() >= MaxReceived)
            flushReceived();
    }
    if (!m_received.isEmpty())
        m_receiveTimer->start();
}

void SocketClientWorker::flushReceived()
{
    m_receiveTimer->stop();
    if (m_received.isEmpty() || !m_socket)
        return;
    // The buffer is emptied before the signal goes out, so these bytes cannot be reported twice.
    const QByteArray data = m_received;
    m_received.clear();
    emit gotData(data, m_socket->peerAddress().toString(), m_socket->peerPort());
    countHandOver(data.size());
}

// Must follow the gotData it counts. The empty task carrying the ticket queues behind that event
// for the same receiver, so reaching it means the program's thread has passed the data.
void SocketClientWorker::countHandOver(qint64 bytes)
{
    if (m_programSide)
        QMetaObject::invokeMethod(m_programSide, handedOver([ticket = m_input->take(bytes)] {}),
                                  Qt::QueuedConnection);
}

void SocketClientWorker::reportDroppedBehind()
{
    if (m_droppedDatagrams == 0)
        return;
    emit droppedBehind(m_droppedDatagrams, m_droppedBytes);
    m_droppedDatagrams = 0;
    m_droppedBytes = 0;
}

void SocketClientWorker::onDatagramsReady()
{
    auto* socket = qobject_cast<QUdpSocket*>(m_socket);
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    // A sender cannot be held back: while the program is behind, what comes is dropped and
    // counted, and said at most once per interval.
    if (!m_input->hasRoom()) {
        while (socket->hasPendingDatagrams()) {
            // The size is asked first because reading one byte removes the whole datagram. A
            // failed read ends the loop, which might otherwise not finish.
            const qint64 size = socket->pendingDatagramSize();
            char first;
            if (socket->readDatagram(&first, 1) < 0)
                break;
            ++m_droppedDatagrams;
            m_droppedBytes += qMax<qint64>(size, 0);
        }
        // A running timer is left alone, so later drops join the pending report instead of
        // postponing it.
        if (!m_behindTimer->isActive())
            m_behindTimer->start();
        return;
    }
    const JoinedDatagrams joined = readPendingDatagrams(socket, MaxReceived);
    if (joined.droppedBytes > 0)
        emit dropped(int(joined.droppedBytes));
    // The sender is tested, not the data, so an empty payload from a known sender is still
    // reported.
    if (!joined.sender.isNull()) {
        emit gotData(joined.data, joined.sender.toString(), joined.senderPort);
        countHandOver(joined.data.size());
    }
}

IPSocketClient::IPSocketClient(QObject* parent) : QObject(parent)
{
    // Created without a parent, since Qt does not move an object with a parent to another thread.
    // The program side and send queue are set before the thread runs, so these plain writes need
    // no lock.
    m_worker = new SocketClientWorker;
    m_worker->setProgramSide(this);
    m_bound = new SendBound(this);
    m_worker->setSendQueue(m_bound->queue());
    connect(m_bound, &SendBound::sendsDropped, this, &IPSocketClient::sendsDropped);
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(this, &IPSocketClient::start, m_worker, &SocketClientWorker::start);
    connect(this, &IPSocketClient::restart, m_worker, &SocketClientWorker::restart);
    connect(this, &IPSocketClient::close, m_worker, &SocketClientWorker::close);
    connect(this, &IPSocketClient::send, m_worker, &SocketClientWorker::send);
    connect(m_worker, &SocketClientWorker::connected, this, &IPSocketClient::connected);
    connect(m_worker, &SocketClientWorker::disconnected, this, &IPSocketClient::disconnected);
    connect(m_worker, &SocketClientWorker::error, this, &IPSocketClient::error);
    connect(m_worker, &SocketClientWorker::gotData, this, &IPSocketClient::gotData);
    connect(m_worker, &SocketClientWorker::dropped, this, &IPSocketClient::dropped);
    connect(m_worker, &SocketClientWorker::droppedBehind, this, &IPSocketClient::droppedBehind);
    connect(m_worker, &SocketClientWorker::backlogged, this, &IPSocketClient::backlogged);
    // Closing also ends the client: its deferred deletion runs the destructor, which joins the
    // thread.
    connect(this, &IPSocketClient::close, this, &QObject::deleteLater);
    DescriptorReserve::countThreadStart(&m_thread);
    m_thread.start(QThread::InheritPriority);
}

IPSocketClient::~IPSocketClient()
{
    m_thread.quit();
    // The worker goes with the thread's last deferred deletions.
    m_thread.wait();
    // The sends its thread did not take go with it.
    m_bound->forgetQueued();
}

bool IPSocketClient::queueSend(const QByteArray& data)
{
    // Counted before the signal is emitted; the worker could otherwise take the data off a count
    // that does not include it yet.
    if (!m_bound->admit(data))
        return false;
    emit send(data);
    return true;
}
