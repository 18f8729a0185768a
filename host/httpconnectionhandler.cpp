#include "httpconnectionhandler.h"

#include "addressholdings.h"
#include "descriptorreserve.h"
#include "httprequest.h"
#include "httprequesthandler.h"
#include "httpresponse.h"

#include "model/threadhandover.h"

#include <QDebug>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>

#ifdef Q_OS_UNIX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {
// Bytes of a connection read from the network ahead of the request being parsed. A client that
// sends while its answer waits to be written finds the connection full and waits itself.
constexpr qint64 ReadAheadLimit = 64 * 1024;
// Bytes of answers the kernel may hold unsent for a connection. Left to itself it takes
// megabytes on a fast link, and a client that pipelines requests and reads nothing would have
// thousands of them answered before the answers wait and its time-out can close it.
constexpr int KernelUnsentLimit = 128 * 1024;

qint64 steadyNanoseconds()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

qint64 steadyMilliseconds()
{
    return steadyNanoseconds() / 1000000;
}
} // namespace

HttpConnectionHandler::HttpConnectionHandler(const HttpSettings& settings, HttpRequestHandler* requestHandler,
                                             const std::atomic<bool>* stopping,
                                             std::atomic<int>* endedConnections, int holdings)
    : m_settings(settings), m_requestHandler(requestHandler), m_stopping(stopping),
      m_endedConnections(endedConnections), m_holdings(holdings)
{
    m_idleSince.store(steadyMilliseconds());
    // Claimed while an answer waits, the handler is to make way: the answer ends.
    m_pace.givenUp = [this] { return m_phase.load() == Claimed; };
}

// Deleted in its thread as the thread ends, after its last answer: what the thread did with the
// request handler is handed over to whoever joins it (HttpListener's end).
HttpConnectionHandler::~HttpConnectionHandler()
{
    letGoOfPeer();
    handOver(m_requestHandler);
}

bool HttpConnectionHandler::claimIdle()
{
    if (!move(Idle, Waiting))
        return false;
    // Until the connection has sent its request, it may make way for the next like any other.
    m_waitingSince.store(steadyNanoseconds());
    return true;
}

HttpConnectionHandler::Readiness HttpConnectionHandler::makesWay(qint64* since) const
{
    switch (m_phase.load()) {
    case Waiting:
        *since = m_waitingSince.load();
        return Readiness::Silent;
    case Receiving:
        *since = m_waitingSince.load();
        return Readiness::Sending;
    case Answering: {
        // A client that falls behind for a moment is no reason to cut it.
        const qint64 behind = m_pace.behindSince.load();
        if (behind < 0 || steadyMilliseconds() - behind < m_settings.answerWindow / 10)
            return Readiness::Never;
        *since = behind * 1000000;
        return Readiness::Behind;
    }
    default:
        return Readiness::Never;
    }
}

HttpConnectionHandler::Readiness HttpConnectionHandler::makesWayForOthers(qint64* since) const
{
    if (m_phase.load() != Answering)
        return Readiness::Never;
    *since = m_waitingSince.load();
    return Readiness::OverShare;
}

bool HttpConnectionHandler::claim(Readiness readiness)
{
    bool claimed = false;
    switch (readiness) {
    case Readiness::Silent:
        claimed = move(Waiting, Claimed);
        break;
    case Readiness::Sending:
        claimed = move(Receiving, Claimed);
        break;
    case Readiness::Behind:
    case Readiness::OverShare:
        claimed = move(Answering, Claimed);
        break;
    case Readiness::Never:
        break;
    }
    // The new connection waits from now, in the order the connections came.
    if (claimed)
        m_waitingSince.store(steadyNanoseconds());
    return claimed;
}

bool HttpConnectionHandler::retire()
{
    return move(Idle, Claimed);
}

qint64 HttpConnectionHandler::idleSince() const
{
    return m_phase.load() == Idle ? m_idleSince.load() : -1;
}

bool HttpConnectionHandler::move(Phase from, Phase to)
{
    int expected = from;
    return m_phase.compare_exchange_strong(expected, to);
}

void HttpConnectionHandler::release()
{
    // A claimed handler stays taken: its new connection is on the way.
    m_idleSince.store(steadyMilliseconds());
    int phase = m_phase.load();
    while (phase != Claimed && !m_phase.compare_exchange_weak(phase, Idle)) {
    }
}

