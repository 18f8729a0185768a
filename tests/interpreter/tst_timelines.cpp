// Timelines stepped tick by tick, what their handlers see and may do, and the timeline
// built-ins' results and messages.
#include "interpreter/ast.h"
#include "interpreter/stepcounter.h"
#include "interpreter/timeline.h"
#include "model/array.h"
#include "model/double.h"
#include "model/eventhandlers.h"
#include "model/programevents.h"
#include "model/structtype.h"
#include "tests/builtins/builtintest.h"
#include "tests/common/contextfixture.h"

#include <QtTest>

#include <functional>

using namespace BuiltinTest;

namespace {
// A TIMELINE_EVENT handler for every timeline: records what the TIMELINE record shows as
// "tick:id:sequence:time:repetition" and runs a hook.
class TimelineRecorder : public EventHandler
{
public:
    explicit TimelineRecorder(NodeOwner* parent) : EventHandler(parent) {}
    // Runs inside a step, so the record is read while the handler's own locals exist. The type
    // check must come first, because the cast to TimelineEvent further down relies on it.
    void handle(CustomEvent* event) override
    {
        if (!event || event->type() != ProgramEventType::Timeline)
            return;
        AST* ast = AST::instance();
        // The values come from the TIMELINE record that script code would see, not from the event,
        // so each expected string also checks how that record is filled. A missing record or a
        // member that is no Double shows as "?", which matches no expected string.
        auto* record = qobject_cast<StructType*>(ast->findLocal(QStringLiteral("TIMELINE")));
        auto field = [record](const char* name) {
            auto* number = record ? qobject_cast<Double*>(record->member(QLatin1String(name))) : nullptr;
            return number ? QString::number(number->value()) : QStringLiteral("?");
        };
        seen << QStringLiteral("%1:%2:%3:%4:%5")
                    .arg(tick)
                    .arg(field("ID"), field("SEQUENCE"), field("TIME"), field("REPETITION"));
        const auto* timeline = static_cast<const TimelineEvent*>(event);
        // The handler cannot stop the test itself, so a wrong port or device adds an extra entry,
        // and the comparison of the whole list then fails.
        if (event->port != timeline->timelineId || event->device != 0)
            seen << QStringLiteral("wrong address");
        // The hook comes after the recording, so whatever it kills, creates or pauses cannot alter
        // the entry for the event that triggered it.
        if (hook)
            hook(*timeline);
    }
    int kind() const override { return HandlerKind::Timeline; }
    void write(QDataStream&) const override {}
    void read(QDataStream&) override {}

    // Advanced by stepTo() alone. It stays 0 when the real timer does the stepping, and the last
    // test counts on that.
    int tick = 0;
    QStringList seen;
    std::function<void(const TimelineEvent&)> hook;
};

// Puts a timeline in the table directly, without timeline_create, so the times are used as given:
// {30, 60} means 30 ms and 60 ms after the start. The pointer returned is good only while the
// timeline is in the table; a one-shot timeline leaves it after its last time.
Timeline* addTimeline(AST* ast, int id, const QVector<int>& times, bool repeat)
{
    auto* timeline = new Timeline(ast);
    timeline->setId(id);
    timeline->setTimes(times);
    timeline->setRelative(false);
    timeline->setRepeat(repeat);
    timeline->reset();
    ast->addTimeline(timeline);
    return timeline;
}

// The timelines' clock while a test steps them by hand: it moves one step a tick, so a test
// thread the machine holds back between two ticks does not make a tick count twice.
qint64 g_now = 0;
// g_now is not set back between tests, so a later test starts from a higher value. The expected
// results depend only on the time passed since a timeline began.
qint64 steppedClock()
{
    return g_now;
}

// lastTick is an absolute tick number, not a count: stepTo(50) after stepTo(2) makes 48 steps. The
// tick and the clock move on before the step, so a handler records the tick it runs in, and the
// first step already sees one StepMs gone by.
void stepTo(AST* ast, TimelineRecorder* recorder, int lastTick)
{
    while (recorder->tick < lastTick) {
        ++recorder->tick;
        g_now += Timeline::StepMs;
        ast->stepTimelines();
    }
}

Function* builtin(AST* ast, const char* name)
{
    return ast->findFunction(QLatin1String(name));
}

// Gives NaN when the return value is no Double, which equals none of the numbers the tests expect.
double resultOf(Function* function)
{
    auto* number = qobject_cast<Double*>(function->returnValue().data());
    return number ? number->value() : qQNaN();
}

// The result is read from the function object, which keeps its last value when a call is refused,
// as createRefusals() shows. A result alone therefore does not prove that the call went through;
// the error list has to be looked at too.
double callFor(AST* ast, const char* name, const QStringList& tokens)
{
    Function* function = builtin(ast, name);
    call(function, tokens);
    return resultOf(function);
}
} // namespace

