/*
 * Exercises the binary record format of program objects, and the ownership and lookup rules of the
 * objects it rebuilds, as a Qt Test suite. The builders make detached nodes, handlers, groups and
 * functions; writeTemporary turns each into bytes and deletes it, and test rows carry those bytes
 * to readRecord, which rebuilds the object under a Holder so that it can be written again and
 * compared. All tests share one AST and the PANEL device, set up in initTestCase before any row is
 * built, so a test that changes this shared state has to put it back. The later tests leave the
 * node format and check node lists, moves between owners, setter messages, device combine groups
 * and level links.
 */
#include "interpreter/ast.h"
#include "interpreter/devicecombinemanager.h"
#include "interpreter/levelassocmanager.h"
#include "model/buttonexpression.h"
#include "model/callexpressions.h"
#include "model/callstatements.h"
#include "model/controlstatements.h"
#include "model/device.h"
#include "model/deviceexpr.h"
#include "model/devicestatements.h"
#include "model/double.h"
#include "model/eventhandlers.h"
#include "model/exclusive.h"
#include "model/expressions.h"
#include "model/function.h"
#include "model/objectpool.h"
#include "model/programio.h"
#include "model/statements.h"
#include "model/subeventhandlers.h"
#include "model/waitstatements.h"
#include "tests/common/nodebuilders.h"
#include "tests/common/nodewatch.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <functional>
#include <memory>

using namespace Nodes;

// How a record is framed in a program object: nodes carry their own presence flag and tag,
// handlers and groups are preceded by their kind, functions and routines are bare records.
enum Family {
    // Rows store these values as plain int, so the enum needs no metatype registration. A record
    // does not name its family, so the number given to readRecord must match the kind of object
    // that was written.
    ExpressionNode,
    StatementNode,
    SubHandlerNode,
    HandlerRecord,
    ExclusiveRecord,
    FunctionRecord,
    CallRecord
};

namespace {

// Set in initTestCase and reset in cleanupTestCase. Qt Test calls the row functions after
// initTestCase, so they may use both globals while they build objects.
AST* g_ast = nullptr;
// Compared by pointer throughout, because reading a reference to PANEL has to yield this very
// object and not an equal device. cleanupTestCase does not reset it, so it must not be used once
// the AST is gone.
Device* g_panel = nullptr; // the global device PANEL, 10001:1:0

// What records are read under: nodes of the tree and handlers, and the groups and functions,
// which are QObjects.
struct Holder : QObject, NodeOwner
{
};

// A record of any family: a node of the tree, or a handler, group, function or routine.
struct Record
{
    // The constructors are implicit so that readRecord can return whatever pointer its reader
    // gives. A null pointer of any type makes an empty record, the same as a plain nullptr.
    Record(std::nullptr_t = nullptr) {}
    Record(ProgramNode* node) : node(node) {}
    Record(EventHandler* handler) : handler(handler) {}
    Record(QObject* object) : object(object) {}

    // False when the reader refused the record. For functions and routines it is true even after a
    // failed read, since readRecord creates those objects before it touches the stream.
    explicit operator bool() const { return node || handler || object; }

    // Each constructor sets at most one of the three pointers. writeRecord picks its framing by
    // the one that is set, and writeTemporary can delete all three because deleting null does
    // nothing.
    ProgramNode* node = nullptr;
    EventHandler* handler = nullptr;
    QObject* object = nullptr;
};

// Everything a record owns, nodes and objects, at any depth.
int descendants(const NodeOwner* owner)
{
    // Walks the sibling chain and recurses into each child; the owner itself is not counted. An
    // owner with two children, the first of which has one child, gives (1 + 1) + (1 + 0) = 3.
    int count = 0;
    for (const TreeNode* child = owner->firstChild(); child; child = child->nextSibling())
        count += 1 + descendants(child);
    return count;
}

// Counts the other hierarchy as well: QObject children first, then the tree nodes if the object is
// also a NodeOwner. The object must not be null, which the caller checks before it counts.
int descendants(const QObject* object)
{
    int count = 0;
    for (const QObject* child : object->children())
        count += 1 + descendants(child);
    // QObject and NodeOwner are unrelated bases, as in Holder, so only a dynamic_cast can cross
    // from one to the other. Without this step, nodes held by a QObject would be missed and a
    // leftover child could go unnoticed.
    if (auto* owner = dynamic_cast<const NodeOwner*>(object))
        count += descendants(owner);
    return count;
}

// Dispatches on the pointer that is set. The casts name the NodeOwner overload outright, so nodes
// and handlers are counted along the sibling chain, while groups and functions go through the
// QObject overload.
int descendants(const Record& record)
{
    if (record.node)
        return descendants(static_cast<const NodeOwner*>(record.node));
    if (record.handler)
        return descendants(static_cast<const NodeOwner*>(record.handler));
    return descendants(record.object);
}

// A statement that notes its name when it is deleted.
class NotedStatement : public Statement
{
public:
    // The log is borrowed, not owned, so it must outlive every statement that points to it. The
    // owner takes the new node at once and deletes it unless it is moved or deleted first.
    NotedStatement(const QString& name, QStringList* log, NodeOwner* owner)
        : Statement(owner), m_name(name), m_log(log)
    {
    }
    // A destructor body runs before the destructors of the base classes, so the name is noted
    // before whatever the bases release. This is why a parent appears in the log ahead of its own
    // children.
    ~NotedStatement() override { *m_log << m_name; }
    // The ownership test never streams these nodes, so the tag is a filler and write and read do
    // nothing.
    int tag() const override { return StatementTag::List; }
    void write(QDataStream&) const override {}
    void read(QDataStream&) override {}

private:
    QString m_name;
    QStringList* m_log;
};

// Has to run on each stream before the first value passes through it, on the writing and the
// reading side alike. Fixing the version keeps Qt's encoding of its own types independent of the
// library in use, and fixing the byte order is what lets the golden bytes be spelled out by hand.
QDataStream& prepare(QDataStream& stream)
{
    stream.setVersion(QDataStream::Qt_5_4);
    stream.setByteOrder(QDataStream::BigEndian);
    return stream;
}

// Writes the record of an object of any family, framed as the program object frames it.
QByteArray writeRecord(const Record& record)
{
    // Tries the pointers in turn and adds just the framing that the object's own write leaves out.
    // The object stays with the caller and is not changed, so the same record can be written again
    // after reading.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    prepare(out);
    const QObject* object = record.object;
    if (record.node) {
        // One call serves expressions, statements and sub-handlers, as the golden rows show: a
        // hold clause comes out as flag 01, tag 00000021 and then its fields.
        writeExpression(out, record.node);
    } else if (const EventHandler* handler = record.handler) {
        // The kind goes in front because readRecord needs it to choose the class before any field
        // can be read. The groups below follow the same pattern.
        out << qint32(handler->kind());
        handler->write(out);
    } else if (auto* group = qobject_cast<const Exclusive*>(object)) {
        out << qint32(group->kind());
        group->write(out);
    } else if (auto* function = qobject_cast<const Function*>(object)) {
        function->write(out);
    } else if (auto* routine = qobject_cast<const CallRoutine*>(object)) {
        routine->write(out);
    } else {
        // An empty record, or an object of some other class, comes out as an absent node, which is
        // the single byte 00.
        writeExpression(out, nullptr);
    }
    return bytes;
}

// Rebuilds one object under parent, which then owns it, so callers do not delete the result. The
// stream status is not looked at here: a non-null result does not mean the read succeeded, and a
// null one does not mean the stream failed.
Record readRecord(QDataStream& in, int family, Holder* parent)
{
    switch (family) {
    // Each of the three node readers accepts the tags of its own family; a tag that is valid in
    // another family gives null, as the unknown-tag rows check.
    case ExpressionNode:
        return readExpression(in, parent);
    case StatementNode:
        return readStatement(in, parent);
    case SubHandlerNode:
        return readSubEventHandler(in, parent);
    case HandlerRecord: {
        qint32 kind = 0;
        in >> kind;
        // The handler gets its parent before its fields are read, so a read that fails halfway
        // still leaves it to the Holder to free. An unknown kind gives null, and then the payload
        // is left unread.
        EventHandler* handler = createEventHandler(kind, parent);
        if (handler)
            handler->read(in);
        return handler;
    }
    case ExclusiveRecord: {
        qint32 kind = 0;
        in >> kind;
        // Same order as for handlers: kind, object, fields. Here the Holder acts as a QObject
        // parent rather than as the owner of tree nodes.
        Exclusive* group = createExclusive(kind, parent);
        if (group)
            group->read(in);
        return group;
    }
    case FunctionRecord: {
        // There is no flag or kind to refuse, so an object comes back even from an empty stream,
        // and the stream status alone tells a failed read from a good one. Routines behave alike.
        auto* function = new Function(parent);
        function->read(in);
        return function;
    }
    case CallRecord: {
        auto* routine = new CallRoutine(parent);
        routine->read(in);
        return routine;
    }
    }
    // Reached only with a number outside the enum, since each case above returns.
    return nullptr;
}

// Builders for the nodes only these records need; like the shared ones, they make nodes without
// a parent, to be adopted by whoever takes them.
template <class Part> DeviceExpr* deviceExpr(Part* node)
{
    // A template, so that the argument keeps its static type and setDevice can be chosen for a
    // Device, a variable, an array element, a struct member or a list. A name node passed here
    // goes to the AST and not to the expression, as deviceOwnership shows, so deleting the
    // expression does not free it.
    auto* e = new DeviceExpr;
    e->setDevice(node);
    return e;
}

Device* literalDevice(int number, int port, int system)
{
    // The device has an address but no name and is not a global symbol, unlike PANEL, so rows
    // using it cover devices that are written by value. It starts without a parent; the data
    // handler and list group rows give it one themselves.
    return new Device(DeviceAddress(number, port, system));
}

template <class Part> ButtonExpression* button(Part* devicePart, Expression* channelPart)
{
    // The order matters: the device must be item 0, where deviceItem(0) looks for it, and the
    // channel follows.
    auto* e = new ButtonExpression;
    e->addItem(devicePart);
    e->addItem(channelPart);
    return e;
}

template <class T> T* withStatement(Statement* s)
{
    // The statement may be null, as in the offline row, which covers a clause with an absent body.
    auto* handler = new T;
    handler->setStatement(s);
    return handler;
}

FunctionArgList* parameters()
{
    // Describes two parameters, INTEGER A and CHAR S[20]. A declarator is an ordinary expression:
    // a bare variable for a scalar, an array element whose index is the dimension for an array.
    // Each call makes a new list because the function or routine that receives it takes it over.
    auto* list = new FunctionArgList;
    auto* scalar = new FunctionArg;
    scalar->setTypeCode(TypeCode::Integer);
    scalar->setDeclarator(var("A"));
    list->append(scalar);
    auto* array = new FunctionArg;
    array->setTypeCode(TypeCode::Char);
    array->setDeclarator(element(var("S"), num(20)));
    list->append(array);
    return list;
}

// The record of an object made for the purpose, which is then disposed of.
QByteArray writeTemporary(const Record& record)
{
    // The bytes must be taken before the deletes. The object handed in must have been made for
    // this call, and no pointer to it may be used afterwards; PANEL survives because the objects
    // that refer to it do not own it.
    const QByteArray bytes = writeRecord(record);
    delete record.node;
    delete record.handler;
    delete record.object;
    return bytes;
}

void addRecordRow(const char* name, int family, const Record& object)
{
    // The row keeps just the bytes, so nothing of the built object is alive when the test runs.
    // The reader therefore starts from the stream alone and cannot profit from shared pointers.
    QTest::newRow(name) << family << writeTemporary(object);
}

QByteArray hex(const char* text)
{
    // The spaces in the literals merely group fields for the eye and may stand anywhere. For
    // example, "01 00000191" becomes the five bytes 01 00 00 01 91.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

} // namespace

// Qt Test calls the private slots in the order of declaration; a slot ending in _data fills a
// table, and the slot of the same name then runs once for each row. A failed QVERIFY or QCOMPARE
// returns from the slot at once, so shared state must be restored before a check that could fail,
// or later tests will see it changed.
class TestNodeFormat : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void roundTrip_data();
    void roundTrip();
    void truncatedRecordsFail_data();
    void truncatedRecordsFail();
    void goldenBytes_data();
    void goldenBytes();

