// The program's outputs: device statements, channel assignments, button conditions and the
// channel reports with their exclusive groups, seen where they leave the runtime (the log lines
// of device routing and the requests the controller link is asked to carry).

#include "devices/devicelink.h"
#include "devices/devicemanager.h"
#include "devices/portmanager.h"
#include "host/notificationcenter.h"
#include "host/settingmanager.h"
#include "interpreter/devicecombinemanager.h"
#include "interpreter/levelassocmanager.h"
#include "link/networkmanager.h"
#include "model/array.h"
#include "model/buttonexpression.h"
#include "model/buttonstatus.h"
#include "model/controlstatements.h"
#include "model/devchan.h"
#include "model/device.h"
#include "model/deviceexpr.h"
#include "model/devicestatements.h"
#include "model/double.h"
#include "model/eventhandlers.h"
#include "model/eventrecords.h"
#include "model/exclusive.h"
#include "model/postedevents.h"
#include "model/statements.h"
#include "model/subeventhandlers.h"
#include "tests/common/contextfixture.h"
#include "tests/common/linkfixture.h"
#include "tests/common/nodebuilders.h"

#include <QTimer>
#include "tests/common/probestatement.h"

#include <QtTest>

#include <functional>
#include <memory>

using namespace Nodes;

// Lets a DeviceAddress travel through QVariant, which QTest needs before addColumn and QFETCH can
// use it as a column type, as assignToChannels does for its device column.
Q_DECLARE_METATYPE(DeviceAddress)

namespace {
// Everything that leaves towards panels and ports, one line per request, in order: the link's
// requests as "range|list|vals|level|levels|query ..." and the log lines of kinds 6..12 as
// "<kind>|<text>".
class Outputs : public QObject
{
public:
    // The object listens from construction on, so tests create it after setting up groups and
    // arrays and just before the statement under test. Passing this as the context object ends the
    // link connections together with the recorder, although the link itself belongs to the
    // DeviceManager singleton and goes on to the next test.
    Outputs()
    {
        DeviceLink* link = DeviceManager::instance()->link();
        connect(link, &DeviceLink::setRangeButtonStatus, this,
                [this](int device, int channel, int status, int start, int end) {
                    lines << QStringLiteral("range %1 %2 %3 %4..%5")
                                 .arg(device)
                                 .arg(channel)
                                 .arg(status)
                                 .arg(start)
                                 .arg(end);
                });
        connect(link, &DeviceLink::setListButtonStatus, this,
                [this](int device, int channel, int status, const std::vector<qint32>& buttons) {
                    lines << QStringLiteral("list %1 %2 %3 %4")
                                 .arg(device)
                                 .arg(channel)
                                 .arg(status)
                                 .arg(join(QVector<qint64>(buttons.begin(), buttons.end())));
                });
        connect(link, &DeviceLink::setRangeButtonStatusVals, this,
                [this](int device, const QVector<qint64>& channels, const QVector<qint64>& values) {
                    // The two-argument arg() fills the two lowest markers left, %2 and %3, in one
                    // pass. The lists are printed at the lengths they were sent with, so three
                    // channels with two values show up as "[11,12,13] [1,0]".
                    lines << QStringLiteral("vals %1 %2 %3").arg(device).arg(join(channels), join(values));
                });
        connect(link, &DeviceLink::sendLevel, this, [this](int device, int level, int value) {
            lines << QStringLiteral("level %1 %2 %3").arg(device).arg(level).arg(value);
        });
        connect(link, &DeviceLink::sendLevels, this,
                [this](int device, const QVector<qint64>& levels, const QVector<qint64>& values) {
                    lines << QStringLiteral("levels %1 %2 %3").arg(device).arg(join(levels), join(values));
                });
        NotificationCenter::instance()->setMonitorRelay([this](const QByteArray& notice) {
            // The first byte of a notice is its kind and the rest is UTF-8 text. The cast to
            // quint8 keeps a byte of 128 or more from turning negative where char is signed.
            const int kind = quint8(notice.at(0));
            // Level lines repeat what the link requests show.
            if (kind >= 6 && kind <= 12 && kind != 8)
                lines << QString::number(kind) + '|' + QString::fromUtf8(notice.mid(1));
        });
    }
    // The relay lambda holds a bare this and, unlike the link connections, has no context object
    // to end it. It must be replaced here, or the next notice would write into a destroyed list.
    ~Outputs() override { NotificationCenter::instance()->setMonitorRelay({}); }

    // Gives "[3,5,8]" for three numbers and "[]" for none, so an empty list still leaves a visible
    // mark in the line.
    static QString join(const QVector<qint64>& numbers)
    {
        QStringList parts;
        for (qint64 n : numbers)
            parts << QString::number(n);
        return '[' + parts.join(',') + ']';
    }

    // Empties the record as it hands it over, so each comparison covers just the lines since the
    // previous take(). The copy is made first and is not touched by clear().
    QStringList take()
    {
        const QStringList taken = lines;
        lines.clear();
        return taken;
    }

