// System and device built-ins: the last event matched over arrays of every element kind,
// compiled programs whose pushes, combine groups, pulse times, device commands, reboots and
// virtual counts reach recording controller services, and one program run in the runtime.
#include "builtintest.h"

#include "interpreter/controllerservices.h"
#include "interpreter/devicecombinemanager.h"
#include "model/controlflow.h"
#include "model/devchan.h"
#include "model/function.h"
#include "model/programevents.h"
#include "model/statements.h"
#include "tests/common/compiledprogram.h"
#include "tests/common/runtimepeer.h"
#include "tests/host/runtimetestsupport.h"

#include <QScopeGuard>
#include <QtTest>

using namespace BuiltinTest;

namespace {

// Every operation the built-ins ask of the controller, one line each, in order. System number 7,
// so that a device of system 0 and one of system 7 are the same.
class RecordingServices : public ControllerServices
{
public:
    int systemNumber() const override { return 7; }
    // The two text arguments go in one arg() call, so a percent sign inside the data is not taken
    // for a placeholder. A logged command ends in " logged"; the rows below expect lines without
    // it, so they also check that the built-ins pass log as false.
    void sendDeviceCommand(const DeviceAddress& address, const QByteArray& data, bool log) override
    {
        effects << QStringLiteral("command %1:%2:%3 %4%5")
                       .arg(address.device)
                       .arg(address.port)
                       .arg(address.system)
                       .arg(QString::fromUtf8(data), log ? QStringLiteral(" logged") : QString());
    }
    void requestReboot() override { effects << QStringLiteral("reboot"); }
    void setVirtualChannelCount(int device, int count) override
    {
        effects << QStringLiteral("channels %1=%2").arg(device).arg(count);
    }
    void setVirtualLevelCount(int device, int count) override
    {
        effects << QStringLiteral("levels %1=%2").arg(device).arg(count);
    }

