#pragma once

// Input that other threads hand to the program's thread, kept per peer address and, within an
// address, per source (a connection), and taken in turns: one event of each address with some
// waiting, and within an address one of each of its sources with some waiting. An address that
// had nothing waiting goes before those that have been waiting all along, and so does a source
// within its address: a panel that pushes once waits behind one event of each other newcomer,
// never behind a round of a crowd, whether the crowd is many connections of one address or
// many addresses.

#include <QByteArray>
#include <QHash>
#include <QtGlobal>

#include <deque>
#include <mutex>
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

private:
    // Keys with something waiting: those that had nothing before they were queued are served
    // first, each once, then they go behind the others.
    template <class Key> struct Turns
    {
        std::deque<Key> fresh;
        std::deque<Key> waiting;
        bool empty() const { return fresh.empty() && waiting.empty(); }
        Key next()
        {
            std::deque<Key>& from = fresh.empty() ? waiting : fresh;
            const Key key = from.front();
            from.pop_front();
            return key;
        }
    };
    struct Address
    {
        std::unordered_map<const void*, std::deque<QEvent*>> sources;
        Turns<const void*> turns;
        int size = 0;
    };

    mutable std::mutex m_mutex;
    QHash<QByteArray, Address> m_addresses;
    Turns<QByteArray> m_turns;
    int m_size = 0;
    bool m_wakeOutstanding = false;
};
