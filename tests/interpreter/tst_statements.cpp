/*
 * Each test builds a small program tree from nodes, runs it in a fresh ContextFixture and then
 * compares variables, errors and warnings with what the language rules demand. The builders below
 * give each tree the shape of the source line it stands for. Results travel through global
 * variables such as HIT or AFTER, or through a Probe, whose callback looks at the interpreter
 * while a block or function is still running. A test creates its globals before it executes the
 * tree, because statements find variables by name at run time. The first slot moves HOME to a
 * temporary directory, so stored variables never reach the user's own files.
 */
#include "devices/routingservices.h"
#include "host/execmanager.h"
#include "interpreter/scopeguards.h"
#include "interpreter/storagemanager.h"
#include "model/array.h"
#include "model/buttonexpression.h"
#include "model/callexpressions.h"
#include "model/callstatements.h"
#include "model/controlflow.h"
#include "model/controlstatements.h"
#include "model/devchan.h"
#include "model/device.h"
#include "model/devicestatements.h"
#include "model/double.h"
#include "model/expressions.h"
#include "model/function.h"
#include "model/postedevents.h"
#include "model/statements.h"
#include "tests/common/contextfixture.h"
#include "tests/common/nodebuilders.h"

#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

#include <sys/inotify.h>
#include <unistd.h>

using namespace Nodes;

