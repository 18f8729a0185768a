/*
 * Runs the interpreter's AST through Qt Test: its tables of globals, locals, functions and calls,
 * the builtin values, initialization of variables, evaluation of expressions and the guards that
 * open and close scopes. A typical test builds a ContextFixture, adds named objects to its ast,
 * looks them up again and compares the messages gathered in errors and warnings with an exact
 * list, so an extra message fails it too. Objects that a table refuses or hands back are deleted
 * by the test itself. The later tests hold on to one VarExpression and resolve it again after
 * scopes or tables have changed, because a reference may reuse what it found before. Process-wide
 * set-up runs once ahead of the tests, and the object pools are destroyed after the last one.
 */
#include "devices/routingservices.h"
#include "host/settingmanager.h"
#include "interpreter/scopeguards.h"
#include "model/array.h"
#include "model/customtypeinfo.h"
#include "model/devchan.h"
#include "model/device.h"
#include "model/double.h"
#include "model/expressions.h"
#include "model/function.h"
#include "builtins/library.h"
#include "resources/resources.h"
#include "tests/common/contextfixture.h"

#include <QDate>
#include <QPointer>
#include <QTranslator>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

namespace {
// With isConstant false this makes a plain variable, which the duplicate rules treat differently
// from a constant. The object is created without a parent, so a test whose symbol gets refused has
// to delete it.
Double* constant(const char* name, int code, double value, bool isConstant = true)
{
    auto* d = new Double(code, value);
    d->setName(name);
    d->setConstant(isConstant);
    return d;
}

// Builds an array value like the brace list it is called with. Elements count from 1, hence the
// increment before use: {3, 4} fills elements 1 and 2 and leaves i at 2, which then becomes the
// length. The array is parented to AST::instance(), so the tests that use it do not delete it.
Array* list(std::initializer_list<double> numbers, int code = TypeCode::Integer)
{
    auto* a = new Array(AST::instance());
    a->setTypeCode(code);
    int i = 0;
    for (double n : numbers)
        a->setElement(++i, new Double(code, n));
    a->setLength(i);
    return a;
}

// The rows go in as they are, without a copy, under the same numbering from 1. No type code is set
// on the outer array; only the rows made by list() carry one.
Array* listOf(std::initializer_list<Array*> rows)
{
    auto* a = new Array(AST::instance());
    int i = 0;
    for (Array* row : rows)
        a->setElement(++i, row);
    a->setLength(i);
    return a;
}

// Latin-1 turns each byte into exactly one character, so the result can be compared with a QString
// without any byte being merged or lost.
QString textOf(Array* a)
{
    return QString::fromLatin1(valueToBytes(a));
}
} // namespace

// Qt Test runs the private slots in the order they are declared here. A slot whose name ends in
// _data fills the table for the slot of the same name, which then runs once for each row.
// initTestCase and cleanupTestCase are called by name, once before and once after the others.
class TestContext : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // This comes before anything else in the process set-up, and both calls are made once for
        // the whole run, not per test.
        prepareTestProcess();
        RoutingServices::installForProcess();
    }
    // Waits until the last test is over, when the fixtures, being locals of their tests, are
    // already gone.
    void cleanupTestCase() { ObjectPools::destroy(); }

    void globalDuplicates_data();
    void globalDuplicates();
    void localLookup();
    void deviceChecks_data();
    void deviceChecks();
    void functionsAndCalls();
    void builtins();
    void builtinClockAndTicks();
    void constantReplacingBuiltinKeepsPointersValid();
    void initializeValue_data();
    void initializeValue();
    void initializeNestedAndStructures();
    void evalString();
    void scopeGuards();
    void deletedGlobalLeavesTheTable();
    void callFrames();
    void scopeStampMovesWithEveryChange();
    void keptGlobalStaysInItsContext();
    void keptGlobalGivesWayWhenLocalsTurnOn();
    void keptGlobalAfterACall();
    void deviceAddressEquality();
    void messagesGoThroughTheCatalog();
};

// The rows pin one rule: a second global of the same name takes the place of the first only if
// both are constants and their values are equal. One differing value or one non-constant on either
// side keeps the first and reports the second.
void TestContext::globalDuplicates_data()
{
    QTest::addColumn<double>("first");
    QTest::addColumn<bool>("firstConstant");
    QTest::addColumn<double>("second");
    QTest::addColumn<bool>("secondConstant");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("equal constants") << 5.0 << true << 5.0 << true << true;
    QTest::newRow("different constants") << 5.0 << true << 6.0 << true << false;
    // The two values differ by 1e-13 and still count as equal, so the comparison has to tolerate a
    // small difference; an exact == would turn this row into an error.
    QTest::newRow("nearly equal doubles") << 0.1 << true << 0.1000000000001 << true << true;
    QTest::newRow("variable then constant") << 5.0 << false << 5.0 << true << false;
    QTest::newRow("constant then variable") << 5.0 << true << 5.0 << false << false;
}

// The names differ only in case, "x" and "X", so each row also checks that the table treats them
// as one symbol.
void TestContext::globalDuplicates()
{
    QFETCH(double, first);
    QFETCH(bool, firstConstant);
    QFETCH(double, second);
    QFETCH(bool, secondConstant);
    QFETCH(bool, replaced);
    ContextFixture context;
    // Held by QPointer because a replaced symbol is deleted by the table. The pointer then reads
    // as null, where a raw pointer would dangle in the check below.
    QPointer<Double> a = constant("x", TypeCode::Double, first, firstConstant);
    Double* b = constant("X", TypeCode::Double, second, secondConstant);
    context.ast->addGlobalSymbol(a);
    context.ast->addGlobalSymbol(b);
    if (replaced) {
        QCOMPARE(context.ast->findGlobal("x"), static_cast<BasicType*>(b));
        QVERIFY(a.isNull());
        QVERIFY(context.errors.isEmpty());
    } else {
        QCOMPARE(context.ast->findGlobal("x"), static_cast<BasicType*>(a.data()));
        QCOMPARE(context.errors, QStringList{"Symbol [X] already defined in current scope"});
        // A refused symbol stays with the caller. In the other branch b now stands in the table
        // and must not be deleted here.
        delete b;
    }
    // The same object twice changes nothing and loses nothing.
    BasicType* current = context.ast->findGlobal("X");
    // Re-adding the entry must not run the replacement path on itself: for an equal constant that
    // would delete the very object being added.
    context.ast->addGlobalSymbol(current);
    QCOMPARE(context.ast->findGlobal("X"), current);
}

