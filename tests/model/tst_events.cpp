#include "model/array.h"
#include "model/devchan.h"
#include "model/device.h"
#include "model/double.h"
#include "model/eventrecords.h"
#include "model/inputshare.h"
#include "model/inputturns.h"
#include "model/postedevents.h"
#include "model/programevents.h"
#include "tests/common/contextfixture.h"

#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

class TestEvents : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { prepareTestProcess(); }
    void cleanupTestCase() { ObjectPools::destroy(); }

    void programEventsCloneFieldByField();
    void recordsHaveTheirMembers();
    void recordsComeFromTheirPools();
    void postedInputEventsFromManyThreads();
    void inputTakenInTurns();
    void inputTurnsGoByAddressFirst();
    void heldInputIsRememberedUntilAsked();
    void statementEventsKeepOneSpareBlock();
};

void TestEvents::programEventsCloneFieldByField()
{
    PushEvent push;
    QCOMPARE(push.type(), 1003);
    QCOMPARE(push.device, 0);
    QCOMPARE(push.port, 1);
    QCOMPARE(push.system, 0);
    QCOMPARE(push.channel, 0);
    push.device = 10001;
    push.channel = 7;
    std::unique_ptr<CustomEvent> copy(push.clone());
    auto* pushCopy = dynamic_cast<PushEvent*>(copy.get());
    QVERIFY(pushCopy);
    QCOMPARE(pushCopy->device, 10001);
    QCOMPARE(pushCopy->channel, 7);

    StringEvent text(5001, 1, 0);
    text.text = "abc";
    std::unique_ptr<CustomEvent> textCopy(text.clone());
    text.text[0] = 'X';
    QCOMPARE(static_cast<StringEvent*>(textCopy.get())->text, QByteArray("abc"));

    TimelineEvent tick(0, 3, 0);
    tick.sequence = 2;
    tick.time = 1500;
    tick.repetition = 1LL << 40;
    std::unique_ptr<CustomEvent> tickCopy(tick.clone());
    auto* t = static_cast<TimelineEvent*>(tickCopy.get());
    QCOMPARE(t->type(), 1009);
    QCOMPARE(t->port, 3);
    QCOMPARE(t->repetition, 1LL << 40);

    const QVector<int> types{OnlineEvent().type(), ReleaseEvent().type(), HoldEvent().type(),
                             LevelEvent().type(), OfflineEvent().type(), ErrorEvent().type(),
                             CommandEvent().type()};
    QCOMPARE(types, QVector<int>({1001, 1004, 1005, 1006, 1007, 1008, 1010}));
}

void TestEvents::recordsHaveTheirMembers()
{
    ContextFixture context;
    auto* data = new DataEvent(context.ast);
    QCOMPARE(data->name(), QString("DATA"));
    QCOMPARE(data->scope(), int(Scope::LocalVar));
    QStringList names;
    for (const auto& m : data->members())
        names << m.first;
    QCOMPARE(names, QStringList({"DEVICE", "TEXT", "NUMBER", "SOURCEIP", "SOURCEPORT"}));
    QCOMPARE(data->number()->typeCode(), int(TypeCode::Long));
    QCOMPARE(data->text()->typeCode(), int(TypeCode::Char));
    QCOMPARE(data->device()->address(), DeviceAddress(0, 1, 0));

    data->number()->setValue(42);
    data->text()->appendBytes("hi");
    StructType* copy = data->clone();
    QCOMPARE(QString(copy->metaObject()->className()), QString("StructType"));
    QCOMPARE(copy->name(), QString("DATA"));
    QCOMPARE(copy->members().size(), 5);
    QCOMPARE(qobject_cast<Double*>(copy->member("NUMBER"))->value(), 42.0);
    QCOMPARE(valueToBytes(copy->member("TEXT")), QByteArray("hi"));
    delete copy;

    auto* button = new ButtonEventType(context.ast);
    QCOMPARE(button->name(), QString("BUTTON"));
    QVERIFY(button->input() == button->member("INPUT"));
    QCOMPARE(button->input()->typeCode(), context.ast->customTypeId("devchan"));
    auto* level = new LevelEventType(context.ast);
    QCOMPARE(level->members().at(2).first, QString("VALUE"));
    QCOMPARE(level->value()->typeCode(), int(TypeCode::Double));
    auto* timeline = new TimelineEventType(context.ast);
    QCOMPARE(timeline->members().size(), 5);
    QCOMPARE(timeline->repetition()->typeCode(), int(TypeCode::Long));
    QVERIFY(context.errors.isEmpty());
}

