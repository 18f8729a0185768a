#include "descriptorreserve.h"

#include <QCoreApplication>
#include <QDebug>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <mutex>

#include <dirent.h>
#include <sys/resource.h>

namespace {
using Clock = std::chrono::steady_clock;

// The count of open descriptors is taken again after this, so that what others opened or
// closed meanwhile is seen.
constexpr Clock::duration RecountAfter = std::chrono::seconds(1);
// Counting walks every open descriptor (about 1 ms for a thousand on a busy machine): counts
// come at most this often, and take at most a tenth of the time.
constexpr Clock::duration RecountGap = std::chrono::milliseconds(10);
constexpr int RecountCostShare = 10;
// Refusals less than this apart belong to one episode and one log line.
constexpr qint64 EpisodeGap = 5000;

// What the servers know of the process's descriptors: the open ones at the last count, and
// those admitted since. Ends are not followed between counts, so it errs on the high side;
// what the rest of the process opens meanwhile comes out of the reserve.
struct Estimate
{
    std::mutex mutex;
    bool counted = false;
    int open = 0;
    // Admitted and not open yet: a count does not see them.
    int later = 0;
    Clock::time_point countedAt;
    Clock::time_point nextCountAllowed;
};

Estimate& estimate()
{
    static Estimate instance;
    return instance;
}

// The descriptors open now; -1 where the system does not list them, INT_MAX when not even
// the list can be opened.
int countOpen()
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return errno == EMFILE || errno == ENFILE ? INT_MAX : -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    // Less the list's own.
    return count - 1;
}

QString limitText(rlim_t value)
{
    return value == RLIM_INFINITY ? QStringLiteral("unlimited") : QString::number(quint64(value));
}
} // namespace

namespace DescriptorReserve {

void raiseSoftLimit()
{
    rlimit limits{};
    if (::getrlimit(RLIMIT_NOFILE, &limits) != 0)
        return;
    const rlim_t before = limits.rlim_cur;
    limits.rlim_cur = limits.rlim_max;
    if (before != limits.rlim_max && ::setrlimit(RLIMIT_NOFILE, &limits) == 0) {
        qInfo().noquote() << QCoreApplication::translate("DescriptorReserve",
                                                         "Descriptor limit %1 raised to the hard limit %2")
                                 .arg(limitText(before), limitText(limits.rlim_max));
        return;
    }
    qInfo().noquote() << QCoreApplication::translate("DescriptorReserve",
                                                     "Descriptor limit %1 (hard limit %2)")
                             .arg(limitText(before), limitText(limits.rlim_max));
}

int limit()
{
    rlimit limits{};
    if (::getrlimit(RLIMIT_NOFILE, &limits) != 0 || limits.rlim_cur == RLIM_INFINITY)
        return INT_MAX;
    return int(std::min<rlim_t>(limits.rlim_cur, INT_MAX));
}

bool take(int needed, int later, int overdraft)
{
    Estimate& known = estimate();
    const std::lock_guard<std::mutex> lock(known.mutex);
    const qint64 room = qint64(limit()) - Reserve + overdraft - needed;
    const Clock::time_point now = Clock::now();
    const bool stale = !known.counted || now - known.countedAt >= RecountAfter;
    if ((stale || known.open > room) && now >= known.nextCountAllowed) {
        const int open = countOpen();
        // Without a list of its descriptors the process has nothing to judge by.
        if (open < 0)
            return true;
        const Clock::time_point counted = Clock::now();
        known.counted = true;
        known.open = open == INT_MAX ? open : open + known.later;
        known.countedAt = counted;
        known.nextCountAllowed = counted + std::max(RecountGap, (counted - now) * RecountCostShare);
    }
    if (known.open > room)
        return false;
    known.open += needed;
    known.later += later;
    return true;
}

void settle(int later)
{
    Estimate& known = estimate();
    const std::lock_guard<std::mutex> lock(known.mutex);
    known.later = std::max(0, known.later - later);
}

void countPoolThreadStart()
{
    Estimate& known = estimate();
    const std::lock_guard<std::mutex> lock(known.mutex);
    known.open += PerThread;
    known.later += PerThread;
}

void countThreadStart(QThread* thread)
{
    countPoolThreadStart();
    auto pending = std::make_shared<std::atomic<bool>>(true);
    const auto settleOnce = [pending] {
        if (pending->exchange(false))
            settle(PerThread);
    };
    QObject::connect(thread, &QThread::started, settleOnce);
    QObject::connect(thread, &QThread::finished, settleOnce);
    QObject::connect(thread, &QObject::destroyed, settleOnce);
}

void giveBack(int later)
{
    Estimate& known = estimate();
    const std::lock_guard<std::mutex> lock(known.mutex);
    known.later = std::max(0, known.later - later);
    known.open = std::max(0, known.open - later);
}

} // namespace DescriptorReserve

bool DescriptorGate::admit(int needed, int later)
{
    if (DescriptorReserve::take(needed, later))
        return true;
    refused();
    return false;
}

void DescriptorGate::refused()
{
    const bool newEpisode = !m_lastRefusal.isValid() || m_lastRefusal.elapsed() > EpisodeGap;
    m_lastRefusal.start();
    if (!newEpisode)
        return;
    qWarning().noquote() << QCoreApplication::translate(
                                "DescriptorReserve",
                                "%1 refuses connections: fewer than %2 of its %3 descriptors would be left")
                                .arg(m_server)
                                .arg(DescriptorReserve::Reserve)
                                .arg(DescriptorReserve::limit());
}
