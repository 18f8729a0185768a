/*
 * Checks what expression nodes give when evaluated and what they report when they cannot. Most
 * tests build a small tree by hand over a ContextFixture, whose ast holds the symbols that names
 * are looked up in and whose errors and warnings lists collect the messages. They evaluate the
 * tree as a value, a number or a truth, then compare the result and the exact messages. Messages
 * pile up over a test, so the order of evaluations matters unless the list is cleared. The last
 * two tests compile a whole program, run its start list and read its variables back.
 */
#include "interpreter/storagemanager.h"
#include "model/array.h"
#include "model/buttonexpression.h"
#include "model/callexpressions.h"
#include "model/devchan.h"
#include "model/device.h"
#include "model/deviceexpr.h"
#include "model/double.h"
#include "model/expressions.h"
#include "model/function.h"
#include "model/numbers.h"
#include "model/programio.h"
#include "model/controlflow.h"
#include "tests/common/compiledprogram.h"
#include "tests/common/contextfixture.h"
#include "tests/common/nodebuilders.h"

#include <QDataStream>
#include <QFile>
#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

// Lets a QVariant hold a DeviceAddress, which addColumn and QFETCH need for the expected column of
// deviceListParts.
Q_DECLARE_METATYPE(DeviceAddress)

using namespace Nodes;

namespace {
using ExprPtr = std::unique_ptr<Expression>;

// This is -2 to the 63rd, which a double holds exactly. The largest qint64 has no exact double: it
// rounds up to 2 to the 63rd.
const double smallest = double(std::numeric_limits<qint64>::min());

// Direction 0 shifts left and 1 shifts right; the rows of shift_data also try 5, which is neither.
// The operands may be null, as shiftStopsAtFailedLeftOperand needs.
ShiftExpression* shifted(int direction, Expression* left, Expression* right)
{
    auto* e = new ShiftExpression;
    e->setDirection(direction);
    e->setLeft(left);
    e->setRight(right);
    return e;
}

StructExpression* member(Expression* base, const QString& name)
{
    auto* e = new StructExpression;
    e->setBase(base);
    e->setMember(name);
    return e;
}

// A string built from parts, one number per byte, so any byte value can be given.
StringExpression* bytesString(const QByteArray& bytes)
{
    // The cast through quint8 keeps bytes from 0x80 up positive. Where char is signed, 0xC3 would
    // otherwise enter the list as -61 instead of 195.
    auto* l = new ExpressionList;
    for (char byte : bytes)
        l->append(num(quint8(byte)));
    auto* e = new StringExpression;
    e->setList(l);
    return e;
}

// The returned pointer is the symbol itself, not a copy, so a test can change it between
// evaluations or look at what an evaluation left in it. The value is stored as given: a CHAR made
// with 300 keeps a raw 300 and narrows when read.
Double* addNumber(AST* ast, const QString& name, int typeCode, double value)
{
    auto* number = new Double(typeCode, value);
    number->setName(name);
    ast->addGlobalSymbol(number);
    return number;
}

// Elements count from 1, so the value at index 0 becomes element 1. Length and maximum length are
// both set to the number of values; a test that wants room past the last element raises the
// maximum itself. The array is not registered anywhere, which lets tests add it as a local symbol
// instead.
Array* makeArray(const QString& name, int typeCode, const QVector<double>& values)
{
    auto* array = new Array;
    array->setName(name);
    array->setTypeCode(typeCode);
    for (int i = 0; i < values.size(); ++i)
        array->setElement(i + 1, new Double(typeCode, values.at(i)));
    array->setLength(values.size());
    array->setMaxLength(values.size());
    return array;
}

Array* addArray(AST* ast, const QString& name, int typeCode, const QVector<double>& values)
{
    Array* array = makeArray(name, typeCode, values);
    ast->addGlobalSymbol(array);
    return array;
}

QVector<double> codes(const QByteArray& bytes)
{
    QVector<double> values;
    for (char byte : bytes)
        values.append(quint8(byte));
    return values;
}

// A null reference or a value that is not a Double gives NaN, which equals none of the finite
// numbers the tests expect. A missing result therefore cannot pass for a 0.
double numberOf(const ValueRef& value)
{
    auto* number = qobject_cast<Double*>(value.data());
    return number ? number->value() : std::numeric_limits<double>::quiet_NaN();
}

// Reads stored elements, so looking does not create any, and takes each one's narrowed value: a
// CHAR element holding 300 gives byte 44. A value that is no array also gives empty bytes, so
// tests of empty strings check the cast to Array themselves.
QByteArray bytesOf(const ValueRef& value)
{
    QByteArray bytes;
    auto* array = qobject_cast<Array*>(value.data());
    if (!array)
        return bytes;
    for (int i = 1; i <= array->length(); ++i) {
        if (auto* number = qobject_cast<Double*>(array->storedElement(i)))
            bytes.append(char(quint8(number->value())));
    }
    return bytes;
}

// A built-in-like function: doubles its first argument, or leaves no result when told to.
class DoublingFunction : public Function
{
public:
    explicit DoublingFunction(const QString& name, bool givesResult) : m_givesResult(givesResult)
    {
        setName(name);
    }

    // Records that it ran and whether it was handed a list at all, for functionCalls to check.
    // Without arguments it evaluates a null expression, which counts as 0, so the result is 2 * 0
    // = 0.
    void execute(ExpressionList* arguments) override
    {
        ++calls;
        sawArguments = arguments != nullptr;
        // Drops the result of an earlier call. Without this, a call that sets nothing could hand
        // out an old number instead of ending with no result.
        m_result.reset();
        if (m_givesResult)
            setReturnValue(ValueRef(
                new Double(TypeCode::Double, 2 * evalNumber(arguments ? arguments->at(0) : nullptr))));
    }

    int calls = 0;
    bool sawArguments = false;

private:
    bool m_givesResult;
};

// A routine that does nothing but count, so that a test can prove it was not run.
class CountingRoutine : public CallRoutine
{
public:
    explicit CountingRoutine(const QString& name) { setName(name); }
    void execute(ExpressionList*) override { ++calls; }
    int calls = 0;
};

// The stream version is fixed here and must be the same in readBack, because QDataStream's
// encoding of its types depends on it. The tests use this to write a node by hand in a form the
// setters would not produce.
QByteArray streamBytes(const std::function<void(QDataStream&)>& write)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_4);
    write(out);
    return bytes;
}

// Gives the caller a raw node, which the tests put into an ExprPtr at once.
Expression* readBack(const QByteArray& bytes)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_5_4);
    return readExpression(in, nullptr);
}
} // namespace

class TestExpressions : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { prepareTestProcess(); }
    void cleanupTestCase() { ObjectPools::destroy(); }

    // Qt Test takes a slot whose name ends in _data as the table for the slot of the same name and
    // does not run it as a test. The test then runs once for each row.
    void calc_data();
    void calc();
    void calcOperandNotANumber();
    void membersAsOperands();
    void divisionInCompileMode();
    void shift_data();
    void shift();
    void shiftStopsAtFailedLeftOperand();
    void unaryOperators_data();
    void unaryOperators();
    void notExpression_data();
    void notExpression();

    void numericComparisons_data();
    void numericComparisons();
    void conditionContext();
    void conditionContextReachesNestedComparisons();
    void stringComparisons_data();
    void stringComparisons();
    void arrayComparisons();
    void directPathLookups();
    void devicesAndStructuresNeverCompare();
    void wrongBoolExpression();

    void incrementDecrement_data();
    void incrementDecrement();
    void incrementDecrementFailures();
    void incrementLeavesPersistenceAlone();
    void incrementOfAConstantOperand();

    void variables();
    void resultsOutliveTheContext();
    void stringLiterals();
    void stringAsNumber_data();
    void stringAsNumber();
    void expressionListNumbers();
    void deviceLiterals();
    void deviceListParts_data();
    void deviceListParts();
    void functionCalls();
    void callExpressionRunsNothing();
    void buttonExpressionNamingNoChannelIsFalse();

    void declarators();
    void declaratorFailures_data();
    void declaratorFailures();
    void referencesReadInPlace();
    void elementsOfRowsInLoops();
};

// ---------------------------------------------------------------- arithmetic

