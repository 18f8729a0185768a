/*
 * Checks the numeric built-ins: their results, their behaviour on bad arguments and the range and
 * repeatability of the random numbers. The data functions supply function names and arguments as
 * script text, and the matching tests look the function up in a fresh context, call it and inspect
 * its stored result and the collected errors. The rule behind them is that a successful call
 * stores a new result object, while a failed one leaves the previous object in place.
 */
#include "builtintest.h"

#include "builtins/mathfuncs.h"

#include <QSet>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace BuiltinTest;

class TestMathFuncs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { prepareTestProcess(); }
    void cleanupTestCase() { ObjectPools::destroy(); }

    void results_data();
    void results();
    void failuresKeepResult_data();
    void failuresKeepResult();
    void randomRange_data();
    void randomRange();
    void randomSequenceRepeats();
    void failedCallInExpressionYieldsPreviousResult();
};

// Arguments are script source text, with strings in single quotes and variables starting with '$'.
// The variables need defineStandardGlobals, which results() calls first.
void TestMathFuncs::results_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<double>("expected");

    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    QTest::newRow("abs negative") << "abs_value" << QStringList{"-2.5"} << 2.5;
    QTest::newRow("abs positive") << "abs_value" << QStringList{"3"} << 3.0;
    // 'A' is 65 in ASCII, and the rest of the string has no influence.
    QTest::newRow("abs string is its first byte") << "abs_value" << QStringList{"'Abc'"} << 65.0;
    // A value above 127 shows that the character counts as unsigned. Read as a signed byte, 233
    // would be -23 and the result 23.
    QTest::newRow("abs char variable") << "abs_value" << QStringList{"$C"} << 233.0;
    // Reading the unknown variable could not go unnoticed, because results() requires an empty
    // error list.
    QTest::newRow("abs further args not read") << "abs_value" << QStringList{"-1", "$UNKNOWN"} << 1.0;
    QTest::newRow("max equal") << "max_value" << QStringList{"3", "3"} << 3.0;
    QTest::newRow("min equal") << "min_value" << QStringList{"3", "3"} << 3.0;
    QTest::newRow("max second larger") << "max_value" << QStringList{"1", "2"} << 2.0;
    // Negative operands tell a comparison by value from one by magnitude, which would give -2.
    QTest::newRow("max first larger") << "max_value" << QStringList{"-1", "-2"} << -1.0;
    QTest::newRow("min second larger") << "min_value" << QStringList{"1", "2"} << 1.0;
    QTest::newRow("min first larger") << "min_value" << QStringList{"$UI", "$SI"} << -42.0;
    QTest::newRow("max further args not read") << "max_value" << QStringList{"2", "1", "$UNKNOWN"} << 2.0;
    QTest::newRow("exp 0") << "exp_value" << QStringList{"0"} << 1.0;
    QTest::newRow("exp 1") << "exp_value" << QStringList{"1"} << std::exp(1.0);
    QTest::newRow("exp empty string is 0") << "exp_value" << QStringList{"''"} << 1.0;
    // Seventeen significant digits are enough to bring a double back unchanged from text.
    QTest::newRow("log e") << "log_value" << QStringList{QString::number(std::exp(1.0), 'g', 17)} << 1.0;
    QTest::newRow("log 0") << "log_value" << QStringList{"0"} << -inf;
    // Results outside the real numbers count as successful calls: NaN or an infinity is stored and
    // no error is reported.
    QTest::newRow("log negative") << "log_value" << QStringList{"-1"} << nan;
    QTest::newRow("log10 1000") << "log10_value" << QStringList{"1000"} << 3.0;
    QTest::newRow("log10 0") << "log10_value" << QStringList{"0"} << -inf;
    QTest::newRow("sqrt 16") << "sqrt_value" << QStringList{"16"} << 4.0;
    QTest::newRow("sqrt negative") << "sqrt_value" << QStringList{"-1"} << nan;
    QTest::newRow("power root") << "power_value" << QStringList{"2", "0.5"} << 1.4142135623730951;
    QTest::newRow("power integer") << "power_value" << QStringList{"2", "10"} << 1024.0;
    QTest::newRow("power of a string") << "power_value" << QStringList{"'A'", "1"} << 65.0;
    QTest::newRow("sin 0") << "sin_value" << QStringList{"0"} << 0.0;
    QTest::newRow("sin half pi") << "sin_value" << QStringList{QString::number(M_PI / 2, 'g', 17)} << 1.0;
    QTest::newRow("cos 0") << "cos_value" << QStringList{"0"} << 1.0;
    QTest::newRow("cos pi") << "cos_value" << QStringList{QString::number(M_PI, 'g', 17)} << -1.0;
}