void TestEvents::recordsComeFromTheirPools()
{
    ContextFixture context;
    struct Case
    {
        PoolId id;
        std::function<QObject*()> make;
    };
    const QVector<Case> cases{
        {PoolId::DataEvent, [] { return new DataEvent; }},
        {PoolId::ButtonEventType, [] { return new ButtonEventType; }},
        {PoolId::LevelEventType, [] { return new LevelEventType; }},
        {PoolId::TimelineEventType, [] { return new TimelineEventType; }},
    };
    for (const Case& c : cases) {
        BlockPool* pool = ObjectPools::pool(c.id);
        const int before = pool->liveCount();
        QObject* record = c.make();
        QCOMPARE(pool->liveCount(), before + 1);
        delete record;
        QCOMPARE(pool->liveCount(), before);
    }
}

void TestEvents::postedInputEventsFromManyThreads()
{
    // Connection threads take blocks while the interpreter thread gives them back: the pools'
    // locks must keep every block accounted for.
    class Sink : public QObject
    {
    public:
        std::atomic<int> delivered{0};
        bool event(QEvent* e) override
        {
            if (e->type() == QEvent::Type(PostedEventType::ButtonPressed) ||
                e->type() == QEvent::Type(PostedEventType::ButtonReleased) ||
                e->type() == QEvent::Type(PostedEventType::LevelChange)) {
                ++delivered;
                return true;
            }
            return QObject::event(e);
        }
    } sink;

    const int threads = 4;
    const int perThread = 3000;
    QVector<QThread*> posters;
    for (int t = 0; t < threads; ++t) {
        posters.append(QThread::create([&sink, t]() {
            for (int i = 0; i < perThread; ++i) {
                QEvent* e = nullptr;
                switch ((i + t) % 3) {
                case 0: {
                    auto* push = new ButtonPressedEvent;
                    push->device = quint16(70000);
                    push->channel = i;
                    e = push;
                    break;
                }
                case 1:
                    e = new ButtonReleasedEvent;
                    break;
                default:
                    e = new ButtonLevelChangeEvent;
                    break;
                }
                QCoreApplication::postEvent(&sink, e, 200);
            }
        }));
    }
    for (QThread* thread : posters)
        thread->start();
    QTRY_COMPARE_WITH_TIMEOUT(sink.delivered.load(), threads * perThread, 30000);
    for (QThread* thread : posters) {
        QVERIFY(thread->wait(10000));
        delete thread;
    }
    for (PoolId id : {PoolId::ButtonPressedEvent, PoolId::ButtonReleasedEvent, PoolId::ButtonLevelChangeEvent})
        QCOMPARE(ObjectPools::pool(id)->liveCount(), 0);

    ButtonPressedEvent push;
    push.device = quint16(70000);
    QCOMPARE(int(push.device), 4464);
}

// A connection's watchdog asks, once a second, whether its input was held since it last asked:
// its peer's keep-alives may still wait unread behind what was held. A hold that was under way
// when it last asked and ended since counts too, whether the source was held for its own bound
// or waited for room for a large hand-over; the hold is told once.
void TestEvents::heldInputIsRememberedUntilAsked()
{
    QCOMPARE(InputShare::totalBytes(), 0);
    int resumes = 0;
    const auto share = InputShare::make([&resumes] { ++resumes; });
    QVERIFY(!share->heldSinceAsked());
    std::vector<InputTicket> tickets;
    while (share->hasRoom())
        tickets.push_back(share->take(0));
    share->hold();
    QVERIFY(share->heldSinceAsked());
    QVERIFY(share->heldSinceAsked());
    tickets.clear();
    QCOMPARE(resumes, 1);
    QVERIFY(!share->isHeld());
    QVERIFY(share->heldSinceAsked());
    QVERIFY(!share->heldSinceAsked());

    constexpr qint64 MiB = 1024 * 1024;
    const auto other = InputShare::make([] {});
    InputTicket taken = other->admitLarge(3 * MiB);
    QVERIFY(!taken.isEmpty());
    QVERIFY(share->admitLarge(2 * MiB).isEmpty());
    QVERIFY(share->heldSinceAsked());
    taken = InputTicket();
    QCOMPARE(resumes, 2);
    QVERIFY(!share->isHeld());
    QVERIFY(share->heldSinceAsked());
    QVERIFY(!share->heldSinceAsked());
    QVERIFY(!share->admitLarge(2 * MiB).isEmpty());
    QCOMPARE(InputShare::totalBytes(), 0);
}