void TestExpressions::calc_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("right");
    QTest::addColumn<double>("expected");
    QTest::addColumn<QString>("error");

    const QString none;
    const QString byZero = "Divided by 0";
    QTest::newRow("+ doubles") << int('+') << 2.5 << 4.0 << 6.5 << none;
    QTest::newRow("- doubles") << int('-') << 2.0 << 5.5 << -3.5 << none;
    QTest::newRow("* doubles") << int('*') << 1.5 << -4.0 << -6.0 << none;
    QTest::newRow("/ is not integer division") << int('/') << 7.0 << 2.0 << 3.5 << none;
    QTest::newRow("/ 0") << int('/') << 5.0 << 0.0 << 0.0 << byZero;
    // A divisor this close to zero is treated as zero: 1e-13 gives the result 0 and the message,
    // while 1e-11 in the next row divides normally, 1 / 1e-11 = 1e11.
    QTest::newRow("/ 1e-13 counts as 0") << int('/') << 5.0 << 1e-13 << 0.0 << byZero;
    QTest::newRow("/ 1e-11 does not") << int('/') << 1.0 << 1e-11 << 1e11 << none;
    QTest::newRow("% sign of dividend +") << int('%') << 7.0 << -2.0 << 1.0 << none;
    QTest::newRow("% sign of dividend -") << int('%') << -7.0 << 2.0 << -1.0 << none;
    QTest::newRow("% truncates operands") << int('%') << 7.9 << 3.0 << 1.0 << none;
    // The operands of % become integers first. A number within a tiny distance of the next integer
    // goes up to it, so 2.99999999995 becomes 3 and 3 % 10 is 3. 2.99999 is too far off and is cut
    // to 2.
    QTest::newRow("% rounds 2.99999999995 up") << int('%') << 2.99999999995 << 10.0 << 3.0 << none;
    QTest::newRow("% keeps 2.99999") << int('%') << 2.99999 << 10.0 << 2.0 << none;
    QTest::newRow("% 0") << int('%') << 5.0 << 0.0 << 0.0 << byZero;
    // The check for zero has to come after the conversion to an integer: 0.4 is not zero as a
    // double but becomes 0, and an integer remainder by 0 is undefined in C++.
    QTest::newRow("% 0.4 is % 0") << int('%') << 5.0 << 0.4 << 0.0 << byZero;
    // In C++ this remainder is undefined, because the quotient, 2 to the 63rd, does not fit a
    // qint64. The expected 0 needs a case of its own in the evaluation.
    QTest::newRow("% smallest by -1") << int('%') << smallest << -1.0 << 0.0 << none;
    // The smallest qint64 is -9223372036854775808, so the remainder by 10 is its last digit with
    // the sign of the dividend.
    QTest::newRow("% smallest by 10") << int('%') << smallest << 10.0 << -8.0 << none;
    QTest::newRow("& 5.9 & 3") << int('&') << 5.9 << 3.0 << 1.0 << none;
    QTest::newRow("& negative") << int('&') << -1.0 << 255.0 << 255.0 << none;
    // In two's complement -8 ends in 11000 and -3 in 11101, with ones above. The bits common to
    // both are those of -8.
    QTest::newRow("& two negatives") << int('&') << -8.0 << -3.0 << -8.0 << none;
    // 1e300 does not fit a qint64 and is expected to become the smallest one. The mask -1 has all
    // bits set, so it shows the converted operand unchanged.
    QTest::newRow("& out of range is smallest") << int('&') << 1e300 << -1.0 << smallest << none;
    QTest::newRow("|") << int('|') << 4.0 << 3.0 << 7.0 << none;
    QTest::newRow("| negative") << int('|') << -8.0 << 3.0 << -5.0 << none;
    QTest::newRow("^") << int('^') << 6.0 << 3.0 << 5.0 << none;
    QTest::newRow("^ negative") << int('^') << -1.0 << 0.0 << -1.0 << none;
    // As an operator of arithmetic, > is a shift to the right and not a comparison: 1024 shifted
    // by 3 is 1024 / 8 = 128.
    QTest::newRow("> positive") << int('>') << 1024.0 << 3.0 << 128.0 << none;
    QTest::newRow("> negative keeps sign") << int('>') << -16.0 << 2.0 << -4.0 << none;
    QTest::newRow("> by 70 negative") << int('>') << -1.0 << 70.0 << -1.0 << none;
    QTest::newRow("> by 70 positive") << int('>') << 5.0 << 70.0 << 0.0 << none;
    // The count is cut to its low 8 bits: 257 is 256 + 1, so the shift is by 1 and 256 becomes
    // 128. A count of -1 becomes 255 in the same way, which shifts out everything but the sign and
    // turns -5 into -1.
    QTest::newRow("> count is low 8 bits") << int('>') << 256.0 << 257.0 << 128.0 << none;
    QTest::newRow("> count -1 is 255") << int('>') << -5.0 << -1.0 << -1.0 << none;
    QTest::newRow("unknown operator") << int('@') << 5.0 << 3.0 << 0.0 << none;
}

void TestExpressions::calc()
{
    QFETCH(int, op);
    QFETCH(double, left);
    QFETCH(double, right);
    QFETCH(double, expected);
    QFETCH(QString, error);

    ContextFixture context;
    ExprPtr e(arith(op, num(left), num(right)));
    const ValueRef value = e->evaluate();
    QCOMPARE(numberOf(value), expected);
    QCOMPARE(value->typeCode(), int(TypeCode::Double));
    // The whole list is compared, so an extra message fails the row just as a missing one does.
    // This also shows that an unknown operator gives 0 without a word.
    QCOMPARE(context.errors, error.isEmpty() ? QStringList() : QStringList{error});
}

void TestExpressions::calcOperandNotANumber()
{
    ContextFixture context;
    // As an operand, a name that is not found leads to the message of the arithmetic node alone.
    // The "Failed to find variable" message that evaluating the same name gives in variables()
    // does not appear.
    ExprPtr left(arith('+', var("missing"), num(1)));
    QCOMPARE(evalNumber(left.get()), 0.0);
    ExprPtr right(arith('*', num(2), new CalcExpression));
    QCOMPARE(evalNumber(right.get()), 0.0);
    ExprPtr none(arith('-', nullptr, num(1)));
    QCOMPARE(evalNumber(none.get()), 0.0);
    // The empty inner node reports itself but is still a number (0), so the outer one does not.
    QCOMPARE(context.errors, (QStringList{"Wrong expression", "Wrong expression", "Wrong expression"}));
    // Evaluating the same tree again adds a fourth message: a node reports each time it is
    // evaluated and does not remember that it has done so.
    QCOMPARE(evalNumber(right.get()), 0.0);
    QCOMPARE(context.errors.size(), 4);
}

// A member is read in place as an operand: its number, or the error of an operand that is
// none (a DEVICE member, a member the structure lacks).
void TestExpressions::membersAsOperands()
{
    ContextFixture context;
    auto* pair = new DevChan;
    pair->setName("PAIR");
    context.ast->addGlobalSymbol(pair);
    // The number is set through the member itself, so the raw value stays -1. An INTEGER reads it
    // as a 32-bit unsigned number, 4294967295, and adding 1 gives 4294967296. A read that skipped
    // the narrowing would give 0.
    qobject_cast<Double*>(pair->member(QStringLiteral("CHANNEL")))->setValue(-1);
    // INTEGER narrows -1 on the read, as a variable's read does.
    ExprPtr number(arith('+', member(var("PAIR"), "CHANNEL"), num(1)));
    QCOMPARE(evalNumber(number.get()), 4294967296.0);
    ExprPtr device(arith('+', num(1), member(var("PAIR"), "DEVICE")));
    QCOMPARE(evalNumber(device.get()), 0.0);
    ExprPtr missing(arith('+', member(var("PAIR"), "NOTHING"), num(1)));
    QCOMPARE(evalNumber(missing.get()), 0.0);
    QCOMPARE(context.errors, (QStringList{"Wrong expression", "Wrong expression"}));
}

// With the fixture in compile mode a division by zero gives the left operand, 9, and no message.
// In calc, which runs without that mode, the same kind of division gives 0 and "Divided by 0".
void TestExpressions::divisionInCompileMode()
{
    ContextFixture context(true);
    ExprPtr e(arith('/', num(9), num(0)));
    QCOMPARE(evalNumber(e.get()), 9.0);
    QVERIFY(context.errors.isEmpty());
}

void TestExpressions::shift_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("count");
    QTest::addColumn<double>("expected");

    QTest::newRow("left") << 0 << 1.0 << 3.0 << 8.0;
    QTest::newRow("left negative") << 0 << -3.0 << 2.0 << -12.0;
    // Bit 0 moves to bit 63, the sign bit, so the result is the smallest qint64. In the next row 3
    // has two bits set: the upper one is shifted out and the lower one lands on the sign, which
    // gives the same number.
    QTest::newRow("left into the sign bit") << 0 << 1.0 << 63.0 << smallest;
    QTest::newRow("left past the top") << 0 << 3.0 << 63.0 << smallest;
    // Shifting a 64-bit integer by 64 or more is undefined in C++, and some processors would take
    // the count modulo 64 and give back the 1. The expected 0 means that large counts need their
    // own branch.
    QTest::newRow("left by 64") << 0 << 1.0 << 64.0 << 0.0;
    QTest::newRow("left by 64 negative") << 0 << -1.0 << 64.0 << 0.0;
    QTest::newRow("right") << 1 << 100.0 << 2.0 << 25.0;
    QTest::newRow("right negative") << 1 << -16.0 << 2.0 << -4.0;
    // A right shift rounds towards minus infinity: -5 / 2 is -2.5 and becomes -3, where integer
    // division would give -2.
    QTest::newRow("right negative rounds down") << 1 << -5.0 << 1.0 << -3.0;
    QTest::newRow("right smallest by 63") << 1 << smallest << 63.0 << -1.0;
    QTest::newRow("right by 70 positive") << 1 << 5.0 << 70.0 << 0.0;
    QTest::newRow("right by 70 negative") << 1 << -5.0 << 70.0 << -1.0;
    QTest::newRow("count is low 8 bits") << 1 << 2.0 << 257.0 << 1.0;
    // The count -1 is read as 255 and not as a shift the other way, so the 1 is shifted out and 0
    // is left.
    QTest::newRow("count -1 is 255") << 0 << 1.0 << -1.0 << 0.0;
    QTest::newRow("count rounds by toInteger") << 0 << 1.0 << 2.99999999995 << 8.0;
    // A direction that is neither 0 nor 1 gives 0, and the test expects no message for it.
    QTest::newRow("other direction") << 5 << 8.0 << 1.0 << 0.0;
}

void TestExpressions::shift()
{
    QFETCH(int, direction);
    QFETCH(double, value);
    QFETCH(double, count);
    QFETCH(double, expected);

    ContextFixture context;
    ExprPtr e(shifted(direction, num(value), num(count)));
    QCOMPARE(evalNumber(e.get()), expected);
    QVERIFY(context.errors.isEmpty());
}

// The right operand is an increment, so its side effect shows whether it was evaluated. With the
// left operand failing, N must still be 1 and a single message must have been given.
void TestExpressions::shiftStopsAtFailedLeftOperand()
{
    ContextFixture context;
    Double* counter = addNumber(context.ast, "N", TypeCode::Integer, 1);
    auto* increment = new IncExpression;
    increment->setVariable(var("N"));
    ExprPtr e(shifted(0, var("missing"), increment));
    QCOMPARE(evalNumber(e.get()), 0.0);
    QCOMPARE(counter->value(), 1.0);
    QCOMPARE(context.errors, QStringList{"Wrong expression"});

    // Here the left operand is a number and the right one is missing: the result is 0 again, with
    // one more message.
    ExprPtr right(shifted(1, num(8), nullptr));
    QCOMPARE(evalNumber(right.get()), 0.0);
    QCOMPARE(context.errors.size(), 2);
}

