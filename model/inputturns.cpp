#include "model/inputturns.h"

#include <QEvent>

bool InputTurns::put(const QByteArray& address, const void* source, QEvent* event)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Address& queued = m_addresses[address];
    if (queued.size == 0)
        m_turns.fresh.push_back(address);
    std::deque<QEvent*>& events = queued.sources[source];
    if (events.empty())
        queued.turns.fresh.push_back(source);
    events.push_back(event);
    ++queued.size;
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
    const QByteArray address = m_turns.next();
    const auto queued = m_addresses.find(address);
    const void* source = queued->turns.next();
    const auto found = queued->sources.find(source);
    std::deque<QEvent*>& events = found->second;
    QEvent* event = events.front();
    events.pop_front();
    --queued->size;
    --m_size;
    // What has more waiting goes behind the others, newcomers first.
    if (events.empty())
        queued->sources.erase(found);
    else
        queued->turns.waiting.push_back(source);
    if (queued->size == 0)
        m_addresses.erase(queued);
    else
        m_turns.waiting.push_back(address);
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
    QHash<QByteArray, Address> addresses;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        addresses.swap(m_addresses);
        m_turns = Turns<QByteArray>();
        m_size = 0;
        m_wakeOutstanding = false;
    }
    // Outside the lock: an event's ticket may resume its source, which may put again.
    for (const Address& address : addresses) {
        for (const auto& source : address.sources) {
            for (QEvent* event : source.second)
                delete event;
        }
    }
}
