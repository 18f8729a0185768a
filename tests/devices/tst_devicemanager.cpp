/*
 * Checks where DeviceManager sends commands, strings, channel actions and levels, what it logs on
 * the way, and what comes back to the program as level events or saved button records. The tests
 * call the process-wide DeviceManager and watch it from outside: signal spies on its link, a
 * capture of the notification log, a board transmitter that stores commands in a list, and a level
 * handler placed in a program tree. Since that manager, the system number and the board list are
 * shared by the tests, init() resets the number and the list before each run. Two tests are table
 * driven, with one fresh log capture per row.
 */
#include "devices/boardtransmitter.h"
#include "devices/devicelink.h"
#include "devices/devicemanager.h"
#include "devices/portmanager.h"
#include "host/execmanager.h"
#include "host/notificationcenter.h"
#include "host/settingmanager.h"
#include "interpreter/ast.h"
#include "link/networkmanager.h"
#include "model/buttonstatussaver.h"
#include "model/eventhandlers.h"
#include "model/programevents.h"
#include "tests/common/contextfixture.h"
#include "tests/common/linkfixture.h"

#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

namespace {
// The traffic and action lines of the log (kinds 6..12), as "kind|text".
class LogCapture
{
public:
    // The relay gets each notice as one kind byte followed by UTF-8 text, so a byte 7 followed by
    // "abc" is stored as "7|abc". Notices must hold at least that first byte, because at(0) is
    // read without a length check.
    LogCapture()
    {
        NotificationCenter::instance()->setMonitorRelay([this](const QByteArray& notice) {
            // The cast to quint8 keeps kind bytes above 127 from turning negative where char is
            // signed.
            const int kind = quint8(notice.at(0));
            if (kind >= 6 && kind <= 12)
                lines << QString::number(kind) + '|' + QString::fromUtf8(notice.mid(1));
        });
    }
    // The relay captures this, so it has to be replaced before the lines member is destroyed. A
    // capture therefore records only within its own scope.
    ~LogCapture() { NotificationCenter::instance()->setMonitorRelay({}); }
    QStringList lines;
};

// Keeps the commands composed for the I/O board.
class RecordingTransmitter : public BoardTransmitter
{
public:
    // The list is borrowed, not owned: it must stay alive for as long as transmit() can be called.
    explicit RecordingTransmitter(QList<QByteArray>* sent) : m_sent(sent) {}
    bool transmit(const QByteArray& command) override
    {
        m_sent->append(command);
        return true;
    }

private:
    QList<QByteArray>* m_sent;
};

// A LEVEL_EVENT handler for every device: records "device:level:value" and runs a hook.
class LevelRecorder : public EventHandler
{
public:
    explicit LevelRecorder(NodeOwner* parent) : EventHandler(parent) {}
    // The type is checked before the static_cast, which has no runtime check of its own. The event
    // is recorded before the hook runs, so if the hook sends another level, the outer event still
    // comes first in the list.
    void handle(CustomEvent* event) override
    {
        if (!event || event->type() != ProgramEventType::Level)
            return;
        auto* level = static_cast<LevelEvent*>(event);
        seen << QStringLiteral("%1:%2:%3").arg(level->device).arg(level->level).arg(level->value);
        if (hook)
            hook(*level);
    }
    // Marks the recorder as a level handler; it has nothing to stream, so write() and read() stay
    // empty.
    int kind() const override { return HandlerKind::Level; }
    void write(QDataStream&) const override {}
    void read(QDataStream&) override {}

    QStringList seen;
    // Optional: an empty function means that events are only recorded. Tests may set or clear it
    // between sends.
    std::function<void(const LevelEvent&)> hook;
};

enum class Op { Command, QuietCommand, String, Action, Level };

// Makes one routing call from a table row. The meaning of action and value depends on op: for
// Action they are the action code and the channel or code number, for Level the level code and its
// value. Commands and strings ignore both and use data instead.
void run(Op op, const DeviceAddress& address, const QByteArray& data, int action, int value)
{
    DeviceManager* devices = DeviceManager::instance();
    switch (op) {
    case Op::Command:
        devices->sendDeviceCommand(address, data, true);
        break;
    case Op::QuietCommand:
        devices->sendDeviceCommand(address, data, false);
        break;
    case Op::String:
        devices->sendString(address, data);
        break;
    case Op::Action:
        devices->portAction(address, action, value);
        break;
    case Op::Level:
        devices->setLevel(address, action, value);
        break;
    }
}

void setSystemNumber(int number)
{
    SettingManager::instance()->setSystemNumber(number);
}
} // namespace