void TestExpressions::unaryOperators_data()
{
    QTest::addColumn<bool>("bnot");
    QTest::addColumn<double>("operand");
    QTest::addColumn<double>("expected");

    QTest::newRow("minus") << false << 3.5 << -3.5;
    QTest::newRow("minus negative") << false << -2.0 << 2.0;
    QTest::newRow("bnot 0") << true << 0.0 << -1.0;
    QTest::newRow("bnot 5") << true << 5.0 << -6.0;
    QTest::newRow("bnot -1") << true << -1.0 << 0.0;
    QTest::newRow("bnot rounds by toInteger") << true << 2.99999999995 << -4.0;
    // Flipping the bits of the smallest qint64 gives the largest, 2 to the 63rd less 1. Both the
    // result and the expected value are compared as doubles, where that number rounds to 2 to the
    // 63rd.
    QTest::newRow("bnot smallest") << true << smallest << double(std::numeric_limits<qint64>::max());
}

void TestExpressions::unaryOperators()
{
    QFETCH(bool, bnot);
    QFETCH(double, operand);
    QFETCH(double, expected);

    ContextFixture context;
    ExprPtr e;
    if (bnot) {
        auto* n = new BNotExpression;
        n->setOperand(num(operand));
        e.reset(n);
    } else {
        auto* m = new UMinusExpression;
        m->setOperand(num(operand));
        e.reset(m);
    }
    QCOMPARE(evalNumber(e.get()), expected);
    QVERIFY(context.errors.isEmpty());

    // The same node over a non-number reports and yields 0.
    if (auto* n = nodeCast<BNotExpression*>(e.get()))
        n->setOperand(var("missing"));
    else
        static_cast<UMinusExpression*>(e.get())->setOperand(var("missing"));
    QCOMPARE(evalNumber(e.get()), 0.0);
    QCOMPARE(context.errors, QStringList{bnot ? "Wrong bnot expression" : "Wrong unary minus expression"});
}

void TestExpressions::notExpression_data()
{
    QTest::addColumn<double>("operand");
    QTest::addColumn<bool>("expected");

    QTest::newRow("0") << 0.0 << true;
    QTest::newRow("1") << 1.0 << false;
    // NOT looks at the operand as an integer: 0.5 and -0.5 are cut to 0 and count as false, so NOT
    // gives true. 0.99999999995 is close enough to go up to 1, and NOT gives false. AND and OR
    // differ here, as the row "8 or" takes 0.5 for true.
    QTest::newRow("0.5 truncates to 0") << 0.5 << true;
    QTest::newRow("-0.5 truncates to 0") << -0.5 << true;
    QTest::newRow("0.99999999995 rounds to 1") << 0.99999999995 << false;
    QTest::newRow("-3") << -3.0 << false;
}

void TestExpressions::notExpression()
{
    QFETCH(double, operand);
    QFETCH(bool, expected);

    ContextFixture context;
    NotExpression e;
    e.setOperand(num(operand));
    QCOMPARE(e.evaluateBool(), expected);
    QCOMPARE(e.evaluateNumber(), expected ? 1.0 : 0.0);

    // An unknown name counts as false, so its negation is true, while a node with no operand at
    // all gives false. Neither case leaves a message, unlike the unary minus and bnot nodes.
    e.setOperand(var("missing"));
    QVERIFY(e.evaluateBool());
    e.setOperand(nullptr);
    QVERIFY(!e.evaluateBool());
    QVERIFY(context.errors.isEmpty());
}

// ---------------------------------------------------------------- comparisons and logic

void TestExpressions::numericComparisons_data()
{
    // The operator is a number: 0 is <=, 1 is =, 2 is >=, 3 is <, 4 is >, 5 is <>, 6 is ==, 7 is
    // and, 8 is or, 10 is xor. Number 9 takes one operand, so it has its rows among the string
    // comparisons. Other numbers give false without a message.
    QTest::addColumn<int>("op");
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("right");
    QTest::addColumn<bool>("expected");

    QTest::newRow("0 <= less") << 0 << 1.0 << 2.0 << true;
    QTest::newRow("0 <= equal") << 0 << 2.0 << 2.0 << true;
    QTest::newRow("0 <= nearly equal") << 0 << 1e-13 << 0.0 << true;
    QTest::newRow("0 <= greater") << 0 << 3.0 << 2.0 << false;
    QTest::newRow("1 = equal") << 1 << 4.0 << 4.0 << true;
    QTest::newRow("1 = differ") << 1 << 4.0 << 5.0 << false;
    QTest::newRow("2 >= greater") << 2 << 3.0 << 2.0 << true;
    // The two differ by 1e-7, far more than the 1e-12 that still counts as equal to 0, yet they
    // are expected to be equal. The tolerance therefore grows with the size of the numbers: 1e-7
    // is a 1e-13th part of 1000000.
    QTest::newRow("2 >= nearly equal") << 2 << 1000000.0 << 1000000.0000001 << true;
    QTest::newRow("2 >= less") << 2 << 1.0 << 2.0 << false;
    QTest::newRow("3 < equal") << 3 << 2.0 << 2.0 << false;
    QTest::newRow("3 < less") << 3 << -1.0 << 2.0 << true;
    QTest::newRow("4 > greater") << 4 << 2.5 << 2.0 << true;
    QTest::newRow("4 > equal") << 4 << 2.0 << 2.0 << false;
    QTest::newRow("5 <> nearly equal") << 5 << 1.0 << 1.0000000000001 << false;
    QTest::newRow("5 <> differ") << 5 << 1.0 << 1.001 << true;
    // This row and the next mark the edge next to 0: 1e-12 is still equal to it and 2e-12 is not.
    // The limit itself is included.
    QTest::newRow("6 == 1e-12 and 0") << 6 << 1e-12 << 0.0 << true;
    QTest::newRow("6 == 2e-12 and 0") << 6 << 2e-12 << 0.0 << false;
    QTest::newRow("7 and true") << 7 << 2.0 << -3.0 << true;
    QTest::newRow("7 and false") << 7 << 2.0 << 0.0 << false;
    QTest::newRow("7 and 1e-13 is false") << 7 << 1e-13 << 1.0 << false;
    QTest::newRow("8 or") << 8 << 0.0 << 0.5 << true;
    QTest::newRow("8 or false") << 8 << 0.0 << 0.0 << false;
    QTest::newRow("10 xor one") << 10 << 1.0 << 0.0 << true;
    QTest::newRow("10 xor both") << 10 << 1.0 << 7.0 << false;
    QTest::newRow("10 xor none") << 10 << 0.0 << 0.0 << false;
    QTest::newRow("11 unknown") << 11 << 1.0 << 1.0 << false;
    QTest::newRow("-1 unknown") << -1 << 1.0 << 1.0 << false;
}

// Each case in both forms: constants (evaluated values) and a variable against a constant (the
// direct path); both must agree.
void TestExpressions::numericComparisons()
{
    QFETCH(int, op);
    QFETCH(double, left);
    QFETCH(double, right);
    QFETCH(bool, expected);

    ContextFixture context;
    addNumber(context.ast, "L", TypeCode::Double, left);
    addNumber(context.ast, "R", TypeCode::Double, right);
    const QVector<QPair<const char*, NumberBoolExpression*>> forms{
        {"constants", compare(op, num(left), num(right))},
        {"variable and constant", compare(op, var("L"), num(right))},
        {"two variables", compare(op, var("L"), var("R"))},
    };
    for (const auto& form : forms) {
        std::unique_ptr<NumberBoolExpression> e(form.second);
        // Operator 1 compares just in a condition. Without this line "1 = differ" would give the
        // truth of its right side, 5, and so true instead of false.
        e->setContext(ExpressionContext::Condition);
        if (e->evaluateBool() != expected)
            QFAIL(form.first);
    }
    QVERIFY(context.errors.isEmpty());
}

void TestExpressions::conditionContext()
{
    ContextFixture context;
    addNumber(context.ast, "A", TypeCode::Integer, 5);
    Double* b = addNumber(context.ast, "B", TypeCode::Integer, 7);

    std::unique_ptr<NumberBoolExpression> assign(compare(1, var("A"), var("B")));
    // A is 5 and B is 7. In a condition the node asks whether they are equal and gives false; with
    // the context taken away the same node gives the truth of 7, which is true.
    assign->setContext(ExpressionContext::Condition);
    QVERIFY(!assign->evaluateBool());
    assign->setContext(ExpressionContext::None);
    QVERIFY(assign->evaluateBool());

    // Under arithmetic the node keeps -1 and yields the truth of B: (A = B) + 1 is 2.
    ExprPtr sum(arith('+', compare(1, var("A"), var("B")), num(1)));
    QCOMPARE(evalNumber(sum.get()), 2.0);

    // Under NOT too: NOT (A = B) is true exactly when B is 0.
    NotExpression negation;
    negation.setOperand(compare(1, var("A"), var("B")));
    QVERIFY(!negation.evaluateBool());
    // With B at 0 the inner node is false and NOT turns it to true. A comparison would have given
    // the same answer for 5 and 0, so the check before this one, with B at 7, is the one that
    // tells the two readings apart.
    b->setValue(0);
    QVERIFY(negation.evaluateBool());
    b->setValue(7);

    // Operator 6 compares in every context.
    std::unique_ptr<NumberBoolExpression> equal(compare(6, var("A"), var("B")));
    QVERIFY(!equal->evaluateBool());
    equal->setContext(ExpressionContext::Condition);
    QVERIFY(!equal->evaluateBool());

    // The general path follows the same rule.
    std::unique_ptr<NumberBoolExpression> general(compare(1, num(5), arith('+', num(3), num(4))));
    QVERIFY(general->evaluateBool());
    general->setContext(ExpressionContext::Condition);
    QVERIFY(!general->evaluateBool());

    // 0.1 + 0.2 = 0.3 by the language's equality.
    std::unique_ptr<NumberBoolExpression> sumEquals(compare(1, arith('+', num(0.1), num(0.2)), num(0.3)));
    // In doubles 0.1 + 0.2 is 0.30000000000000004, so an exact comparison would fail. The
    // difference of about 5e-17 is well inside the tolerance.
    sumEquals->setContext(ExpressionContext::Condition);
    QVERIFY(sumEquals->evaluateBool());
    QVERIFY(context.errors.isEmpty());
}