// Program trees are built the way the program-object reader builds them, node by node.
namespace {

// The names of the files made or moved into the watched folder so far, one per event.
QStringList placedFiles(int watch)
{
    QStringList names;
    // The records are read in place through a cast below, so the raw bytes need the alignment of
    // the record type.
    alignas(inotify_event) char buffer[4096];
    ssize_t size = 0;
    // The descriptor has to be non-blocking: once the queue is empty, read() returns -1 and the
    // loop ends, where a blocking one would wait for ever. Events read here are consumed, so a
    // second call reports only what came later.
    while ((size = read(watch, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < size;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // An event without a name has len 0 and no bytes for one, so it is listed as an empty
            // string instead of reading past the record.
            names << QFile::decodeName(event->len ? event->name : "");
            // Records vary in size. The len field includes the padding after the name, so this
            // step lands on the next aligned record.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return names;
}

// Runs a callback where a statement would run: observes the interpreter mid-program.
class Probe : public Statement
{
public:
    // The callback usually captures locals of the test by reference, so those must still exist
    // whenever the tree is executed. A failed QVERIFY inside it leaves just the callback, not the
    // test, though the failure is still recorded.
    explicit Probe(std::function<void()> action) : m_action(std::move(action)) {}
    void execute() override { m_action(); }
    // A probe has no form in a program file: writing it adds nothing to the stream and reading
    // takes nothing from it.
    int tag() const override { return -1; }
    void write(QDataStream&) const override {}
    void read(QDataStream&) override {}

private:
    std::function<void()> m_action;
};

// The numbers are spelled out and have gaps, so adding or sorting entries must not shift them;
// they go into the comparison nodes as they are.
enum CompareOp { LessEqual = 0, Less = 3, Greater = 4, Equal = 6 };

// Builds target++. Like the other builders it returns a bare pointer, which the caller passes on
// to an enclosing node or to a Tree.
IncStatement* inc(Expression* target)
{
    auto* s = new IncStatement;
    s->setTarget(target);
    return s;
}

DecStatement* dec(Expression* target)
{
    auto* s = new DecStatement;
    s->setTarget(target);
    return s;
}

// The codes mix scope, storage class and type in one list, in either order. appendItem only notes
// the definition; the variable itself appears when the statement runs, unlike defineItem, which
// creates it at once.
BlockItemDefStatement* define(const QVector<int>& codes, Expression* declarator)
{
    auto* s = new BlockItemDefStatement;
    s->appendItem(codes, declarator);
    return s;
}

// Without a third argument the ELSE branch is null and a false condition runs nothing.
IfStatement* when(Expression* condition, Statement* then, Statement* otherwise = nullptr)
{
    auto* s = new IfStatement;
    s->setCondition(condition);
    s->setThenStatement(then);
    s->setElseStatement(otherwise);
    return s;
}

WhileStatement* loop(Expression* condition, Statement* body)
{
    auto* s = new WhileStatement;
    s->setCondition(condition);
    s->setBody(body);
    return s;
}

// Each of the four parts may be null. A missing condition is not an endless loop in this language:
// the init list runs and the loop is over.
ForStatement* forLoop(StatementList* init, Expression* condition, StatementList* step, Statement* body)
{
    auto* s = new ForStatement;
    s->setInit(init);
    s->setCondition(condition);
    s->setStep(step);
    s->setBody(body);
    return s;
}

// With no value this is a plain RETURN, which ends the body but leaves the function without a
// result.
ReturnStatement* ret(Expression* value = nullptr)
{
    auto* s = new ReturnStatement;
    s->setValue(value);
    return s;
}

// A call given no arguments carries no list at all, the form a record without one reads back as.
ExpressionList* argumentsOrNone(std::initializer_list<Expression*> arguments)
{
    return arguments.size() > 0 ? exprList(arguments) : nullptr;
}

// A function call standing as a statement: its result is dropped, and a function that returns
// nothing draws no warning here, as it does inside an expression.
FuncCallStatement* perform(const QString& name, std::initializer_list<Expression*> arguments = {})
{
    auto* s = new FuncCallStatement;
    s->setExpression(funcCall(name, argumentsOrNone(arguments)));
    return s;
}

// Calls something made by defineRoutine; functions made by defineFunction are reached through
// perform or funcCall instead.
CallRoutineStatement* callRoutine(const QString& name, std::initializer_list<Expression*> arguments = {})
{
    auto* s = new CallRoutineStatement;
    s->setExpression(routineCall(name, argumentsOrNone(arguments)));
    return s;
}

// One formal parameter. The declarator is a plain name for a single value, or an element
// expression for an array: element(var("s"), num(10)) stands for s[10].
struct Param
{
    int type;
    Expression* declarator;
};

FunctionArgList* parameterList(std::initializer_list<Param> parameters)
{
    auto* list = new FunctionArgList;
    for (const Param& p : parameters) {
        auto* arg = new FunctionArg;
        arg->setTypeCode(p.type);
        arg->setDeclarator(p.declarator);
        list->append(arg);
    }
    return list;
}

// A returnType of 0 means that none is declared, so no ReturnType node is attached. An empty
// parameter list is likewise left unset rather than set to an empty list. The pointer returned is
// for running the function directly and reading its result; the tests do not delete it.
Function* defineFunction(AST* ast, const QString& name, std::initializer_list<Param> parameters, int returnType,
                         std::initializer_list<Statement*> body)
{
    auto* f = new Function;
    f->setName(name);
    if (parameters.size() > 0)
        f->setParameters(parameterList(parameters));
    if (returnType != 0) {
        auto* type = new ReturnType;
        type->setTypeCode(returnType);
        f->setReturnType(type);
    }
    f->setBody(block(body));
    ast->addFunction(f);
    return f;
}

// Differs from defineFunction in that a routine has no return type: a RETURN in it just ends the
// body.
CallRoutine* defineRoutine(AST* ast, const QString& name, std::initializer_list<Param> parameters,
                           std::initializer_list<Statement*> body)
{
    auto* r = new CallRoutine;
    r->setName(name);
    if (parameters.size() > 0)
        r->setParameters(parameterList(parameters));
    r->setBody(block(body));
    ast->addCall(r);
    return r;
}

// Give the name in capitals: identifiers in a tree are matched in upper case, so var("limit")
// finds LIMIT.
Double* global(AST* ast, const QString& name, int type = TypeCode::SLong, double value = 0)
{
    auto* d = new Double(type, value);
    d->setName(name);
    ast->addGlobalSymbol(d);
    return d;
}

// A global array of that type and length, empty.
Array* globalArray(AST* ast, const QString& name, int type, int maxLength)
{
    auto* array = new Array;
    array->setName(name);
    array->setTypeCode(type);
    array->setMaxLength(maxLength);
    ast->addGlobalSymbol(array);
    return array;
}

// A name that is missing or is no single number yields NaN. That equals none of the expected
// values, so a lost variable fails the comparison instead of passing as 0.
double numberOf(AST* ast, const QString& name)
{
    auto* d = qobject_cast<Double*>(ast->lookup(name));
    return d ? d->value() : qQNaN();
}

using Tree = std::unique_ptr<Statement>;

// SWITCH with one case list per item; every list sets HIT to its item's number (1-based).
SwitchStatement* switchOn(Expression* value, const QVariantList& cases)
{
    // The global HIT must exist before the tree runs. With the cases {"B", "A"}, a value matching
    // "A" leaves HIT at 2, and HIT stays at its old value when nothing matches.
    auto* items = new CaseItemList;
    int n = 0;
    for (const QVariant& c : cases) {
        auto* item = new CaseItem;
        // The word default is taken before other texts, so a text case spelled that way cannot be
        // built with this helper.
        if (c.userType() == QMetaType::QString && c.toString() == QLatin1String("default")) {
            item->setKind(CaseItem::DefaultCase);
        } else if (c.userType() == QMetaType::QString) {
            item->setKind(CaseItem::TextCase);
            item->setText(c.toString());
        } else {
            item->setKind(CaseItem::NumberCase);
            item->setNumber(c.toDouble());
        }
        // The number is counted up for each item whatever its kind, so HIT gives the position in
        // the list, defaults included.
        item->setList(stmtList({assign(var("HIT"), num(++n))}));
        items->append(item);
    }
    auto* s = new SwitchStatement;
    s->setExpression(value);
    s->setCases(items);
    return s;
}

} // namespace

// Qt Test runs the private slots in the order declared here, after initTestCase. A slot ending in
// _data fills the table for the slot of the same name without the ending, which then runs once per
// row.
class TestStatements : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void blockVariablesLiveAsDeclared();
    void blockDefinitionRules_data();
    void blockDefinitionRules();
    void blockVariableDoesNotEndOuterSymbol();
    void compilerDefinitionsEndWithTheirBlock();
    void recursiveRunsKeepTheirStackVariables();
    void blockVariablesStartAgainOnEveryRun();

    void ifCondition_data();
    void ifCondition();
    void wrongConditions_data();
    void wrongConditions();
    void whileWithBreakAndContinue();
    void forStepAndSignals();
    void loopsEndWhenStopping_data();
    void loopsEndWhenStopping();
    void inLoopFlagIsNotACounter();
    void switchMatching_data();
    void switchMatching();
    void switchControlFlow();
    void selectRunsFirstTrueItem_data();
    void selectRunsFirstTrueItem();
    void returnLeavesLoopsOfTheFunction();
    void strayControlFlowEndsTheBodyOnly_data();
    void strayControlFlowEndsTheBodyOnly();
    void strayControlFlowPassesOn_data();
    void strayControlFlowPassesOn();
    void nestedRunsKeepTheirSignals_data();
    void nestedRunsKeepTheirSignals();

    void assignmentRules();
    void elementWritesKeepStringsAsBytes_data();
    void elementWritesKeepStringsAsBytes();
    void elementWriteLeavesCopiesAlone();
    void incrementWrapsOnRead();
    void assignmentSurvivesReplacedTarget();
    void numberAssignmentSurvivesDeletedTarget_data();
    void numberAssignmentSurvivesDeletedTarget();
    void storedVariablesAreSaved();

    void parametersAreValues();
    void resultConversion_data();
    void resultConversion();
    void resultOfDeclaredTypeIsKept();
    void recursionAndItsLimit();
    void recursionWithinTheStack();
    void functionWithoutReturnValue();
    void callRoutines();

    void execManagerInstance();

private:
    // The directory and what was written into it are deleted with the test object, after the last
    // slot has run.
    QTemporaryDir m_home;
};

void TestStatements::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Variable files go below HOME in test mode; keep them out of the real one.
    qputenv("HOME", m_home.path().toLocal8Bit());
    // HOME is changed before this call, so a path worked out from it during the set-up or later
    // already points to the temporary directory.
    prepareTestProcess();
    RoutingServices::installForProcess();
}

// The same tree is run twice. KEPT counts on from the first run and shows 1 then 2, while FRESH
// begins again at 0 and shows 1 both times.
void TestStatements::blockVariablesLiveAsDeclared()
{
    ContextFixture context;
    AST* ast = context.ast;
    QVector<double> seenLocal, seenStack;
    // The guarded pointer turns null if the block deletes the variable. The checks below therefore
    // hold whether the object is deleted or kept aside for the next run, and never touch freed
    // memory.
    QPointer<BasicType> stackVariable;
    Tree body(block({define({Scope::LocalVar, TypeCode::Integer}, var("kept")),
                     define({Scope::StackVar, TypeCode::Integer}, var("fresh")), inc(var("kept")), inc(var("fresh")),
                     new Probe([&] {
                         seenLocal << numberOf(ast, "KEPT");
                         seenStack << numberOf(ast, "FRESH");
                         stackVariable = ast->lookup("FRESH");
                         // The lookup happens in the middle of the block because both names are
                         // out of scope again once execute() returns.
                         QVERIFY(ast->isLocalScope());
                     })}));

    // A run's STACK_VAR variable ends with the block: nothing in scope names it any more (its
    // object may serve a later run, starting again from 0).
    body->execute();
    QVERIFY(!stackVariable || !ast->hasLocalEntry(stackVariable));
    body->execute();
    QCOMPARE(seenLocal, (QVector<double>{1, 2}));
    QCOMPARE(seenStack, (QVector<double>{1, 1}));
    QVERIFY(!stackVariable || !ast->hasLocalEntry(stackVariable));
    QVERIFY(!ast->lookup("KEPT"));
    QVERIFY(!ast->lookup("FRESH"));
    QVERIFY(context.errors.isEmpty());
}

// The rows with an error text leave type, storage and scope at 0, since the test returns before it
// compares them. The error texts are compared letter by letter.
void TestStatements::blockDefinitionRules_data()
{
    QTest::addColumn<QVector<int>>("codes");
    QTest::addColumn<bool>("array");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("storage");
    QTest::addColumn<int>("scope");

    // Custom type ids belong to a context, and none exists yet while the rows are being built.
    const int devchan = -1; // resolved in the test: the id the context gives devchan
    QTest::newRow("defaults") << QVector<int>{Scope::LocalVar} << false << "" << int(TypeCode::Integer)
                              << int(StorageClass::Volatile) << int(Scope::LocalVar);
    QTest::newRow("array defaults to CHAR") << QVector<int>{Scope::StackVar} << true << "" << int(TypeCode::Char)
                                            << int(StorageClass::Volatile) << int(Scope::StackVar);
    // A storage class with no scope code makes the variable a LOCAL_VAR, as the last column
    // states.
    QTest::newRow("non-volatile local") << QVector<int>{StorageClass::NonVolatile, TypeCode::Long} << false << ""
                                        << int(TypeCode::Long) << int(StorageClass::NonVolatile)
                                        << int(Scope::LocalVar);
    QTest::newRow("device") << QVector<int>{TypeCode::Device, Scope::StackVar} << false << "" << int(TypeCode::Device)
                            << int(StorageClass::Volatile) << int(Scope::StackVar);
    QTest::newRow("custom type") << QVector<int>{devchan, Scope::StackVar} << false << "" << devchan
                                 << int(StorageClass::Volatile) << int(Scope::StackVar);
    QTest::newRow("two storages") << QVector<int>{StorageClass::Volatile, StorageClass::Persistent} << false
                                  << "Wrong storage type defination" << 0 << 0 << 0;
    QTest::newRow("two scopes") << QVector<int>{Scope::StackVar, Scope::LocalVar} << false
                                << "Wrong block variable defination" << 0 << 0 << 0;
    QTest::newRow("storage twice") << QVector<int>{StorageClass::NonVolatile, StorageClass::NonVolatile} << false
                                   << "Wrong block variable storage type defination" << 0 << 0 << 0;
    QTest::newRow("stack with storage") << QVector<int>{Scope::StackVar, StorageClass::NonVolatile} << false
                                        << "Stack variable cannot have storage type" << 0 << 0 << 0;
    // Even the class that a stack variable has by default is refused when it is written out, and
    // the order of the two codes makes no difference.
    QTest::newRow("stack with volatile") << QVector<int>{StorageClass::Volatile, Scope::StackVar} << false
                                         << "Stack variable cannot have storage type" << 0 << 0 << 0;
    QTest::newRow("two types") << QVector<int>{TypeCode::Integer, TypeCode::Char} << false
                               << "Wrong block variable type defination" << 0 << 0 << 0;
}

void TestStatements::blockDefinitionRules()
{
    QFETCH(QVector<int>, codes);
    QFETCH(bool, array);
    QFETCH(QString, error);
    QFETCH(int, type);
    QFETCH(int, storage);
    QFETCH(int, scope);
    ContextFixture context;
    AST* ast = context.ast;
    const int devchan = ast->customTypeId("devchan");
    // Should the name be unknown to the context, the replaced codes would mean something else and
    // the two custom rows would fail in a confusing way.
    QVERIFY(devchan >= TypeCode::FirstCustom);
    for (int& code : codes) {
        if (code == -1)
            code = devchan;
    }
    if (type == -1)
        type = devchan;

    // The cast gives both arms of the conditional the same pointer type. The array form stands for
    // v[4].
    Expression* declarator = array ? static_cast<Expression*>(element(var("v"), num(4))) : var("v");
    bool seen = false;
    int seenType = 0, seenStorage = 0, seenScope = 0;
    QString seenClass;
    // The probe copies plain values out, because the variable is no longer in scope after the
    // block. When the definition is refused, V does not exist and seen stays false.
    Tree body(block({define(codes, declarator), new Probe([&] {
                         BasicType* value = ast->lookup("V");
                         seen = value != nullptr;
                         if (value) {
                             seenType = value->typeCode();
                             seenStorage = value->storage();
                             seenScope = value->scope();
                             seenClass = value->metaObject()->className();
                         }
                     })}));
    body->execute();

    if (!error.isEmpty()) {
        // The whole list is compared, so a refused definition has to report exactly one error and
        // not a chain of them.
        QCOMPARE(context.errors, QStringList{error});
        QVERIFY(!seen);
        return;
    }
    QVERIFY(context.errors.isEmpty());
    QVERIFY(seen);
    QCOMPARE(seenType, type);
    QCOMPARE(seenStorage, storage);
    QCOMPARE(seenScope, scope);
    // The order of the tests matters: an array is an Array object whatever its element type, and
    // only single values are told apart by type.
    const QString expectedClass = array ? "Array" : type == devchan ? "DevChan" : type == TypeCode::Device ? "Device" : "Double";
    QCOMPARE(seenClass, expectedClass);
}

// A block variable named like a parameter is refused on every run of its block, STACK_VAR and
// LOCAL_VAR alike (later runs reuse the value of the first); the parameter stays in scope after
// the block instead of being taken out under the block variable's name.
void TestStatements::blockVariableDoesNotEndOuterSymbol()
{
    for (const int scope : {int(Scope::StackVar), int(Scope::LocalVar)}) {
        ContextFixture context;
        AST* ast = context.ast;
        // Stands for shadow(INTEGER x) { { STACK_VAR INTEGER x } RETURN x }. The RETURN comes
        // after the inner block, so it shows whether the block's end took the parameter away.
        Function* f = defineFunction(ast, "shadow", {{TypeCode::Integer, var("x")}}, TypeCode::Integer,
                                     {block({define({scope, TypeCode::Integer}, var("x"))}), ret(var("x"))});
        // The second call uses another argument, so a result left over from the first call, 42,
        // could not pass for 7.
        for (const double argument : {42.0, 7.0}) {
            const std::unique_ptr<ExpressionList> arguments(exprList({num(argument)}));
            f->execute(arguments.get());
            QVERIFY(f->returnValue());
            QCOMPARE(qobject_cast<Double*>(f->returnValue().data())->value(), argument);
        }
        const QString refused = "Symbol [X] already defined in current scope";
        QCOMPARE(context.errors, QStringList({refused, refused}));
    }
    // A block whose variable went in on earlier runs, run again while another local of the
    // name is in scope: refused; the other one is what the name finds in the block and after.
    // The earlier runs (enough for a kept value to go in the short way, and for the block to
    // open its variable at once) had as many locals in scope, under another name, in the same
    // place.
    for (const int scope : {int(Scope::StackVar), int(Scope::LocalVar)}) {
        ContextFixture context;
        AST* ast = context.ast;
        // The block runs outside a function here, so the scope that holds Y, and later the other
        // X, is opened by hand.
        ast->enterLocalScope();
        Tree body(block({define({scope, TypeCode::Integer}, var("x")), assign(var("x"), num(5))}));
        auto* y = new Double(TypeCode::Integer, 1);
        y->setName("Y");
        ast->addLocalSymbol(y);
        for (int run = 0; run < 6; ++run)
            body->execute();
        QVERIFY(!ast->findLocal("X"));
        QVERIFY(context.errors.isEmpty());
        // Taken out of the scope before it is deleted, so that the scope holds no pointer to a
        // dead object. X takes its place and keeps the number of locals at one.
        ast->removeLocalSymbol(y);
        delete y;
        auto* other = new Double(TypeCode::Integer, 9);
        other->setName("X");
        ast->addLocalSymbol(other);
        body->execute();
        QCOMPARE(context.errors, QStringList{"Symbol [X] already defined in current scope"});
        QCOMPARE(ast->findLocal("X"), static_cast<BasicType*>(other));
        // The refused definition does not stop the block. Its assignment x = 5 goes to the X that
        // is in scope and changes it from 9 to 5.
        QCOMPARE(other->value(), 5.0);
        ast->removeLocalSymbol(other);
        delete other;
    }
}

void TestStatements::compilerDefinitionsEndWithTheirBlock()
{
    ContextFixture context(true);
    AST* ast = context.ast;
    ast->enterLocalScope();
    auto* definitions = new BlockItemDefStatement;
    // defineItem creates the variables in the current scope right away, as the two lookups below
    // confirm, so that code following the definition can already be resolved.
    definitions->defineItem({Scope::LocalVar, TypeCode::Integer}, var("a"));
    definitions->defineItem({Scope::StackVar, TypeCode::Char}, element(var("b"), num(3)));
    QCOMPARE(definitions->items().size(), 2);
    QVERIFY(ast->findLocal("A"));
    QVERIFY(ast->findLocal("B"));

    CompoundStatement compound;
    // Handing the list to the compound statement closes the block: both names are gone straight
    // after this call, without anything being executed.
    compound.setList(stmtList({definitions}));
    QVERIFY(!ast->findLocal("A"));
    QVERIFY(!ast->findLocal("B"));
    QVERIFY(context.errors.isEmpty());
}

// Each activation of a recursive function runs the same block: an inner run must not end the
// outer run's STACK_VAR variables.
void TestStatements::recursiveRunsKeepTheirStackVariables()
{
    ContextFixture context;
    AST* ast = context.ast;
    QVector<double> seen;
    // The probe comes after the recursive call, so the deepest level reports first. down(3) sets S
    // to 30, 20, 10 and 0 on the way in and records 0, 10, 20, 30 on the way out. If an inner run
    // ended the outer S, the later entries would not be numbers.
    defineFunction(ast, "down", {{TypeCode::Integer, var("n")}}, 0,
                   {define({Scope::StackVar, TypeCode::Integer}, var("s")),
                    assign(var("s"), arith('*', var("n"), num(10))),
                    when(compare(Greater, var("n"), num(0)), perform("down", {arith('-', var("n"), num(1))})),
                    new Probe([&] { seen << numberOf(ast, "S"); })});
    Tree start(perform("down", {num(3)}));
    start->execute();
    QCOMPARE(seen, (QVector<double>{0, 10, 20, 30}));
    QVERIFY(context.errors.isEmpty());
}

// A STACK_VAR variable starts empty on every run of its block, also after deeper levels of a
// recursion and earlier calls left values in theirs; a LOCAL_VAR one keeps its value throughout.
void TestStatements::blockVariablesStartAgainOnEveryRun()
{
    ContextFixture context;
    AST* ast = context.ast;
    QVector<double> stackSeen;
    QVector<double> localSeen;
    // S is recorded twice per level, before its assignment and after the inner call returns; L is
    // recorded once, before it is raised.
    defineFunction(ast, "down", {{TypeCode::Integer, var("n")}}, 0,
                   {define({Scope::StackVar, TypeCode::Long}, var("s")),
                    define({Scope::LocalVar, TypeCode::Long}, var("l")),
                    new Probe([&] {
                        stackSeen << numberOf(ast, "S");
                        localSeen << numberOf(ast, "L");
                    }),
                    assign(var("s"), arith('+', var("s"), arith('+', var("n"), num(100)))),
                    assign(var("l"), arith('+', var("l"), num(1))),
                    when(compare(Greater, var("n"), num(0)), perform("down", {arith('-', var("n"), num(1))})),
                    new Probe([&] { stackSeen << numberOf(ast, "S"); })});
    Tree start(stmtList({perform("down", {num(2)}), perform("down", {num(1)})}));
    start->execute();
    // down(2) records 0 at each of its three levels going in, then 100, 101 and 102 coming out,
    // each being 0 + n + 100. down(1) adds 0, 0, 100, 101. A value left over from the first call
    // would show in place of one of those zeros.
    QCOMPARE(stackSeen, (QVector<double>{0, 0, 0, 100, 101, 102, 0, 0, 100, 101}));
    // L is one variable shared by the levels and the calls, so its count runs through: 0, 1, 2 in
    // the first call, then 3 and 4 in the second.
    QCOMPARE(localSeen, (QVector<double>{0, 1, 2, 3, 4}));
    QVERIFY(context.errors.isEmpty());
}

// A condition is judged by its whole part: 0.5 and -0.7 both come down to 0 and are false. A value
// a hair below 1 counts as 1, so a small rounding error in a calculation does not flip the branch.
void TestStatements::ifCondition_data()
{
    QTest::addColumn<double>("condition");
    QTest::addColumn<double>("branch");
    QTest::newRow("one") << 1.0 << 1.0;
    QTest::newRow("half is false") << 0.5 << 2.0;
    QTest::newRow("negative fraction is false") << -0.7 << 2.0;
    QTest::newRow("almost one is true") << 0.99999999995 << 1.0;
    QTest::newRow("minus one") << -1.0 << 1.0;
}

void TestStatements::ifCondition()
{
    QFETCH(double, condition);
    QFETCH(double, branch);
    ContextFixture context;
    global(context.ast, "HIT");
    // The branches write different numbers, so HIT also tells when neither ran: it would still be
    // 0.
    Tree s(when(num(condition), assign(var("HIT"), num(1)), assign(var("HIT"), num(2))));
    s->execute();
    QCOMPARE(numberOf(context.ast, "HIT"), branch);
}

void TestStatements::wrongConditions_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("if") << "if" << "Wrong if condition";
    QTest::newRow("while") << "while" << "Wrong while condition";
    QTest::newRow("for") << "for" << "Wrong for condition";
    QTest::newRow("select") << "select" << "Wrong active condition";
}