void TestContext::localLookup()
{
    // Declared before the context: it outlives the table it was entered in.
    std::unique_ptr<Double> survivor(new Double);
    ContextFixture context;
    auto* count = new Double(TypeCode::Integer, 3);
    count->setName("count");
    context.ast->addLocalSymbol(count);
    QCOMPARE(context.ast->findLocal("count"), static_cast<BasicType*>(count));
    // Lookup drops surrounding blanks as well as case, so " Count " finds the entry made as
    // "count".
    QCOMPARE(context.ast->findLocal(" Count "), static_cast<BasicType*>(count));

    // Equal constants are no excuse for a duplicate local.
    auto* again = constant("COUNT", TypeCode::Integer, 3);
    context.ast->addLocalSymbol(again);
    QCOMPARE(context.errors, QStringList{"Symbol [COUNT] already defined in current scope"});
    delete again;

    // A dead local is not found; the next definition drops it.
    auto* global = new Double(TypeCode::Integer, 9);
    global->setName("X");
    context.ast->addGlobalSymbol(global);
    auto* local = new Double(TypeCode::Integer, 1);
    local->setName("X");
    context.ast->addLocalSymbol(local);
    // lookup() considers locals only between enterLocalScope and leaveLocalScope. Within the pair
    // the local X hides the global X; once the local is deleted, the same call falls back to the
    // global.
    context.ast->enterLocalScope();
    QCOMPARE(context.ast->lookup("X"), static_cast<BasicType*>(local));
    delete local;
    QVERIFY(!context.ast->findLocal("X"));
    QCOMPARE(context.ast->lookup("X"), static_cast<BasicType*>(global));
    context.ast->leaveLocalScope();
    // Outside the local scope "count" is not found by lookup(), although its entry is still in the
    // table, as the size check below shows.
    QCOMPARE(context.ast->lookup("count"), static_cast<BasicType*>(nullptr));
    auto* other = new Double;
    other->setName("other");
    context.ast->addLocalSymbol(other);
    // Two entries are left, count and other. The dead X was dropped when other was added; without
    // that pruning the size would be 3.
    QCOMPARE(context.ast->localSymbols().size(), 2);
    context.ast->removeLocalSymbol(count);
    QVERIFY(!context.ast->findLocal("COUNT"));

    // A call hides the locals before it: the callee may use their names, and one deleted while
    // hidden is gone when they show again.
    const int hidden = context.ast->hideLocalSymbols();
    QVERIFY(!context.ast->findLocal("OTHER"));
    auto* inner = new Double;
    inner->setName("other");
    context.ast->addLocalSymbol(inner);
    QCOMPARE(context.ast->findLocal("OTHER"), static_cast<BasicType*>(inner));
    delete other;
    // Inner has to leave the table before the hidden entries come back, or it would be found under
    // OTHER and the checks that follow would fail.
    context.ast->removeLocalSymbol(inner);
    context.ast->showLocalSymbols(hidden);
    QVERIFY(!context.ast->findLocal("OTHER"));
    QVERIFY(context.ast->localSymbols().isEmpty());
    delete inner;
    // The single message is the one about COUNT from the start of the test; neither hiding nor
    // deleting locals has reported anything.
    QCOMPARE(context.errors.size(), 1);

    survivor->setName("kept");
    // The entry is deliberately left in the table. The context is destroyed first, with survivor
    // still listed, and survivor dies after it, so neither destructor may rely on the other object
    // being alive.
    context.ast->addLocalSymbol(survivor.get());
    // The unique_ptr owns the object. A QObject parent would delete it as well, so any parent it
    // may have been given is taken away.
    survivor->setParent(nullptr);
}

// The column part is an index into the device's members: 0 is the device number, 1 the port and 2
// the system. The last row sits on the edge, 46999 being accepted where 47000 is not.
void TestContext::deviceChecks_data()
{
    QTest::addColumn<int>("part");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("id too big") << 0 << 47000.0 << "Device id cannot be greater than 46999";
    QTest::newRow("id negative") << 0 << -1.0 << "Device id less than 0 is not valid";
    QTest::newRow("port zero") << 1 << 0.0 << "Devcie port less than 1 is not valid";
    QTest::newRow("system negative") << 2 << -1.0 << "Device system number less than 0 is not valid";
    QTest::newRow("fine") << 0 << 46999.0 << "";
}

void TestContext::deviceChecks()
{
    QFETCH(int, part);
    QFETCH(double, value);
    QFETCH(QString, message);
    ContextFixture context;
    // The same wrong device goes once into the global and once into the local table, since both
    // ways of adding have to make the check.
    for (bool global : {true, false}) {
        auto* device = new Device(DeviceAddress(10, 1, 0));
        device->setName(global ? "g" : "l");
        // Past the setters' own checks, as a wrapped-around INTEGER member would be.
        static_cast<Double*>(device->members().at(part).second)->setValue(value);
        if (global)
            context.ast->addGlobalSymbol(device);
        else
            context.ast->addLocalSymbol(device);
        // A bad address is reported but does not keep the symbol out: the device is found under
        // its name in every row, including those that expect a message.
        QCOMPARE(global ? context.ast->findGlobal("G") : context.ast->findLocal("L"),
                 static_cast<BasicType*>(device));
    }
    // One message comes from each of the two tables, so the expected list holds the text twice.
    // The row without a message expects an empty list, not two empty strings.
    const QStringList expected = message.isEmpty() ? QStringList() : QStringList{message, message};
    QCOMPARE(context.errors, expected);
}

