// The one-shot sends of tcp_send and udp_send: a thread of their own, a connection at a time per
// destination, and nothing a device that does not answer makes the others wait for.
#include "oneshotsends.h"

#include "host/descriptorreserve.h"
#include "model/threadhandover.h"

#include <QHash>
#include <QHostAddress>
#include <QPair>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <deque>
#include <memory>

namespace {

qint64 costOf(const QByteArray& data)
{
    return qint64(data.size()) + SendBound::QueuedCallCost;
}

using Destination = QPair<QByteArray, quint16>;

// Destinations remembered while idle, for the failure of their last connection; past it the
// idle ones are forgotten, and a forgotten one is tried again like a new one.
constexpr int MaxRemembered = 1024;

} // namespace

// Lives in the sends' thread.
class OneShotWorker : public QObject
{
public:
    OneShotWorker(std::shared_ptr<SendBound::Queue> tcp, std::shared_ptr<SendBound::Queue> udp,
                  std::shared_ptr<std::atomic<bool>> ending, OneShotSends* reports)
        : m_tcp(std::move(tcp)), m_udp(std::move(udp)), m_ending(std::move(ending)), m_reports(reports)
    {
        m_reportTimer = new QTimer(this);
        m_reportTimer->setSingleShot(true);
        m_reportTimer->setInterval(SendBound::DroppedReportInterval);
        connect(m_reportTimer, &QTimer::timeout, this, &OneShotWorker::report);
    }

    void tcpSend(const QByteArray& host, quint16 port, const QByteArray& data);
    void udpSend(const QByteArray& host, quint16 port, const QByteArray& data);
    OneShotSends::Ended end();

private:
    struct Waiting
    {
        std::deque<QByteArray> sends;
        qint64 cost = 0;
        bool connecting = false;
        // Its last connection failed: until one is made again, one send at a time goes.
        bool unanswered = false;
    };
    enum class Outcome { Made, Unanswered };

    void startNext();
    void connectTo(const Destination& destination);
    void finish(const Destination& destination, bool wasUnanswered, Outcome outcome);
    void dropUnanswered(const Destination& destination, const QByteArray& data);
    void noteUnanswered(const Destination& destination);
    void dropPastShare(const QByteArray& data);
    void forgetIdle();
    void report();

    std::shared_ptr<SendBound::Queue> m_tcp;
    std::shared_ptr<SendBound::Queue> m_udp;
    std::shared_ptr<std::atomic<bool>> m_ending;
    OneShotSends* m_reports;
    QHash<Destination, Waiting> m_destinations;
    // Destinations with a send waiting and no connection, in the order they came to wait.
    std::deque<Destination> m_ready;
    // The connections under way, and the bytes of the send each carries.
    QHash<QTcpSocket*, qint64> m_open;
    int m_connections = 0;
    int m_unansweredConnections = 0;
    OneShotSends::Ended m_ended;
    QTimer* m_reportTimer = nullptr;
    qint64 m_unansweredSends = 0;
    qint64 m_unansweredBytes = 0;
    QString m_lastUnanswered;
    qint64 m_pastShareSends = 0;
    qint64 m_pastShareBytes = 0;
    qint64 m_udpPastShareSends = 0;
    qint64 m_udpPastShareBytes = 0;
};

void OneShotWorker::tcpSend(const QByteArray& host, quint16 port, const QByteArray& data)
{
    if (m_ending->load()) {
        m_tcp->take(data);
        ++m_ended.tcpSends;
        m_ended.tcpBytes += data.size();
        return;
    }
    const Destination destination{host, port};
    if (!m_destinations.contains(destination) && m_destinations.size() >= MaxRemembered)
        forgetIdle();
    Waiting& waiting = m_destinations[destination];
    if (waiting.unanswered && (waiting.connecting || !waiting.sends.empty())) {
        dropUnanswered(destination, data);
        return;
    }
    if (!waiting.sends.empty() && waiting.cost + costOf(data) > OneShotSends::MaxQueuedPerDestination) {
        dropPastShare(data);
        return;
    }
    waiting.sends.push_back(data);
    waiting.cost += costOf(data);
    if (!waiting.connecting && waiting.sends.size() == 1)
        m_ready.push_back(destination);
    startNext();
}