// A device is no number: the statement reports it and runs nothing.
void TestStatements::wrongConditions()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    ContextFixture context;
    AST* ast = context.ast;
    global(ast, "HIT");
    auto* device = new Device(DeviceAddress(10, 1, 0));
    device->setName("PANEL");
    ast->addGlobalSymbol(device);

    Tree s;
    if (kind == "if") {
        // Both branches would change HIT, so a bad condition that was quietly taken for false
        // would be noticed as well.
        s.reset(when(var("PANEL"), assign(var("HIT"), num(1)), assign(var("HIT"), num(2))));
    } else if (kind == "while") {
        s.reset(loop(var("PANEL"), assign(var("HIT"), num(1))));
    } else if (kind == "for") {
        // The step list and the body write different numbers, so a failure shows which of them
        // ran.
        s.reset(forLoop(nullptr, var("PANEL"), stmtList({assign(var("HIT"), num(2))}),
                        assign(var("HIT"), num(1))));
    } else {
        auto* items = new ActiveItemList;
        items->append(new ActiveItem(var("PANEL"), assign(var("HIT"), num(1))));
        // This item's condition is true. HIT staying at 0 proves that the SELECT stops at the bad
        // condition instead of moving on to the next item.
        items->append(new ActiveItem(num(1), assign(var("HIT"), num(2))));
        auto* select = new SelectStatement;
        select->setItems(items);
        s.reset(select);
    }
    s->execute();
    // Exactly one message is expected, so a loop must give up at the first bad condition and not
    // report it again on each pass.
    QCOMPARE(context.errors, QStringList{message});
    QCOMPARE(numberOf(ast, "HIT"), 0.0);
}

void TestStatements::whileWithBreakAndContinue()
{
    ContextFixture context;
    AST* ast = context.ast;
    global(ast, "I");
    global(ast, "SUM");
    // WHILE (I < 100) { I++; IF (I = 3) CONTINUE; IF (I > 5) BREAK; SUM = SUM + I }
    Tree s(loop(compare(Less, var("I"), num(100)),
                block({inc(var("I")), when(compare(Equal, var("I"), num(3)), new ContinueStatement),
                       when(compare(Greater, var("I"), num(5)), new BreakStatement),
                       assign(var("SUM"), arith('+', var("SUM"), var("I")))})));
    s->execute();
    QCOMPARE(numberOf(ast, "I"), 6.0);
    QCOMPARE(numberOf(ast, "SUM"), 1.0 + 2 + 4 + 5);
    QVERIFY(!ast->inLoop());
    QVERIFY(context.errors.isEmpty());
}

void TestStatements::forStepAndSignals()
{
    ContextFixture context;
    AST* ast = context.ast;
    global(ast, "I");
    global(ast, "BODY");
    global(ast, "STEPS");
    global(ast, "TAIL");

    // FOR (I = 0; I < 5; I++, STEPS++) { IF (I = 2) CONTINUE; BODY++ }
    Tree continued(
        forLoop(stmtList({assign(var("I"), num(0))}), compare(Less, var("I"), num(5)),
                stmtList({inc(var("I")), inc(var("STEPS"))}),
                block({when(compare(Equal, var("I"), num(2)), new ContinueStatement), inc(var("BODY"))})));
    continued->execute();
    QCOMPARE(numberOf(ast, "BODY"), 4.0);
    QCOMPARE(numberOf(ast, "STEPS"), 5.0);

    // CONTINUE in the step list skips the rest of it; BREAK there ends the loop.
    // FOR (I = 0; I < 10; I++, IF (I > 3) BREAK, CONTINUE, TAIL++) {}
    Tree stepSignals(
        forLoop(stmtList({assign(var("I"), num(0))}), compare(Less, var("I"), num(10)),
                stmtList({inc(var("I")), when(compare(Greater, var("I"), num(3)), new BreakStatement),
                          new ContinueStatement, inc(var("TAIL"))}),
                nullptr));
    stepSignals->execute();
    QCOMPARE(numberOf(ast, "I"), 4.0);
    QCOMPARE(numberOf(ast, "TAIL"), 0.0);

    // Without a condition only the init list runs.
    Tree noCondition(
        forLoop(stmtList({inc(var("TAIL"))}), nullptr, stmtList({inc(var("TAIL"))}), inc(var("TAIL"))));
    noCondition->execute();
    // The init list, the step and the body all raise the same counter, so a value of 1 means that
    // just one of them ran, and once.
    QCOMPARE(numberOf(ast, "TAIL"), 1.0);
    QVERIFY(context.errors.isEmpty());
}

