#pragma once

#include <QPointer>
#include <QTimer>

// Runs object->function(first, second) once, after `delayMs`, from the event loop of the
// calling thread. Short delays are kept precisely (port pulses and indicator blinks depend on
// them); from two seconds on the platform's coarse timer is good enough. Nothing runs if the
// object is gone by then.
template <class T>
void callLater(int delayMs, void (T::*function)(int, int), int first, int second, T* object)
{
    QPointer<T> target(object);
    const Qt::TimerType type = delayMs < 2000 ? Qt::PreciseTimer : Qt::CoarseTimer;
    QTimer::singleShot(delayMs, type, [target, function, first, second]() {
        if (target)
            (target.data()->*function)(first, second);
    });
}