void TestContext::functionsAndCalls()
{
    ContextFixture context;
    auto* f = new Function;
    // The blanks and mixed case are normalized when the function is entered: " myFunc " is found
    // as MYFUNC, and the error for the second function names it in that form.
    f->setName(" myFunc ");
    context.ast->addFunction(f);
    QCOMPARE(context.ast->findFunction("MYFUNC"), f);
    QCOMPARE(context.ast->findFunction("myfunc"), f);
    auto* g = new Function;
    g->setName("MyFunc");
    context.ast->addFunction(g);
    QCOMPARE(context.errors, QStringList{"Function MYFUNC is already defined"});
    QCOMPARE(context.ast->findFunction("myfunc"), f);
    // Refusal must leave the function without a parent; otherwise the AST would own it too, and
    // the delete below would take away one of its children.
    QVERIFY(!g->parent());
    delete g;

    auto* r = new CallRoutine;
    r->setName("lights on");
    context.ast->addCall(r);
    QCOMPARE(context.ast->findCallRoutine("LIGHTS ON"), r);
    auto* r2 = new CallRoutine;
    r2->setName("Lights On");
    context.ast->addCall(r2);
    QCOMPARE(context.errors.last(), QString("Call LIGHTS ON is already defined"));
    // The first routine remains the only entry, so the second neither replaced it nor was added
    // next to it. Names of calls may contain a blank and are compared without regard to case.
    QCOMPARE(context.ast->callRoutines().size(), 1);
    delete r2;
}

void TestContext::builtins()
{
    ContextFixture context;
    AST* ast = context.ast;
    // Gives null when the name is unknown or its value is not a Double, which is why the loop over
    // the log levels checks the pointer before using it.
    auto number = [ast](const char* name) { return qobject_cast<Double*>(ast->findGlobal(name)); };
    QCOMPARE(number("true")->typeCode(), int(TypeCode::Char));
    QCOMPARE(number("TRUE")->value(), 1.0);
    QCOMPARE(number("file_rw_append")->typeCode(), int(TypeCode::Long));
    QCOMPARE(number("FILE_RW_APPEND")->value(), 3.0);
    QCOMPARE(ast->builtinSymbols().value("FILE_RW_APPEND"), static_cast<BasicType*>(number("FILE_RW_APPEND")));
    QCOMPARE(number("first_virtual_device")->value(), 32768.0);
    QCOMPARE(number("do_push_timed_infinite")->value(), 65535.0);
    // The log levels, one to four, all INTEGER.
    const char* const levels[] = {"log_error", "log_warning", "log_info", "log_debug"};
    for (int level = 1; level <= 4; ++level) {
        Double* value = number(levels[level - 1]);
        QVERIFY2(value, levels[level - 1]);
        QCOMPARE(value->typeCode(), int(TypeCode::Integer));
        QCOMPARE(value->value(), double(level));
    }
    // An exact count, so adding or removing a builtin means changing this number as well. The loop
    // below then holds each entry to the same terms: constant, initialized, volatile storage,
    // stack scope and owned by the AST.
    QCOMPARE(ast->builtinSymbols().size(), 41);
    for (BasicType* value : ast->builtinSymbols()) {
        QVERIFY(value->isConstant());
        QVERIFY(value->isInitialized());
        QCOMPARE(value->scope(), int(Scope::StackVar));
        QCOMPARE(value->storage(), int(StorageClass::Volatile));
        QCOMPARE(value->parent(), static_cast<QObject*>(ast));
    }

    auto* nullStr = qobject_cast<Array*>(ast->findGlobal("NULL_STR"));
    QVERIFY(nullStr);
    QCOMPARE(nullStr->length(), 0);
    QCOMPARE(nullStr->declaredMaxLength(), 0);
    auto* version = qobject_cast<Array*>(ast->findGlobal("library_version"));
    QCOMPARE(textOf(version), QString("1.62"));
    // The declared maximum of 6 is more than the four characters of "1.62", so length and declared
    // size are separate values here. For NULL_STR both are 0.
    QCOMPARE(version->declaredMaxLength(), 6);
    for (const char* name : {"library_version", "null_str", "day", "date", "time"})
        QCOMPARE(qobject_cast<Array*>(ast->findGlobal(name))->typeCode(), int(TypeCode::Char));

    auto* dynamic = qobject_cast<Device*>(ast->findGlobal("dynamic_virtual_device"));
    QCOMPARE(dynamic->address(), DeviceAddress(36864, 1, 0));
    // The number 36864 lies above FIRST_VIRTUAL_DEVICE, 32768, and yet isVirtual() has to be false
    // for it. A plain comparison with the lower bound would not be enough.
    QVERIFY(!dynamic->isVirtual());
    // The accessors must return the very object in the global table, not a second one with the
    // same value, because scripts reach it by name and the interpreter through the accessor.
    QCOMPARE(ast->pushDevChan(), ast->findGlobal("PUSH_DEVCHAN"));
    QCOMPARE(ast->pushDevChan()->typeCode(), 200);
    QCOMPARE(ast->getTimer(), ast->findGlobal("get_timer"));
    // The variable holds 5 while pulseTime() gives 500, a factor of 100. Code must not use one in
    // place of the other.
    QCOMPARE(ast->getPulseTime()->value(), 5.0);
    QCOMPARE(ast->pulseTime(), 500);
    QVERIFY(ast->isBuiltinType(200) && ast->isBuiltinType(201));
    QVERIFY(context.errors.isEmpty());

    auto* program = new CustomTypeInfo;
    program->setName("POINT");
    // Type codes 200 and 201 are taken by builtin types, so the first type a program registers
    // gets 202. Code 0 belongs to no custom type and yields null.
    QCOMPARE(ast->registerCustomType(program), 202);
    QVERIFY(!ast->customType(0));
}

void TestContext::builtinClockAndTicks()
{
    ContextFixture context;
    // Read before the date variable, so that a change of day between the two readings can be
    // allowed for by comparing with the date before and after.
    const QDate today = QDate::currentDate();
    const QString date = textOf(context.ast->dateVariable());
    // Around midnight the date may move on between the two readings.
    QVERIFY2(date == today.toString("MM/dd/yy") || date == QDate::currentDate().toString("MM/dd/yy"),
             qPrintable(date));
    QVERIFY(textOf(context.ast->dateVariable()) != "12/25/00" || today == QDate(2000, 12, 25));
    const QString time = textOf(context.ast->timeVariable());
    QVERIFY(QTime::fromString(time, "HH:mm:ss").isValid());
    static const char* const days[] = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};
    // dayOfWeek() counts from 1 for Monday, so 1 is subtracted to index the table: a Wednesday
    // gives 3, index 2 and "WED".
    QCOMPARE(textOf(context.ast->dayVariable()), QString(days[QDate::currentDate().dayOfWeek() - 1]));
    // The macro keeps the event loop running while it waits, which timers need in order to fire.
    // It goes on as soon as the value reaches 2; ten seconds is only the limit for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(context.ast->getTimer()->value() >= 2, 10000);
    QCOMPARE(qint64(context.ast->getTimer()->value()), context.ast->tickCount());
}