class TestTimelines : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { prepareTestProcess(); }
    // Every test but the one that runs the real timer steps by hand.
    void init()
    {
        // Compared by name, so renaming that test means changing this string as well. With the
        // stepped clock, the timer would run against a time that stands still.
        if (qstrcmp(QTest::currentTestFunction(), "createdTimelineFiresThroughTheTimer") != 0)
            StepCounter::setClock(steppedClock);
    }
    // Runs after every test and data row, failed ones included, so the timer test, which sets no
    // clock of its own, does not inherit the stepped one.
    void cleanup() { StepCounter::setClock(nullptr); }

    void stepping_data();
    void stepping();
    void pausedTimelineStandsStill();
    void handlersChangeTheTableDuringTheWalk();

    void createResults_data();
    void createResults();
    void createRefusals_data();
    void createRefusals();
    void relativeTimesAreSummed();
    void killActivePauseRestart();
    void identifiersAreReadDifferently();
    void createdTimelineFiresThroughTheTimer();
};

void TestTimelines::stepping_data()
{
    QTest::addColumn<QVector<int>>("times");
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("goneAtEnd");
    // Where the timeline is gone at the end the column holds -1 and is not read.
    QTest::addColumn<int>("repetitions");

    // A tick is 10 ms, so 100, 250 and 1000 ms come due at ticks 10, 25 and 100. The timeline
    // leaves the table in the same tick as its last event.
    QTest::newRow("once, three times")
        << QVector<int>{100, 250, 1000} << false << 100
        << QStringList{"10:1:1:100:0", "25:1:2:250:0", "100:1:3:1000:0"} << true << -1;
    QTest::newRow("once, not gone before the last")
        << QVector<int>{100, 250, 1000} << false << 99 << QStringList{"10:1:1:100:0", "25:1:2:250:0"} << false
        << 0;
    // At tick 2, 20 ms have passed and the 15 fires 5 ms late. Those 5 ms count towards the next
    // round, so tick 3 reaches exactly 15 and fires again. Nothing is left over then, and the
    // third event waits until tick 5, at 20 ms.
    QTest::newRow("overshoot carried") << QVector<int>{15} << true << 5
                                       << QStringList{"2:1:1:20:0", "3:1:1:15:1", "5:1:1:20:2"} << false << 3;
    // The sequence is the position in the times, not the order of firing, so the 20 reports 2 and
    // comes first. The round ends when the 50 has fired at tick 5, and the next one brings the 20
    // at tick 7 and the 50 at tick 10.
    QTest::newRow("repeat, times out of order")
        << QVector<int>{50, 20} << true << 10
        << QStringList{"2:1:2:20:0", "5:1:1:50:0", "7:1:2:20:1", "10:1:1:50:1"} << false << 2;
    QTest::newRow("equal times, lower index first")
        << QVector<int>{30, 30} << false << 3 << QStringList{"3:1:1:30:0", "3:1:2:30:0"} << true << -1;
    // TIME shows the time elapsed, here 10 ms after one tick, and not the time asked for.
    QTest::newRow("zero and negative at the first tick")
        << QVector<int>{0, -5} << false << 1 << QStringList{"1:1:1:10:0", "1:1:2:10:0"} << true << -1;
    QTest::newRow("no times, once") << QVector<int>{} << false << 1 << QStringList{} << true << -1;
    // With no times to wait for, each tick completes a round: four ticks, four repetitions and no
    // event.
    QTest::newRow("no times, repeat") << QVector<int>{} << true << 4 << QStringList{} << false << 4;
}

