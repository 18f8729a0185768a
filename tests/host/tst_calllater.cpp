/*
 * Checks that callLater calls a member function once with its arguments, no sooner than its delay,
 * in the order of the delays, and leaves a deleted object alone.
 */
#include "host/calllater.h"

#include <QElapsedTimer>
#include <QtTest>

class Recorder : public QObject
{
    Q_OBJECT
public:
    void record(int a, int b)
    {
        calls.append(qMakePair(a, b));
        elapsed.append(clock.elapsed());
    }
    QVector<QPair<int, int>> calls;
    QVector<qint64> elapsed;
    QElapsedTimer clock;
};

class TestCallLater : public QObject
{
    Q_OBJECT
private slots:
    void runsOnceAfterTheDelayInOrder()
    {
        Recorder recorder;
        recorder.clock.start();
        // The longer delay is asked for first, so finding 1 before 2 shows that the delay sets the
        // order, not the order of the calls.
        callLater(80, &Recorder::record, 2, 20, &recorder);
        callLater(40, &Recorder::record, 1, 10, &recorder);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.calls.size(), 2, 10000);
        QCOMPARE(recorder.calls.at(0), qMakePair(1, 10));
        QCOMPARE(recorder.calls.at(1), qMakePair(2, 20));
        QVERIFY(recorder.elapsed.at(0) >= 40);
        QVERIFY(recorder.elapsed.at(1) >= 80);
        // Well past both delays: a timer that repeated would have added a third call by now.
        QTest::qWait(150);
        QCOMPARE(recorder.calls.size(), 2);
    }

    void skipsAnObjectThatDied()
    {
        auto* recorder = new Recorder;
        callLater(30, &Recorder::record, 1, 1, recorder);
        delete recorder;
        // Nothing to observe but the absence of a crash once the timer fires.
        QTest::qWait(100);
        Recorder survivor;
        callLater(0, &Recorder::record, 5, 6, &survivor);
        QTRY_COMPARE_WITH_TIMEOUT(survivor.calls.size(), 1, 10000);
    }
};

QTEST_GUILESS_MAIN(TestCallLater)
#include "tst_calllater.moc"
