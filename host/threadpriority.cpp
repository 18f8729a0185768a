/*
 * Raises the calling thread's nice value by a fixed step and can take that step back, a flag kept
 * per thread pairing the two moves.
 */
#include "host/threadpriority.h"

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {
constexpr int YieldedBy = 5;
thread_local bool t_yielded = false;
} // namespace

void yieldToTheProgram()
{
    if (t_yielded)
        return;
    t_yielded = true;
#ifdef Q_OS_LINUX
    // Linux keeps a nice value per thread, so the kernel's thread id is passed.
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    setpriority(PRIO_PROCESS, thread, getpriority(PRIO_PROCESS, thread) + YieldedBy);
#endif
}

bool standBesideTheProgram()
{
    if (!t_yielded)
        return true;
#ifdef Q_OS_LINUX
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    if (setpriority(PRIO_PROCESS, thread, getpriority(PRIO_PROCESS, thread) - YieldedBy) != 0)
        return false;
#endif
    t_yielded = false;
    return true;
}
