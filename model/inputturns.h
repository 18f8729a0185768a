#pragma once

// Input that other threads hand to the program's thread, kept per peer address and, within an
// address, per source (a connection), and taken in turns: the address with the least waiting
// per source (of those with some waiting) first, and within it the source with the least
// waiting; among those ranked alike, the one whose last turn is longest ago. A source whose
// peer is behind (it sent more than was read) counts BehindWaiting more than it has here:
// however little of a flood has been read, more of it waits in its socket. A panel that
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
    // address (any bytes that tell addresses apart; empty for a source without one); `behind`
    // when the source's peer has sent more than the source has read (InputShare::isBehind()),
    // which holds for all of the source's waiting input until its next put. True when the taker
    // has to be woken: nothing was waiting and no wake is outstanding (the caller sends one).
    bool put(const QByteArray& address, const void* source, bool behind, QEvent* event);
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
    // What a source whose peer is behind counts beside what it has waiting here: as much as
    // InputShare no longer counts as little, so that a flood held back with one push read
    // ranks after a quiet panel's press and release.
    static constexpr int BehindWaiting = 8;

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
    struct Source
    {
        std::deque<QEvent*> events;
        // As of its last put.
        bool behind = false;
        int rank() const { return events.empty() ? 0 : int(events.size()) + (behind ? BehindWaiting : 0); }
    };
    struct Address
    {
        std::unordered_map<const void*, Source> sources;
        Turns<const void*> turns;
        int size = 0;
        // Of its sources with something waiting, those behind.
        int behind = 0;
        // Ranked by what each of its sources with something waiting has on average, as each
        // source ranks: a crowd of connections weighs as one connection.
        int rank() const
        {
            if (size == 0)
                return 0;
            const int count = int(sources.size());
            return (size + behind * BehindWaiting + count - 1) / count;
        }
    };

    mutable std::mutex m_mutex;
    QHash<QByteArray, Address> m_addresses;
    Turns<QByteArray> m_turns;
    int m_size = 0;
    bool m_wakeOutstanding = false;
};
