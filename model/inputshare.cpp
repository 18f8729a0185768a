#include "model/inputshare.h"

#include <deque>
#include <vector>

namespace {
std::atomic<int> g_totalEvents{0};
std::atomic<qint64> g_totalBytes{0};
std::atomic<int> g_exemptEvents{0};
std::atomic<qint64> g_exemptBytes{0};

// The held sources, first held first.
std::mutex g_heldMutex;
std::deque<std::weak_ptr<InputShare>> g_heldSources;
std::atomic<int> g_heldCount{0};

// The sources waiting to receive a large hand-over, first come first resumed.
std::mutex g_largeMutex;
std::deque<std::weak_ptr<InputShare>> g_largeWaiters;
std::atomic<int> g_largeWaiterCount{0};
} // namespace

struct InputTicket::Taken
{
    // `own`: counted in the source's share too, not only in the total; `exempt`: read past
    // the totals, and counted in the exemption's total too.
    Taken(std::shared_ptr<InputShare> share, qint64 bytes, bool own, bool exempt = false)
        : share(std::move(share)), bytes(bytes), own(own), exempt(exempt)
    {
    }
    ~Taken() { share->give(bytes, own, exempt); }
    Taken(const Taken&) = delete;
    Taken& operator=(const Taken&) = delete;

    const std::shared_ptr<InputShare> share;
    const qint64 bytes;
    const bool own;
    const bool exempt;
};

std::shared_ptr<InputShare> InputShare::make(std::function<void()> resume)
{
    return std::shared_ptr<InputShare>(new InputShare(std::move(resume)));
}

InputShare::InputShare(std::function<void()> resume) : m_resume(std::move(resume)) {}

namespace {
bool withinTotals(int divisor)
{
    return g_totalEvents.load() < InputShare::TotalEvents / divisor &&
           g_totalBytes.load() < InputShare::TotalBytes / divisor;
}

bool withinExemption(int divisor)
{
    return g_exemptEvents.load() < InputShare::ExemptEvents / divisor &&
           g_exemptBytes.load() < InputShare::ExemptBytes / divisor;
}

bool withinReserve()
{
    return g_exemptEvents.load() < InputShare::ExemptEvents + InputShare::ExemptReserveEvents &&
           g_exemptBytes.load() < InputShare::ExemptBytes + InputShare::ExemptReserveBytes;
}
} // namespace

bool InputShare::roomBelow(int divisor) const
{
    const int events = m_events.load();
    if (events >= EventBound / divisor || m_bytes.load() >= ByteBound / divisor)
        return false;
    if (withinTotals(divisor))
        return true;
    // Taken in turns, a source with little waiting is served soon whatever the others hold;
    // a crowd of them holds no more than the exemption's own total.
    if (events >= LittleWaiting)
        return false;
    if (withinExemption(divisor))
        return true;
    // A held source is behind: the reserve is only ever read into, never resumed for.
    return !m_behind.load() && withinReserve();
}

InputTicket InputShare::take(qint64 bytes)
{
    const bool exempt = !withinTotals(1);
    m_events.fetch_add(1);
    m_bytes.fetch_add(bytes);
    g_totalEvents.fetch_add(1);
    g_totalBytes.fetch_add(bytes);
    if (exempt) {
        g_exemptEvents.fetch_add(1);
        g_exemptBytes.fetch_add(bytes);
    }
    return InputTicket(std::make_shared<InputTicket::Taken>(shared_from_this(), bytes, true, exempt));
}

bool InputShare::fitsTotal(qint64 bytes)
{
    const qint64 total = g_totalBytes.load();
    return total == 0 || total + bytes <= TotalBytes;
}

InputTicket InputShare::admitLarge(qint64 bytes)
{
    qint64 total = g_totalBytes.load();
    while (total == 0 || total + bytes <= TotalBytes) {
        if (g_totalBytes.compare_exchange_weak(total, total + bytes)) {
            // A wake still on its way finds nothing to do.
            if (m_waitingLarge.exchange(false))
                m_heldMeanwhile.store(true);
            return InputTicket(std::make_shared<InputTicket::Taken>(shared_from_this(), bytes, false));
        }
    }
    m_largeWanted.store(bytes);
    m_heldMeanwhile.store(true);
    m_behind.store(true);
    if (!m_waitingLarge.exchange(true)) {
        std::lock_guard<std::mutex> lock(g_largeMutex);
        g_largeWaiters.push_back(weak_from_this());
        g_largeWaiterCount.fetch_add(1);
    }
    // Room may have come back before this source was among the waiters.
    if (fitsTotal(bytes))
        wakeLargeWaiters();
    return InputTicket();
}