// Both types are stored in QVariant by the test table, which needs these declarations. They have
// to stand at global scope, outside the unnamed namespace, and before the first addColumn or
// QFETCH that uses the types.
Q_DECLARE_METATYPE(Op)
Q_DECLARE_METATYPE(DeviceAddress)

class TestDeviceManager : public QObject
{
    Q_OBJECT
private slots:
    // Runs once, before the other tests. The port manager takes ownership of the transmitter,
    // which keeps writing to m_board for the rest of the run.
    void initTestCase()
    {
        prepareLinkTestProcess();
        DeviceManager::instance()->portManager()->setTransmitter(
            std::make_unique<RecordingTransmitter>(&m_board));
    }
    // Qt Test calls this before each test function and again before each data row. Without it the
    // system number 7 set by some linkTexts rows would leak into the next row, where addresses
    // with system 1 would no longer be local.
    void init()
    {
        setSystemNumber(1);
        m_board.clear();
    }

    void routingLogs_data();
    void routingLogs();
    void destinations();
    void levelFeedback();
    void levelHandlerDoesNotRecurse();
    void linkTexts_data();
    void linkTexts();
    void panelReportsAreSaved();

private:
    QList<QByteArray> m_board;
};

// The third number of an address is the system: 0 and the own number 1 are local, 2 and 3 are
// elsewhere. Values must be streamed in the order of the columns and with exactly their types. In
// the Action rows the action codes are 0 off, 1 on, 2 pulse and 3 to, logged as kinds 11, 10, 9
// and 12.
void TestDeviceManager::routingLogs_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<DeviceAddress>("address");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("value");
    QTest::addColumn<QStringList>("expected");

    const DeviceAddress panel(10001, 1, 0);
    const DeviceAddress remotePanel(10001, 1, 2);
    QTest::newRow("empty command") << Op::Command << panel << QByteArray() << 0 << 0 << QStringList();
    QTest::newRow("command") << Op::Command << panel << QByteArray("PAGE-1") << 0 << 0
                             << QStringList{
                                    "7|send device command: device id is 10001, port number is 1 and sended "
                                    "data is PAGE-1"};
    QTest::newRow("command on own number")
        << Op::Command << DeviceAddress(10001, 2, 1) << QByteArray("x") << 0 << 0
        << QStringList{"7|send device command: device id is 10001, port "
                       "number is 2 and sended data is x"};
    // With the last argument of sendDeviceCommand false, a local command leaves no log line.
    QTest::newRow("quiet command") << Op::QuietCommand << panel << QByteArray("url-1") << 0 << 0
                                   << QStringList();
    // The quiet flag has no effect for another system. The line also has kind 6 instead of 7, and
    // the data is shown as hex bytes: "A" and carriage return become "41 0D".
    QTest::newRow("remote command is always logged")
        << Op::QuietCommand << remotePanel << QByteArray("A\r") << 0 << 0
        << QStringList{"6|[10001:1:2]send device command: 41 0D"};
    QTest::newRow("serial string") << Op::String << DeviceAddress(5001, 3, 0) << QByteArray("AB") << 0 << 0
                                   << QStringList{
                                          "6|send port command: port number is 3 and sended data is AB"};
    // Unprintable bytes are logged as hex, here "01 AB", while the two letters AB in the serial
    // row above appear as plain text.
    QTest::newRow("panel string only logged")
        << Op::String << panel << QByteArray("\x01\xab", 2) << 0 << 0
        << QStringList{"6|send port command: port number is 1 and sended data is 01 AB"};
    QTest::newRow("remote string") << Op::String << DeviceAddress(5001, 1, 2) << QByteArray("AB") << 0 << 0
                                   << QStringList{"6|[5001:1:2]send port command: AB"};
    QTest::newRow("device 0 without peer")
        << Op::String << DeviceAddress(0, 5, 0) << QByteArray("AB") << 0 << 0 << QStringList();
    QTest::newRow("relay on") << Op::Action << DeviceAddress(5001, 9, 0) << QByteArray() << 1 << 3
                              << QStringList{"10|On relay: 3"};
    QTest::newRow("relay to") << Op::Action << DeviceAddress(5001, 9, 0) << QByteArray() << 3 << 4
                              << QStringList{"12|To relay: 4"};
    // I/O channels are active low: action 1 (on) gives "output low" and action 0 (off) gives
    // "output high".
    QTest::newRow("io on drives low") << Op::Action << DeviceAddress(5001, 18, 0) << QByteArray() << 1 << 2
                                      << QStringList{"10|IO 2 output low"};
    QTest::newRow("io off drives high") << Op::Action << DeviceAddress(5001, 18, 0) << QByteArray() << 0 << 2
                                        << QStringList{"11|IO 2 output high"};
    // The IR number in the text is the port number minus 9: port 12 is logged as IR3, and port 11
    // in a later row as IR2.
    QTest::newRow("ir pulse") << Op::Action << DeviceAddress(5001, 12, 0) << QByteArray() << 2 << 7
                              << QStringList{"9|IR3 pulse ir code 7"};
    QTest::newRow("remote relay") << Op::Action << DeviceAddress(5001, 9, 2) << QByteArray() << 1 << 3
                                  << QStringList{"10|[5001:9:2]On relay: 3"};
    QTest::newRow("remote ir to") << Op::Action << DeviceAddress(5001, 11, 2) << QByteArray() << 3 << 5
                                  << QStringList{"12|[5001:11:2]IR2 to ir code 5"};
    // For another system an I/O line names the action, "Pulse IO 1", rather than the resulting
    // output level as the local rows do.
    QTest::newRow("remote io pulse") << Op::Action << DeviceAddress(5001, 18, 3) << QByteArray() << 2 << 1
                                     << QStringList{"9|[5001:18:3]Pulse IO 1"};
    // Action codes end at 3; a 4 is dropped without a log line.
    QTest::newRow("unknown action") << Op::Action << DeviceAddress(5001, 9, 0) << QByteArray() << 4 << 3
                                    << QStringList();
    QTest::newRow("panel channel") << Op::Action << panel << QByteArray() << 1 << 3 << QStringList();
    // Here the action column carries the level code 1 and the value column the level 50.
    QTest::newRow("level") << Op::Level << panel << QByteArray() << 1 << 50
                           << QStringList{
                                  "8|set level value: device ID is 10001, level code is 1 and level value "
                                  "is 50"};
    // Unlike a remote command or string, a remote level leaves no trace in the log.
    QTest::newRow("remote level") << Op::Level << remotePanel << QByteArray() << 1 << 50 << QStringList();
}

