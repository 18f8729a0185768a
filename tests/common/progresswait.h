#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

// Waits that fail on a lack of progress, not on a total: a machine loaded far past its cores
// gets there late, but it gets there. `read()` is polled (the caller's events are processed
// meanwhile) until it reaches `target`; the wait gives up only when it has not come nearer for
// `stillMs`. Reached once is enough: a value that comes back a moment later (a pool's thread that
// starts and ends) does not undo it.
template <typename Read, typename Value>
bool waitUntilAtLeast(Read read, Value target, int stillMs = 30000)
{
    auto best = read();
    QElapsedTimer still;
    still.start();
    while (best < target) {
        if (still.elapsed() > stillMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
        const auto now = read();
        if (now > best) {
            best = now;
            still.restart();
        }
    }
    return true;
}

template <typename Read, typename Value>
bool waitUntilAtMost(Read read, Value target, int stillMs = 30000)
{
    return waitUntilAtLeast([&read] { return -read(); }, -target, stillMs);
}
