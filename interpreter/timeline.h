#pragma once

// A timeline: times in milliseconds from the start of a pass, at each of which the program's
// TIMELINE_EVENT handlers of its identifier run. The context steps the running ones every
// 10 ms.

#include "stepcounter.h"

#include <QObject>
#include <QVector>

class Timeline : public QObject
{
    Q_OBJECT
public:
    explicit Timeline(QObject* parent = nullptr);

    int id() const { return m_id; }
    void setId(int id) { m_id = id; }
    const QVector<int>& times() const { return m_times; }
    void setTimes(const QVector<int>& times) { m_times = times; }
    // How the times were given; they are stored from the start of the pass either way.
    bool isRelative() const { return m_relative; }
    void setRelative(bool relative) { m_relative = relative; }
    bool repeats() const { return m_repeat; }
    void setRepeat(bool repeat) { m_repeat = repeat; }
    bool isRunning() const { return m_running; }
    qint64 repetitionCount() const { return m_repetitions; }
    // 0 and false outside the list of times.
    qint64 elapsed(int index) const;
    bool hasFired(int index) const;

    // A new first pass, running.
    void reset();
    void pause() { m_running = false; }
    // Goes on where it stopped; the time it stood still does not count.
    void restart()
    {
        m_running = true;
        m_clock.restart();
    }

    // Ticks are counted in these steps.
    static constexpr int StepMs = 10;

    // One step of a running timeline: each time not yet fired in this pass counts the step's
    // time (StepMs, or whole steps more when the step came late) and fires once it is reached,
    // carrying the overshoot into the next pass. fire(index, elapsed) is called for each firing,
    // in ascending index; it may change the timeline or the table it stands in, and gives false
    // when the step must end there (the timeline was killed or paused). Gives true when the pass
    // ended and a timeline without repeat is done.
    template <class Fire> bool step(Fire&& fire);

private:
    // A pass has ended: the times may fire again.
    void endPass();

    int m_id = 0;
    QVector<int> m_times;
    bool m_relative = true;
    bool m_repeat = false;
    QVector<qint64> m_elapsed;
    qint64 m_repetitions = 0;
    QVector<bool> m_fired;
    bool m_running = false;
    // Real time since the last step, in steps: a step counts the time it came late.
    StepCounter m_clock{StepMs};
};

template <class Fire> bool Timeline::step(Fire&& fire)
{
    bool allFired = true;
    const qint64 stepMs = qint64(StepMs) * m_clock.take();
    const int count = m_times.size();
    for (int i = 0; i < count && i < m_fired.size(); ++i) {
        if (m_fired.at(i))
            continue;
        const qint64 e = m_elapsed.at(i) + stepMs;
        if (e < m_times.at(i)) {
            m_elapsed[i] = e;
            allFired = false;
            continue;
        }
        m_fired[i] = true;
        m_elapsed[i] = e - m_times.at(i);
        if (!fire(i, e))
            return false;
    }
    if (!allFired)
        return false;
    endPass();
    return !m_repeat;
}