void TestEvents::statementEventsKeepOneSpareBlock()
{
    QVector<ExecStatementEvent*> events;
    for (int i = 0; i < 5; ++i)
        events.append(new ExecStatementEvent);
    for (ExecStatementEvent* e : events)
        delete e;
    const void* spare = ExecStatementEvent::spareBlock();
    QVERIFY(spare);
    QVERIFY(spare == events.last());
    // The next event takes the spare block.
    auto* next = new ExecStatementEvent;
    QVERIFY(static_cast<const void*>(next) == spare);
    QVERIFY(!ExecStatementEvent::spareBlock());
    QCOMPARE(next->type(), QEvent::Type(1013));
    delete next;
}

QTEST_GUILESS_MAIN(TestEvents)
namespace {
ButtonPressedEvent* push(int channel)
{
    auto* event = new ButtonPressedEvent;
    event->channel = channel;
    return event;
}

// Takes every event still waiting, their channels in the order taken.
QList<int> takeAll(InputTurns& turns)
{
    QList<int> order;
    while (QEvent* taken = turns.take()) {
        std::unique_ptr<QEvent> event(taken);
        order << static_cast<ButtonPressedEvent*>(event.get())->channel;
    }
    return order;
}
} // namespace

void TestEvents::inputTakenInTurns()
{
    // Three sources of three addresses: A hands over five pushes, then B one, then C two. Each
    // source's pushes come in its order, one of each source with some waiting at a time.
    InputTurns turns;
    const int a = 0, b = 0, c = 0;
    QVERIFY(turns.put("a", &a, push(1)));
    for (int channel = 2; channel <= 5; ++channel)
        QVERIFY(!turns.put("a", &a, push(channel)));
    QVERIFY(!turns.put("b", &b, push(11)));
    QVERIFY(!turns.put("c", &c, push(21)));
    QVERIFY(!turns.put("c", &c, push(22)));
    QCOMPARE(turns.size(), 8);
    QList<int> order;
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<QEvent> event(turns.take());
        order << static_cast<ButtonPressedEvent*>(event.get())->channel;
    }
    // B hands over again while it is out of the turns: it had nothing waiting, so it comes
    // before those that have been waiting.
    QVERIFY(!turns.put("b", &b, push(12)));
    order << takeAll(turns);
    QCOMPARE(order, (QList<int>{1, 11, 21, 12, 2, 22, 3, 4, 5}));
    // One wake is outstanding until the taker takes it up; then the next put, or work left
    // over, asks for another.
    QVERIFY(!turns.needsWake());
    turns.wakeTaken();
    QVERIFY(!turns.needsWake());
    QVERIFY(turns.put("a", &a, push(6)));
    QVERIFY(!turns.put("a", &a, push(7)));
    QVERIFY(!turns.needsWake());
    turns.wakeTaken();
    QVERIFY(turns.needsWake());
    QVERIFY(!turns.put("a", &a, push(8)));
    turns.clear();
    QCOMPARE(turns.size(), 0);
    QVERIFY(turns.take() == nullptr);
}

void TestEvents::inputTurnsGoByAddressFirst()
{
    // A crowd: 100 connections of one address, three pushes each, then 100 addresses of one
    // connection each, three pushes each; then a quiet panel of yet another address pushes
    // once, after one of the first crowd's pushes was taken. The quiet push waits behind one
    // push of each address that had nothing waiting before, never behind the 299 of the first
    // crowd, which takes its turns as one address, its connections in turn.
    InputTurns turns;
    std::vector<int> sources(201);
    for (int i = 0; i < 100; ++i) {
        for (int n = 0; n < 3; ++n)
            turns.put("crowd", &sources[size_t(i)], push(1000 + i * 10 + n));
    }
    for (int i = 0; i < 100; ++i) {
        for (int n = 0; n < 3; ++n)
            turns.put("address" + QByteArray::number(i), &sources[size_t(100 + i)], push(5000 + i * 10 + n));
    }
    std::unique_ptr<QEvent> first(turns.take());
    QCOMPARE(static_cast<ButtonPressedEvent*>(first.get())->channel, 1000);
    turns.put("quiet", &sources[200], push(1));
    const QList<int> order = takeAll(turns);
    QCOMPARE(order.size(), 600);
    // The 100 addresses still had their first turn to come, as newcomers; the quiet panel,
    // a newcomer too, came right after them.
    QCOMPARE(order.first(), 5000);
    QCOMPARE(order.indexOf(1), 100);
    // The crowd of one address took every 101st turn while the others waited: its second
    // push came only after each other address had had one.
    QCOMPARE(order.indexOf(1010), 101);
    QCOMPARE(order.indexOf(1020), 202);
}

#include "tst_events.moc"