    // Grows with each call and is compared as a whole list in statements(), so order, duplicates
    // and unexpected calls all count there.
    QStringList effects;
};

// The devices the program tables below name.
const char* const programHead = "DEFINE_DEVICE\n"
                                "PANEL = 10001:1:0\n"
                                "PANEL3 = 10001:3:0\n"
                                "IPAD1 = 10002\n"
                                "IPAD2 = 10003\n"
                                "CTRL = 5001:1:0\n"
                                "HOST = 0:1:0\n"
                                "DEV VTP = 33001\n"
                                "DEFINE_VARIABLE\n"
                                "SINTEGER R = -1\n"
                                "DOUBLE DR = -1\n"
                                "INTEGER BTNS[3] = {101, 102, 103}\n"
                                "INTEGER CHANS[2] = {1, 2}\n"
                                "INTEGER COUNT\n"
                                "INTEGER PUSHED[8]\n"
                                "INTEGER SEEN[8]\n"
                                "DEV GROUP[2] = {VTP, IPAD1}\n";

// QVERIFY2 returns from this helper only. When the routine is missing, the failure is recorded and
// execute() is skipped, but the calling test goes on with its next line.
void callRoutine(CompiledProgram& program, const char* name)
{
    CallRoutine* routine = program.ast()->findCallRoutine(QLatin1String(name));
    QVERIFY2(routine, name);
    routine->execute(nullptr);
}

// Writes the address as the group stores it: a system of 0 stays 0 here and is not turned into the
// controller's own number.
QStringList membersOf(const DeviceCombineManager::Group& group)
{
    QStringList members;
    for (const DeviceAddress& address : group)
        members << QStringLiteral("%1:%2:%3").arg(address.device).arg(address.port).arg(address.system);
    return members;
}

// An array of devchan or devlev values: (device, number) pairs.
template <class Pair>
void definePairs(AST* ast, const char* name, const char* typeName,
                 const QVector<QPair<DeviceAddress, int>>& pairs)
{
    auto* array = new Array(ast);
    array->setTypeCode(ast->customTypeId(QLatin1String(typeName)));
    array->setName(name);
    int index = 0;
    for (const auto& entry : pairs) {
        auto* pair = new Pair;
        pair->device()->setAddress(entry.first);
        // The branch is chosen at compile time, so DevChan needs no setLevel and DevLev no
        // setChannel.
        if constexpr (std::is_same_v<Pair, DevChan>)
            pair->setChannel(entry.second);
        else
            pair->setLevel(entry.second);
        // Elements are numbered from 1. The positions expected of get_last are therefore 1-based
        // too, which leaves 0 free to mean no match.
        array->setElement(++index, pair);
    }
    array->setLength(pairs.size());
    array->setMaxLength(pairs.size());
    ast->addGlobalSymbol(array);
}

// Keeps each address exactly as given, system number included, so that a test can put a system 0
// and a system 7 device side by side.
void defineDevices(AST* ast, const char* name, const QVector<DeviceAddress>& addresses)
{
    auto* array = new Array(ast);
    array->setTypeCode(TypeCode::Device);
    array->setName(name);
    int index = 0;
    for (const DeviceAddress& address : addresses)
        array->setElement(++index, new Device(address));
    array->setLength(addresses.size());
    array->setMaxLength(addresses.size());
    ast->addGlobalSymbol(array);
}

// One event of each kind get_last tells apart.
std::unique_ptr<CustomEvent> makeEvent(const QString& kind, const DeviceAddress& at, int number)
{
    // Stays null for a kind not listed below; the caller checks for that before dispatching.
    std::unique_ptr<CustomEvent> event;
    if (kind == "push") {
        auto* push = new PushEvent(at.device, at.port, at.system);
        push->channel = number;
        event.reset(push);
    } else if (kind == "hold") {
        auto* hold = new HoldEvent(at.device, at.port, at.system);
        hold->channel = number;
        event.reset(hold);
    } else if (kind == "level") {
        auto* level = new LevelEvent(at.device, at.port, at.system);
        // The same number is a channel for push and hold, a level here and a timeline id below.
        // String and online events carry only the address and ignore it.
        level->level = number;
        event.reset(level);
    } else if (kind == "string") {
        event.reset(new StringEvent(at.device, at.port, at.system));
    } else if (kind == "online") {
        event.reset(new OnlineEvent(at.device, at.port, at.system));
    } else if (kind == "timeline") {
        // A timeline event belongs to no device, so the address passed in is not used.
        auto* timeline = new TimelineEvent(0, number, 0);
        timeline->timelineId = number;
        event.reset(timeline);
    }
    return event;
}

} // namespace

class TestSystemFuncs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        prepareTestProcess();
        // Hands out the address of a member, so the services must stay installed no longer than
        // this test object lives; cleanupTestCase() withdraws them.
        ControllerServices::install(&m_services);
    }
    void cleanupTestCase() { ControllerServices::install(nullptr); }
    // Qt Test runs this before each test function and again before each data row, so no row sees
    // the effects of the one before.
    void init() { m_services.effects.clear(); }

    void getLastMatchesTheLastEvent_data();
    void getLastMatchesTheLastEvent();
    void getLastWithoutEventOrArray();
    void pushesReachHandlersInOrder();
    void combineAndUncombine();
    void statements_data();
    void statements();
    void rebootWithoutArguments();
    void runtimeRunsPushesCommandsAndReboot();

private:
    RecordingServices m_services;
};

