#pragma once

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <memory>

class QTimer;

// What the program's thread queued to send and another thread has not taken yet, for one
// sender (an IP client, a one-shot send built-in): each send counts its bytes and
// QueuedCallCost for the call or task that carries them, per sender and over all senders. A
// program that sends faster than the other side takes would otherwise make the queue grow for
// as long as it goes on. Past a bound, while anything still waits, a send is dropped; the
// drops are counted and said at most once per DroppedReportInterval (sendsDropped). Admitting
// and reporting happen in the program's thread; taking in any thread.
class SendBound : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 MaxQueued = 1024 * 1024;
    static constexpr qint64 MaxQueuedTotal = 16 * 1024 * 1024;
    static constexpr qint64 QueuedCallCost = 256;
    // Milliseconds between two reports of the sends dropped.
    static constexpr int DroppedReportInterval = 10000;

    // What one sender has queued; the taking side holds it and gives back what it took.
    class Queue
    {
    public:
        // `data` as admitted was taken (sent, or given up): its cost is given back.
        void take(const QByteArray& data);
        qint64 bytes() const { return m_bytes.load(); }

    private:
        friend class SendBound;
        std::atomic<qint64> m_bytes{0};
    };

    explicit SendBound(QObject* parent = nullptr);

    // Counts `data` as queued and returns true; past the bounds, while anything still waits,
    // counts it as dropped instead and returns false. A send larger than the bound goes when
    // nothing waits.
    bool admit(const QByteArray& data);
    // Gives back, over all senders, what this sender's queue still holds: for a taking side
    // that is gone with sends it never took.
    void forgetQueued();

    const std::shared_ptr<Queue>& queue() const { return m_queue; }
    qint64 queuedBytes() const { return m_queue->bytes(); }
    static qint64 queuedBytesTotal();

signals:
    // Sends, and their bytes, dropped in the last interval because too much waited to be sent.
    void sendsDropped(qint64 sends, qint64 bytes);

private:
    void reportDropped();

    std::shared_ptr<Queue> m_queue = std::make_shared<Queue>();
    QTimer* m_droppedTimer = nullptr;
    qint64 m_droppedSends = 0;
    qint64 m_droppedBytes = 0;
};