void TestDeviceManager::routingLogs()
{
    QFETCH(Op, op);
    QFETCH(DeviceAddress, address);
    QFETCH(QByteArray, data);
    QFETCH(int, action);
    QFETCH(int, value);
    QFETCH(QStringList, expected);
    // Created just before the call so that only its lines are caught. The comparison follows at
    // once, which requires the log lines to be relayed synchronously.
    LogCapture log;
    run(op, address, data, action, value);
    QCOMPARE(log.lines, expected);
}

void TestDeviceManager::destinations()
{
    DeviceManager* devices = DeviceManager::instance();
    DeviceLink* link = DeviceManager::instance()->link();
    QSignalSpy commands(link, &DeviceLink::sendCommand);
    QSignalSpy level(link, &DeviceLink::sendLevel);
    QSignalSpy levels(link, &DeviceLink::sendLevels);
    QSignalSpy portStatus(devices, &DeviceManager::gotPortStatus);

    // Panel commands need the program host.
    devices->sendDeviceCommand(DeviceAddress(10001, 1, 0), "PAGE-1", true);
    QCOMPARE(commands.count(), 0);
    {
        // The host exists only inside this block. Of the two commands sent in it, the one for
        // system 2 does not reach the link, so the count below is 1 and holds PAGE-1.
        ExecManager host;
        devices->sendDeviceCommand(DeviceAddress(10001, 1, 0), "PAGE-1", false);
        devices->sendDeviceCommand(DeviceAddress(10001, 1, 2), "PAGE-2", false);
    }
    QCOMPARE(commands.count(), 1);
    QCOMPARE(commands.at(0).at(0).toInt(), 10001);
    QCOMPARE(commands.at(0).at(1).toByteArray(), QByteArray("PAGE-1"));

    // Strings reach the serial port of this controller only.
    devices->sendString(DeviceAddress(5001, 3, 0), "AB");
    QCOMPARE(m_board.size(), 1);
    // Only the end is compared, because the composed board command may carry a header before the
    // data.
    QVERIFY(m_board.first().endsWith("AB"));
    m_board.clear();
    devices->sendString(DeviceAddress(10001, 1, 0), "AB");
    devices->sendString(DeviceAddress(5001, 3, 2), "AB");
    QCOMPARE(m_board.size(), 0);

    // Relays switch here only for local addresses; a state query answers at once.
    devices->portAction(DeviceAddress(5001, 9, 0), 1, 6);
    devices->portAction(DeviceAddress(5001, 9, 2), 1, 7);
    // System 1 is the own number, so this address names the same relay that was switched through
    // system 0. Relay 7 was switched for system 2 only and stays 0 here, and asking system 2 for
    // relay 6 gives 0 although the local relay 6 is on.
    QCOMPARE(devices->localChannelState(DeviceAddress(5001, 9, 1), 6), 1);
    QCOMPARE(devices->localChannelState(DeviceAddress(5001, 9, 0), 7), 0);
    QCOMPARE(devices->localChannelState(DeviceAddress(5001, 9, 2), 6), 0);
    devices->queryDeviceState(DeviceAddress(5001, 9, 0), 6);
    QCOMPARE(portStatus.count(), 1);
    // The last three arguments are port 9, channel 6 and state 1. The query for system 2 that
    // follows emits nothing, so the count stays at 1.
    QCOMPARE(portStatus.first(), (QList<QVariant>{0, 9, 6, 1}));
    devices->queryDeviceState(DeviceAddress(5001, 9, 2), 6);
    QCOMPARE(portStatus.count(), 1);

    // One level goes out as such; several as lists, a missing value logged as 0.
    LogCapture log;
    devices->setLevels(DeviceAddress(10003, 1, 0), {4}, {9});
    QCOMPARE(level.count(), 1);
    QCOMPARE(level.first(), (QList<QVariant>{10003, 4, 9}));
    devices->setLevels(DeviceAddress(10003, 1, 0), {5, 6}, {9});
    QCOMPARE(levels.count(), 1);
    QCOMPARE(levels.first().at(1).value<QVector<qint64>>(), (QVector<qint64>{5, 6}));
    QCOMPARE(levels.first().at(2).value<QVector<qint64>>(), (QVector<qint64>{9}));
    // One line comes from the single level and one from each of the two codes in the list. Code 6
    // has no value and is logged as 0, yet the signal passes on the value list {9} without filling
    // it up.
    QCOMPARE(log.lines.size(), 3);
    QCOMPARE(log.lines.last(), "8|set level value: device ID is 10003, level code is 6 and level value is 0");
    devices->setLevels(DeviceAddress(10003, 1, 2), {5, 6}, {9, 9});
    devices->setLevel(DeviceAddress(10003, 1, 2), 5, 9);
    QCOMPARE(levels.count(), 1);
    QCOMPARE(level.count(), 1);
}

