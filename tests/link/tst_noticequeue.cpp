// The shared queue of notices for the monitoring tools, without a runtime: a burst is posted
// with no work per tool and without waiting for any of them, what is kept is bounded in bytes
// however many notices they are, and a tool that left notices for later is woken for them at the
// next round.

#include "link/noticequeue.h"
#include "tests/common/progresswait.h"

#include <QtTest>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace {
QByteArray numbered(int i)
{
    return "notice-" + QByteArray::number(i) + ";";
}

// A reader whose wakes are counted, with the threads they came from.
struct CountedReader
{
    CountedReader()
    {
        reader.wake = [this] {
            wakes.fetch_add(1);
            std::lock_guard<std::mutex> lock(mutex);
            threads.insert(std::this_thread::get_id());
        };
    }
    // What the reader's thread does when woken: takes up to `budget` bytes.
    QByteArray take(NoticeQueue& queue, qint64 budget)
    {
        reader.wakeAsked.store(false);
        QByteArray out;
        queue.take(&reader, out, budget);
        return out;
    }
    NoticeQueue::Reader reader;
    std::atomic<int> wakes{0};
    std::mutex mutex;
    std::set<std::thread::id> threads;
};
} // namespace

class TestNoticeQueue : public QObject
{
    Q_OBJECT
private slots:
    void burstWakesEachToolOnceFromTheWaker();
    void keptInBytesWhateverTheCount_data();
    void keptInBytesWhateverTheCount();
    void postingDoesNotWaitForAReader();
    void toolBehindIsWokenAgainAlone();
    void quietBatchesHoldOnlyTheirBytes();
};

void TestNoticeQueue::burstWakesEachToolOnceFromTheWaker()
{
    constexpr int Readers = 1000;
    constexpr int Notices = 20000;
    NoticeQueue queue;
    std::vector<std::unique_ptr<CountedReader>> readers;
    for (int i = 0; i < Readers; ++i) {
        readers.push_back(std::make_unique<CountedReader>());
        queue.attach(&readers.back()->reader);
    }
    for (int i = 1; i <= Notices; ++i)
        queue.post(numbered(i));
    // No reader takes, so none asks to be woken again: each is woken once, however many came.
    const auto woken = [&] {
        return int(std::count_if(readers.begin(), readers.end(), [](const auto& r) { return r->wakes > 0; }));
    };
    QVERIFY2(waitUntilAtLeast(woken, Readers), qPrintable(QString::number(woken())));
    queue.stop();
    for (const auto& reader : readers) {
        QCOMPARE(reader->wakes.load(), 1);
        // Never the poster's thread: posting does no work per tool.
        QVERIFY(!reader->threads.count(std::this_thread::get_id()));
    }
    // A few hundred kilobytes of short notices: all of them kept, whole and in order.
    QByteArray kept;
    QCOMPARE(queue.take(&readers.front()->reader, kept, qint64(1) << 30), quint64(0));
    QCOMPARE(kept.count(';'), Notices);
    QVERIFY(kept.startsWith(numbered(1)) && kept.endsWith(numbered(Notices)));
    for (auto& reader : readers)
        queue.detach(&reader->reader);
}

void TestNoticeQueue::keptInBytesWhateverTheCount_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("allKept");
    // A notice's frame is at least ten bytes; where each ends is kept too.
    QTest::newRow("many short notices within the bytes") << 16 << 100000 << true;
    QTest::newRow("long notices past the bytes") << 1024 << 6000 << false;
    QTest::newRow("short notices past the bytes") << 16 << 300000 << false;
}

void TestNoticeQueue::keptInBytesWhateverTheCount()
{
    QFETCH(int, size);
    QFETCH(int, count);
    QFETCH(bool, allKept);
    NoticeQueue queue;
    CountedReader reader;
    queue.attach(&reader.reader);
    const auto notice = [size](int i) {
        return numbered(i).prepend(QByteArray(size - numbered(i).size(), 'x'));
    };
    for (int i = 1; i <= count; ++i)
        queue.post(notice(i));
    queue.stop();
    QByteArray kept;
    const quint64 lost = queue.take(&reader.reader, kept, qint64(1) << 30);
    const int keptCount = kept.count(';');
    QCOMPARE(int(lost) + keptCount, count);
    QCOMPARE(lost == 0, allKept);
    // The newest, in order, within the bytes kept, counting where each ends.
    QVERIFY(kept.startsWith(notice(int(lost) + 1)) && kept.endsWith(notice(count)));
    QCOMPARE(kept.size(), keptCount * size);
    QVERIFY2(qint64(keptCount) * (size + qint64(sizeof(int))) <= NoticeQueue::KeptBytes,
             qPrintable(QString::number(keptCount)));
    queue.detach(&reader.reader);
}