    void expressionListKeepsNullEntries();
    void stringBytes();
    void buttonsExclusiveSortsChannels();
    void statementListRefusesLateDefinitions();
    void unknownTagsReadAsNothing_data();
    void unknownTagsReadAsNothing();
    void wrongClassIsDropped_data();
    void wrongClassIsDropped();
    void absurdCountsStop_data();
    void absurdCountsStop();
    void deepNestingStops();
    void writingStopsWhereReadingWould_data();
    void writingStopsWhereReadingWould();
    void deviceOwnership();
    void nodesMoveBetweenOwners();
    void nodesOfManyThreads();
    void setterChecks_data();
    void setterChecks();

    void combineGroups();
    void levelLinks();
};

void TestNodeFormat::initTestCase()
{
    // The pools come first and go last: cleanupTestCase deletes the AST before it destroys them.
    ObjectPools::create();
    g_ast = new AST;
    // Readers and setters are not handed an AST, yet their errors arrive on g_ast and device names
    // resolve to its symbols. It must therefore be the current instance before the first node is
    // built or read.
    AST::setInstance(g_ast);
    g_ast->registerBuiltins();

    g_panel = literalDevice(10001, 1, 0);
    // Given in lower case but found as PANEL below, and written as 0050 0041 004E 0045 004C in the
    // golden rows. Names in these tests can thus be given in either case, while expected bytes and
    // messages use upper case.
    g_panel->setName(QStringLiteral("panel"));
    g_ast->addGlobalSymbol(g_panel);
    // ++ and -- check their operand against the numeric globals when they are read.
    for (const char* name : {"A", "T", "VOL", "VOL2"}) {
        // A and T serve the node rows, while VOL and VOL2 are the variables that levelLinks
        // connects to device levels. A missing one would make the -- and ++ rows raise errors that
        // setterChecks does not expect.
        auto* number = new Double(TypeCode::Integer, 0);
        number->setName(QString::fromLatin1(name));
        g_ast->addGlobalSymbol(number);
    }
    // Checks for the same pointer, not an equal device; later tests rely on that when they compare
    // resolved references with g_panel.
    QCOMPARE(g_ast->findGlobal(QStringLiteral("PANEL")), g_panel);
}

void TestNodeFormat::cleanupTestCase()
{
    // Cleared before the delete so that the current instance does not point at an AST that is
    // being torn down.
    AST::setInstance(nullptr);
    delete g_ast;
    g_ast = nullptr;
    ObjectPools::destroy();
}

