#include "httpresponse.h"

#include "host/unacknowledged.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <algorithm>
#include <chrono>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#endif

namespace {
// How often a waiting write looks whether the server is ending.
constexpr int WaitSliceMs = 100;
} // namespace

qint64 HttpPace::now()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void HttpPace::start(int windowMs, qint64 bytes)
{
    window = windowMs;
    minBytes = bytes;
    handed = 0;
    markTime = now();
    markTaken = 0;
    behindSince.store(-1);
}

HttpResponse::HttpResponse(QTcpSocket* socket, bool http10, bool headRequest, bool keepAlive,
                           int writeTimeout, const std::atomic<bool>* stopping, HttpPace* pace)
    : m_socket(socket), m_http10(http10), m_headRequest(headRequest), m_keepAlive(keepAlive),
      m_writeTimeout(writeTimeout), m_stopping(stopping), m_pace(pace)
{
    // A client that has taken everything so far owes nothing for the time it took to ask again.
    if (m_pace && takenByClient() == m_pace->handed) {
        m_pace->markTime = HttpPace::now();
        m_pace->markTaken = m_pace->handed;
    }
}

void HttpResponse::setStatus(int code, const QByteArray& reason)
{
    m_statusCode = code;
    m_reason = reason;
}

void HttpResponse::setHeader(const QByteArray& name, const QByteArray& value)
{
    for (auto& entry : m_headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            entry.second = value;
            return;
        }
    }
    m_headers.append({name, value});
}

void HttpResponse::setHeader(const QByteArray& name, qint64 value)
{
    setHeader(name, QByteArray::number(value));
}

QByteArray HttpResponse::headerValue(const QByteArray& name) const
{
    for (const auto& entry : m_headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return entry.second;
    }
    return QByteArray();
}