// A level the program sends comes back to it as a level event unless that device and level
// code last passed the same value on.
void TestDeviceManager::levelFeedback()
{
    ContextFixture context;
    auto* recorder = new LevelRecorder(context.ast);
    context.ast->addEventHandler(recorder);
    DeviceManager* devices = DeviceManager::instance();
    const DeviceAddress a(20001, 1, 0);
    const DeviceAddress b(20002, 1, 0);

    // Values are remembered per device and level code. The second 50 is dropped and 60 passes;
    // code 2 and device 20002 count separately, so their 60 passes too. In the list for a, code 1
    // still holds 60 and is dropped while code 3 passes with 70; the last 60 for b is a repeat.
    // Five events remain.
    devices->setLevel(a, 1, 50);
    devices->setLevel(a, 1, 50);
    devices->setLevel(a, 1, 60);
    devices->setLevel(a, 2, 60);
    devices->setLevel(b, 1, 60);
    devices->setLevels(a, {1, 3}, {60, 70});
    devices->setLevels(b, {1}, {60});
    QCOMPARE(recorder->seen,
             (QStringList{"20001:1:50", "20001:1:60", "20001:2:60", "20002:1:60", "20001:3:70"}));

    ButtonStatusSaver* saved = context.ast->buttonStatusSaver(20001);
    // One record per level code, 1, 2 and 3: a new value replaces the old record instead of adding
    // another.
    QCOMPARE(int(saved->records().size()), 3);

    // The panel moved the level meanwhile: the program's own 70 is a change again.
    recorder->seen.clear();
    // A level reported by the panel is delivered as an event and also replaces the remembered 70
    // with 30. The next 70 therefore passes, and the one after it is a repeat.
    context.ast->handleLevel(20001, 3, 30);
    devices->setLevel(a, 3, 70);
    devices->setLevel(a, 3, 70);
    QCOMPARE(recorder->seen, (QStringList{"20001:3:30", "20001:3:70"}));
}

