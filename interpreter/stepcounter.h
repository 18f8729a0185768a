#pragma once

// Real time counted in the fixed steps of a periodic timer (the named waits' 100 ms, the
// timelines' 10 ms).

#include <QElapsedTimer>
#include <QtGlobal>

#include <algorithm>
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
        static const QElapsedTimer clock = [] {
            QElapsedTimer started;
            started.start();
            return started;
        }();
        return clock.elapsed();
    }

private:
    int m_stepMs;
    qint64 m_last = now();
};