// The loops without a body get rows of their own: nothing inside them can ask for the stop, so the
// flag has to be set before they start.
void TestStatements::loopsEndWhenStopping_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("withBody");
    QTest::newRow("while") << "while" << true;
    QTest::newRow("for") << "for" << true;
    QTest::newRow("while without body") << "while" << false;
    QTest::newRow("for without body") << "for" << false;
}

// Endless loops end once the host asks the program to stop; the flag is read before the
// condition of every iteration.
void TestStatements::loopsEndWhenStopping()
{
    QFETCH(QString, kind);
    QFETCH(bool, withBody);
    ContextFixture context;
    // The host must exist before the loop starts. It becomes the current ExecManager by being
    // constructed, and the loop finds its stop flag there without being handed the object.
    ExecManager host;
    int iterations = 0;
    auto* body = new Probe([&] {
        // The third pass sets the flag and still finishes. The check ahead of the fourth condition
        // then ends the loop, so the count stops at exactly 3.
        if (++iterations == 3)
            host.stopProgram();
    });
    if (!withBody) {
        // No tree has taken the probe in this case, so it is deleted here, and the null pointer
        // gives the loop its missing body.
        delete body;
        body = nullptr;
        host.stopProgram();
    }
    Tree s;
    if (kind == "while")
        s.reset(loop(num(1), body));
    else
        s.reset(forLoop(nullptr, num(1), nullptr, body));
    s->execute();
    // Without a body the flag is already set at the first check, so not one pass is made and the
    // count stays 0.
    QCOMPARE(iterations, withBody ? 3 : 0);
    QVERIFY(host.isStopping());
}

void TestStatements::inLoopFlagIsNotACounter()
{
    ContextFixture context;
    AST* ast = context.ast;
    QVector<bool> flags;
    // WHILE (1) { inLoop?; WHILE (1) BREAK; inLoop?; BREAK }
    Tree s(loop(num(1), block({new Probe([&] { flags << ast->inLoop(); }), loop(num(1), new BreakStatement),
                               new Probe([&] { flags << ast->inLoop(); }), new BreakStatement})));
    s->execute();
    // The inner loop clears the flag when it ends, although the outer loop is still running; the
    // flag is simply on or off. Code that asks inLoop() after a nested loop gets false.
    QCOMPARE(flags, (QVector<bool>{true, false}));
    QVERIFY(!ast->inLoop());
}

// The last column is the 1-based position of the case that should run, or 0 for none. A number and
// a one-character text match through the character code, 65 being "A".
void TestStatements::switchMatching_data()
{
    QTest::addColumn<QString>("valueText"); // a string value when not empty
    QTest::addColumn<double>("valueNumber");
    QTest::addColumn<QVariantList>("cases");
    QTest::addColumn<double>("hit");

    QTest::newRow("number meets text case") << "" << 65.0 << QVariantList{"B", "A"} << 2.0;
    QTest::newRow("text case longer than one char") << "" << 65.0 << QVariantList{"AB", "default"} << 2.0;
    QTest::newRow("string meets number case") << "A" << 0.0 << QVariantList{66.0, 65.0} << 2.0;
    // 321 is 256 + 65, so its low byte is the code of "A" and the case matches.
    QTest::newRow("string meets low byte of number case") << "A" << 0.0 << QVariantList{321.0} << 1.0;
    QTest::newRow("two-byte string meets text case") << "AB" << 0.0 << QVariantList{65.0, "A", "AB"} << 3.0;
    // A string of two characters is not reduced to its first one, so the case 65 does not match
    // "AB" and the default runs.
    QTest::newRow("two-byte string meets no number case") << "AB" << 0.0 << QVariantList{65.0, "default"} << 2.0;
    // The lengths have to agree as well as the characters: neither a longer case that begins with
    // the value nor a case that is the value's beginning will do.
    QTest::newRow("string meets a longer and a shorter text case")
        << "ABC" << 0.0 << QVariantList{"ABCD", "AB", "ABC", "default"} << 3.0;
    QTest::newRow("string meets no text case") << "ABC" << 0.0 << QVariantList{"ABD", "abc", "default"} << 3.0;
    QTest::newRow("high bytes meet a text case") << "\u00e9t\u00e9" << 0.0 << QVariantList{"ete", "\u00e9t\u00e9"} << 2.0;
    QTest::newRow("tolerance") << "" << 1.0000000000001 << QVariantList{1.0} << 1.0;
    QTest::newRow("outside tolerance") << "" << 1.001 << QVariantList{1.0, "default"} << 2.0;
    QTest::newRow("first match only") << "" << 2.0 << QVariantList{2.0, 2.0, "default"} << 1.0;
    QTest::newRow("default placed first") << "" << 9.0 << QVariantList{"default", 1.0} << 1.0;
    // The default is held back until all the cases have been tried, so a match that stands after
    // it still wins.
    QTest::newRow("case after the default") << "" << 9.0 << QVariantList{"default", 1.0, 9.0} << 3.0;
    QTest::newRow("first of two defaults") << "" << 9.0 << QVariantList{1.0, "default", "default"} << 2.0;
    QTest::newRow("no default") << "" << 9.0 << QVariantList{1.0} << 0.0;
}

void TestStatements::switchMatching()
{
    QFETCH(QString, valueText);
    QFETCH(double, valueNumber);
    QFETCH(QVariantList, cases);
    QFETCH(double, hit);
    ContextFixture context;
    global(context.ast, "HIT");
    // An empty valueText marks a row that uses valueNumber, which means that an empty string
    // cannot be tested as a value by this table.
    Expression* value = valueText.isEmpty() ? static_cast<Expression*>(num(valueNumber)) : text(valueText);
    Tree s(switchOn(value, cases));
    s->execute();
    QCOMPARE(numberOf(context.ast, "HIT"), hit);
    QVERIFY(context.errors.isEmpty());
    // Rows with a number are finished here; the second half needs a text to store in a variable.
    if (valueText.isEmpty())
        return;
    // The same text held by a CHAR variable, whose bytes are read where it keeps them.
    Array* held = globalArray(context.ast, "S", TypeCode::Char, 8);
    Tree fill(assign(var("S"), text(valueText)));
    fill->execute();
    // HIT still holds the result of the first run. Without this reset a second SWITCH that matched
    // nothing would seem to have found the right case.
    Tree clear(assign(var("HIT"), num(0)));
    clear->execute();
    Tree fromVariable(switchOn(var("S"), cases));
    fromVariable->execute();
    QCOMPARE(numberOf(context.ast, "HIT"), hit);
    QVERIFY(context.errors.isEmpty());
}

void TestStatements::switchControlFlow()
{
    ContextFixture context;
    AST* ast = context.ast;
    global(ast, "HIT");
    global(ast, "I");
    global(ast, "AFTER");

    // A SWITCH on nothing runs nothing, not even its default.
    Tree nothing(switchOn(var("MISSING"), {"default"}));
    nothing->execute();
    QCOMPARE(numberOf(ast, "HIT"), 0.0);

    // BREAK ends the SWITCH: SWITCH (1) { CASE 1: HIT = 1; BREAK; HIT = 5 }
    auto* broken = switchOn(num(1), {1.0});
    // The list already contains HIT = 1 from switchOn, so the BREAK and the second assignment
    // follow it. HIT at 5 would mean that BREAK had no effect.
    broken->cases()->at(0)->list()->append(new BreakStatement);
    broken->cases()->at(0)->list()->append(assign(var("HIT"), num(5)));
    Tree brokenTree(broken);
    brokenTree->execute();
    QCOMPARE(numberOf(ast, "HIT"), 1.0);

    // CONTINUE in a SWITCH continues the loop around it:
    // WHILE (I < 3) { I++; SWITCH (I) { CASE 2: CONTINUE }; AFTER++ }
    auto* inner = switchOn(var("I"), {2.0});
    inner->cases()->at(0)->list()->append(new ContinueStatement);
    Tree continued(loop(compare(Less, var("I"), num(3)), block({inc(var("I")), inner, inc(var("AFTER"))})));
    continued->execute();
    QCOMPARE(numberOf(ast, "I"), 3.0);
    QCOMPARE(numberOf(ast, "AFTER"), 2.0);

    // RETURN in a SWITCH returns from the function.
    auto* returning = switchOn(var("N"), {7.0});
    returning->cases()->at(0)->list()->append(ret(num(70)));
    Function* f = defineFunction(ast, "pick", {{TypeCode::Integer, var("n")}}, TypeCode::Integer,
                                 {returning, ret(num(-1))});
    const std::unique_ptr<ExpressionList> arguments(exprList({num(7)}));
    f->execute(arguments.get());
    // The RETURN -1 after the SWITCH would be the result if the signal ended just the SWITCH.
    QCOMPARE(qobject_cast<Double*>(f->returnValue().data())->value(), 70.0);
    // The one error dates from the SWITCH on MISSING at the start; the later parts have added
    // none.
    QCOMPARE(context.errors, QStringList{"Failed to find variable MISSING"});
}

void TestStatements::selectRunsFirstTrueItem_data()
{
    QTest::addColumn<QVariantList>("conditions"); // numbers, or "bad" for a device condition
    QTest::addColumn<double>("hit");
    QTest::addColumn<bool>("reported");
    QTest::newRow("first true") << QVariantList{0.0, 1.0, 1.0} << 2.0 << false;
    // 0.4 counts as false here too, by the same rule that IF applies to its condition.
    QTest::newRow("none true") << QVariantList{0.0, 0.4} << 0.0 << false;
    QTest::newRow("stops at a non-number") << QVariantList{0.0, "bad", 1.0} << 0.0 << true;
}

