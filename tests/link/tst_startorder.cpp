// The order in which waiting connections get their threads: the newest first, the overdue
// oldest every other time.

#include "link/startorder.h"

#include <QtTest>

// Checks StartOrder through rows of add and take times. Each row queues its items before the first
// take, so time is only the numbers passed in and no clock is read. A second test drains the queue
// at once and reuses it.
class TestStartOrder : public QObject
{
    Q_OBJECT
private slots:
    void order_data();
    void order();
    void takeAllEmpties();
};

void TestStartOrder::order_data()
{
    // Items 1..n added at the given times; takes at the given times; the items they return.
    QTest::addColumn<QVector<qint64>>("added");
    QTest::addColumn<QVector<qint64>>("takenAt");
    QTest::addColumn<QVector<int>>("expected");

    QTest::newRow("one") << QVector<qint64>{0} << QVector<qint64>{0} << QVector<int>{1};
    QTest::newRow("newest first while none is overdue")
        << QVector<qint64>{0, 1, 2, 3} << QVector<qint64>{10, 20, 30, 40} << QVector<int>{4, 3, 2, 1};
    // At 700 items 1 to 3 have waited 700, 690 and 680, past the limit of 500, while 4 and 5
    // waited 100 and 90: oldest 1, newest 5, oldest 2, newest 4, then 3 is left.
    QTest::newRow("overdue oldest and newest take turns")
        << QVector<qint64>{0, 10, 20, 600, 610} << QVector<qint64>{700, 700, 700, 700, 700}
        << QVector<int>{1, 5, 2, 4, 3};
    // Item 1 has waited exactly 500 at the first take, which already counts as overdue.
    QTest::newRow("turns only while one is overdue")
        << QVector<qint64>{0, 400, 450, 460} << QVector<qint64>{500, 501, 502, 503}
        << QVector<int>{1, 4, 3, 2};
    QTest::newRow("a late arrival goes before the storm waiting")
        << QVector<qint64>{0, 0, 0, 100} << QVector<qint64>{100, 110} << QVector<int>{4, 3};
}

void TestStartOrder::order()
{
    QFETCH(QVector<qint64>, added);
    QFETCH(QVector<qint64>, takenAt);
    QFETCH(QVector<int>, expected);

    StartOrder<int> order(500);
    for (int i = 0; i < added.size(); ++i)
        order.add(i + 1, added.at(i));
    QVector<int> taken;
    for (qint64 now : takenAt)
        taken.append(order.take(now));
    QCOMPARE(taken, expected);
    // The last row takes two of four items, so there the queue must not be empty.
    QCOMPARE(order.empty(), taken.size() == added.size());
}

void TestStartOrder::takeAllEmpties()
{
    StartOrder<int> order(500);
    for (int i = 1; i <= 3; ++i)
        order.add(i, i);
    // Oldest first here, unlike take().
    QCOMPARE(order.takeAll(), (std::vector<int>{1, 2, 3}));
    QVERIFY(order.empty());
    order.add(7, 10);
    QCOMPARE(order.take(10), 7);
}

QTEST_APPLESS_MAIN(TestStartOrder)
#include "tst_startorder.moc"