void HttpConnectionHandler::takeOver(qintptr socketDescriptor, const QHostAddress& peer)
{
    qDebug() << "HttpConnectionHandler: every handler is taken; a connection makes way for a new one";
    // The client of the connection that makes way sees it end only once the new one waits in
    // line: a client that connects again at once then finds it ahead of itself. A duplicate
    // descriptor keeps the connection open meanwhile, when descriptors allow one more.
    int makingWay = -1;
    // Its end leaves the handler claimed (see disconnected), so nobody else is handed it.
    if (m_socket && m_socket->state() != QAbstractSocket::UnconnectedState) {
#ifdef Q_OS_UNIX
        if (DescriptorReserve::take(1))
            makingWay = ::dup(static_cast<int>(m_socket->socketDescriptor()));
#endif
        m_socket->abort();
    }
    letGoOfPeer();
    m_peer = peer;
    m_phase.store(Busy);
    const bool taken = takeConnection(socketDescriptor);
#ifdef Q_OS_UNIX
    if (makingWay >= 0)
        ::close(makingWay);
#endif
    if (taken)
        read();
}

void HttpConnectionHandler::giveWay()
{
    qDebug() << "HttpConnectionHandler: descriptors run short; a connection makes way for another server's";
    if (m_socket && m_socket->state() != QAbstractSocket::UnconnectedState)
        cut();
    letGoOfPeer();
    thread()->quit();
}

void HttpConnectionHandler::letGoOfPeer()
{
    if (m_peer.isNull())
        return;
    AddressHoldings::release(m_holdings, m_peer);
    m_peer.clear();
}

void HttpConnectionHandler::handleConnection(qintptr socketDescriptor, const QHostAddress& peer)
{
    letGoOfPeer();
    m_peer = peer;
    if (takeConnection(socketDescriptor))
        read();
}

bool HttpConnectionHandler::takeConnection(qintptr socketDescriptor)
{
    // Made here, in the connection's thread, on first use.
    if (!m_socket) {
        m_socket = new QTcpSocket(this);
        m_readTimer = new QTimer(this);
        m_readTimer->setSingleShot(true);
        m_requestTimer = new QTimer(this);
        m_requestTimer->setSingleShot(true);
        // A coarse timer may fire a twentieth of its time early: a request is given its time.
        m_requestTimer->setTimerType(Qt::PreciseTimer);
        connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnectionHandler::read);
        connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnectionHandler::disconnected);
        connect(m_readTimer, &QTimer::timeout, this, &HttpConnectionHandler::readTimedOut);
        connect(m_requestTimer, &QTimer::timeout, this, &HttpConnectionHandler::requestTimedOut);
    }
    if (!m_socket->setSocketDescriptor(socketDescriptor)) {
        qDebug() << "HttpConnectionHandler: cannot take the connection:" << m_socket->errorString();
        letGoOfPeer();
        release();
        return false;
    }
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
#if defined(Q_OS_UNIX) && defined(TCP_NOTSENT_LOWAT)
    const int unsentLimit = KernelUnsentLimit;
    ::setsockopt(int(socketDescriptor), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsentLimit, sizeof unsentLimit);
#endif
    m_socket->setReadBufferSize(ReadAheadLimit);
    m_input.clear();
    m_pace.start(m_settings.answerWindow, m_settings.answerMinBytes);
    startRequest();
    // Bytes may have come before the descriptor was taken over: the caller reads them.
    return true;
}

void HttpConnectionHandler::startRequest()
{
    m_request.reset(new HttpRequest(m_settings.maxRequestSize, m_settings.maxMultiPartSize));
    m_readTimer->start(m_settings.readTimeout);
    m_requestTimer->stop();
    m_requestStarted = -1;
    // Bytes of the next request came with the last one (pipelined) or while it was answered:
    // that request has begun, and the connection does not make way before those that sent
    // nothing, not even until they are read.
    const bool begun = !m_input.isEmpty() || m_socket->bytesAvailable() > 0;
    const Phase next = begun ? Receiving : Waiting;
    // A new connection waits already, and may have been claimed meanwhile, like an answered one.
    if (!move(Busy, next) && !move(Answering, next))
        return;
    if (begun) {
        m_requestStarted = steadyMilliseconds();
        m_requestTimer->start(m_settings.requestTimeout);
    }
}