void OneShotWorker::udpSend(const QByteArray& host, quint16 port, const QByteArray& data)
{
    // Counted by the bound until it was made, dropped or given up.
    const auto taken = qScopeGuard([this, &data] { m_udp->take(data); });
    if (m_ending->load()) {
        ++m_ended.udpSends;
        m_ended.udpBytes += data.size();
        return;
    }
    QHostAddress address;
    if (!address.setAddress(QString::fromUtf8(host)))
        return;
    // A datagram is handed to the system at once or not at all: nothing here waits for it.
    QUdpSocket socket;
    // Its socket is counted for the while it is open; without a descriptor to spare the send is
    // dropped as one past its share.
    const DescriptorHold hold(DescriptorReserve::PerSocket);
    if (!hold.taken()) {
        ++m_udpPastShareSends;
        m_udpPastShareBytes += data.size();
        if (!m_reportTimer->isActive())
            m_reportTimer->start();
        return;
    }
    socket.bind(QHostAddress(QHostAddress::Any), quint16(0));
    socket.writeDatagram(data, address, port);
}

// Opens connections for the destinations that wait, in turn, while there is room; those whose
// last connection failed take at most half of it.
void OneShotWorker::startNext()
{
    std::deque<Destination> passed;
    while (m_connections < OneShotSends::MaxConnections && !m_ready.empty()) {
        const Destination destination = m_ready.front();
        m_ready.pop_front();
        if (m_destinations.value(destination).unanswered &&
            m_unansweredConnections >= OneShotSends::MaxConnections / 2) {
            passed.push_back(destination);
            continue;
        }
        connectTo(destination);
    }
    m_ready.insert(m_ready.begin(), passed.begin(), passed.end());
}

void OneShotWorker::connectTo(const Destination& destination)
{
    Waiting& waiting = m_destinations[destination];
    const QByteArray data = waiting.sends.front();
    waiting.sends.pop_front();
    waiting.cost -= costOf(data);
    waiting.connecting = true;
    const bool wasUnanswered = waiting.unanswered;
    ++m_connections;
    if (wasUnanswered)
        ++m_unansweredConnections;
    const QString host = QString::fromUtf8(destination.first);
    const int lookup = QHostAddress(host).isNull() ? DescriptorReserve::PerLookup : 0;
    // Without a descriptor to spare the send is dropped as one past its share; the destination
    // is not taken for deaf.
    if (!DescriptorReserve::take(1 + lookup, lookup)) {
        dropPastShare(data);
        finish(destination, wasUnanswered, Outcome::Made);
        return;
    }
    // Once the name is found, or the send given up, the next count of the process's descriptors
    // sees what the lookup still holds (until then they count as taken).
    auto lookedUp = std::make_shared<bool>(lookup == 0);
    const auto lookupOver = [lookedUp, lookup] {
        if (*lookedUp)
            return;
        *lookedUp = true;
        DescriptorReserve::settle(lookup);
    };
    // From here the send is the connection's: made, or given up with it.
    m_tcp->take(data);

    auto* socket = new QTcpSocket(this);
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    m_open.insert(socket, data.size());
    auto connected = std::make_shared<bool>(false);
    // Called once: the connection's end, whatever brought it. A connection made answered, even
    // when it was lost before the data was written; one never made did not, and the send it
    // was opened for is dropped with those that waited for it.
    const qint64 bytes = data.size();
    const auto done = [this, socket, timer, connected, destination, wasUnanswered, bytes, lookupOver] {
        lookupOver();
        timer->stop();
        socket->disconnect(socket);
        m_open.remove(socket);
        if (*connected && socket->state() == QAbstractSocket::ConnectedState)
            socket->disconnectFromHost();
        else
            socket->abort();
        socket->deleteLater();
        if (!*connected) {
            ++m_unansweredSends;
            m_unansweredBytes += bytes;
        }
        finish(destination, wasUnanswered, *connected ? Outcome::Made : Outcome::Unanswered);
    };
    connect(timer, &QTimer::timeout, socket, [socket, connected, done] {
        // A connection the system made while this thread was kept from its events answered: it
        // goes on to its write (the connected signal comes from the check).
        if (!*connected && socket->waitForConnected(0))
            return;
        // Likewise what the system takes now was taken in time: only this thread was late.
        if (*connected && socket->state() == QAbstractSocket::ConnectedState)
            socket->flush();
        done();
    });
    connect(socket, &QTcpSocket::errorOccurred, socket, done);
    connect(socket, &QTcpSocket::connected, socket, [socket, timer, connected, data] {
        *connected = true;
        timer->start(OneShotSends::WriteTimeoutMs);
        socket->write(data);
    });
    connect(socket, &QTcpSocket::bytesWritten, socket, [socket, done] {
        if (socket->bytesToWrite() == 0)
            done();
    });
    connect(socket, &QTcpSocket::hostFound, socket, lookupOver);
    timer->start(OneShotSends::ConnectTimeoutMs);
    socket->connectToHost(host, destination.second);
}