// The arrays named here are built in getLastMatchesTheLastEvent(). The expected value is the
// position of the matching element, or 0.
void TestSystemFuncs::getLastMatchesTheLastEvent_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("device");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("array");
    QTest::addColumn<int>("expected");

    QTest::newRow("push, numbers: the channel") << "push" << 10001 << 1 << 103 << "BTNS" << 3;
    // DBL holds 1.4, 2.0000000001 and 2. Channel 2 already matches the second element, although
    // the third is exact: tiny differences are ignored and the first match wins.
    QTest::newRow("push, doubles through toInteger") << "push" << 10001 << 1 << 2 << "DBL" << 2;
    QTest::newRow("push, no channel") << "push" << 10001 << 1 << 104 << "BTNS" << 0;
    // The event comes from system 0 and DEVS[2] names system 7, the number RecordingServices
    // reports, so both are the same device. Channel 9 plays no part in a device array.
    QTest::newRow("push, devices: system 7 is this one") << "push" << 10001 << 1 << 9 << "DEVS" << 2;
    // DCS[1] has channel 103 on another device and DCS[2] has the right device with channel 5.
    // Only DCS[3] agrees in both.
    QTest::newRow("push, devchans: device and channel") << "push" << 10001 << 1 << 103 << "DCS" << 3;
    // Channel 5 exists in DCS only for device 10001, and 10002 appears only with 103, so neither
    // half is enough alone.
    QTest::newRow("push, devchans: channel of another device") << "push" << 10002 << 1 << 5 << "DCS" << 0;
    // DLS[2] is 10001:1:7 with level 103. The hold's channel 103 is compared with that level, and
    // system 7 again equals system 0.
    QTest::newRow("hold, devlevs: the channel as level") << "hold" << 10001 << 1 << 103 << "DLS" << 2;
    QTest::newRow("level, devlevs") << "level" << 10001 << 1 << 7 << "DLS" << 1;
    QTest::newRow("level, numbers: the level") << "level" << 10001 << 1 << 102 << "BTNS" << 2;
    // A string has no channel to compare, so the first element on device 10001 matches, which is
    // DCS[2] despite its channel 5.
    QTest::newRow("string, devchans: the device alone") << "string" << 10001 << 1 << 0 << "DCS" << 2;
    QTest::newRow("string, devlevs never") << "string" << 10001 << 1 << 0 << "DLS" << 0;
    // The device number 5001 is not looked for in a number array; port 2 is found as PORTS[2].
    QTest::newRow("online, numbers: the port") << "online" << 5001 << 2 << 0 << "PORTS" << 2;
    QTest::newRow("online, devices") << "online" << 10002 << 1 << 0 << "DEVS" << 1;
    QTest::newRow("timeline, numbers: the id") << "timeline" << 0 << 1 << 102 << "BTNS" << 2;
    // MIXED is not among the arrays the test body builds, so this row depends on what
    // defineStandardGlobals() sets up.
    QTest::newRow("timeline, any number element") << "timeline" << 0 << 1 << 66 << "MIXED" << 3;
    // With no device in the event there is nothing for a device array to match.
    QTest::newRow("timeline, devices") << "timeline" << 0 << 1 << 1 << "DEVS" << 0;
}

void TestSystemFuncs::getLastMatchesTheLastEvent()
{
    QFETCH(QString, kind);
    QFETCH(int, device);
    QFETCH(int, port);
    QFETCH(int, number);
    QFETCH(QString, array);
    QFETCH(int, expected);

    ContextFixture context;
    AST* ast = context.ast;
    defineStandardGlobals(ast);
    defineArray(ast, "BTNS", TypeCode::Integer, {101, 102, 103});
    defineArray(ast, "PORTS", TypeCode::Integer, {1, 2, 3});
    defineArray(ast, "DBL", TypeCode::Double, {1.4, 2.0000000001, 2});
    defineDevices(ast, "DEVS", {DeviceAddress(10002, 1, 0), DeviceAddress(10001, 1, 7)});
    definePairs<DevChan>(ast, "DCS", "devchan",
                         {{DeviceAddress(10002, 1, 0), 103},
                          {DeviceAddress(10001, 1, 0), 5},
                          {DeviceAddress(10001, 1, 0), 103}});
    definePairs<DevLev>(ast, "DLS", "devlev",
                        {{DeviceAddress(10001, 1, 0), 7}, {DeviceAddress(10001, 1, 7), 103}});
    // The test owns the event until it ends, so it is still alive when GET_LAST is called after
    // the dispatch.
    const std::unique_ptr<CustomEvent> event = makeEvent(kind, DeviceAddress(device, port, 0), number);
    QVERIFY(event);
    ast->dispatchEvent(event.get());

    Function* getLast = ast->findFunction("GET_LAST");
    call(getLast, {'$' + array});
    // The value travels in a Double object even though it is an integer to the program, so the
    // class and the type code are checked separately.
    const auto* result = qobject_cast<Double*>(getLast->returnValue().data());
    QVERIFY(result);
    QCOMPARE(result->typeCode(), int(TypeCode::Integer));
    QCOMPARE(result->value(), double(expected));
    // Finding no match is an ordinary result: the rows that expect 0 must leave no message either.
    QCOMPARE(context.errors, QStringList());
}