// One representative of every node tag, handler kind and group kind, and both record kinds.
void TestNodeFormat::roundTrip_data()
{
    // Row names begin with the decimal tag or kind, while the golden bytes show it in hexadecimal:
    // 400 is 00000190, 417 is 000001A1. truncatedRecordsFail runs over the same table, so a new
    // row here is tested there too.
    QTest::addColumn<int>("family");
    QTest::addColumn<QByteArray>("bytes");

    // Expressions 400..418 (414 and 415 do not exist).
    addRecordRow("400 const", ExpressionNode, num(-2.5));
    {
        auto* e = new ShiftExpression;
        e->setDirection(ShiftExpression::Left);
        e->setLeft(var("A"));
        e->setRight(num(3));
        addRecordRow("401 shift", ExpressionNode, e);
    }
    {
        auto* e = new NotExpression;
        e->setOperand(var("A"));
        addRecordRow("402 not", ExpressionNode, e);
    }
    addRecordRow("403 var", ExpressionNode, var("A"));
    addRecordRow("404 array element", ExpressionNode, element(var("S"), num(2)));
    {
        auto* e = new StructExpression;
        e->setBase(element(var("RECS"), num(1)));
        e->setMember(QStringLiteral("Field"));
        addRecordRow("405 struct member", ExpressionNode, e);
    }
    {
        auto* e = new UMinusExpression;
        e->setOperand(num(4));
        addRecordRow("406 unary minus", ExpressionNode, e);
    }
    {
        auto* e = new CalcExpression;
        e->setOp('%');
        e->setLeft(var("A"));
        e->setRight(num(7));
        addRecordRow("407 calc", ExpressionNode, e);
    }
    {
        auto* e = new StringExpression;
        // The null part is written as a lone 00 flag, so the list keeps three entries and the
        // reader must not close the gap.
        e->setList(exprList({num(65), var("A"), nullptr}));
        addRecordRow("408 string of parts", ExpressionNode, e);
    }
    addRecordRow("408 string literal", ExpressionNode, text(QStringLiteral("h\u00e9llo")));
    addRecordRow("408 empty string", ExpressionNode, new StringExpression);
    {
        auto* e = new DecExpression;
        // True is what a new DecExpression starts with, as the row for decrementing a number
        // shows, so false is the value that would be lost if the flag were skipped.
        e->setPrefix(false);
        e->setVariable(var("A"));
        addRecordRow("409 dec", ExpressionNode, e);
    }
    {
        auto* e = new IncExpression;
        e->setVariable(var("A"));
        addRecordRow("410 inc", ExpressionNode, e);
    }
    addRecordRow("411 comparison", ExpressionNode, compare(6, var("A"), num(1)));
    addRecordRow("412 function call", ExpressionNode, funcCall("f", exprList({var("A"), num(1)})));
    addRecordRow("412 function call without arguments", ExpressionNode, funcCall("f", nullptr));
    addRecordRow("413 button of a global device", ExpressionNode, button(g_panel, num(5)));
    addRecordRow("413 button of a literal device", ExpressionNode, button(literalDevice(5001, 9, 0), num(3)));
    {
        auto* e = new ButtonExpression;
        e->addItem(var("DC"));
        addRecordRow("413 button of one expression", ExpressionNode, e);
    }
    addRecordRow("416 call", ExpressionNode, routineCall("r", exprList({num(1)})));
    // A DeviceExpr writes a form number ahead of its operand, such as 5 for a list of parts. The
    // rows from here to the empty one go through the operand kinds: global, literal, variable,
    // array element, struct member, list and none.
    addRecordRow("417 device global", ExpressionNode, deviceExpr(g_panel));
    addRecordRow("417 device literal", ExpressionNode, deviceExpr(literalDevice(10002, 2, 3)));
    addRecordRow("417 device variable", ExpressionNode, deviceExpr(var("TP")));
    addRecordRow("417 device array", ExpressionNode, deviceExpr(element(var("TPS"), num(2))));
    {
        auto* member = new StructExpression;
        member->setBase(var("DC"));
        member->setMember(QStringLiteral("DEVICE"));
        addRecordRow("417 device member", ExpressionNode, deviceExpr(member));
    }
    addRecordRow("417 device parts", ExpressionNode, deviceExpr(exprList({num(10001), num(1), num(0)})));
    addRecordRow("417 no device", ExpressionNode, new DeviceExpr);
    {
        auto* e = new BNotExpression;
        e->setOperand(var("A"));
        addRecordRow("418 bnot", ExpressionNode, e);
    }

    // Statements 100..125.
    {
        auto* s = new SendStringStatement;
        s->setDevice(deviceExpr(g_panel));
        s->setData(text(QStringLiteral("PAGE-1")));
        addRecordRow("100 send_string", StatementNode, s);
    }
    addRecordRow("101 assign", StatementNode, assign(element(var("S"), num(1)), var("A")));
    addRecordRow("102 compound", StatementNode, block({assign(var("A"), num(1)), new BreakStatement}));
    {
        auto* s = new BlockItemDefStatement;
        s->appendItem({TypeCode::Integer, Scope::StackVar}, var("X"));
        s->appendItem({TypeCode::Char, StorageClass::NonVolatile}, element(var("Y"), num(10)));
        // The smallest item there can be: no type codes and a null declarator.
        s->appendItem({}, nullptr);
        addRecordRow("103 block definitions", StatementNode, s);
    }
    {
        auto* s = new WaitStatement;
        // Whatever setName does with the padding is already in the row's bytes. The name must come
        // through reading unchanged from there, or the second writing would differ. The buffer and
        // function names with spaces test the same thing.
        s->setName(QStringLiteral(" w1 "));
        s->setCapturedNames({QStringLiteral("A"), QStringLiteral("T")});
        s->setBody(block({new BreakStatement}));
        s->setTime(num(10));
        addRecordRow("104 wait", StatementNode, s);
    }
    {
        auto* s = new IfStatement;
        s->setCondition(compare(1, var("A"), num(2)));
        s->setThenStatement(assign(var("A"), num(0)));
        s->setElseStatement(block({new ContinueStatement}));
        addRecordRow("105 if", StatementNode, s);
    }
    {
        auto* s = new WhileStatement;
        s->setCondition(compare(3, var("A"), num(10)));
        s->setBody(new BreakStatement);
        addRecordRow("106 while", StatementNode, s);
    }
    {
        auto* s = new FuncCallStatement;
        s->setExpression(funcCall("f", exprList({num(1)})));
        addRecordRow("107 function call", StatementNode, s);
    }
    {
        auto* s = new SendCommandStatement;
        s->setDevice(deviceExpr(literalDevice(5001, 1, 0)));
        s->setData(var("CMD"));
        addRecordRow("108 send_command", StatementNode, s);
    }
    {
        auto* s = new SendLevelStatement;
        s->setDevice(deviceExpr(g_panel));
        s->addValue(num(1));
        s->addValue(var("A"));
        addRecordRow("109 send_level", StatementNode, s);
    }
    {
        auto* s = new OnOffStatement;
        s->setOperation(OnOffStatement::Pulse);
        s->setButton(button(g_panel, num(12)));
        addRecordRow("110 pulse", StatementNode, s);
    }
    {
        auto* s = new CancelWaitStatement;
        s->setName(QStringLiteral("w1"));
        addRecordRow("111 cancel_wait", StatementNode, s);
    }
    {
        auto* s = new ForStatement;
        // The setters are called in the order of the record: body, init list, condition, step. The
        // hand-written FOR record in wrongClassIsDropped_data uses that order too.
        s->setBody(block({new ContinueStatement}));
        s->setInit(stmtList({assign(var("A"), num(0))}));
        s->setCondition(compare(3, var("A"), num(5)));
        auto* step = new IncStatement;
        step->setTarget(var("A"));
        s->setStep(stmtList({step}));
        addRecordRow("112 for", StatementNode, s);
    }
    addRecordRow("113 statement list", StatementNode, stmtList({new BreakStatement, new ContinueStatement}));
    {
        auto* s = new IncStatement;
        s->setTarget(var("A"));
        addRecordRow("114 inc", StatementNode, s);
    }
    {
        auto* s = new DecStatement;
        s->setTarget(element(var("S"), num(3)));
        addRecordRow("115 dec", StatementNode, s);
    }
    {
        auto* s = new ReturnStatement;
        s->setValue(var("A"));
        addRecordRow("116 return value", StatementNode, s);
    }
    addRecordRow("116 return", StatementNode, new ReturnStatement);
    addRecordRow("117 break", StatementNode, new BreakStatement);
    {
        auto* s = new CallRoutineStatement;
        s->setExpression(routineCall("r", nullptr));
        addRecordRow("118 call", StatementNode, s);
    }
    {
        auto* items = new ActiveItemList;
        items->append(new ActiveItem(compare(6, var("A"), num(1)), new BreakStatement));
        // The second item has no condition, so that slot is written as absent and has to come back
        // as null, next to a statement that is present.
        items->append(new ActiveItem(nullptr, block({new ContinueStatement})));
        auto* s = new SelectStatement;
        s->setItems(items);
        addRecordRow("119 select", StatementNode, s);
    }
    addRecordRow("119 select without items", StatementNode, new SelectStatement);
    {
        auto* s = new CreateLevelStatement;
        s->setDevice(deviceExpr(g_panel));
        s->setLevel(num(1));
        s->setVariable(QStringLiteral("VOL"));
        addRecordRow("120 create_level", StatementNode, s);
    }
    {
        auto* cases = new CaseItemList;
        // A case record holds both a text and a number whatever its kind, so the rows for a text
        // case, a number case and a default case differ in which of the fields carry a value.
        auto* textCase = new CaseItem;
        textCase->setKind(CaseItem::TextCase);
        textCase->setText(QStringLiteral("A"));
        textCase->setList(stmtList({new BreakStatement}));
        cases->append(textCase);
        auto* numberCase = new CaseItem;
        numberCase->setKind(CaseItem::NumberCase);
        numberCase->setNumber(321);
        numberCase->setList(stmtList({assign(var("A"), num(1))}));
        cases->append(numberCase);
        cases->append(new CaseItem); // default without statements
        auto* s = new SwitchStatement;
        s->setCases(cases);
        s->setExpression(var("A"));
        addRecordRow("121 switch", StatementNode, s);
    }
    {
        auto* s = new SwitchStatement;
        s->setExpression(var("A"));
        addRecordRow("121 switch without cases", StatementNode, s);
    }
    addRecordRow("122 continue", StatementNode, new ContinueStatement);
    {
        auto* s = new CreateBufferStatement;
        s->setDevice(deviceExpr(g_panel));
        s->setName(QStringLiteral(" buf "));
        addRecordRow("123 create_buffer", StatementNode, s);
    }
    addRecordRow("124 cancel_all_wait", StatementNode, new CancelAllWaitStatement);
    {
        auto* s = new ClearBufferStatement;
        s->setName(QStringLiteral("buf"));
        addRecordRow("125 clear_buffer without device", StatementNode, s);
    }

    // Sub-handlers 30..37.
    addRecordRow("30 online", SubHandlerNode,
                 withStatement<OnlineSubEventHandler>(block({new BreakStatement})));
    addRecordRow("31 string", SubHandlerNode, withStatement<StringSubEventHandler>(assign(var("A"), num(1))));
    addRecordRow("32 push", SubHandlerNode, withStatement<PushSubEventHandler>(new BreakStatement));
    {
        auto* hold = withStatement<HoldSubEventHandler>(new ContinueStatement);
        hold->setRepeat(true);
        hold->setHoldTime(5);
        addRecordRow("33 hold", SubHandlerNode, hold);
    }
    addRecordRow("34 release", SubHandlerNode, withStatement<ReleaseSubEventHandler>(new BreakStatement));
    addRecordRow("35 offline", SubHandlerNode, withStatement<OfflineSubEventHandler>(nullptr));
    addRecordRow("36 onerror", SubHandlerNode, withStatement<OnErrorSubEventHandler>(new BreakStatement));
    addRecordRow("37 command", SubHandlerNode, withStatement<CommandSubEventHandler>(new BreakStatement));

    // Handlers 50..53.
    {
        auto* h = new DataEventHandler;
        h->setDevices({g_panel, literalDevice(5001, 1, 0)});
        // PANEL already belongs to the globals, but the literal device has no owner. Giving it to
        // g_ast lets it be released with the AST instead of leaning on the handler's vector, which
        // holds plain pointers.
        h->devices().last()->setParent(g_ast);
        h->setSubHandlers({withStatement<OnlineSubEventHandler>(new BreakStatement),
                           withStatement<StringSubEventHandler>(new ContinueStatement)});
        addRecordRow("50 data_event", HandlerRecord, h);
    }
    {
        auto* h = new ButtonEventHandler;
        h->setTargets({button(g_panel, num(1)), button(g_panel, num(2))});
        auto* hold = withStatement<HoldSubEventHandler>(new BreakStatement);
        hold->setHoldTime(3);
        h->setSubHandlers({withStatement<PushSubEventHandler>(new BreakStatement), hold});
        addRecordRow("51 button_event", HandlerRecord, h);
    }
    {
        auto* h = new LevelEventHandler;
        h->setTargets({button(g_panel, num(1))});
        h->setStatement(block({assign(var("VOL"), num(0))}));
        addRecordRow("52 level_event", HandlerRecord, h);
    }
    {
        auto* h = new TimelineEventHandler;
        h->setTargets({num(3), var("T")});
        h->setStatement(new BreakStatement);
        addRecordRow("53 timeline_event", HandlerRecord, h);
    }

    // Exclusive groups 50 and 51.
    {
        auto* g = new RangeExclusive;
        g->setDevice(g_panel);
        g->setRange(1, 10);
        addRecordRow("50 range group", ExclusiveRecord, g);
    }
    {
        auto* g = new ButtonsExclusive;
        auto* device = literalDevice(5001, 9, 0);
        // Makes the device a QObject child of the group, so that it is freed when writeTemporary
        // deletes the group.
        device->setParent(g);
        g->setDevice(device);
        // Out of order and with a repeat. The group sorts the list before it is written, so the
        // row's bytes are ascending, and the reader has to arrive at exactly the same list for the
        // comparison to hold.
        g->setChannels({8, 3, 5, 3});
        addRecordRow("51 list group", ExclusiveRecord, g);
    }

    // Functions and routines.
    {
        auto* f = new Function;
        f->setName(QStringLiteral(" add "));
        // Two aliases that differ in case alone. The row holds whatever the function keeps of
        // them, and reading has to end up with the same aliases in the same order.
        f->addAlias(QStringLiteral("plus"));
        f->addAlias(QStringLiteral("PLUS"));
        f->setParameters(parameters());
        auto* body = new ReturnStatement;
        body->setValue(var("A"));
        f->setBody(block({body}));
        auto* result = new ReturnType;
        result->setTypeCode(TypeCode::Char);
        // The two sizes differ so that swapping the dimensions would change the bytes.
        result->addDimension(20);
        result->addDimension(2);
        f->setReturnType(result);
        addRecordRow("function", FunctionRecord, f);
    }
    addRecordRow("function without parts", FunctionRecord, new Function);
    {
        auto* r = new CallRoutine;
        r->setName(QStringLiteral("doit"));
        r->setParameters(parameters());
        r->setBody(block({new BreakStatement}));
        addRecordRow("call routine", CallRecord, r);
    }
    addRecordRow("call routine without parts", CallRecord, new CallRoutine);
}

