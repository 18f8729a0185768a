#include "netcheck/networktester.h"

#include <QDebug>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>

namespace {

// The tester's own UDP port, so that the peer sees the same sender every time.
constexpr quint16 LocalUdpPort = 2;
constexpr int ConnectWaitMs = 3000;
// A peer that stops reading must not make the tester hoard messages: past this much unsent,
// a tick sends nothing.
constexpr qint64 MostUnsent = 1 << 20;
// Datagrams joined into one logged block; a flood waits for the next turn of the event loop.
constexpr int MostDatagramsPerRead = 64;

void logReceived(const QByteArray& bytes)
{
    // Quoted, with what does not print escaped: the peer's bytes never reach a terminal raw.
    if (!bytes.isEmpty())
        qInfo() << "got data" << bytes;
}

} // namespace

NetworkTester::NetworkTester(const TestParameters& parameters, QObject* parent)
    : QObject(parent), m_parameters(parameters)
{
    m_timer.setInterval(m_parameters.intervalMs);
}

bool NetworkTester::start()
{
    if (m_parameters.udp) {
        startUdp();
        return true;
    }
    return startTcp();
}

void NetworkTester::startUdp()
{
    m_udp = new QUdpSocket(this);
    connect(m_udp, &QUdpSocket::readyRead, this, &NetworkTester::readUdp);
    // Without the fixed port the datagrams simply leave from one of the system's choosing.
    m_udp->bind(LocalUdpPort);
    connect(&m_timer, &QTimer::timeout, this, &NetworkTester::sendUdp);
    m_timer.start();
}

bool NetworkTester::startTcp()
{
    m_tcp = new QTcpSocket(this);
    connect(m_tcp, &QTcpSocket::connected, this, [] { qInfo() << "tcp connected"; });
    // Queued: the socket finishes its own tidying after the signal, which would undo an attempt
    // started inside it.
    connect(m_tcp, &QTcpSocket::disconnected, this, [this] {
        qInfo() << "tcp disconnected";
        QMetaObject::invokeMethod(this, &NetworkTester::connectTcp, Qt::QueuedConnection);
    });
    connect(m_tcp, &QTcpSocket::readyRead, this, &NetworkTester::readTcp);
    connectTcp();
    if (!m_tcp->waitForConnected(ConnectWaitMs)) {
        qInfo() << "Failed to connect to" << m_parameters.destination.toString();
        return false;
    }
    connect(&m_timer, &QTimer::timeout, this, &NetworkTester::sendTcp);
    m_timer.start();
    return true;
}

void NetworkTester::connectTcp()
{
    if (m_tcp->state() != QAbstractSocket::UnconnectedState)
        return;
    m_attempt.start();
    m_tcp->connectToHost(m_parameters.destination, m_parameters.port);
}

QString NetworkTester::nextMessage()
{
    if (!m_parameters.incremental)
        return m_parameters.message;
    return QString::number(++m_counter);
}

void NetworkTester::sendUdp()
{
    const QString message = nextMessage();
    qInfo() << "write data" << message;
    m_udp->writeDatagram(message.toUtf8(), m_parameters.destination, m_parameters.port);
}

void NetworkTester::sendTcp()
{
    // While the connection is down every tick tries again, so a peer that comes back is found
    // however the last attempt ended. One still under way is given the start's wait.
    if (m_tcp->state() != QAbstractSocket::ConnectedState) {
        if (m_tcp->state() != QAbstractSocket::UnconnectedState && m_attempt.elapsed() >= ConnectWaitMs)
            m_tcp->abort();
        connectTcp();
        return;
    }
    if (m_tcp->bytesToWrite() > MostUnsent)
        return;
    const QString message = nextMessage();
    qInfo() << "write data" << message;
    m_tcp->write(message.toUtf8());
}

void NetworkTester::readUdp()
{
    QByteArray joined;
    for (int i = 0; i < MostDatagramsPerRead && m_udp->hasPendingDatagrams(); ++i)
        joined += m_udp->receiveDatagram().data();
    logReceived(joined);
}

void NetworkTester::readTcp()
{
    logReceived(m_tcp->readAll());
}