void TestSystemFuncs::getLastWithoutEventOrArray()
{
    ContextFixture context;
    defineStandardGlobals(context.ast);
    defineArray(context.ast, "BTNS", TypeCode::Integer, {101, 102, 103});
    Function* getLast = context.ast->findFunction("GET_LAST");
    // Gives -1 when there is no numeric return value, which cannot be mistaken for the 0 of no
    // match or for a position.
    auto result = [getLast] {
        const auto* value = qobject_cast<Double*>(getLast->returnValue().data());
        return value ? value->value() : -1.0;
    };
    // Before the first event.
    call(getLast, {"$BTNS"});
    QCOMPARE(result(), 0.0);
    PushEvent push(10001, 1, 0);
    push.channel = 103;
    context.ast->dispatchEvent(&push);
    call(getLast, {"$BTNS"});
    QCOMPARE(result(), 3.0);
    // In turn: one argument too many, a number in place of an array, and no argument list at all.
    for (const QStringList& arguments : {QStringList{"$BTNS", "$BTNS"}, QStringList{"103"}, noList()}) {
        // Sets the return value to 3 again first, so the 0 checked below proves that the bad call
        // resets it instead of leaving the old result behind.
        call(getLast, {"$BTNS"});
        call(getLast, arguments);
        QCOMPARE(result(), 0.0);
    }
}

// do_push raises a PUSH handler for every channel on device number:1:0 whatever the port named;
// inside the handler and afterwards get_last sees the push.
void TestSystemFuncs::pushesReachHandlersInOrder()
{
    // CHANS is {1, 2}, so the first do_push raises two pushes and the second one more. PANEL3 is
    // port 3 while the handlers are on PANEL, port 1. The three BUTTON_EVENT lines share one body,
    // which raises COUNT before using it as a 1-based index.
    CompiledProgram program(QByteArray(programHead) +
                            "DEFINE_CALL 'PUSHES'\n{\n    do_push(PANEL3, CHANS)\n    do_push(PANEL, 103)\n"
                            "    R = get_last(BTNS)\n}\n"
                            "DEFINE_EVENT\nBUTTON_EVENT [PANEL, 1]\nBUTTON_EVENT [PANEL, 2]\n"
                            "BUTTON_EVENT [PANEL, 103]\n{\n    PUSH:\n    {\n        COUNT++\n"
                            "        PUSHED[COUNT] = BUTTON.INPUT.CHANNEL\n"
                            "        SEEN[COUNT] = get_last(CHANS)\n    }\n}\n");
    QVERIFY(program.isLoaded());
    callRoutine(program, "PUSHES");
    // Read straight after the call with no event loop in between, so all three handlers must have
    // run before do_push returned.
    QCOMPARE(program.number("COUNT"), 3.0);
    // A missing array or element gives NaN, which fails the comparison with any of the expected
    // numbers.
    auto element = [&program](const char* name, int index) {
        auto* array = qobject_cast<Array*>(program.ast()->findGlobal(name));
        double value = qQNaN();
        return array && array->numberAt(index, &value) ? value : qQNaN();
    };
    QCOMPARE(element("PUSHED", 1), 1.0);
    QCOMPARE(element("PUSHED", 2), 2.0);
    QCOMPARE(element("PUSHED", 3), 103.0);
    QCOMPARE(element("SEEN", 1), 1.0);
    QCOMPARE(element("SEEN", 2), 2.0);
    // The third push is channel 103, which is not in CHANS, so get_last reports 0 inside that
    // handler.
    QCOMPARE(element("SEEN", 3), 0.0);
    // After both calls the last push is still 103, the third element of BTNS.
    QCOMPARE(program.number("R"), 3.0);
    QCOMPARE(program.context->errors, QStringList());
}