void TestTimelines::stepping()
{
    QFETCH(QVector<int>, times);
    QFETCH(bool, repeat);
    QFETCH(int, ticks);
    QFETCH(QStringList, events);
    QFETCH(bool, goneAtEnd);
    QFETCH(int, repetitions);
    ContextFixture context;
    auto* recorder = new TimelineRecorder(context.ast);
    context.ast->addEventHandler(recorder);
    Timeline* timeline = addTimeline(context.ast, 1, times, repeat);

    stepTo(context.ast, recorder, ticks);
    QCOMPARE(recorder->seen, events);
    QCOMPARE(context.ast->timeline(1) == nullptr, goneAtEnd);
    // The pointer may be used only while the timeline is still in the table.
    if (!goneAtEnd)
        QCOMPARE(timeline->repetitionCount(), qint64(repetitions));
    QVERIFY(context.errors.isEmpty());
}

void TestTimelines::pausedTimelineStandsStill()
{
    ContextFixture context;
    auto* recorder = new TimelineRecorder(context.ast);
    context.ast->addEventHandler(recorder);
    Timeline* timeline = addTimeline(context.ast, 4, {30, 60}, false);
    stepTo(context.ast, recorder, 2);
    timeline->pause();
    // The clock moves on by 480 ms here, but none of it may count for the paused timeline: both
    // times stay at the 20 ms reached at tick 2.
    stepTo(context.ast, recorder, 50);
    QVERIFY(recorder->seen.isEmpty());
    QCOMPARE(timeline->elapsed(0), qint64(20));
    QCOMPARE(timeline->elapsed(1), qint64(20));
    // An index outside the two times is allowed: 7 gives 0 elapsed and -1 counts as not fired.
    QCOMPARE(timeline->elapsed(7), qint64(0));
    QVERIFY(!timeline->hasFired(-1));
    timeline->restart();
    // 10 ms more for time 1, 40 more for time 2: on schedule from where it stopped.
    stepTo(context.ast, recorder, 54);
    QCOMPARE(recorder->seen, (QStringList{"51:4:1:30:0", "54:4:2:60:0"}));
    QVERIFY(!context.ast->timeline(4));
}

