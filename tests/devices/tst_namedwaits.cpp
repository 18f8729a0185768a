// Named waits with the real event loop: compiled programs set, replace and cancel waits, and
// the device routing's 100 ms tick runs their bodies.
#include "devices/devicemanager.h"
#include "devices/routingservices.h"
#include "host/notificationcenter.h"
#include "interpreter/ast.h"
#include "model/controlflow.h"
#include "model/function.h"
#include "model/statements.h"
#include "tests/common/compiledprogram.h"

#include <QElapsedTimer>
#include <QtTest>

namespace {
// The data SEND_STRING sent to device 10001, as "port:data", from the traffic log.
class SentStrings
{
public:
    SentStrings()
    {
        NotificationCenter::instance()->setMonitorRelay([this](const QByteArray& notice) {
            static const QString prefix = QStringLiteral("send port command: port number is ");
            const QString text = QString::fromUtf8(notice.mid(1));
            if (quint8(notice.at(0)) != 6 || !text.startsWith(prefix))
                return;
            const QStringList parts = text.mid(prefix.size()).split(" and sended data is ");
            if (parts.size() == 2)
                lines << parts.at(0) + ':' + parts.at(1);
        });
    }
    ~SentStrings() { NotificationCenter::instance()->setMonitorRelay({}); }
    QStringList lines;
};

void runStart(CompiledProgram& program)
{
    ControlFlow::runBody(program.ast()->startList());
}

void callRoutine(CompiledProgram& program, const char* name)
{
    CallRoutine* routine = program.ast()->findCallRoutine(QLatin1String(name));
    QVERIFY2(routine, name);
    routine->execute(nullptr);
}

int pending()
{
    return DeviceManager::instance()->pendingWaits();
}
} // namespace

class TestNamedWaits : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        prepareTestProcess();
        RoutingServices::installForProcess();
    }
    void cleanup() { QCOMPARE(pending(), 0); }

    void sameNameFiresOnceAndCancels();
    void loopsAndCapturedNames();
    void handlerRecordIsSeenWhenTheWaitFires();
    void expiringTogetherRunInNameOrder();
    void bodiesCannotReArmTheirOwnName();
    void cancelledInTheSamePassDoesNotRun();
    void timesThatDoNotFit();
    void contextTakesItsWaitsAlong();
    void blockVariablesTakenAlong();
    void dueDuringAPanelQueryRunsRightAfterIt();
};

