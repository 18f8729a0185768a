/*
 * Assembles a sample program node by node, without parsing source text, and checks a program
 * against the same expected values. buildRichProgram() registers types and globals first, since
 * later nodes refer to them by id, by pointer or by name, then adds functions, statement lists,
 * event handlers and device links. verifyRichProgram() looks everything up again through the AST
 * it is given and compares names, values, counts and positions. The two functions share no
 * constants, so a change to a value or to the order in one needs the matching change in the other.
 */
#include "richprogram.h"

#include "interpreter/ast.h"
#include "interpreter/devicecombinemanager.h"
#include "interpreter/levelassocmanager.h"
#include "model/array.h"
#include "model/buttonexpression.h"
#include "model/callexpressions.h"
#include "model/callstatements.h"
#include "model/controlstatements.h"
#include "model/customtypeinfo.h"
#include "model/devchan.h"
#include "model/device.h"
#include "model/deviceexpr.h"
#include "model/devicestatements.h"
#include "model/double.h"
#include "model/eventhandlers.h"
#include "model/exclusive.h"
#include "model/expressions.h"
#include "model/function.h"
#include "model/statements.h"
#include "model/subeventhandlers.h"
#include "model/waitstatements.h"
#include "tests/common/nodebuilders.h"

#include <QtTest>

using namespace Nodes;

namespace {
// The lookup happens at once, so the device must be registered before this is called; a global of
// another class would give setDevice() a null pointer.
DeviceExpr* deviceNamed(const char* name)
{
    auto* d = new DeviceExpr(AST::instance());
    d->setDevice(qobject_cast<Device*>(AST::instance()->findGlobal(name)));
    return d;
}

// The device reference goes in first and the channel second: button("relays", 1) holds relays,
// then 1. The device is passed to var() by name, not as a Device pointer.
ButtonExpression* button(const char* deviceName, double channel)
{
    auto* b = new ButtonExpression(AST::instance());
    b->addItem(var(deviceName, AST::instance()));
    b->addItem(num(channel, AST::instance()));
    return b;
}

// Registers the device as a global and returns the same object, so callers can hand the pointer to
// groups and handlers or find it again later by name.
Device* device(const char* name, const DeviceAddress& address)
{
    auto* d = new Device(address, AST::instance());
    d->setName(name);
    d->setConstant(true);
    d->setScope(Scope::StackVar);
    d->setInitialized(true);
    AST::instance()->addGlobalSymbol(d);
    return d;
}
} // namespace