    // Public because a polling macro has to look at it without emptying it, see
    // pulseAndToEndOnPanels().
    QStringList lines;
};

// The AST is passed where combine() passes a plain QObject, as the parent of the new device, so
// callers do not delete the result.
Device* literal(AST* ast, const DeviceAddress& address)
{
    return new Device(address, ast);
}

DeviceExpr* target(AST* ast, const DeviceAddress& address)
{
    auto* e = new DeviceExpr;
    e->setDevice(literal(ast, address));
    return e;
}

// Names the device by a variable that is looked up in the program, which is how tests reach device
// arrays ("BOTH"), a plain number ("NUMBER") and a devlev ("DL") as targets. The symbol has to be
// registered before the statement runs.
DeviceExpr* targetNamed(const QString& name)
{
    auto* e = new DeviceExpr;
    e->setDevice(var(name));
    return e;
}

// Elements are numbered from 1, so values.at(0) becomes element 1. The length is set on its own
// after the elements, and an empty values list gives a registered array of length 0, which
// sendLevel() uses as "NONE". The type code applies to the array and to its elements alike; the
// Char form serves as byte data.
Array* numberArray(AST* ast, const QString& name, const QVector<double>& values, int type = TypeCode::Integer)
{
    auto* array = new Array;
    array->setName(name);
    array->setTypeCode(type);
    for (int i = 0; i < values.size(); ++i)
        array->setElement(i + 1, new Double(type, values.at(i)));
    array->setLength(values.size());
    ast->addGlobalSymbol(array);
    return array;
}

// Same 1-based layout as numberArray(), with devices as elements. Tests expect the devices to be
// served in this order.
void deviceArray(AST* ast, const QString& name, const QVector<DeviceAddress>& addresses)
{
    auto* array = new Array;
    array->setName(name);
    array->setTypeCode(TypeCode::Device);
    for (int i = 0; i < addresses.size(); ++i)
        array->setElement(i + 1, new Device(addresses.at(i)));
    array->setLength(addresses.size());
    ast->addGlobalSymbol(array);
}

// The returned pointer is the registered symbol itself, so a test can set the variable or read it
// back after a statement has run, without looking it up again.
Double* number(AST* ast, const QString& name, double value = 0)
{
    auto* d = new Double(TypeCode::SLong, value);
    d->setName(name);
    ast->addGlobalSymbol(d);
    return d;
}

// [device, channels]: channels a number or the name of a number array.
ButtonExpression* channels(AST* ast, const DeviceAddress& address, Expression* channelPart)
{
    auto* b = new ButtonExpression;
    b->addItem(literal(ast, address));
    b->addItem(channelPart);
    return b;
}

// Takes a plain int rather than the enumeration so that a value outside it, such as 7, can be
// tried too.
OnOffStatement* onOff(int operation, ButtonExpression* button)
{
    auto* s = new OnOffStatement;
    s->setOperation(operation);
    s->setButton(button);
    return s;
}

// The bounds are passed on in the order given. A reversed pair is not swapped: 10, 1 makes a group
// that holds nothing, as exclusiveMembership() checks.
void addRange(AST* ast, const DeviceAddress& address, int first, int last)
{
    auto* group = new RangeExclusive(ast);
    group->setDevice(literal(ast, address));
    group->setRange(first, last);
    ast->addExclusive(group);
}

// The list may come in any order; the group hands its channels back ascending, so {8, 3, 5} reads
// as {3, 5, 8} in reports.
void addList(AST* ast, const DeviceAddress& address, const QVector<int>& list)
{
    auto* group = new ButtonsExclusive(ast);
    group->setDevice(literal(ast, address));
    group->setChannels(list);
    ast->addExclusive(group);
}

// Combines virtual device 33001 with panels 10001:1:0 and 10002:2:0.
void combine(AST* ast)
{
    // Parent of the three devices for the length of this function. They are gone when it returns,
    // so addGroup() has to take what it needs from them during the call.
    QObject devices;
    ast->deviceCombineManager()->addGroup({new Device(DeviceAddress(33001, 1, 0), &devices),
                                           new Device(DeviceAddress(10001, 1, 0), &devices),
                                           new Device(DeviceAddress(10002, 2, 0), &devices)});
}

// A DATA_EVENT handler with one COMMAND clause for one device.
void onCommand(AST* ast, const DeviceAddress& address, std::function<void()> body)
{
    // The clause gets the handler as parent and the handler gets the AST, so the whole chain lasts
    // as long as the program. Bodies usually capture locals of the test by reference, so commands
    // may be sent only while those locals exist.
    auto* handler = new DataEventHandler(ast);
    handler->setDevices({literal(ast, address)});
    auto* clause = new CommandSubEventHandler(handler);
    clause->setStatement(new Probe(body, clause));
    handler->setSubHandlers({clause});
    ast->addEventHandler(handler);
}

const DeviceAddress Panel(10001, 1, 0);
// Device 5001 on port 9 is handled by the port manager of this process: its actions appear as
// relay log lines, where those of Panel appear as link requests.
const DeviceAddress Relays(5001, 9, 0);
} // namespace

// Qt Test runs the private slots in the order they are declared and fills the table of a test from
// the slot of the same name ending in _data. Each test builds its own ContextFixture, but
// DeviceManager with its link and port manager is shared by them all, so relay states left behind
// by one test are met by the next.
class TestDeviceStatements : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        prepareLinkTestProcess();
        SettingManager::instance()->setSystemNumber(1);
    }
    // Runs after the last test, when the fixtures, being locals of the test functions, have been
    // destroyed and no longer use pooled objects.
    void cleanupTestCase() { ObjectPools::destroy(); }

    void exclusiveMembership_data();
    void exclusiveMembership();
    void channelReports_data();
    void channelReports();
    void onOffOnPanels_data();
    void onOffOnPanels();
    void pulseAndToEndOnPanels();
    void onOffOnOwnPorts_data();
    void onOffOnOwnPorts();
    void assignToChannels_data();
    void assignToChannels();
    void sendStringAndCommand_data();
    void sendStringAndCommand();
    void commandHandlersSeeTheCommand();
    void commandRecursionIsBounded();
    void commandFanOutStaysBounded();
    void sendLevel_data();
    void sendLevel();
    void buffers();
    void createLevelFeedback();
    void conditionAsksThePanel_data();
    void conditionAsksThePanel();
    void conditionOnOwnRelays();
    void compileModeActsOnNothing();
};