// Handlers kill, create and pause timelines while the tick walks the table: a killed one fires
// no more, one created meanwhile starts at the next tick, a paused one stops at once.
void TestTimelines::handlersChangeTheTableDuringTheWalk()
{
    ContextFixture context;
    AST* ast = context.ast;
    auto* recorder = new TimelineRecorder(ast);
    ast->addEventHandler(recorder);
    // Timelines 1 and 3 have two times due in the same tick, so the handler of the first event can
    // act before the second one fires.
    addTimeline(ast, 1, {10, 10}, true);
    addTimeline(ast, 2, {10}, true);
    addTimeline(ast, 3, {10, 10}, true);
    // A QPointer turns null when its object is deleted, so the check after the step shows whether
    // the new timeline 2 outlived the killing of the old one.
    QPointer<Timeline> replaced;
    recorder->hook = [&](const TimelineEvent& event) {
        // The conditions on tick and sequence make each change happen once.
        if (recorder->tick == 1 && event.timelineId == 1 && event.sequence == 1) {
            ast->killTimeline(1);                       // itself: its second time does not fire
            ast->killTimeline(2);                       // a later one: it does not fire at all
            replaced = addTimeline(ast, 2, {10}, true); // a new 2: not stepped in this tick
            addTimeline(ast, 0, {10}, false);           // below the walk's position: next tick
        }
        if (recorder->tick == 1 && event.timelineId == 3 && event.sequence == 1)
            ast->timeline(3)->pause(); // its second time waits for the restart
    };
    stepTo(ast, recorder, 1);
    QCOMPARE(recorder->seen, (QStringList{"1:1:1:10:0", "1:3:1:10:0"}));
    QVERIFY(replaced);
    // Still 0 after tick 1, although timeline 2 comes after timeline 1 in the walk: the new one
    // was not stepped in place of the old.
    QCOMPARE(replaced->elapsed(0), qint64(0));

    recorder->hook = nullptr;
    ast->timeline(3)->restart();
    recorder->seen.clear();
    stepTo(ast, recorder, 2);
    // Timelines are walked by ascending id, so the new 0 comes first. Timeline 3 reports 10 ms and
    // not 20 for its second time, because the pause came before that time had counted tick 1. Its
    // first time does not fire again until the round is complete.
    QCOMPARE(recorder->seen, (QStringList{"2:0:1:10:0", "2:2:1:10:0", "2:3:2:10:0"}));
    QVERIFY(!ast->timeline(0));
    QVERIFY(!ast->timeline(1));
    // Objects given to deleteLater() would otherwise wait for an event loop. Forcing the deletions
    // here makes them happen within the test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(context.errors.isEmpty());
}

void TestTimelines::createResults_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<double>("result");
    QTest::addColumn<QVector<int>>("times");

    // The arguments are id, array of times, count, relative flag and repeat flag. A result of 0
    // means the timeline was made; for the other results the times column stays empty and is not
    // compared.
    QTest::newRow("absolute once") << QStringList{"1", "$T3", "3", "0", "0"} << 0.0
                                   << QVector<int>{100, 200, 300};
    QTest::newRow("flags left out") << QStringList{"1", "$T3", "2"} << 0.0 << QVector<int>{100, 200};
    QTest::newRow("more times than the array holds") << QStringList{"1", "$T2", "3"} << 2.0 << QVector<int>{};
    // The array holds two values but has room for five, so asking for three is accepted and the
    // unset third time reads as 0. T2, with no such room, gives 2 for the same count.
    QTest::newRow("room for more: made as 0")
        << QStringList{"1", "$T2OF5", "3"} << 0.0 << QVector<int>{100, 200, 0};
    QTest::newRow("a time that is no number") << QStringList{"1", "$MIXED", "3"} << 2.0 << QVector<int>{};
    QTest::newRow("a number for the times") << QStringList{"1", "5", "3"} << 3.0 << QVector<int>{};
    QTest::newRow("times left out") << QStringList{"1", "null", "3"} << 3.0 << QVector<int>{};
}

void TestTimelines::createResults()
{
    QFETCH(QStringList, arguments);
    QFETCH(double, result);
    QFETCH(QVector<int>, times);
    ContextFixture context;
    defineArray(context.ast, "T3", TypeCode::Long, {100, 200, 300});
    defineArray(context.ast, "T2", TypeCode::Long, {100, 200});
    defineArray(context.ast, "T2OF5", TypeCode::Long, {100, 200});
    // Raises only the room for elements; the array still holds its two values.
    qobject_cast<Array*>(context.ast->findGlobal("T2OF5"))->setMaxLength(5);
    defineStandardGlobals(context.ast);

    QCOMPARE(callFor(context.ast, "timeline_create", arguments), result);
    Timeline* timeline = context.ast->timeline(1);
    // A timeline must exist exactly when the result is 0, so the codes 2 and 3 also promise that
    // nothing was left in the table.
    QCOMPARE(timeline != nullptr, result == 0.0);
    if (timeline) {
        QCOMPARE(timeline->times(), times);
        QVERIFY(timeline->isRunning());
        QVERIFY(!timeline->repeats());
        QVERIFY(!timeline->isRelative());
    }
    // Results 2 and 3 are told by the return value alone, without a message, unlike the cases in
    // createRefusals().
    QVERIFY(context.errors.isEmpty());
}