// Reading a record consumes exactly its bytes, and writing what was read gives them back.
void TestNodeFormat::roundTrip()
{
    QFETCH(int, family);
    QFETCH(QByteArray, bytes);

    QDataStream in(bytes);
    prepare(in);
    // Owns whatever is read, so the objects are freed at the end of the slot even when a check
    // below returns early.
    Holder holder;
    const Record object = readRecord(in, family, &holder);
    QVERIFY(object);
    QCOMPARE(in.status(), QDataStream::Ok);
    // An Ok status alone would also let through a reader that stops short and leaves trailing
    // bytes, which in a full program object would shift every record after this one.
    QVERIFY(in.atEnd());
    // Writing the object again shows fields that were consumed but not stored, or stored
    // differently. It cannot show a mistake that reading and writing share; the golden rows are
    // there for that.
    QCOMPARE(writeRecord(object), bytes);
}

void TestNodeFormat::truncatedRecordsFail_data()
{
    roundTrip_data();
}

// Every cut through a record leaves the stream failed and the reader standing.
void TestNodeFormat::truncatedRecordsFail()
{
    QFETCH(int, family);
    QFETCH(QByteArray, bytes);

    // Runs through each length below the full size, including zero. A constant is 1 + 4 + 8 = 13
    // bytes, so its cuts are 0 to 12; the full 13 would read correctly and is left out.
    for (int length = 0; length < bytes.size(); ++length) {
        const QByteArray prefix = bytes.left(length);
        QDataStream in(prefix);
        prepare(in);
        Holder holder;
        // The result is ignored because it may be null or a half-filled object, depending on where
        // the cut falls. What counts is that the status reports the failure and that the Holder
        // can free what was made.
        readRecord(in, family, &holder);
        // One row covers many cuts, so the message has to name the length that went wrong.
        QVERIFY2(in.status() != QDataStream::Ok, qPrintable(QStringLiteral("length %1").arg(length)));
    }
}

// Golden bytes written out by hand from the field tables of the program-object format
// (bool 1 byte, int 4 bytes big-endian, double IEEE big-endian, QString byte count + UTF-16BE).
void TestNodeFormat::goldenBytes_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("expected");
    auto written = [](const Record& record) { return writeTemporary(record); };

    {
        // Traced: 01 and 191 are the flag and tag 401, 00000000 the direction Left; then comes
        // constant 3 under tag 190 (400) as the double 4008000000000000, and variable A under tag
        // 193 (403) as a string of 2 bytes.
        auto* e = new ShiftExpression;
        e->setDirection(ShiftExpression::Left);
        e->setLeft(var("A"));
        e->setRight(num(3));
        // direction, then the right operand before the left one
        QTest::newRow("shift") << written(e)
                               << hex("01 00000191 00000000"
                                      " 01 00000190 4008000000000000"
                                      " 01 00000193 00000002 0041");
    }
    // Tag 19C is 412. The name f comes out as 0046, a capital F; then 01 says that there is an
    // argument list and 00000002 that it has two entries. The null entry is the single byte 00,
    // and it counts toward the two.
    QTest::newRow("call with a null argument")
        << written(funcCall("f", exprList({nullptr, num(1)})))
        << hex("01 0000019C 00000002 0046 01 00000002 00 01 00000190 3FF0000000000000");
    {
        // Tag 21 is 33. The statement comes first, a break under tag 75 (117) with no fields of
        // its own, then the repeat flag 01 and the hold time 5.
        auto* hold = withStatement<HoldSubEventHandler>(new BreakStatement);
        hold->setRepeat(true);
        hold->setHoldTime(5);
        QTest::newRow("hold") << written(hold) << hex("01 00000021 01 00000075 01 00000005");
    }
    {
        auto* cases = new CaseItemList;
        auto* item = new CaseItem;
        item->setKind(CaseItem::NumberCase);
        // The number 2 is stored as the double 4000000000000000, not as an integer. The text was
        // not set and goes out as a null string, whose byte count is FFFFFFFF; an empty string
        // would have a count of 0.
        item->setNumber(2);
        item->setList(stmtList({new BreakStatement}));
        cases->append(item);
        auto* s = new SwitchStatement;
        s->setCases(cases);
        s->setExpression(var("A"));
        // cases first (kind, text, number, list node), the switch expression last
        QTest::newRow("switch") << written(s)
                                << hex("01 00000079 01 00000001"
                                       " 00000001 FFFFFFFF 4000000000000000 01 00000071 00000001 01 00000075"
                                       " 01 00000193 00000002 0041");
    }
    {
        // Kind 33 is 51. The 01 after it says that a device is present, and 0000000A is the byte
        // count of the five letters of PANEL at two bytes each. The channels 5, 1, 3 come out as
        // 1, 3, 5 behind their count.
        auto* g = new ButtonsExclusive;
        g->setDevice(g_panel);
        g->setChannels({5, 1, 3});
        // kind, device reference kind 1 by name, the channels ascending
        QTest::newRow("list group") << written(g)
                                    << hex("00000033 01 00000001 0000000A 0050 0041 004E 0045 004C"
                                           " 00000003 00000001 00000003 00000005");
    }
    {
        auto* f = new Function;
        f->setName(QStringLiteral("f"));
        // The 01 01 in the expected bytes is two flags: the first says that the function has a
        // body, the second belongs to the statement list inside it. The compound does not write a
        // tag of its own here, unlike a compound met as a node.
        f->setBody(block({}));
        f->setReturnType(new ReturnType);
        // name, no aliases, no parameters, body as a statement-list node, return type INTEGER
        QTest::newRow("function")
            << written(f) << hex("00000002 0046 00000000 00 01 01 00000071 00000000 01 0000000A 00000000");
    }
    {
        auto* s = new SendLevelStatement;
        // Tag 6D is 109 and 1A1 is 417. The list under form 5 has its count but no flag or tag,
        // since the form number already tells the reader what follows. The closing 00 is the
        // single null value, counted by the 00000001 before it.
        s->setDevice(deviceExpr(exprList({num(1)})));
        s->addValue(nullptr);
        // device expression node form 5 (a list), then the value nodes
        QTest::newRow("send_level")
            << written(s)
            << hex("01 0000006D 01 000001A1 00000005 00000001 01 00000190 3FF0000000000000"
                   " 00000001 00");
    }
}

void TestNodeFormat::goldenBytes()
{
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, expected);
    // Compared as spaced hex text, so that a failure prints the two byte sequences in a form that
    // can be lined up.
    QCOMPARE(written.toHex(' '), expected.toHex(' '));
}

void TestNodeFormat::expressionListKeepsNullEntries()
{
    const QByteArray bytes = writeTemporary(funcCall("f", exprList({num(1), nullptr, var("A")})));
    QDataStream in(bytes);
    prepare(in);
    Holder holder;
    auto* call = nodeCast<FuncCallExpression*>(readExpression(in, &holder));
    QVERIFY(call && call->arguments());
    QCOMPARE(call->arguments()->size(), 3);
    QVERIFY(nodeCast<ConstExpression*>(call->arguments()->at(0)));
    QCOMPARE(call->arguments()->at(1), nullptr);
    QVERIFY(nodeCast<VarExpression*>(call->arguments()->at(2)));
    // Index 3 is past the end and gives null just like the null entry at index 1, so callers need
    // size() to tell a missing argument from an empty one.
    QCOMPARE(call->arguments()->at(3), nullptr);
}

void TestNodeFormat::stringBytes()
{
    StringExpression parts;
    // Each number becomes one byte: 65 is 41, 321 keeps its low byte, 321 - 256 = 65, again 41,
    // the null part adds nothing and -1 gives FF. 2.99999999995 gives 03, which simple truncation
    // would turn into 02.
    parts.setList(exprList({num(65), num(321), nullptr, num(-1), num(2.99999999995)}));
    QCOMPARE(parts.toBytes(), QByteArray::fromHex("41 41 FF 03"));
    QCOMPARE(qvariant_cast<ExpressionList*>(parts.value()), parts.list());

    StringExpression literal;
    literal.setValue(QStringLiteral("\u00e9A"));
    // Literal text is converted to UTF-8, so the accented letter takes the two bytes C3 A9 and the
    // result is longer than the text.
    QCOMPARE(literal.toBytes(), QByteArray::fromHex("C3 A9 41"));
    QCOMPARE(literal.form(), StringExpression::Text);
    QCOMPARE(literal.list(), nullptr);

    // A list handed over as a value is adopted; a null one leaves the empty string.
    StringExpression adopted;
    auto* list = exprList({num(66)});
    adopted.setValue(QVariant::fromValue(list));
    QCOMPARE(list->parent(), &adopted);
    QCOMPARE(adopted.toBytes(), QByteArray("B"));
    // The watch must be set before the list is replaced, because afterwards the pointer may no
    // longer be followed; the watch turning false is the proof that the old list was deleted.
    const NodeWatch replaced(list);
    adopted.setValue(QVariant::fromValue<ExpressionList*>(nullptr));
    QVERIFY(!replaced);
    QCOMPARE(adopted.form(), StringExpression::Empty);
    QVERIFY(adopted.toBytes().isEmpty());
}

void TestNodeFormat::buttonsExclusiveSortsChannels()
{
    // A list written out of order by another writer is ordered on reading too.
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        prepare(out);
        // Written field by field because ButtonsExclusive sorts its channels and could not produce
        // this order itself. The fields are kind, device reference, count and channels.
        out << qint32(ExclusiveKind::Buttons);
        writeDeviceRef(out, g_panel);
        out << qint32(3) << qint32(5) << qint32(1) << qint32(3);
    }
    QDataStream in(bytes);
    prepare(in);
    Holder holder;
    auto* group = qobject_cast<ButtonsExclusive*>(readRecord(in, ExclusiveRecord, &holder).object);
    QVERIFY(group);
    QCOMPARE(group->channels(), QVector<int>({1, 3, 5}));
    // The name in the record must resolve to the global device itself, not to a new one with the
    // same address.
    QCOMPARE(group->device(), g_panel);

    // Duplicates stay.
    group->addChannel(3);
    // Starting from 1, 3, 5: adding 3 gives 1, 3, 3, 5, then 9 goes to the end and 2 between 1 and
    // 3. Channels are placed where they belong on insertion, so the list is ordered after each
    // call.
    group->addChannel(9);
    group->addChannel(2);
    QCOMPARE(group->channels(), QVector<int>({1, 2, 3, 3, 5, 9}));
}