// For a range, spec holds the first and last channel; otherwise it is the channel list. The
// expected value must hold for a group on 10001 and for the same group on virtual device 33001, so
// device 10002, which belongs to the second alone, cannot serve as the "other device"; 10004
// belongs to neither.
void TestDeviceStatements::exclusiveMembership_data()
{
    QTest::addColumn<bool>("range");
    QTest::addColumn<QVector<int>>("spec");
    QTest::addColumn<int>("device");
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("contained");
    QTest::newRow("range inside") << true << QVector<int>{1, 10} << 10001 << 5 << true;
    QTest::newRow("range above") << true << QVector<int>{1, 10} << 10001 << 11 << false;
    QTest::newRow("range channel 0") << true << QVector<int>{1, 10} << 10001 << 0 << false;
    QTest::newRow("range other device") << true << QVector<int>{1, 10} << 10004 << 5 << false;
    QTest::newRow("range reversed") << true << QVector<int>{10, 1} << 10001 << 5 << false;
    QTest::newRow("list member") << false << QVector<int>{8, 3, 5} << 10001 << 5 << true;
    QTest::newRow("list gap") << false << QVector<int>{8, 3, 5} << 10001 << 4 << false;
    QTest::newRow("list above all") << false << QVector<int>{8, 3, 5} << 10001 << 9 << false;
}

void TestDeviceStatements::exclusiveMembership()
{
    QFETCH(bool, range);
    QFETCH(QVector<int>, spec);
    QFETCH(int, device);
    QFETCH(int, channel);
    QFETCH(bool, contained);
    ContextFixture context;
    // Defined on port 3 of another system: only the device number keys the group.
    const DeviceAddress groupDevice(10001, 3, 7);
    if (range)
        addRange(context.ast, groupDevice, spec.at(0), spec.at(1));
    else
        addList(context.ast, groupDevice, spec);
    Exclusive* group = context.ast->exclusiveGroups().first();
    QCOMPARE(group->contains(device, channel), contained);
    // Covers the sorting as well: the rows pass {8, 3, 5} and the group must hold it ascending.
    if (!range)
        QCOMPARE(qobject_cast<ButtonsExclusive*>(group)->channels(), QVector<int>({3, 5, 8}));

    // The same group on a virtual device holds the channels of its members.
    ContextFixture virtualContext;
    combine(virtualContext.ast);
    if (range)
        addRange(virtualContext.ast, DeviceAddress(33001, 1, 0), spec.at(0), spec.at(1));
    else
        addList(virtualContext.ast, DeviceAddress(33001, 1, 0), spec);
    QCOMPARE(virtualContext.ast->exclusiveGroups().first()->contains(device, channel), contained);
}

void TestDeviceStatements::channelReports_data()
{
    QTest::addColumn<QVector<double>>("channelList");
    QTest::addColumn<QList<qint64>>("values");
    QTest::addColumn<QStringList>("expected");
    // Groups: 1..10 and {3, 5, 8} on 10001; {20, 21} on 10002.
    QTest::newRow("one channel, two groups")
        << QVector<double>{3} << QList<qint64>{1}
        << QStringList{"range 10001 3 1 1..10", "list 10001 3 1 [3,5,8]"};
    // A range of 0..0 means that the channel belongs to no group.
    QTest::newRow("one channel, no group")
        << QVector<double>{12} << QList<qint64>{1} << QStringList{"range 10001 12 1 0..0"};
    QTest::newRow("three channels, two values, no group")
        << QVector<double>{11, 12, 13} << QList<qint64>{1, 0} << QStringList{"vals 10001 [11,12,13] [1,0]"};
    // Values run out after the second channel, so channel 5 counts as 0, and being grouped it is
    // reported once for each of its two groups. The ungrouped channels 11 and 12 get no line of
    // their own here, unlike in the row above, where no channel is grouped and the whole list goes
    // out in one request.
    QTest::newRow("grouped third channel gets 0")
        << QVector<double>{11, 12, 5} << QList<qint64>{1, 1}
        << QStringList{"range 10001 5 0 1..10", "list 10001 5 0 [3,5,8]"};
}

void TestDeviceStatements::channelReports()
{
    QFETCH(QVector<double>, channelList);
    QFETCH(QList<qint64>, values);
    QFETCH(QStringList, expected);
    ContextFixture context;
    addRange(context.ast, Panel, 1, 10);
    addList(context.ast, Panel, {8, 3, 5});
    addList(context.ast, DeviceAddress(10002, 1, 0), {20, 21});
    Outputs out;
    // One channel and several channels go through two different functions, with different requests
    // as a result: a single ungrouped channel goes out as a range request, several go out as one
    // "vals" request.
    if (channelList.size() == 1)
        setButtonStatus(10001, int(channelList.first()), int(values.first()));
    else
        setButtonStatuses(10001, channelList, values);
    QCOMPARE(out.take(), expected);
}

// A panel sees TO and PULSE begin just like ON, with status 1. What sets them apart comes later,
// when they end, and pulseAndToEndOnPanels() covers that.
void TestDeviceStatements::onOffOnPanels_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("status");
    QTest::newRow("on") << int(OnOffStatement::On) << 1;
    QTest::newRow("off") << int(OnOffStatement::Off) << 0;
    QTest::newRow("to") << int(OnOffStatement::To) << 1;
    QTest::newRow("pulse") << int(OnOffStatement::Pulse) << 1;
    QTest::newRow("unknown acts as off") << 7 << 0;
}

