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
#include <map>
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
    void inputTurnsGoLittleBeforeMuch_data();
    void inputTurnsGoLittleBeforeMuch();
    void inputTurnsLeaveMuchItsShare_data();
    void inputTurnsLeaveMuchItsShare();
    void heldInputIsRememberedUntilAsked();
    void exemptionKeepsRoomForSourcesNotBehind();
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
                             LevelEvent().type(),  OfflineEvent().type(), ErrorEvent().type(),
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
    for (PoolId id :
         {PoolId::ButtonPressedEvent, PoolId::ButtonReleasedEvent, PoolId::ButtonLevelChangeEvent})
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

// A crowd with little waiting each fills the totals and then the exemption. A source that was
// held and has not read all its peer sent since (a flooder) finds no more room, and is not
// resumed before the exemption is back to half; a source that read all that came (a quiet
// panel) is still read, from room kept past the exemption, and so is the flooder once it has
// caught up.
void TestEvents::exemptionKeepsRoomForSourcesNotBehind()
{
    QCOMPARE(InputShare::totalEvents(), 0);
    std::vector<std::shared_ptr<InputShare>> crowd;
    std::vector<InputTicket> tickets;
    // Past the totals, each of the crowd reads until it has LittleWaiting waiting.
    while (InputShare::exemptEvents() < InputShare::ExemptEvents) {
        crowd.push_back(InputShare::make([] {}));
        while (crowd.back()->hasRoom() && InputShare::exemptEvents() < InputShare::ExemptEvents)
            tickets.push_back(crowd.back()->take(0));
    }
    QVERIFY(InputShare::totalEvents() >= InputShare::TotalEvents);
    int resumes = 0;
    const auto flooder = InputShare::make([&resumes] { ++resumes; });
    flooder->hold();
    QCOMPARE(resumes, 0);
    QVERIFY(!flooder->hasRoom());

    const auto quiet = InputShare::make([] {});
    QVERIFY(quiet->hasRoom());
    tickets.push_back(quiet->take(0));
    QCOMPARE(InputShare::exemptEvents(), InputShare::ExemptEvents + 1);
    // Room given back, but not down to half: the held flooder stays held and out of the room
    // kept for the others.
    tickets.erase(tickets.begin(), tickets.begin() + 100);
    QCOMPARE(resumes, 0);
    QVERIFY(!flooder->hasRoom());
    QVERIFY(quiet->hasRoom());
    flooder->caughtUp();
    QVERIFY(flooder->hasRoom());
    // The reserve has a total of its own.
    std::vector<std::shared_ptr<InputShare>> quietOnes;
    while (InputShare::exemptEvents() < InputShare::ExemptEvents + InputShare::ExemptReserveEvents) {
        quietOnes.push_back(InputShare::make([] {}));
        QVERIFY(quietOnes.back()->hasRoom());
        tickets.push_back(quietOnes.back()->take(0));
    }
    QVERIFY(!InputShare::make([] {})->hasRoom());
    tickets.clear();
    QCOMPARE(resumes, 1);
    QCOMPARE(InputShare::totalEvents(), 0);
    QCOMPARE(InputShare::exemptEvents(), 0);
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
    // source's pushes come in its order, the address with the least waiting first: B, then C;
    // A, with the most, has the fourth turn, the one that goes to what waited longest.
    InputTurns turns;
    const int a = 0, b = 0, c = 0;
    QVERIFY(turns.put("a", &a, false, push(1)));
    for (int channel = 2; channel <= 5; ++channel)
        QVERIFY(!turns.put("a", &a, false, push(channel)));
    QVERIFY(!turns.put("b", &b, false, push(11)));
    QVERIFY(!turns.put("c", &c, false, push(21)));
    QVERIFY(!turns.put("c", &c, false, push(22)));
    QCOMPARE(turns.size(), 8);
    QList<int> order;
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<QEvent> event(turns.take());
        order << static_cast<ButtonPressedEvent*>(event.get())->channel;
    }
    // B hands over again while it is out of the turns: with less waiting than A it comes
    // before A's pushes but the one of the fourth turn.
    QVERIFY(!turns.put("b", &b, false, push(12)));
    order << takeAll(turns);
    QCOMPARE(order, (QList<int>{11, 21, 22, 1, 12, 2, 3, 4, 5}));
    // One wake is outstanding until the taker takes it up; then the next put, or work left
    // over, asks for another.
    QVERIFY(!turns.needsWake());
    turns.wakeTaken();
    QVERIFY(!turns.needsWake());
    QVERIFY(turns.put("a", &a, false, push(6)));
    QVERIFY(!turns.put("a", &a, false, push(7)));
    QVERIFY(!turns.needsWake());
    turns.wakeTaken();
    QVERIFY(turns.needsWake());
    QVERIFY(!turns.put("a", &a, false, push(8)));
    turns.clear();
    QCOMPARE(turns.size(), 0);
    QVERIFY(turns.take() == nullptr);
}