// Replacing a builtin by an equal constant deletes the old object. The AST's own pointer and its
// builtin table must both move to the new one, or getPulseTime() would return freed memory.
void TestContext::constantReplacingBuiltinKeepsPointersValid()
{
    ContextFixture context;
    QPointer<BasicType> original = context.ast->findGlobal("GET_PULSE_TIME");
    // The value 5 matches the builtin's, which the equal-constants rule requires; another number
    // would be refused as a duplicate and leave the builtin in place.
    Double* own = constant("get_pulse_time", TypeCode::Integer, 5);
    context.ast->addGlobalSymbol(own);
    QVERIFY(original.isNull());
    QCOMPARE(context.ast->getPulseTime(), own);
    QCOMPARE(context.ast->builtinSymbols().value("GET_PULSE_TIME"), static_cast<BasicType*>(own));
    QVERIFY(context.errors.isEmpty());

    // The current tick count is taken as the value so that this constant equals the builtin at the
    // moment it is added. The wait below then shows that later ticks are written to the new
    // object.
    Double* timer = constant("GET_TIMER", TypeCode::Long, context.ast->tickCount());
    context.ast->addGlobalSymbol(timer);
    QCOMPARE(context.ast->getTimer(), timer);
    QTRY_VERIFY_WITH_TIMEOUT(timer->value() >= 1, 10000);
}

// The column compile picks the fixture's mode. Several conversions are tried in both modes,
// because compiling reports what running lets pass: seven characters for a char5 are cut to
// "ABCDE" at run time but are an error when compiling, which leaves the target empty.
void TestContext::initializeValue_data()
{
    QTest::addColumn<bool>("compile");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QStringList>("warnings");
    const QStringList none;
    QTest::newRow("int from list, run") << false << "int" << "{1,2}" << true << "1" << none << none;
    QTest::newRow("int from list, compile")
        << true << "int" << "{1,2}" << true << "1" << none << QStringList{"Converting array to value"};
    // An empty list gives false in both modes and leaves the value at 0, but only compiling says
    // why. At run time the result is the sole sign.
    QTest::newRow("int from empty, run") << false << "int" << "{}" << false << "0" << none << none;
    QTest::newRow("int from empty, compile")
        << true << "int" << "{}" << false << "0" << QStringList{"Initial value cannot be empty"} << none;
    // The fraction is cut off, not rounded: 7.9 becomes 7.
    QTest::newRow("int from number") << false << "int" << "7.9" << true << "7" << none << none;
    QTest::newRow("char5 from 7, run") << false << "char5" << "ABCDEFG" << true << "ABCDE" << none << none;
    QTest::newRow("char5 from 7, compile")
        << true << "char5" << "ABCDEFG" << false << "" << QStringList{"Too many elements in initializer"} << none;
    // At run time 5.5 loses its fraction and becomes device 5 with port 1 and system 0. Compiling
    // rejects it, and the target keeps 0:1:0.
    QTest::newRow("device from 5.5, run") << false << "device" << "5.5" << true << "5:1:0" << none << none;
    QTest::newRow("device from 5.5, compile")
        << true << "device" << "5.5" << false << "0:1:0" << QStringList{"Wrong device defination"} << none;
    QTest::newRow("device from list") << true << "device" << "{10001}" << true << "10001:1:0" << none << none;
    QTest::newRow("device from device") << true << "device" << "dev" << true << "10:2:3" << none << none;
    QTest::newRow("array from number") << false << "char5" << "65" << true << "A" << none << none;
}

void TestContext::initializeValue()
{
    QFETCH(bool, compile);
    QFETCH(QString, target);
    QFETCH(QString, source);
    QFETCH(bool, result);
    QFETCH(QString, value);
    QFETCH(QStringList, errors);
    QFETCH(QStringList, warnings);
    ContextFixture context(compile);

    BasicType* t = nullptr;
    if (target == "int") {
        t = new Double(TypeCode::Integer, 0, context.ast);
    } else if (target == "device") {
        t = new Device(context.ast);
    } else {
        auto* a = new Array(context.ast);
        a->setTypeCode(TypeCode::Char);
        // Five is the limit that the char5 rows run against.
        a->setMaxLength(5);
        t = a;
    }
    BasicType* s = nullptr;
    // The source text decides the kind of value: a brace gives a list, "dev" a device, another
    // letter a character array and the rest a number. The test for "dev" has to come before the
    // one for letters, or it would turn into the text "dev".
    if (source.startsWith('{')) {
        QList<double> numbers;
        // The braces are stripped before splitting. For "{}" nothing remains, and SkipEmptyParts
        // keeps the empty text from counting as one element with value 0, so the array really has
        // length 0.
        for (const QString& part : source.mid(1, source.size() - 2).split(',', Qt::SkipEmptyParts))
            numbers << part.toDouble();
        auto* a = new Array(context.ast);
        for (int i = 0; i < numbers.size(); ++i)
            a->setElement(i + 1, new Double(TypeCode::Double, numbers.at(i)));
        a->setLength(numbers.size());
        s = a;
    } else if (source == "dev") {
        s = new Device(DeviceAddress(10, 2, 3), context.ast);
    } else if (source.at(0).isLetter()) {
        auto* a = new Array(context.ast);
        a->setTypeCode(TypeCode::Char);
        a->appendBytes(source.toLatin1());
        s = a;
    } else {
        s = new Double(TypeCode::Double, source.toDouble(), context.ast);
    }

    QCOMPARE(context.ast->initializeValue(t, s), result);
    // The returned value and the target's initialized mark have to agree in each of these rows.
    // Copying one structure to another, tested below, also gives false for both, though the
    // members do arrive.
    QCOMPARE(t->isInitialized(), result);
    if (auto* d = qobject_cast<Double*>(t)) {
        QCOMPARE(QString::number(d->value()), value);
    } else if (auto* dev = qobject_cast<Device*>(t)) {
        const DeviceAddress a = dev->address();
        QCOMPARE(QString("%1:%2:%3").arg(a.device).arg(a.port).arg(a.system), value);
    } else {
        QCOMPARE(textOf(qobject_cast<Array*>(t)), value);
    }
    QCOMPARE(context.errors, errors);
    QCOMPARE(context.warnings, warnings);
}