void TestStatements::selectRunsFirstTrueItem()
{
    QFETCH(QVariantList, conditions);
    QFETCH(double, hit);
    QFETCH(bool, reported);
    ContextFixture context;
    AST* ast = context.ast;
    global(ast, "HIT");
    auto* device = new Device(DeviceAddress(10, 1, 0));
    device->setName("PANEL");
    ast->addGlobalSymbol(device);

    auto* items = new ActiveItemList;
    items->append(new ActiveItem(nullptr, assign(var("HIT"), num(99)))); // no condition: skipped
    int n = 0;
    for (const QVariant& c : conditions) {
        Expression* condition = c.userType() == QMetaType::QString ? static_cast<Expression*>(var("PANEL"))
                                                                    : num(c.toDouble());
        // Numbering begins with the first item from the table; the item without a condition added
        // above is not counted. For {0, 1, 1} the second item runs and sets HIT to 2, and the
        // third is not reached although it is true as well.
        items->append(new ActiveItem(condition, assign(var("HIT"), num(++n))));
    }
    auto* select = new SelectStatement;
    select->setItems(items);
    Tree s(select);
    s->execute();
    QCOMPARE(numberOf(ast, "HIT"), hit);
    QCOMPARE(context.errors, reported ? QStringList{"Wrong active condition"} : QStringList{});
}

void TestStatements::returnLeavesLoopsOfTheFunction()
{
    ContextFixture context;
    AST* ast = context.ast;
    global(ast, "AFTER");
    // FOR (I = 0; I < 10; I++) { WHILE (1) { IF (I = 4) RETURN I * 100; BREAK } }; AFTER = 1
    Function* f = defineFunction(ast, "find", {}, TypeCode::Integer,
                                 {define({Scope::LocalVar, TypeCode::Integer}, var("i")),
                                  forLoop(stmtList({assign(var("i"), num(0))}),
                                          compare(Less, var("i"), num(10)), stmtList({inc(var("i"))}),
                                          loop(num(1), block({when(compare(Equal, var("i"), num(4)),
                                                                   ret(arith('*', var("i"), num(100)))),
                                                              new BreakStatement}))),
                                  assign(var("AFTER"), num(1))});
    f->execute(nullptr);
    QVERIFY(f->returnValue());
    QCOMPARE(qobject_cast<Double*>(f->returnValue().data())->value(), 400.0);
    // The statement after the FOR must not run. A RETURN that had merely ended the loops would
    // still give 400 but leave 1 here.
    QCOMPARE(numberOf(ast, "AFTER"), 0.0);
    // Leaving two loops by RETURN has to clear the flag just as a normal end does.
    QVERIFY(!ast->inLoop());
    QVERIFY(context.errors.isEmpty());
}

void TestStatements::strayControlFlowEndsTheBodyOnly_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("break") << int(ControlFlow::Stray::Break);
    QTest::newRow("continue") << int(ControlFlow::Stray::Continue);
    QTest::newRow("return") << int(ControlFlow::Stray::Return);
}

void TestStatements::strayControlFlowEndsTheBodyOnly()
{
    QFETCH(int, signal);
    ContextFixture context;
    AST* ast = context.ast;
    global(ast, "BEFORE");
    global(ast, "AFTER");
    // Makes a new node on each call, because the statement is put into two different trees and one
    // node cannot belong to both.
    auto make = [signal]() -> Statement* {
        switch (ControlFlow::Stray(signal)) {
        case ControlFlow::Stray::Break:
            return new BreakStatement;
        case ControlFlow::Stray::Continue:
            return new ContinueStatement;
        default:
            return ret(num(5));
        }
    };
    // Also from inside an IF and a block, which pass every signal on.
    Tree body(block({inc(var("BEFORE")), when(num(1), block({make()})), inc(var("AFTER"))}));
    // runBody reports the signal that came out of the tree unconsumed, which is how a caller can
    // tell a stray BREAK from a normal end.
    QCOMPARE(int(ControlFlow::runBody(body.get())), signal);
    QCOMPARE(numberOf(ast, "BEFORE"), 1.0);
    QCOMPARE(numberOf(ast, "AFTER"), 0.0);

    // A function or routine consumes every signal of its body; the caller goes on.
    defineRoutine(ast, "r", {}, {inc(var("BEFORE")), make(), inc(var("AFTER"))});
    Tree caller(block({callRoutine("r"), inc(var("AFTER"))}));
    // The signal ends inside routine r, so the calling block runs to its end and reports None.
    QCOMPARE(int(ControlFlow::runBody(caller.get())), int(ControlFlow::Stray::None));
    QCOMPARE(numberOf(ast, "BEFORE"), 2.0);
    // The AFTER++ in the routine was skipped, and the one in the caller accounts for the 1. BEFORE
    // has risen once in each half.
    QCOMPARE(numberOf(ast, "AFTER"), 1.0);
    QVERIFY(context.errors.isEmpty());
}

// Each construct is paired with a signal it does not take for itself: a SWITCH ends on BREAK but
// not on CONTINUE, and a SELECT on neither of them. A BREAK or CONTINUE in a FOR's init list comes
// before the loop proper, so the loop does not take it either.
void TestStatements::strayControlFlowPassesOn_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<int>("signal");
    QTest::addColumn<double>("body"); // how often the loop body ran
    QTest::newRow("CONTINUE in a SWITCH") << "switch" << int(ControlFlow::Stray::Continue) << 0.0;
    QTest::newRow("BREAK in a SELECT") << "select" << int(ControlFlow::Stray::Break) << 0.0;
    QTest::newRow("RETURN in a WHILE") << "while" << int(ControlFlow::Stray::Return) << 1.0;
    QTest::newRow("RETURN in a FOR step") << "step" << int(ControlFlow::Stray::Return) << 1.0;
    QTest::newRow("BREAK in a FOR init") << "init" << int(ControlFlow::Stray::Break) << 0.0;
    QTest::newRow("CONTINUE in a FOR init") << "init continue" << int(ControlFlow::Stray::Continue) << 0.0;
}

// Constructs that do not consume a signal pass it on to the body around them, which ends.
void TestStatements::strayControlFlowPassesOn()
{
    QFETCH(QString, shape);
    QFETCH(int, signal);
    QFETCH(double, body);
    ContextFixture context;
    AST* ast = context.ast;
    global(ast, "BODY");
    global(ast, "AFTER");
    Statement* inner = nullptr;
    if (shape == "switch") {
        auto* s = switchOn(num(1), {1.0});
        s->cases()->at(0)->list()->append(new ContinueStatement);
        // The case list made by switchOn assigns to HIT before it reaches the CONTINUE, so this
        // shape needs the variable.
        global(ast, "HIT");
        inner = s;
    } else if (shape == "select") {
        auto* items = new ActiveItemList;
        items->append(new ActiveItem(num(1), new BreakStatement));
        auto* s = new SelectStatement;
        s->setItems(items);
        inner = s;
    } else if (shape == "while") {
        // BODY is raised before and after the RETURN; a count of 1 shows that the rest of the
        // block was skipped and no second pass began.
        inner = loop(num(1), block({inc(var("BODY")), ret(num(3)), inc(var("BODY"))}));
    } else if (shape == "step") {
        // The body runs once and then the step list returns at its first statement, so BODY stays
        // at 1 instead of being raised by the step as well.
        inner = forLoop(nullptr, num(1), stmtList({ret(), inc(var("BODY"))}), inc(var("BODY")));
    } else {
        Statement* first =
            shape == "init" ? static_cast<Statement*>(new BreakStatement) : new ContinueStatement;
        // The body would raise BODY, so the expected 0 shows that the loop was never entered. The
        // endless condition makes that matter: a lost signal would hang the test.
        inner = forLoop(stmtList({first}), num(1), nullptr, inc(var("BODY")));
    }
    Tree tree(block({inner, inc(var("AFTER"))}));
    QCOMPARE(int(ControlFlow::runBody(tree.get())), signal);
    QCOMPARE(numberOf(ast, "BODY"), body);
    QCOMPARE(numberOf(ast, "AFTER"), 0.0);
    QVERIFY(!ast->inLoop());
    QVERIFY(context.errors.isEmpty());
}

void TestStatements::nestedRunsKeepTheirSignals_data()
{
    QTest::addColumn<QString>("nested");
    QTest::newRow("a body run inside the call") << "body";
    QTest::newRow("a mainline statement run inside the call") << "mainline";
    QTest::newRow("a routine called by the function") << "routine";
    QTest::newRow("a function called by the function") << "function";
}

// A RETURN that ends something run while a function runs (an event handler from a nested event
// loop, a mainline statement, a routine, another function) gives the outer function no result,
// and a BREAK there leaves the outer function's loop alone.
void TestStatements::nestedRunsKeepTheirSignals()
{
    QFETCH(QString, nested);
    ContextFixture context;
    AST* ast = context.ast;
    global(ast, "R");
    global(ast, "I");
    // These two trees stay with the test and are run from inside the probes, so they have to
    // outlive the call to outer below.
    Tree returning(block({ret(num(99))}));
    Tree breaking(block({new BreakStatement}));
    Statement* runReturn = nullptr;
    Statement* runBreak = nullptr;
    if (nested == "body") {
        runReturn = new Probe([&] { ControlFlow::runBody(returning.get()); });
        runBreak = new Probe([&] { ControlFlow::runBody(breaking.get()); });
    } else if (nested == "mainline") {
        ast->setMainLine(stmtList({ret(num(99)), new BreakStatement}));
        runReturn = new Probe([&] {
            // The mainline statements are run through posted events. Sending them from within the
            // probe makes them run in the middle of the function, as a nested event loop would.
            ast->execProgramCode();
            QCoreApplication::sendPostedEvents(ast, PostedEventType::ExecStatement);
        });
        // The mainline above already contains a BREAK next to its RETURN, so the loop of this
        // variant gets a probe that does nothing.
        runBreak = new Probe([] {});
    } else if (nested == "routine") {
        defineRoutine(ast, "ends", {}, {ret(num(99))});
        defineRoutine(ast, "breaks", {}, {new BreakStatement});
        runReturn = callRoutine("ends");
        runBreak = callRoutine("breaks");
    } else {
        // The IF around the signal makes it travel through another statement before the called
        // function consumes it.
        defineFunction(ast, "ends", {}, TypeCode::Integer, {when(num(1), ret(num(99)))});
        // The BREAK ends this function ahead of its RETURN, so it has no result either; being
        // called as a statement, it causes no warning of its own.
        defineFunction(ast, "breaks", {}, TypeCode::Integer,
                       {when(num(1), new BreakStatement), ret(num(98))});
        runReturn = perform("ends");
        runBreak = perform("breaks");
    }
    // WHILE (I < 3) { I++; <nested BREAK> }; <nested RETURN>; no RETURN of its own
    defineFunction(ast, "outer", {}, TypeCode::Integer,
                   {loop(compare(Less, var("I"), num(3)), block({inc(var("I")), runBreak})), runReturn});
    // outer() yields nothing and counts as 0 in the sum, so R becomes 1. If the nested RETURN
    // leaked out, R would be 100 and the warning would be missing.
    Tree start(assign(var("R"), arith('+', funcCall("outer"), num(1))));
    start->execute();
    // Three passes were made, so none of the nested BREAKs ended the loop of outer.
    QCOMPARE(numberOf(ast, "I"), 3.0);
    QCOMPARE(numberOf(ast, "R"), 1.0);
    QCOMPARE(context.warnings, QStringList{"Function OUTER has no return value"});
    QVERIFY(context.errors.isEmpty());
}

