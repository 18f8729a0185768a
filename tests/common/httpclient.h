#pragma once

// A plain HTTP/1.1 client for the web tests: sends raw request bytes on a connection and reads
// one answer back, by its Content-Length, its chunks or the connection's end. Blocking with a
// time-out; the servers under test run in threads of their own or in another process.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMap>
#include <QScopeGuard>
#include <QTcpSocket>

struct HttpAnswer
{
    int status = 0;
    QByteArray reason;
    // Names in lower case.
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;
    bool complete = false;
};

class HttpClient
{
public:
    // From `from`, one of the loopback's addresses, when given.
    bool connectTo(quint16 port, int timeoutMs = 5000, const QHostAddress& from = QHostAddress())
    {
        if (!from.isNull() && !m_socket.bind(from, 0))
            return false;
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        return m_socket.waitForConnected(timeoutMs);
    }
    QTcpSocket& socket() { return m_socket; }

    bool send(const QByteArray& bytes)
    {
        m_socket.write(bytes);
        return m_socket.waitForBytesWritten(5000) || m_socket.bytesToWrite() == 0;
    }

    // Reads one answer; `head`: the request was HEAD, so no body follows. Gives up once nothing
    // came for `timeoutMs`: a large answer on a loaded machine takes long, but it keeps coming.
    HttpAnswer read(bool head = false, int timeoutMs = 10000)
    {
        HttpAnswer answer;
        m_clock.start();
        m_timeout = timeoutMs;
        m_quietOnly = true;
        const auto total = qScopeGuard([this] { m_quietOnly = false; });
        const QByteArray statusLine = line();
        const QList<QByteArray> parts = statusLine.split(' ');
        if (parts.size() < 3)
            return answer;
        answer.status = parts[1].toInt();
        answer.reason = statusLine.mid(parts[0].size() + parts[1].size() + 2);
        for (QByteArray header = line(); !header.isEmpty(); header = line()) {
            const int colon = header.indexOf(':');
            answer.headers.insert(header.left(colon).toLower(), header.mid(colon + 1).trimmed());
        }
        if (head || answer.status == 304) {
            answer.complete = true;
        } else if (answer.headers.contains("content-length")) {
            const int length = answer.headers.value("content-length").toInt();
            answer.body = take(length);
            answer.complete = answer.body.size() == length;
        } else if (answer.headers.value("transfer-encoding") == "chunked") {
            for (;;) {
                const int size = line().toInt(nullptr, 16);
                if (size == 0) {
                    line();
                    answer.complete = true;
                    break;
                }
                answer.body += take(size);
                line();
                if (expired())
                    break;
            }
        } else {
            while (fill())
                ;
            answer.body = m_buffer;
            m_buffer.clear();
            answer.complete = closed();
        }
        return answer;
    }

    // Takes at most `limit` bytes the connection already holds, without waiting: a slow reader's
    // sip between other work. `read()` then goes on from what was taken.
    void sip(int limit)
    {
        m_socket.waitForReadyRead(0);
        m_buffer += m_socket.read(limit);
    }
    // Bytes taken but not yet read as an answer.
    int buffered() const { return m_buffer.size(); }

    // True when the server closed the connection within the time-out.
    bool waitForClose(int timeoutMs = 30000)
    {
        m_clock.start();
        m_timeout = timeoutMs;
        while (fill())
            ;
        return closed();
    }
    bool closed() const { return m_socket.state() == QAbstractSocket::UnconnectedState; }

    // One request on a fresh connection.
    static HttpAnswer get(quint16 port, const QByteArray& path, const QByteArray& extraHeaders = QByteArray(),
                          const QHostAddress& from = QHostAddress())
    {
        HttpClient client;
        if (!client.connectTo(port, 5000, from))
            return HttpAnswer();
        client.send("GET " + path + " HTTP/1.1\r\nHost: localhost\r\n" + extraHeaders + "\r\n");
        return client.read();
    }

private:
    bool expired() const { return m_clock.elapsed() > m_timeout; }

    // Waits for more bytes; false when the connection ended or the time-out passed.
    bool fill()
    {
        if (expired())
            return false;
        if (m_socket.bytesAvailable() == 0)
            m_socket.waitForReadyRead(50);
        const QByteArray got = m_socket.readAll();
        m_buffer += got;
        if (m_quietOnly && !got.isEmpty())
            m_clock.restart();
        return !got.isEmpty() || m_socket.state() == QAbstractSocket::ConnectedState;
    }

    QByteArray line()
    {
        int end;
        while ((end = m_buffer.indexOf("\r\n")) < 0) {
            if (!fill())
                return QByteArray();
        }
        const QByteArray result = m_buffer.left(end);
        m_buffer.remove(0, end + 2);
        return result;
    }

    QByteArray take(int size)
    {
        while (m_buffer.size() < size) {
            if (!fill())
                break;
        }
        const QByteArray result = m_buffer.left(size);
        m_buffer.remove(0, result.size());
        return result;
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
    QElapsedTimer m_clock;
    int m_timeout = 10000;
    // The time-out counts from the last bytes that came rather than from the start.
    bool m_quietOnly = false;
};