void TestDeviceStatements::onOffOnPanels()
{
    QFETCH(int, operation);
    QFETCH(int, status);
    ContextFixture context;
    combine(context.ast);
    // One item, an array of devchans: a panel, then a virtual device standing for 10001 and 10002.
    auto* button = new ButtonExpression;
    button->addItem(var("TARGETS"));
    auto* targets = new Array;
    targets->setName("TARGETS");
    auto* first = new DevChan;
    first->device()->setAddress(Panel);
    first->setChannel(4);
    auto* second = new DevChan;
    second->device()->setAddress(DeviceAddress(33001, 1, 0));
    second->setChannel(6);
    targets->setElement(1, first);
    targets->setElement(2, second);
    targets->setLength(2);
    context.ast->addGlobalSymbol(targets);

    Outputs out;
    std::unique_ptr<Statement> s(onOff(operation, button));
    s->execute();
    // devchan targets: each device with each channel named.
    const QString state = QString::number(status);
    // Channels 4 and 6 are both applied to both targets, whichever devchan named them. 10001 gives
    // two lines, and 33001 gives two lines per channel because it stands for two panels: 2 + 2 * 2
    // = 6. Panel 10001 is therefore reported twice for each channel, and the repeats are kept.
    QCOMPARE(out.take(),
             QStringList({"range 10001 4 " + state + " 0..0", "range 10001 6 " + state + " 0..0",
                          "range 10001 4 " + state + " 0..0", "range 10002 4 " + state + " 0..0",
                          "range 10001 6 " + state + " 0..0", "range 10002 6 " + state + " 0..0"}));
    // TO remembers one item per report, repeats included, so that they can be switched off later.
    // The other operations, PULSE among them, leave this list empty.
    QCOMPARE(context.ast->toItems().size(), operation == OnOffStatement::To ? 6 : 0);
    QVERIFY(context.errors.isEmpty());
}

void TestDeviceStatements::pulseAndToEndOnPanels()
{
    ContextFixture context;
    addRange(context.ast, Panel, 1, 10);
    context.ast->setPulseTime(50);
    Outputs out;
    std::unique_ptr<Statement> pulse(onOff(OnOffStatement::Pulse, channels(context.ast, Panel, num(5))));
    pulse->execute();
    QCOMPARE(out.take(), QStringList{"range 10001 5 1 1..10"});
    // The macro runs the event loop, which lets the pulse timer fire, and evaluates its first
    // argument again and again. It must read lines and not take(), which would throw away the
    // awaited line on a failed attempt. The long limit is there for slow machines; the wait ends
    // as soon as the line arrives.
    QTRY_COMPARE_WITH_TIMEOUT(out.lines, QStringList{"range 10001 5 0 1..10"}, 10000);
    // QTRY_COMPARE left the line in place, so it is removed before TO is tried.
    out.take();

    // TO holds until the next push or release reaches the program.
    std::unique_ptr<Statement> to(
        onOff(OnOffStatement::To, channels(context.ast, DeviceAddress(10002, 1, 0), num(7))));
    to->execute();
    QCOMPARE(out.take(), QStringList{"range 10002 7 1 0..0"});
    // The push comes from another device and channel than the one held, which shows that any push
    // ends a TO and not just one on 10002:7.
    auto* push = new ButtonPressedEvent;
    push->device = 10003;
    push->channel = 1;
    // The event queue takes ownership of the event, so it must be on the heap and is not deleted
    // here. sendPostedEvents() then delivers events of this one type to the AST at once, without a
    // running event loop.
    QCoreApplication::postEvent(context.ast, push, 200);
    QCoreApplication::sendPostedEvents(context.ast, PostedEventType::ButtonPressed);
    QCOMPARE(out.take(), QStringList{"range 10002 7 0 0..0"});
    QVERIFY(context.ast->toItems().isEmpty());
}

// The number before the bar is the log kind: 9 pulse, 10 on, 11 off, 12 to. Switching a grouped
// relay on also logs an off for each other member, in channel order: with {1, 3, 5} and relay 3
// that is off 1, on 3, off 5. Switching it off touches that relay alone.
void TestDeviceStatements::onOffOnOwnPorts_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QVector<double>>("channelList");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("on, no group") << int(OnOffStatement::On) << QVector<double>{3} << ""
                                  << QStringList{"10|On relay: 3"};
    QTest::newRow("pulse, no group") << int(OnOffStatement::Pulse) << QVector<double>{3} << ""
                                     << QStringList{"9|Pulse relay: 3"};
    QTest::newRow("to, two channels") << int(OnOffStatement::To) << QVector<double>{3, 4} << ""
                                      << QStringList{"12|To relay: 3", "12|To relay: 4"};
    QTest::newRow("on in a list group")
        << int(OnOffStatement::On) << QVector<double>{3} << "list"
        << QStringList{"11|Off relay: 1", "10|On relay: 3", "11|Off relay: 5"};
    QTest::newRow("off in a list group")
        << int(OnOffStatement::Off) << QVector<double>{3} << "list" << QStringList{"11|Off relay: 3"};
    QTest::newRow("pulse in a range group switches on without timing")
        << int(OnOffStatement::Pulse) << QVector<double>{3} << "range"
        << QStringList{"11|Off relay: 2", "10|On relay: 3", "11|Off relay: 4"};
    // Once a group has been served the statement ends: channel 7 is never switched.
    QTest::newRow("group ends the statement")
        << int(OnOffStatement::On) << QVector<double>{6, 3, 7} << "list"
        << QStringList{"10|On relay: 6", "11|Off relay: 1", "10|On relay: 3", "11|Off relay: 5"};
}

void TestDeviceStatements::onOffOnOwnPorts()
{
    QFETCH(int, operation);
    QFETCH(QVector<double>, channelList);
    QFETCH(QString, group);
    QFETCH(QStringList, expected);
    ContextFixture context;
    // The list is given unsorted on purpose, as the expected lines follow ascending channel order.
    // An empty group name leaves the program without any group.
    if (group == "list")
        addList(context.ast, Relays, {5, 1, 3});
    else if (group == "range")
        addRange(context.ast, Relays, 2, 4);
    numberArray(context.ast, "CHS", channelList);
    Outputs out;
    std::unique_ptr<Statement> s(onOff(operation, channels(context.ast, Relays, var("CHS"))));
    s->execute();
    QCOMPARE(out.take(), expected);
    // Own ports report no channel states to panels.
    DeviceManager::instance()->portManager()->flushToQueues();
    // The port manager outlives this context, so relays 1 to 8 are put back to 0 before the next
    // row. conditionOnOwnRelays() counts on this too, since it expects relay 3 to be off when it
    // starts.
    for (int relay = 1; relay <= 8; ++relay)
        DeviceManager::instance()->portAction(Relays, 0, relay);
}