void TestContext::initializeNestedAndStructures()
{
    ContextFixture context;
    AST* ast = context.ast;

    // INTEGER m[2][3] = {{1,2,3},{4,5,6}}
    auto* m = new Array(ast);
    m->setTypeCode(TypeCode::Integer);
    m->setMaxLength(2);
    auto* row = new Array;
    row->setTypeCode(TypeCode::Integer);
    row->setMaxLength(3);
    // One row is enough to give the shape. The target's second row has to be created during
    // initialization with the same type and size, since the source has two.
    m->setElement(1, row);
    Array* source = listOf({list({1, 2, 3}), list({4, 5, 6})});
    QVERIFY(ast->initializeValue(m, source));
    QCOMPARE(m->length(), 2);
    for (int i = 1; i <= 2; ++i) {
        auto* r = qobject_cast<Array*>(m->element(i));
        QVERIFY(r);
        QCOMPARE(r->length(), 3);
        for (int j = 1; j <= 3; ++j)
            QCOMPARE(qobject_cast<Double*>(r->element(j))->value(), double((i - 1) * 3 + j));
    }
    // The source keeps its own elements.
    QCOMPARE(qobject_cast<Double*>(qobject_cast<Array*>(source->element(2))->element(1))->value(), 4.0);

    // One level of braces comes off a flat target.
    auto* flat = new Array(ast);
    flat->setTypeCode(TypeCode::Integer);
    flat->setMaxLength(3);
    // The source is {{7,8,9}} with an outer length of 1. Taken literally it would put a whole row
    // into the first INTEGER element.
    QVERIFY(ast->initializeValue(flat, listOf({list({7, 8, 9})})));
    QCOMPARE(flat->length(), 3);
    QCOMPARE(qobject_cast<Double*>(flat->element(3))->value(), 9.0);

    // A structure from a brace list, member by member in declaration order.
    auto* point = new CustomTypeInfo;
    point->setName("POINT");
    for (const char* name : {"x", "y", "z"}) {
        auto* decl = new TypeDecl;
        decl->setName(name);
        point->addMember(decl);
    }
    // The id comes from registering the type, and each instance has to be given it by setTypeCode;
    // p and q sharing this id is what makes them the same type.
    const int id = ast->registerCustomType(point);
    StructType* p = point->createInstance();
    p->setTypeCode(id);
    // Two values for three members are enough: x becomes 3, y becomes 4, z stays 0, and the
    // structure still counts as initialized.
    QVERIFY(ast->initializeValue(p, list({3, 4})));
    QCOMPARE(qobject_cast<Double*>(p->member("X"))->value(), 3.0);
    QCOMPARE(qobject_cast<Double*>(p->member("Y"))->value(), 4.0);
    QCOMPARE(qobject_cast<Double*>(p->member("Z"))->value(), 0.0);
    QVERIFY(p->isInitialized());

    // From another structure of the same type: members copied, result false.
    StructType* q = point->createInstance();
    q->setTypeCode(id);
    // False does not mean that nothing happened here: y has been copied as 4, and no error is
    // reported. A caller must not read this result as a failed copy.
    QVERIFY(!ast->initializeValue(q, p));
    QCOMPARE(qobject_cast<Double*>(q->member("Y"))->value(), 4.0);
    QVERIFY(!q->isInitialized());
    delete p;
    delete q;
    QVERIFY(context.errors.isEmpty());
}

void TestContext::evalString()
{
    ContextFixture context;
    auto* number = new ConstExpression(context.ast);
    number->setValue(321);
    // A number evaluates to a single byte, its lowest: 321 is 0x141, which leaves 0x41.
    QCOMPARE(context.ast->evalString(number), QByteArray(1, 0x41));

    auto* text = new Array(context.ast);
    text->setName("s");
    text->setTypeCode(TypeCode::Char);
    text->appendBytes("AB");
    context.ast->addGlobalSymbol(text);
    auto* var = new VarExpression(context.ast);
    var->setName("s");
    QCOMPARE(context.ast->evalString(var), QByteArray("AB"));

    auto* structure = new StructType(context.ast);
    structure->setName("st");
    structure->addMember("a", new Double(TypeCode::Char, 65));
    context.ast->addGlobalSymbol(structure);
    auto* structVar = new VarExpression(context.ast);
    structVar->setName("ST");
    // Neither a structure nor a null expression has a text value; both give an empty result, so
    // callers need no null check of their own.
    QVERIFY(context.ast->evalString(structVar).isEmpty());
    QVERIFY(context.ast->evalString(nullptr).isEmpty());

    bool ok = false;
    // As a number, a character array stands for its first byte: "AB" gives 65. The flag ok tells a
    // real result from a failure, which a null expression has to signal.
    QCOMPARE(evalNumber(var, &ok), 65.0);
    QVERIFY(ok);
    QCOMPARE(evalNumber(number, &ok), 321.0);
    evalNumber(nullptr, &ok);
    QVERIFY(!ok);
}

void TestContext::scopeGuards()
{
    ContextFixture context;
    AST* ast = context.ast;
    auto* handlerLocal = new Double(TypeCode::Integer, 1);
    handlerLocal->setName("DATA");
    {
        // The guard is given no AST and acts on the current one, which the checks show to be this
        // context's. Opening it turns the local scope on; closing it takes its entries out and
        // puts the earlier state back.
        EventScopeGuard handlerScope;
        handlerScope.add(handlerLocal);
        QVERIFY(ast->isLocalScope());
        QCOMPARE(ast->lookup("data"), static_cast<BasicType*>(handlerLocal));
        auto* functionLocal = new Double(TypeCode::Integer, 2);
        functionLocal->setName("arg");
        {
            EventScopeGuard functionScope;
            functionScope.add(functionLocal);
            // The inner scope hides the handler's locals altogether, not just those of the same
            // name, so DATA is not found at all until functionScope closes.
            QVERIFY(!ast->lookup("DATA"));
            QCOMPARE(ast->lookup("ARG"), static_cast<BasicType*>(functionLocal));
        }
        QVERIFY(!ast->findLocal("ARG"));
        QCOMPARE(ast->lookup("DATA"), static_cast<BasicType*>(handlerLocal));
        QVERIFY(ast->isLocalScope());
        // The guards only list the variables and do not own them. The delete comes after
        // functionScope has closed, when the table no longer refers to the object.
        delete functionLocal;
    }
    QVERIFY(!ast->isLocalScope());
    QVERIFY(!ast->findLocal("DATA"));
    delete handlerLocal;

    auto* x = new Double(TypeCode::Integer, 1);
    x->setName("X");
    ast->addGlobalSymbol(x);
    auto* copy = x->clone();
    copy->setValue(42);
    {
        GlobalScopeGuard waitScope;
        // The clone bears the same name, so it stands in for x under X. No duplicate error may
        // arise, and closing the guard puts x back; copy is then the test's to delete.
        waitScope.add(copy);
        QCOMPARE(ast->findGlobal("X"), static_cast<BasicType*>(copy));
    }
    QCOMPARE(ast->findGlobal("X"), static_cast<BasicType*>(x));
    delete copy;

    {
        LoopGuard loop;
        QVERIFY(ast->inLoop());
    }
    QVERIFY(!ast->inLoop());

    QPointer<Double> temporary = new Double;
    {
        VariableGuard guard;
        // Unlike the scope guards, this one owns what it adopts and deletes it at the end of the
        // block, as the QPointer shows. A null is accepted and ignored.
        guard.adopt(temporary);
        guard.adopt(nullptr);
    }
    QVERIFY(temporary.isNull());
    QVERIFY(context.errors.isEmpty());
}