void HttpResponse::write(const QByteArray& data, bool lastPart)
{
    if (m_lastPartSent)
        return;
    if (!m_headSent)
        sendHead(lastPart ? data.size() : -1);
    QByteArray body = data;
    if (m_announcedLength >= 0 && m_bodyWritten + body.size() > m_announcedLength) {
        // More than announced would be read as the start of the next response.
        body.truncate(static_cast<int>(m_announcedLength - m_bodyWritten));
        m_keepAlive = false;
    }
    m_bodyWritten += body.size();
    if (!m_headRequest) {
        if (m_chunked && !body.isEmpty())
            send(QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n");
        else if (!m_chunked)
            send(body);
        if (m_chunked && lastPart)
            send("0\r\n\r\n");
    }
    if (lastPart) {
        m_lastPartSent = true;
        flush();
    }
}

void HttpResponse::sendHead(qint64 knownLength)
{
    m_headSent = true;
    bool ok = false;
    const qint64 announced = headerValue("Content-Length").toLongLong(&ok);
    if (ok && announced >= 0) {
        m_announcedLength = announced;
    } else if (knownLength >= 0) {
        m_announcedLength = knownLength;
        setHeader("Content-Length", knownLength);
    } else if (m_http10) {
        m_keepAlive = false;
    } else {
        m_chunked = true;
        setHeader("Transfer-Encoding", "chunked");
    }
    if (!m_keepAlive)
        setHeader("Connection", "close");
    else if (m_http10)
        setHeader("Connection", "Keep-Alive");

    QByteArray head =
        (m_http10 ? "HTTP/1.0 " : "HTTP/1.1 ") + QByteArray::number(m_statusCode) + ' ' + m_reason + "\r\n";
    for (const auto& entry : m_headers)
        head += entry.first + ": " + entry.second + "\r\n";
    head += "\r\n";
    send(head);
}

void HttpResponse::send(const QByteArray& bytes)
{
    if (m_pace && m_pace->givenUp && m_pace->givenUp())
        fail();
    if (m_failed || bytes.isEmpty())
        return;
#ifdef Q_OS_UNIX
    // The part is handed to the kernel from where it lies, waiting while the kernel holds its
    // 128 KiB unsent (TCP_NOTSENT_LOWAT): an answer keeps no copy of what is left of it, so two
    // hundred clients of a large file cost the process one part each.
    for (qint64 at = 0; at < bytes.size();) {
        const qint64 sent = sendDirectly(bytes, at);
        if (sent < 0) {
            fail();
            return;
        }
        at += sent;
        if (m_pace)
            m_pace->handed += sent;
        if (at < bytes.size() && !waitUntilWritable()) {
            fail();
            return;
        }
    }
#else
    if (m_socket->write(bytes) != bytes.size()) {
        fail();
        return;
    }
    if (m_pace)
        m_pace->handed += bytes.size();
    waitForClient(0);
#endif
}

#ifdef Q_OS_UNIX
bool HttpResponse::waitUntilWritable()
{
    // Bytes of the socket's own, written before the answer began, go first.
    if (m_socket->bytesToWrite() > 0) {
        waitForClient(0);
        return !m_failed;
    }
    QElapsedTimer idle;
    idle.start();
    for (;;) {
        if (m_stopping->load() || idle.elapsed() > m_writeTimeout || !keepsPace())
            return false;
        pollfd state{static_cast<int>(m_socket->socketDescriptor()), POLLOUT, 0};
        const int ready = ::poll(&state, 1, WaitSliceMs);
        if (ready > 0) {
            if (m_pace)
                m_pace->behindSince.store(-1);
            // A connection that ended says so at the next send.
            return true;
        }
        if (ready < 0 && errno != EINTR)
            return false;
    }
}
#endif

void HttpResponse::drain()
{
    if (!m_failed && m_socket->bytesToWrite() > 0)
        waitForClient(0);
}

void HttpResponse::waitForClient(qint64 limit)
{
    m_socket->flush();
    QElapsedTimer idle;
    idle.start();
    while (m_socket->bytesToWrite() > limit) {
        if (m_stopping->load() || m_socket->state() != QAbstractSocket::ConnectedState ||
            idle.elapsed() > m_writeTimeout || !keepsPace()) {
            fail();
            break;
        }
        if (m_socket->waitForBytesWritten(WaitSliceMs))
            idle.restart();
    }
    if (m_pace)
        m_pace->behindSince.store(-1);
}

bool HttpResponse::keepsPace()
{
    if (!m_pace)
        return true;
    if (m_pace->givenUp && m_pace->givenUp())
        return false;
    const qint64 now = HttpPace::now();
    const qint64 taken = takenByClient();
    if (taken - m_pace->markTaken >= m_pace->minBytes) {
        m_pace->markTime = now;
        m_pace->markTaken = taken;
    }
    m_pace->behindSince.store(m_pace->markTime);
    if (now - m_pace->markTime <= m_pace->window)
        return true;
    qDebug() << "HttpResponse: the client took less than" << m_pace->minBytes << "bytes in"
             << m_pace->window << "ms; its answer is cut";
    return false;
}

qint64 HttpResponse::takenByClient() const
{
    // What the kernel holds unacknowledged has not reached the client yet: counted as taken,
    // the first few MiB a connection buffers would pass for a client that reads.
    return m_pace->handed - m_socket->bytesToWrite() - unacknowledgedBytes(m_socket);
}

#ifdef Q_OS_UNIX
qint64 HttpResponse::sendDirectly(const QByteArray& bytes, qint64 from)
{
    // With nothing queued before them, bytes go straight to the kernel: no copy into the
    // socket's own buffer, which would cost a large file as much again.
    if (m_socket->bytesToWrite() > 0)
        return 0;
    const ssize_t sent = ::send(static_cast<int>(m_socket->socketDescriptor()), bytes.constData() + from,
                                static_cast<size_t>(bytes.size() - from), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0)
        return sent;
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
}
#endif

void HttpResponse::fail()
{
    m_failed = true;
    m_keepAlive = false;
}

void HttpResponse::flush()
{
    if (!m_failed)
        m_socket->flush();
}

bool HttpResponse::keepsConnection() const
{
    if (!m_keepAlive || m_failed || !m_lastPartSent)
        return false;
    return m_announcedLength < 0 || m_bodyWritten == m_announcedLength;
}
