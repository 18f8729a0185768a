// A timeline's times, counters and passes.
#include "timeline.h"

// Keeps a counter and a fired flag per time, sized by reset() and advanced by step().
Timeline::Timeline(QObject* parent) : QObject(parent) {}

qint64 Timeline::elapsed(int index) const
{
    return m_elapsed.value(index, 0);
}

bool Timeline::hasFired(int index) const
{
    return m_fired.value(index, false);
}

void Timeline::reset()
{
    m_repetitions = 0;
    m_elapsed.fill(0, m_times.size());
    m_fired.fill(false, m_times.size());
    m_clock.restart();
    m_running = true;
}

void Timeline::endPass()
{
    // Counters keep their overshoot: a 95 ms time fired at 100 starts again from 5.
    m_fired.fill(false);
    ++m_repetitions;
}