void TestNoticeQueue::postingDoesNotWaitForAReader()
{
    constexpr int Notices = 5000;
    NoticeQueue queue;
    CountedReader reader;
    queue.attach(&reader.reader);
    // A reader copying the batches' pointers holds their lock; with a thousand tools' threads on
    // a few cores it may hold it for a long while, waiting for a core.
    // The poster is slow on a loaded machine, but it never stops while the lock is held.
    std::unique_lock<std::mutex> held(queue.m_batchesMutex);
    std::atomic<int> postedCount{0};
    auto posted = std::async(std::launch::async, [&queue, &postedCount] {
        for (int i = 1; i <= Notices; ++i) {
            queue.post(numbered(i));
            postedCount.fetch_add(1);
        }
    });
    const bool done = waitUntilAtLeast([&postedCount] { return postedCount.load(); }, Notices);
    held.unlock();
    posted.wait();
    QVERIFY2(done, "the poster waited for the reader");
    // What gathered meanwhile is published at the next round, in order.
    QByteArray all;
    QVERIFY2(
        waitUntilAtLeast([&] { return (all += reader.take(queue, qint64(1) << 30)).count(';'); }, Notices),
        qPrintable(QString::number(all.count(';'))));
    QVERIFY(all.startsWith(numbered(1)) && all.endsWith(numbered(Notices)));
    queue.detach(&reader.reader);
}

void TestNoticeQueue::toolBehindIsWokenAgainAlone()
{
    NoticeQueue queue;
    CountedReader behind, caughtUp, marker;
    queue.attach(&behind.reader);
    queue.attach(&caughtUp.reader);
    queue.attach(&marker.reader);
    for (int i = 1; i <= 10; ++i)
        queue.post(numbered(i));
    // A post that finds the batches busy leaves its notices to the waker's next round: the
    // tools may be woken for the first few before the rest are published.
    const auto published = [&queue] {
        std::lock_guard<std::mutex> lock(queue.m_batchesMutex);
        return queue.m_end;
    };
    const auto roundsStarted = [&queue] {
        std::lock_guard<std::mutex> lock(queue.m_wakerMutex);
        return queue.m_wokenUpTo == 10;
    };
    QTRY_VERIFY_WITH_TIMEOUT(published() == 10 && roundsStarted() && behind.wakes == 1 && caughtUp.wakes == 1,
                             30000);
    // The round that took up the last notices may still be waking readers, and would wake one
    // that took them meanwhile. A third reader asks for two rounds in turn: the second starts
    // after that one ended.
    for (int round = 0; round < 2; ++round) {
        const int wakes = marker.wakes.load();
        marker.take(queue, qint64(1) << 20);
        queue.askNextRound(&marker.reader);
        QTRY_VERIFY_WITH_TIMEOUT(marker.wakes.load() > wakes, 30000);
    }

    // One takes a single notice and asks for the rest; the other takes them all.
    QCOMPARE(behind.take(queue, 1), numbered(1));
    QVERIFY(!behind.reader.caughtUp);
    queue.askNextRound(&behind.reader);
    QCOMPARE(caughtUp.take(queue, qint64(1) << 20).count(';'), 10);
    QVERIFY(caughtUp.reader.caughtUp);

    // Nothing new was posted: the next round wakes only the one that asked.
    QTRY_COMPARE_WITH_TIMEOUT(behind.wakes.load(), 2, 30000);
    QCOMPARE(behind.take(queue, qint64(1) << 20).count(';'), 9);
    QVERIFY(behind.reader.caughtUp);
    queue.stop();
    QCOMPARE(caughtUp.wakes.load(), 1);
    queue.detach(&behind.reader);
    queue.detach(&caughtUp.reader);
    queue.detach(&marker.reader);
}

// Notices that come one at a time are published a few at a time; each batch then holds the
// room of its notices, not that of a burst: the queue keeps batches by their bytes.
void TestNoticeQueue::quietBatchesHoldOnlyTheirBytes()
{
    constexpr int Notices = 2000;
    NoticeQueue queue;
    CountedReader reader;
    queue.attach(&reader.reader);
    for (int i = 1; i <= Notices; ++i) {
        queue.post(numbered(i));
        std::lock_guard<std::mutex> posting(queue.m_postMutex);
        std::lock_guard<std::mutex> batches(queue.m_batchesMutex);
        queue.publishPending();
    }
    qint64 held = 0;
    qint64 bytes = 0;
    {
        std::lock_guard<std::mutex> batches(queue.m_batchesMutex);
        for (const auto& batch : queue.m_batches) {
            held += batch->bytes.capacity();
            bytes += batch->bytes.size();
        }
    }
    QVERIFY2(held <= 2 * bytes + 64 * 1024,
             qPrintable(QStringLiteral("%1 held for %2").arg(held).arg(bytes)));
    QByteArray kept;
    QCOMPARE(queue.take(&reader.reader, kept, qint64(1) << 30), quint64(0));
    QCOMPARE(kept.count(';'), Notices);
    queue.stop();
    queue.detach(&reader.reader);
}

QTEST_GUILESS_MAIN(TestNoticeQueue)
#include "tst_noticequeue.moc"