void TestExpressions::conditionContextReachesNestedComparisons()
{
    ContextFixture context;
    addNumber(context.ast, "A", TypeCode::Integer, 5);
    addNumber(context.ast, "B", TypeCode::Integer, 7);

    // (A = 5) AND (B = 8): in a condition both compare, so false; elsewhere each is the truth
    // of its right side, so true.
    auto* first = compare(1, var("A"), num(5));
    auto* second = compare(1, var("B"), num(8));
    std::unique_ptr<NumberBoolExpression> both(compare(7, first, second));
    both->setContext(ExpressionContext::Condition);
    QVERIFY(!both->evaluateBool());
    // setContext on the outer node passes the context down to the comparisons under it, and
    // setting None passes that down as well. The tree can thus be used again in another place
    // without keeping the old context.
    QCOMPARE(second->context(), int(ExpressionContext::Condition));
    both->setContext(ExpressionContext::None);
    QVERIFY(both->evaluateBool());
    QCOMPARE(second->context(), int(ExpressionContext::None));

    // A NOT between them stops the context.
    auto* inner = compare(1, var("A"), num(4));
    auto* negation = new NotExpression;
    negation->setOperand(inner);
    std::unique_ptr<NumberBoolExpression> guarded(compare(7, negation, num(1)));
    // The inner node stays outside the condition, so A = 4 is the truth of 4, true; NOT makes it
    // false and the AND is false. Had the context gone through the NOT, 5 = 4 would be false, its
    // negation true, and the AND true.
    guarded->setContext(ExpressionContext::Condition);
    QVERIFY(!guarded->evaluateBool());
    QCOMPARE(inner->context(), int(ExpressionContext::None));
}

void TestExpressions::stringComparisons_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<QByteArray>("left");
    QTest::addColumn<QByteArray>("right");
    QTest::addColumn<int>("context");
    QTest::addColumn<bool>("expected");

    const int cond = ExpressionContext::Condition;
    const int none = ExpressionContext::None;
    QTest::newRow("abc < abd") << 3 << QByteArray("abc") << QByteArray("abd") << cond << true;
    QTest::newRow("ab < abc") << 3 << QByteArray("ab") << QByteArray("abc") << cond << true;
    QTest::newRow("abc < ab") << 3 << QByteArray("abc") << QByteArray("ab") << cond << false;
    // Bytes are ordered from 0 to 255: 0xC3 is 195 and z is 122. Compared as signed characters,
    // 0xC3 would be -61 and come first.
    QTest::newRow("bytes are unsigned") << 4 << QByteArray("\xC3") << QByteArray("z") << cond << true;
    QTest::newRow("<= equal") << 0 << QByteArray("abc") << QByteArray("abc") << cond << true;
    QTest::newRow(">= prefix") << 2 << QByteArray("ab") << QByteArray("abc") << cond << false;
    QTest::newRow("<> differ") << 5 << QByteArray("abc") << QByteArray("abC") << cond << true;
    QTest::newRow("<> equal") << 5 << QByteArray("abc") << QByteArray("abc") << cond << false;
    QTest::newRow("== equal") << 6 << QByteArray("abc") << QByteArray("abc") << none << true;
    QTest::newRow("== prefix") << 6 << QByteArray("ab") << QByteArray("abc") << none << false;
    QTest::newRow("= in condition") << 1 << QByteArray("on") << QByteArray("off") << cond << false;
    QTest::newRow("= elsewhere is right's truth")
        << 1 << QByteArray("on") << QByteArray("off") << none << true;
    // The length is given because the text begins with a zero byte, where QByteArray would
    // otherwise stop and make an empty string. The truth of a string is whether its first byte is
    // there and not 0, so the x after it does not count.
    QTest::newRow("= elsewhere, right starts with 0")
        << 1 << QByteArray("on") << QByteArray("\0x", 2) << none << false;
    QTest::newRow("and, first byte 0 is false")
        << 7 << QByteArray("\0a", 2) << QByteArray("b") << cond << false;
    QTest::newRow("and, both true") << 7 << QByteArray("a") << QByteArray("b") << cond << true;
    QTest::newRow("or, empty is false") << 8 << QByteArray() << QByteArray("\0", 1) << cond << false;
    QTest::newRow("or, one true") << 8 << QByteArray() << QByteArray("b") << cond << true;
    QTest::newRow("xor") << 10 << QByteArray("a") << QByteArray("") << cond << true;
    // Operator 9 gives the truth of its left operand. The test passes no right operand for it, so
    // the empty right column of these rows is not used.
    QTest::newRow("truth of a string") << 9 << QByteArray("a") << QByteArray() << cond << true;
    QTest::newRow("truth of a 0 first byte") << 9 << QByteArray("\0a", 2) << QByteArray() << cond << false;
}

void TestExpressions::stringComparisons()
{
    QFETCH(int, op);
    QFETCH(QByteArray, left);
    QFETCH(QByteArray, right);
    QFETCH(int, context);
    QFETCH(bool, expected);

    ContextFixture fixture;
    std::unique_ptr<NumberBoolExpression> e(
        compare(op, bytesString(left), op == 9 ? nullptr : bytesString(right)));
    e->setContext(context);
    QCOMPARE(e->evaluateBool(), expected);
    QVERIFY(fixture.errors.isEmpty());
}

void TestExpressions::arrayComparisons()
{
    ContextFixture context;
    // As bytes S is "abc" and N is "abd"; they agree in elements 1 and 2 and differ in element 3,
    // 99 against 100. This lets the cases tell a comparison of whole strings from one of first
    // elements.
    addArray(context.ast, "S", TypeCode::Char, codes("abc"));
    addArray(context.ast, "N", TypeCode::Integer, {97, 98, 100});
    addArray(context.ast, "W", TypeCode::WideChar, codes("abc"));
    addNumber(context.ast, "X", TypeCode::Integer, 97);

    struct Case
    {
        const char* name;
        NumberBoolExpression* e;
        bool expected;
    };
    // The type of the left operand decides how two arrays are compared, so swapping S and N
    // changes the answer. In the last case the right side has no value and counts as 0: element 1
    // of N is 97, and 97 > 0 is true.
    const Case cases[] = {
        // Left CHAR: "abc" against the bytes of N, "abd".
        {"CHAR < INTEGER is a string order", compare(3, var("S"), var("N")), true},
        {"CHAR == INTEGER compares the bytes", compare(6, var("S"), var("N")), false},
        // Left INTEGER: element 1 of each, 97 and 97.
        {"INTEGER < CHAR compares element 1", compare(3, var("N"), var("S")), false},
        {"INTEGER == CHAR compares element 1", compare(6, var("N"), var("S")), true},
        {"WIDECHAR is a string too", compare(6, var("W"), text("abc")), true},
        {"string literal against CHAR array", compare(5, text("abc"), var("S")), false},
        {"number against array: element 1", compare(6, num(97), var("S")), true},
        {"array against number: element 1", compare(4, var("N"), num(96)), true},
        {"variable against array variable", compare(6, var("X"), var("S")), true},
        {"array element against number", compare(6, element(var("N"), num(3)), num(100)), true},
        {"array against no value", compare(4, var("N"), new VarExpression), true},
    };
    // The nodes are built in the table as raw pointers, and each is taken over here as its case
    // comes up.
    for (const Case& c : cases) {
        std::unique_ptr<NumberBoolExpression> e(c.e);
        e->setContext(ExpressionContext::Condition);
        if (e->evaluateBool() != c.expected)
            QFAIL(c.name);
    }
    QVERIFY(context.errors.isEmpty());
}

void TestExpressions::directPathLookups()
{
    ContextFixture context;
    addNumber(context.ast, "A", TypeCode::Integer, 5);

    // An unknown name on the right of a number variable is 0, silently.
    std::unique_ptr<NumberBoolExpression> right(compare(4, var("A"), var("nothing")));
    right->setContext(ExpressionContext::Condition);
    QVERIFY(right->evaluateBool());
    QVERIFY(context.errors.isEmpty());

    // On the left it is looked for, reported and the comparison is false.
    std::unique_ptr<NumberBoolExpression> left(compare(3, var("nothing"), var("A")));
    left->setContext(ExpressionContext::Condition);
    QVERIFY(!left->evaluateBool());
    QCOMPARE(context.errors, QStringList{"Failed to find variable NOTHING"});

    // A local of the name hides the global even when it is not a number: the local string
    // "x" (120) is compared with 5, not the global 5.
    context.errors.clear();
    context.ast->addLocalSymbol(makeArray("A", TypeCode::Char, {120}));
    addNumber(context.ast, "B", TypeCode::Integer, 120);
    // Adding the local symbol did not hide anything yet; local names are found from here until
    // leaveLocalScope.
    context.ast->enterLocalScope();
    std::unique_ptr<NumberBoolExpression> hidden(compare(6, var("A"), num(5)));
    hidden->setContext(ExpressionContext::Condition);
    QVERIFY(!hidden->evaluateBool());
    std::unique_ptr<NumberBoolExpression> local(compare(6, var("B"), var("A")));
    QVERIFY(local->evaluateBool());
    context.ast->leaveLocalScope();
    // The same node was false a moment ago and is true now that A is the global 5 again. A node
    // must therefore look its names up at each evaluation and not keep the symbol it found before.
    QVERIFY(hidden->evaluateBool());
    QVERIFY(context.errors.isEmpty());
}

