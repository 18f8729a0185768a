#include "link/noticequeue.h"

#include <algorithm>
#include <chrono>

namespace {
// A round of wakes costs one hand-over per tool. Rounds follow each other at most this often,
// scaled with the number of tools, so that all tools together are woken at most about 20,000
// times a second however many notices come: a tool woken once sends all that came meanwhile.
constexpr std::chrono::microseconds RoundPerReader{50};
constexpr std::chrono::milliseconds ShortestRound{5};
constexpr std::chrono::milliseconds LongestRound{50};
// What all tools together are handed a second at most, shared out a round at a time: with
// thousands of tools a burst of notices would otherwise keep every core busy handing it over,
// and the program's thread would wait for a core, and for the allocator's and the console's
// locks, behind the tools' threads. A tool gets at least MinimumShare a round, and at most
// what its connection may hold.
constexpr qint64 BytesPerSecond = 64 * 1024 * 1024;
constexpr qint64 MinimumShare = 4 * 1024;
// A burst is published in batches of this size as it comes, rather than at the next round.
constexpr size_t BatchNotices = 256;
constexpr int BatchBytes = 64 * 1024;
} // namespace

NoticeQueue::~NoticeQueue()
{
    stop();
}

void NoticeQueue::post(const QByteArray& frame)
{
    quint64 end = 0;
    {
        std::lock_guard<std::mutex> lock(m_postMutex);
        m_pendingBytes.append(frame);
        m_pendingEnds.push_back(m_pendingBytes.size());
        end = ++m_posted;
        if (m_pendingEnds.size() >= BatchNotices || m_pendingBytes.size() >= BatchBytes)
            publishUnlessBusy();
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_wakerMutex);
        m_postedUpTo = std::max(m_postedUpTo, end);
        // The first notice since the last round wakes the thread; the others find it awake.
        wake = m_waker.joinable() && m_wokenUpTo + 1 == end;
    }
    if (wake)
        m_postedSignal.notify_one();
}

std::chrono::microseconds NoticeQueue::roundLength(int readers)
{
    return std::clamp<std::chrono::microseconds>(RoundPerReader * readers, ShortestRound, LongestRound);
}

qint64 NoticeQueue::shareOfRound(qint64 most) const
{
    const qint64 readers = std::max(1, m_readerCount.load(std::memory_order_acquire));
    const qint64 share = BytesPerSecond * roundLength(int(readers)).count() / 1000000 / readers;
    return std::clamp(share, std::min(MinimumShare, most), most);
}

void NoticeQueue::publishUnlessBusy()
{
    // With a thousand tools' threads on a few cores, one of them holding the lock may wait a
    // long while for a core; the program's thread posting a burst must not wait with it. The
    // notices then gather here until the lock is free, up to what the queue keeps anyway.
    std::unique_lock<std::mutex> batches(m_batchesMutex, std::try_to_lock);
    if (!batches.owns_lock()) {
        if (keptSize(m_pendingBytes.size(), m_pendingEnds.size()) < KeptBytes)
            return;
        batches.lock();
    }
    publishPending();
}

void NoticeQueue::publishPending()
{
    if (m_pendingEnds.empty())
        return;
    auto batch = std::make_shared<Batch>();
    batch->bytes.swap(m_pendingBytes);
    batch->ends.swap(m_pendingEnds);
    // The queue keeps batches by the bytes they hold: one of a few notices gives back the room
    // it was given for a burst.
    if (batch->bytes.capacity() > 2 * batch->bytes.size() + 4096) {
        batch->bytes.squeeze();
        batch->ends.shrink_to_fit();
    }
    // The next batch's room at once: a burst appends without growing it step by step.
    m_pendingBytes.reserve(BatchBytes);
    m_pendingEnds.reserve(BatchNotices);
    batch->first = m_end;
    m_end += batch->ends.size();
    m_keptBytes += keptSize(batch->bytes.size(), batch->ends.size());
    m_batches.push_back(std::move(batch));
    // The newest batch stays whatever its size.
    while (m_batches.size() > 1 && m_keptBytes > KeptBytes) {
        m_keptBytes -= keptSize(m_batches.front()->bytes.size(), m_batches.front()->ends.size());
        m_batches.pop_front();
        m_first = m_batches.front()->first;
    }
}

void NoticeQueue::attach(Reader* reader)
{
    {
        std::lock_guard<std::mutex> lock(m_wakerMutex);
        if (!m_waker.joinable() && !m_stopping)
            m_waker = std::thread([this] { runWaker(); });
    }
    std::lock_guard<std::mutex> lock(m_readersMutex);
    {
        std::lock_guard<std::mutex> posting(m_postMutex);
        reader->next = m_posted;
    }
    if (m_readers.insert(reader).second)
        m_readerCount.fetch_add(1, std::memory_order_release);
}