// The helpers register and look up through AST::instance(), while the rest goes through `ast`, so
// the argument has to be the current instance. Otherwise the devices and the nodes that use them
// would land in different programs.
void buildRichProgram(AST* ast)
{
    // Like the helpers above, the built nodes belong to the current context until a holder adopts them.
    NodeOwner* const owner = AST::instance();

    ast->setProgramName("Boardroom");

    // DEFINE_TYPE STRUCT POINT { INTEGER x; CHAR label[8]; DEVICE d[2][3] }
    auto* point = new CustomTypeInfo;
    point->setName("POINT");
    auto addDecl = [point](const char* name, int code, const QList<int>& dims) {
        auto* decl = new TypeDecl;
        decl->setName(name);
        decl->setType(code);
        decl->setDimensions(dims);
        point->addMember(decl);
    };
    // An empty dimension list declares a plain member, {8} one dimension and {2, 3} two.
    addDecl("x", TypeCode::Integer, {});
    addDecl("label", TypeCode::Char, {8});
    addDecl("d", TypeCode::Device, {2, 3});
    // `where` and `points` take this id as their type code, so the type is registered before
    // either is built. verifyRichProgram() expects it to be 202.
    const int pointId = ast->registerCustomType(point);

    // DEFINE_DEVICE / DEFINE_CONSTANT / DEFINE_VARIABLE
    Device* panel = device("panel", DeviceAddress(10001, 1, 0));
    Device* relays = device("relays", DeviceAddress(5001, 8, 0));
    device("room", DeviceAddress(33001, 1, 0));
    // The declared type is carried by the type code alone: the value is still held by a Double,
    // and is compared later as -20.0.
    auto* volume = new Double(TypeCode::SInteger, -20, ast);
    volume->setName("volume");
    volume->setStorage(StorageClass::Persistent);
    ast->addGlobalSymbol(volume);
    auto* pi = new Double(TypeCode::Double, 3.14159, ast);
    pi->setName("PI");
    pi->setConstant(true);
    ast->addGlobalSymbol(pi);
    auto* title = new Array(ast);
    title->setTypeCode(TypeCode::Char);
    title->setMaxLength(32);
    // The last character takes two bytes in UTF-8, so the text is 6 + 2 = 8 bytes of the 32
    // allowed. The check compares bytes, so a re-encoding on the way would show.
    title->appendBytes("Hello \xC3\xA9");
    title->setName("title");
    ast->addGlobalSymbol(title);
    // The instance is created once all three members are declared; the check later asks it for
    // member D.
    StructType* where = point->createInstance();
    where->setTypeCode(pointId);
    where->setName("where");
    ast->addGlobalSymbol(where);
    auto* chan = new DevChan(ast);
    chan->setName("mute_button");
    chan->setChannel(21);
    chan->device()->setAddress(DeviceAddress(10001, 1, 0));
    ast->addGlobalSymbol(chan);
    auto* points = new Array(ast);
    points->setTypeCode(pointId);
    points->setMaxLength(3);
    // Two elements are in use out of three, so length and maximum length differ.
    points->setLength(2);
    points->setName("points");
    ast->addGlobalSymbol(points);

    // DEFINE_MUTUALLY_EXCLUSIVE
    auto* range = new RangeExclusive(ast);
    range->setDevice(panel);
    range->setRange(1, 10);
    ast->addExclusive(range);
    auto* list = new ButtonsExclusive(ast);
    list->setDevice(relays);
    // Deliberately unsorted input would read back unsorted if kept as given, but the check expects
    // 1, 3, 5.
    list->setChannels({5, 1, 3});
    ast->addExclusive(list);

    // DEFINE_FUNCTION INTEGER twice(INTEGER n) { RETURN n * 2 }
    auto* twice = new Function(ast);
    twice->setName("twice");
    auto* parameters = new FunctionArgList(ast);
    auto* n = new FunctionArg(ast);
    n->setTypeCode(TypeCode::Integer);
    n->setDeclarator(var("n", owner));
    parameters->append(n);
    twice->setParameters(parameters);
    auto* product = new CalcExpression(ast);
    product->setOp('*');
    // This is a new node for n, not the declarator's, because a holder adopts the node it is
    // given.
    product->setLeft(var("n", owner));
    product->setRight(num(2, owner));
    auto* ret = new ReturnStatement(ast);
    ret->setValue(product);
    twice->setBody(block({ret}, owner));
    auto* returnType = new ReturnType(ast);
    returnType->setTypeCode(TypeCode::Integer);
    twice->setReturnType(returnType);
    ast->addFunction(twice);

    // DEFINE_CALL 'all off' { OFF[relays, 1] }
    auto* routine = new CallRoutine(ast);
    routine->setName("all off");
    auto* off = new OnOffStatement(ast);
    off->setOperation(1);
    off->setButton(button("relays", 1));
    routine->setBody(block({off}, owner));
    ast->addCall(routine);

    // DEFINE_START
    auto* greeting = new StringExpression(ast);
    greeting->setText("PWR ON\r");
    auto* send = new SendStringStatement(ast);
    send->setDevice(deviceNamed("panel"));
    send->setData(greeting);
    auto* call = new FuncCallExpression(ast);
    call->setName("twice");
    auto* args = new ExpressionList(ast);
    args->append(var("volume", owner));
    call->setArguments(args);
    // These are the two entries the check counts. The second assigns twice(volume) to volume,
    // which from the initial -20 would give -40.
    ast->setStartList(stmtList({send, assign(var("volume", owner), call, owner)}, owner));

    // DEFINE_PROGRAM: WAIT 10 'tick' { volume++ } and an IF with a comparison
    auto* wait = new WaitStatement(ast);
    wait->setName("tick");
    wait->setTime(num(10, owner));
    auto* inc = new IncStatement(ast);
    inc->setTarget(var("volume", owner));
    wait->setBody(inc);
    auto* compare = new NumberBoolExpression(ast);
    compare->setOp(1);
    compare->setLeft(var("volume", owner));
    compare->setRight(num(0, owner));
    auto* ifs = new IfStatement(ast);
    ifs->setCondition(compare);
    ifs->setThenStatement(assign(var("volume", owner), num(-20, owner), owner));
    // The increment sits inside the wait and the assignment inside the IF, so the main line has
    // two entries, not four.
    ast->setMainLine(stmtList({wait, ifs}, owner));

    // DEFINE_EVENT
    auto* data = new DataEventHandler(ast);
    data->setDevices({panel});
    auto* online = new OnlineSubEventHandler(ast);
    online->setStatement(block({assign(var("volume", owner), num(0, owner), owner)}, owner));
    data->setSubHandlers({online});
    // Added before the button handler because the check expects the data handler at index 0.
    ast->addEventHandler(data);
    auto* buttons = new ButtonEventHandler(ast);
    buttons->setTargets({button("panel", 1)});
    auto* hold = new HoldSubEventHandler(ast);
    hold->setRepeat(true);
    hold->setHoldTime(5);
    // A handler with nothing to do still gets a block, an empty one, not a null statement.
    hold->setStatement(block({}, owner));
    buttons->setSubHandlers({hold});
    ast->addEventHandler(buttons);

    // DEFINE_COMBINE and a level link
    auto* virtualDevice = qobject_cast<Device*>(ast->findGlobal("ROOM"));
    // The panel is passed first, yet the check expects the group to start with the address of
    // room, 33001:1:0.
    ast->deviceCombineManager()->addGroup({panel, virtualDevice});
    LevelLink link;
    link.address = DeviceAddress(10001, 1, 0);
    link.level = 1;
    // The link refers to its variable by name and to its device by address, not by pointers to the
    // objects built above.
    link.variable = "VOLUME";
    ast->levelAssocManager()->addLink(link);
}