void TestDeviceStatements::assignToChannels_data()
{
    QTest::addColumn<DeviceAddress>("device");
    QTest::addColumn<QVector<double>>("channelList");
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<QStringList>("expected");
    // Ungrouped channels travel as one request, with the value list passed on as short as it is.
    QTest::newRow("panel, values short") << Panel << QVector<double>{11, 12, 13} << QVector<double>{1, 0}
                                         << QStringList{"vals 10001 [11,12,13] [1,0]"};
    QTest::newRow("virtual device") << DeviceAddress(33001, 1, 0) << QVector<double>{11} << QVector<double>{1}
                                    << QStringList{"vals 10001 [11] [1]", "vals 10002 [11] [1]"};
    // As soon as a channel of the list is grouped, the grouped one alone is reported: channel 11
    // is assigned in the same statement and yields no line.
    QTest::newRow("panel channel in a group")
        << Panel << QVector<double>{11, 3} << QVector<double>{1, 1} << QStringList{"list 10001 3 1 [1,3,5]"};
    // On an own port the assigned number selects the action: 0 is off, 1 is on and 2 is pulse. On
    // panels the values are passed through as states.
    QTest::newRow("own port, value is the action") << Relays << QVector<double>{6, 7} << QVector<double>{2, 1}
                                                   << QStringList{"9|Pulse relay: 6", "10|On relay: 7"};
    // As with ON, serving a group ends the statement: relay 6 also has the value 1 but is never
    // switched.
    QTest::newRow("own port in a group")
        << Relays << QVector<double>{5, 6} << QVector<double>{1, 1}
        << QStringList{"11|Off relay: 1", "11|Off relay: 3", "10|On relay: 5"};
    QTest::newRow("own port in a group, off")
        << Relays << QVector<double>{5} << QVector<double>{0} << QStringList{"11|Off relay: 5"};
}

void TestDeviceStatements::assignToChannels()
{
    QFETCH(DeviceAddress, device);
    QFETCH(QVector<double>, channelList);
    QFETCH(QVector<double>, values);
    QFETCH(QStringList, expected);
    ContextFixture context;
    combine(context.ast);
    // The group sits on port 1 even when the row uses Relays on port 9. It still applies, because
    // groups are matched by device number. In the virtual row it is defined on 33001, whose
    // channel 11 lies outside it.
    addList(context.ast, DeviceAddress(device.device, 1, 0), {1, 3, 5});
    numberArray(context.ast, "CHS", channelList);
    numberArray(context.ast, "VALS", values);
    Outputs out;
    std::unique_ptr<Statement> s(assign(channels(context.ast, device, var("CHS")), var("VALS")));
    s->execute();
    QCOMPARE(out.take(), expected);
    QVERIFY(context.errors.isEmpty());
    for (int relay = 1; relay <= 8; ++relay)
        DeviceManager::instance()->portAction(Relays, 0, relay);
}

void TestDeviceStatements::sendStringAndCommand_data()
{
    QTest::addColumn<bool>("command");
    QTest::addColumn<QString>("targetName");
    QTest::addColumn<QString>("dataKind");
    QTest::addColumn<QStringList>("expected");
    // A number is sent as one byte, its low eight bits: 321 = 256 + 65, so the byte is 65, "A".
    QTest::newRow("string, number 321")
        << false << "PANEL"
        << "number" << QStringList{"6|send port command: port number is 1 and sended data is A"};
    QTest::newRow("string, text to a virtual device")
        << false << "VIRTUAL"
        << "text"
        << QStringList{"6|send port command: port number is 1 and sended data is AB",
                       "6|send port command: port number is 2 and sended data is AB"};
    // The log shows printable data as text, but the control byte 0x0D makes it print the whole
    // data as hex, hence "41 0D" and not "A" with something after it.
    QTest::newRow("string, byte array")
        << false << "PANEL"
        << "array" << QStringList{"6|send port command: port number is 1 and sended data is 41 0D"};
    QTest::newRow("string, device list")
        << false << "BOTH"
        << "text"
        << QStringList{"6|send port command: port number is 1 and sended data is AB",
                       "6|send port command: port number is 3 and sended data is AB"};
    // Neither number nor array: an empty string, still sent.
    QTest::newRow("string, structure")
        << false << "PANEL"
        << "structure" << QStringList{"6|send port command: port number is 1 and sended data is "};
    // Without any data expression nothing is sent, and no error is reported either. This differs
    // from the structure above, whose data is empty but which is still sent.
    QTest::newRow("string, no data") << false << "PANEL"
                                     << "none" << QStringList{};
    QTest::newRow("command, to a virtual device")
        << true << "VIRTUAL"
        << "text"
        << QStringList{"7|send device command: device id is 10001, port number is 1 and sended data is AB",
                       "7|send device command: device id is 10002, port number is 2 and sended data is AB"};
    // The variable holds just 10005; the port, which a number cannot name, becomes 1.
    QTest::newRow("command, whole number is a device")
        << true << "NUMBER"
        << "text"
        << QStringList{"7|send device command: device id is 10005, port number is 1 and sended data is AB"};
}

