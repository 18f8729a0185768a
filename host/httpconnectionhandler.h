#pragma once

#include "httpsettings.h"

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <memory>

class HttpRequest;
class HttpRequestHandler;
class QTcpSocket;
class QTimer;

// One connection at a time, in a thread of its own: reads requests as they come, hands each
// complete one to the request handler and keeps the connection for the next while both sides
// want it. A connection that sends nothing for the read time-out is closed (with 408 when a
// request had begun), and so is a request not complete within the request time-out of its
// first byte; a request that is malformed or too large is answered and closed.
// While its connection waits for a request, the pool may claim the handler for a new
// connection: the waiting one is closed and the new one taken (takeOver).
// Made by the handler pool, which owns the thread; every slot runs in that thread.
class HttpConnectionHandler : public QObject
{
    Q_OBJECT
public:
    HttpConnectionHandler(const HttpSettings& settings, HttpRequestHandler* requestHandler,
                          const std::atomic<bool>* stopping);
    ~HttpConnectionHandler() override;

    // Any thread. The pool's choice of an idle handler, taken until its connection has closed;
    // false when it is not idle.
    bool claimIdle();
    // The pool's choice of a handler whose connection waits for a request, to close that
    // connection for a new one; false when it is not waiting any more. A claimed handler
    // answers nothing more on its connection and waits for takeOver.
    bool claimWaiting();
    // Since when the connection has waited for its request (a steady clock's milliseconds); -1
    // while the handler is not waiting.
    qint64 waitingSince() const;

public slots:
    void handleConnection(qintptr socketDescriptor);
    void takeOver(qintptr socketDescriptor);

private slots:
    void read();
    void readTimedOut();
    void requestTimedOut();
    void disconnected();

private:
    // Idle: no connection. Waiting: a connection is handed over, or its request is not complete
    // yet. Busy: a request is answered, or the connection closes. Claimed: see claimWaiting.
    enum Phase { Idle, Waiting, Busy, Claimed };

    // Waiting -> Busy; false when the pool claimed the handler first.
    bool stopWaiting();
    // -> Idle, unless claimed.
    void release();
    void startRequest();
    void answerRequest();
    void refuse(int code, const QByteArray& reason);
    // Closes once everything written went out, or at the latest after the read time-out.
    void closeConnection();

    HttpSettings m_settings;
    HttpRequestHandler* m_requestHandler;
    const std::atomic<bool>* m_stopping;
    std::atomic<int> m_phase{Idle};
    std::atomic<qint64> m_waitingSince{0};
    QTcpSocket* m_socket = nullptr;
    QTimer* m_readTimer = nullptr;
    QTimer* m_requestTimer = nullptr;
    std::unique_ptr<HttpRequest> m_request;
    QByteArray m_input;
    // A response's writes may run the socket's own events: its reads and its end wait for it.
    bool m_answering = false;
    bool m_endedWhileAnswering = false;
};