void TestNodeFormat::statementListRefusesLateDefinitions()
{
    // Compared character for character with what the AST emits, so the two texts have to be
    // changed together.
    const QString message = QStringLiteral("Variable defination should be put at the start of block");
    auto definition = [] {
        auto* s = new BlockItemDefStatement;
        s->appendItem({TypeCode::Integer}, var("X"));
        return s;
    };

    // Reading: definition, break, definition (refused), continue.
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        prepare(out);
        // Owns the four nodes while they are written. They are of no use once their bytes exist
        // and go at the end of this block.
        Holder scratch;
        const QVector<Statement*> nodes = {definition(), new BreakStatement, definition(),
                                           new ContinueStatement};
        // The frame of a list by hand: flag, tag and count. The count is 4 + 1 = 5 because the
        // null entry written after the loop takes a place too.
        out << true << qint32(StatementTag::List) << qint32(nodes.size() + 1);
        for (Statement* s : nodes) {
            s->setParent(&scratch);
            writeExpression(out, s);
        }
        writeExpression(out, nullptr); // null entries are skipped
    }
    // Must exist before the read, since it records only the signals that arrive while it is alive.
    QSignalSpy errors(g_ast, &AST::error);
    QDataStream in(bytes);
    prepare(in);
    Holder holder;
    auto* list = nodeCast<StatementList*>(readStatement(in, &holder));
    QVERIFY(list);
    QCOMPARE(in.status(), QDataStream::Ok);
    // Five entries give three: the second definition is refused and the null is skipped. The
    // status stays Ok because a refused entry is still read to its end, so the entries behind it
    // line up.
    QCOMPARE(list->size(), 3);
    QVERIFY(nodeCast<BlockItemDefStatement*>(list->at(0)));
    QVERIFY(nodeCast<BreakStatement*>(list->at(1)));
    QVERIFY(nodeCast<ContinueStatement*>(list->at(2)));
    int definitions = 0;
    // The size of the list cannot show whether the refused definition is still attached as a
    // child, so the children are counted directly.
    for (TreeNode* child = list->firstChild(); child; child = child->nextSibling())
        definitions += nodeCast<BlockItemDefStatement*>(child) ? 1 : 0;
    QCOMPARE(definitions, 1);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), message);

    // Building: definitions at the head are taken, one after a statement is refused and left
    // to its owner.
    errors.clear();
    StatementList built;
    QVERIFY(built.append(definition()));
    QVERIFY(built.append(definition()));
    // Refused without a message: the error count further down is 1 and belongs to the late
    // definition.
    QVERIFY(!built.append(nullptr));
    QVERIFY(built.append(new BreakStatement));
    // A refused append leaves the node with its caller, so the scoped pointer keeps responsibility
    // for it until take() hands it over to prepend.
    QScopedPointer<BlockItemDefStatement> late(definition());
    QVERIFY(!built.append(late.data()));
    QCOMPARE(late->parent(), nullptr);
    QCOMPARE(built.size(), 3);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), message);
    // Prepending is accepted although the list already contains a break, because the definition
    // still ends up ahead of the statements.
    built.prepend(late.take());
    QCOMPARE(built.size(), 4);
    Statement* first = built.takeAt(0);
    QVERIFY(nodeCast<BlockItemDefStatement*>(first));
    QCOMPARE(built.size(), 3);
    // Three entries are left, so 3 is the first index past the end. Both it and -1 give null.
    QCOMPARE(built.takeAt(3), nullptr);
    QCOMPARE(built.takeAt(-1), nullptr);
}

void TestNodeFormat::unknownTagsReadAsNothing_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<int>("tag");

    // The numbers lie just outside what each family knows: the gap 414 and 415, then 126 after
    // 125, 38 after 37, 49 and 54 around the handlers 50 to 53, and 52 after the groups 50 and 51.
    // The other rows use tags that are valid, but in a different family.
    QTest::newRow("expression 414") << int(ExpressionNode) << 414;
    QTest::newRow("expression 415") << int(ExpressionNode) << 415;
    QTest::newRow("expression -1") << int(ExpressionNode) << -1;
    QTest::newRow("statement tag as expression") << int(ExpressionNode) << int(StatementTag::List);
    QTest::newRow("sub-handler tag as expression") << int(ExpressionNode) << int(SubHandlerTag::Push);
    QTest::newRow("expression tag as statement") << int(StatementNode) << int(ExpressionTag::Const);
    QTest::newRow("statement 126") << int(StatementNode) << 126;
    QTest::newRow("statement tag as sub-handler") << int(SubHandlerNode) << int(StatementTag::Break);
    QTest::newRow("sub-handler 38") << int(SubHandlerNode) << 38;
    QTest::newRow("handler kind 54") << int(HandlerRecord) << 54;
    QTest::newRow("handler kind 49") << int(HandlerRecord) << 49;
    QTest::newRow("group kind 52") << int(ExclusiveRecord) << 52;
}

// Nothing of the payload is read: the stream stands right after the tag or kind.
void TestNodeFormat::unknownTagsReadAsNothing()
{
    QFETCH(int, family);
    QFETCH(int, tag);

    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    prepare(out);
    const bool framed = family == ExpressionNode || family == StatementNode || family == SubHandlerNode;
    if (framed)
        out << true;
    // The two extra integers stand for a payload. They give a reader that goes on past an unknown
    // tag something to consume, which the position check would then reveal.
    out << qint32(tag) << qint32(1) << qint32(2);

    QDataStream in(bytes);
    prepare(in);
    Holder holder;
    QVERIFY(!readRecord(in, family, &holder));
    QCOMPARE(in.status(), QDataStream::Ok);
    // Five is the flag byte plus the four bytes of the tag; handlers and groups have no flag, so
    // four. Having no length to skip by, the reader stops there, and the caller has to decide how
    // to go on.
    QCOMPARE(in.device()->pos(), qint64(framed ? 5 : 4));
    // The Holder is checked in both hierarchies, as a QObject parent and as an owner of nodes, so
    // a refused object cannot linger in either.
    QVERIFY(holder.children().isEmpty());
    QVERIFY(!holder.hasChildren());
}

void TestNodeFormat::wrongClassIsDropped_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<QByteArray>("bytes");
    // The same record with the wrongly classed node left out.
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QStringList>("messages");

    // Frames a statement by hand, with payload writing the fields. The setters could not build
    // these records, since each holds a node of a class that its slot does not take.
    auto statementNode = [](int tag, const std::function<void(QDataStream&)>& payload) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        prepare(out);
        out << true << qint32(tag);
        payload(out);
        return bytes;
    };
    // Keeps the nodes made for these rows until the function ends. Writing does not free them, and
    // the rows need nothing but their bytes.
    Holder scratch;
    // Returns the pointer with its own type, so the call can be nested inside writeExpression or
    // writeRecord.
    auto node = [&scratch](auto* n) {
        n->setParent(&scratch);
        return n;
    };

    QTest::newRow("compound holding a break")
        << int(StatementNode)
        << statementNode(StatementTag::Compound,
                         [&](QDataStream& out) { writeExpression(out, node(new BreakStatement)); })
        << writeRecord(node(new CompoundStatement)) << QStringList();
    {
        // A break is a proper body but not an init list, so of the two breaks in the record the
        // first stays and the second is dropped. The step behind it must still be read from the
        // right position.
        auto* expected = new ForStatement;
        expected->setBody(new BreakStatement);
        expected->setStep(stmtList({new ContinueStatement}));
        QTest::newRow("for with a break as init list")
            << int(StatementNode)
            << statementNode(StatementTag::For,
                             [&](QDataStream& out) {
                                 writeExpression(out, node(new BreakStatement));
                                 writeExpression(out, node(new BreakStatement));
                                 writeExpression(out, nullptr);
                                 writeExpression(out, node(stmtList({new ContinueStatement})));
                             })
            << writeRecord(node(expected)) << QStringList();
    }
    {
        auto* expected = new SwitchStatement;
        auto* cases = new CaseItemList;
        cases->append(new CaseItem);
        expected->setCases(cases);
        QTest::newRow("switch case with a statement instead of a list")
            << int(StatementNode)
            << statementNode(StatementTag::Switch,
                             [&](QDataStream& out) {
                                 // The literal must be 0.0 and not 0: QDataStream chooses the
                                 // width by type, and an int would take four bytes where the
                                 // number of a case takes eight.
                                 out << true << qint32(1) << qint32(CaseItem::DefaultCase) << QString()
                                     << 0.0;
                                 writeExpression(out, node(new BreakStatement));
                                 writeExpression(out, nullptr);
                             })
            << writeRecord(node(expected)) << QStringList();
    }
    {
        auto* expected = new SendStringStatement;
        // A bare number is not a device expression, so the device slot is left empty while the
        // data is kept.
        expected->setData(var("A"));
        QTest::newRow("send_string to a number") << int(StatementNode)
                                                 << statementNode(StatementTag::SendString,
                                                                  [&](QDataStream& out) {
                                                                      writeExpression(out, node(num(10001)));
                                                                      writeExpression(out, node(var("A")));
                                                                  })
                                                 << writeRecord(node(expected)) << QStringList();
    }
    QTest::newRow("function call statement holding a routine call")
        << int(StatementNode)
        << statementNode(StatementTag::FuncCall,
                         [&](QDataStream& out) { writeExpression(out, node(routineCall("r", nullptr))); })
        << writeRecord(node(new FuncCallStatement)) << QStringList();
    QTest::newRow("call statement holding a function call")
        << int(StatementNode)
        << statementNode(StatementTag::CallRoutine,
                         [&](QDataStream& out) { writeExpression(out, node(funcCall("f", nullptr))); })
        << writeRecord(node(new CallRoutineStatement)) << QStringList();
    {
        auto* expected = new OnOffStatement;
        expected->setOperation(OnOffStatement::Off);
        QTest::newRow("off of a number") << int(StatementNode)
                                         << statementNode(StatementTag::OnOff,
                                                          [&](QDataStream& out) {
                                                              out << qint32(OnOffStatement::Off);
                                                              writeExpression(out, node(num(1)));
                                                          })
                                         << writeRecord(node(expected)) << QStringList();
    }
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        prepare(out);
        // The only row that expects a message. The flag after the tag matches the one a new
        // DecExpression has, so the expected record differs in nothing but the absent variable.
        out << true << qint32(ExpressionTag::Dec) << true;
        writeExpression(out, node(num(1)));
        QTest::newRow("decrement of a number")
            << int(ExpressionNode) << bytes << writeRecord(node(new DecExpression))
            << QStringList{QStringLiteral("Wrong -- expression")};
    }
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        prepare(out);
        // Three targets are announced, but just one is a button: the number and the null are left
        // out, and the list closes up to a count of 1 instead of keeping empty places. The final 0
        // is the number of clauses.
        out << qint32(HandlerKind::Button) << qint32(3);
        writeExpression(out, node(num(1)));
        writeExpression(out, node(button(g_panel, num(1))));
        writeExpression(out, nullptr);
        out << qint32(0);
        auto* expected = new ButtonEventHandler;
        expected->setTargets({button(g_panel, num(1))});
        QTest::newRow("button handler targets")
            << int(HandlerRecord) << bytes << writeRecord(node(expected)) << QStringList();
    }
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        prepare(out);
        // The single target is a variable and is dropped, so the result equals a new handler with
        // no targets and no statement.
        out << qint32(HandlerKind::Level) << qint32(1);
        writeExpression(out, node(var("A")));
        writeExpression(out, nullptr);
        QTest::newRow("level handler targets")
            << int(HandlerRecord) << bytes << writeRecord(node(new LevelEventHandler)) << QStringList();
    }
}

