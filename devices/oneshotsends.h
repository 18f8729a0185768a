#pragma once

#include "sendbound.h"

#include <QByteArray>
#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>

class OneShotWorker;

// The one-shot sends of tcp_send and udp_send, made in a thread of their own that never waits
// in a call: connections are made and written while the thread goes on with the next send.
// A device that does not answer costs the others nothing: each destination (host and port)
// has one connection at a time, and once a connection to it failed, the calls made while the
// next try is under way are dropped and counted; what waits for one destination has a share of
// its own, and destinations that failed hold at most half the connections open at once. An
// ordered end gives up at once whatever is not made yet. Used from the program's thread.
class OneShotSends : public QObject
{
    Q_OBJECT
public:
    static constexpr int ConnectTimeoutMs = 2000;
    static constexpr int WriteTimeoutMs = 2000;
    // Connections open at once, over all destinations.
    static constexpr int MaxConnections = 32;
    // What the sends waiting for one destination may cost, counted as the bound counts them.
    static constexpr qint64 MaxQueuedPerDestination = SendBound::MaxQueued / 8;

    // What an ordered end gave up, and what was dropped and not said yet.
    struct Ended
    {
        qint64 tcpSends = 0;
        qint64 tcpBytes = 0;
        qint64 udpSends = 0;
        qint64 udpBytes = 0;
    };

    // `tcp` and `udp` are the queues of the built-ins' bounds: every send handed over here was
    // admitted by them, and its cost is given back once it was made, dropped or given up.
    OneShotSends(std::shared_ptr<SendBound::Queue> tcp, std::shared_ptr<SendBound::Queue> udp,
                 QObject* parent = nullptr);
    ~OneShotSends() override;

    void tcpSend(const QByteArray& host, quint16 port, const QByteArray& data);
    void udpSend(const QByteArray& host, quint16 port, const QByteArray& data);

    // Gives up every send not made yet, connections under way included, and stops the thread;
    // later calls are given up too and counted in the next end. Returns what was given up.
    Ended end();

signals:
    // tcp_send calls dropped in the last interval for a destination whose connection failed
    // (the last such destination as "host:port").
    void unansweredDropped(qint64 sends, qint64 bytes, const QString& destination);
    // Calls of `builtin` (tcp_send, udp_send) dropped in the last interval past a destination's
    // share or without a descriptor to spare.
    void shareDropped(const QString& builtin, qint64 sends, qint64 bytes);

private:
    QThread m_thread;
    OneShotWorker* m_worker = nullptr;
    std::shared_ptr<std::atomic<bool>> m_ending = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<SendBound::Queue> m_tcp;
    std::shared_ptr<SendBound::Queue> m_udp;
    Ended m_late;
};