void TestStatements::assignmentRules()
{
    ContextFixture context;
    AST* ast = context.ast;
    Double* constant = global(ast, "LIMIT", TypeCode::Integer, 5);
    constant->setConstant(true);
    global(ast, "N", TypeCode::Integer);
    auto* table = new Array;
    table->setName("TABLE");
    table->setTypeCode(TypeCode::Integer);
    table->setMaxLength(3);
    // The array is constant as well, to show that the check applies to a whole variable and not to
    // its elements.
    table->setConstant(true);
    ast->addGlobalSymbol(table);

    Tree toConstant(assign(var("limit"), num(9)));
    toConstant->execute();
    QCOMPARE(numberOf(ast, "LIMIT"), 5.0);
    QCOMPARE(context.errors, QStringList{"Reassign value to const data. Assignment will be ignored."});

    // Elements are not checked; the value is converted to the target's type.
    Tree element(assign(Nodes::element(var("TABLE"), num(2)), num(3.7)));
    element->execute();
    QCOMPARE(qobject_cast<Double*>(table->element(2))->value(), 3.0);
    Tree converted(assign(var("N"), num(-1)));
    converted->execute();
    // INTEGER is unsigned with 32 bits, so -1 is read back as 2 to the power 32, less 1.
    QCOMPARE(numberOf(ast, "N"), 4294967295.0);

    // Missing targets, and indexes that are no number or outside the array, change nothing.
    Tree missing(assign(var("NOWHERE"), num(1)));
    missing->execute();
    Tree outside(assign(Nodes::element(var("TABLE"), num(4)), num(1)));
    outside->execute();
    // The index is far beyond the range of an int. It has to be refused as a number, since
    // converting it first could yield some index inside the array.
    Tree huge(assign(Nodes::element(var("TABLE"), num(1e30)), num(1)));
    huge->execute();
    // A missing element 1 would turn into -1 and fail, so the check needs an element that is there
    // and still 0.
    QCOMPARE(table->element(1) ? qobject_cast<Double*>(table->element(1))->value() : -1.0, 0.0);
    // The one error is the refused constant; the three assignments that had no place to go were
    // silent.
    QCOMPARE(context.errors.size(), 1);
}

// The buffer holds "abc" in an array of 8 before each write. The text column gives its bytes
// afterwards, and the last column says whether the array still keeps plain bytes rather than
// element objects.
void TestStatements::elementWritesKeepStringsAsBytes_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("text");
    // Whether the element is an object afterwards: only an element past the next one is.
    QTest::addColumn<bool>("inlineAfter");
    QTest::newRow("a character") << 2 << QVariant(QStringLiteral("x")) << QByteArray("axc") << true;
    QTest::newRow("the first character of a text")
        << 1 << QVariant(QStringLiteral("yz")) << QByteArray("ybc") << true;
    // 300 less 256 is 44, the code of the comma.
    QTest::newRow("a number narrowed through CHAR") << 3 << QVariant(300.0) << QByteArray("ab,") << true;
    // The literal is split because b and c are hexadecimal digits and would otherwise be read as
    // part of the escape.
    QTest::newRow("a high byte") << 1 << QVariant(233.0)
                                 << QByteArray("\xe9"
                                               "bc")
                                 << true;
    // The size is given because the text contains a zero byte, where the array would otherwise
    // end.
    QTest::newRow("zero") << 2 << QVariant(0.0) << QByteArray("a\0c", 3) << true;
    QTest::newRow("a negative number") << 2 << QVariant(-1.0) << QByteArray("a\xff" "c") << true;
    // The byte in the text is 66, the letter B, while the element's own raw value remains 66.5.
    QTest::newRow("a fraction, kept as it is") << 2 << QVariant(66.5) << QByteArray("aBc") << true;
    // Writing position 4, just behind the three characters, neither lengthens the text nor gives
    // up the plain bytes. Position 6 in the next row leaves a gap and needs objects.
    QTest::newRow("the next element is made, the length kept")
        << 4 << QVariant(65.0) << QByteArray("abc") << true;
    QTest::newRow("an element past the next one") << 6 << QVariant(66.0) << QByteArray("abc") << false;
    QTest::newRow("an empty text sets nothing") << 2 << QVariant(QString()) << QByteArray("abc") << false;
    QTest::newRow("outside the array") << 9 << QVariant(65.0) << QByteArray("abc") << true;
}

void TestStatements::elementWritesKeepStringsAsBytes()
{
    QFETCH(int, index);
    QFETCH(QVariant, value);
    QFETCH(QByteArray, text);
    QFETCH(bool, inlineAfter);
    ContextFixture context;
    AST* ast = context.ast;
    Array* buffer = globalArray(ast, "BUF", TypeCode::Char, 8);
    // The fetched column named text hides the builder, so the call is qualified.
    Tree fill(assign(var("BUF"), Nodes::text("abc")));
    fill->execute();
    Expression* written = value.type() == QVariant::String
                              ? static_cast<Expression*>(Nodes::text(value.toString()))
                              : num(value.toDouble());
    Tree write(assign(element(var("BUF"), num(index)), written));
    write->execute();
    // Asked before the element() call further down, since that hands out an element as an object
    // and could change how the array keeps its content.
    QCOMPARE(buffer->holdsInline(), inlineAfter);
    QCOMPARE(valueToBytes(buffer), text);
    // The rows that write nothing, an index past the end and an empty text, have no element to
    // inspect.
    if (index <= buffer->maxLength() && !value.toString().isEmpty()) {
        // Written as the element object takes it: initialized, the raw number kept.
        auto* element = qobject_cast<Double*>(buffer->element(index));
        QVERIFY(element);
        QVERIFY(element->isInitialized());
        // For a text, the element gets the code of its first character alone: "yz" stores that of
        // y. For a number the raw value stays unreduced, so 300 is kept as 300 although its byte
        // is 44.
        QCOMPARE(element->rawValue(), value.type() == QVariant::String
                                          ? double(quint8(value.toString().at(0).toLatin1()))
                                          : value.toDouble());
    }
    QCOMPARE(context.errors, QStringList());
}

void TestStatements::elementWriteLeavesCopiesAlone()
{
    // A copy of a text (a parameter's value, say) shares its bytes until one of the two is
    // written: a byte written in place into either must leave the other as it was.
    ContextFixture context;
    AST* ast = context.ast;
    Array* buffer = globalArray(ast, "BUF", TypeCode::Char, 8);
    Tree fill(assign(var("BUF"), Nodes::text("abc")));
    fill->execute();
    // The copy is given a name and made global so that an assignment in a tree can reach it.
    auto copyOfBuffer = [&](const char* name) {
        Array* copy = buffer->clone();
        copy->setName(name);
        ast->addGlobalSymbol(copy);
        return copy;
    };

    Array* first = copyOfBuffer("FIRST");
    // The original is written while the copy still shares its bytes; the second half does the
    // reverse and writes to the copy.
    Tree writeBuffer(assign(element(var("BUF"), num(2)), num('x')));
    writeBuffer->execute();
    QCOMPARE(valueToBytes(buffer), QByteArray("axc"));
    QCOMPARE(valueToBytes(first), QByteArray("abc"));

    // Taken after the first write, so this copy starts as "axc", and writing y to its first place
    // makes "yxc".
    Array* second = copyOfBuffer("SECOND");
    Tree writeCopy(assign(element(var("SECOND"), num(1)), num('y')));
    writeCopy->execute();
    QCOMPARE(valueToBytes(second), QByteArray("yxc"));
    QCOMPARE(valueToBytes(buffer), QByteArray("axc"));
    QCOMPARE(context.errors, QStringList());
}

void TestStatements::incrementWrapsOnRead()
{
    ContextFixture context;
    AST* ast = context.ast;
    Double* counter = global(ast, "COUNTER", TypeCode::Integer, 0);
    Double* byte = global(ast, "BYTE", TypeCode::Char, 255);
    Tree down(dec(var("COUNTER")));
    down->execute();
    // The stored number runs past the limits of the type and is reduced when value() reads it: -1
    // reads as 4294967295, and 255 + 1 is kept as 256 but reads as 0 in a CHAR.
    QCOMPARE(counter->rawValue(), -1.0);
    QCOMPARE(counter->value(), 4294967295.0);
    Tree up(inc(var("BYTE")));
    up->execute();
    QCOMPARE(byte->value(), 0.0);
    QCOMPARE(byte->rawValue(), 256.0);
}