// The wrongly classed node leaves its place empty and does not stay behind as a hidden child.
void TestNodeFormat::wrongClassIsDropped()
{
    QFETCH(int, family);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);
    QFETCH(QStringList, messages);

    QSignalSpy errors(g_ast, &AST::error);
    QDataStream in(bytes);
    prepare(in);
    Holder holder;
    const Record object = readRecord(in, family, &holder);
    QVERIFY(object);
    QCOMPARE(in.status(), QDataStream::Ok);
    QVERIFY(in.atEnd());
    QCOMPARE(writeRecord(object).toHex(' '), expected.toHex(' '));
    QStringList emitted;
    for (const QList<QVariant>& arguments : qAsConst(errors))
        emitted << arguments.at(0).toString();
    QCOMPARE(emitted, messages);

    // Reads the expected record as a yardstick. A dropped node that was still attached would not
    // appear in the written bytes, so the two object trees are compared by their number of
    // descendants instead.
    QDataStream again(expected);
    prepare(again);
    Holder reference;
    const Record clean = readRecord(again, family, &reference);
    QVERIFY(clean);
    QCOMPARE(descendants(object), descendants(clean));
}

void TestNodeFormat::absurdCountsStop_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<QByteArray>("bytes");

    // The largest value a qint32 can hold. A reader that reserved memory by it or looped to it
    // without watching the stream would run out of memory or time.
    const qint32 huge = 0x7FFFFFFF;
    // Each row ends right after a count no data follows.
    auto row = [](const char* name, int family, const std::function<void(QDataStream&)>& fill) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        prepare(out);
        fill(out);
        QTest::newRow(name) << family << bytes;
    };
    const QString f = QStringLiteral("F");
    row("statement list", StatementNode,
        [&](QDataStream& out) { out << true << qint32(StatementTag::List) << huge; });
    row("call arguments", ExpressionNode,
        [&](QDataStream& out) { out << true << qint32(ExpressionTag::FuncCall) << f << true << huge; });
    row("string parts", ExpressionNode,
        [&](QDataStream& out) { out << true << qint32(ExpressionTag::String) << qint32(1) << huge; });
    row("device parts", ExpressionNode,
        [&](QDataStream& out) { out << true << qint32(ExpressionTag::Device) << qint32(5) << huge; });
    row("button items", ExpressionNode,
        [&](QDataStream& out) { out << true << qint32(ExpressionTag::Button) << huge; });
    row("block definitions", StatementNode,
        [&](QDataStream& out) { out << true << qint32(StatementTag::BlockItemDef) << huge; });
    row("definition codes", StatementNode,
        [&](QDataStream& out) { out << true << qint32(StatementTag::BlockItemDef) << qint32(1) << huge; });
    row("send_level values", StatementNode,
        [&](QDataStream& out) { out << true << qint32(StatementTag::SendLevel) << false << huge; });
    row("switch cases", StatementNode,
        [&](QDataStream& out) { out << true << qint32(StatementTag::Switch) << true << huge; });
    row("select items", StatementNode,
        [&](QDataStream& out) { out << true << qint32(StatementTag::Select) << true << huge; });
    row("wait captured names", StatementNode,
        [&](QDataStream& out) { out << true << qint32(StatementTag::Wait) << f << huge; });
    row("data handler devices", HandlerRecord,
        [&](QDataStream& out) { out << qint32(HandlerKind::Data) << huge; });
    // The zero says that there are no devices, which brings the reader to the second count, the
    // one for the clauses.
    row("data handler clauses", HandlerRecord,
        [&](QDataStream& out) { out << qint32(HandlerKind::Data) << qint32(0) << huge; });
    row("button handler targets", HandlerRecord,
        [&](QDataStream& out) { out << qint32(HandlerKind::Button) << huge; });
    row("list group channels", ExclusiveRecord,
        [&](QDataStream& out) { out << qint32(ExclusiveKind::Buttons) << false << huge; });
    row("function aliases", FunctionRecord, [&](QDataStream& out) { out << f << huge; });
    row("function parameters", FunctionRecord,
        [&](QDataStream& out) { out << f << qint32(0) << true << huge; });
    row("return type dimensions", FunctionRecord, [&](QDataStream& out) {
        // Follows the field order of the golden function row: name, alias count, no parameters, no
        // body, then a return type with its code and the count of dimensions.
        out << f << qint32(0) << false << false << true << qint32(TypeCode::Integer) << huge;
    });
}

// A count no data follows ends at the end of the data instead of looping or allocating by it.
void TestNodeFormat::absurdCountsStop()
{
    QFETCH(int, family);
    QFETCH(QByteArray, bytes);

    QElapsedTimer timer;
    timer.start();
    QDataStream in(bytes);
    prepare(in);
    Holder holder;
    readRecord(in, family, &holder);
    QVERIFY(in.status() != QDataStream::Ok);
    // A generous bound in milliseconds that catches a loop running to the huge count without
    // depending on the speed of the machine.
    QVERIFY(timer.elapsed() < 5000);
}

void TestNodeFormat::deepNestingStops()
{
    // 5000 NOTs, each holding the next, then an absent operand.
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        prepare(out);
        // Each NOT takes five bytes, so this gives 25000 bytes plus the final flag. The record is
        // complete, so a failed status can come only from the depth limit and not from missing
        // data.
        for (int i = 0; i < 5000; ++i)
            out << true << qint32(ExpressionTag::Not);
        out << false;
    }
    QDataStream in(bytes);
    prepare(in);
    Holder holder;
    readExpression(in, &holder);
    QVERIFY(in.status() != QDataStream::Ok);

    // A nesting within the limit reads completely.
    QByteArray shallow;
    {
        QDataStream out(&shallow, QIODevice::WriteOnly);
        prepare(out);
        // The absent operand at the bottom is a level as well: MaxNodeDepth - 1 NOTs and that one
        // make exactly MaxNodeDepth, the deepest record that still reads.
        for (int i = 0; i < MaxNodeDepth - 1; ++i)
            out << true << qint32(ExpressionTag::Not);
        out << false;
    }
    QDataStream ok(shallow);
    prepare(ok);
    QVERIFY(nodeCast<NotExpression*>(readExpression(ok, &holder)));
    QCOMPARE(ok.status(), QDataStream::Ok);
    QVERIFY(ok.atEnd());
}

void TestNodeFormat::writingStopsWhereReadingWould_data()
{
    QTest::addColumn<int>("nots");
    // Each NOT is one level and its absent operand one more.
    QTest::newRow("at the limit") << MaxNodeDepth - 1;
    QTest::newRow("one past the limit") << MaxNodeDepth;
}

// The writer counts levels as the reader does: what it writes reads back, and what the
// reader would refuse fails the stream instead.
void TestNodeFormat::writingStopsWhereReadingWould()
{
    QFETCH(int, nots);

    // The root owns the whole chain through the operands, so this one pointer frees it. It also
    // counts as the first NOT, which is why the loop starts at 1.
    QScopedPointer<NotExpression> root(new NotExpression);
    NotExpression* innermost = root.data();
    for (int i = 1; i < nots; ++i) {
        auto* next = new NotExpression;
        innermost->setOperand(next);
        innermost = next;
    }
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    prepare(out);
    writeExpression(out, root.data());
    const bool fits = nots < MaxNodeDepth;
    // Compares two booleans, so the test fails both when a record within the limit is refused and
    // when one beyond it is written.
    QCOMPARE(out.status() == QDataStream::Ok, fits);
    if (!fits)
        return;

    QDataStream in(bytes);
    prepare(in);
    Holder holder;
    QVERIFY(nodeCast<NotExpression*>(readExpression(in, &holder)));
    QCOMPARE(in.status(), QDataStream::Ok);
    QVERIFY(in.atEnd());
}

