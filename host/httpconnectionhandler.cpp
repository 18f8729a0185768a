#include "httpconnectionhandler.h"

#include "httprequest.h"
#include "httprequesthandler.h"
#include "httpresponse.h"

#include <QDebug>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>

#ifdef Q_OS_UNIX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {
// Bytes of a connection read from the network ahead of the request being parsed. A client that
// sends while its answer waits to be written finds the connection full and waits itself.
constexpr qint64 ReadAheadLimit = 64 * 1024;
// Bytes of answers the kernel may hold unsent for a connection. Left to itself it takes
// megabytes on a fast link, and a client that pipelines requests and reads nothing would have
// thousands of them answered before the answers wait and its time-out can close it.
constexpr int KernelUnsentLimit = 128 * 1024;

qint64 steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

HttpConnectionHandler::HttpConnectionHandler(const HttpSettings& settings, HttpRequestHandler* requestHandler,
                                             const std::atomic<bool>* stopping)
    : m_settings(settings), m_requestHandler(requestHandler), m_stopping(stopping)
{
}

HttpConnectionHandler::~HttpConnectionHandler() = default;

bool HttpConnectionHandler::claimIdle()
{
    // Until the connection has sent its request, it may make way for the next like any other.
    m_waitingSince.store(steadyMilliseconds());
    int expected = Idle;
    return m_phase.compare_exchange_strong(expected, Waiting);
}

bool HttpConnectionHandler::claimWaiting()
{
    int expected = Waiting;
    return m_phase.compare_exchange_strong(expected, Claimed);
}

qint64 HttpConnectionHandler::waitingSince() const
{
    return m_phase.load() == Waiting ? m_waitingSince.load() : -1;
}

void HttpConnectionHandler::release()
{
    // A claimed handler stays taken: its new connection is on the way.
    int phase = m_phase.load();
    while (phase != Claimed && !m_phase.compare_exchange_weak(phase, Idle)) {
    }
}

bool HttpConnectionHandler::stopWaiting()
{
    int expected = Waiting;
    return m_phase.compare_exchange_strong(expected, Busy) || expected == Busy;
}

void HttpConnectionHandler::takeOver(qintptr socketDescriptor)
{
    qDebug() << "HttpConnectionHandler: every handler is taken; a connection waiting for its request "
                "makes way for a new one";
    // Its end leaves the handler claimed (see disconnected), so nobody else is handed it.
    if (m_socket && m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    m_phase.store(Busy);
    handleConnection(socketDescriptor);
}

void HttpConnectionHandler::handleConnection(qintptr socketDescriptor)
{
    // Made here, in the connection's thread, on first use.
    if (!m_socket) {
        m_socket = new QTcpSocket(this);
        m_readTimer = new QTimer(this);
        m_readTimer->setSingleShot(true);
        m_requestTimer = new QTimer(this);
        m_requestTimer->setSingleShot(true);
        connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnectionHandler::read);
        connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnectionHandler::disconnected);
        connect(m_readTimer, &QTimer::timeout, this, &HttpConnectionHandler::readTimedOut);
        connect(m_requestTimer, &QTimer::timeout, this, &HttpConnectionHandler::requestTimedOut);
    }
    if (!m_socket->setSocketDescriptor(socketDescriptor)) {
        qDebug() << "HttpConnectionHandler: cannot take the connection:" << m_socket->errorString();
        release();
        return;
    }
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
#if defined(Q_OS_UNIX) && defined(TCP_NOTSENT_LOWAT)
    const int unsentLimit = KernelUnsentLimit;
    ::setsockopt(int(socketDescriptor), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsentLimit, sizeof unsentLimit);
#endif
    m_socket->setReadBufferSize(ReadAheadLimit);
    m_input.clear();
    startRequest();
    // Bytes may have come before the descriptor was taken over.
    read();
}

void HttpConnectionHandler::startRequest()
{
    m_request.reset(new HttpRequest(m_settings.maxRequestSize, m_settings.maxMultiPartSize));
    m_readTimer->start(m_settings.readTimeout);
    m_requestTimer->stop();
    m_waitingSince.store(steadyMilliseconds());
    // A new connection waits already, and may have been claimed meanwhile.
    int expected = Busy;
    m_phase.compare_exchange_strong(expected, Waiting);
}

void HttpConnectionHandler::read()
{
    if (m_answering || m_phase.load() != Waiting)
        return;
    // One more byte than a request may hold: a request still incomplete with that much in
    // hand is refused, so the input always makes room for what comes next.
    const int inputLimit = m_settings.maxRequestSize + 1;
    while (m_socket->state() == QAbstractSocket::ConnectedState) {
        if (m_input.size() < inputLimit)
            m_input += m_socket->read(inputLimit - m_input.size());
        if (m_input.isEmpty())
            return;
        m_readTimer->start(m_settings.readTimeout);
        // Bytes that trickle in, each before the read time-out, still end with the request's.
        if (!m_requestTimer->isActive())
            m_requestTimer->start(m_settings.requestTimeout);
        m_request->consume(m_input);
        if ((m_request->isRefused() || m_request->isComplete()) && !stopWaiting())
            return;
        if (m_request->isRefused()) {
            refuse(m_request->refusalCode(), m_request->refusalReason());
            return;
        }
        // The socket keeps what did not fit in the input; it brings no new notice for it.
        if (!m_request->isComplete()) {
            if (m_socket->bytesAvailable() == 0)
                return;
            continue;
        }
        answerRequest();
    }
}

void HttpConnectionHandler::answerRequest()
{
    m_requestTimer->stop();
    const bool keepAlive = m_request->keepAlive() && !m_stopping->load();
    HttpResponse response(m_socket, m_request->isHttp10(), m_request->method() == "HEAD", keepAlive,
                          m_settings.readTimeout, m_stopping);
    m_answering = true;
    m_requestHandler->service(*m_request, response);
    if (!response.hasSentLastPart())
        response.write(QByteArray(), true);
    m_answering = false;
    if (m_endedWhileAnswering) {
        disconnected();
        return;
    }
    if (!response.keepsConnection()) {
        closeConnection();
        return;
    }
    startRequest();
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
    if (m_socket->state() != QAbstractSocket::ConnectedState || !stopWaiting())
        return;
    if (m_request->hasStarted())
        refuse(408, "Request Timeout");
    else
        closeConnection();
}

void HttpConnectionHandler::requestTimedOut()
{
    if (m_socket->state() != QAbstractSocket::ConnectedState || !stopWaiting())
        return;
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
    m_input.clear();
    // The socket can take the next connection once it has let go of this one.
    m_socket->close();
    release();
}