void InputShare::wakeLargeWaiters()
{
    std::vector<std::shared_ptr<InputShare>> woken;
    {
        std::lock_guard<std::mutex> lock(g_largeMutex);
        qint64 planned = 0;
        while (!g_largeWaiters.empty()) {
            std::shared_ptr<InputShare> share = g_largeWaiters.front().lock();
            if (share && share->m_waitingLarge.load()) {
                const qint64 wanted = share->m_largeWanted.load();
                const qint64 total = g_totalBytes.load() + planned;
                if (total > 0 && total + wanted > TotalBytes)
                    break;
                planned += wanted;
            }
            g_largeWaiters.pop_front();
            g_largeWaiterCount.fetch_sub(1);
            if (share && share->m_waitingLarge.exchange(false))
                woken.push_back(std::move(share));
        }
    }
    for (const std::shared_ptr<InputShare>& share : woken)
        share->callResume();
}

namespace {
// Takes `amount` from `counter`; true when that brought it below `half` from at or above it.
template <class T> bool crossedBelow(std::atomic<T>& counter, T amount, T half)
{
    const T before = counter.fetch_sub(amount);
    return before >= half && before - amount < half;
}
} // namespace

void InputShare::give(qint64 bytes, bool own, bool exempt)
{
    // Held sources are looked at once what held them comes back below half: not on every
    // hand-over the program takes, which would cost it a look at every held source each time.
    bool crossed = false;
    if (own) {
        m_events.fetch_sub(1);
        m_bytes.fetch_sub(bytes);
        crossed = crossedBelow(g_totalEvents, 1, TotalEvents / 2);
    }
    crossed = crossedBelow(g_totalBytes, bytes, TotalBytes / 2) || crossed;
    if (exempt) {
        crossed = crossedBelow(g_exemptEvents, 1, ExemptEvents / 2) || crossed;
        crossed = crossedBelow(g_exemptBytes, bytes, ExemptBytes / 2) || crossed;
    }
    if (bytes > 0 && g_largeWaiterCount.load() > 0)
        wakeLargeWaiters();
    // The counts change before the flag is read, and hold() sets the flag before it reads the
    // counts: one of the two sees the other, so a source is never left held with room.
    if (own && m_held.load() && roomBelow(2) && m_held.exchange(false))
        callResume();
    if (crossed && g_heldCount.load() > 0)
        wakeHeld();
}

void InputShare::hold()
{
    m_behind.store(true);
    m_heldMeanwhile.store(true);
    m_held.store(true);
    {
        std::lock_guard<std::mutex> lock(g_heldMutex);
        if (!m_listedHeld.exchange(true)) {
            g_heldSources.push_back(weak_from_this());
            g_heldCount.fetch_add(1);
        }
    }
    if (roomBelow(2) && m_held.exchange(false))
        callResume();
}

void InputShare::wakeHeld()
{
    std::vector<std::shared_ptr<InputShare>> woken;
    {
        std::lock_guard<std::mutex> lock(g_heldMutex);
        // Those still held without room stay listed, in their order.
        std::deque<std::weak_ptr<InputShare>> kept;
        for (const std::weak_ptr<InputShare>& entry : g_heldSources) {
            std::shared_ptr<InputShare> share = entry.lock();
            if (share && share->m_held.load() && !share->roomBelow(2)) {
                kept.push_back(entry);
                continue;
            }
            if (share) {
                share->m_listedHeld.store(false);
                if (share->m_held.exchange(false))
                    woken.push_back(std::move(share));
            }
        }
        g_heldSources.swap(kept);
        g_heldCount.store(int(g_heldSources.size()));
    }
    for (const std::shared_ptr<InputShare>& share : woken)
        share->callResume();
}

void InputShare::callResume()
{
    // The hold ends here: the next look at it still sees that it was held.
    m_heldMeanwhile.store(true);
    std::lock_guard<std::mutex> lock(m_resumeMutex);
    if (m_resume)
        m_resume();
}

void InputShare::detach()
{
    std::lock_guard<std::mutex> lock(m_resumeMutex);
    m_resume = nullptr;
}

int InputShare::totalEvents()
{
    return g_totalEvents.load();
}

qint64 InputShare::totalBytes()
{
    return g_totalBytes.load();
}

int InputShare::exemptEvents()
{
    return g_exemptEvents.load();
}

qint64 InputShare::exemptBytes()
{
    return g_exemptBytes.load();
}
