// The date and time built-ins: worked examples as small programs compiled by the real ycc and
// run with the clock held still, then the result values and their kept results called directly.

#include "builtintest.h"

#include "tests/common/compiledprogram.h"

#include "model/array.h"
#include "model/controlflow.h"
#include "model/statements.h"

#include <QtTest>

namespace {

// 29 February 2000, a Tuesday, at 22:05:07: the DATE and TIME variables of every context made
// here read "02/29/00" and "22:05:07".
QDateTime fixedClock()
{
    return QDateTime(QDate(2000, 2, 29), QTime(22, 5, 7));
}

QByteArray program(const QByteArray& declarations, const QByteArray& start)
{
    return "DEFINE_VARIABLE\nSLONG R\n" + declarations + "\nDEFINE_START\n" + start + "\n";
}

} // namespace

class TestDateTimeFuncs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void compiledCalls_data();
    void compiledCalls();
    void resultsAreSIntegers_data();
    void resultsAreSIntegers();
    void failedTimeCallsKeepTheResult_data();
    void failedTimeCallsKeepTheResult();
    void emptyArgumentListGivesNoDate();
    void builtinTextsCompareAsText_data();
    void builtinTextsCompareAsText();
};

void TestDateTimeFuncs::initTestCase()
{
    prepareTestProcess();
    AST::setClock(&fixedClock);
}

void TestDateTimeFuncs::cleanupTestCase()
{
    AST::setClock(nullptr);
}

// Each row is the start section of a program that leaves its answer in R; the rows with more
// than one statement show what a later call does to the result of an earlier one.
void TestDateTimeFuncs::compiledCalls_data()
{
    QTest::addColumn<QByteArray>("declarations");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<double>("expected");
    QTest::addColumn<QStringList>("errors");

    const auto row = [](const char* tag, const QByteArray& start, double expected,
                        const QStringList& errors = {}, const QByteArray& declarations = {}) {
        QTest::newRow(tag) << declarations << start << expected << errors;
    };

    row("year of 12/05/18", "R = date_to_year('12/05/18')", 2018);
    row("month of 12/05/18", "R = date_to_month('12/05/18')", 12);
    row("day of 12/05/18", "R = date_to_day('12/05/18')", 5);
    row("weekday of 12/05/18, a Wednesday", "R = day_of_week('12/05/18')", 3);
    row("weekday of 12/09/18, a Sunday", "R = day_of_week('12/09/18')", 7);
    row("year 99 is 2099", "R = date_to_year('01/01/99')", 2099);
    row("year 00 is 2000", "R = date_to_year('06/15/00')", 2000);
    // 2000 is a leap year, 1900 was not: the day must not be lost on the way.
    row("02/29/00 day", "R = date_to_day('02/29/00')", 29);
    row("02/29/00 month", "R = date_to_month('02/29/00')", 2);
    row("02/29/00 year", "R = date_to_year('02/29/00')", 2000);
    row("02/29/00 weekday, a Tuesday", "R = day_of_week('02/29/00')", 2);
    row("02/29/04 day", "R = date_to_day('02/29/04')", 29);
    row("02/29/01 is no day", "R = date_to_day('02/29/01')", 0);
    row("02/30/18 is no day", "R = date_to_day('02/30/18')", 0);
    row("month 13", "R = date_to_month('13/01/18')", 0);
    row("month 00", "R = date_to_month('00/01/18')", 0);
    row("day 00", "R = date_to_day('12/00/18')", 0);
    row("four-digit year", "R = date_to_day('12/05/2018')", 0);
    row("one-digit month", "R = date_to_month('1/05/18')", 0);
    row("signed month", "R = date_to_month('+1/05/18')", 0);
    row("leading space", "R = date_to_day(' 12/05/18')", 0);
    row("trailing text", "R = date_to_day('12/05/18x')", 0);
    row("empty text", "R = date_to_day('')", 0);
    // Empty brackets carry no argument list: the call does nothing at all.
    row("empty brackets keep the day", "R = date_to_day('12/05/18')\nR = date_to_day()", 5);
    row("empty brackets keep the hour", "R = time_to_hour('08:15')\nR = time_to_hour()", 8);
    row("further arguments ignored", "R = date_to_day('12/05/18', 'x', 3)", 5);
    row("date in a variable", "R = day_of_week(D)", 7, {}, "CHAR D[8] = '07/04/21'");

    row("hour of 22:00:15", "R = time_to_hour('22:00:15')", 22);
    row("second of 22:00:15", "R = time_to_second('22:00:15')", 15);
    row("second of 22:00", "R = time_to_second('22:00')", 0);
    row("minute of 22:05", "R = time_to_minute('22:05')", 5);
    row("minute of 00:59:59", "R = time_to_minute('00:59:59')", 59);
    row("time in a variable", "R = time_to_minute(T)", 15, {}, "CHAR T[10] = '09:15:30'");
    // Each element gives its low 8 bits: 305 is '1'.
    row("time from numbers", "R = time_to_hour(T)", 18, {}, "INTEGER T[5] = {305, 56, 58, 52, 53}");
    row("25:00:00 keeps the hour", "R = time_to_hour('22:00:15')\nR = time_to_hour('25:00:00')", 22);
    row("24:00 keeps the minute", "R = time_to_minute('07:30')\nR = time_to_minute('24:00')", 30);
    row("one-digit hour keeps the hour", "R = time_to_hour('09:30')\nR = time_to_hour('7:05')", 9);
    row("first failure gives the initial 0", "R = time_to_second('22:00:60')", 0);
    row("hour of a number", "R = time_to_hour('07:30')\nR = time_to_hour(2200)", 7,
        {"argument of time_to_hour function is error"});
    row("hour of two", "R = time_to_hour('22:00', '23:00')", 0, {"Too many time_to_hour function arguments"});
    row("minute of two", "R = time_to_minute('22:05')\nR = time_to_minute('22:06', 1)", 5,
        {"Too many time_to_minute function arguments"});
    row("second of two", "R = time_to_second('1', '2')", 0, {"Too many time_to_second function arguments"});
    // The clock stands at 02/29/00 22:05:07.
    row("day of DATE", "R = date_to_day(DATE)", 29);
    row("month of DATE", "R = date_to_month(DATE)", 2);
    row("year of DATE", "R = date_to_year(DATE)", 2000);
    row("weekday of DATE", "R = day_of_week(DATE)", 2);
    row("hour of TIME", "R = time_to_hour(TIME)", 22);
    row("minute of TIME", "R = time_to_minute(TIME)", 5);
    row("second of TIME", "R = time_to_second(TIME)", 7);
}