void TestNodeFormat::deviceOwnership()
{
    // Remembered before anything touches the device, so each later step can be checked for having
    // left its parent alone.
    QObject* const panelParent = g_panel->parent();

    // The device node of a DeviceExpr belongs to the context and outlives the expression.
    auto* expression = new DeviceExpr;
    auto* name = var("TP");
    expression->setDevice(name);
    QCOMPARE(name->parent(), g_ast);
    const NodeWatch survivor(name);
    delete expression;
    QVERIFY(survivor);
    // The AST now owns this node and would keep it until the end of the run, so it is deleted by
    // hand.
    delete name;

    // A symbol device is never re-parented, by a DeviceExpr, a button item or a data handler.
    QScopedPointer<DeviceExpr> global(deviceExpr(g_panel));
    QCOMPARE(global->device(), g_panel);
    QScopedPointer<ButtonExpression> target(button(g_panel, num(1)));
    QCOMPARE(target->deviceItem(0), g_panel);
    QCOMPARE(g_panel->parent(), panelParent);

    // Reading resolves global references to the very symbol; a literal device read inside a
    // button expression belongs to it and goes with it.
    auto* handler = new DataEventHandler;
    handler->setDevices({g_panel});
    const QByteArray handlerBytes = writeRecord(handler);
    delete handler;
    // Searches for reference kind 1, a name of 10 bytes and its first letter P. A fragment is
    // enough to show that the device went out by name and not by address.
    QVERIFY(handlerBytes.contains(QByteArray::fromHex("00000001 0000000A 0050")));
    QDataStream in(handlerBytes);
    prepare(in);
    Holder holder;
    auto* read = nodeCast<DataEventHandler*>(readRecord(in, HandlerRecord, &holder).handler);
    QVERIFY(read);
    // Compares pointers, so a second device with the address of PANEL would fail here.
    QCOMPARE(read->devices(), QVector<Device*>({g_panel}));

    const QByteArray buttonBytes = writeTemporary(button(literalDevice(10002, 1, 0), num(4)));
    QDataStream buttonIn(buttonBytes);
    prepare(buttonIn);
    auto* readButton = nodeCast<ButtonExpression*>(readExpression(buttonIn, &holder));
    QVERIFY(readButton);
    // A Device is a QObject, so a QPointer can watch it; it turns null when the button takes the
    // device down with it.
    QPointer<Device> literal = readButton->deviceItem(0);
    QVERIFY(literal);
    QCOMPARE(literal->address(), DeviceAddress(10002, 1, 0));
    delete readButton;
    QVERIFY(!literal);
    QCOMPARE(g_panel->parent(), panelParent);
}

// A node keeps one owner: moved, it leaves the old one and is deleted once, by the new one. An
// owner deletes its nodes first to last, in the order it took them, each after its own
// destructor has run and before its children.
void TestNodeFormat::nodesMoveBetweenOwners()
{
    // Declared before the owners because the statements write to it from their destructors,
    // including those still held by the local owner when the slot ends.
    QStringList deleted;
    // Made on the heap so that the test decides when each owner goes and can read the log in
    // between.
    auto* first = new NodeOwner;
    auto* second = new NodeOwner;
    auto* a = new NotedStatement("a", &deleted, first);
    auto* b = new NotedStatement("b", &deleted, first);
    auto* c = new NotedStatement("c", &deleted, first);
    new NotedStatement("d", &deleted, a);

    // Takes the middle one out of a, b, c, so a has to be linked to c. Below, a follows and is
    // placed behind b, in the order of arrival.
    b->setParent(second);
    QCOMPARE(b->parent(), second);
    QCOMPARE(first->firstChild(), a);
    QCOMPARE(a->nextSibling(), c);
    QCOMPARE(c->nextSibling(), nullptr);
    a->setParent(second);
    QCOMPARE(second->firstChild(), b);
    QCOMPARE(b->nextSibling(), a);
    c->setParent(first); // its owner already: it keeps its place
    QCOMPARE(first->firstChild(), c);

    delete first;
    QCOMPARE(deleted, QStringList{"c"});
    delete second;
    // The c is from the first owner. The second then deletes b before a, and d comes right after a
    // because it is a child of a.
    QCOMPARE(deleted, QStringList({"c", "b", "a", "d"}));

    // A node without an owner is its taker's to delete; deleting a node unlinks it.
    NodeOwner owner;
    auto* e = new NotedStatement("e", &deleted, &owner);
    auto* f = new NotedStatement("f", &deleted, &owner);
    e->setParent(nullptr);
    QCOMPARE(owner.firstChild(), f);
    delete f;
    QVERIFY(!owner.hasChildren());
    delete e;
    // The first four names, c, b, a and d, come from the part above. What follows shows f before
    // e, in the order of the two deletes.
    QCOMPARE(deleted.mid(4), QStringList({"f", "e"}));

    // The last child leaves and a new one comes after the one before it.
    auto* x = new NotedStatement("x", &deleted, &owner);
    auto* y = new NotedStatement("y", &deleted, &owner);
    auto* z = new NotedStatement("z", &deleted, &owner);
    // Removing the last child must also move back the owner's notion of where its list ends.
    // Otherwise w would be hooked onto z, which no longer belongs to the list.
    z->setParent(nullptr);
    QCOMPARE(y->nextSibling(), nullptr);
    auto* w = new NotedStatement("w", &deleted, &owner);
    QCOMPARE(y->nextSibling(), w);
    z->setParent(&owner);
    QCOMPARE(w->nextSibling(), z);
    x->setParent(nullptr);
    delete x;
    QCOMPARE(owner.firstChild(), y);
}

// Nodes made in one thread and deleted in another, more than fill one stretch of node memory,
// each keep their own place: none overlaps another, and deleting them in any order frees
// nothing still in use.
void TestNodeFormat::nodesOfManyThreads()
{
    constexpr int PerThread = 60000;
    // Each thread fills its own inner vector, so no lock is needed. The outer vector must not be
    // resized or copied while the threads run.
    QVector<QVector<ConstExpression*>> made(3);
    QVector<QThread*> threads;
    for (int t = 0; t < made.size(); ++t) {
        threads.append(QThread::create([&made, t]() {
            for (int i = 0; i < PerThread; ++i) {
                auto* node = new ConstExpression;
                // Gives each node a value of its own, 0 to 179999 across the three threads, so two
                // nodes sharing memory would show up as a wrong value.
                node->setValue(t * PerThread + i);
                made[t].append(node);
            }
        }));
        threads.last()->start();
    }
    for (QThread* thread : qAsConst(threads)) {
        // Waits up to 60000 milliseconds, a number unrelated to the node count. Joining first also
        // makes the threads' vectors safe to read here, since the nodes are complete once wait
        // returns.
        QVERIFY(thread->wait(60000));
        delete thread;
    }
    // Every other node first, then the rest from the last: stretches empty in pieces.
    for (int t = 0; t < made.size(); ++t) {
        for (int i = 0; i < PerThread; ++i)
            QCOMPARE(made[t][i]->value(), double(t * PerThread + i));
        for (int i = 0; i < PerThread; i += 2)
            delete made[t][i];
        // PerThread - 1 is odd, so stepping down by two visits the odd indices that the loop
        // before left alone. Their values are checked again because freeing the neighbours must
        // not disturb them.
        for (int i = PerThread - 1; i > 0; i -= 2)
            QCOMPARE(made[t][i]->value(), double(t * PerThread + i));
    }
    for (int t = made.size() - 1; t >= 0; --t) {
        for (int i = PerThread - 1; i > 0; i -= 2)
            delete made[t][i];
    }
    // This thread's nodes go on after the others' stretches went back.
    std::unique_ptr<ConstExpression> again(new ConstExpression);
    again->setValue(7);
    QCOMPARE(again->evaluateNumber(), 7.0);
}

void TestNodeFormat::setterChecks_data()
{
    QTest::addColumn<bool>("compileMode");
    QTest::addColumn<int>("tag");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("messages");

    const int dec = ExpressionTag::Dec;
    const int inc = ExpressionTag::Inc;
    const int device = ExpressionTag::Device;
    // The name is given as a and found as A. The row with nope shows the same from the other side,
    // as its message speaks of NOPE.
    QTest::newRow("-- of a number global") << false << dec << "a" << QStringList();
    QTest::newRow("-- of an unknown name")
        << false << dec << "NOPE" << QStringList{"Variable NOPE is not defined"};
    // PANEL exists but is not a number, and the message is the same as for a name that is not
    // known at all.
    QTest::newRow("-- of a device") << false << dec << "PANEL"
                                    << QStringList{"Variable PANEL is not defined"};
    QTest::newRow("-- of an empty name") << false << dec << "" << QStringList{"Wrong -- expression"};
    QTest::newRow("++ of a number global") << false << inc << "VOL" << QStringList();
    QTest::newRow("++ of an unknown name")
        << false << inc << "nope" << QStringList{"Variable NOPE is not defined"};
    QTest::newRow("++ of an empty name") << false << inc << "" << QStringList{"Wrong ++ expression"};
    QTest::newRow("device variable when compiling") << true << device << "panel" << QStringList();
    QTest::newRow("unknown device when compiling")
        << true << device << "tp" << QStringList{"Symbol [TP] not defined"};
    QTest::newRow("number as device when compiling")
        << true << device << "A" << QStringList{"Symbol [A] not defined"};
    // Without compile mode, setDevice does not complain about an unknown name, while the -- and ++
    // setters do, as the rows above show.
    QTest::newRow("unknown device at run time") << false << device << "tp" << QStringList();
}

// The operand setters check the name where the node is built; the operand is kept either way.
void TestNodeFormat::setterChecks()
{
    QFETCH(bool, compileMode);
    QFETCH(int, tag);
    QFETCH(QString, name);
    QFETCH(QStringList, messages);

    g_ast->setProperty("compile", compileMode);
    QSignalSpy errors(g_ast, &AST::error);
    Holder holder;
    VarExpression* operand = var(name);
    TreeNode* kept = nullptr;
    if (tag == ExpressionTag::Dec) {
        auto* e = new DecExpression(&holder);
        e->setVariable(operand);
        kept = e->variable();
    } else if (tag == ExpressionTag::Inc) {
        auto* e = new IncExpression(&holder);
        e->setVariable(operand);
        kept = e->variable();
    } else {
        auto* e = new DeviceExpr(&holder);
        e->setDevice(operand);
        kept = e->deviceNode();
        // setDevice gave the operand to the AST. Moving it to the Holder frees it at the end of
        // this row instead of leaving one more node with the AST each time.
        operand->setParent(&holder);
    }
    // Reset before the first check, because a failed check returns at once and would leave the
    // shared AST in compile mode for the tests that follow.
    g_ast->setProperty("compile", false);

    // Even in the rows with an error the setter has to keep the operand, so a message does not
    // mean that the node is gone.
    QCOMPARE(kept, operand);
    QStringList emitted;
    for (const QList<QVariant>& arguments : qAsConst(errors))
        emitted << arguments.at(0).toString();
    QCOMPARE(emitted, messages);
}