// a[1] = f(), where f itself assigns a number to a: that replaces element 1, so the element the
// statement found first is gone by the time the value is there.
void TestStatements::assignmentSurvivesReplacedTarget()
{
    ContextFixture context;
    AST* ast = context.ast;
    Array* a = globalArray(ast, "A", TypeCode::SLong, 3);
    // Asking for the element makes sure that it exists, so the assignment has an object to find
    // before spoil() replaces it.
    a->element(1);
    defineFunction(ast, "spoil", {}, TypeCode::SLong, {assign(var("A"), num(9)), ret(num(7))});
    Tree s(assign(element(var("A"), num(1)), funcCall("spoil")));
    s->execute();
    // The 9 comes from the assignment inside spoil. The returned 7 was meant for the old element
    // and is dropped, with no error reported.
    QCOMPARE(qobject_cast<Double*>(a->element(1))->value(), 9.0);
    QVERIFY(context.errors.isEmpty());
}

// A call anywhere in the value may delete the variable being assigned: the number then goes
// nowhere. The pool hands the freed place to the next number made, so a write that went to
// the deleted variable would show in that one.
void TestStatements::numberAssignmentSurvivesDeletedTarget_data()
{
    // Each shape hides the call at another place in the value, because every kind of expression
    // has to be recognised as one that may run a function.
    QTest::addColumn<int>("shape");
    QTest::newRow("call") << 0;
    QTest::newRow("call inside a calculation") << 1;
    QTest::newRow("call inside a comparison") << 2;
    QTest::newRow("call under a unary minus") << 3;
}

void TestStatements::numberAssignmentSurvivesDeletedTarget()
{
    QFETCH(int, shape);
    ContextFixture context;
    AST* ast = context.ast;
    // The guarded pointer turns null when the probe deletes the variable, which lets the test
    // confirm that the deletion really took place.
    QPointer<Double> x = new Double(TypeCode::Long, 1);
    x->setName("X");
    ast->addGlobalSymbol(x);
    // Declared outside the callback so that the number is still alive when it is checked after the
    // assignment.
    std::unique_ptr<Double> next;
    defineFunction(ast, "spoil", {}, TypeCode::Long, {new Probe([&] {
                                                          delete x.data();
                                                          // Made directly after the deletion, with nothing in
                                                          // between that could claim the freed place first.
                                                          next.reset(new Double(TypeCode::Long, 0));
                                                      }),
                                                      ret(num(7))});
    Expression* value = funcCall("spoil");
    if (shape == 1)
        value = arith(CalcOp::Add, num(1), value);
    else if (shape == 2)
        value = compare(Greater, value, num(1));
    else if (shape == 3) {
        auto* minus = new UMinusExpression;
        minus->setOperand(value);
        value = minus;
    }
    Tree s(assign(var("X"), value));
    s->execute();
    QVERIFY(!x);
    // Deleting the object has also removed its name from the globals, so no later lookup can reach
    // it.
    QVERIFY(!ast->findGlobal("X"));
    QVERIFY(next);
    // A stray write would leave 7, 8, 1 or -7 here, depending on the shape.
    QCOMPARE(next->value(), 0.0);
}

void TestStatements::storedVariablesAreSaved()
{
    ContextFixture context;
    AST* ast = context.ast;
    StorageManager* storage = ast->storageManager();
    // Both stores are cleared first, so that a value from an earlier run cannot satisfy the
    // checks.
    QFile::remove(storage->nonVolatilePath());
    QFile::remove(storage->persistentPath());
    auto stored = [&](BasicType* fresh) {
        storage->restore(fresh);
        return fresh;
    };
    auto storedNumber = [&](const QString& name, int storageClass) {
        // The starting value of -1 marks a name the store does not know: restore leaves such a
        // variable as it was.
        auto* d = new Double(TypeCode::SLong, -1);
        d->setName(name);
        d->setStorage(storageClass);
        const double value = qobject_cast<Double*>(stored(d))->value();
        delete d;
        return value;
    };

    global(ast, "KEPT")->setStorage(StorageClass::NonVolatile);
    global(ast, "LASTING")->setStorage(StorageClass::Persistent);
    global(ast, "PASSING");
    // Rows carry the variable's name and storage, as rows cloned from the first one do.
    auto* grid = new Array;
    grid->setName("GRID");
    grid->setTypeCode(TypeCode::SLong);
    grid->setStorage(StorageClass::NonVolatile);
    grid->setMaxLength(2);
    for (int i = 1; i <= 2; ++i) {
        auto* row = new Array;
        row->setName("GRID");
        row->setTypeCode(TypeCode::SLong);
        row->setStorage(StorageClass::NonVolatile);
        row->setMaxLength(3);
        // The length is set by hand so that the row counts as filled: its three elements belong to
        // the stored value even before one is assigned.
        row->setLength(3);
        grid->setElement(i, row);
    }
    grid->setLength(2);
    ast->addGlobalSymbol(grid);

    Tree program(
        block({assign(var("KEPT"), num(5)), assign(var("LASTING"), num(6)), inc(var("LASTING")),
               assign(var("PASSING"), num(7)), assign(element(element(var("GRID"), num(2)), num(3)), num(8)),
               inc(element(element(var("GRID"), num(1)), num(1)))}));
    // The statements run together put each store in place once, after them: a row saved on its
    // own would stand under the grid's name until the next write, and a kill then would keep it
    // there.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    // A failing QVERIFY returns from the test early; the guard closes the descriptor in that case
    // too.
    const auto closeWatch = qScopeGuard([watch] { close(watch); });
    // The directory is watched and not the files, which do not exist yet and may be put in place
    // by a rename.
    QVERIFY(inotify_add_watch(watch,
                              QFile::encodeName(QFileInfo(storage->nonVolatilePath()).path()).constData(),
                              IN_CREATE | IN_MOVED_TO) >= 0);
    program->execute();
    // Waits for the writes to be done before the events are read. placedFiles does not wait, so a
    // file placed later would be missing from its list.
    storage->finishWrites();
    const QStringList placed = placedFiles(watch);
    QCOMPARE(placed.count(QFileInfo(storage->nonVolatilePath()).fileName()), 1);
    QCOMPARE(placed.count(QFileInfo(storage->persistentPath()).fileName()), 1);
    QCOMPARE(storedNumber("KEPT", StorageClass::NonVolatile), 5.0);
    // LASTING was set to 6 and then raised to 7 in the same run, so the single write has to hold
    // the last value.
    QCOMPARE(storedNumber("LASTING", StorageClass::Persistent), 7.0);
    // PASSING has no storage class that is saved, so nothing is found under its name and the -1
    // stays.
    QCOMPARE(storedNumber("PASSING", StorageClass::NonVolatile), -1.0);

    // The whole grid is stored under its name, not the row that changed last.
    auto* copy = new Array;
    copy->setName("GRID");
    copy->setTypeCode(TypeCode::SLong);
    copy->setStorage(StorageClass::NonVolatile);
    std::unique_ptr<Array> restored(qobject_cast<Array*>(stored(copy)));
    QCOMPARE(restored->length(), 2);
    auto* second = qobject_cast<Array*>(restored->element(2));
    auto* first = qobject_cast<Array*>(restored->element(1));
    QVERIFY(first && second);
    QCOMPARE(qobject_cast<Double*>(second->element(3))->value(), 8.0);
    QCOMPARE(qobject_cast<Double*>(first->element(1))->value(), 1.0);
    QVERIFY(context.errors.isEmpty());
    QFile::remove(storage->nonVolatilePath());
    QFile::remove(storage->persistentPath());
}

void TestStatements::parametersAreValues()
{
    ContextFixture context;
    AST* ast = context.ast;
    global(ast, "X", TypeCode::Integer, 11);
    global(ast, "SEEN_A");
    global(ast, "SEEN_LENGTH");
    global(ast, "SEEN_MAX");
    // DEFINE_FUNCTION f(INTEGER a, CHAR s[10]) { a = a + 1; SEEN_A = a; ... }
    QPointer<BasicType> parameter;
    defineFunction(
        ast, "f", {{TypeCode::Integer, var("a")}, {TypeCode::Char, element(var("s"), num(10))}}, 0,
        {assign(var("a"), arith('+', var("a"), num(1))), assign(var("SEEN_A"), var("a")), new Probe([&] {
             parameter = ast->lookup("A");
             auto* s = qobject_cast<Array*>(ast->lookup("S"));
             QVERIFY(s);
             // The lengths are carried out through globals because the array S is gone once the
             // call has returned.
             qobject_cast<Double*>(ast->findGlobal("SEEN_LENGTH"))->setValue(s->length());
             qobject_cast<Double*>(ast->findGlobal("SEEN_MAX"))->setValue(s->maxLength());
             QCOMPARE(s->typeCode(), int(TypeCode::Char));
             QCOMPARE(parameter->scope(), int(Scope::StackVar));
         })});
    // The call passes one argument for two parameters. The missing S still exists as an empty
    // array with its declared maximum: length 0, room for 10.
    Tree s(perform("f", {var("x")}));
    s->execute();
    // The parameter went from 11 to 12 while X kept its 11, so the function worked on its own
    // copy.
    QCOMPARE(numberOf(ast, "SEEN_A"), 12.0);
    QCOMPARE(numberOf(ast, "X"), 11.0);
    QCOMPARE(numberOf(ast, "SEEN_LENGTH"), 0.0);
    QCOMPARE(numberOf(ast, "SEEN_MAX"), 10.0);
    QVERIFY(!parameter);
    QVERIFY(!ast->lookup("A"));
    QVERIFY(context.errors.isEmpty());
}

void TestStatements::resultConversion_data()
{
    QTest::addColumn<int>("returnType");
    QTest::addColumn<QVector<int>>("dimensions");
    QTest::addColumn<QString>("valueText");
    QTest::addColumn<double>("valueNumber");
    QTest::addColumn<QString>("expected"); // bytes of the result, or its number

    QTest::newRow("INTEGER from 3.7") << int(TypeCode::Integer) << QVector<int>{} << "" << 3.7 << "3";
    // CHAR keeps the low byte: 300 less 256 gives 44.
    QTest::newRow("CHAR from 300") << int(TypeCode::Char) << QVector<int>{} << "" << 300.0 << "44";
    // A string turned into a single number gives the code of its first character, 65 for "AB".
    QTest::newRow("INTEGER from a string") << int(TypeCode::Integer) << QVector<int>{} << "AB" << 0.0 << "65";
    QTest::newRow("INTEGER[5] from a longer string") << int(TypeCode::Integer) << QVector<int>{5} << "hello world"
                                                     << 0.0 << "hello";
    // The dimensions are not compared: a CHAR string is already of the type.
    QTest::newRow("CHAR[5] keeps a CHAR string") << int(TypeCode::Char) << QVector<int>{5} << "hello world" << 0.0
                                                 << "hello world";
    // A number turned into a device supplies the device number by its whole part; the port becomes
    // 1 and the system 0.
    QTest::newRow("DEVICE from 5.5") << int(TypeCode::Device) << QVector<int>{} << "" << 5.5 << "5:1:0";
}