void TestNamedWaits::sameNameFiresOnceAndCancels()
{
    CompiledProgram program(
        "DEFINE_VARIABLE\nINTEGER HITS\nINTEGER DONE\n"
        "DEFINE_CALL 'ARM'\n{\n    WAIT 10 'A'\n    {\n        HITS = HITS + 1\n    }\n}\n"
        "DEFINE_CALL 'DROP'\n{\n    CANCEL_WAIT 'a'\n}\n"
        "DEFINE_CALL 'MARK'\n{\n    WAIT 12 'Z'\n    {\n        DONE = 1\n    }\n}\n");
    QVERIFY(program.isLoaded());
    QElapsedTimer clock;
    clock.start();
    callRoutine(program, "ARM");
    callRoutine(program, "ARM");
    QCOMPARE(pending(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(program.number("HITS"), 1.0, 10000);
    // Ten ticks: between 900 and 1000 ms after the WAIT. A tick that was due while the WAIT was
    // being set (the thread busy) comes at once and counts as the first, and the timer keeps its
    // beat after it: on a busy machine the tenth tick may come up to a tick sooner.
    QVERIFY2(clock.elapsed() >= 800, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(pending(), 0);

    // After it ran, the name is free again.
    callRoutine(program, "ARM");
    QCOMPARE(pending(), 1);
    callRoutine(program, "DROP");
    QCOMPARE(pending(), 0);
    callRoutine(program, "MARK");
    QTRY_COMPARE_WITH_TIMEOUT(program.number("DONE"), 1.0, 10000);
    QCOMPARE(program.number("HITS"), 1.0);
    QVERIFY(program.context->errors.isEmpty());
}

// Three iterations of an unnamed WAIT that takes I along: three waits, each with its own I.
// Without captured names the statement keeps one name: one wait, which reads J when it runs.
void TestNamedWaits::loopsAndCapturedNames()
{
    SentStrings sent;
    CompiledProgram program("DEFINE_VARIABLE\nINTEGER I\nINTEGER J\nINTEGER G\n"
                            "DEFINE_START\n"
                            "FOR (I = 1; I <= 3; I++)\n{\n    WAIT 5 #I\n    {\n"
                            "        SEND_STRING 10001:1:0, ITOA(I)\n        I = 50\n    }\n}\n"
                            "FOR (J = 1; J <= 3; J++)\n{\n    WAIT 5\n    {\n"
                            "        SEND_STRING 10001:2:0, ITOA(J)\n    }\n}\n");
    QVERIFY(program.isLoaded());
    QElapsedTimer clock;
    clock.start();
    runStart(program);
    QCOMPARE(pending(), 4);
    QTRY_COMPARE_WITH_TIMEOUT(sent.lines.size(), 4, 10000);
    // Five ticks: 400 to 500 ms, or down to 300 when the first tick was due already (above).
    QVERIFY2(clock.elapsed() >= 300, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(sent.lines, (QStringList{"1:1", "1:2", "1:3", "2:4"}));
    // The bodies changed their copies only.
    QCOMPARE(program.number("I"), 4.0);
    QVERIFY(program.context->errors.isEmpty());
}

void TestNamedWaits::handlerRecordIsSeenWhenTheWaitFires()
{
    SentStrings sent;
    CompiledProgram program("DEFINE_DEVICE\nPANEL = 10001:1:0\n"
                            "DEFINE_EVENT\nBUTTON_EVENT [PANEL, 5]\n{\n    PUSH:\n    {\n        WAIT 2\n"
                            "        {\n            SEND_STRING 10001:3:0, ITOA(BUTTON.INPUT.CHANNEL)\n"
                            "        }\n    }\n}\n");
    QVERIFY(program.isLoaded());
    program.ast()->doPush(10001, 1, 5, false);
    QCOMPARE(pending(), 1);
    QVERIFY(sent.lines.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(sent.lines, QStringList{"3:5"}, 10000);
    QVERIFY(program.context->errors.isEmpty());
}

void TestNamedWaits::expiringTogetherRunInNameOrder()
{
    SentStrings sent;
    CompiledProgram program("DEFINE_START\n"
                            "WAIT 3 'B'\n{\n    SEND_STRING 10001:4:0, 'B'\n}\n"
                            "WAIT 3 'A'\n{\n    SEND_STRING 10001:4:0, 'A'\n}\n"
                            "WAIT 0 'C'\n{\n    SEND_STRING 10001:4:0, 'C'\n}\n"
                            "WAIT -3 'D'\n{\n    SEND_STRING 10001:4:0, 'D'\n}\n");
    QVERIFY(program.isLoaded());
    runStart(program);
    QCOMPARE(pending(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(sent.lines.size(), 3, 10000);
    QCOMPARE(sent.lines, (QStringList{"4:C", "4:A", "4:B"}));
}

// The entry of a running wait stays until the pass ends: a WAIT of its own name in its body is
// a duplicate, and one set after cancelling the own name is removed with the entry.
void TestNamedWaits::bodiesCannotReArmTheirOwnName()
{
    CompiledProgram program(
        "DEFINE_VARIABLE\nINTEGER HITS\nINTEGER DONE\n"
        "DEFINE_START\n"
        "WAIT 1 'R'\n{\n    HITS = HITS + 1\n    WAIT 1 'R'\n    {\n        HITS = HITS + 100\n"
        "    }\n}\n"
        "WAIT 1 'S'\n{\n    HITS = HITS + 1\n    CANCEL_WAIT 'S'\n    WAIT 1 'S'\n    {\n"
        "        HITS = HITS + 100\n    }\n}\n"
        "WAIT 5 'Z'\n{\n    DONE = 1\n}\n");
    QVERIFY(program.isLoaded());
    runStart(program);
    QTRY_COMPARE_WITH_TIMEOUT(program.number("DONE"), 1.0, 10000);
    QCOMPARE(program.number("HITS"), 2.0);
}

void TestNamedWaits::cancelledInTheSamePassDoesNotRun()
{
    CompiledProgram program(
        "DEFINE_VARIABLE\nINTEGER HITS\nINTEGER DONE\n"
        "DEFINE_START\n"
        "WAIT 2 'A'\n{\n    CANCEL_WAIT 'B'\n}\n"
        "WAIT 2 'B'\n{\n    HITS = HITS + 1\n}\n"
        "WAIT 3 'C'\n{\n    CANCEL_ALL_WAIT\n    WAIT 1 'E'\n    {\n        DONE = 1\n    }\n}\n"
        "WAIT 3 'D'\n{\n    HITS = HITS + 10\n}\n");
    QVERIFY(program.isLoaded());
    runStart(program);
    QCOMPARE(pending(), 4);
    QTRY_COMPARE_WITH_TIMEOUT(program.number("DONE"), 1.0, 10000);
    QCOMPARE(program.number("HITS"), 0.0);
}

void TestNamedWaits::timesThatDoNotFit()
{
    CompiledProgram program("DEFINE_VARIABLE\nDOUBLE T\n"
                            "DEFINE_CALL 'SET'\n{\n    WAIT T 'W'\n    {\n        T = 0\n    }\n}\n");
    QVERIFY(program.isLoaded());
    auto* time = qobject_cast<Double*>(program.ast()->findGlobal("T"));
    QVERIFY(time);
    for (double value : {3e9, -3e9, 1e300}) {
        time->setValue(value);
        callRoutine(program, "SET");
        QCOMPARE(pending(), 0);
    }
    const QString wrong = QStringLiteral("Wrong wait time expression");
    QCOMPARE(program.context->errors, (QStringList{wrong, wrong, wrong}));
    time->setValue(2147483647.0);
    callRoutine(program, "SET");
    QCOMPARE(pending(), 1);
    DeviceManager::instance()->cancelAllWaits();
}

void TestNamedWaits::contextTakesItsWaitsAlong()
{
    {
        CompiledProgram program("DEFINE_VARIABLE\nINTEGER G\n"
                                "DEFINE_START\nWAIT 50 #G\n{\n    G = 1\n}\n");
        QVERIFY(program.isLoaded());
        runStart(program);
        QCOMPARE(pending(), 1);
    }
    QCOMPARE(pending(), 0);
}

// A body or handler that asks a silent panel waits in a nested event loop for several ticks. No
// body or handler runs inside it, but the time goes on: a wait or a timeline time that fell due
// meanwhile runs as soon as the query ends, not as many ticks late as the query took. Told by
// order, not by the clock: it runs before a wait of three ticks set when the query ended, where
// counting only the ticks outside the query would make it five ticks late.
void TestNamedWaits::dueDuringAPanelQueryRunsRightAfterIt()
{
    CompiledProgram program(
        "DEFINE_DEVICE\nTP = 10001:1:0\n"
        "DEFINE_VARIABLE\nINTEGER WAIT_ASKED\nINTEGER WAIT_DUE\nINTEGER LINE_ASKED\nINTEGER LINE_DUE\n"
        "INTEGER LATER\nLONG TIMES[2]\n"
        "DEFINE_START\n"
        "WAIT 1 'Q'\n{\n    IF ([TP, 5]) WAIT_ASKED = 2\n    ELSE WAIT_ASKED = 1\n"
        "    WAIT 3 'S'\n    {\n        LATER = 1\n    }\n}\n"
        "WAIT 6 'R'\n{\n    WAIT_DUE = 1 + LATER\n}\n"
        "DEFINE_CALL 'LINE'\n{\n    LATER = 0\n    TIMES[1] = 100\n    TIMES[2] = 600\n"
        "    TIMELINE_CREATE(3, TIMES, 2, TIMELINE_ABSOLUTE, TIMELINE_ONCE)\n}\n"
        "DEFINE_EVENT\n"
        "TIMELINE_EVENT [3]\n{\n    IF (TIMELINE.SEQUENCE == 1)\n    {\n"
        "        IF ([TP, 6]) LINE_ASKED = 2\n        ELSE LINE_ASKED = 1\n"
        "        WAIT 3 'T'\n        {\n            LATER = 1\n        }\n    }\n"
        "    ELSE LINE_DUE = 1 + LATER\n}\n");
    QVERIFY(program.isLoaded());
    runStart(program);
    QTRY_COMPARE_WITH_TIMEOUT(program.number("WAIT_ASKED"), 1.0, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(program.number("WAIT_DUE") != 0, 20000);
    QCOMPARE(program.number("WAIT_DUE"), 1.0);
    QTRY_COMPARE_WITH_TIMEOUT(program.number("LATER"), 1.0, 20000);

    callRoutine(program, "LINE");
    QTRY_COMPARE_WITH_TIMEOUT(program.number("LINE_ASKED"), 1.0, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(program.number("LINE_DUE") != 0, 20000);
    QCOMPARE(program.number("LINE_DUE"), 1.0);
    QTRY_COMPARE_WITH_TIMEOUT(program.number("LATER"), 1.0, 20000);
    QVERIFY(program.context->errors.isEmpty());
}

QTEST_GUILESS_MAIN(TestNamedWaits)
// A block run often enough to open its variables at once (STACK_VAR S from 0 on every run,
// LOCAL_VAR L kept across runs and calls) arms a WAIT: the body sees copies of the parameter
// and of the block variables as they stood, and its own blocks run in the wait's scope, again
// at once from their fourth run on, and in a second wait of the same shape.
void TestNamedWaits::blockVariablesTakenAlong()
{
    SentStrings sent;
    CompiledProgram program("DEFINE_VARIABLE\nINTEGER N\nINTEGER M\n"
                            "DEFINE_FUNCTION INTEGER F(INTEGER X)\n{\n"
                            "    STACK_VAR INTEGER I\n"
                            "    FOR (I = 1; I <= 6; I++)\n    {\n"
                            "        STACK_VAR INTEGER S\n        LOCAL_VAR INTEGER L\n"
                            "        S = S + I\n        L = L + 1\n        M = L\n"
                            "        IF (I == 6)\n        {\n"
                            "            WAIT 2 #X\n            {\n"
                            "                STACK_VAR INTEGER J\n"
                            "                FOR (J = 1; J <= 6; J++)\n                {\n"
                            "                    STACK_VAR INTEGER T\n"
                            "                    T = T + S + J\n                    N = N + T\n"
                            "                }\n"
                            "                SEND_STRING 10001:1:0, \"ITOA(X), ':', ITOA(S), ':', ITOA(L), ':', ITOA(N)\"\n"
                            "            }\n        }\n    }\n    RETURN M\n}\n"
                            "DEFINE_CALL 'AGAIN'\n{\n    N = F(5)\n}\n"
                            "DEFINE_START\nN = F(3)\n");
    QVERIFY(program.isLoaded());
    runStart(program);
    QCOMPARE(program.number("N"), 6.0);
    QTRY_COMPARE_WITH_TIMEOUT(sent.lines, QStringList{"1:3:6:6:63"}, 10000);
    callRoutine(program, "AGAIN");
    QCOMPARE(program.number("N"), 12.0);
    QTRY_COMPARE_WITH_TIMEOUT(sent.lines, (QStringList{"1:3:6:6:63", "1:5:6:12:69"}), 10000);
    QVERIFY(program.context->errors.isEmpty());
}

#include "tst_namedwaits.moc"