void OneShotWorker::finish(const Destination& destination, bool wasUnanswered, Outcome outcome)
{
    --m_connections;
    if (wasUnanswered)
        --m_unansweredConnections;
    auto it = m_destinations.find(destination);
    if (it != m_destinations.end()) {
        Waiting& waiting = *it;
        waiting.connecting = false;
        waiting.unanswered = outcome == Outcome::Unanswered;
        if (waiting.unanswered) {
            // What waited behind the failed connection would only wait for the next to fail.
            for (const QByteArray& data : waiting.sends) {
                m_tcp->take(data);
                ++m_unansweredSends;
                m_unansweredBytes += data.size();
            }
            waiting.sends.clear();
            waiting.cost = 0;
            noteUnanswered(destination);
        }
        if (!waiting.sends.empty())
            m_ready.push_back(destination);
        else if (!waiting.unanswered)
            m_destinations.erase(it);
    }
    startNext();
}

void OneShotWorker::noteUnanswered(const Destination& destination)
{
    m_lastUnanswered =
        QStringLiteral("%1:%2").arg(QString::fromUtf8(destination.first)).arg(destination.second);
    if (!m_reportTimer->isActive())
        m_reportTimer->start();
}

void OneShotWorker::dropUnanswered(const Destination& destination, const QByteArray& data)
{
    m_tcp->take(data);
    ++m_unansweredSends;
    m_unansweredBytes += data.size();
    noteUnanswered(destination);
}

void OneShotWorker::dropPastShare(const QByteArray& data)
{
    m_tcp->take(data);
    ++m_pastShareSends;
    m_pastShareBytes += data.size();
    if (!m_reportTimer->isActive())
        m_reportTimer->start();
}

void OneShotWorker::forgetIdle()
{
    for (auto it = m_destinations.begin(); it != m_destinations.end();) {
        if (!it->connecting && it->sends.empty())
            it = m_destinations.erase(it);
        else
            ++it;
    }
}

