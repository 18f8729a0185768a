/*
 * Queues events under two nested levels of turns, addresses and the sources within each, and hands
 * them to the taker one at a time. A put files the event under its source, then refreshes the
 * source's rank and after it the address's; a take picks downwards and re-ranks in the same order.
 * One mutex guards the queues, counts and wake flag, so ranks and contents change together.
 */
#include "model/inputturns.h"

#include <QEvent>

template <class Key> void InputTurns::Turns<Key>::wait(const Key& key, int rank)
{
    const auto entry = m_entries.find(key);
    if (entry == m_entries.end()) {
        add(key, *m_entries.insert(key, Entry{rank, m_clock++}));
        return;
    }
    if (entry->rank == rank)
        return;
    // Pulled out under its old rank, the key it is sorted by; `since` stays, so putting more never
    // costs a source its age.
    auto node = m_byRank.extract(Rank(entry->rank, entry->since, key));
    std::get<0>(node.value()) = entry->rank = rank;
    m_byRank.insert(std::move(node));
}

template <class Key> Key InputTurns::Turns<Key>::next()
{
    // Turns 4, 8, 12 go by age. Something must be waiting, since begin() is dereferenced
    // unchecked.
    if (++m_turn % LongestWaitedTurn == 0)
        return m_byAge.begin()->second;
    return std::get<2>(*m_byRank.begin());
}

template <class Key> void InputTurns::Turns<Key>::took(const Key& key, int rank)
{
    const auto entry = m_entries.find(key);
    // Both indexes are keyed by the entry's old values, so they are cleared before it changes.
    m_byRank.erase(Rank(entry->rank, entry->since, key));
    m_byAge.erase(entry->since);
    if (rank == 0) {
        m_entries.erase(entry);
        return;
    }
    *entry = Entry{rank, m_clock++};
    add(key, *entry);
}

template <class Key> void InputTurns::Turns<Key>::add(const Key& key, const Entry& entry)
{
    m_byRank.emplace(entry.rank, entry.since, key);
    m_byAge.emplace(entry.since, key);
}

bool InputTurns::put(const QByteArray& address, const void* source, bool behind, QEvent* event)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Address& queued = m_addresses[address];
    Source& from = queued.sources[source];
    from.events.push_back(event);
    if (from.behind != behind) {
        from.behind = behind;
        queued.behind += behind ? 1 : -1;
    }
    queued.turns.wait(source, from.rank());
    ++queued.size;
    // Three events from two sources, one behind, rank (3 + 8 + 1) / 2 = 6.
    m_turns.wait(address, queued.rank());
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
    Source& from = found->second;
    QEvent* event = from.events.front();
    from.events.pop_front();
    // An emptied source ranks 0 even when behind, and so leaves the turns.
    queued->turns.took(source, from.rank());
    if (from.events.empty()) {
        if (from.behind)
            --queued->behind;
        queued->sources.erase(found);
    }
    --queued->size;
    --m_size;
    // Ranked after the emptied source is erased, so the average counts only sources still waiting.
    m_turns.took(address, queued->rank());
    if (queued->size == 0)
        m_addresses.erase(queued);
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
    // Claimed here: until wakeTaken(), no put() asks for another wake.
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
            for (QEvent* event : source.second.events)
                delete event;
        }
    }
}
