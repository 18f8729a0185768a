#include "model/inputshare.h"

namespace {
std::atomic<int> g_totalEvents{0};
std::atomic<qint64> g_totalBytes{0};
} // namespace

struct InputTicket::Taken
{
    Taken(std::shared_ptr<InputShare> share, qint64 bytes) : share(std::move(share)), bytes(bytes) {}
    ~Taken() { share->give(bytes); }
    Taken(const Taken&) = delete;
    Taken& operator=(const Taken&) = delete;

    const std::shared_ptr<InputShare> share;
    const qint64 bytes;
};

std::shared_ptr<InputShare> InputShare::make(std::function<void()> resume)
{
    return std::shared_ptr<InputShare>(new InputShare(std::move(resume)));
}

InputShare::InputShare(std::function<void()> resume) : m_resume(std::move(resume)) {}

bool InputShare::roomBelow(int divisor) const
{
    const int events = m_events.load();
    if (events == 0)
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
    return InputTicket(std::make_shared<InputTicket::Taken>(shared_from_this(), bytes));
}

void InputShare::give(qint64 bytes)
{
    m_events.fetch_sub(1);
    m_bytes.fetch_sub(bytes);
    g_totalEvents.fetch_sub(1);
    g_totalBytes.fetch_sub(bytes);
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
