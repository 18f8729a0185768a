/*
 * Keeps count of what is queued in two atomic sums, one for a sender and one over all senders.
 * admit() adds a cost that Queue::take() later subtracts, so take() must get data of the same size
 * as was admitted, once per admitted send. Refused sends gather in two plain counters, which a
 * single-shot timer reports and resets.
 */
#include "sendbound.h"

#include <QTimer>

namespace {
// What all senders' takers have still to take of what the program queued.
std::atomic<qint64> g_queuedTotal{0};

qint64 queuedCost(const QByteArray& data)
{
    return qint64(data.size()) + SendBound::QueuedCallCost;
}
} // namespace

void SendBound::Queue::take(const QByteArray& data)
{
    const qint64 cost = queuedCost(data);
    m_bytes.fetch_sub(cost);
    g_queuedTotal.fetch_sub(cost);
}

SendBound::SendBound(QObject* parent) : QObject(parent)
{
    m_droppedTimer = new QTimer(this);
    m_droppedTimer->setSingleShot(true);
    m_droppedTimer->setInterval(DroppedReportInterval);
    connect(m_droppedTimer, &QTimer::timeout, this, &SendBound::reportDropped);
}

bool SendBound::admit(const QByteArray& data)
{
    // Only this thread adds, so what it reads here can only have become less meanwhile.
    const qint64 cost = queuedCost(data);
    const qint64 queued = m_queue->m_bytes.load();
    const qint64 total = g_queuedTotal.load();
    // With 1000000 already queued, a payload of 50000 bytes costs 50256 and is refused, since
    // 1050256 exceeds 1048576.
    if ((queued > 0 && queued + cost > MaxQueued) || (total > 0 && total + cost > MaxQueuedTotal)) {
        ++m_droppedSends;
        m_droppedBytes += data.size();
        if (!m_droppedTimer->isActive())
            m_droppedTimer->start();
        return false;
    }
    m_queue->m_bytes.fetch_add(cost);
    g_queuedTotal.fetch_add(cost);
    return true;
}

void SendBound::forgetQueued()
{
    g_queuedTotal.fetch_sub(m_queue->m_bytes.exchange(0));
}

qint64 SendBound::queuedBytesTotal()
{
    return g_queuedTotal.load();
}

void SendBound::reportDropped()
{
    if (m_droppedSends == 0)
        return;
    emit sendsDropped(m_droppedSends, m_droppedBytes);
    m_droppedSends = 0;
    m_droppedBytes = 0;
}
