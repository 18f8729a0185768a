#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <atomic>
#include <functional>

class QTcpSocket;

// How the answers on one connection keep pace with their client. It lives as long as the
// connection, so that answers to pipelined requests get no fresh allowance while the earlier
// ones still wait for the client. Only the connection's thread uses it, but for
// `behindSince`, which the handler pool reads from its own.
struct HttpPace
{
    // A steady clock's milliseconds.
    static qint64 now();
    // A new connection: its client has taken nothing and owes nothing yet.
    void start(int windowMs, qint64 minBytes);

    int window = 10000;
    qint64 minBytes = 16384;
    // Bytes handed to the socket since the connection began.
    qint64 handed = 0;
    // When the client last had taken another `minBytes`, and what it had taken by then.
    qint64 markTime = 0;
    qint64 markTaken = 0;
    // While an answer waits for its client: the mark, so since when the client has been behind;
    // -1 while no answer waits.
    std::atomic<qint64> behindSince{-1};
    // True once the connection is to make way for a new one: a waiting answer ends at once.
    std::function<bool()> givenUp;
};

// The answer to one request, written straight to its connection. The status line and the
// headers go out with the first body bytes. A response whose length is not known when its
// first part is written goes out chunked (to an HTTP/1.0 client: closed at its end instead).
// Writes wait while the connection holds much unsent data, so a slow client holds back its
// own response only and memory stays bounded. A client that takes nothing for the time-out, or
// less than the pace asks while an answer waits for it, loses the connection.
class HttpResponse
{
public:
    // `headRequest`: the body is counted but not sent. `stopping` is set when the server ends.
    // `pace`, when given, is the connection's, held to while a write waits.
    HttpResponse(QTcpSocket* socket, bool http10, bool headRequest, bool keepAlive, int writeTimeout,
                 const std::atomic<bool>* stopping, HttpPace* pace = nullptr);

    void setStatus(int code, const QByteArray& reason);
    // Replaces a header of the same name (any letter case).
    void setHeader(const QByteArray& name, const QByteArray& value);
    void setHeader(const QByteArray& name, qint64 value);
    // The last part ends the response; nothing may be written after it.
    void write(const QByteArray& data, bool lastPart = false);
    // Hands what was written to the network without waiting.
    void flush();
    // Waits until everything written went to the network, as a write waits: before the
    // connection closes, so that the rest is held to the pace too.
    void drain();
    // A write failed or was given up: nothing more goes out.
    bool hasFailed() const { return m_failed; }

    bool hasSentLastPart() const { return m_lastPartSent; }
    // Whether the connection can carry another request once this response has ended: every
    // write went out and the body had the length announced.
    bool keepsConnection() const;

private:
    QByteArray headerValue(const QByteArray& name) const;
    void sendHead(qint64 knownLength);
    void send(const QByteArray& bytes);
#ifdef Q_OS_UNIX
    // How many of the bytes from `from` on the kernel took at once (0 when they must wait); -1
    // on an error.
    qint64 sendDirectly(const QByteArray& bytes, qint64 from);
    // Waits until the kernel takes more; false when the client takes too little, the time-out
    // passed or the server stops.
    bool waitUntilWritable();
#endif
    // Waits while more than `limit` bytes are unsent; fails the response when the client takes
    // too little, the connection ends or the server stops.
    void waitForClient(qint64 limit);
    // Whether the client keeps the pace; moves the pace's mark when it took enough.
    bool keepsPace();
    // Bytes the client has taken: handed to the socket and acknowledged.
    qint64 takenByClient() const;
    void fail();

    QTcpSocket* m_socket;
    bool m_http10;
    bool m_headRequest;
    bool m_keepAlive;
    int m_writeTimeout;
    const std::atomic<bool>* m_stopping;
    HttpPace* m_pace;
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