void TestExpressions::devicesAndStructuresNeverCompare()
{
    ContextFixture context;
    auto* d1 = new Device(DeviceAddress(10001, 1, 0));
    d1->setName("D1");
    context.ast->addGlobalSymbol(d1);
    auto* d2 = new Device(DeviceAddress(10002, 1, 0));
    d2->setName("D2");
    context.ast->addGlobalSymbol(d2);
    auto* c1 = new DevChan;
    c1->setName("C1");
    context.ast->addGlobalSymbol(c1);

    // C1 is compared with itself, and still no operator gives true, not even the equalities. The
    // mixed case is left outside a condition: with operator 1 the truth of 10001 would be true
    // between numbers, but a device on the left makes it false.
    for (int op : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10}) {
        std::unique_ptr<NumberBoolExpression> devices(compare(op, var("D1"), var("D2")));
        devices->setContext(ExpressionContext::Condition);
        QVERIFY2(!devices->evaluateBool(), qPrintable(QString::number(op)));
        std::unique_ptr<NumberBoolExpression> structures(compare(op, var("C1"), var("C1")));
        structures->setContext(ExpressionContext::Condition);
        QVERIFY2(!structures->evaluateBool(), qPrintable(QString::number(op)));
        std::unique_ptr<NumberBoolExpression> mixed(compare(op, var("D1"), num(10001)));
        QVERIFY2(!mixed->evaluateBool(), qPrintable(QString::number(op)));
    }
    QVERIFY(context.errors.isEmpty());
}

void TestExpressions::wrongBoolExpression()
{
    ContextFixture context;
    std::unique_ptr<NumberBoolExpression> noLeft(compare(6, nullptr, num(1)));
    QVERIFY(!noLeft->evaluateBool());
    std::unique_ptr<NumberBoolExpression> noRight(compare(3, num(1), nullptr));
    QVERIFY(!noRight->evaluateBool());
    // Operator 9 works on one operand, so a missing right side is no error there. This is why two
    // messages are expected from three nodes.
    std::unique_ptr<NumberBoolExpression> unary(compare(9, num(2), nullptr));
    QVERIFY(unary->evaluateBool());
    QCOMPARE(context.errors, (QStringList{"Wrong bool expression", "Wrong bool expression"}));
}

// ---------------------------------------------------------------- increments

void TestExpressions::incrementDecrement_data()
{
    // `result` is what the expression gives and `raw` is what it leaves in the variable. They
    // differ because the stored number is not narrowed; the narrowing by type happens when it is
    // read.
    QTest::addColumn<bool>("increment");
    QTest::addColumn<bool>("prefix");
    QTest::addColumn<int>("typeCode");
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("result");
    QTest::addColumn<double>("raw");

    const int integer = TypeCode::Integer;
    // 0 - 1 is stored as -1, which an INTEGER reads as 4294967295. In the postfix row after it the
    // old value 0 is given, and the variable ends up the same.
    QTest::newRow("--x INTEGER 0 wraps") << false << true << integer << 0.0 << 4294967295.0 << -1.0;
    QTest::newRow("x-- INTEGER 0 yields 0") << false << false << integer << 0.0 << 0.0 << -1.0;
    QTest::newRow("++x INTEGER max wraps") << true << true << integer << 4294967295.0 << 0.0 << 4294967296.0;
    QTest::newRow("x++ INTEGER max") << true << false << integer << 4294967295.0 << 4294967295.0
                                     << 4294967296.0;
    QTest::newRow("x-- CHAR 0") << false << false << int(TypeCode::Char) << 0.0 << 0.0 << -1.0;
    QTest::newRow("++x CHAR 255") << true << true << int(TypeCode::Char) << 255.0 << 0.0 << 256.0;
    // 2147483647 + 1 is stored as 2147483648. Read as a signed 32-bit number this is -2147483648,
    // which is what the prefix form gives.
    QTest::newRow("++x SINTEGER max")
        << true << true << int(TypeCode::SInteger) << 2147483647.0 << -2147483648.0 << 2147483648.0;
    // The step starts from the value as read, not as stored: 3.7 reads as 3 in an INTEGER, and 3 +
    // 1 is 4. Stepping the raw value would leave 4.7.
    QTest::newRow("++x steps from narrowed 3.7") << true << true << integer << 3.7 << 4.0 << 4.0;
    QTest::newRow("--x DOUBLE") << false << true << int(TypeCode::Double) << 1.5 << 0.5 << 0.5;
    QTest::newRow("x++ DOUBLE") << true << false << int(TypeCode::Double) << -0.25 << -0.25 << 0.75;
}

void TestExpressions::incrementDecrement()
{
    QFETCH(bool, increment);
    QFETCH(bool, prefix);
    QFETCH(int, typeCode);
    QFETCH(double, start);
    QFETCH(double, result);
    QFETCH(double, raw);

    ContextFixture context;
    Double* x = addNumber(context.ast, "X", typeCode, start);
    ExprPtr e;
    if (increment) {
        auto* inc = new IncExpression;
        inc->setPrefix(prefix);
        // The symbol is named X and the reference x: names given to a node in lower case find it.
        inc->setVariable(var("x"));
        e.reset(inc);
    } else {
        auto* dec = new DecExpression;
        dec->setPrefix(prefix);
        dec->setVariable(var("x"));
        e.reset(dec);
    }
    QCOMPARE(evalNumber(e.get()), result);
    QCOMPARE(x->rawValue(), raw);
    QVERIFY(context.errors.isEmpty());
}

void TestExpressions::incrementDecrementFailures()
{
    ContextFixture context;
    addNumber(context.ast, "N", TypeCode::Integer, 1);
    addArray(context.ast, "S", TypeCode::Char, codes("a"));

    DecExpression noOperand;
    QCOMPARE(noOperand.evaluateNumber(), 0.0);
    IncExpression noIncOperand;
    QCOMPARE(noIncOperand.evaluateNumber(), 0.0);
    QCOMPARE(context.errors, (QStringList{"Wrong -- expression", "Wrong ++ expression"}));

    // Operands are checked when they are set, and again at every evaluation.
    context.errors.clear();
    // Setting an operand reports "is not defined" while evaluating reports "Failed to find", so
    // the two lists show which of the two moments gave a message. A name that is empty gives the
    // node's own message both times.
    IncExpression unknown;
    unknown.setVariable(var("missing"));
    DecExpression array;
    array.setVariable(var("S"));
    DecExpression empty;
    empty.setVariable(var(""));
    QCOMPARE(context.errors, (QStringList{"Variable MISSING is not defined", "Variable S is not defined",
                                          "Wrong -- expression"}));
    context.errors.clear();
    QCOMPARE(unknown.evaluateNumber(), 0.0);
    QCOMPARE(array.evaluateNumber(), 0.0);
    QCOMPARE(empty.evaluateNumber(), 0.0);
    QCOMPARE(context.errors, (QStringList{"Failed to find variable MISSING", "Failed to find variable S",
                                          "Wrong -- expression"}));

    // A local that is not a number leaves the global of the name to be stepped.
    context.errors.clear();
    Double* global = addNumber(context.ast, "G", TypeCode::Integer, 10);
    context.ast->addLocalSymbol(makeArray("G", TypeCode::Char, {1}));
    auto* localNumber = new Double(TypeCode::Integer, 20);
    localNumber->setName("L");
    context.ast->addLocalSymbol(localNumber);
    Double* globalL = addNumber(context.ast, "L", TypeCode::Integer, 30);
    context.ast->enterLocalScope();
    IncExpression onG;
    onG.setVariable(var("G"));
    // Nothing sets the prefix flag here, and the result is the stepped value, 11 from 10. A new
    // node thus behaves as ++x.
    QCOMPARE(onG.evaluateNumber(), 11.0);
    QCOMPARE(global->value(), 11.0);
    IncExpression onL;
    onL.setVariable(var("L"));
    QCOMPARE(onL.evaluateNumber(), 21.0);
    QCOMPARE(localNumber->value(), 21.0);
    // Where the local is a number it is the one stepped, 20 to 21, and the global L of the same
    // name keeps its 30.
    QCOMPARE(globalL->value(), 30.0);
    context.ast->leaveLocalScope();
    QVERIFY(context.errors.isEmpty());
}

void TestExpressions::incrementLeavesPersistenceAlone()
{
    ContextFixture context;
    StorageManager* storage = context.ast->storageManager();
    QVERIFY(storage);
    // A file left by an earlier test or run would make the last check fail for no reason, so it is
    // removed before anything is stepped.
    QFile::remove(storage->nonVolatilePath());
    Double* kept = addNumber(context.ast, "KEPT", TypeCode::Integer, 1);
    // Marks the variable as one that is kept over a restart. Stepping it must still change just
    // the value in memory: the file must not have appeared once the expression has been evaluated.
    kept->setStorage(StorageClass::NonVolatile);

    IncExpression e;
    e.setVariable(var("KEPT"));
    QCOMPARE(e.evaluateNumber(), 2.0);
    QVERIFY(!QFile::exists(storage->nonVolatilePath()));
}

// The compiler lets "5++" through only as a node whose operand is not a variable; the reader
// drops such an operand and the node reports at build time and at every evaluation.
void TestExpressions::incrementOfAConstantOperand()
{
    ContextFixture context;
    ExprPtr five(num(5));
    const QByteArray bytes = streamBytes([&](QDataStream& out) {
        // The fields must be written in the order the reader takes them, with the constant 5 last
        // as the operand. setVariable cannot be used for this, since the test needs the operand to
        // arrive through the reader.
        out << true << qint32(ExpressionTag::Inc) << true;
        writeExpression(out, five.get());
    });
    ExprPtr e(readBack(bytes));
    auto* inc = nodeCast<IncExpression*>(e.get());
    QVERIFY(inc);
    QVERIFY(!inc->variable());
    QCOMPARE(inc->evaluateNumber(), 0.0);
    // The first message comes from reading the node and the second from evaluating it.
    QCOMPARE(context.errors, (QStringList{"Wrong ++ expression", "Wrong ++ expression"}));
}

// ---------------------------------------------------------------- references and literals