void TestTimelines::createRefusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // Messages are compared word for word, so these strings must follow the interpreter's wording
    // exactly.
    const QString badId = "Timeline id of timeline_create function is not valid";
    const QString badCount = "Array length must greater than 0 when creating timeline";
    QTest::newRow("negative id") << QStringList{"-1", "$T3", "3"} << badId;
    QTest::newRow("id left out") << QStringList{"null", "$T3", "3"} << badId;
    // 4294967296 is 2 to the power of 32. Cut down to 32 bits it would become 0, which is a valid
    // id, so the range has to be checked before the conversion.
    QTest::newRow("id beyond the integers") << QStringList{"4294967296", "$T3", "3"} << badId;
    QTest::newRow("count 0") << QStringList{"5", "$T3", "0"} << badCount;
    QTest::newRow("count left out") << QStringList{"5", "$T3"} << badCount;
}

void TestTimelines::createRefusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    ContextFixture context;
    defineArray(context.ast, "T3", TypeCode::Long, {100, 200, 300});
    Function* create = builtin(context.ast, "timeline_create");
    // A successful call first, so that the function has a return value which a refused call could
    // wrongly replace. Its timeline 9 is the single one expected in the table at the end.
    call(create, {"9", "$T3", "1"});
    const ValueRef before = create->returnValue();
    call(create, arguments);
    QCOMPARE(context.errors, QStringList{message});
    // A refused call reports its message and leaves the previous return value in place.
    QCOMPARE(create->returnValue(), before);
    QCOMPARE(context.ast->timelines().size(), 1);
}

void TestTimelines::relativeTimesAreSummed()
{
    ContextFixture context;
    defineArray(context.ast, "T", TypeCode::Long, {100, 100, 100});
    QCOMPARE(callFor(context.ast, "timeline_create", {"2", "$T", "3", "1", "1"}), 0.0);
    Timeline* timeline = context.ast->timeline(2);
    QVERIFY(timeline);
    // Each time is added to the ones before it when the timeline is created, so 100, 100, 100 is
    // stored as 100, 200, 300.
    QCOMPARE(timeline->times(), (QVector<int>{100, 200, 300}));
    QVERIFY(timeline->isRelative());
    QVERIFY(timeline->repeats());

    // A second create under the same id changes nothing.
    QCOMPARE(callFor(context.ast, "timeline_create", {"2", "$T", "1"}), 1.0);
    // The refused create asked for one time and no flags; the same object with its three times
    // shows that the first timeline was neither replaced nor altered.
    QCOMPARE(context.ast->timeline(2), timeline);
    QCOMPARE(timeline->times().size(), 3);

    auto* recorder = new TimelineRecorder(context.ast);
    context.ast->addEventHandler(recorder);
    stepTo(context.ast, recorder, 30);
    QCOMPARE(recorder->seen, (QStringList{"10:2:1:100:0", "20:2:2:200:0", "30:2:3:300:0"}));
}

