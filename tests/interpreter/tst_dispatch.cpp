/*
 * Runs small hand-built programs in the interpreter and checks which handler clauses run, in what
 * order and with what visible state. Each test builds event handlers or a main line from probe
 * statements that call lambdas, registers them with a fresh context, feeds in events and compares
 * what the lambdas recorded. Events reach the interpreter in two ways: heap events are posted to
 * the queue and need the QTRY_ macros to run the event loop, while stack events are given to
 * dispatchEvent and their effects are checked straight after the call. Handlers must be registered
 * before the events they are meant to see.
 */
#include "devices/routingservices.h"
#include "host/settingmanager.h"
#include "interpreter/levelassocmanager.h"
#include "interpreter/devicecombinemanager.h"
#include "model/array.h"
#include "model/buttonexpression.h"
#include "model/devchan.h"
#include "model/double.h"
#include "model/eventhandlers.h"
#include "model/eventrecords.h"
#include "model/expressions.h"
#include "model/postedevents.h"
#include "model/programevents.h"
#include "model/statements.h"
#include "model/subeventhandlers.h"
#include "tests/common/contextfixture.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include "tests/common/probestatement.h"

#include <QtTest>

#include <algorithm>
#include <functional>

namespace {
// An expression whose value is a copy of a given value.
class ValueOf : public Expression
{
public:
    // The value is borrowed, so it must outlive this expression. Each evaluation hands out a
    // clone, and a caller that changes or drops the result leaves the original untouched.
    ValueOf(BasicType* value, NodeOwner* parent) : Expression(parent), m_value(value) {}
    int tag() const override { return 0; }
    void write(QDataStream&) const override {}
    void read(QDataStream&) override {}
    ValueRef evaluate() override { return ValueRef(m_value->clone()); }

private:
    BasicType* m_value;
};

Expression* number(double value, NodeOwner* parent)
{
    auto* e = new ConstExpression(parent);
    e->setValue(value);
    return e;
}

// Builds the target for port 1 and system 0 of a device. The tests below use channel 0 as a
// wildcard: a target made with button(10001, 0, ...) also answers a push on channel 5 or 6.
ButtonExpression* button(int device, int channel, NodeOwner* parent)
{
    auto* b = new ButtonExpression(parent);
    b->addItem(new Device(DeviceAddress(device, 1, 0)));
    b->addItem(number(channel, parent));
    return b;
}

// The probe gets the same parent as the clause, normally the handler, rather than the clause
// itself. Locals captured by reference in the body must stay alive for as long as events can still
// reach the clause.
template <class Clause>
Clause* clause(std::function<void()> body, NodeOwner* parent)
{
    auto* c = new Clause(parent);
    c->setStatement(new Probe(body, parent));
    return c;
}

// The name must belong to an existing Double global, because the result of the cast is used
// unchecked.
int channelOf(AST* ast, const char* name)
{
    return int(qobject_cast<Double*>(ast->findGlobal(name))->value());
}

// Queues the input and returns before anything has run. The event must come from the heap because
// Qt takes ownership of posted events and deletes them after delivery. Priority 200 puts it ahead
// of queued events of lower priority, even ones posted earlier.
void postPush(AST* ast, int device, int channel, bool press)
{
    if (press) {
        auto* e = new ButtonPressedEvent;
        e->device = quint16(device);
        e->channel = channel;
        QCoreApplication::postEvent(ast, e, 200);
    } else {
        auto* e = new ButtonReleasedEvent;
        e->device = quint16(device);
        e->channel = channel;
        QCoreApplication::postEvent(ast, e, 200);
    }
}

QDateTime fixedClock()
{
    return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9));
}
} // namespace

class TestDispatch : public QObject
{
    Q_OBJECT
private slots:
    // Process-wide setup that Qt Test runs once before the first test; cleanupTestCase runs once
    // after the last.
    void initTestCase()
    {
        prepareTestProcess();
        RoutingServices::installForProcess();
    }
    void cleanupTestCase() { ObjectPools::destroy(); }

    void mainlinePassesNeverOverlap();
    void inputOvertakesAPendingPass();
    void heldButtonGivesHoldEvents();
    void offlineOfHeldDeviceStopsHolding();
    void repeatedErrorInsideItsHandlerIsDropped();
    void dataHandlerClauses();
    void buttonHandlerMatching();
    void holdClauses();
    void levelAndTimelineHandlers();
    void stringEventsFillBuffers();
    void pulseTimeAndClock();
};