void TestSystemFuncs::combineAndUncombine()
{
    // GROUP is {VTP, IPAD1}, so combining it with IPAD2 gives one group of three devices. Each
    // routine is called by itself, which lets the group and the messages be checked between steps.
    CompiledProgram program(QByteArray(programHead) +
                            "DEFINE_CALL 'REAL'\n{\n    combine_devices(IPAD1, IPAD2)\n}\n"
                            "DEFINE_CALL 'GROUP'\n{\n    combine_devices(GROUP, IPAD2)\n"
                            "    set_virtual_channel_count(VTP, 10)\n}\n"
                            "DEFINE_CALL 'UNREAL'\n{\n    uncombine_devices(IPAD1)\n}\n"
                            "DEFINE_CALL 'UNARRAY'\n{\n    uncombine_devices(GROUP)\n}\n"
                            "DEFINE_CALL 'UNGROUP'\n{\n    uncombine_devices(VTP, IPAD1)\n}\n");
    QVERIFY(program.isLoaded());
    DeviceCombineManager* groups = program.ast()->deviceCombineManager();
    // A reference to the live list, so clearing it below leaves only the messages of later calls
    // to compare.
    QStringList& errors = program.context->errors;

    callRoutine(program, "REAL");
    QCOMPARE(errors, QStringList{"Combined device must contain virtual device"});
    // A refused combination must leave no partial group behind.
    QVERIFY(groups->groups().isEmpty());
    errors.clear();

    callRoutine(program, "GROUP");
    QCOMPARE(groups->groups().size(), 1);
    // The array is spread into its elements in order, followed by IPAD2. Devices declared by
    // number alone appear with port 1 and system 0.
    QCOMPARE(membersOf(groups->groups().first()), (QStringList{"33001:1:0", "10002:1:0", "10003:1:0"}));
    // The virtual device stands for the members of its group.
    QVERIFY(m_services.effects.contains("channels 10002=10"));
    QVERIFY(m_services.effects.contains("channels 10003=10"));

    // One call passes an array that does contain the virtual device, the other a real device
    // alone. Together they may give a single message, and neither may change the group.
    callRoutine(program, "UNARRAY");
    callRoutine(program, "UNREAL");
    QCOMPARE(errors, QStringList{"Uncombined device must contain virtual device"});
    QCOMPARE(groups->groups().size(), 1);
    QCOMPARE(groups->groups().first().size(), 3);

    // VTP picks the group and IPAD1 is what leaves it. The virtual device itself stays, so 33001
    // and 10003 remain.
    callRoutine(program, "UNGROUP");
    QCOMPARE(membersOf(groups->groups().first()), (QStringList{"33001:1:0", "10003:1:0"}));
}

