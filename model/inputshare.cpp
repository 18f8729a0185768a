#include "model/inputshare.h"

#include <deque>
#include <vector>

namespace {
std::atomic<int> g_totalEvents{0};
std::atomic<qint64> g_totalBytes{0};

// The sources waiting to receive a large hand-over, first come first resumed.
std::mutex g_largeMutex;
std::deque<std::weak_ptr<InputShare>> g_largeWaiters;
std::atomic<int> g_largeWaiterCount{0};
} // namespace

struct InputTicket::Taken
{
    // `own`: counted in the source's share too, not only in the total.
    Taken(std::shared_ptr<InputShare> share, qint64 bytes, bool own)
        : share(std::move(share)), bytes(bytes), own(own)
    {
    }
    ~Taken() { share->give(bytes, own); }
    Taken(const Taken&) = delete;
    Taken& operator=(const Taken&) = delete;

    const std::shared_ptr<InputShare> share;
    const qint64 bytes;
    const bool own;
};

std::shared_ptr<InputShare> InputShare::make(std::function<void()> resume)
{
    return std::shared_ptr<InputShare>(new InputShare(std::move(resume)));
}

InputShare::InputShare(std::function<void()> resume) : m_resume(std::move(resume)) {}

bool InputShare::roomBelow(int divisor) const
{
    const int events = m_events.load();
    // Taken in turns, a source with little waiting is served soon whatever the others hold.
    if (events < LittleWaiting && m_bytes.load() < ByteBound / divisor)
        return true;
    return events < EventBound / divisor && m_bytes.load() < ByteBound / divisor &&
           g_totalEvents.load() < TotalEvents / divisor && g_totalBytes.load() < TotalBytes / divisor;
}

InputTicket InputShare::take(qint64 bytes)
{
    m_events.fetch_add(1);
    m_bytes.fetch_add(bytes);
    g_totalEvents.fetch_add(1);
    g_totalBytes.fetch_add(bytes);
    return InputTicket(std::make_shared<InputTicket::Taken>(shared_from_this(), bytes, true));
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
            m_waitingLarge.store(false);
            return InputTicket(std::make_shared<InputTicket::Taken>(shared_from_this(), bytes, false));
        }
    }
    m_largeWanted.store(bytes);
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

void InputShare::give(qint64 bytes, bool own)
{
    if (own) {
        m_events.fetch_sub(1);
        m_bytes.fetch_sub(bytes);
        g_totalEvents.fetch_sub(1);
    }
    g_totalBytes.fetch_sub(bytes);
    if (bytes > 0 && g_largeWaiterCount.load() > 0)
        wakeLargeWaiters();
    if (!own)
        return;
    // The counts change before the flag is read, and hold() sets the flag before it reads the
    // counts: one of the two sees the other, so a source is never left held with room.
    if (m_held.load() && roomBelow(2) && m_held.exchange(false))
        callResume();
}

void InputShare::hold()
{
    m_held.store(true);
    if (roomBelow(2) && m_held.exchange(false))
        callResume();
}

void InputShare::callResume()
{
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
