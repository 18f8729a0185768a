#pragma once

// Pointers that turn null when what they point at is deleted, like QPointer, for the
// interpreter's thread only: statements and calls hold them across evaluations that may run
// program code, on every step, and these cost no shared counter.

class GuardBase;

// What a Guard can watch.
class GuardTarget
{
public:
    GuardTarget() = default;
    // A copy is watched by nobody yet.
    GuardTarget(const GuardTarget&) {}
    GuardTarget& operator=(const GuardTarget&) { return *this; }

protected:
    ~GuardTarget();

private:
    friend class GuardBase;
    GuardBase* m_guards = nullptr;
};

class GuardBase
{
public:
    GuardBase(const GuardBase&) = delete;
    GuardBase& operator=(const GuardBase&) = delete;

protected:
    // A guard on the stack links itself into its target and unlinks itself when it goes,
    // which GCC's dangling-pointer check cannot follow.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    explicit GuardBase(GuardTarget* target) : m_target(target)
    {
        if (target) {
            m_next = target->m_guards;
            target->m_guards = this;
        }
    }
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif
    ~GuardBase()
    {
        if (!m_target)
            return;
        for (GuardBase** link = &m_target->m_guards; *link; link = &(*link)->m_next) {
            if (*link == this) {
                *link = m_next;
                break;
            }
        }
    }
    bool alive() const { return m_target != nullptr; }

private:
    friend class GuardTarget;
    GuardTarget* m_target;
    GuardBase* m_next = nullptr;
};

inline GuardTarget::~GuardTarget()
{
    for (GuardBase* guard = m_guards; guard; guard = guard->m_next)
        guard->m_target = nullptr;
}

template <class T>
class Guard : private GuardBase
{
public:
    explicit Guard(T* value) : GuardBase(value), m_value(value) {}

    T* data() const { return alive() ? m_value : nullptr; }
    T* operator->() const { return data(); }
    explicit operator bool() const { return alive(); }

private:
    T* m_value;
};