void NoticeQueue::detach(Reader* reader)
{
    std::lock_guard<std::mutex> lock(m_readersMutex);
    if (!m_readers.erase(reader))
        return;
    if (m_readerCount.fetch_sub(1, std::memory_order_acq_rel) > 1)
        return;
    // Nobody is left to take them: what a storm of notices held goes back now.
    std::lock_guard<std::mutex> posting(m_postMutex);
    QByteArray().swap(m_pendingBytes);
    std::vector<int>().swap(m_pendingEnds);
    std::lock_guard<std::mutex> batches(m_batchesMutex);
    std::deque<BatchPointer>().swap(m_batches);
    m_first = m_end = m_posted;
    m_keptBytes = 0;
}

quint64 NoticeQueue::take(Reader* reader, QByteArray& out, qint64 budget)
{
    reader->batches.clear();
    quint64 dropped = 0;
    quint64 end = 0;
    {
        std::lock_guard<std::mutex> lock(m_batchesMutex);
        if (reader->next < m_first) {
            dropped = m_first - reader->next;
            reader->next = m_first;
        }
        end = m_end;
        reader->caughtUp = reader->next >= end;
        if (reader->caughtUp)
            return dropped;
        auto batch = std::upper_bound(m_batches.begin(), m_batches.end(), reader->next,
                                      [](quint64 next, const BatchPointer& b) { return next < b->first; });
        qint64 bytes = 0;
        for (--batch; batch != m_batches.end() && bytes < budget; ++batch) {
            reader->batches.push_back(*batch);
            bytes += (*batch)->bytes.size();
        }
    }
    // The batches do not change: their bytes are copied without the lock.
    const int start = out.size();
    for (const BatchPointer& batch : reader->batches) {
        const size_t from = size_t(reader->next - batch->first);
        const int fromByte = from == 0 ? 0 : batch->ends[from - 1];
        size_t to = from;
        while (to < batch->ends.size() && ((to == from && out.size() == start) ||
                                           out.size() - start + batch->ends[to] - fromByte <= budget))
            ++to;
        if (to == from)
            break;
        out.append(batch->bytes.constData() + fromByte, batch->ends[to - 1] - fromByte);
        reader->next += to - from;
        if (to < batch->ends.size())
            break;
    }
    reader->batches.clear();
    // Notices published since are for the next round, which they start themselves.
    reader->caughtUp = reader->next >= end;
    return dropped;
}

quint64 NoticeQueue::missed(const Reader* reader) const
{
    std::lock_guard<std::mutex> lock(m_batchesMutex);
    return reader->next < m_first ? m_first - reader->next : 0;
}

void NoticeQueue::askNextRound(Reader* reader)
{
    reader->wantsMore.store(true, std::memory_order_release);
    // Without the waker's lock, which the program's thread takes for every notice: a thousand
    // tools' threads taking it too, each of them possibly waiting for a core while holding it,
    // would hold up the poster. A wake missed while the waker is about to wait costs one
    // longest round.
    if (!m_moreWanted.exchange(true, std::memory_order_acq_rel))
        m_postedSignal.notify_one();
}

void NoticeQueue::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_wakerMutex);
        m_stopping = true;
    }
    m_postedSignal.notify_one();
    if (m_waker.joinable())
        m_waker.join();
    // What came before the stop is still there to take: the last notices before the runtime
    // ends ("Reboot device" among them) are sent after it.
    std::lock_guard<std::mutex> posting(m_postMutex);
    std::lock_guard<std::mutex> batches(m_batchesMutex);
    publishPending();
}

void NoticeQueue::wakeReaders(bool fresh)
{
    std::lock_guard<std::mutex> lock(m_readersMutex);
    for (Reader* reader : m_readers) {
        const bool wanted = reader->wantsMore.exchange(false, std::memory_order_acq_rel);
        if ((fresh || wanted) && !reader->wakeAsked.exchange(true, std::memory_order_acq_rel))
            reader->wake();
    }
}

void NoticeQueue::runWaker()
{
    std::unique_lock<std::mutex> lock(m_wakerMutex);
    while (!m_stopping) {
        const bool due = m_postedSignal.wait_for(lock, LongestRound, [this] {
            return m_stopping || m_moreWanted.load(std::memory_order_acquire) || m_wokenUpTo != m_postedUpTo;
        });
        if (m_stopping)
            break;
        if (!due)
            continue;
        const bool fresh = m_wokenUpTo != m_postedUpTo;
        m_wokenUpTo = m_postedUpTo;
        m_moreWanted.store(false, std::memory_order_release);
        lock.unlock();
        if (fresh) {
            std::unique_lock<std::mutex> posting(m_postMutex);
            std::unique_lock<std::mutex> batches(m_batchesMutex, std::defer_lock);
            // A poster may not wait for the lock behind the readers through this thread either:
            // when a reader holds it, the posting lock is let go while this thread waits.
            while (!batches.try_lock()) {
                posting.unlock();
                batches.lock();
                batches.unlock();
                posting.lock();
            }
            publishPending();
        }
        wakeReaders(fresh);
        const auto pause = roundLength(m_readerCount.load(std::memory_order_acquire));
        lock.lock();
        // Notices posted meanwhile wait for the next round; a stop does not.
        m_postedSignal.wait_for(lock, pause, [this] { return m_stopping; });
    }
}