void TestNodeFormat::combineGroups()
{
    DeviceCombineManager manager;
    // Golden bytes written out by hand: one group 10001:1:0, 33001:1:0, 10002:1:0, then an
    // empty group.
    const QByteArray bytes = hex("00000002 00000003 00002711 00000001 00000000 000080E9 00000001 00000000"
                                 " 00002712 00000001 00000000 00000000");
    {
        QDataStream in(bytes);
        prepare(in);
        manager.load(in);
        QCOMPARE(in.status(), QDataStream::Ok);
        QVERIFY(in.atEnd());
    }
    QCOMPARE(manager.groups().size(), 2);
    // Loading moves the virtual device 33001 to the front and leaves the others in their order.
    // Saving therefore gives the reordered group below and not the bytes that were loaded.
    const QVector<DeviceAddress> group = {{33001, 1, 0}, {10001, 1, 0}, {10002, 1, 0}};
    QCOMPARE(manager.groups().at(0), group);
    QVERIFY(manager.groups().at(1).isEmpty());

    QByteArray saved;
    {
        QDataStream out(&saved, QIODevice::WriteOnly);
        prepare(out);
        manager.save(out);
    }
    QCOMPARE(saved.toHex(' '), hex("00000002 00000003 000080E9 00000001 00000000 00002711 00000001 00000000"
                                   " 00002712 00000001 00000000 00000000")
                                   .toHex(' '));

    // A damaged count stops at the end of the data.
    DeviceCombineManager damaged;
    QDataStream cut(hex("7FFFFFFF 7FFFFFFF 00002711"));
    prepare(cut);
    damaged.load(cut);
    QVERIFY(cut.status() != QDataStream::Ok);

    // Building: virtual devices go in front, the last one given first; null devices are left out.
    manager.clear();
    QVERIFY(manager.groups().isEmpty());
    // An empty group is not added here, whereas one met in a record is kept, so that saving gives
    // back the same number of groups.
    manager.addGroup({});
    QVERIFY(manager.groups().isEmpty());
    QObject devices;
    // Makes a new Device on each call, owned by the local QObject. The calls below that look up or
    // remove a device pass a different object from the one added, so matching has to go by
    // address.
    auto device = [&devices](int number) { return new Device(DeviceAddress(number, 1, 0), &devices); };
    // Step by step: 10001; then 33001, 10001; the null adds nothing; 10002 goes to the end; 33002
    // goes to the front. This is the order expected below.
    manager.addGroup({device(10001), device(33001), nullptr, device(10002), device(33002)});
    QCOMPARE(manager.groups().at(0),
             QVector<DeviceAddress>({{33002, 1, 0}, {33001, 1, 0}, {10001, 1, 0}, {10002, 1, 0}}));

    manager.clear();
    manager.addGroup({device(33001), device(10001), device(10002)});
    QVector<DeviceAddress> expanded;
    // Gives the other members of the group and leaves out the device asked for, whether it is the
    // virtual one or a real one as in the next call.
    manager.expand(device(33001), expanded);
    QCOMPARE(expanded, QVector<DeviceAddress>({{10001, 1, 0}, {10002, 1, 0}}));
    expanded.clear();
    manager.expand(device(10001), expanded);
    QCOMPARE(expanded, QVector<DeviceAddress>({{33001, 1, 0}, {10002, 1, 0}}));
    expanded.clear();
    // Differs from expand: a real device resolves to itself alone, even though it is in a group,
    // while a virtual one resolves to the real members.
    manager.resolve(DeviceAddress(10001, 1, 0), expanded);
    QCOMPARE(expanded, QVector<DeviceAddress>({{10001, 1, 0}}));

    // A device in two groups expands to the members of both, repeats kept.
    manager.addGroup({device(33001), device(10003)});
    expanded.clear();
    manager.resolve(DeviceAddress(33001, 1, 0), expanded);
    QCOMPARE(expanded, QVector<DeviceAddress>({{10001, 1, 0}, {10002, 1, 0}, {10003, 1, 0}}));

    // Removing a virtual device changes nothing; removing members drops groups left too small.
    manager.removeDevices({device(33001)});
    QCOMPARE(manager.groups().size(), 2);
    // The groups are 33001, 10001, 10002 and 33001, 10003. Without 10001 and 10003 the second is
    // left with the virtual device alone and is dropped; removing 10002 then does the same to the
    // first.
    manager.removeDevices({device(10001), device(10003)});
    QCOMPARE(manager.groups().size(), 1);
    manager.removeDevices({device(10002)});
    QVERIFY(manager.groups().isEmpty());
    expanded.clear();
    // A virtual device without a group resolves to nothing, unlike a real one, which would give
    // itself.
    manager.resolve(DeviceAddress(33001, 1, 0), expanded);
    QVERIFY(expanded.isEmpty());
}

void TestNodeFormat::levelLinks()
{
    LevelAssocManager* manager = g_ast->levelAssocManager();
    QVERIFY(manager);
    // The manager belongs to the shared AST, so the test starts from an empty one and empties it
    // again at the end.
    manager->clear();
    QVERIFY(!manager->mayForward());

    // Golden bytes written out by hand: 10001:1:0 level 1 VOL, 10001:2:0 level 1 VOL2.
    const QByteArray bytes = hex("00000002 00002711 00000001 00000000 00000001 00000006 0056004F004C"
                                 " 00002711 00000002 00000000 00000001 00000008 0056004F004C0032");
    {
        QDataStream in(bytes);
        prepare(in);
        manager->load(in);
        QCOMPARE(in.status(), QDataStream::Ok);
        QVERIFY(in.atEnd());
    }
    QCOMPARE(manager->links().size(), 2);
    QCOMPARE(manager->links().at(1).address, DeviceAddress(10001, 2, 0));
    QCOMPARE(manager->links().at(1).level, 1);
    QCOMPARE(manager->links().at(1).variable, QStringLiteral("VOL2"));
    QVERIFY(manager->mayForward());
    QByteArray saved;
    {
        QDataStream out(&saved, QIODevice::WriteOnly);
        prepare(out);
        manager->save(out);
    }
    QCOMPARE(saved.toHex(' '), bytes.toHex(' '));

    // A level event writes both variables (ports are not compared) and sends nothing back.
    QVector<int> sent;
    // Kept so that it can be cut at the end: the lambda refers to the local vector, while the
    // manager lives on after this slot.
    const QMetaObject::Connection connection =
        connect(manager, &LevelAssocManager::levelOutput,
                [&sent](const DeviceAddress& address, int level, int value) {
                    // Flattens each signal into three numbers, so the expected lists below are to
                    // be read in groups of device, level and value.
                    sent << address.device << level << value;
                });
    auto* vol = qobject_cast<Double*>(g_ast->findGlobal(QStringLiteral("VOL")));
    auto* vol2 = qobject_cast<Double*>(g_ast->findGlobal(QStringLiteral("VOL2")));
    QVERIFY(vol && vol2);
    // Both links name device 10001 and level 1, on ports 1 and 2, so one update reaches VOL and
    // VOL2. Setting the variables must not send the value back to the device it came from.
    manager->update(10001, 1, 77);
    QCOMPARE(vol->value(), 77.0);
    QCOMPARE(vol2->value(), 77.0);
    QVERIFY(sent.isEmpty());
    QVERIFY(!manager->isBusy());

    // Another level code or device leaves them alone; a constant keeps its value.
    manager->update(10001, 2, 5);
    manager->update(10002, 1, 5);
    QCOMPARE(vol->value(), 77.0);
    vol2->setConstant(true);
    manager->update(10001, 1, 9);
    QCOMPARE(vol->value(), 9.0);
    QCOMPARE(vol2->value(), 77.0);
    // VOL2 is a shared global and is set again further down, so it must not stay constant.
    vol2->setConstant(false);

    // A change of the variable goes out to the linked device, through its combine groups
    // when the device is virtual; level code 0 sends nothing.
    sent.clear();
    vol->setValue(40);
    QCOMPARE(sent, QVector<int>({10001, 1, 40}));
    g_ast->deviceCombineManager()->clear();
    QObject devices;
    g_ast->deviceCombineManager()->addGroup({new Device(DeviceAddress(33001, 1, 0), &devices),
                                             new Device(DeviceAddress(10005, 1, 0), &devices),
                                             new Device(DeviceAddress(10006, 1, 0), &devices)});
    // VOL2 now has three links: 10001 at level 1 from the loaded record, the virtual 33001 at
    // level 3, and 10007 at level 0.
    manager->addLink(LevelLink{DeviceAddress(33001, 1, 0), 3, QStringLiteral("VOL2")});
    manager->addLink(LevelLink{DeviceAddress(10007, 1, 0), 0, QStringLiteral("VOL2")});
    sent.clear();
    vol2->setValue(12);
    // Three signals in the order of the links: 10001 at level 1, then 33001 replaced by its real
    // members 10005 and 10006 at level 3. The link with level 0 adds nothing.
    QCOMPARE(sent, QVector<int>({10001, 1, 12, 10005, 3, 12, 10006, 3, 12}));

    // Reading the variable into a copy (an argument, a returned value) is no change.
    sent.clear();
    // The copy has the name of the linked variable as well as its value, so a link that went by
    // name alone could mistake it for the original.
    std::unique_ptr<Double> copy(vol2->clone());
    QCOMPARE(copy->value(), 12.0);
    QCOMPARE(copy->name(), QStringLiteral("VOL2"));
    QVERIFY(sent.isEmpty());

    // Done before the local vector goes out of scope. Clearing the groups and links afterwards
    // leaves the shared managers empty.
    disconnect(connection);
    g_ast->deviceCombineManager()->clear();
    manager->clear();
}

// Runs the suite with a QCoreApplication, so no display is needed. The moc file is included at the
// end because the test class with its Q_OBJECT macro is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestNodeFormat)
#include "tst_nodeformat.moc"