void OneShotWorker::report()
{
    OneShotSends* reports = m_reports;
    if (m_unansweredSends > 0) {
        const qint64 sends = m_unansweredSends, bytes = m_unansweredBytes;
        const QString last = m_lastUnanswered;
        QMetaObject::invokeMethod(reports, handedOver([reports, sends, bytes, last] {
                                      emit reports->unansweredDropped(sends, bytes, last);
                                  }),
                                  Qt::QueuedConnection);
    }
    const auto reportPastShare = [reports](const char* builtin, qint64 sends, qint64 bytes) {
        if (sends == 0)
            return;
        const QString name = QLatin1String(builtin);
        QMetaObject::invokeMethod(reports, handedOver([reports, name, sends, bytes] {
                                      emit reports->shareDropped(name, sends, bytes);
                                  }),
                                  Qt::QueuedConnection);
    };
    reportPastShare("tcp_send", m_pastShareSends, m_pastShareBytes);
    reportPastShare("udp_send", m_udpPastShareSends, m_udpPastShareBytes);
    m_unansweredSends = m_unansweredBytes = m_pastShareSends = m_pastShareBytes = 0;
    m_udpPastShareSends = m_udpPastShareBytes = 0;
}

OneShotSends::Ended OneShotWorker::end()
{
    // What was dropped before is said as it would have been; the reports are queued ahead of
    // the end's own line.
    m_reportTimer->stop();
    report();
    // A connection under way holds the send it was opened for.
    for (auto it = m_open.cbegin(); it != m_open.cend(); ++it) {
        QTcpSocket* socket = it.key();
        socket->disconnect(socket);
        socket->abort();
        delete socket;
        ++m_ended.tcpSends;
        m_ended.tcpBytes += it.value();
    }
    m_open.clear();
    for (Waiting& waiting : m_destinations) {
        for (const QByteArray& data : waiting.sends) {
            m_tcp->take(data);
            ++m_ended.tcpSends;
            m_ended.tcpBytes += data.size();
        }
    }
    m_destinations.clear();
    m_ready.clear();
    m_connections = m_unansweredConnections = 0;
    const OneShotSends::Ended ended = m_ended;
    m_ended = {};
    return ended;
}

OneShotSends::OneShotSends(std::shared_ptr<SendBound::Queue> tcp, std::shared_ptr<SendBound::Queue> udp,
                           QObject* parent)
    : QObject(parent), m_tcp(tcp), m_udp(udp)
{
    m_worker = new OneShotWorker(std::move(tcp), std::move(udp), m_ending, this);
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.setObjectName(QStringLiteral("one-shot sends"));
    m_thread.start();
}

OneShotSends::~OneShotSends()
{
    end();
}

void OneShotSends::tcpSend(const QByteArray& host, quint16 port, const QByteArray& data)
{
    if (!m_thread.isRunning()) {
        m_tcp->take(data);
        ++m_late.tcpSends;
        m_late.tcpBytes += data.size();
        return;
    }
    OneShotWorker* worker = m_worker;
    QMetaObject::invokeMethod(worker,
                              handedOver([worker, host, port, data] { worker->tcpSend(host, port, data); }),
                              Qt::QueuedConnection);
}

void OneShotSends::udpSend(const QByteArray& host, quint16 port, const QByteArray& data)
{
    if (!m_thread.isRunning()) {
        m_udp->take(data);
        ++m_late.udpSends;
        m_late.udpBytes += data.size();
        return;
    }
    OneShotWorker* worker = m_worker;
    QMetaObject::invokeMethod(worker,
                              handedOver([worker, host, port, data] { worker->udpSend(host, port, data); }),
                              Qt::QueuedConnection);
}

OneShotSends::Ended OneShotSends::end()
{
    Ended ended = m_late;
    m_late = {};
    if (!m_thread.isRunning())
        return ended;
    // The sends still queued for the thread come to it before the end does, and are given up
    // as they come.
    m_ending->store(true);
    OneShotWorker* worker = m_worker;
    Ended inThread;
    QMetaObject::invokeMethod(
        worker, [worker, &inThread] { inThread = worker->end(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    m_worker = nullptr;
    ended.tcpSends += inThread.tcpSends;
    ended.tcpBytes += inThread.tcpBytes;
    ended.udpSends += inThread.udpSends;
    ended.udpBytes += inThread.udpBytes;
    return ended;
}
