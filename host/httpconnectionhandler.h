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
// request had begun); a request that is malformed or too large is answered and closed.
// Made by the handler pool, which owns the thread; every slot runs in that thread.
class HttpConnectionHandler : public QObject
{
    Q_OBJECT
public:
    HttpConnectionHandler(const HttpSettings& settings, HttpRequestHandler* requestHandler,
                          const std::atomic<bool>* stopping);
    ~HttpConnectionHandler() override;

    // Any thread. A handler is busy from the pool's choice until its connection has closed.
    bool isBusy() const { return m_busy.load(); }
    void setBusy() { m_busy.store(true); }

public slots:
    void handleConnection(qintptr socketDescriptor);

private slots:
    void read();
    void readTimedOut();
    void disconnected();

private:
    void startRequest();
    void answerRequest();
    void refuse(int code, const QByteArray& reason);
    // Closes once everything written went out, or at the latest after the read time-out.
    void closeConnection();

    HttpSettings m_settings;
    HttpRequestHandler* m_requestHandler;
    const std::atomic<bool>* m_stopping;
    std::atomic<bool> m_busy{false};
    QTcpSocket* m_socket = nullptr;
    QTimer* m_readTimer = nullptr;
    std::unique_ptr<HttpRequest> m_request;
    QByteArray m_input;
    // A response's writes may run the socket's own events: its reads and its end wait for it.
    bool m_answering = false;
    bool m_endedWhileAnswering = false;
};