void TestExpressions::variables()
{
    ContextFixture context;
    // A CHAR reads 300 as 300 - 256 = 44. The symbol keeps its raw 300, and the end of the test
    // relies on that by expecting 44 from it again.
    Double* number = addNumber(context.ast, "COUNT", TypeCode::Char, 300);
    Array* array = addArray(context.ast, "LIST", TypeCode::Integer, {10, 20});
    array->setMaxLength(5);
    auto* pair = new DevChan;
    pair->setName("PAIR");
    pair->setChannel(12);
    context.ast->addGlobalSymbol(pair);

    VarExpression e;
    e.setName("count");
    const ValueRef copy = e.evaluate();
    auto* copied = qobject_cast<Double*>(copy.data());
    QVERIFY(copied);
    QVERIFY(copied != number);
    QCOMPARE(copied->value(), 44.0);
    // Writing to the result must not reach the variable: evaluating a name gives a copy that
    // belongs to the caller.
    copied->setValue(1);
    QCOMPARE(number->rawValue(), 300.0);

    ExprPtr second(element(var("LIST"), num(2)));
    QCOMPARE(numberOf(second->evaluate()), 20.0);
    // Two elements exist but the maximum is 5, so element 4 is in range and reads as 0. Element 6
    // is past the maximum and gives no value, and no message either.
    ExprPtr onDemand(element(var("LIST"), num(4)));
    QCOMPARE(numberOf(onDemand->evaluate()), 0.0);
    ExprPtr outside(element(var("LIST"), num(6)));
    QVERIFY(!outside->evaluate());
    ExprPtr ofUnknown(element(var("NOTHING"), num(1)));
    QVERIFY(!ofUnknown->evaluate());
    ExprPtr channel(member(var("PAIR"), "channel"));
    QCOMPARE(numberOf(channel->evaluate()), 12.0);
    ExprPtr missingMember(member(var("PAIR"), "colour"));
    QVERIFY(!missingMember->evaluate());
    QVERIFY(context.errors.isEmpty());

    VarExpression unknown;
    unknown.setName("nothing");
    QVERIFY(!unknown.evaluate());
    VarExpression empty;
    QVERIFY(!empty.evaluate());
    // Just the unknown name reports; the expression with an empty name gives no value silently.
    // The name appears in upper case because setName was given "nothing" and changed it.
    QCOMPARE(context.errors, QStringList{"Failed to find variable NOTHING"});

    // Messages quote the name as the program object holds it.
    const QByteArray bytes =
        streamBytes([](QDataStream& out) { out << true << qint32(ExpressionTag::Var) << QString("Lower"); });
    context.errors.clear();
    ExprPtr read(readBack(bytes));
    QVERIFY(!read->evaluate());
    QCOMPARE(context.errors, QStringList{"Failed to find variable Lower"});

    // Local first while the local scope is on.
    auto* local = new Double(TypeCode::Integer, 7);
    local->setName("COUNT");
    context.ast->addLocalSymbol(local);
    context.ast->enterLocalScope();
    // The same node that gave the global's 44 now gives the local's 7, and goes back to 44 after
    // the scope ends. The lookup is done anew at each evaluation.
    QCOMPARE(numberOf(e.evaluate()), 7.0);
    context.ast->leaveLocalScope();
    QCOMPARE(numberOf(e.evaluate()), 44.0);
}

// The results belong to the shared reference alone, so one that outlives the context is still
// deleted exactly once.
void TestExpressions::resultsOutliveTheContext()
{
    // Declared outside the block so that they are released after the fixture is gone.
    ValueRef number;
    ValueRef device;
    ValueRef text;
    {
        ContextFixture context;
        addArray(context.ast, "NAME", TypeCode::Char, codes("hi"));
        auto* d = new Device(DeviceAddress(7, 1, 0));
        DeviceExpr deviceExpr;
        deviceExpr.setDevice(d);
        VarExpression nameExpr;
        nameExpr.setName("NAME");
        ExprPtr sum(arith('+', num(1), num(2)));
        number = sum->evaluate();
        device = deviceExpr.evaluate();
        text = nameExpr.evaluate();
        // A QObject with a parent is deleted by it. If the result had the context as its parent,
        // it would be deleted with the context and then again when the reference lets go.
        QVERIFY(!device->parent());
        QVERIFY(!text->parent());
    }
    QCOMPARE(numberOf(number), 3.0);
    QCOMPARE(qobject_cast<Device*>(device.data())->address(), DeviceAddress(7, 1, 0));
    QCOMPARE(bytesOf(text), QByteArray("hi"));
}

void TestExpressions::stringLiterals()
{
    ContextFixture context;
    addArray(context.ast, "TAIL", TypeCode::Char, codes("yz"));

    StringExpression literal;
    // Two characters, but the second takes two bytes in UTF-8. The array holds one element per
    // byte, hence a length of 3 and 195, which is 0xC3, as element 2.
    literal.setText(QString::fromUtf8("A\xC3\xA9"));
    const ValueRef value = literal.evaluate();
    auto* array = qobject_cast<Array*>(value.data());
    QVERIFY(array);
    QVERIFY(!array->parent());
    QCOMPARE(array->typeCode(), int(TypeCode::Char));
    QCOMPARE(array->length(), 3);
    QCOMPARE(array->declaredMaxLength(), 3);
    QCOMPARE(qobject_cast<Double*>(array->storedElement(2))->rawValue(), 195.0);
    QCOMPARE(bytesOf(value), QByteArray("A\xC3\xA9"));

    StringExpression parts;
    // The parts are joined in order: 72 is H, then i, then the two bytes of TAIL. The null part
    // adds nothing, and 300 narrows to 44, a comma. That makes 1 + 1 + 2 + 0 + 1 = 5 elements.
    parts.setList(exprList({num(72), text("i"), var("TAIL"), nullptr, num(300)}));
    const ValueRef built = parts.evaluate();
    auto* builtArray = qobject_cast<Array*>(built.data());
    QCOMPARE(builtArray->length(), 5);
    QCOMPARE(builtArray->declaredMaxLength(), 5);
    // The part keeps its number; the CHAR element reads it narrowed.
    auto* last = qobject_cast<Double*>(builtArray->storedElement(5));
    QCOMPARE(last->rawValue(), 300.0);
    QCOMPARE(last->value(), 44.0);
    QCOMPARE(last->typeCode(), int(TypeCode::Char));
    QCOMPARE(parts.toBytes(), QByteArray("Hiyz,"));

    // A node with neither text nor list and one with an empty text behave alike. Both give an
    // array of length 0 and not a null value, so code that uses the result finds a CHAR array in
    // either case.
    for (StringExpression* empty : {new StringExpression, text(QString())}) {
        std::unique_ptr<StringExpression> owner(empty);
        const ValueRef none = empty->evaluate();
        auto* emptyArray = qobject_cast<Array*>(none.data());
        QVERIFY(emptyArray);
        QCOMPARE(emptyArray->typeCode(), int(TypeCode::Char));
        QCOMPARE(emptyArray->length(), 0);
        QCOMPARE(emptyArray->declaredMaxLength(), 0);
        QVERIFY(emptyArray->elements().empty());
    }

    StringExpression rounded;
    // Each part becomes an integer and then its low byte: -1 gives 0xFF, 256 gives 0,
    // 2.99999999995 goes up to 3 and 2.99999 is cut to 2. The expected text states its length
    // because of the zero byte in it.
    rounded.setList(exprList({num(-1), num(256), num(2.99999999995), num(2.99999)}));
    QCOMPARE(rounded.toBytes(), QByteArray("\xFF\x00\x03\x02", 4));
    QVERIFY(context.errors.isEmpty());
}

void TestExpressions::stringAsNumber_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<double>("expected");

    QTest::newRow("A") << QByteArray("AB") << 65.0;
    // As a number a string is its first byte, taken as signed: 200 - 256 = -56. This differs from
    // string comparisons, where bytes count from 0 to 255.
    QTest::newRow("0xFF is -1") << QByteArray("\xFF") << -1.0;
    QTest::newRow("200 is -56") << QByteArray("\xC8") << -56.0;
    QTest::newRow("empty is 0") << QByteArray() << 0.0;
}

void TestExpressions::stringAsNumber()
{
    QFETCH(QByteArray, bytes);
    QFETCH(double, expected);

    ContextFixture context;
    std::unique_ptr<StringExpression> parts(bytesString(bytes));
    // Starts as false so that the check below proves that evalNumber set it. An empty string is a
    // number too, 0, and not a failed operand.
    bool ok = false;
    QCOMPARE(evalNumber(parts.get(), &ok), expected);
    QVERIFY(ok);
    ExprPtr sum(arith('+', bytesString(bytes), num(1)));
    QCOMPARE(evalNumber(sum.get()), expected + 1);
    QVERIFY(context.errors.isEmpty());
}

void TestExpressions::expressionListNumbers()
{
    ContextFixture context;
    Array* values = addArray(context.ast, "V", TypeCode::Integer, {1, 2});
    // A device placed among the numbers, to see that an element which is no number is passed over
    // and does not become a 0.
    values->setElement(3, new Device);
    values->setLength(3);
    auto* d = new Device;
    d->setName("DV");
    context.ast->addGlobalSymbol(d);

    std::unique_ptr<ExpressionList> l(
        exprList({num(5), nullptr, var("V"), var("DV"), new CallExpression, arith('*', num(2), num(4))}));
    // The 5 comes from the constant, 1 and 2 from the array V, 0 from the call and 8 from the
    // product. The null part, the device inside V and the variable DV add nothing. The list of
    // numbers can therefore be longer or shorter than the list of parts.
    QCOMPARE(l->numbers(), (QVector<double>{5, 1, 2, 0, 8}));
    QCOMPARE(l->size(), 6);
    // An index past either end gives null and not a failure, so callers can ask for an optional
    // argument without looking at the size first.
    QVERIFY(!l->at(6));
    QVERIFY(!l->at(-1));
}