// One statement list run in a compiled program: R (or DR) afterwards, the messages, and what
// reached the controller services.
void TestSystemFuncs::statements_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<double>("r");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QStringList>("effects");

    const QStringList none;
    QTest::newRow("get_system_number") << QByteArray("R = get_system_number()") << 7.0 << none << none;
    // Goes to DR while R keeps its initial -1, which is why statements() falls back to DR.
    QTest::newRow("get_master_build") << QByteArray("DR = get_master_build()") << 1.0 << none << none;
    QTest::newRow("device_id") << QByteArray("R = device_id(PANEL3)") << 10001.0 << none << none;
    // The first assignment gives R a known value. The second must leave it at 10001, neither
    // clearing it nor storing 5.
    QTest::newRow("device_id of a number sets nothing")
        << QByteArray("R = device_id(PANEL)\nR = device_id(5)") << 10001.0 << none << none;
    QTest::newRow("url_open") << QByteArray("url_open(PANEL3, 'page1')") << -1.0 << none
                              << QStringList{"command 10001:3:0 url-page1"};
    // The escaped bytes are one UTF-8 character. The recorder decodes the command data as UTF-8,
    // so a built-in that sent another encoding would fail here.
    QTest::newRow("process_start and play_sound, UTF-8")
        << QByteArray("process_start(PANEL, 'calc')\nplay_sound(IPAD1, '\xe9\x93\x83.wav')") << -1.0 << none
        << QStringList{"command 10001:1:0 process-calc", "command 10002:1:0 play-\xe9\x93\x83.wav"};
    QTest::newRow("url_open sends nothing")
        << QByteArray("url_open(PANEL, '')\nurl_open(5, 'x')\nurl_open(PANEL)") << -1.0 << none << none;
    // Only the number 0 or a device numbered 0 reboots. Other targets are passed over without a
    // message, unlike the malformed arguments further down.
    QTest::newRow("reboot of another target")
        << QByteArray("reboot(1)\nreboot(CTRL)\nreboot(IPAD1)") << -1.0 << none << none;
    QTest::newRow("reboot(0)") << QByteArray("reboot(0)") << -1.0 << none << QStringList{"reboot"};
    QTest::newRow("reboot of device 0")
        << QByteArray("reboot(HOST)") << -1.0 << none << QStringList{"reboot"};
    // The fraction must be reported and not cut to 0, which would reboot.
    QTest::newRow("reboot(0.5)") << QByteArray("reboot(0.5)") << -1.0
                                 << QStringList{"Wrong reboot function argument"} << none;
    QTest::newRow("reboot(0, 1)") << QByteArray("reboot(0, 1)") << -1.0
                                  << QStringList{"Too many reboot function arguments"} << none;
    // Of GROUP's two members only IPAD1 gets a count: VTP is virtual and belongs to no combine
    // group in this program.
    QTest::newRow("virtual counts of real devices")
        << QByteArray("set_virtual_channel_count(GROUP, 4)\nset_virtual_level_count(IPAD2, 9)") << -1.0
        << none << QStringList{"channels 10002=4", "levels 10003=9"};
    // Both calls are passed over without a message. VTP gets nowhere here because no
    // combine_devices has run, while in combineAndUncombine() the same call reaches two devices.
    QTest::newRow("virtual count not whole, or no group")
        << QByteArray("set_virtual_channel_count(IPAD1, 2.5)\nset_virtual_channel_count(VTP, 10)") << -1.0
        << none << none;
    // The program sets and reads 10, while the AST holds 1000, a hundred times as much. The pulse
    // line is added by statements() and does not come from the services.
    QTest::newRow("SET_PULSE_TIME(10)")
        << QByteArray("SET_PULSE_TIME(10)\nR = get_pulse_time") << 10.0 << none << QStringList{"pulse 1000"};
    // The fraction is dropped before scaling: 2.5 becomes 2 and then 200, not 250.
    QTest::newRow("SET_PULSE_TIME(2.5)")
        << QByteArray("SET_PULSE_TIME(2.5)\nR = get_pulse_time") << 2.0 << none << QStringList{"pulse 200"};
}

void TestSystemFuncs::statements()
{
    QFETCH(QByteArray, body);
    QFETCH(double, r);
    QFETCH(QStringList, errors);
    QFETCH(QStringList, effects);

    // Each row compiles its own program, so R and DR start at -1 and the pulse time and combine
    // groups start afresh.
    CompiledProgram program(QByteArray(programHead) + "DEFINE_START\n" + body + '\n');
    QVERIFY(program.isLoaded());
    const int pulseBefore = program.ast()->pulseTime();
    ControlFlow::runBody(program.ast()->startList());
    // The pulse time is kept in the AST and never reaches the services, so a change is turned into
    // an effect line here. Setting the value it already had would add none.
    if (program.ast()->pulseTime() != pulseBefore)
        m_services.effects << QStringLiteral("pulse %1").arg(program.ast()->pulseTime());
    // A value of -1 means R was not assigned. If DR was not either, the result is -1, which is
    // what rows without a result expect. A row whose R should really become -1 could not be told
    // apart.
    const double got = program.number("R") != -1.0 ? program.number("R") : program.number("DR");
    QCOMPARE(got, r);
    QCOMPARE(program.context->errors, errors);
    QCOMPARE(m_services.effects, effects);
}

// An empty argument list is an error; a call without any list (what "reboot" alone compiles
// to) ends silently.
void TestSystemFuncs::rebootWithoutArguments()
{
    ContextFixture context;
    Function* reboot = context.ast->findFunction("REBOOT");
    call(reboot, {});
    call(reboot, noList());
    // Two calls but one message, so the call without a list added nothing.
    QCOMPARE(context.errors, QStringList{"Too less reboot function arguments"});
    QCOMPARE(m_services.effects, QStringList());
}