void TestEvents::inputTurnsGoLittleBeforeMuch_data()
{
    QTest::addColumn<int>("crowdAddresses");
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("waiting");
    QTest::addColumn<bool>("quietInCrowd");
    QTest::addColumn<bool>("crowdBehind");
    QTest::newRow("200 connections of one address, 8 waiting each") << 1 << 200 << 8 << false << false;
    QTest::newRow("200 connections of one address, 1 waiting each") << 1 << 200 << 1 << false << false;
    QTest::newRow("400 addresses, 10 waiting each") << 400 << 1 << 10 << false << false;
    QTest::newRow("quiet connections of the crowd's address") << 1 << 200 << 8 << true << false;
    QTest::newRow("400 addresses behind, 1 waiting each") << 400 << 1 << 1 << false << true;
    QTest::newRow("quiet connections of the crowd's address, behind, 1 waiting each")
        << 1 << 200 << 1 << true << true;
}

// A crowd of `connections` connections in each of `crowdAddresses` addresses keeps pushing: as
// one of a connection's pushes is taken it hands over another, so each always has `waiting`
// waiting (and, when `crowdBehind`, more unread: a flood held back with one push read ranks
// as little as a press by what is read). Four quiet connections of another address (or of the
// crowd's own) press together every 50 turns: together more often than a round of the crowd
// goes. Each quiet press is taken within a few turns, whether the crowd's weight is in many
// addresses or in many connections of one address (which ranks as one of them); and every
// crowd connection still has its turns.
void TestEvents::inputTurnsGoLittleBeforeMuch()
{
    QFETCH(int, crowdAddresses);
    QFETCH(int, connections);
    QFETCH(int, waiting);
    QFETCH(bool, quietInCrowd);
    QFETCH(bool, crowdBehind);
    constexpr int Quiet = 4;
    constexpr int PressEvery = 50;
    constexpr int Turns = 20000;
    constexpr int FirstPress = 1000000;
    const int crowd = crowdAddresses * connections;
    std::vector<int> sources(size_t(crowd + Quiet));
    const auto crowdAddress = [&](int i) { return "crowd" + QByteArray::number(i / connections); };
    const QByteArray quietAddress = quietInCrowd ? crowdAddress(0) : QByteArray("quiet");
    InputTurns turns;
    for (int i = 0; i < crowd; ++i) {
        for (int n = 0; n < waiting; ++n)
            turns.put(crowdAddress(i), &sources[size_t(i)], crowdBehind, push(i));
    }
    std::vector<int> lastTurn(size_t(crowd), -1);
    std::map<int, int> pressedAt;
    int presses = 0, worstPress = 0, worstGap = 0;
    for (int turn = 0; turn < Turns; ++turn) {
        if (turn % PressEvery == 0) {
            for (int q = 0; q < Quiet; ++q) {
                pressedAt[FirstPress + presses] = turn;
                turns.put(quietAddress, &sources[size_t(crowd + q)], false, push(FirstPress + presses++));
            }
        }
        std::unique_ptr<QEvent> event(turns.take());
        QVERIFY(event);
        const int channel = static_cast<ButtonPressedEvent*>(event.get())->channel;
        if (channel >= FirstPress) {
            worstPress = qMax(worstPress, turn - pressedAt[channel]);
            pressedAt.erase(channel);
            continue;
        }
        int& last = lastTurn[size_t(channel)];
        worstGap = qMax(worstGap, turn - last);
        last = turn;
        turns.put(crowdAddress(channel), &sources[size_t(channel)], crowdBehind, push(channel));
    }
    for (int last : lastTurn)
        worstGap = qMax(worstGap, Turns - last);
    turns.clear();
    qInfo("quiet presses %d, the latest taken %d turns after its push; a crowd connection's longest wait %d "
          "turns",
          presses, worstPress, worstGap);
    QVERIFY2(pressedAt.empty(), "a quiet press was not taken");
    // Four presses, beside at most one turn of a crowd with as little waiting per connection
    // (of its many connections, one address) and the turns that go to what waited longest.
    QVERIFY2(worstPress <= 2 * Quiet,
             qPrintable(QStringLiteral("a quiet press waited %1 turns").arg(worstPress)));
    // What waited longest has one turn in LongestWaitedTurn among the addresses, and within its
    // address among the connections.
    const int addresses = crowdAddresses + (quietInCrowd ? 0 : 1);
    const int bound =
        InputTurns::LongestWaitedTurn * addresses * InputTurns::LongestWaitedTurn * (connections + Quiet);
    QVERIFY2(worstGap <= bound,
             qPrintable(QStringLiteral("a crowd connection waited %1 turns").arg(worstGap)));
}