void TestMathFuncs::results()
{
    QFETCH(QString, function);
    QFETCH(QStringList, args);
    QFETCH(double, expected);

    ContextFixture context;
    defineStandardGlobals(context.ast);
    Function* fn = context.ast->findFunction(function);
    QVERIFY(fn);
    const ValueRef before = fn->returnValue();
    call(fn, args);

    QCOMPARE(context.errors, QStringList());
    const ValueRef result = fn->returnValue();
    QVERIFY(result);
    // The object has to be new even when the number equals the starting 0.0, as for sin_value(0).
    QVERIFY(result != before);
    auto* number = qobject_cast<Double*>(result.data());
    QVERIFY(number);
    QCOMPARE(number->typeCode(), int(TypeCode::Double));
    // Without a parent, no other object's destruction can delete the result while a ValueRef still
    // holds it.
    QVERIFY(!number->parent());
    const double actual = number->value();
    // NaN and infinity need branches of their own, since subtracting them from themselves gives
    // NaN and the tolerance test would fail. For finite values the tolerance is 1e-12 up to
    // magnitude 1 and relative above it, so about 1e-9 for 1024.
    if (std::isnan(expected))
        QVERIFY2(std::isnan(actual), qPrintable(QString::number(actual)));
    else if (std::isinf(expected))
        QCOMPARE(actual, expected);
    else
        QVERIFY2(std::fabs(actual - expected) <= 1e-12 * std::fmax(1.0, std::fabs(expected)),
                 qPrintable(QString::number(actual, 'g', 17)));
}

// An empty message means that the call has to fail silently. Other texts are compared in full, so
// they have to match the functions' wording exactly.
void TestMathFuncs::failuresKeepResult_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    // The expected texts of one function. They can't be built from its name: log10_value and
    // sqrt_value report as log_value, sin_value as sin.
    struct Texts
    {
        const char* function;
        const char* tooFew;
        const char* tooMany;
        const char* wrong;
    };
    const Texts unary[] = {
        {"exp_value", "Too less exp_value function arguments", "Too many exp_value function arguments",
         "Wrong exp_value function argument"},
        {"log_value", "Too less log_value function arguments", "Too many log_value function arguments",
         "Wrong log_value function argument"},
        {"log10_value", "Too less log_value function arguments", "Too many log_value function arguments",
         "Wrong log_value function argument"},
        {"sqrt_value", "Too less log_value function arguments", "Too many log_value function arguments",
         "Wrong log_value function argument"},
        {"sin_value", "Too less sin function arguments", "Too many sin function arguments",
         "Wrong sin function argument"},
        {"cos_value", "Too less cos function arguments", "Too many cos function arguments",
         "Wrong cos function argument"},
    };
    for (const Texts& t : unary) {
        const QByteArray f(t.function);
        // A missing list and an empty one are different cases: the first stays silent, the second
        // reports too few arguments.
        QTest::newRow(f + " no list") << t.function << noList() << QString();
        QTest::newRow(f + " none") << t.function << QStringList() << QString(t.tooFew);
        QTest::newRow(f + " two") << t.function << QStringList{"1", "2"} << QString(t.tooMany);
        QTest::newRow(f + " device") << t.function << QStringList{"$DEV"} << QString(t.wrong);
        QTest::newRow(f + " unreadable argument") << t.function << QStringList{"null"} << QString();
    }
    QTest::newRow("power no list") << "power_value" << noList() << QString();
    QTest::newRow("power one") << "power_value" << QStringList{"2"}
                               << "Too less power_value function arguments";
    QTest::newRow("power three") << "power_value" << QStringList{"1", "2", "3"}
                                 << "Two many power_value function arguments";
    QTest::newRow("power device base")
        << "power_value" << QStringList{"$DEV", "2"} << "Wrong power_value function argument";
    // Unlike the one-argument functions, which stay silent on an unreadable argument, power_value
    // reports it as a wrong one.
    QTest::newRow("power unreadable exponent")
        << "power_value" << QStringList{"2", "null"} << "Wrong power_value function argument";

    // These four report nothing themselves, so the unchanged result is the sole sign of failure.
    for (const char* f : {"abs_value", "max_value", "min_value", "random_number"}) {
        const QByteArray name(f);
        QTest::newRow(name + " no list") << f << noList() << QString();
        QTest::newRow(name + " empty list") << f << QStringList() << QString();
        QTest::newRow(name + " device") << f << QStringList{"$DEV", "1"} << QString();
    }
    QTest::newRow("max device second") << "max_value" << QStringList{"1", "$DEV"} << QString();
    QTest::newRow("min device second") << "min_value" << QStringList{"1", "$DEV"} << QString();
    QTest::newRow("max one argument") << "max_value" << QStringList{"1"} << QString();
}

