#pragma once

// Real time counted in the fixed steps of a periodic timer (the named waits' 100 ms, the
// timelines' 10 ms).

#include <QElapsedTimer>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <climits>

// A timer's passes come late when the thread is busy, and not at all while the handler of a pass
// waits in a nested event loop (a panel query): a timer never fires inside its own handler. So
// each pass counts the steps that real time took since the last one, at least one, and keeps
// what is left of a step for the next pass.
class StepCounter
{
public:
    explicit StepCounter(int stepMs) : m_stepMs(stepMs) {}

    // Steps are counted from now on.
    void restart() { m_last = now(); }
    // The steps since the last pass (or the restart): one on time, more when it came late.
    int take() { return take(now()); }
    // The same at a time read once for a whole pass over many counters.
    int take(qint64 at)
    {
        const qint64 steps = std::max<qint64>(1, (at - m_last) / m_stepMs);
        m_last += steps * m_stepMs;
        return int(std::min<qint64>(steps, INT_MAX));
    }

    // Milliseconds of one monotonic clock for the whole process.
    static qint64 now()
    {
        if (const auto own = s_clock.load(std::memory_order_relaxed))
            return own();
        static const QElapsedTimer clock = [] {
            QElapsedTimer started;
            started.start();
            return started;
        }();
        return clock.elapsed();
    }

    // A test's own clock in place of the real one (null: the real one again), so that steps
    // come exactly when the test says, however busy the machine.
    static void setClock(qint64 (*clock)()) { s_clock.store(clock, std::memory_order_relaxed); }

private:
    static inline std::atomic<qint64 (*)()> s_clock{nullptr};
    int m_stepMs;
    qint64 m_last = now();
};