void TestEvents::inputTurnsLeaveMuchItsShare_data()
{
    QTest::addColumn<bool>("oneAddress");
    QTest::addColumn<bool>("muchBehind");
    QTest::newRow("addresses") << false << false;
    QTest::newRow("connections of one address") << true << false;
    QTest::newRow("addresses, much behind") << false << true;
    QTest::newRow("connections of one address, much behind") << true << true;
}

// A hundred peers (addresses, or connections of one address) each keep one push waiting, handing
// over another as theirs is taken, and one more has 50 waiting (and, when `muchBehind`, more
// unread): taken by least waiting alone, it would never have a turn. It has one at least in
// every LongestWaitedTurn rounds of the others.
void TestEvents::inputTurnsLeaveMuchItsShare()
{
    QFETCH(bool, oneAddress);
    QFETCH(bool, muchBehind);
    constexpr int Little = 100;
    constexpr int Much = 50;
    std::vector<int> sources(Little + 1);
    const auto address = [&](int i) {
        return oneAddress ? QByteArray("crowd") : "address" + QByteArray::number(i);
    };
    InputTurns turns;
    for (int n = 0; n < Much; ++n)
        turns.put(address(Little), &sources[Little], muchBehind, push(Little));
    for (int i = 0; i < Little; ++i)
        turns.put(address(i), &sources[size_t(i)], false, push(i));
    const int bound = InputTurns::LongestWaitedTurn * (Little + 1);
    int taken = 0, last = -1;
    for (int turn = 0; taken < Much; ++turn) {
        QVERIFY2(turn - last <= bound,
                 qPrintable(QStringLiteral("%1 turns since the last of much").arg(turn - last)));
        std::unique_ptr<QEvent> event(turns.take());
        const int channel = static_cast<ButtonPressedEvent*>(event.get())->channel;
        if (channel == Little) {
            ++taken;
            last = turn;
        } else {
            turns.put(address(channel), &sources[size_t(channel)], false, push(channel));
        }
    }
    turns.clear();
}

#include "tst_events.moc"