void TestMathFuncs::failuresKeepResult()
{
    QFETCH(QString, function);
    QFETCH(QStringList, args);
    QFETCH(QString, message);

    ContextFixture context;
    defineStandardGlobals(context.ast);
    Function* fn = context.ast->findFunction(function);
    QVERIFY(fn);
    const ValueRef before = fn->returnValue();
    // The functions listed here have a starting value, so there is an object that the failed call
    // can leave in place.
    QVERIFY(before);
    call(fn, args);

    QCOMPARE(context.errors, message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(context.warnings, QStringList());
    QCOMPARE(fn->returnValue(), before);
    auto* initial = qobject_cast<Double*>(before.data());
    QVERIFY(initial);
    QCOMPARE(initial->typeCode(), int(TypeCode::Double));
    // Read after the call, so a function that wrote into its old object instead of replacing it
    // would be caught too.
    QCOMPARE(initial->value(), 0.0);
}

// The limit is exclusive: 6 allows 0 to 5, and a limit of 1 allows 0 alone. coversRange is set
// where 300 draws can be expected to hit every value, which does not hold for 65 values or 2^31.
void TestMathFuncs::randomRange_data()
{
    QTest::addColumn<QString>("n");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("coversRange");

    QTest::newRow("6") << "6" << qint64(6) << true;
    QTest::newRow("-6 gives the same range") << "-6" << qint64(6) << true;
    QTest::newRow("just below 6 is 6") << "5.99999999999" << qint64(6) << true;
    QTest::newRow("1") << "1" << qint64(1) << true;
    QTest::newRow("0 gives 0") << "0" << qint64(1) << true;
    QTest::newRow("0.4 gives 0") << "0.4" << qint64(1) << true;
    QTest::newRow("string A is 65") << "'A'" << qint64(65) << false;
    // Beyond 64 bits toInteger gives its smallest value; the remainder is then r itself.
    QTest::newRow("huge") << "1e300" << (qint64(1) << 31) << false;
    QTest::newRow("infinite") << "inf" << (qint64(1) << 31) << false;
}

// Draws 300 times from one context, checking each number for range and wholeness and collecting
// the distinct ones.
void TestMathFuncs::randomRange()
{
    QFETCH(QString, n);
    QFETCH(qint64, limit);
    QFETCH(bool, coversRange);

    ContextFixture context;
    Function* fn = context.ast->findFunction("random_number");
    QVERIFY(fn);
    QSet<qint64> seen;
    for (int i = 0; i < 300; ++i) {
        call(fn, {n});
        // The function keeps its result until the next call, so the pointer is good for this round
        // of the loop.
        auto* number = qobject_cast<Double*>(fn->returnValue().data());
        QVERIFY(number);
        // A drawn number is a Long, although the starting value that failuresKeepResult sees is a
        // Double.
        QCOMPARE(number->typeCode(), int(TypeCode::Long));
        const double value = number->rawValue();
        QVERIFY2(value >= 0 && value < double(limit) && value == std::floor(value),
                 qPrintable(QString::number(value)));
        seen.insert(qint64(value));
    }
    if (coversRange)
        QCOMPARE(seen.size(), int(limit));
    QCOMPARE(context.errors, QStringList());
}

// Two new contexts have to give the same 20 numbers, so the generator's state must start afresh
// with the context and not run on through the process.
void TestMathFuncs::randomSequenceRepeats()
{
    auto sequence = [] {
        ContextFixture context;
        Function* fn = context.ast->findFunction("RANDOM_NUMBER");
        QList<double> values;
        for (int i = 0; i < 20; ++i) {
            call(fn, {"1000000"});
            values << qobject_cast<Double*>(fn->returnValue().data())->rawValue();
        }
        return values;
    };
    const QList<double> first = sequence();
    QCOMPARE(sequence(), first);
    // Guards against a generator that repeats itself trivially. Among a million possible values,
    // 20 draws should hardly collide, and at least 16 have to differ.
    QVERIFY(QSet<double>(first.begin(), first.end()).size() > 15);
}

// Follows a failure through the call expression, once after a successful call and once before
// there has been one.
void TestMathFuncs::failedCallInExpressionYieldsPreviousResult()
{
    ContextFixture context;
    defineStandardGlobals(context.ast);

    FuncCallExpression good;
    good.setName("abs_value");
    good.setArguments(makeArguments({"-3"}));
    const ValueRef first = good.evaluate();
    QVERIFY(first);

    FuncCallExpression bad;
    // The other spelling leads to the same function, so the result of the first expression is what
    // this failing one returns.
    bad.setName("Abs_Value");
    bad.setArguments(makeArguments({"$DEV"}));
    QCOMPARE(bad.evaluate(), first);

    FuncCallExpression tooMany;
    tooMany.setName("sin_value");
    tooMany.setArguments(makeArguments({"1", "2"}));
    // sin_value has not succeeded yet, so its starting 0.0 comes back. Since that counts as a
    // result, no warning about a missing return value is expected.
    const ValueRef initial = tooMany.evaluate();
    QVERIFY(qobject_cast<Double*>(initial.data()));
    QCOMPARE(qobject_cast<Double*>(initial.data())->value(), 0.0);
    // One entry is enough for two failures, because abs_value refuses the device silently.
    QCOMPARE(context.errors, QStringList{"Too many sin function arguments"});
    QCOMPARE(context.warnings, QStringList());
}

QTEST_GUILESS_MAIN(TestMathFuncs)
#include "tst_mathfuncs.moc"
