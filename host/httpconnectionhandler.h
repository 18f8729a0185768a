#pragma once

#include "httpresponse.h"
#include "httpsettings.h"

#include <QByteArray>
#include <QHostAddress>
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
// first byte; a request that is malformed or too large is answered and closed. An answer whose
// client does not keep the pace (see HttpPace) is cut.
// When every handler is taken, the pool may claim this one for a new connection (see
// makesWay): the connection it held is closed and the new one taken (takeOver).
// Made by the handler pool, which owns the thread; every slot runs in that thread.
class HttpConnectionHandler : public QObject
{
    Q_OBJECT
public:
    // How readily a connection makes way for a new one, most readily first: it has sent nothing
    // of its next request; its client has been behind the pace for a tenth of the pace's window
    // while an answer waits; it is still sending its request. Never: it is being answered at
    // pace, is closing, or has no connection. OverShare: answered at pace, but its client's
    // address holds more than its share of the handlers (the pool judges that), and the new
    // connection comes from another address.
    enum class Readiness { Silent, Behind, Sending, OverShare, Never };

    // `holdings`: the server's place in AddressHoldings, where its connections are counted.
    HttpConnectionHandler(const HttpSettings& settings, HttpRequestHandler* requestHandler,
                          const std::atomic<bool>* stopping, std::atomic<int>* endedConnections,
                          int holdings);
    ~HttpConnectionHandler() override;

    // Any thread. The pool's choice of an idle handler, taken until its connection has closed;
    // false when it is not idle.
    bool claimIdle();
    // How readily the connection makes way now, and since when it has been so (a steady
    // clock's nanoseconds); the pool picks the readiest, and of those the one waiting longest.
    Readiness makesWay(qint64* since) const;
    // Whether a connection that makes way only for another address can: OverShare while it is
    // answered (since its request came), Never otherwise.
    Readiness makesWayForOthers(qint64* since) const;
    // The pool's choice of this handler's connection to make way, as makesWay found it; false
    // when it is not so any more. A claimed handler answers nothing more on its connection and
    // waits for takeOver.
    bool claim(Readiness readiness);
    // The pool's choice of an idle handler to end; false when it is not idle.
    bool retire();
    // Since when the handler has been idle (a steady clock's milliseconds); -1 while it is not.
    qint64 idleSince() const;

public slots:
    // The connection of `peer`, counted for it by the pool in AddressHoldings: the handler lets
    // go of that count as the connection ends.
    void handleConnection(qintptr socketDescriptor, const QHostAddress& peer);
    void takeOver(qintptr socketDescriptor, const QHostAddress& peer);
    // Claimed to make way for a newcomer another server took in: the connection ends and so
    // does the thread, which gives back both descriptors.
    void giveWay();

private slots:
    void read();
    void readTimedOut();
    void requestTimedOut();
    void disconnected();

private:
    // Takes the connection in and waits for its request; false when it could not be taken.
    bool takeConnection(qintptr socketDescriptor);
    // Idle: no connection. Waiting: a connection is handed over or answered, and nothing of its
    // next request came yet. Receiving: a request has begun and is not complete. Answering: a
    // request is answered. Busy: a refusal goes out, the connection closes. Claimed: see claim.
    enum Phase { Idle, Waiting, Receiving, Answering, Busy, Claimed };

    // From one phase to the next; false when the phase was another (claimed meanwhile).
    bool move(Phase from, Phase to);
    // -> Idle, unless claimed.
    void release();
    void startRequest();
    void answerRequest();
    void refuse(int code, const QByteArray& reason);
    // Ends the connection at once, with what is still unsent.
    void cut();
    // The connection no longer counts for its address.
    void letGoOfPeer();
    // Closes once everything written went out, or at the latest after the read time-out.
    void closeConnection();

    HttpSettings m_settings;
    HttpRequestHandler* m_requestHandler;
    const std::atomic<bool>* m_stopping;
    std::atomic<int>* m_endedConnections;
    const int m_holdings;
    // The address of the connection held, as the pool counted it in AddressHoldings; null when
    // none.
    QHostAddress m_peer;
    std::atomic<int> m_phase{Idle};
    // Nanoseconds: connections that come in one burst still wait in their order.
    std::atomic<qint64> m_waitingSince{0};
    std::atomic<qint64> m_idleSince{0};
    QTcpSocket* m_socket = nullptr;
    QTimer* m_readTimer = nullptr;
    QTimer* m_requestTimer = nullptr;
    std::unique_ptr<HttpRequest> m_request;
    // When the request's first byte was read; -1 before.
    qint64 m_requestStarted = -1;
    QByteArray m_input;
    HttpPace m_pace;
    // A response's writes may run the socket's own events: its reads and its end wait for it.
    bool m_answering = false;
    bool m_endedWhileAnswering = false;
};