// A reference keeps the global it found; a global deleted while it stands in the table (or
// stands in for another under a guard) must leave the table and the references that kept it.
void TestContext::deletedGlobalLeavesTheTable()
{
    ContextFixture context;
    AST* ast = context.ast;
    auto* x = new Double(TypeCode::Integer, 1);
    x->setName("X");
    ast->addGlobalSymbol(x);
    VarExpression reference;
    reference.setName("x");
    // This first resolve makes the reference keep x, so the later checks show whether a kept
    // pointer is given up in time.
    QCOMPARE(reference.resolve(ast), static_cast<BasicType*>(x));

    auto* stand = x->clone();
    stand->setValue(42);
    {
        GlobalScopeGuard waitScope;
        waitScope.add(stand);
        QCOMPARE(reference.resolve(ast), static_cast<BasicType*>(stand));
        delete stand;
        QVERIFY(!ast->findGlobal("X"));
        QVERIFY(!reference.resolve(ast));
    }
    // The guard puts back what the deleted one stood in for.
    QCOMPARE(reference.resolve(ast), static_cast<BasicType*>(x));
    QCOMPARE(ast->lookup("X"), static_cast<BasicType*>(x));

    // Another value of the name, not in the table, takes nothing out when it goes.
    auto* other = new Double(TypeCode::Integer, 2);
    other->setName("X");
    delete other;
    QCOMPARE(reference.resolve(ast), static_cast<BasicType*>(x));

    // What was found in one context is never taken for another's.
    {
        // This AST lives only within the block, where its name hides the Double called other. The
        // resolve after the block checks that nothing of the destroyed context is left in the
        // reference.
        AST other;
        auto* y = new Double(TypeCode::Integer, 4);
        y->setName("X");
        other.addGlobalSymbol(y);
        QCOMPARE(reference.resolve(&other), static_cast<BasicType*>(y));
        QCOMPARE(reference.resolve(ast), static_cast<BasicType*>(x));
    }
    QCOMPARE(reference.resolve(ast), static_cast<BasicType*>(x));

    delete x;
    QVERIFY(!ast->findGlobal("X"));
    QVERIFY(!reference.resolve(ast));
    auto* again = new Double(TypeCode::Integer, 3);
    again->setName("X");
    ast->addGlobalSymbol(again);
    QCOMPARE(reference.resolve(ast), static_cast<BasicType*>(again));
    QVERIFY(context.errors.isEmpty());
}

// A call's parameters as a frame: the first locals of its scope, found, refused as a second
// definition, taken out, hidden by an event's scope and listed where the call began.
void TestContext::callFrames()
{
    ContextFixture context;
    AST* ast = context.ast;
    auto number = [](const char* name, double value) {
        auto* d = new Double(TypeCode::Long, value);
        d->setName(name);
        return d;
    };
    auto* callerLocal = number("B", 1);
    EventScopeGuard handlerScope;
    handlerScope.add(callerLocal);
    // The frame holds QPointers because a parameter may be deleted during the call. The vector
    // owns nothing, so the parameters still alive at the end are deleted by hand.
    QVector<QPointer<BasicType>> parameters{number("A", 2), number("N", 3)};
    QVector<QPointer<BasicType>> inner{number("A", 4)};
    {
        CallScopeGuard call(&parameters);
        QVERIFY(call.opened());
        QVERIFY(ast->isLocalScope());
        QVERIFY(!ast->lookup("B"));
        QCOMPARE(ast->lookup("n"), static_cast<BasicType*>(parameters.at(1).data()));
        // The hint starts with a position that does not exist. The lookup must still succeed and
        // correct it: A is at 0, N at 1, and C, added later, at 2. Positions count from the start
        // of the call's frame, not from the caller's local B.
        int hint = 5;
        QCOMPARE(ast->findLocalNormalized("A", &hint), static_cast<BasicType*>(parameters.at(0).data()));
        QCOMPARE(hint, 0);
        QCOMPARE(ast->visibleLocals(), QVector<BasicType*>({parameters.at(0), parameters.at(1)}));

        auto* blockVariable = number("N", 9);
        ast->addLocalSymbol(blockVariable);
        QCOMPARE(context.errors, QStringList{"Symbol [N] already defined in current scope"});
        QCOMPARE(ast->lookup("N"), static_cast<BasicType*>(parameters.at(1).data()));
        // The refused variable was not entered, so it can be renamed and added again as C.
        blockVariable->setName("C");
        ast->addLocalSymbol(blockVariable);
        QCOMPARE(ast->findLocalNormalized("C", &hint), static_cast<BasicType*>(blockVariable));
        QCOMPARE(hint, 2);

        {
            CallScopeGuard recursion(&inner);
            QVERIFY(recursion.opened());
            QCOMPARE(ast->lookup("A"), static_cast<BasicType*>(inner.at(0).data()));
            QVERIFY(!ast->lookup("N"));
            QVERIFY(!ast->lookup("C"));
            QStringList names;
            for (const AST::LocalEntry& entry : ast->localSymbols())
                names.append(entry.first);
            // The whole table is listed in order of entry, hidden parts included: B from the
            // handler, A and N from the first frame, C declared inside that call, then A of the
            // recursive call.
            QCOMPARE(names, QStringList({"B", "A", "N", "C", "A"}));
            {
                EventScopeGuard event;
                QVERIFY(!ast->lookup("A"));
            }
            QCOMPARE(ast->lookup("A"), static_cast<BasicType*>(inner.at(0).data()));
        }
        QCOMPARE(ast->lookup("A"), static_cast<BasicType*>(parameters.at(0).data()));
        QVERIFY(ast->hasLocalEntry(inner.at(0)) == false);

        ast->removeLocalSymbol(parameters.at(0).data());
        QVERIFY(!ast->lookup("A"));
        // Leaving the scope does not delete a parameter. It is only out of the table, and the
        // caller's vector still points to it.
        QVERIFY(!ast->hasLocalEntry(parameters.at(0)));
        // A parameter deleted during the call is gone from the scope.
        delete parameters.at(1).data();
        QVERIFY(!ast->lookup("N"));
        // The entry goes first and the object after it, so the table is not left with an entry for
        // a deleted variable.
        ast->removeLocalEntry(blockVariable);
        delete blockVariable;
    }
    QVERIFY(ast->isLocalScope());
    QCOMPARE(ast->lookup("B"), static_cast<BasicType*>(callerLocal));
    QVERIFY(!ast->frameInScope());
    delete parameters.at(0).data();
    delete inner.at(0).data();
    QCOMPARE(context.errors.size(), 1);

    // A program discarded during a call (a load that fails) takes the call's parameters with it.
    QVector<QPointer<BasicType>> orphans{number("A", 1)};
    {
        CallScopeGuard call(&orphans);
        QVERIFY(call.opened());
        // A damaged program object: its start is right, then it ends.
        QByteArray damaged;
        QDataStream out(&damaged, QIODevice::WriteOnly);
        out << qint32(AST::Magic) << qint32(AST::Version);
        QDataStream in(damaged);
        ast->load(in);
        // The parameters went with the program. The guard then closes over a frame whose variable
        // no longer exists, and must still leave no frame in scope.
        QVERIFY(orphans.at(0).isNull());
        QVERIFY(!ast->lookup("A"));
    }
    QVERIFY(!ast->frameInScope());
}

