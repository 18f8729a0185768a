#pragma once

// Input that other threads hand to the program's thread, kept per peer address and, within an
// address, per source (a connection), and taken in turns: the address with the least waiting
// per source (of those with some waiting) first, and within it the source with the least
// waiting; among those ranked alike, the one whose last turn is longest ago. A panel that
// presses now and then has little waiting, so its press goes before a crowd's, whether the
// crowd is many connections of one address (which weighs as one connection) or many
// addresses, and so do the presses of an address whose few panels together press faster than
// a round of the crowd goes. What has much waiting still has its turn: one turn in
// LongestWaitedTurn goes to the address (within it, the source) whose last turn is longest
// ago, whatever it has waiting.

#include <QByteArray>
#include <QHash>
#include <QtGlobal>

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>

class QEvent;

class InputTurns
{
public:
    InputTurns() = default;
    ~InputTurns() { clear(); }
    InputTurns(const InputTurns&) = delete;
    InputTurns& operator=(const InputTurns&) = delete;

    // Any thread: queues `event` behind what `source` queued before; `address` is the peer's
    // address (any bytes that tell addresses apart; empty for a source without one). True when
    // the taker has to be woken: nothing was waiting and no wake is outstanding (the caller
    // sends one).
    bool put(const QByteArray& address, const void* source, QEvent* event);
    // The taker: the next event in turn (its own now), or null when none waits.
    QEvent* take();
    // The taker, as it takes up a wake: the next put() asks for another one, so that input
    // also reaches an event loop nested in a handler of this wake.
    void wakeTaken();
    // The taker, after some work: true when something waits and no wake is outstanding (the
    // caller sends one).
    bool needsWake();
    int size() const;
    // Deletes every event still waiting.
    void clear();

    // One turn in this many goes to what waited longest since its last turn.
    static constexpr int LongestWaitedTurn = 4;

private:
    // Keys with something waiting, how much each has, and whose turn is next.
    template <class Key> class Turns
    {
    public:
        bool empty() const { return m_entries.isEmpty(); }
        // `key` has something waiting, `rank` (more is later) now.
        void wait(const Key& key, int rank);
        // The key whose turn it is.
        Key next();
        // `key` had its turn and ranks `rank` now: it goes behind the others of its rank, or
        // out of the turns when nothing of it waits (0).
        void took(const Key& key, int rank);

    private:
        struct Entry
        {
            int rank = 0;
            // When it came in or had its last turn: a smaller value waited longer.
            quint64 since = 0;
        };
        using Rank = std::tuple<int, quint64, Key>;
        void add(const Key& key, const Entry& entry);

        QHash<Key, Entry> m_entries;
        // By rank, then by how long since the last turn.
        std::set<Rank> m_byRank;
        // By how long since the last turn.
        std::map<quint64, Key> m_byAge;
        quint64 m_clock = 0;
        quint64 m_turn = 0;
    };
    struct Address
    {
        std::unordered_map<const void*, std::deque<QEvent*>> sources;
        Turns<const void*> turns;
        int size = 0;
        // Ranked by what each of its sources with something waiting has on average: a crowd
        // of connections weighs as one connection.
        int rank() const { return size == 0 ? 0 : (size + int(sources.size()) - 1) / int(sources.size()); }
    };

    mutable std::mutex m_mutex;
    QHash<QByteArray, Address> m_addresses;
    Turns<QByteArray> m_turns;
    int m_size = 0;
    bool m_wakeOutstanding = false;
};
