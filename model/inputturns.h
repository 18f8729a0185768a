#pragma once

// Input that other threads hand to the program's thread, kept per source and taken in turns:
// one event of each source that has some waiting, then again from the first. A panel that
// pushes once waits behind one event of each other source, never behind all that a flooding
// one has waiting.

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

    // Any thread: queues `event` behind what `source` queued before. True when the taker has to
    // be woken: nothing was waiting and no wake is outstanding (the caller sends one).
    bool put(const void* source, QEvent* event);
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
    mutable std::mutex m_mutex;
    std::unordered_map<const void*, std::deque<QEvent*>> m_waiting;
    // Sources with something waiting, the next to be served first.
    std::deque<const void*> m_turns;
    int m_size = 0;
    bool m_wakeOutstanding = false;
};