void HttpConnectionHandler::read()
{
    if (m_answering)
        return;
    // One more byte than a request may hold: a request still incomplete with that much in
    // hand is refused, so the input always makes room for what comes next.
    const int inputLimit = m_settings.maxRequestSize + 1;
    while (m_socket->state() == QAbstractSocket::ConnectedState) {
        const int phase = m_phase.load();
        if (phase != Waiting && phase != Receiving)
            return;
        if (m_input.size() < inputLimit)
            m_input += m_socket->read(inputLimit - m_input.size());
        if (m_input.isEmpty())
            return;
        m_readTimer->start(m_settings.readTimeout);
        if (m_requestStarted < 0) {
            // From now on the connection no longer makes way before those that sent nothing.
            if (!move(Waiting, Receiving))
                return;
            // Bytes that trickle in, each before the read time-out, still end with the request's.
            m_requestStarted = steadyMilliseconds();
            m_requestTimer->start(m_settings.requestTimeout);
        }
        m_request->consume(m_input);
        if (m_request->isRefused()) {
            if (move(Receiving, Busy))
                refuse(m_request->refusalCode(), m_request->refusalReason());
            return;
        }
        // The socket keeps what did not fit in the input; it brings no new notice for it.
        if (!m_request->isComplete()) {
            if (m_socket->bytesAvailable() == 0)
                return;
            continue;
        }
        if (!move(Receiving, Answering))
            return;
        answerRequest();
    }
}

void HttpConnectionHandler::answerRequest()
{
    m_requestTimer->stop();
    m_requestStarted = -1;
    const bool keepAlive = m_request->keepAlive() && !m_stopping->load();
    HttpResponse response(m_socket, m_request->isHttp10(), m_request->method() == "HEAD", keepAlive,
                          m_settings.readTimeout, m_stopping, &m_pace);
    m_answering = true;
    m_requestHandler->service(*m_request, response);
    if (!response.hasSentLastPart())
        response.write(QByteArray(), true);
    // The rest of an answer before a close is held to the pace as the answer was.
    if (!response.keepsConnection())
        response.drain();
    m_answering = false;
    // Gone, cut, or made way for a new connection (which takeOver brings): nothing more of
    // this one is read or sent.
    if (m_endedWhileAnswering || response.hasFailed() || m_phase.load() == Claimed) {
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            cut();
        else
            disconnected();
        return;
    }
    if (!response.keepsConnection()) {
        closeConnection();
        return;
    }
    m_waitingSince.store(steadyNanoseconds());
    startRequest();
}

void HttpConnectionHandler::cut()
{
#ifdef Q_OS_UNIX
    // A reset: what the kernel still holds for a client that does not take it goes at once,
    // and the client learns that its answer was cut.
    const linger reset{1, 0};
    ::setsockopt(static_cast<int>(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
#endif
    m_socket->abort();
}

void HttpConnectionHandler::closeConnection()
{
    m_requestTimer->stop();
    m_input.clear();
    m_readTimer->start(m_settings.readTimeout);
    m_socket->disconnectFromHost();
}

void HttpConnectionHandler::refuse(int code, const QByteArray& reason)
{
    qDebug() << "HttpConnectionHandler: request refused with" << code;
    HttpResponse response(m_socket, false, false, false, m_settings.readTimeout, m_stopping);
    response.setStatus(code, reason);
    response.setHeader("Content-Type", "text/html");
    response.write("<html>" + QByteArray::number(code) + ' ' + reason + "</html>", true);
    closeConnection();
}

void HttpConnectionHandler::readTimedOut()
{
    if (m_socket->state() == QAbstractSocket::ClosingState) {
        // The client took nothing of what is left to send.
        m_socket->abort();
        disconnected();
        return;
    }
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (move(Receiving, Busy))
        refuse(408, "Request Timeout");
    else if (move(Waiting, Busy))
        closeConnection();
}

void HttpConnectionHandler::requestTimedOut()
{
    if (m_requestStarted < 0 || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    const qint64 left = m_requestStarted + m_settings.requestTimeout - steadyMilliseconds();
    if (left > 0) {
        m_requestTimer->start(static_cast<int>(left));
        return;
    }
    // What came in time but was not read yet still counts.
    read();
    if (m_requestStarted < 0 || steadyMilliseconds() - m_requestStarted < m_settings.requestTimeout)
        return;
    if (m_socket->state() == QAbstractSocket::ConnectedState && move(Receiving, Busy))
        refuse(408, "Request Timeout");
}

void HttpConnectionHandler::disconnected()
{
    if (m_answering) {
        m_endedWhileAnswering = true;
        return;
    }
    m_endedWhileAnswering = false;
    if (m_phase.load() == Idle)
        return;
    m_readTimer->stop();
    m_requestTimer->stop();
    m_requestStarted = -1;
    m_input.clear();
    // The socket can take the next connection once it has let go of this one.
    m_socket->close();
    letGoOfPeer();
    m_endedConnections->fetch_add(1);
    release();
}
