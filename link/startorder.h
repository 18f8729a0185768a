#pragma once

#include <QtGlobal>

#include <deque>
#include <vector>

// The order in which accepted connections get their threads when more are waiting than can be
// started at once, as in a storm of panels after a power cut: the newest first, so that a
// panel arriving while a storm is being taken in does not wait behind all of it. None waits
// much longer than `overdueMs`: once the oldest has waited that long, the oldest and the newest
// take turns.
template <typename T> class StartOrder
{
public:
    explicit StartOrder(qint64 overdueMs) : m_overdueMs(overdueMs) {}

    void add(T item, qint64 nowMs) { m_waiting.push_back({item, nowMs}); }
    bool empty() const { return m_waiting.empty(); }

    // The next to start; not to be called when empty.
    T take(qint64 nowMs)
    {
        const bool overdue = nowMs - m_waiting.front().sinceMs >= m_overdueMs;
        if (overdue && m_oldestsTurn) {
            m_oldestsTurn = false;
            const T item = m_waiting.front().item;
            m_waiting.pop_front();
            return item;
        }
        m_oldestsTurn = true;
        const T item = m_waiting.back().item;
        m_waiting.pop_back();
        return item;
    }

    // Everything still waiting, oldest first; the order is empty afterwards.
    std::vector<T> takeAll()
    {
        std::vector<T> items;
        items.reserve(m_waiting.size());
        for (const Entry& entry : m_waiting)
            items.push_back(entry.item);
        m_waiting.clear();
        return items;
    }

private:
    struct Entry
    {
        T item;
        qint64 sinceMs;
    };

    std::deque<Entry> m_waiting;
    qint64 m_overdueMs;
    bool m_oldestsTurn = true;
};