void TestDateTimeFuncs::compiledCalls()
{
    QFETCH(QByteArray, declarations);
    QFETCH(QByteArray, start);
    QFETCH(double, expected);
    QFETCH(QStringList, errors);

    CompiledProgram compiled(program(declarations, start));
    QVERIFY(compiled.isLoaded());
    QCOMPARE(ControlFlow::runBody(compiled.ast()->startList()), ControlFlow::Stray::None);
    QCOMPARE(compiled.number("R"), expected);
    QCOMPARE(compiled.context->errors, errors);
}

// Every result a call sets is a new SINTEGER, while the registered value is an INTEGER 0.
void TestDateTimeFuncs::resultsAreSIntegers_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("expected");

    QTest::newRow("date_to_day") << "date_to_day"
                                 << "12/05/18" << 5.0;
    QTest::newRow("date_to_day, no date") << "date_to_day"
                                          << "12/05" << 0.0;
    QTest::newRow("date_to_month") << "date_to_month"
                                   << "12/05/18" << 12.0;
    QTest::newRow("date_to_year") << "date_to_year"
                                  << "12/05/18" << 2018.0;
    QTest::newRow("day_of_week") << "day_of_week"
                                 << "12/05/18" << 3.0;
    QTest::newRow("time_to_hour") << "time_to_hour"
                                  << "22:00:15" << 22.0;
    QTest::newRow("time_to_minute") << "time_to_minute"
                                    << "22:05" << 5.0;
    QTest::newRow("time_to_second") << "time_to_second"
                                    << "22:00" << 0.0;
}

void TestDateTimeFuncs::resultsAreSIntegers()
{
    QFETCH(QString, function);
    QFETCH(QString, text);
    QFETCH(double, expected);

    ContextFixture context;
    Function* fn = context.ast->findFunction(function);
    QVERIFY(fn);
    auto* initial = qobject_cast<Double*>(fn->returnValue().data());
    QVERIFY(initial);
    QCOMPARE(initial->typeCode(), int(TypeCode::Integer));
    QCOMPARE(initial->value(), 0.0);

    BuiltinTest::call(fn, {"'" + text + "'"});
    auto* result = qobject_cast<Double*>(fn->returnValue().data());
    QVERIFY(result);
    QCOMPARE(result->typeCode(), int(TypeCode::SInteger));
    QCOMPARE(result->value(), expected);
    QCOMPARE(context.errors, QStringList());

    // A call without an argument list does nothing, not even to the result.
    const ValueRef before = fn->returnValue();
    BuiltinTest::call(fn, BuiltinTest::noList());
    QCOMPARE(fn->returnValue(), before);
    QCOMPARE(context.errors, QStringList());
}

// After a failed call the very result object of the last good call is still there.
void TestDateTimeFuncs::failedTimeCallsKeepTheResult_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("errors");

    const auto row = [](const char* tag, const QString& function, const QStringList& args,
                        const QStringList& errors) { QTest::newRow(tag) << function << args << errors; };
    row("no time", "time_to_hour", {"'25:00:00'"}, {});
    row("not an array", "time_to_hour", {"2200"}, {"argument of time_to_hour function is error"});
    row("an entry without value", "time_to_hour", {"null"}, {"argument of time_to_hour function is error"});
    row("a device", "time_to_hour", {"$DEV"}, {"argument of time_to_hour function is error"});
    row("two", "time_to_hour", {"'22:00'", "'23:00'"}, {"Too many time_to_hour function arguments"});
    row("hour of none", "time_to_hour", {}, {"Too less time_to_hour function arguments"});
    row("minute of none", "time_to_minute", {}, {"Too less time_to_minute function arguments"});
    row("second of none", "time_to_second", {}, {"Too less time_to_second function arguments"});
}

