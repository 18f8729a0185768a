#pragma once

// Data one thread hands to another through Qt's event queue (a posted event, the arguments of
// a queued call). That queue's lock is invisible to the thread checker while the system's Qt is
// not built for it, so the checker would take the receiver's first read for a race with the
// sender's last write. Where both sides are ours, the sender hands the data over and the
// receiver takes it over; outside a checker build these are empty.

#include <QVector>

#include <utility>

#if defined(__SANITIZE_THREAD__)
#define YV_THREAD_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define YV_THREAD_CHECKER 1
#endif
#endif

#ifdef YV_THREAD_CHECKER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
inline void handOver(const void* key)
{
    __tsan_release(const_cast<void*>(key));
}
inline void takeOver(const void* key)
{
    __tsan_acquire(const_cast<void*>(key));
}
#else
inline void handOver(const void*) {}
inline void takeOver(const void*) {}
#endif

// A queued call's argument as the receiving slot takes it: a copy made here. Qt copied the
// argument in the sender's thread (QMetaType::create, for types registered with it) and handed
// it over through its queue; tests/tsan.supp names this function, so that the checker leaves
// out these reads, and only these, even once it no longer knows the sender's side of them.
template <typename T> Q_NEVER_INLINE T takenOver(const T& argument)
{
    return argument;
}

// A QVector taken over: its copy shares the sender's elements, and the reference taken here is
// an atomic step on their count, which the checker sees: it orders the sender's writes to the
// elements before the reads that follow.
template <typename T> void takeOverShared(const QVector<T>& vector)
{
#ifdef YV_THREAD_CHECKER
    const QVector<T> reference = takenOver(vector);
    Q_UNUSED(reference);
#else
    Q_UNUSED(vector);
#endif
}

// A function that Qt keeps to call in another thread (a queued connect, an invokeMethod): the
// copy Qt keeps is handed over once made, before Qt posts the call, and taken over before the
// function runs, so the checker sees what it holds written before it is read.
template <typename F> class HandedOver
{
public:
    explicit HandedOver(F function) : m_function(std::move(function)) { handOver(this); }
    HandedOver(const HandedOver& other) : m_function(other.m_function) { handOver(this); }
    HandedOver(HandedOver&& other) : m_function(std::move(other.m_function)) { handOver(this); }
    HandedOver& operator=(const HandedOver&) = delete;

    template <typename... Args> decltype(auto) operator()(Args&&... args) const
    {
        takeOver(this);
        return m_function(std::forward<Args>(args)...);
    }

private:
    F m_function;
};

template <typename F> HandedOver<F> handedOver(F function)
{
    return HandedOver<F>(std::move(function));
}
