// The port-test tools: TCP and UDP clients and servers a PC tool runs on the controller.

#include "link/porttesttools.h"

#include "host/descriptorreserve.h"

#include <QDebug>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

namespace {
constexpr int RestartWaitMs = 1000;
} // namespace

// The timer is a child of the worker, so it moves along to the tool's thread, where it has to be
// started and stopped.
PortTestWorker::PortTestWorker(QObject* parent) : QObject(parent), m_flushTimer(new QTimer(this))
{
    m_flushTimer->setSingleShot(true);
    m_flushTimer->setInterval(QuietMs);
    connect(m_flushTimer, &QTimer::timeout, this, &PortTestWorker::flush);
}

// Gathers data until nothing has come for QuietMs: each small arrival restarts the single-shot
// timer, whose timeout sends the rest through flush(). Data that reaches FlushBound goes out at
// once in pieces of exactly that size: of two and a half bounds' worth, two pieces go and the half
// waits for the timer.
void PortTestWorker::collect(const QByteArray& data)
{
    m_received += data;
    // A steady stream is reported in pieces of the bound rather than held until it pauses; one
    // read can bring several pieces' worth when the thread was held up.
    if (m_received.size() < FlushBound) {
        m_flushTimer->start();
        return;
    }
    m_flushTimer->stop();
    int from = 0;
    for (; m_received.size() - from >= FlushBound; from += FlushBound)
        emit gotData(m_received.mid(from, FlushBound));
    m_received.remove(0, from);
    if (!m_received.isEmpty())
        m_flushTimer->start();
}

void PortTestWorker::flush()
{
    m_flushTimer->stop();
    if (m_received.isEmpty())
        return;
    emit gotData(m_received);
    m_received.clear();
}

PortTestClientWorker::~PortTestClientWorker()
{
    if (m_socket)
        m_socket->disconnectFromHost();
    lookupOver();
}

// Settles a lookup's count at most once. A host found may be followed by a connection error, and
// both signals end here; zeroing the count makes the second call do nothing.
void PortTestClientWorker::lookupOver()
{
    if (m_lookupCounted > 0)
        DescriptorReserve::settle(m_lookupCounted);
    m_lookupCounted = 0;
}

void PortTestClientWorker::setTarget(const QString& ip, int port)
{
    m_ip = ip;
    m_port = port;
}

void PortTestClientWorker::start()
{
    // Stays set until the old connection is closed, as its disconnected signal can come from
    // within the closing calls below.
    m_restarting = true;
    if (!m_socket) {
        m_socket = makeSocket();
        connect(m_socket, &QAbstractSocket::connected, this, [this] {
            m_connected = true;
            emit connectedChanged(true);
        });
        connect(m_socket, &QAbstractSocket::disconnected, this, [this] {
            m_connected = false;
            // The old connection's end during a restart is not news to the PC.
            if (!m_restarting)
                emit connectedChanged(false);
        });
        connect(m_socket, &QAbstractSocket::readyRead, this, [this] { readSocket(); });
        connect(m_socket, &QAbstractSocket::hostFound, this, &PortTestClientWorker::lookupOver);
        connect(m_socket, &QAbstractSocket::errorOccurred, this, &PortTestClientWorker::lookupOver);
    }
    if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        m_socket->disconnectFromHost();
        // Closing may finish at once or wait for unsent data, so the state is looked at again. The
        // wait holds this thread for up to RestartWaitMs.
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            m_socket->waitForDisconnected(RestartWaitMs);
    }
    m_restarting = false;
    // A lookup the last attempt left unfinished was given up with it.
    lookupOver();
    // The socket, and for a name its lookup, are counted before they are opened: without room
    // the PC hears the tool is not connected, and the log says why.
    const int lookup = QHostAddress(m_ip).isNull() ? DescriptorReserve::PerLookup : 0;
    if (!DescriptorReserve::take(DescriptorReserve::PerSocket + lookup, lookup)) {
        qWarning().noquote()
            << tr("Port test: no descriptor to spare for a connection to %1:%2").arg(m_ip).arg(m_port);
        emit connectedChanged(false);
        return;
    }
    // Recorded only once the reserve has granted it, and before connecting, because
    // connectToHost() can emit the signals that settle it before it returns.
    m_lookupCounted = lookup;
    m_socket->connectToHost(m_ip, quint16(m_port), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void PortTestClientWorker::sendData(const QByteArray& data)
{
    if (m_socket)
        m_socket->write(data);
}

QAbstractSocket* PortTestTcpClientWorker::makeSocket()
{
    return new QTcpSocket(this);
}

void PortTestTcpClientWorker::readSocket()
{
    collect(socket()->readAll());
}

QAbstractSocket* PortTestUdpClientWorker::makeSocket()
{
    return new QUdpSocket(this);
}

void PortTestUdpClientWorker::readSocket()
{
    auto* udp = static_cast<QUdpSocket*>(socket());
    // Drained in full, because QUdpSocket announces no further datagrams while one is left unread.
    // Payloads are joined as they are collected, so the boundaries between datagrams are lost.
    while (udp->hasPendingDatagrams())
        collect(udp->receiveDatagram().data());
}

PortTestTcpServerWorker::~PortTestTcpServerWorker()
{
    if (m_server)
        m_server->close();
}

// Also moves a listening server to another port: it is closed first, since listen() refuses a
// server already listening. Connections accepted earlier stay open. A failed listen, such as on a
// port in use, is reported as false, just like a refusal by the gate.
void PortTestTcpServerWorker::listenTo(int port)
{
    if (!m_server) {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, &PortTestTcpServerWorker::acceptConnection);
        m_gate.keepAccepting(m_server);
    }
    if (m_server->isListening())
        m_server->close();
    // The listening socket is counted before it is opened, as each connection it accepts is.
    if (!m_gate.admit(DescriptorReserve::PerSocket)) {
        emit listeningChanged(false);
        return;
    }
    emit listeningChanged(m_server->listen(QHostAddress::Any, quint16(port)));
}