void TestDateTimeFuncs::failedTimeCallsKeepTheResult()
{
    QFETCH(QString, function);
    QFETCH(QStringList, args);
    QFETCH(QStringList, errors);

    ContextFixture context;
    BuiltinTest::defineStandardGlobals(context.ast);
    Function* fn = context.ast->findFunction(function);
    QVERIFY(fn);
    BuiltinTest::call(fn, {"'08:15:00'"});
    const ValueRef good = fn->returnValue();
    QVERIFY(qobject_cast<Double*>(good.data()));
    QCOMPARE(context.errors, QStringList());

    BuiltinTest::call(fn, args);
    QCOMPARE(fn->returnValue(), good);
    QCOMPARE(context.errors, errors);
}

// A date built-in given an argument list without arguments reads the empty text: 0, not the
// previous result.
void TestDateTimeFuncs::emptyArgumentListGivesNoDate()
{
    ContextFixture context;
    Function* fn = context.ast->findFunction("date_to_year");
    QVERIFY(fn);
    BuiltinTest::call(fn, {"'12/05/18'"});
    BuiltinTest::call(fn, {});
    auto* result = qobject_cast<Double*>(fn->returnValue().data());
    QVERIFY(result);
    QCOMPARE(result->typeCode(), int(TypeCode::SInteger));
    QCOMPARE(result->value(), 0.0);
    QCOMPARE(context.errors, QStringList());
}

// The texts the context defines are CHAR texts: compared with a text, from either side, written
// as a literal or held in a CHAR variable, they compare byte by byte, not by their first byte.
void TestDateTimeFuncs::builtinTextsCompareAsText_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("text"); // a text in the language's own writing
    QTest::addColumn<int>("order");       // the variable's text against it: -1, 0 or 1

    // The clock stands at 02/29/00 22:05:07, a Tuesday.
    const auto row = [](const char* variable, const QByteArray& text, int order) {
        QTest::addRow("%s %s", variable, text.constData()) << QByteArray(variable) << text << order;
    };
    row("TIME", "'22:59:59'", -1);
    row("TIME", "'22:05:07'", 0);
    row("TIME", "'21:00:00'", 1);
    row("TIME", "'08:00:00'", 1);
    row("DATE", "'03/01/00'", -1);
    row("DATE", "'02/29/00'", 0);
    row("DATE", "'02/28/00'", 1);
    row("DAY", "'TUESDAY'", -1);
    row("DAY", "'TUE'", 0);
    row("DAY", "'THU'", 1);
    row("LIBRARY_VERSION", "'1.7'", -1);
    row("LIBRARY_VERSION", "'1.62'", 0);
    row("LIBRARY_VERSION", "'1.5'", 1);
    // A single zero byte: longer than the empty text, though its first byte reads as 0 too.
    row("NULL_STR", "\"0\"", -1);
    row("NULL_STR", "''", 0);
}

void TestDateTimeFuncs::builtinTextsCompareAsText()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, text);
    QFETCH(int, order);

    // Each comparison sets one element of H, and the expected answer follows from the order.
    QByteArray start = "T = " + text + "\n";
    QStringList comparisons;
    QStringList expected;
    for (const char* op : {"==", "<>", "<", ">"}) {
        const QByteArray forms[] = {variable + ' ' + op + ' ' + text, text + ' ' + op + ' ' + variable,
                                    variable + ' ' + op + " T", QByteArray("T ") + op + ' ' + variable};
        for (int form = 0; form < 4; ++form) {
            const int seen = form % 2 == 0 ? order : -order;
            const bool holds = qstrcmp(op, "==") == 0 ? seen == 0
                               : qstrcmp(op, "<>") == 0 ? seen != 0
                               : qstrcmp(op, "<") == 0  ? seen < 0
                                                        : seen > 0;
            comparisons << QString::fromLatin1(forms[form]);
            expected << QStringLiteral("%1: %2").arg(comparisons.last()).arg(holds);
            start += "H[" + QByteArray::number(comparisons.size()) + "] = (" + forms[form] + ")\n";
        }
    }
    CompiledProgram compiled(program("CHAR T[16]\nINTEGER H[16]", start));
    QVERIFY(compiled.isLoaded());
    QCOMPARE(ControlFlow::runBody(compiled.ast()->startList()), ControlFlow::Stray::None);
    auto* results = qobject_cast<Array*>(compiled.ast()->findGlobal(QStringLiteral("H")));
    QVERIFY(results);
    QStringList got;
    for (int i = 1; i <= comparisons.size(); ++i) {
        double value = -1;
        results->numberAt(i, &value);
        got << QStringLiteral("%1: %2").arg(comparisons.at(i - 1)).arg(value);
    }
    QCOMPARE(got, expected);
    QCOMPARE(compiled.context->errors, QStringList());
}

QTEST_GUILESS_MAIN(TestDateTimeFuncs)
#include "tst_datetimefuncs.moc"