void TestExpressions::deviceLiterals()
{
    ContextFixture context;
    auto* named = new Device(DeviceAddress(10001, 2, 3));
    named->setName("PANEL");
    context.ast->addGlobalSymbol(named);
    auto* devices = new Array;
    devices->setName("DEVS");
    devices->setTypeCode(TypeCode::Device);
    devices->setElement(1, new Device(DeviceAddress(1, 1, 0)));
    devices->setElement(2, new Device(DeviceAddress(2, 1, 0)));
    devices->setLength(2);
    context.ast->addGlobalSymbol(devices);
    auto* pair = new DevChan;
    pair->setName("BUTTON");
    pair->device()->setAddress(DeviceAddress(128, 1, 0));
    context.ast->addGlobalSymbol(pair);

    // The address of minus ones stands for "no device" and equals none of the expected addresses.
    auto addressOf = [](const ValueRef& value) {
        auto* device = qobject_cast<Device*>(value.data());
        return device ? device->address() : DeviceAddress(-1, -1, -1);
    };

    DeviceExpr literal;
    auto* node = new Device(DeviceAddress(5001, 4, 0));
    literal.setDevice(node);
    const ValueRef copy = literal.evaluate();
    QCOMPARE(addressOf(copy), DeviceAddress(5001, 4, 0));
    // Evaluating hands out a copy, so changing the result cannot change the literal held in the
    // tree.
    QVERIFY(copy.data() != node);

    DeviceExpr byName;
    byName.setDevice(var("panel"));
    QCOMPARE(addressOf(byName.evaluate()), DeviceAddress(10001, 2, 3));
    DeviceExpr byElement;
    byElement.setDevice(element(var("DEVS"), num(2)));
    QCOMPARE(addressOf(byElement.evaluate()), DeviceAddress(2, 1, 0));
    DeviceExpr byMember;
    byMember.setDevice(member(var("BUTTON"), "DEVICE"));
    QCOMPARE(addressOf(byMember.evaluate()), DeviceAddress(128, 1, 0));
    QVERIFY(context.errors.isEmpty());

    // A reference hands on what the reference gives, message included.
    DeviceExpr unknown;
    unknown.setDevice(var("nowhere"));
    QVERIFY(!unknown.evaluate());
    QCOMPARE(context.errors, QStringList{"Failed to find variable NOWHERE"});

    DeviceExpr empty;
    QVERIFY(!empty.evaluate());
    DeviceExpr other;
    other.setDevice(num(1));
    QVERIFY(!other.evaluate());
    DeviceExpr twoParts;
    // A literal needs exactly three parts. A list of two or four gives no value, as does a
    // DeviceExpr with nothing set or one that holds a plain number.
    twoParts.setDevice(exprList({num(10001), num(1)}));
    QVERIFY(!twoParts.evaluate());
    DeviceExpr fourParts;
    fourParts.setDevice(exprList({num(1), num(1), num(0), num(0)}));
    QVERIFY(!fourParts.evaluate());
}

void TestExpressions::deviceListParts_data()
{
    QTest::addColumn<QVector<double>>("parts");
    QTest::addColumn<DeviceAddress>("expected");
    QTest::addColumn<QString>("error");

    const double none = std::numeric_limits<double>::quiet_NaN(); // stands for a non-number part
    QTest::newRow("10001:1:0") << QVector<double>{10001, 1, 0} << DeviceAddress(10001, 1, 0) << QString();
    QTest::newRow("parts round by toInteger")
        << QVector<double>{5.99999999995, 2.2, 1} << DeviceAddress(6, 2, 1) << QString();
    // The middle part is no number and is left out: the port keeps the 1 that a new address starts
    // with. The row after it shows the full start value, 0:1:0.
    QTest::newRow("non-number port stays 1")
        << QVector<double>{33, none, 2} << DeviceAddress(33, 1, 2) << QString();
    QTest::newRow("all non-numbers") << QVector<double>{none, none, none} << DeviceAddress(0, 1, 0)
                                     << QString();
    QTest::newRow("negative number refused")
        << QVector<double>{-3, 1, 0} << DeviceAddress(0, 1, 0) << QString("Device id cannot be less than 0");
    // A refused part keeps its start value while the others are still taken: device 7 is set and
    // the port stays 1.
    QTest::newRow("negative port refused") << QVector<double>{7, -1, 0} << DeviceAddress(7, 1, 0)
                                           << QString("Device port id cannot be negative");
    // This is 2 to the 32nd plus 11. Cut to 32 bits it would become 11, the number of some other
    // device; it is held at the largest int instead.
    QTest::newRow("huge number does not wrap")
        << QVector<double>{4294967297.0 + 10, 1, 0} << DeviceAddress(std::numeric_limits<int>::max(), 1, 0)
        << QString();
    // Here a cut to 32 bits would give 0, which would be accepted without a message. The sign has
    // to be looked at before the number is made smaller.
    QTest::newRow("hugely negative is refused")
        << QVector<double>{-4294967296.0, 1, 0} << DeviceAddress(0, 1, 0)
        << QString("Device id cannot be less than 0");
}

void TestExpressions::deviceListParts()
{
    QFETCH(QVector<double>, parts);
    QFETCH(DeviceAddress, expected);
    QFETCH(QString, error);

    ContextFixture context;
    auto* l = new ExpressionList;
    // A NaN becomes a null part, which still takes its place in the list. The list keeps three
    // parts, so the literal is not refused for its length.
    for (double part : parts)
        l->append(std::isnan(part) ? nullptr : static_cast<Expression*>(num(part)));
    DeviceExpr e;
    e.setDevice(l);
    const ValueRef value = e.evaluate();
    auto* device = qobject_cast<Device*>(value.data());
    QVERIFY(device);
    QVERIFY(!device->parent());
    QCOMPARE(device->address(), expected);
    QCOMPARE(context.errors, error.isEmpty() ? QStringList() : QStringList{error});
}

void TestExpressions::functionCalls()
{
    ContextFixture context;
    auto* twice = new DoublingFunction("twice", true);
    context.ast->addFunction(twice);
    auto* silent = new DoublingFunction("silent", false);
    context.ast->addFunction(silent);

    FuncCallExpression call;
    // The function was registered as "twice", so this also checks that calls find it in any mix of
    // upper and lower case.
    call.setName("Twice");
    call.setArguments(exprList({num(21)}));
    QCOMPARE(numberOf(call.evaluate()), 42.0);
    QVERIFY(twice->sawArguments);

    // Used as a number, each evaluation calls again.
    auto* inner = new FuncCallExpression;
    inner->setName("twice");
    inner->setArguments(exprList({num(5)}));
    ExprPtr sum(arith('+', inner, num(1)));
    QCOMPARE(evalNumber(sum.get()), 11.0);
    // One call came from the first expression and one from the sum. A count of 3 would mean that
    // reading the operand as a number ran the function twice, with any side effect done twice.
    QCOMPARE(twice->calls, 2);

    // No arguments: the function is handed none.
    FuncCallExpression bare;
    bare.setName("twice");
    QCOMPARE(numberOf(bare.evaluate()), 0.0);
    QVERIFY(!twice->sawArguments);
    QVERIFY(context.warnings.isEmpty());

    FuncCallExpression noResult;
    noResult.setName("silent");
    // The caller still gets a number, a Double of 0, so an expression around the call can go on.
    // The missing result is a warning and not an error.
    const ValueRef zero = noResult.evaluate();
    QCOMPARE(numberOf(zero), 0.0);
    QCOMPARE(zero->typeCode(), int(TypeCode::Double));
    QCOMPARE(silent->calls, 1);
    QCOMPARE(context.warnings, QStringList{"Function SILENT has no return value"});

    FuncCallExpression unknown;
    unknown.setName("nowhere");
    QVERIFY(!unknown.evaluate());
    // The count is still the 1 from before: an unknown function gives no value and adds neither a
    // warning nor an error.
    QCOMPARE(context.warnings.size(), 1);
    QVERIFY(context.errors.isEmpty());
}

void TestExpressions::callExpressionRunsNothing()
{
    ContextFixture context;
    auto* routine = new CountingRoutine("beep");
    // The routine is registered, so the count of 0 below is not just the effect of a name that
    // could not be found.
    context.ast->addCall(routine);

    CallExpression e;
    e.setName("beep");
    e.setArguments(exprList({num(1)}));
    const ValueRef value = e.evaluate();
    QCOMPARE(numberOf(value), 0.0);
    QCOMPARE(value->typeCode(), int(TypeCode::Double));
    QCOMPARE(routine->calls, 0);
}

void TestExpressions::buttonExpressionNamingNoChannelIsFalse()
{
    ContextFixture context;
    // A number names neither a device nor a channel: false, without a query or a message.
    ButtonExpression e;
    e.addItem(num(1));
    QVERIFY(!e.evaluateBool());
    QVERIFY(context.errors.isEmpty());
}

// ---------------------------------------------------------------- declarators