void PortTestTcpServerWorker::acceptConnection()
{
    while (QTcpSocket* client = m_server->nextPendingConnection()) {
        // Accepted by the system already: one that finds no descriptor to spare is closed at once.
        if (!m_gate.admit(DescriptorReserve::PerSocket)) {
            client->abort();
            client->deleteLater();
            continue;
        }
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        // The connections share one buffer, so a report does not tell which client sent what.
        connect(client, &QTcpSocket::readyRead, this, [this, client] { collect(client->readAll()); });
        // A disconnected socket is deleted later, which turns its QPointer null. Sweeping those
        // out here keeps the list from growing with every connection ever made.
        m_clients.removeAll(nullptr);
        m_clients.append(client);
    }
}

void PortTestTcpServerWorker::sendData(const QByteArray& data)
{
    m_clients.removeAll(nullptr);
    for (const QPointer<QTcpSocket>& client : qAsConst(m_clients))
        client->write(data);
}

PortTestUdpServerWorker::~PortTestUdpServerWorker()
{
    if (m_socket)
        m_socket->close();
}

void PortTestUdpServerWorker::listenTo(int port)
{
    if (!m_socket) {
        m_socket = new QUdpSocket(this);
        connect(m_socket, &QUdpSocket::readyRead, this, &PortTestUdpServerWorker::readDatagrams);
    }
    // Its socket opens as it binds, counted first.
    if (m_socket->state() == QAbstractSocket::UnconnectedState &&
        !DescriptorReserve::take(DescriptorReserve::PerSocket)) {
        qWarning().noquote() << tr("Port test: no descriptor to spare for a UDP server on port %1").arg(port);
        emit listeningChanged(false);
        return;
    }
    emit listeningChanged(m_socket->bind(QHostAddress::Any, quint16(port)));
}

void PortTestUdpServerWorker::readDatagrams()
{
    QByteArray batch;
    while (m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        // A datagram without a sender spoils the whole batch.
        if (datagram.senderAddress().isNull())
            return;
        batch += datagram.data();
        if (batch.size() >= FlushBound) {
            collect(batch);
            batch.clear();
        }
    }
    if (!batch.isEmpty())
        collect(batch);
}

// The worker must come without a parent, or moveToThread() would refuse it. Its own thread deletes
// it while finishing, so its sockets and timer are destroyed where they live.
PortTestTool::PortTestTool(PortTestWorker* worker, QObject* parent) : QObject(parent)
{
    worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &PortTestWorker::gotData, this, &PortTestTool::gotData);
    m_thread.setObjectName(QStringLiteral("port test"));
    DescriptorReserve::countThreadStart(&m_thread);
    m_thread.start(QThread::InheritPriority);
}

// The wait keeps the QThread from being destroyed while it runs. It blocks the caller until the
// worker's current call ends, which during a client's restart can take about RestartWaitMs.
PortTestTool::~PortTestTool()
{
    m_thread.quit();
    m_thread.wait();
}

// The tool's request signals lead to the worker's slots. The base constructor has already moved
// the worker, so the slots run in its thread and the emitter does not wait for them.
PortTestClient::PortTestClient(PortTestClientWorker* worker, QObject* parent) : PortTestTool(worker, parent)
{
    connect(this, &PortTestClient::setTarget, worker, &PortTestClientWorker::setTarget);
    connect(this, &PortTestClient::start, worker, &PortTestClientWorker::start);
    connect(this, &PortTestTool::sendData, worker, &PortTestClientWorker::sendData);
    connect(worker, &PortTestClientWorker::connectedChanged, this, &PortTestClient::connectedChanged);
}

PortTestTcpServer::PortTestTcpServer(PortTestTcpServerWorker* worker, QObject* parent)
    : PortTestTool(worker, parent)
{
    connect(this, &PortTestTcpServer::listenTo, worker, &PortTestTcpServerWorker::listenTo);
    connect(this, &PortTestTool::sendData, worker, &PortTestTcpServerWorker::sendData);
    connect(worker, &PortTestTcpServerWorker::listeningChanged, this, &PortTestTcpServer::listeningChanged);
}

// Leaves sendData unconnected: this tool only receives, and data given to it goes nowhere.
PortTestUdpServer::PortTestUdpServer(PortTestUdpServerWorker* worker, QObject* parent)
    : PortTestTool(worker, parent)
{
    connect(this, &PortTestUdpServer::listenTo, worker, &PortTestUdpServerWorker::listenTo);
    connect(worker, &PortTestUdpServerWorker::listeningChanged, this, &PortTestUdpServer::listeningChanged);
}
