#include "model/inputturns.h"

#include <QEvent>

bool InputTurns::put(const void* source, QEvent* event)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::deque<QEvent*>& queue = m_waiting[source];
    if (queue.empty())
        m_turns.push_back(source);
    queue.push_back(event);
    ++m_size;
    if (m_wakeOutstanding)
        return false;
    m_wakeOutstanding = true;
    return true;
}

QEvent* InputTurns::take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_turns.empty())
        return nullptr;
    const void* source = m_turns.front();
    m_turns.pop_front();
    const auto found = m_waiting.find(source);
    std::deque<QEvent*>& queue = found->second;
    QEvent* event = queue.front();
    queue.pop_front();
    --m_size;
    // A source with more waiting goes to the back of the turns.
    if (queue.empty())
        m_waiting.erase(found);
    else
        m_turns.push_back(source);
    return event;
}

void InputTurns::wakeTaken()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wakeOutstanding = false;
}

bool InputTurns::needsWake()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_size == 0 || m_wakeOutstanding)
        return false;
    m_wakeOutstanding = true;
    return true;
}

int InputTurns::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_size;
}

void InputTurns::clear()
{
    std::unordered_map<const void*, std::deque<QEvent*>> waiting;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        waiting.swap(m_waiting);
        m_turns.clear();
        m_size = 0;
        m_wakeOutstanding = false;
    }
    // Outside the lock: an event's ticket may resume its source, which may put again.
    for (auto& entry : waiting) {
        for (QEvent* event : entry.second)
            delete event;
    }
}
