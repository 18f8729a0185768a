#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <atomic>

class QTcpSocket;

// The answer to one request, written straight to its connection. The status line and the
// headers go out with the first body bytes. A response whose length is not known when its
// first part is written goes out chunked (to an HTTP/1.0 client: closed at its end instead).
// Writes wait while the connection holds much unsent data, so a slow client holds back its
// own response only and memory stays bounded; a client that takes nothing for the time-out
// loses the connection.
class HttpResponse
{
public:
    // `headRequest`: the body is counted but not sent. `stopping` is set when the server ends.
    HttpResponse(QTcpSocket* socket, bool http10, bool headRequest, bool keepAlive, int writeTimeout,
                 const std::atomic<bool>* stopping);

    void setStatus(int code, const QByteArray& reason);
    // Replaces a header of the same name (any letter case).
    void setHeader(const QByteArray& name, const QByteArray& value);
    void setHeader(const QByteArray& name, qint64 value);
    // The last part ends the response; nothing may be written after it.
    void write(const QByteArray& data, bool lastPart = false);
    // Hands what was written to the network without waiting.
    void flush();

    bool hasSentLastPart() const { return m_lastPartSent; }
    // Whether the connection can carry another request once this response has ended: every
    // write went out and the body had the length announced.
    bool keepsConnection() const;

private:
    QByteArray headerValue(const QByteArray& name) const;
    void sendHead(qint64 knownLength);
    void send(const QByteArray& bytes);
    // How many of the bytes the kernel took at once (0 when they must queue); -1 on an error.
    qint64 sendDirectly(const QByteArray& bytes);
    void fail();

    QTcpSocket* m_socket;
    bool m_http10;
    bool m_headRequest;
    bool m_keepAlive;
    int m_writeTimeout;
    const std::atomic<bool>* m_stopping;
    int m_statusCode = 200;
    QByteArray m_reason = "OK";
    QList<QPair<QByteArray, QByteArray>> m_headers;
    bool m_headSent = false;
    bool m_lastPartSent = false;
    bool m_chunked = false;
    bool m_failed = false;
    // -1 when the length was not announced.
    qint64 m_announcedLength = -1;
    qint64 m_bodyWritten = 0;
};