void TestDispatch::mainlinePassesNeverOverlap()
{
    ContextFixture context;
    // Pairs of statement number and milliseconds since the start, in the order the statements ran.
    QVector<QPair<int, qint64>> runs;
    QElapsedTimer clock;
    clock.start();
    auto* mainLine = new StatementList(context.ast);
    mainLine->append(new Probe([&] { runs.append({1, clock.elapsed()}); }, mainLine));
    // The sleep of 250 ms outlasts the 100 ms pacer, so timer ticks fall due while a pass is still
    // under way. Without it the passes would have no chance to overlap.
    mainLine->append(new Probe(
        [&] {
            runs.append({2, clock.elapsed()});
            QThread::msleep(250);
        },
        mainLine));
    mainLine->append(new Probe([&] { runs.append({3, clock.elapsed()}); }, mainLine));
    mainLine->append(new Probe([&] { throw 42; }, mainLine));
    context.ast->setMainLine(mainLine);

    QTimer pacer;
    QObject::connect(&pacer, &QTimer::timeout, context.ast, &AST::execProgramCode);
    pacer.start(100);
    // Nine entries are three full passes. The fourth statement throws and records nothing, so each
    // pass adds three.
    QTRY_VERIFY_WITH_TIMEOUT(runs.size() >= 9, 10000);
    pacer.stop();
    // Every pass runs 1, 2, 3 in order before the next one starts.
    for (int i = 0; i + 2 < runs.size(); i += 3) {
        QCOMPARE(runs.at(i).first, 1);
        QCOMPARE(runs.at(i + 1).first, 2);
        QCOMPARE(runs.at(i + 2).first, 3);
        // The entry at i - 2 is statement 2 of the previous pass, stamped before its sleep. For i
        // = 3 that is entry 1: if it was stamped at 100 ms, the next pass may not start before 350
        // ms.
        if (i >= 3)
            QVERIFY(runs.at(i).second >= runs.at(i - 2).second + 250);
    }
    // A throwing statement does not keep the count up.
    QTRY_COMPARE_WITH_TIMEOUT(context.ast->pendingStatements(), 0, 10000);
}

void TestDispatch::inputOvertakesAPendingPass()
{
    ContextFixture context;
    QStringList order;
    auto* handler = new ButtonEventHandler(context.ast);
    handler->setTargets({button(10001, 0, handler)});
    handler->setSubHandlers({clause<PushSubEventHandler>([&] { order << "push"; }, handler),
                             clause<ReleaseSubEventHandler>([&] { order << "release"; }, handler)});
    context.ast->addEventHandler(handler);
    auto* mainLine = new StatementList(context.ast);
    mainLine->append(new Probe([&] { order << "s1"; }, mainLine));
    mainLine->append(new Probe([&] { order << "s2"; }, mainLine));
    context.ast->setMainLine(mainLine);

    // Input that arrives while the pass's statements wait in the queue goes first.
    context.ast->execProgramCode();
    // The event loop has not run yet, so both statements are still counted as pending.
    QCOMPARE(context.ast->pendingStatements(), 2);
    postPush(context.ast, 10001, 5, true);
    postPush(context.ast, 10001, 5, false);
    // Both input events were queued after s1 and s2, yet the expected order has them run first.
    QTRY_COMPARE_WITH_TIMEOUT(context.ast->pendingStatements(), 0, 10000);
    QCOMPARE(order, QStringList({"push", "release", "s1", "s2"}));

    // Without a pass under way, the next pass delivers waiting input first, synchronously.
    order.clear();
    postPush(context.ast, 10001, 6, true);
    context.ast->execProgramCode();
    // No event loop has run since the push was posted, so a first entry here proves that
    // execProgramCode delivered it itself. Using value(0) gives an empty string instead of an
    // assertion if nothing was recorded.
    QCOMPARE(order.value(0), QString("push"));
    QTRY_COMPARE_WITH_TIMEOUT(context.ast->pendingStatements(), 0, 10000);
    // Posted only once the pass has drained, so the release has to come last.
    postPush(context.ast, 10001, 6, false);
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 4, 10000);
    QCOMPARE(order, QStringList({"push", "s1", "s2", "release"}));
}