void TestTimelines::killActivePauseRestart()
{
    ContextFixture context;
    AST* ast = context.ast;
    defineArray(ast, "T", TypeCode::Long, {50});
    QCOMPARE(callFor(ast, "timeline_create", {"1", "$T", "1"}), 0.0);
    auto* recorder = new TimelineRecorder(ast);
    ast->addEventHandler(recorder);
    stepTo(ast, recorder, 2);

    QCOMPARE(callFor(ast, "timeline_pause", {"1"}), 0.0);
    // Active means that the timeline exists, not that it is running, so a paused one still answers
    // 1.
    QCOMPARE(callFor(ast, "timeline_active", {"1"}), 1.0);
    stepTo(ast, recorder, 10);
    QVERIFY(recorder->seen.isEmpty());
    QCOMPARE(callFor(ast, "timeline_restart", {"1"}), 0.0);
    // 20 of the 50 ms had passed before the pause, so the remaining 30 bring the event three ticks
    // after the restart at tick 10.
    stepTo(ast, recorder, 13);
    QCOMPARE(recorder->seen, QStringList{"13:1:1:50:0"});

    // The one-shot timeline left the table with its event at tick 13, so id 1 is free again and
    // the create gives 0, not 1.
    QCOMPARE(callFor(ast, "timeline_create", {"1", "$T", "1", "0", "1"}), 0.0);
    QCOMPARE(callFor(ast, "timeline_kill", {"1"}), 0.0);
    QCOMPARE(callFor(ast, "timeline_kill", {"1"}), 1.0);
    QCOMPARE(callFor(ast, "timeline_active", {"1"}), 0.0);
    QCOMPARE(callFor(ast, "timeline_pause", {"1"}), 1.0);
    QCOMPARE(callFor(ast, "timeline_restart", {"1"}), 1.0);

    // Without an argument list.
    QCOMPARE(callFor(ast, "timeline_kill", noList()), 0.0);
    // The table is empty at this point. Without a list, active, pause and restart answer as they
    // do for an unknown id, whereas kill gives 0 where an unknown id gives 1.
    QCOMPARE(callFor(ast, "timeline_active", noList()), 0.0);
    QCOMPARE(callFor(ast, "timeline_pause", noList()), 1.0);
    QCOMPARE(callFor(ast, "timeline_restart", noList()), 1.0);
    QVERIFY(context.errors.isEmpty());
}

// The four asking built-ins truncate the identifier; timeline_create rounds by toInteger.
void TestTimelines::identifiersAreReadDifferently()
{
    ContextFixture context;
    AST* ast = context.ast;
    defineArray(ast, "T", TypeCode::Long, {50});
    // Rounded, this id becomes 3; truncated, it becomes 2. The same text therefore creates
    // timeline 3 and then finds nothing when timeline_active asks for it.
    QCOMPARE(callFor(ast, "timeline_create", {"2.9999999999", "$T", "1"}), 0.0);
    QVERIFY(ast->timeline(3));
    QCOMPARE(callFor(ast, "timeline_active", {"2.9999999999"}), 0.0);
    // 3.7 truncates to 3 and finds the timeline; rounding would have looked for 4.
    QCOMPARE(callFor(ast, "timeline_active", {"3.7"}), 1.0);
    QCOMPARE(callFor(ast, "timeline_active", {"1e300"}), 0.0);
    // 0 is a valid id. It is created only now, so that the last check has a timeline 0 to find.
    QCOMPARE(callFor(ast, "timeline_create", {"0", "$T", "1"}), 0.0);
    QCOMPARE(callFor(ast, "timeline_active", {"null"}), 1.0); // left out: timeline 0
}

void TestTimelines::createdTimelineFiresThroughTheTimer()
{
    ContextFixture context;
    defineArray(context.ast, "T", TypeCode::Long, {30, 30});
    auto* recorder = new TimelineRecorder(context.ast);
    context.ast->addEventHandler(recorder);
    // Relative and not repeating: 30 and 30 become 30 and 60 ms, and the timeline ends after the
    // second.
    QCOMPARE(callFor(context.ast, "timeline_create", {"7", "$T", "2", "1", "0"}), 0.0);
    // Nothing calls stepTimelines() here. The wait runs the event loop, which lets the timer do
    // it, and the 10 seconds are only an upper limit for a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(recorder->seen.size(), 2, 10000);
    // The leading 0 is the recorder's untouched tick. Elapsed time is left out of the comparison
    // because it varies with the real timer.
    QVERIFY(recorder->seen.at(1).startsWith("0:7:2:"));
    QTRY_VERIFY_WITH_TIMEOUT(!context.ast->timeline(7), 10000);
}

// Starts the tests with a QCoreApplication: no GUI is needed, but the timer test and the deferred
// deletions need its event handling.
QTEST_GUILESS_MAIN(TestTimelines)
#include "tst_timelines.moc"