void TestDeviceManager::levelHandlerDoesNotRecurse()
{
    ContextFixture context;
    auto* recorder = new LevelRecorder(context.ast);
    context.ast->addEventHandler(recorder);
    DeviceManager* devices = DeviceManager::instance();
    QSignalSpy sent(DeviceManager::instance()->link(), &DeviceLink::sendLevel);
    // Each event answers with a level one higher. If sends from inside a handler raised events
    // again, this would go on with 11, 12, 13 and never end.
    recorder->hook = [&](const LevelEvent& event) {
        devices->setLevel(DeviceAddress(event.device, 1, 0), event.level, event.value + 1);
    };
    devices->setLevel(DeviceAddress(20011, 1, 0), 1, 10);
    QCOMPARE(recorder->seen, QStringList{"20011:1:10"});
    // Both the 10 and the handler's 11 went out on the link; only the event for the nested one was
    // held back.
    QCOMPARE(sent.count(), 2);
    // The value the handler sent never reached the program, so it still can.
    recorder->hook = nullptr;
    devices->setLevel(DeviceAddress(20011, 1, 0), 1, 11);
    QCOMPARE(recorder->seen, (QStringList{"20011:1:10", "20011:1:11"}));
}

// Texts have the form device:port:system:rest, so "5001:9:7:3" asks for channel 3 of port 9 on
// system 7. Too few fields give -1 for query, command and string; a well-formed text for another
// system gives 0 and does nothing.
void TestDeviceManager::linkTexts_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("systemNumber");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("portStates");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("query here") << "query" << QByteArray("5001:9:7:3") << 7 << 0 << 1 << QStringList();
    QTest::newRow("query elsewhere") << "query" << QByteArray("5001:9:7:3") << 1 << 0 << 0 << QStringList();
    // In a query text, system 0 does not stand for the own system as it does in a DeviceAddress:
    // nothing is answered.
    QTest::newRow("query system 0") << "query" << QByteArray("5001:9:0:3") << 1 << 0 << 0 << QStringList();
    QTest::newRow("query short") << "query" << QByteArray("5001:9") << 7 << -1 << 0 << QStringList();
    // Only the first three colons separate fields; the rest, "a:b", is data and keeps its colon.
    QTest::newRow("command keeps colons")
        << "command" << QByteArray("10001:1:1:a:b") << 1 << 0 << 0
        << QStringList{"7|send device command: device id is 10001, port number is 1 and sended data is a:b"};
    QTest::newRow("command elsewhere")
        << "command" << QByteArray("10001:1:2:x") << 1 << 0 << 0 << QStringList();
    QTest::newRow("command short") << "command" << QByteArray("10001:1") << 1 << -1 << 0 << QStringList();
    QTest::newRow("string") << "string" << QByteArray("5001:3:1:AB") << 1 << 0 << 0
                            << QStringList{"6|send port command: port number is 3 and sended data is AB"};
    QTest::newRow("string short") << "string" << QByteArray("5001:3:1") << 1 << -1 << 0 << QStringList();
    // After the system come the channel and the action, so 3:2 pulses relay 3. A setup text needs
    // exactly five numeric fields: the rows with four, six or an "x" are ignored.
    QTest::newRow("setup pulse") << "setup" << QByteArray("5001:9:1:3:2") << 1 << 0 << 0
                                 << QStringList{"9|Pulse relay: 3"};
    QTest::newRow("setup elsewhere") << "setup" << QByteArray("5001:9:2:3:2") << 1 << 0 << 0 << QStringList();
    QTest::newRow("setup short") << "setup" << QByteArray("5001:9:1:3") << 1 << 0 << 0 << QStringList();
    QTest::newRow("setup long") << "setup" << QByteArray("5001:9:1:3:2:0") << 1 << 0 << 0 << QStringList();
    QTest::newRow("setup not a number")
        << "setup" << QByteArray("5001:9:1:x:2") << 1 << 0 << 0 << QStringList();
}