void TestStatements::resultConversion()
{
    QFETCH(int, returnType);
    QFETCH(QVector<int>, dimensions);
    QFETCH(QString, valueText);
    QFETCH(double, valueNumber);
    QFETCH(QString, expected);
    ContextFixture context;
    AST* ast = context.ast;
    auto* type = new ReturnType;
    type->setTypeCode(returnType);
    for (int d : dimensions)
        type->addDimension(d);
    // Defined without a return type at first, because defineFunction takes no dimensions; the type
    // built above is attached afterwards.
    Function* f = defineFunction(ast, "conv", {}, 0, {});
    f->setReturnType(type);
    Tree value(ret(valueText.isEmpty() ? static_cast<Expression*>(num(valueNumber)) : text(valueText)));
    // The value passes from the Tree to the function's block, so release() is needed to avoid two
    // owners.
    f->setBody(block({value.release()}));
    f->execute(nullptr);

    BasicType* result = f->returnValue().data();
    QVERIFY(result);
    QCOMPARE(result->typeCode(), returnType);
    if (auto* device = qobject_cast<Device*>(result)) {
        const DeviceAddress a = device->address();
        QCOMPARE(QStringLiteral("%1:%2:%3").arg(a.device).arg(a.port).arg(a.system), expected);
    } else if (auto* array = qobject_cast<Array*>(result)) {
        QCOMPARE(QString::fromLatin1(valueToBytes(array)), expected);
        // For INTEGER[5] the text is cut to "hello" and the maximum is 5. The CHAR string is kept
        // whole, so its maximum grows to 11, the length of the text.
        QCOMPARE(array->declaredMaxLength(), qMax(dimensions.first(), expected.size()));
    } else {
        QCOMPARE(qobject_cast<Double*>(result)->value(), expected.toDouble());
    }
}

void TestStatements::resultOfDeclaredTypeIsKept()
{
    ContextFixture context;
    Function f;
    // No type code is set on the node, which leaves it at INTEGER, as the last check confirms.
    f.setReturnType(new ReturnType);
    ValueRef integer(new Double(TypeCode::Integer, 3));
    f.setReturnValue(integer);
    // The same object comes back, so a result that already has the declared type is not copied.
    // The DOUBLE below has to be converted and is therefore a new object.
    QCOMPARE(f.returnValue().data(), integer.data());
    ValueRef wide(new Double(TypeCode::Double, 3.5));
    f.setReturnValue(wide);
    QVERIFY(f.returnValue().data() != wide.data());
    QCOMPARE(f.returnValue()->typeCode(), int(TypeCode::Integer));
}

void TestStatements::recursionAndItsLimit()
{
    ContextFixture context;
    AST* ast = context.ast;
    global(ast, "RESULT", TypeCode::Double);
    global(ast, "AFTER");
    // fact(n): IF (n <= 1) RETURN 1; RETURN n * fact(n - 1)
    defineFunction(ast, "fact", {{TypeCode::Double, var("n")}}, TypeCode::Double,
                   {when(compare(LessEqual, var("n"), num(1)), ret(num(1))),
                    ret(arith('*', var("n"), funcCall("fact", exprList({arith('-', var("n"), num(1))}))))});
    // sum(n): IF (n <= 0) RETURN 0; RETURN n + sum(n - 1)
    defineFunction(ast, "sum", {{TypeCode::Double, var("n")}}, TypeCode::Double,
                   {when(compare(LessEqual, var("n"), num(0)), ret(num(0))),
                    ret(arith('+', var("n"), funcCall("sum", exprList({arith('-', var("n"), num(1))}))))});

    Tree factorial(assign(var("RESULT"), funcCall("fact", exprList({num(5)}))));
    factorial->execute();
    QCOMPARE(numberOf(ast, "RESULT"), 120.0);

    // 999 down to 0: a thousand activations, the deepest nesting allowed.
    Tree deep(assign(var("RESULT"), funcCall("sum", exprList({num(999)}))));
    deep->execute();
    // The sum of 0 to 999 is 499500. It comes out right only if each of the thousand levels kept
    // its own n.
    QCOMPARE(numberOf(ast, "RESULT"), 999.0 * 1000 / 2);
    QVERIFY(context.errors.isEmpty());
    QVERIFY(context.warnings.isEmpty());

    // 5000 deep: the call below the thousandth activation is refused and yields nothing; the
    // activations above it finish and the program goes on.
    Tree tooDeep(block({assign(var("RESULT"), funcCall("sum", exprList({num(5000)}))), inc(var("AFTER"))}));
    tooDeep->execute();
    // One message is expected, not one per level: the refused call is not tried again while the
    // levels above it return.
    QCOMPARE(context.errors, QStringList{"Function SUM not called: calls nested too deeply"});
    QCOMPARE(context.warnings, QStringList{"Function SUM has no return value"});
    // The thousand activations that ran had n from 5000 down to 4001. The refused call for 4000
    // counts as 0, so the result is the sum of those numbers, 4500500.
    QCOMPARE(numberOf(ast, "RESULT"), (4001.0 + 5000.0) * 1000 / 2);
    QCOMPARE(numberOf(ast, "AFTER"), 1.0);

    // The depth is back to zero: the full depth is available again.
    context.errors.clear();
    // The same tree as before is run again; if the refused call had left the depth counter raised,
    // 999 would no longer fit.
    deep->execute();
    QCOMPARE(numberOf(ast, "RESULT"), 999.0 * 1000 / 2);
    QVERIFY(context.errors.isEmpty());
}

// A recursive call deep inside nested blocks takes many frames per level: the calls stop
// before they use up the stack, whatever the depth count says.
void TestStatements::recursionWithinTheStack()
{
    ContextFixture context;
    AST* ast = context.ast;
    global(ast, "LEVELS");
    global(ast, "AFTER");
    // The recursive call is wrapped from the inside out, so each level of wide goes through 150
    // blocks before it reaches the next call.
    Statement* nested = perform("wide");
    for (int i = 0; i < 150; ++i)
        nested = block({nested});
    defineFunction(ast, "wide", {}, 0, {inc(var("LEVELS")), nested});
    Tree s(block({perform("wide"), inc(var("AFTER"))}));
    s->execute();
    QCOMPARE(context.errors, QStringList{"Function WIDE not called: calls nested too deeply"});
    // The bounds are wide because the depth reached depends on the stack size and the build.
    // Staying below 1000 shows that the stack check stopped the calls before the depth count did.
    QVERIFY(numberOf(ast, "LEVELS") > 10);
    QVERIFY(numberOf(ast, "LEVELS") < 1000);
    QCOMPARE(numberOf(ast, "AFTER"), 1.0);
}

void TestStatements::functionWithoutReturnValue()
{
    ContextFixture context;
    AST* ast = context.ast;
    global(ast, "N", TypeCode::SLong, 5);
    Function* f = defineFunction(ast, "quiet", {}, TypeCode::Integer, {inc(var("N")), ret()});
    Tree s(assign(var("N"), arith('+', funcCall("quiet"), var("N"))));
    s->execute();
    QVERIFY(!f->returnValue());
    QCOMPARE(context.warnings, QStringList{"Function QUIET has no return value"});
    // The missing result counts as 0. N is read after the call has raised it from 5 to 6, so the
    // sum is 6; reading it before the call would give 5.
    QCOMPARE(numberOf(ast, "N"), 6.0);
}

void TestStatements::callRoutines()
{
    ContextFixture context;
    AST* ast = context.ast;
    global(ast, "TOTAL");
    global(ast, "DEPTH");
    // DEFINE_CALL 'add' (INTEGER a, INTEGER b) { TOTAL = a + b; RETURN; TOTAL = -1 }
    defineRoutine(
        ast, "add", {{TypeCode::Integer, var("a")}, {TypeCode::Integer, var("b")}},
        {assign(var("TOTAL"), arith('+', var("a"), var("b"))), ret(), assign(var("TOTAL"), num(-1))});
    // DEFINE_CALL 'deeper' () { DEPTH++; CALL 'deeper' }
    defineRoutine(ast, "deeper", {}, {inc(var("DEPTH")), callRoutine("deeper")});

    // The routine was defined as add and is called as ADD, so case does not matter. The two calls
    // to names that do not exist do nothing and report nothing.
    Tree s(block({callRoutine("ADD", {num(2), num(3)}), inc(var("TOTAL")), callRoutine("nothing"), perform("nothing")}));
    s->execute();
    // 2 + 3 gives 5, RETURN keeps the -1 from being assigned, and the increment after the call
    // makes 6.
    QCOMPARE(numberOf(ast, "TOTAL"), 6.0);
    QVERIFY(context.errors.isEmpty());

    Tree endless(callRoutine("deeper"));
    endless->execute();
    // The routine calls itself without end. A thousand activations run, the next is refused, and
    // that gives one error.
    QCOMPARE(numberOf(ast, "DEPTH"), 1000.0);
    QCOMPARE(context.errors, QStringList{"Call DEEPER not run: calls nested too deeply"});
}

void TestStatements::execManagerInstance()
{
    // Stopping concerns a loaded program: without one there is nothing to stop.
    ContextFixture context;
    // Depends on the hosts of earlier tests being local variables, which are gone by now.
    QVERIFY(!ExecManager::instance());
    {
        // A host registers itself when it is constructed and withdraws when it is destroyed, so
        // the inner scope decides how long instance() returns it.
        ExecManager host;
        QCOMPARE(ExecManager::instance(), &host);
        QVERIFY(!host.isStopping());
        host.stopProgram();
        QVERIFY(host.isStopping());
    }
    QVERIFY(!ExecManager::instance());
    ExecManager next;
    // The stop request ended with the host it was made to; a new one starts out running.
    QVERIFY(!next.isStopping());
}

// Provides an application object without a display, which the posted events of the mainline test
// need.
QTEST_GUILESS_MAIN(TestStatements)
#include "tst_statements.moc"
