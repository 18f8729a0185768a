/*
 * Checks how button and level states are merged into records and how the records become a binary
 * blob. Table rows pair a script with the expected text: apply plays the script into a new saver,
 * and describe turns its records back into text. The blob tests call the saver directly and read
 * the bytes back as 32-bit integers. The last test reaches savers through a context, by id.
 */
#include "interpreter/ast.h"
#include "model/buttonstatussaver.h"
#include "tests/common/contextfixture.h"

#include <QDataStream>
#include <QtTest>

namespace {
// Applies operations written as "s code value from to", "b code value ch,ch,..." and
// "l level value", separated by ';'.
void apply(ButtonStatusSaver& saver, const QString& script)
{
    for (const QString& step : script.split(';', Qt::SkipEmptyParts)) {
        // simplified() drops the blank left after ';', which would otherwise become an empty first
        // field.
        const QStringList f = step.simplified().split(' ');
        if (f[0] == "s") {
            saver.setStatus(f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt());
        } else if (f[0] == "b") {
            QVector<int> channels;
            // value(3) gives an empty string when the field is missing, so "b 4 0" passes an empty
            // list.
            for (const QString& c : f.value(3).split(',', Qt::SkipEmptyParts))
                channels << c.toInt();
            saver.setButtonsStatus(f[1].toInt(), f[2].toInt(), channels);
        } else {
            saver.setLevel(f[1].toInt(), f[2].toInt());
        }
    }
}

// "kind:code:value:from:to" for single and range records, "kind:code:value:[a,b]" for lists.
QStringList describe(const ButtonStatusSaver& saver)
{
    QStringList out;
    // A level has no type of its own here: it shows as a single record with code 0 and value 0,
    // the channel as from and the level as to, so "l 3 200" reads 0:0:0:3:200.
    for (const auto& record : saver.records()) {
        QString head = QStringLiteral("%1:%2:%3:").arg(record->kind).arg(record->code).arg(record->value);
        if (auto* single = dynamic_cast<const SingleBtnStatus*>(record.get()))
            out << head + QStringLiteral("%1:%2").arg(single->from).arg(single->to);
        else if (auto* range = dynamic_cast<const RangeBtnStatus*>(record.get()))
            out << head + QStringLiteral("%1:%2").arg(range->from).arg(range->to);
        else if (auto* list = dynamic_cast<const BtnsStatus*>(record.get())) {
            QStringList channels;
            for (int c : list->channels)
                channels << QString::number(c);
            out << head + '[' + channels.join(',') + ']';
        }
    }
    return out;
}

QVector<qint32> ints(const QByteArray& blob)
{
    QDataStream in(blob);
    in.setVersion(QDataStream::Qt_5_4);
    QVector<qint32> values;
    while (!in.atEnd()) {
        qint32 v;
        in >> v;
        values << v;
    }
    return values;
}
} // namespace

class TestButtonStatusSaver : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { prepareTestProcess(); }

    void records_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("single updated") << "s 5 1 0 0; s 5 0 0 0" << QStringList{"0:5:0:0:0"};
        QTest::newRow("code 0 ignored") << "s 0 1 0 0; b 0 1 1,2; l 0 5" << QStringList{};
        // Ranges are matched by their ends, so the second step changes the record's code from 12
        // to 13 instead of adding a record.
        QTest::newRow("range takes new code") << "s 12 1 11 15; s 13 1 11 15" << QStringList{"1:13:1:11:15"};
        // This row and the next two fall back to a single record, in which both ends are stored as
        // 0.
        QTest::newRow("reversed range is single") << "s 7 1 15 11" << QStringList{"0:7:1:0:0"};
        QTest::newRow("equal ends are single") << "s 5 1 5 5" << QStringList{"0:5:1:0:0"};
        QTest::newRow("end 0 is single") << "s 5 1 -3 0" << QStringList{"0:5:1:0:0"};
        // Channel order matters: the first two lists share a record, which takes code 22, while
        // the reversed list gets its own.
        QTest::newRow("list by equal channels") << "b 21 1 21,22,23; b 22 1 21,22,23; b 23 1 23,22,21"
                                                << QStringList{"2:22:1:[21,22,23]", "2:23:1:[23,22,21]"};
        QTest::newRow("empty list is single") << "s 4 1 0 0; b 4 0" << QStringList{"0:4:0:0:0"};
        QTest::newRow("level updated") << "l 3 128; l 3 200" << QStringList{"0:0:0:3:200"};
        // Code 5 and level channel 5 do not collide, and an update keeps the record's place in the
        // order.
        QTest::newRow("levels and channels apart")
            << "l 5 9; s 5 1 0 0; l 5 10; s 5 0 0 0" << QStringList{"0:0:0:5:10", "0:5:0:0:0"};
        QTest::newRow("creation order") << "s 9 1 0 0; s 2 1 1 4; b 3 1 3,4; l 1 1"
                                        << QStringList{"0:9:1:0:0", "1:2:1:1:4", "2:3:1:[3,4]", "0:0:0:1:1"};
    }
    void records()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, expected);
        ButtonStatusSaver saver;
        apply(saver, script);
        QCOMPARE(describe(saver), expected);
    }

    void blob()
    {
        ButtonStatusSaver saver;
        QVERIFY(saver.serialize().isEmpty());

        saver.setStatus(7, 1, 0, 0);
        QByteArray blob = saver.serialize();
        // Two header integers and five for the record, 4 bytes each: 7 * 4 = 28.
        QCOMPARE(blob.size(), 28);
        QCOMPARE(ints(blob), (QVector<qint32>{1, 1, 0, 7, 1, 0, 0}));

        saver.setButtonsStatus(21, 1, {21, 22, 23});
        QCOMPARE(ints(saver.serialize()), (QVector<qint32>{1, 2, 0, 7, 1, 0, 0, 2, 21, 1, 3, 21, 22, 23}));
    }

    // Records of 20 bytes each, 5000 bytes in all: the blob stops after the first record that
    // takes it past 4080 bytes, and its count says how many it really carries.
    void blobPastLimit()
    {
        ButtonStatusSaver saver;
        for (int code = 1; code <= 250; ++code)
            saver.setStatus(code, 1, 0, 0);
        const QByteArray blob = saver.serialize();
        // 203 records end at 8 + 203 * 20 = 4068 bytes, still within the limit; the 204th takes
        // the blob to 4088 and is the last.
        const int written = (4080 - 8) / 20 + 1;
        QCOMPARE(blob.size(), 8 + 20 * written);
        const QVector<qint32> values = ints(blob);
        QCOMPARE(values.at(1), written);
        QCOMPARE(values.size(), 2 + 5 * written);
        QCOMPARE(values.last(), 0);
        QCOMPARE(values.at(values.size() - 4), written); // code of the last record carried
    }

    void ownedByContext()
    {
        ContextFixture context;
        ButtonStatusSaver* saver = context.ast->buttonStatusSaver(10001);
        QVERIFY(saver);
        QCOMPARE(context.ast->buttonStatusSaver(10001), saver);
        QVERIFY(context.ast->buttonStatusSaver(10002) != saver);
        QVERIFY(!saver->parent());
        // The level goes in through the context and has to land in the saver fetched above under
        // the same id.
        context.ast->handleLevel(10001, 2, 77);
        QCOMPARE(describe(*saver), QStringList{"0:0:0:2:77"});
    }
};

QTEST_GUILESS_MAIN(TestButtonStatusSaver)
#include "tst_buttonstatussaver.moc"