void TestDeviceManager::linkTexts()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, text);
    QFETCH(int, systemNumber);
    QFETCH(int, result);
    QFETCH(int, portStates);
    QFETCH(QStringList, expected);
    setSystemNumber(systemNumber);
    DeviceManager* devices = DeviceManager::instance();
    QSignalSpy states(devices, &DeviceManager::gotPortStatus);
    LogCapture log;
    // Stays 0 for setup texts, whose call gives no result here; that is why the short and
    // malformed setup rows expect 0 and not -1.
    int got = 0;
    if (kind == "query")
        got = devices->processQueryStateData(text);
    else if (kind == "command")
        got = devices->processSendCommandData(text);
    else if (kind == "string")
        got = devices->processSendStringData(text);
    else
        devices->processSetupData(text);
    QCOMPARE(got, result);
    QCOMPARE(states.count(), portStates);
    // first() must not be called on an empty list, so the arguments are looked at only when a
    // state is expected. Port and channel are compared, the state itself is not.
    if (portStates)
        QCOMPARE(states.first().mid(1, 2), (QList<QVariant>{9, 3}));
    QCOMPARE(log.lines, expected);
}

void TestDeviceManager::panelReportsAreSaved()
{
    ContextFixture context;
    DeviceManager* devices = DeviceManager::instance();
    DeviceLink* link = DeviceManager::instance()->link();
    QSignalSpy vals(link, &DeviceLink::setRangeButtonStatusVals);
    QSignalSpy range(link, &DeviceLink::setRangeButtonStatus);
    // Counted by a lambda that holds a reference to this local variable. The connection's context
    // is the test object, which outlives the function, so it must be cut by hand before returning.
    int lists = 0;
    QMetaObject::Connection listed =
        connect(link, &DeviceLink::setListButtonStatus, this, [&lists] { ++lists; });

    // Three codes but two values: code 3 is saved with 0.
    devices->setRangeButtonStatusVals(10001, {1, 2, 3}, {1, 1}, 0, 0);
    // A range from 5 to 5 holds a single code and is saved as kind 0, like the plain values above.
    // The range 11 to 15 gives one record of kind 1, for code 12 only, and the list one of kind 2,
    // for code 22. Both range calls still emit setRangeButtonStatus, hence the count of 2.
    devices->setRangeButtonStatus(10001, 5, 1, 5, 5);
    devices->setRangeButtonStatus(10001, 12, 1, 11, 15);
    devices->setListButtonStatus(10001, 22, 1, {21, 22, 23});
    QCOMPARE(vals.count(), 1);
    QCOMPARE(vals.first().size(), 3);
    QCOMPARE(range.count(), 2);
    disconnect(listed);
    QCOMPARE(lists, 1);

    QStringList saved;
    for (const auto& record : context.ast->buttonStatusSaver(10001)->records())
        saved << QStringLiteral("%1:%2:%3").arg(record->kind).arg(record->code).arg(record->value);
    QCOMPARE(saved, (QStringList{"0:1:1", "0:2:1", "0:3:0", "0:5:1", "1:12:1", "2:22:1"}));
}

// Starts the tests on a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDeviceManager)
#include "tst_devicemanager.moc"