// The runtime itself: a compiled program sends the log levels' values, pushes a button of its own
// panel, whose handler sends a string, asks a device of another system to open a page, start a
// process and play a sound, then reboots; the routing log shows each, and the runtime ends
// through its reboot steps.
void TestSystemFuncs::runtimeRunsPushesCommandsAndReboot()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QFile source(work.filePath("system.yts"));
    QVERIFY(source.open(QIODevice::WriteOnly));
    // The log level names are written in different cases on purpose of the check: all four must
    // resolve, to 1, 2, 3 and 4. Channel 7 is the second element of BTNS, so the handler sends
    // "pushed2".
    source.write("DEFINE_DEVICE\nPANEL = 10001:1:0\nREMOTE = 10005:1:2\nOUT = 10006:4:0\n"
                 "DEFINE_VARIABLE\nINTEGER BTNS[2] = {6, 7}\n"
                 "DEFINE_START\n"
                 "SEND_STRING OUT, \"'levels', ITOA(log_error), ITOA(LOG_WARNING), ITOA(Log_Info), ITOA(log_debug)\"\n"
                 "do_push(PANEL, 7)\n"
                 "url_open(REMOTE, 'page1')\nprocess_start(REMOTE, 'calc')\nplay_sound(REMOTE, 'ding')\n"
                 "reboot(0)\n"
                 "DEFINE_EVENT\nBUTTON_EVENT [PANEL, 7]\n{\n"
                 "    PUSH: SEND_STRING OUT, \"'pushed', ITOA(get_last(BTNS))\"\n}\n");
    // Flushes the source to disk before the compiler, a separate process, reads it.
    source.close();
    QProcess ycc;
    // Lets the bare file name resolve, and the compiled system.yobj is then picked up from this
    // same folder.
    ycc.setWorkingDirectory(work.path());
    ycc.start(QStringLiteral(YCC_PATH), {"system.yts"});
    QVERIFY(ycc.waitForFinished(60000));
    QVERIFY2(ycc.exitCode() == 0, ycc.readAllStandardOutput() + ycc.readAllStandardError());

    RuntimeSandbox sandbox;
    // QFile::copy() does not create folders, so the data folder has to exist first.
    QVERIFY(QDir().mkpath(sandbox.dataFolder()));
    // The program must be in place before the runtime is started below, since it runs from the
    // start with no further prompting.
    QVERIFY(QFile::copy(work.filePath("system.yobj"), sandbox.dataFolder() + "/program.yobj"));
    StartedRuntime yvcontrol(sandbox, QStringLiteral(YVCONTROL_PATH));
    QVERIFY(yvcontrol.started());
    QProcess& runtime = yvcontrol.process;
    // The reboot ends the runtime by itself.
    QByteArray printed;
    // On failure only the last 3000 bytes of output are shown, where the reason for not ending is
    // most likely to be.
    QVERIFY2(waitForEnd(runtime, printed), qPrintable("the runtime did not end after reboot(0)\n" +
                                                      QString::fromUtf8(printed.right(3000))));
    const QString log = QString::fromUtf8(printed);
    // In program order. "pushed2" stands before the url-page1 command, so the button handler must
    // finish its send before the statement after do_push runs. Port 4 is the port of OUT.
    const QStringList expected{
        QStringLiteral("发送端口命令：端口号为 4，发送的数据为 levels1234"),
        QStringLiteral("发送端口命令：端口号为 4，发送的数据为 pushed2"),
        QStringLiteral("[10005:1:2]发送设备命令：url-page1"),
        QStringLiteral("[10005:1:2]发送设备命令：process-calc"),
        QStringLiteral("[10005:1:2]发送设备命令：play-ding"),
        QStringLiteral("平台重启挂钩，本机不执行："),
    };
    // Each search starts after the previous match, so the lines must come in this order, though
    // other log output may stand between them.
    int from = 0;
    for (const QString& line : expected) {
        const int at = log.indexOf(line, from);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("missing in order: %1\n%2").arg(line, log.right(3000))));
        from = at + line.size();
    }
}

// Creates a QCoreApplication without a GUI, so the test needs no display.
QTEST_GUILESS_MAIN(TestSystemFuncs)

#include "tst_systemfuncs.moc"