void TestDeviceStatements::sendStringAndCommand()
{
    QFETCH(bool, command);
    QFETCH(QString, targetName);
    QFETCH(QString, dataKind);
    QFETCH(QStringList, expected);
    ContextFixture context;
    AST* ast = context.ast;
    combine(ast);
    deviceArray(ast, "BOTH", {Panel, DeviceAddress(10003, 3, 0)});
    number(ast, "NUMBER", 10005);
    numberArray(ast, "BYTES", {0x41, 0x0D}, TypeCode::Char);
    auto* devlev = new DevLev;
    devlev->setName("DL");
    ast->addGlobalSymbol(devlev);
    // Stays null for "none", which is how the statement is given no data at all.
    Expression* data = nullptr;
    if (dataKind == "number")
        data = num(321);
    else if (dataKind == "text")
        data = text("AB");
    else if (dataKind == "array")
        data = var("BYTES");
    else if (dataKind == "structure")
        data = var("DL");
    // PANEL and VIRTUAL are not variables but labels for literal addresses. Any other name is
    // looked up in the program when the statement runs.
    DeviceExpr* device = targetName == "PANEL"     ? target(ast, Panel)
                         : targetName == "VIRTUAL" ? target(ast, DeviceAddress(33001, 1, 0))
                                                   : targetNamed(targetName);
    // The device is set through the common base, but setData() is called on the concrete type, so
    // the data goes in before the pointer is handed over to the base.
    std::unique_ptr<CommandStatement> s;
    if (command) {
        auto* send = new SendCommandStatement;
        send->setData(data);
        s.reset(send);
    } else {
        auto* send = new SendStringStatement;
        send->setData(data);
        s.reset(send);
    }
    s->setDevice(device);
    Outputs out;
    s->execute();
    QCOMPARE(out.take(), expected);
    QVERIFY(context.errors.isEmpty());
}

void TestDeviceStatements::commandHandlersSeeTheCommand()
{
    ContextFixture context;
    AST* ast = context.ast;
    deviceArray(ast, "BOTH", {Panel, DeviceAddress(10003, 3, 0)});
    numberArray(ast, "BYTES", {0x41, 0xC8}, TypeCode::Char);
    QStringList seen;
    // Runs inside the COMMAND handlers, the only time the local DATA exists. A failing QVERIFY
    // returns from this lambda alone, not from the test, and then no entry is added to seen.
    auto record = [&] {
        auto* data = qobject_cast<DataEvent*>(ast->findLocal("DATA"));
        QVERIFY(data);
        const DeviceAddress address = data->device()->address();
        QStringList bytes;
        // Array elements count from 1 up to and including the length.
        for (int i = 1; i <= data->text()->length(); ++i)
            bytes << QString::number(qobject_cast<Double*>(data->text()->element(i))->value());
        seen << QStringLiteral("%1:%2:%3 %4")
                    .arg(address.device)
                    .arg(address.port)
                    .arg(address.system)
                    .arg(bytes.join(','));
    };
    onCommand(ast, Panel, record);
    onCommand(ast, DeviceAddress(10003, 3, 0), record);
    SendCommandStatement s;
    s.setDevice(targetNamed("BOTH"));
    s.setData(var("BYTES"));
    s.execute();
    // Compared right after execute() with no event processing between, so the handlers must have
    // run inside the call, in list order. Byte 0xC8 has to arrive as 200; a signed reading would
    // give -56.
    QCOMPARE(seen, QStringList({"10001:1:0 65,200", "10003:3:0 65,200"}));
    // DATA was only there for the handlers.
    QVERIFY(!ast->findLocal("DATA"));
}

void TestDeviceStatements::commandRecursionIsBounded()
{
    ContextFixture context;
    AST* ast = context.ast;
    int runs = 0;
    // On the heap and parented to the AST because the handler body below calls the same statement
    // again while it is still executing.
    auto* again = new SendCommandStatement(ast);
    again->setDevice(target(ast, Panel));
    again->setData(text("again"));
    // A COMMAND handler that sends to its own device.
    onCommand(ast, Panel, [&] {
        ++runs;
        again->execute();
    });
    Outputs out;
    again->execute();
    // The outer call starts handler run 1, whose own call starts run 2, and so on. The call made
    // from run 32 is the 33rd; it is refused with the error and logs nothing, so there are 32
    // runs, 32 log lines and one error.
    QCOMPARE(runs, 32);
    QCOMPARE(out.take().size(), 32);
    QCOMPARE(context.errors, QStringList{"SEND_COMMAND not run: command handlers nested too deeply"});

    // The bound is a nesting depth, not a budget: the next command runs in full again.
    runs = 0;
    context.errors.clear();
    again->execute();
    QCOMPARE(runs, 32);
    QCOMPARE(context.errors.size(), 1);
}

void TestDeviceStatements::commandFanOutStaysBounded()
{
    ContextFixture context;
    AST* ast = context.ast;
    combine(ast);
    // Both members of 33001 answer a command by sending to 33001 again: two new commands per
    // level, which a depth bound alone would let grow to 2^32 calls.
    auto* again = new SendCommandStatement(ast);
    again->setDevice(target(ast, DeviceAddress(33001, 1, 0)));
    again->setData(text("again"));
    int runs = 0;
    auto body = [&] {
        ++runs;
        again->execute();
    };
    onCommand(ast, Panel, body);
    onCommand(ast, DeviceAddress(10002, 2, 0), body);
    Outputs out;
    again->execute();
    // 2 * 32 is one run for each of the two members at each of the 32 levels. The check is an
    // upper limit, not an exact count, and the message prints the number reached.
    QVERIFY2(runs <= 2 * 32, qPrintable(QString::number(runs)));
    // One error and no more: after the first refusal, the sends still waiting at the outer levels
    // must not climb to the limit again.
    QCOMPARE(context.errors, QStringList{"SEND_COMMAND not run: command handlers nested too deeply"});
}