void TestExpressions::declarators()
{
    ContextFixture context;
    addNumber(context.ast, "SIZE", TypeCode::Integer, 4);

    // The outer node holds the last index, so this is GRID[3][SIZE]. The array is built from the
    // innermost base outwards: 3 belongs to the grid and 4, read from SIZE, to its rows.
    ExprPtr twoLevels(element(element(var("grid"), num(3)), var("SIZE")));
    // The array has the ast as its parent, yet the test may own it too: deleting a QObject takes
    // it off its parent's list. It must go before the context does, which the order of declaration
    // ensures.
    std::unique_ptr<Array> grid(makeArrayFromDeclarator(twoLevels.get()));
    QVERIFY(grid);
    QCOMPARE(grid->parent(), static_cast<QObject*>(context.ast));
    QCOMPARE(grid->name(), QString("GRID"));
    QCOMPARE(grid->declaredMaxLength(), 3);
    // Row 1 exists from the start and carries the size of the rows. storedElement looks without
    // creating anything, which is why it is used here, while element(3) below makes the row.
    auto* row = qobject_cast<Array*>(grid->storedElement(1));
    QVERIFY(row);
    QCOMPARE(row->parent(), static_cast<QObject*>(grid.get()));
    QCOMPARE(row->declaredMaxLength(), 4);
    QVERIFY(row->elements().empty());
    // Other rows are made on use, shaped like the first.
    auto* third = qobject_cast<Array*>(grid->element(3));
    QVERIFY(third);
    QCOMPARE(third->declaredMaxLength(), 4);

    // This stands for CUBE[2][3][]: the middle size goes up to 3, as other integer operands do,
    // and a missing index gives the innermost level a maximum of 0.
    ExprPtr threeLevels(element(element(element(var("cube"), num(2)), num(2.99999999995)), nullptr));
    std::unique_ptr<Array> cube(makeArrayFromDeclarator(threeLevels.get()));
    QVERIFY(cube);
    QCOMPARE(cube->declaredMaxLength(), 2);
    auto* middle = qobject_cast<Array*>(cube->storedElement(1));
    QCOMPARE(middle->declaredMaxLength(), 3);
    auto* innermost = qobject_cast<Array*>(middle->storedElement(1));
    QVERIFY(innermost);
    QCOMPARE(innermost->declaredMaxLength(), 0);

    ExprPtr computed(element(var("flat"), arith('+', num(2), num(3))));
    std::unique_ptr<Array> flat(makeArrayFromDeclarator(computed.get()));
    QCOMPARE(flat->declaredMaxLength(), 5);
    // With one level there is no row to take a shape from, so nothing is made in advance.
    QVERIFY(flat->elements().empty());

    ExprPtr plain(var("single"));
    std::unique_ptr<Array> single(makeArrayFromDeclarator(plain.get()));
    QVERIFY(single);
    QCOMPARE(single->declaredMaxLength(), 0);
    QVERIFY(context.errors.isEmpty());
}

void TestExpressions::declaratorFailures_data()
{
    // The shape is a number because the tree itself is built in the test, over that row's own
    // fixture. Each number names a case of the switch there.
    QTest::addColumn<int>("shape");
    QTest::addColumn<QString>("error");

    // 2.5 is refused as a size, though 2.99999999995 is taken as 3 in declarators(). A size has to
    // be an integer, or as good as one.
    QTest::newRow("A[2.5]") << 0 << QString("Wrong array index");
    QTest::newRow("A[3][unknown]") << 1 << QString("Wrong array index");
    QTest::newRow("chain ends in a constant") << 2 << QString("Wrong array expression");
    QTest::newRow("chain ends in nothing") << 3 << QString("Wrong array expression");
    QTest::newRow("no declarator") << 4 << QString("Wrong array expression");
    QTest::newRow("member base") << 5 << QString("Wrong array expression");
}

void TestExpressions::declaratorFailures()
{
    QFETCH(int, shape);
    QFETCH(QString, error);

    ContextFixture context;
    ExprPtr declarator;
    switch (shape) {
    case 0:
        declarator.reset(element(var("A"), num(2.5)));
        break;
    case 1:
        declarator.reset(element(element(var("A"), num(3)), var("unknown")));
        break;
    case 2:
        declarator.reset(element(num(1), num(3)));
        break;
    case 3:
        declarator.reset(element(nullptr, num(3)));
        break;
    case 5:
        declarator.reset(element(member(var("A"), "B"), num(3)));
        break;
    // Shape 4 comes here and leaves the declarator null, which must be reported like a broken
    // chain.
    default:
        break;
    }
    // Arrays made from a declarator get the ast as their parent, so counting its children before
    // and after shows whether one was left behind. This matters for A[3][unknown], where one of
    // the two indexes is good.
    const int children = context.ast->children().size();
    QVERIFY(!makeArrayFromDeclarator(declarator.get()));
    QCOMPARE(context.errors, QStringList{error});
    // Nothing half-built is left with the context.
    QCOMPARE(context.ast->children().size(), children);
}

// ---------------------------------------------------------------- a compiled program

// Elements, members and variables read where they stand (operands, conditions, SWITCH) give
// what reading their copies gives, and rows made on first use stay rows of their own.
void TestExpressions::referencesReadInPlace()
{
    // The values are picked so that a read which skips the type shows up. MARK is given 300 and U
    // 257, and the conditions and cases look for 44 and 1, what a CHAR reads from them. G[2] is
    // not written anywhere in the program and is read to see that it is a row of its own.
    CompiledProgram program(R"yts(PROGRAM_NAME = 'in place'
DEFINE_TYPE
STRUCTURE ZONE
{
    LONG LEVEL
    CHAR MARK
}
DEFINE_VARIABLE
LONG G[3][4]
ZONE Z[2]
CHAR U
LONG SUM
LONG BLANK
LONG KEPT
LONG CMP
LONG SW
LONG WRAP
DOUBLE HALF
DEFINE_START
G[1][1] = 300
G[1][2] = 7
G[3][4] = 70000
SUM = G[3][4] + G[1][1] * 2
BLANK = G[2][1]
KEPT = G[2][2]
Z[2].LEVEL = 600
Z[2].MARK = 300
IF (Z[2].LEVEL > 500)
{
    IF (Z[2].MARK = 44)
        CMP = 1
}
U = 257
SWITCH (G[3][4])
{
    CASE 70000: SW = 1
    DEFAULT: SW = 2
}
SWITCH (Z[2].MARK)
{
    CASE 44: SW = SW + 10
}
SWITCH (U)
{
    CASE 1: SW = SW + 100
}
Z[1].LEVEL = -1
(* A copy of a LONG holding -1 keeps 18446744073709551615 and reads it as 2 to the 63rd. *)
HALF = 4294967296.0 * 2147483648.0
IF (Z[1].LEVEL = HALF)
    WRAP = 1
)yts");
    QVERIFY(program.isLoaded());
    // Stray::None means that the start list ran to its end and no jump was left over that belongs
    // to an outer construct.
    QCOMPARE(ControlFlow::runBody(program.ast()->startList()), ControlFlow::Stray::None);
    QCOMPARE(program.context->errors, QStringList());
    // G[3][4] is 70000 and G[1][1] is 300, so the sum is 70000 + 300 * 2 = 70600.
    QCOMPARE(program.number("SUM"), 70600.0);
    QCOMPARE(program.number("BLANK"), 0.0);
    // Row 2 was never written: nothing of row 1 shows through it.
    QCOMPARE(program.number("KEPT"), 0.0);
    QCOMPARE(program.number("CMP"), 1.0);
    // One digit for each SWITCH: 1 for the element 70000, 10 for the member that reads as 44 and
    // 100 for the variable that reads as 1. A wrong digit tells which kind of reference failed.
    QCOMPARE(program.number("SW"), 111.0);
    QCOMPARE(program.number("WRAP"), 1.0);
}

// Elements of rows reached through other elements, of three levels and of rows made on first
// use, read and written in loops bounded by constants, give what the language says.
void TestExpressions::elementsOfRowsInLoops()
{
    // The first loop fills G[R][C] with R * 10 + C, and the second runs the rows backwards and
    // weights each by its number, so that mixed-up rows change the total. The later statements use
    // elements as indexes, touch rows of CUBE for the first time and then read narrowed values.
    CompiledProgram program(R"yts(PROGRAM_NAME = 'rows in loops'
DEFINE_CONSTANT
ROWS = 3
COLUMNS = 4
DEFINE_VARIABLE
LONG G[ROWS][COLUMNS]
SINTEGER S[2][2]
INTEGER CUBE[2][2][3]
INTEGER PICK[2]
LONG R
LONG C
LONG TOTAL
LONG STEPS
LONG VIA
LONG DEEP
LONG NEGATIVE
CHAR M[2][2]
LONG NARROW
DOUBLE WRAPPED
DEFINE_START
FOR (R = 1; R <= ROWS; R++)
{
    FOR (C = 1; C <= COLUMNS; C++)
        G[R][C] = R * 10 + C
}
FOR (R = ROWS; R >= 1; R--)
{
    FOR (C = 1; C <= COLUMNS; C++)
    {
        TOTAL = TOTAL + G[R][C] * R
        STEPS++
    }
}
PICK[1] = 2
PICK[2] = 3
G[PICK[1]][PICK[2]] = G[PICK[2]][PICK[1]] + 1000
VIA = G[2][3]
CUBE[2][PICK[1]][3] = 70000
CUBE[1][1][1] = CUBE[2][2][3] + 1
DEEP = CUBE[1][1][1] + CUBE[2][1][2]
S[2][1] = 40000
NEGATIVE = S[2][1]
M[2][2] = 300
NARROW = M[2][2]
G[1][1] = -1
WRAPPED = G[1][1]
)yts");
    QVERIFY(program.isLoaded());
    QCOMPARE(ControlFlow::runBody(program.ast()->startList()), ControlFlow::Stray::None);
    QCOMPARE(program.context->errors, QStringList());
    // Row r sums to 40r + 10: 50 + 2 * 90 + 3 * 130.
    QCOMPARE(program.number("TOTAL"), 620.0);
    // Three rows of four columns. A loop that ran once too often or too seldom would show here
    // even if the total happened to fit.
    QCOMPARE(program.number("STEPS"), 12.0);
    // PICK[1] is 2 and PICK[2] is 3, so G[2][3] is set to G[3][2] + 1000 = 32 + 1000. Mixing up
    // the two indexes would read 23 instead of 32. The assignment comes after the loops, so it
    // does not change the total.
    QCOMPARE(program.number("VIA"), 1032.0);
    // An INTEGER holds 70000 as it is; a SINTEGER's 40000 reads back as it is too.
    QCOMPARE(program.number("DEEP"), 70001.0);
    QCOMPARE(program.number("NEGATIVE"), 40000.0);
    // Elements held inline read through their type code.
    QCOMPARE(program.number("NARROW"), 44.0);
    // The LONG holds -1 and reads as 2 to the 64th less 1. A double cannot hold that number
    // exactly; the literal here and the value read both round to 2 to the 64th, so they compare
    // equal.
    QCOMPARE(program.number("WRAPPED"), 18446744073709551615.0);
}

// Makes the main function, with an application object that needs no display. The moc output is
// included after it because the class with Q_OBJECT is declared in this source and not in a
// header.
QTEST_GUILESS_MAIN(TestExpressions)
#include "tst_expressions.moc"