// A planned block skips its name check while the scope's stamp is one it checked under: each
// change of what stands in scope must give a stamp never seen, in this context or another.
void TestContext::scopeStampMovesWithEveryChange()
{
    ContextFixture context;
    AST* ast = context.ast;
    // Starts with the present stamp, so the first change must already differ from it.
    QSet<quint64> seen{ast->scopeStamp()};
    QStringList repeated;
    // Collects repeated stamps by name instead of stopping at the first, so a failure lists each
    // step at which the stamp came round again.
    auto changed = [&](const char* what) {
        if (seen.contains(ast->scopeStamp()))
            repeated.append(QString::fromLatin1(what));
        seen.insert(ast->scopeStamp());
    };
    auto number = [](const char* name) {
        auto* d = new Double(TypeCode::Long, 0);
        d->setName(name);
        return d;
    };
    ast->enterLocalScope();
    auto* local = number("L");
    ast->addLocalSymbol(local);
    changed("add");
    // Renaming does not touch the table itself, yet it changes which name finds the variable, so
    // the stamp has to move for it too.
    local->setName("M");
    changed("rename in scope");
    auto* block = number("B");
    block->setParent(ast->temporaries());
    QVERIFY(ast->addBlockLocal(block));
    changed("add block variable");
    ast->removeBlockLocal(block);
    changed("remove block variable");
    QVector<QPointer<BasicType>> parameters{number("P"), number("Q")};
    {
        CallScopeGuard call(&parameters);
        QVERIFY(call.opened());
        changed("open call frame");
        {
            EventScopeGuard event;
            changed("hide for an event");
        }
        changed("show after an event");
        ast->removeLocalSymbol(parameters.at(0).data());
        changed("take a parameter out");
        delete parameters.at(1).data();
        changed("delete a parameter");
    }
    changed("close call frame");
    const int hidden = ast->hideLocalSymbols();
    changed("hide");
    // Showing the locals again restores exactly what was visible before they were hidden. The
    // stamp must still be a new one: going back to the old number would count as a repeat.
    ast->showLocalSymbols(hidden);
    changed("show");
    auto* doomed = number("D");
    ast->addLocalSymbol(doomed);
    changed("add");
    delete doomed;
    changed("delete a local");
    // The search runs after the local's deletion and before the next add, so "add after pruning"
    // covers an add made while a dead entry may still have to be dropped.
    QVERIFY(!ast->findLocal("D"));
    ast->addLocalSymbol(number("E"));
    changed("add after pruning");
    ast->removeLocalEntry(local);
    changed("remove entry");
    QCOMPARE(repeated, QStringList());

    ContextFixture other;
    // Both contexts are alive here, and the new one must not start with a stamp the first has
    // used. A count of its own from the same start value would fail this.
    QVERIFY(!seen.contains(other.ast->scopeStamp()));
    // P is still alive and is deleted here. Q was deleted during the call, so its QPointer is
    // null, and deleting null does nothing.
    qDeleteAll(parameters);
    delete local;
    delete block;
}

// A reference keeps the global it found with the scope's stamp; evaluated in another context,
// older or newer, it must find that context's own global of the name.
void TestContext::keptGlobalStaysInItsContext()
{
    ContextFixture older;
    ContextFixture newer;
    auto addGlobal = [](AST* ast, double value) {
        auto* global = new Double(TypeCode::Long, value);
        global->setName("G");
        ast->addGlobalSymbol(global);
    };
    addGlobal(older.ast, 1);
    addGlobal(newer.ast, 2);
    VarExpression reference;
    reference.setName("G");
    // Repeated steps in the same context let the reference use what it kept; the switches between
    // contexts must make it search again. Each context holds its own G, 1 in the older and 2 in
    // the newer, so a wrong object shows up as a wrong value.
    const QVector<QPair<AST*, double>> steps{{newer.ast, 2}, {newer.ast, 2}, {older.ast, 1},
                                             {older.ast, 1}, {newer.ast, 2}, {older.ast, 1}};
    for (const auto& step : steps) {
        const Double* found = doubleCast(reference.resolve(step.first));
        QVERIFY(found);
        QCOMPARE(found->value(), step.second);
    }
}