void TestDeviceStatements::sendLevel_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("errors");
    QTest::newRow("devlev and value")
        << "devlev" << QStringList{"level 10001 2 50", "level 10002 2 50"} << QStringList{};
    QTest::newRow("devlev, value not a number")
        << "devlev bad" << QStringList{} << QStringList{"Wrong level value expression"};
    QTest::newRow("two lists") << "lists"
                               << QStringList{"levels 10001 [1,2] [10,20]", "levels 10003 [1,2] [10,20]"}
                               << QStringList{};
    // The message comes twice because it is reported per device, and "BOTH" holds two.
    QTest::newRow("empty code list") << "no codes" << QStringList{}
                                     << QStringList{"Wrong level code expression",
                                                    "Wrong level code expression"};
    QTest::newRow("empty value list")
        << "no values" << QStringList{}
        << QStringList{"Wrong level value expression", "Wrong level value expression"};
    // A single value needs a devlev to supply the level code. With a plain device nothing is sent,
    // and this case passes without an error.
    QTest::newRow("one value, device not a devlev") << "plain" << QStringList{} << QStringList{};
}

// The devlev carries both the device, virtual 33001, and level code 2, so one value is enough and
// reaches both members. For other devices the first value added is the code list and the second
// the value list.
void TestDeviceStatements::sendLevel()
{
    QFETCH(QString, form);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, errors);
    ContextFixture context;
    AST* ast = context.ast;
    combine(ast);
    auto* devlev = new DevLev;
    devlev->setName("DL");
    devlev->device()->setAddress(DeviceAddress(33001, 1, 0));
    devlev->setLevel(2);
    ast->addGlobalSymbol(devlev);
    deviceArray(ast, "BOTH", {Panel, DeviceAddress(10003, 3, 0)});
    numberArray(ast, "CODES", {1, 2});
    numberArray(ast, "VALUES", {10, 20});
    numberArray(ast, "NONE", {});
    auto* s = new SendLevelStatement;
    std::unique_ptr<Statement> owner(s);
    if (form.startsWith("devlev")) {
        s->setDevice(targetNamed("DL"));
        // NONE is an array of length 0, which cannot be read as a number. The cast gives both
        // branches of the conditional one type.
        s->addValue(form == "devlev" ? static_cast<Expression*>(num(50)) : var("NONE"));
    } else if (form == "plain") {
        s->setDevice(target(ast, Panel));
        s->addValue(num(50));
    } else {
        s->setDevice(targetNamed("BOTH"));
        s->addValue(var(form == "no codes" ? "NONE" : "CODES"));
        s->addValue(var(form == "no values" ? "NONE" : "VALUES"));
    }
    Outputs out;
    s->execute();
    QCOMPARE(out.take(), expected);
    QCOMPARE(context.errors, errors);
}

void TestDeviceStatements::buffers()
{
    ContextFixture context;
    AST* ast = context.ast;
    CreateBufferStatement create;
    create.setDevice(target(ast, DeviceAddress(10001, 2, 0)));
    create.setName(" buf ");
    create.execute();
    // Names are trimmed and upper-cased when set, so " buf " is stored as "BUF". The lower-case
    // names given to the clear statements below find their variables for the same reason.
    QCOMPARE(ast->createBuffers().value(DeviceAddress(10001, 2, 0)), QStringLiteral("BUF"));

    Array* buffer = numberArray(ast, "BUF", {65, 66}, TypeCode::Char);
    Double* plain = number(ast, "PLAIN", 5);
    ClearBufferStatement clear;
    clear.setName("buf");
    clear.execute();
    QCOMPARE(buffer->length(), 0);
    ClearBufferStatement clearNumber;
    clearNumber.setName("plain");
    clearNumber.execute();
    // Clearing a variable that is not an array leaves its value alone and reports nothing.
    QCOMPARE(plain->value(), 5.0);
    QVERIFY(context.errors.isEmpty());
}

void TestDeviceStatements::createLevelFeedback()
{
    ContextFixture context;
    AST* ast = context.ast;
    combine(ast);
    Double* vol = number(ast, "VOL");
    number(ast, "ZERO");
    // The statement is gone when the lambda returns, yet the link must go on working, so it has to
    // be kept in the level association manager and not in the statement.
    auto link = [&](const DeviceAddress& address, Expression* level, const QString& name) {
        CreateLevelStatement s;
        s.setDevice(target(ast, address));
        s.setLevel(level);
        s.setVariable(name);
        s.execute();
    };
    // Run twice, as a mainline statement would: one link.
    link(DeviceAddress(33001, 1, 0), num(3), "VOL");
    link(DeviceAddress(33001, 1, 0), num(3), "VOL");
    link(Panel, num(0), "ZERO");
    // Two links for VOL, one per member of 33001, and one for ZERO make three. The second run of
    // the VOL statement adds none.
    QCOMPARE(ast->levelAssocManager()->links().size(), 3);
    // Each of the next two calls fails for one reason, first the variable and then the level code,
    // and neither may leave a link behind.
    link(Panel, num(1), "NOWHERE");
    link(Panel, var("NOWHERE"), "VOL");
    QCOMPARE(context.errors, QStringList({"Failed to find variable NOWHERE", "Wrong level code expression"}));
    QCOMPARE(ast->levelAssocManager()->links().size(), 3);

    Outputs out;
    // Setting the variable is enough to send the level, at once and to both linked panels; no
    // statement has to run.
    vol->setValue(40);
    QCOMPARE(out.take(), QStringList({"level 10001 3 40", "level 10002 3 40"}));
    // Level code 0 sends nothing.
    qobject_cast<Double*>(ast->findGlobal("ZERO"))->setValue(9);
    QVERIFY(out.take().isEmpty());
}

// An answerAfterMs of -1 means the panel stays silent, and queries of -1 leaves the count
// unchecked, since the number of repeats depends on timing when an answer arrives. A silent panel
// is asked 7 times before the condition gives up as false. Conditions naming several devices or
// channels, or a devlev, are false without a single query.
void TestDeviceStatements::conditionAsksThePanel_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<int>("answerAfterMs");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("queries");
    QTest::newRow("panel answers 1") << "panel" << 150 << true << -1;
    QTest::newRow("panel never answers") << "panel" << -1 << false << 7;
    QTest::newRow("virtual device asks its first member") << "virtual" << 0 << true << -1;
    QTest::newRow("two devices, no query") << "two devices" << 0 << false << 0;
    QTest::newRow("two channels, no query") << "two channels" << 0 << false << 0;
    QTest::newRow("devlev names nothing") << "devlev" << 0 << false << 0;
}