void TestDispatch::heldButtonGivesHoldEvents()
{
    ContextFixture context;
    // Snapshot of what a clause can see while it runs. A hold time of -1 means that no BUTTON
    // record was found.
    struct Seen
    {
        int type;
        int holdTime;
        int pushChannel;
        int releaseChannel;
        bool buttonVisible;
    };
    QVector<Seen> seen;
    auto record = [&](int type) {
        // The lookup has to happen inside the clause body: BUTTON is a local that exists while the
        // handler runs and is gone afterwards, as the check near the end of this test confirms.
        BasicType* local = context.ast->findLocal("BUTTON");
        auto* button = qobject_cast<ButtonEventType*>(local);
        seen.append({type, button ? int(button->holdTime()->value()) : -1, channelOf(context.ast, "PUSH_CHANNEL"),
                     channelOf(context.ast, "RELEASE_CHANNEL"), button != nullptr});
    };
    auto* handler = new ButtonEventHandler(context.ast);
    handler->setTargets({button(10001, 7, handler)});
    auto* hold = clause<HoldSubEventHandler>([&] { record(1005); }, handler);
    // With hold time 1 and repeat on, every hold count fires the clause, so the recorded hold
    // times run 1, 2, 3 without gaps.
    hold->setHoldTime(1);
    hold->setRepeat(true);
    handler->setSubHandlers({clause<PushSubEventHandler>([&] { record(1003); }, handler), hold,
                             clause<ReleaseSubEventHandler>([&] { record(1004); }, handler)});
    context.ast->addEventHandler(handler);

    postPush(context.ast, 10001, 7, true);
    // Held until three holds came, however late a loaded machine's timer fires.
    const auto holds = [&] {
        return std::count_if(seen.begin(), seen.end(), [](const Seen& s) { return s.type == 1005; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(holds() >= 3, 60000);
    postPush(context.ast, 10001, 7, false);
    QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty() && seen.last().type == 1004, 60000);
    // Leaves time for a stray hold after the release. Such an entry would push the release into
    // the middle of the list, where the loop below expects only holds.
    QTest::qWait(250);

    QVERIFY(seen.size() >= 4);
    QCOMPARE(seen.first().type, 1003);
    QCOMPARE(seen.first().pushChannel, 7);
    QCOMPARE(seen.first().holdTime, 0);
    // Skips the push at the front and the release at the end. The entry at index i is the i-th
    // hold, so its hold time must equal i, and PUSH_CHANNEL must already be back at 0.
    for (int i = 1; i + 1 < seen.size(); ++i) {
        QCOMPARE(seen.at(i).type, 1005);
        QCOMPARE(seen.at(i).holdTime, i);
        QCOMPARE(seen.at(i).pushChannel, 0);
    }
    QVERIFY(seen.size() - 2 >= 3);
    QCOMPARE(seen.last().releaseChannel, 7);
    QCOMPARE(seen.last().pushChannel, 0);
    for (const Seen& s : seen)
        QVERIFY(s.buttonVisible);
    QVERIFY(!context.ast->findLocal("BUTTON"));
    // The push channel reads 0 again once the push has been handled, whereas the release channel
    // and its device keep their last values.
    QCOMPARE(context.ast->pushDevChan()->channel(), 0);
    QCOMPARE(context.ast->releaseDevChan()->channel(), 7);
    QCOMPARE(context.ast->releaseDevChan()->device()->address(), DeviceAddress(10001, 1, 0));
}

void TestDispatch::offlineOfHeldDeviceStopsHolding()
{
    ContextFixture context;
    int holds = 0;
    auto* handler = new ButtonEventHandler(context.ast);
    handler->setTargets({button(10001, 0, handler)});
    auto* hold = clause<HoldSubEventHandler>([&] { ++holds; }, handler);
    hold->setHoldTime(1);
    hold->setRepeat(true);
    handler->setSubHandlers({hold});
    context.ast->addEventHandler(handler);

    postPush(context.ast, 10001, 1, true);
    QTRY_VERIFY_WITH_TIMEOUT(holds >= 1, 10000);
    // A different device going offline must leave the hold running. The count is taken after this
    // dispatch, so the wait that follows can only succeed through new holds.
    OfflineEvent other(10002, 1, 0);
    context.ast->dispatchEvent(&other);
    const int before = holds;
    QTRY_VERIFY_WITH_TIMEOUT(holds > before, 10000);
    // No release is ever posted in this test, so this event alone has to end the repetition.
    OfflineEvent held(10001, 1, 0);
    context.ast->dispatchEvent(&held);
    const int stopped = holds;
    QTest::qWait(300);
    QCOMPARE(holds, stopped);
}

void TestDispatch::repeatedErrorInsideItsHandlerIsDropped()
{
    ContextFixture context;
    auto* panel = new Device(DeviceAddress(10001, 1, 0), context.ast);
    int errors = 0;
    int strings = 0;
    auto* handler = new DataEventHandler(context.ast);
    handler->setDevices({panel});
    handler->setSubHandlers({clause<OnErrorSubEventHandler>(
                                 [&] {
                                     ++errors;
                                     // Same device and same error code as the error being handled.
                                     // If it were not dropped, this body would dispatch it again
                                     // from within itself without end.
                                     ErrorEvent again(10001, 1, 0);
                                     again.errorCode = 9;
                                     context.ast->dispatchEvent(&again);
                                     // An event of another type is still handled while the error
                                     // clause is running, which is why the string count reaches 1.
                                     StringEvent text(10001, 1, 0);
                                     context.ast->dispatchEvent(&text);
                                 },
                                 handler),
                             clause<StringSubEventHandler>([&] { ++strings; }, handler)});
    context.ast->addEventHandler(handler);
    ErrorEvent error(10001, 1, 0);
    error.errorCode = 9;
    context.ast->dispatchEvent(&error);
    QCOMPARE(errors, 1);
    QCOMPARE(strings, 1);
    // The nested string was the last event handled, and returning to the outer error does not
    // restore that error as the last event.
    QCOMPARE(context.ast->lastEvent()->type(), int(ProgramEventType::String));
}

void TestDispatch::dataHandlerClauses()
{
    ContextFixture context;
    auto* panel = new Device(DeviceAddress(10001, 1, 0), context.ast);
    QMap<QString, int> runs;
    auto* handler = new DataEventHandler(context.ast);
    // The same device twice: once-clauses run once, every-target clauses twice.
    handler->setDevices({panel, panel});
    handler->setSubHandlers({clause<OnlineSubEventHandler>([&] { ++runs["online"]; }, handler),
                             clause<CommandSubEventHandler>([&] { ++runs["command"]; }, handler),
                             clause<OfflineSubEventHandler>([&] { ++runs["offline"]; }, handler),
                             clause<OnErrorSubEventHandler>([&] { ++runs["error"]; }, handler),
                             clause<StringSubEventHandler>([&] { ++runs["string"]; }, handler),
                             clause<PushSubEventHandler>([&] { ++runs["push"]; }, handler)});
    context.ast->addEventHandler(handler);
    // An event carrying the controller's own system number matches a device declared with system
    // 0. The online event with own + 1 must not match, nor must the one for port 2.
    const int own = SettingManager::instance()->systemNumber();
    OnlineEvent online(10001, 1, own);
    CommandEvent command(10001, 1, 0);
    OfflineEvent offline(10001, 1, 0);
    ErrorEvent error(10001, 1, 0);
    StringEvent text(10001, 1, 0);
    PushEvent push(10001, 1, 0);
    OnlineEvent otherSystem(10001, 1, own + 1);
    OnlineEvent otherPort(10001, 2, 0);
    for (CustomEvent* e : std::initializer_list<CustomEvent*>{&online, &command, &offline, &error, &text, &push,
                                                               &otherSystem, &otherPort})
        context.ast->dispatchEvent(e);
    QCOMPARE(runs.value("online"), 1);
    QCOMPARE(runs.value("command"), 1);
    QCOMPARE(runs.value("offline"), 2);
    QCOMPARE(runs.value("error"), 2);
    QCOMPARE(runs.value("string"), 2);
    // A push clause inside a data handler does not run, even for a push from a matching device.
    QCOMPARE(runs.value("push"), 0);
}

void TestDispatch::buttonHandlerMatching()
{
    ContextFixture context;
    QStringList runs;
    // Each handler gets two identical push clauses, so one match adds its name twice and shows
    // that the first matching clause does not stop the second. The name is captured by value
    // because the parameter is gone by the time the clause runs.
    auto add = [&](const char* name, ButtonExpression* target) {
        auto* handler = new ButtonEventHandler(context.ast);
        handler->setTargets({target});
        handler->setSubHandlers({clause<PushSubEventHandler>([&runs, name] { runs << name; }, handler),
                                 clause<PushSubEventHandler>([&runs, name] { runs << name; }, handler)});
        context.ast->addEventHandler(handler);
    };
    add("any", button(10001, 0, context.ast));
    add("seven", button(10001, 7, context.ast));
    add("room", button(33001, 3, context.ast));
    auto* room = new Device(DeviceAddress(33001, 1, 0), context.ast);
    auto* panel = new Device(DeviceAddress(10002, 1, 0), context.ast);
    // Joins the two devices so that input from 10002 also reaches handlers written for 33001.
    context.ast->deviceCombineManager()->addGroup({room, panel});

    // Port 3 and system 9 differ from the port 1 and system 0 of the targets, yet both handlers
    // for 10001 must run: the match goes by device number and channel.
    PushEvent seven(10001, 3, 9);
    seven.channel = 7;
    context.ast->dispatchEvent(&seven);
    QCOMPARE(runs, QStringList({"any", "any", "seven", "seven"}));
    runs.clear();
    PushEvent combined(10002, 1, 0);
    combined.channel = 3;
    context.ast->dispatchEvent(&combined);
    QCOMPARE(runs, QStringList({"room", "room"}));
    runs.clear();
    // Channel 4 fits nothing: the room target wants channel 3, and the wildcard target belongs to
    // device 10001.
    combined.channel = 4;
    context.ast->dispatchEvent(&combined);
    QVERIFY(runs.isEmpty());
}

void TestDispatch::holdClauses()
{
    ContextFixture context;
    QVector<int> repeated, once, after;
    auto* handler = new ButtonEventHandler(context.ast);
    handler->setTargets({button(10001, 1, handler)});
    // One event object is reused for every count. The clause bodies read holdCount from it by
    // reference, so it must outlive the dispatches and be updated before each one.
    HoldEvent hold(10001, 1, 0);
    hold.channel = 1;
    auto* repeat = clause<HoldSubEventHandler>([&] { repeated << hold.holdCount; }, handler);
    repeat->setHoldTime(5);
    repeat->setRepeat(true);
    auto* single = clause<HoldSubEventHandler>([&] { once << hold.holdCount; }, handler);
    single->setHoldTime(5);
    handler->setSubHandlers({repeat, single});
    context.ast->addEventHandler(handler);
    // With hold time 5, the repeating clause runs at counts 5, 10 and 15, while the single one
    // runs at 5 and stays silent at the later multiples.
    for (int count = 1; count <= 15; ++count) {
        hold.holdCount = count;
        context.ast->dispatchEvent(&hold);
    }
    QCOMPARE(repeated, QVector<int>({5, 10, 15}));
    QCOMPARE(once, QVector<int>({5}));

    auto* broken = new ButtonEventHandler(context.ast);
    broken->setTargets({button(10001, 1, broken)});
    // Given no hold time on purpose, so that dispatching a hold to it reports an error.
    auto* zero = clause<HoldSubEventHandler>([] {}, broken);
    broken->setSubHandlers({zero, clause<PushSubEventHandler>([&] { after << 1; }, broken)});
    context.ast->addEventHandler(broken);
    // Count 3 is no multiple of 5, so the clauses of the first handler stay quiet and the clause
    // without a hold time is the one that reports.
    hold.holdCount = 3;
    context.ast->dispatchEvent(&hold);
    QCOMPARE(context.errors, QStringList{"Wrong hold time"});
}

void TestDispatch::levelAndTimelineHandlers()
{
    ContextFixture context;
    auto* volume = new Double(TypeCode::Integer, 0);
    volume->setName("VOL");
    context.ast->addGlobalSymbol(volume);
    LevelLink link;
    link.address = DeviceAddress(10001, 2, 0);
    link.level = 1;
    link.variable = "VOL";
    context.ast->levelAssocManager()->addLink(link);
    // Adding the same link again must leave a single entry.
    context.ast->levelAssocManager()->addLink(link);
    QCOMPARE(context.ast->levelAssocManager()->links().size(), 1);

    int levelRuns = 0;
    // Starts at -1, meaning the handler has not run; -2 would mean it ran but found no LEVEL
    // record.
    double seenValue = -1;
    auto* levels = new LevelEventHandler(context.ast);
    levels->setTargets({button(10001, 0, levels)});
    levels->setStatement(new Probe(
        [&] {
            ++levelRuns;
            auto* record = qobject_cast<LevelEventType*>(context.ast->findLocal("LEVEL"));
            seenValue = record ? record->value()->value() : -2;
        },
        levels));
    context.ast->addEventHandler(levels);
    auto* e = new ButtonLevelChangeEvent;
    e->device = 10001;
    e->level = 1;
    e->value = 200;
    QCoreApplication::postEvent(context.ast, e, 200);
    QTRY_COMPARE_WITH_TIMEOUT(levelRuns, 1, 10000);
    QCOMPARE(seenValue, 200.0);
    // The link wrote the level value into the global that it names, VOL, in addition to the
    // handler running.
    QCOMPARE(volume->value(), 200.0);

    QVector<int> timelineRuns;
    auto* timelines = new TimelineEventHandler(context.ast);
    // Element positions start at 1. The array is passed as a single target, and an id matches it
    // when it equals one of the elements.
    auto* ids = new Array(context.ast);
    ids->setTypeCode(TypeCode::Integer);
    ids->setElement(1, new Double(TypeCode::Integer, 7));
    ids->setElement(2, new Double(TypeCode::Integer, 8));
    ids->setLength(2);
    timelines->setTargets({number(3, timelines), number(4, timelines), new ValueOf(ids, timelines)});
    int current = 0;
    timelines->setStatement(new Probe([&] { timelineRuns << current; }, timelines));
    context.ast->addEventHandler(timelines);
    // The targets cover 3, 4, 7 and 8, so id 5 runs nothing. The results follow the order of the
    // events, not that of the targets. The current id is set before each dispatch because the
    // probe records that variable.
    for (int id : {4, 8, 5, 3}) {
        current = id;
        TimelineEvent tick(0, id, 0);
        tick.timelineId = id;
        context.ast->dispatchEvent(&tick);
    }
    QCOMPARE(timelineRuns, QVector<int>({4, 8, 3}));
}

void TestDispatch::stringEventsFillBuffers()
{
    ContextFixture context;
    auto* buffer = new Array(context.ast);
    buffer->setName("reply");
    buffer->setTypeCode(TypeCode::Char);
    // Smaller than both the old text and the text that arrives, so the checks show that this limit
    // does not cut the stored bytes.
    buffer->setMaxLength(2);
    buffer->appendBytes("old text");
    context.ast->addGlobalSymbol(buffer);
    // The blanks around the name are deliberate: the buffer must still be found as reply.
    context.ast->setCreateBuffer(DeviceAddress(5001, 1, 0), " reply ");
    StringEvent text(5001, 1, 0);
    text.text = QByteArray("AB") + char(200);
    context.ast->dispatchEvent(&text);
    // The event replaces the old text instead of adding to it, leaving just the three new bytes.
    QCOMPARE(buffer->length(), 3);
    // Byte 200 is held as a signed char, 200 - 256 = -56, while value() gives it back as 200.
    QCOMPARE(qobject_cast<Double*>(buffer->element(3))->rawValue(), -56.0);
    QCOMPARE(qobject_cast<Double*>(buffer->element(3))->value(), 200.0);
    QCOMPARE(valueToBytes(buffer), QByteArray("AB") + char(200));
    // Same device but another port, so the buffer must keep its three bytes.
    StringEvent elsewhere(5001, 2, 0);
    elsewhere.text = "zz";
    context.ast->dispatchEvent(&elsewhere);
    QCOMPARE(buffer->length(), 3);
}

void TestDispatch::pulseTimeAndClock()
{
    ContextFixture context;
    context.ast->setPulseTime(250);
    QCOMPARE(context.ast->pulseTime(), 250);
    QCOMPARE(context.ast->getPulseTime()->value(), 2.0);
    // Changes the variable behind the setter's back. Setting 250 again is no change, so the setter
    // must leave the 9 in place.
    context.ast->getPulseTime()->setValue(9);
    context.ast->setPulseTime(250);
    QCOMPARE(context.ast->getPulseTime()->value(), 9.0);

    // The clock is static and so shared by every AST in the process; it has to be set before
    // updateDateTime reads it.
    AST::setClock(&fixedClock);
    context.ast->updateDateTime();
    // Reset before the comparisons, because a failing QCOMPARE returns from the function at once
    // and would leave the fixed clock in force for later code.
    AST::setClock(nullptr);
    QCOMPARE(valueToBytes(context.ast->dateVariable()), QByteArray("03/05/24"));
    QCOMPARE(valueToBytes(context.ast->timeVariable()), QByteArray("14:07:09"));
    QCOMPARE(valueToBytes(context.ast->dayVariable()), QByteArray("TUE"));
}

// Runs the tests under a QCoreApplication, which supplies the event loop for timers and posted
// events without needing a display.
QTEST_GUILESS_MAIN(TestDispatch)
#include "tst_dispatch.moc"