// With the local scope off, a name finds the global even though a local of the name is in the
// table; turning the scope on must make the reference look among the locals again.
void TestContext::keptGlobalGivesWayWhenLocalsTurnOn()
{
    ContextFixture context;
    AST* ast = context.ast;
    Double* global = constant("G", TypeCode::Long, 1, false);
    ast->addGlobalSymbol(global);
    ast->enterLocalScope();
    Double* local = constant("G", TypeCode::Long, 2, false);
    ast->addLocalSymbol(local);
    ast->leaveLocalScope();
    VarExpression reference;
    reference.setName("G");
    QCOMPARE(reference.resolve(ast), static_cast<BasicType*>(global));
    // Asked twice on purpose: the second call may answer from what the first one kept, and that is
    // what must give way once the local scope is turned on.
    QCOMPARE(reference.resolve(ast), static_cast<BasicType*>(global));
    ast->enterLocalScope();
    QCOMPARE(reference.resolve(ast), static_cast<BasicType*>(local));
    ast->leaveLocalScope();
    QCOMPARE(reference.resolve(ast), static_cast<BasicType*>(global));
    delete local;
}

// Back at the top of the program after a call, a reference keeps the global it found before
// the call, unless the call changed the global tables; inside the call a parameter of the name
// hides the global, and a local the call left behind keeps the scope from being the top's.
void TestContext::keptGlobalAfterACall()
{
    ContextFixture context;
    AST* ast = context.ast;
    Double* global = constant("G", TypeCode::Long, 1, false);
    ast->addGlobalSymbol(global);
    VarExpression reference;
    reference.setName("G");
    QCOMPARE(reference.resolve(ast), static_cast<BasicType*>(global));

    QVector<QPointer<BasicType>> parameters{constant("G", TypeCode::Long, 2, false)};
    {
        CallScopeGuard call(&parameters);
        QVERIFY(call.opened());
        // The parameter G hides the global during the call, although the reference has already
        // kept the global. After the block the global has to come back.
        QCOMPARE(reference.resolve(ast), static_cast<BasicType*>(parameters.at(0).data()));
    }
    QCOMPARE(reference.resolve(ast), static_cast<BasicType*>(global));

    // The call replaces the global.
    Double* replacement = constant("G", TypeCode::Long, 3, false);
    {
        CallScopeGuard call(&parameters);
        QVERIFY(call.opened());
        // Removal comes first because neither G is a constant, so adding the replacement while the
        // old one stood there would be refused. Removing does not delete, hence the delete of
        // global further down.
        ast->removeGlobalSymbol(global);
        ast->addGlobalSymbol(replacement);
    }
    QCOMPARE(reference.resolve(ast), static_cast<BasicType*>(replacement));
    delete global;

    // Called from a local scope without locals, the call leaves a local of the name in it.
    ast->enterLocalScope();
    // Lets the reference keep the global while the local scope is on but empty, the very state to
    // which the call below seems to return.
    QCOMPARE(reference.resolve(ast), static_cast<BasicType*>(replacement));
    Double* left = constant("G", TypeCode::Long, 4, false);
    {
        CallScopeGuard call(&parameters);
        QVERIFY(call.opened());
        // The parameter G has to go before the local G can be added, as a frame's parameters count
        // as definitions in its scope. The local then outlasts the frame, because closing it takes
        // out only the parameters.
        ast->removeLocalSymbol(parameters.at(0).data());
        ast->addLocalSymbol(left);
    }
    QCOMPARE(reference.resolve(ast), static_cast<BasicType*>(left));
    ast->leaveLocalScope();
    QCOMPARE(reference.resolve(ast), static_cast<BasicType*>(replacement));
    delete left;
    qDeleteAll(parameters);
}

void TestContext::deviceAddressEquality()
{
    // A system number of 0 stands for the own system, here 7. So systems 0 and 7 match in either
    // order, while 0 and 8 do not; device and port have to match in any case.
    SettingManager::instance()->setSystemNumber(7);
    QVERIFY(deviceAddressEquals(DeviceAddress(10, 1, 0), DeviceAddress(10, 1, 7)));
    QVERIFY(deviceAddressEquals(DeviceAddress(10, 1, 7), DeviceAddress(10, 1, 0)));
    QVERIFY(!deviceAddressEquals(DeviceAddress(10, 1, 0), DeviceAddress(10, 1, 8)));
    QVERIFY(!deviceAddressEquals(DeviceAddress(10, 1, 0), DeviceAddress(10, 2, 0)));
    QVERIFY(deviceAddressEquals(DeviceAddress(10, 1, 3), DeviceAddress(10, 1, 3)));
    // The setting belongs to the whole process and would carry over into later tests. Setting 0 is
    // not stored as such but reads back as 1.
    SettingManager::instance()->setSystemNumber(0);
    QCOMPARE(SettingManager::instance()->systemNumber(), 1);
}

void TestContext::messagesGoThroughTheCatalog()
{
    // The catalog is read from the ":/" resource path, so the resources have to be registered
    // before load() is called.
    initResources();
    QTranslator catalog;
    QVERIFY(catalog.load(":/zh_CN.qm"));
    // The translator must be installed before the errors are raised, since their text is
    // translated when they are reported. The two constants hold 1 and 2, so the second is refused
    // as a duplicate.
    QCoreApplication::installTranslator(&catalog);
    ContextFixture context;
    auto* a = constant("X", TypeCode::Integer, 1);
    auto* b = constant("X", TypeCode::Integer, 2);
    context.ast->addGlobalSymbol(a);
    context.ast->addGlobalSymbol(b);
    delete b;
    Device device;
    device.setPort(-1);
    QCoreApplication::removeTranslator(&catalog);
    const QString symbolText = catalog.translate("AST", "Symbol [%1] already defined in current scope");
    const QString deviceText = catalog.translate("Device", "Device port id cannot be negative");
    // translate() gives an empty text if the catalog has no entry for the context and source
    // string. Without this check, errors reported with empty text could match by accident.
    QVERIFY(!symbolText.isEmpty() && !deviceText.isEmpty());
    QCOMPARE(context.errors, QStringList({symbolText.arg("X"), deviceText}));
}

// Supplies a main with a QCoreApplication and no GUI, which the event loop, timers and translators
// used above depend on. The .moc include after it is needed because the Q_OBJECT class is defined
// in a source file and not in a header.
QTEST_GUILESS_MAIN(TestContext)
#include "tst_context.moc"