void TestDeviceStatements::conditionAsksThePanel()
{
    QFETCH(QString, reference);
    QFETCH(int, answerAfterMs);
    QFETCH(bool, expected);
    QFETCH(int, queries);
    ContextFixture context;
    AST* ast = context.ast;
    combine(ast);
    deviceArray(ast, "BOTH", {Panel, DeviceAddress(10003, 1, 0)});
    numberArray(ast, "CHS", {5, 6});
    auto* devlev = new DevLev;
    devlev->setName("DL");
    devlev->device()->setAddress(Panel);
    devlev->setLevel(5);
    ast->addGlobalSymbol(devlev);

    // Stands in for the panel: no answer at once from the link, a late one from a timer.
    DeviceLink* link = DeviceManager::instance()->link();
    // Removes every receiver of the query signal, so that the lambda below is the sole one to
    // answer. The link is shared and nothing here connects them again, so this also holds for the
    // tests that run later.
    disconnect(link, &DeviceLink::queryButtonStatus, nullptr, nullptr);
    QStringList asked;
    // Context object for both the connection and the timers. It is declared after asked and so
    // destroyed before it, which ends both while the list they use still exists.
    QObject panel;
    connect(link, &DeviceLink::queryButtonStatus, &panel, [&](int device, int channel) {
        asked << QStringLiteral("%1:%2").arg(device).arg(channel);
        // Just the first query is answered; the later ones are counted and stay unanswered. Even
        // with a delay of 0 the answer waits for event processing, so it never arrives from inside
        // the query itself.
        if (answerAfterMs >= 0 && asked.size() == 1)
            QTimer::singleShot(answerAfterMs, &panel, [device, channel] {
                emit DeviceManager::instance()->gotButtonStatus(device, channel, 1);
            });
    });

    std::unique_ptr<ButtonExpression> condition(new ButtonExpression);
    if (reference == "panel")
        condition.reset(channels(ast, Panel, num(5)));
    else if (reference == "virtual")
        condition.reset(channels(ast, DeviceAddress(33001, 1, 0), num(5)));
    else if (reference == "two devices") {
        condition->addItem(var("BOTH"));
        condition->addItem(num(5));
    } else if (reference == "two channels")
        condition.reset(channels(ast, Panel, var("CHS")));
    else
        condition->addItem(var("DL"));
    // The condition is tested through an IF whose branch sets HIT from 0 to 1, so the variable
    // shows the outcome. While it waits, execute() has to process events, or the timer that
    // carries the answer could not fire.
    auto* guard = new IfStatement;
    std::unique_ptr<Statement> s(guard);
    number(ast, "HIT");
    // release() hands the condition over to the IF statement, so that two owners do not delete it.
    guard->setCondition(condition.release());
    guard->setThenStatement(assign(var("HIT"), num(1)));
    s->execute();
    QCOMPARE(qobject_cast<Double*>(ast->findGlobal("HIT"))->value(), expected ? 1.0 : 0.0);
    if (queries >= 0)
        QCOMPARE(asked.size(), queries);
    if (!asked.isEmpty())
        QCOMPARE(asked.first(), QStringLiteral("10001:5"));
}

void TestDeviceStatements::conditionOnOwnRelays()
{
    ContextFixture context;
    AST* ast = context.ast;
    // Builds a new condition for each call, so every result comes from the present relay state and
    // not from an earlier evaluation.
    auto state = [&](int relay) {
        std::unique_ptr<ButtonExpression> e(channels(ast, Relays, num(relay)));
        return e->evaluateBool();
    };
    // Relay 3 is asked of the port, which answers before any wait; relay 12 is never wired
    // and only read back from the stored state.
    QVERIFY(!state(3));
    QVERIFY(!state(12));
    std::unique_ptr<Statement> on(onOff(OnOffStatement::On, channels(ast, Relays, num(3))));
    on->execute();
    QVERIFY(state(3));
    std::unique_ptr<Statement> off(onOff(OnOffStatement::Off, channels(ast, Relays, num(3))));
    off->execute();
    QVERIFY(!state(3));
}

void TestDeviceStatements::compileModeActsOnNothing()
{
    // The argument puts the fixture into compile mode, where statements may be executed but
    // nothing may leave the program.
    ContextFixture context(true);
    AST* ast = context.ast;
    Double* vol = number(ast, "VOL");
    // The link is entered directly, so that setting VOL below has something to trigger. Its level
    // code is 1, because code 0 sends nothing in any mode and would prove nothing here.
    ast->levelAssocManager()->addLink(LevelLink{Panel, 1, "VOL"});
    Outputs out;
    std::unique_ptr<Statement> on(onOff(OnOffStatement::On, channels(ast, Panel, num(5))));
    on->execute();
    std::unique_ptr<Statement> relay(onOff(OnOffStatement::On, channels(ast, Relays, num(3))));
    relay->execute();
    SendStringStatement send;
    send.setDevice(target(ast, Panel));
    send.setData(text("AB"));
    send.execute();
    vol->setValue(5);
    std::unique_ptr<ButtonExpression> condition(channels(ast, Panel, num(5)));
    QVERIFY(!condition->evaluateBool());
    // One check at the end covers the panel, the relay, the string and the level together, since
    // none of them was taken from the record before.
    QVERIFY(out.take().isEmpty());
}

// Supplies a main() with a QCoreApplication, which the timers and posted events need, and without
// any GUI. The moc file has to be included below because the class with Q_OBJECT is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestDeviceStatements)
#include "tst_devicestatements.moc"