// A failed QCOMPARE or QVERIFY returns from this function only, so a caller that must stop has to
// ask QTest::currentTestFailed() afterwards.
void verifyRichProgram(AST* ast)
{
    QCOMPARE(ast->programName(), QString("Boardroom"));
    QCOMPARE(ast->customTypeId("point"), 202);
    auto* panel = qobject_cast<Device*>(ast->findGlobal("PANEL"));
    QVERIFY(panel);
    QCOMPARE(panel->address(), DeviceAddress(10001, 1, 0));
    QVERIFY(panel->isConstant());
    QCOMPARE(qobject_cast<Double*>(ast->findGlobal("VOLUME"))->value(), -20.0);
    QCOMPARE(valueToBytes(ast->findGlobal("TITLE")), QByteArray("Hello \xC3\xA9"));
    QCOMPARE(qobject_cast<Array*>(ast->findGlobal("TITLE"))->maxLength(), 32);
    auto* where = qobject_cast<StructType*>(ast->findGlobal("WHERE"));
    QVERIFY(where);
    QCOMPARE(where->typeCode(), 202);
    QVERIFY(qobject_cast<Array*>(where->member("D")));
    QVERIFY(qobject_cast<DevChan*>(ast->findGlobal("MUTE_BUTTON")));
    QVERIFY(ast->findFunction("TWICE"));
    QVERIFY(ast->findCallRoutine("ALL OFF"));
    QCOMPARE(ast->startList()->size(), 2);
    QCOMPARE(ast->mainLine()->size(), 2);
    QCOMPARE(ast->exclusiveGroups().size(), 2);
    auto* list = qobject_cast<ButtonsExclusive*>(ast->exclusiveGroups().at(1));
    QVERIFY(list);
    QCOMPARE(list->channels(), QVector<int>({1, 3, 5}));
    // Handler targets named as globals resolve to the very same objects.
    QCOMPARE(ast->exclusiveGroups().at(0)->device(), panel);
    QCOMPARE(ast->eventHandlers().size(), 2);
    QVERIFY(nodeCast<DataEventHandler*>(ast->eventHandlers().at(0)));
    QCOMPARE(ast->deviceCombineManager()->groups().size(), 1);
    QCOMPARE(ast->deviceCombineManager()->groups().at(0).first(), DeviceAddress(33001, 1, 0));
    QCOMPARE(ast->levelAssocManager()->links().size(), 1);
}
