#pragma once

// The notices for the monitoring PC tools, kept once for all of them: each notice is handed
// over once, as its finished link frame, and every tool's connection takes what it has not
// sent yet in its own thread.

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

class NoticeQueue
{
    // Notices in a row, their frames one after the other; never changed once published, so
    // that tools read them without a lock.
    struct Batch
    {
        quint64 first = 0;
        QByteArray bytes;
        // Where each frame ends in `bytes`.
        std::vector<int> ends;
    };
    using BatchPointer = std::shared_ptr<const Batch>;

public:
    // A monitoring tool's place in the queue, owned by its connection.
    struct Reader
    {
        // Asks the reader's own thread to take its notices; called from the queue's thread
        // while the reader is attached.
        std::function<void()> wake;
        // Set while a wake is on its way; the reader clears it before it takes.
        std::atomic<bool> wakeAsked{false};
        // Set by the reader when it left notices for later; the next round wakes it even if
        // nothing new came.
        std::atomic<bool> wantsMore{false};
        // Whether the last take reached the newest notice; the reader's thread only.
        bool caughtUp = true;
        // Sequence number of the next notice to send; only the reader's thread moves it.
        quint64 next = 0;
        // The batches of one take, kept for their room.
        std::vector<BatchPointer> batches;
    };

    // Notices kept for the tools that have not sent them yet, in bytes (a notice's frame and
    // where it ends), whatever their number: a burst of short notices is kept as whole as a few
    // long ones of the same size. Past the bound the oldest go, and a tool that had not sent
    // them counts them as dropped.
    static constexpr qint64 KeptBytes = 4 * 1024 * 1024;

    NoticeQueue() = default;
    ~NoticeQueue();
    NoticeQueue(const NoticeQueue&) = delete;
    NoticeQueue& operator=(const NoticeQueue&) = delete;

    // Any thread. Costs the same with one tool or a thousand, and never waits for a tool.
    void post(const QByteArray& frame);
    bool hasReaders() const { return m_readerCount.load(std::memory_order_acquire) > 0; }

    // The reader gets the notices posted from now on. Any thread.
    void attach(Reader* reader);
    // After this the queue no longer calls the reader's wake. Again is harmless.
    void detach(Reader* reader);

    // Appends to `out` the reader's next notices' frames, up to about `budget` bytes (at least
    // one frame when there is any). Returns how many it can no longer have: the queue let them
    // go before the reader took them. The reader's thread only.
    quint64 take(Reader* reader, QByteArray& out, qint64 budget);
    // How many the reader can no longer have, without taking any.
    quint64 missed(const Reader* reader) const;
    // The reader took what it had room for and wants the rest at the next round. Its thread.
    void askNextRound(Reader* reader);
    // The bytes a reader is handed a round, at most `most`: all readers together get a bounded
    // amount a second however many they are.
    qint64 shareOfRound(qint64 most) const;

    // Ends the waking thread and publishes what was posted; posting and taking still work, but
    // nobody is woken.
    void stop();

private:
    // Holds the batches' lock as a reader copying pointers does.
    friend class TestNoticeQueue;

    // What `notices` notices of `bytes` frame bytes in all hold, as counted against KeptBytes.
    static qint64 keptSize(qint64 bytes, size_t notices)
    {
        return bytes + qint64(notices) * qint64(sizeof(int));
    }
    // With the posting lock and the batches' lock held: the notices posted so far become a batch
    // the readers see.
    void publishPending();
    // With the posting lock held: publishes unless a reader holds the batches' lock, in which
    // case the notices wait for the next chance while they stay within what the queue keeps.
    void publishUnlessBusy();
    // Wakes every reader when notices came since the last round, else those that want more.
    void wakeReaders(bool fresh);
    // The pause between two rounds of wakes.
    static std::chrono::microseconds roundLength(int readers);
    void runWaker();

    // Posting: the notices not yet in a batch. Taken by posters and, once a round, the waker.
    std::mutex m_postMutex;
    QByteArray m_pendingBytes;
    std::vector<int> m_pendingEnds;
    // Sequence number of the next notice posted.
    quint64 m_posted = 0;

    // The published batches, oldest first. Readers hold this lock only to copy pointers.
    mutable std::mutex m_batchesMutex;
    std::deque<BatchPointer> m_batches;
    // Sequence numbers of the oldest notice kept and of the next one to be published.
    quint64 m_first = 0;
    quint64 m_end = 0;
    qint64 m_keptBytes = 0;

    // The waking thread: a round of wakes, then a pause in which notices gather.
    std::mutex m_wakerMutex;
    quint64 m_wokenUpTo = 0;
    quint64 m_postedUpTo = 0;
    // Set by a reader that wants more; read and cleared by the waker.
    std::atomic<bool> m_moreWanted{false};
    bool m_stopping = false;
    std::condition_variable m_postedSignal;
    std::thread m_waker;

    // Its own lock: a round of wakes holds it, the posters never take it.
    std::mutex m_readersMutex;
    std::unordered_set<Reader*> m_readers;
    std::atomic<int> m_readerCount{0};
};
