/*
 * Checks the built-ins that turn texts into numbers, numbers into texts, CHAR arrays into WIDECHAR
 * arrays and back, and the FORMAT and type_cast functions. The table-driven tests build a fresh
 * ContextFixture per row, look the function up by name, call it and inspect the return value it
 * leaves behind, along with the errors the context collected. The last table works differently:
 * one generated program holding 169 FORMAT calls is compiled and run in initTestCase, and its rows
 * merely read the finished variables. That table depends on the program generator and the row
 * generator walking the same two arrays in the same order.
 */
#include "builtintest.h"

#include "tests/common/compiledprogram.h"

#include "builtins/conversionfuncs.h"
#include "model/controlflow.h"
#include "model/statements.h"

#include <QtTest>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace BuiltinTest;

// Qt Test calls the private slots by name. A slot ending in _data fills the table for the slot
// with the same stem, which then runs once per row, so renaming one of a pair without the other
// detaches the table.
class TestConversionFuncs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void numberResults_data();
    void numberResults();
    void textResults_data();
    void textResults();
    void failuresKeepResult_data();
    void failuresKeepResult();
    void typeCastPassesTheValueOn();
    void charWideCharConversion();
    void formatEvaluatesItsDataTwice();
    void formatTextsInTurn();
    void formatAnyNumber_data();
    void formatAnyNumber();

private:
    // Filled once by initTestCase and afterwards just read by formatAnyNumber, so no test may run
    // anything further in it: the rows expect the state the start section left.
    std::unique_ptr<CompiledProgram> m_formats;
};

namespace {

// The numbers FORMAT is given in a program: literals and arithmetic give DOUBLE values, a
// variable its own type. Low bytes are not 0, so that %c writes a character.
struct FormatData
{
    // Becomes the second half of the row tag, after the conversion, as in "%05d literal".
    const char* name;
    // Pasted unchanged into the program text as the second argument of FORMAT.
    const char* expression;
    // Decides the width printfOf uses for integer conversions: 32 bits for INTEGER, SINTEGER, CHAR
    // and WIDECHAR, 64 bits for the others.
    int typeCode;
    // The number the expression must come to, worked out by hand. It has to be kept in step with
    // the assignments in formatProgram: N is 123998 there, so "N % 1000" is listed as 998.
    double value;
};

// The values are picked around the edges of the types. VI is 3000000033, above the largest signed
// 32-bit number, so %d turns it into -1294967263 while %u writes it as it is. VL and VSL lie
// outside 32 bits altogether, and would show a value cut to that width.
const FormatData formatData[] = {
    {"literal", "1234.75", TypeCode::Double, 1234.75},
    {"negative literal", "-98.5", TypeCode::Double, -98.5},
    {"arithmetic", "N % 1000", TypeCode::Double, 998},
    {"arithmetic beyond 32 bits", "VI + 1", TypeCode::Double, 3000000034.0},
    {"negative arithmetic", "VD * 2", TypeCode::Double, -2469.5},
    {"INTEGER", "VI", TypeCode::Integer, 3000000033.0},
    {"SINTEGER", "VSI", TypeCode::SInteger, -1234},
    {"LONG", "VL", TypeCode::Long, 5000000065.0},
    {"SLONG", "VSL", TypeCode::SLong, -5000000007.0},
    {"CHAR", "VC", TypeCode::Char, 233},
    {"WIDECHAR", "VW", TypeCode::WideChar, 0x4E2D},
    {"DOUBLE", "VD", TypeCode::Double, -1234.75},
    {"FLOAT", "VF", TypeCode::Float, -3.75},
};

// The first seven take the number as an integer or a character, the other six as a float. Flags, a
// width and a precision are mixed in so that they are seen to survive on the way to the result.
const char* const formatConversions[] = {"%05d", "%i", "%o", "%u", "%x",  "%#X", "%c",
                                         "%.2f", "%F", "%e", "%E", "%+g", "%G"};

// Writes one CHAR[80] variable and one assignment for each pair of conversion and number, so the
// first statement is R1 = FORMAT('<%05d>', 1234.75). The angle brackets mark where the converted
// number begins and ends in the text.
QByteArray formatProgram()
{
    QByteArray variables = "DEFINE_VARIABLE\nINTEGER VI\nSINTEGER VSI\nLONG VL\nSLONG VSL\nCHAR VC\n"
                           "WIDECHAR VW\nDOUBLE VD\nFLOAT VF\nLONG N\n";
    QByteArray start = "DEFINE_START\nVI = 3000000 * 1000 + 33\nVSI = -1234\nVL = 5000000 * 1000 + 65\n"
                       "VSL = -5000000 * 1000 - 7\n"
                       "VC = 233\nVW = $4E2D\nVD = -1234.75\nVF = -3.75\nN = 123998\n";
    // The number in the variable's name is the only link to the expected text. It grows in the
    // inner loop, with conversions outside and numbers inside, and formatAnyNumber_data has to
    // count in the same way.
    int index = 0;
    for (const char* conversion : formatConversions) {
        for (const FormatData& data : formatData) {
            const QByteArray name = "R" + QByteArray::number(++index);
            variables += "CHAR " + name + "[80]\n";
            start += name + " = FORMAT('<" + conversion + ">', " + data.expression + ")\n";
        }
    }
    return variables + start;
}

// What the printf family writes for the number as the conversion takes it: an integer
// conversion the number truncated toward zero, in the width of its type (a DOUBLE or FLOAT in
// 64 bits, as its value may need them); a float conversion the number as a double.
QByteArray printfOf(const char* conversion, const FormatData& data)
{
    char text[128] = {};
    const char kind = conversion[std::strlen(conversion) - 1];
    // A FLOAT variable holds single precision, so the expected number takes the same detour
    // through float before it is printed. For -3.75 that changes nothing, as it fits a float
    // exactly; a value such as 1.1 would come out slightly different.
    const double value = data.typeCode == TypeCode::Float ? double(float(data.value)) : data.value;
    // The conversion without its last letter, so that a length modifier can be put between the
    // two: "%05d" becomes "%05" + "ll" + 'd', and "%#X" becomes "%#llX".
    const QByteArray head(conversion, int(std::strlen(conversion)) - 1);
    if (std::strchr("fFeEgG", kind)) {
        std::snprintf(text, sizeof text, conversion, value);
        return text;
    }
    // Truncation goes toward zero, so -98.5 becomes -98 and not -99. The 64-bit type is needed
    // because numbers like -5000000007 do not fit 32 bits.
    const auto whole = static_cast<std::int64_t>(std::trunc(value));
    const bool isSigned = kind == 'd' || kind == 'i';
    // A character is the low byte of the number whatever its type, which is why this comes before
    // the choice by type. For 5000000065 that byte is 0x41, an 'A'; for -1234 it is 0x2E, a '.'.
    // The byte is read as Latin-1 and expected as UTF-8, so 233 becomes the two bytes C3 A9.
    if (kind == 'c') {
        std::snprintf(text, sizeof text, conversion, int(whole & 0xFF));
        return QString::fromLatin1(text).toUtf8();
    }
    switch (data.typeCode) {
    case TypeCode::Integer:
    case TypeCode::SInteger:
    case TypeCode::Char:
    case TypeCode::WideChar: {
        // The cast keeps the low 32 bits, so a negative SINTEGER under an unsigned conversion
        // wraps at 32 bits: -1234 with %u is expected as 4294966062. The same number in a DOUBLE
        // goes through the default branch and wraps at 64 bits instead.
        auto word = static_cast<std::uint32_t>(whole);
        if (data.typeCode == TypeCode::Char)
            word &= 0xFF;
        if (data.typeCode == TypeCode::WideChar)
            word &= 0xFFFF;
        // The same bits are handed over as int or unsigned to agree with the conversion letter,
        // because printf leaves a mismatch between the letter and the argument's type undefined.
        if (isSigned)
            std::snprintf(text, sizeof text, conversion, static_cast<int>(word));
        else
            std::snprintf(text, sizeof text, conversion, static_cast<unsigned>(word));
        break;
    }
    default: {
        // The argument below is a long long, so the conversion must carry "ll". Without it printf
        // would read an int, and 5000000065 could not be written.
        const QByteArray wide = head + "ll" + kind;
        if (isSigned)
            std::snprintf(text, sizeof text, wide.constData(), static_cast<long long>(whole));
        else
            std::snprintf(text, sizeof text, wide.constData(), static_cast<unsigned long long>(whole));
    }
    }
    return text;
}

} // namespace

// Compiles the FORMAT program and runs its start section a single time for all rows of
// formatAnyNumber. When a check fails here, Qt Test runs none of the test functions, so one bad
// statement in the generated program stops the whole suite.
void TestConversionFuncs::initTestCase()
{
    prepareTestProcess();
    m_formats = std::make_unique<CompiledProgram>(formatProgram());
    QVERIFY(m_formats->isLoaded());
    QCOMPARE(ControlFlow::runBody(m_formats->ast()->startList()), ControlFlow::Stray::None);
}

void TestConversionFuncs::cleanupTestCase()
{
    // The program is released before ObjectPools::destroy() runs, so that none of its objects
    // outlive the pools.
    m_formats.reset();
    ObjectPools::destroy();
}

// The arguments are small expressions: a quoted text, a plain number, or $NAME for a global
// variable. The type column is checked as well as the number, since atoi and hextoi give SINTEGER,
// atol SLONG and atof DOUBLE.
void TestConversionFuncs::numberResults_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("expected");

    const int si = TypeCode::SInteger;
    const int sl = TypeCode::SLong;
    const int d = TypeCode::Double;

    // Reading starts at the first digit and stops at the next character that is not one, so the 7
    // after the x is not joined to the 12.
    QTest::newRow("atoi sign inside text") << "atoi" << QStringList{"'abc-12x7'"} << si << -12.0;
    QTest::newRow("atoi plus sign") << "atoi" << QStringList{"'x+5'"} << si << 5.0;
    QTest::newRow("atoi no digits") << "atoi" << QStringList{"'no digits'"} << si << 0.0;
    QTest::newRow("atoi eleven nines") << "atoi" << QStringList{"'99999999999'"} << si << 0.0;
    QTest::newRow("atoi leading zeros") << "atoi" << QStringList{"'007'"} << si << 7.0;
    // A sign counts when it stands directly before the first digit. '--5' therefore gives -5,
    // while in '-a5+' a letter comes between and the result is 5.
    QTest::newRow("atoi doubled sign") << "atoi" << QStringList{"'--5'"} << si << -5.0;
    QTest::newRow("atoi sign before a letter") << "atoi" << QStringList{"'-a5+'"} << si << 5.0;
    QTest::newRow("atoi digits at the end") << "atoi" << QStringList{"'KEY=+42'"} << si << 42.0;
    // The zero byte ends the text, so the 5 behind it is not seen and the result is 0, as for a
    // text without digits.
    QTest::newRow("atoi text ends at NUL")
        << "atoi" << QStringList{QStringLiteral("'a") + QChar(0) + QStringLiteral("5'")} << si << 0.0;
    QTest::newRow("atoi after non-ASCII")
        << "atoi" << QStringList{QStringLiteral("'\u00e9-42'")} << si << -42.0;
    QTest::newRow("atol doubled sign") << "atol" << QStringList{"'x--2147483648'"} << sl << -2147483648.0;
    // Both ends of the signed 32-bit range are still read; one step beyond either of them, as in
    // the "just beyond" and "just below" rows, gives 0 rather than a clamped or wrapped number.
    QTest::newRow("atoi smallest") << "atoi" << QStringList{"'-2147483648'"} << si << -2147483648.0;
    QTest::newRow("atoi largest") << "atoi" << QStringList{"'V=2147483647;'"} << si << 2147483647.0;
    QTest::newRow("atoi just beyond") << "atoi" << QStringList{"'2147483648'"} << si << 0.0;
    QTest::newRow("atoi just below") << "atoi" << QStringList{"'-2147483649'"} << si << 0.0;
    QTest::newRow("atoi ten nines") << "atoi" << QStringList{"'9999999999'"} << si << 0.0;
    QTest::newRow("atoi zero") << "atoi" << QStringList{"'-0'"} << si << 0.0;
    QTest::newRow("atoi char array") << "atoi" << QStringList{"$CS"} << si << 0.0;
    // A number argument is taken as a character code: 53 is the character '5', so the result is 5
    // and not 53.
    QTest::newRow("atoi number is its byte") << "atoi" << QStringList{"53"} << si << 5.0;
    QTest::newRow("atoi empty list") << "atoi" << QStringList() << si << 0.0;
    // The second argument names a variable that is not defined. As the test also demands an empty
    // error list, the row shows that arguments after the first are not evaluated.
    QTest::newRow("atoi further args not read") << "atoi" << QStringList{"'x1'", "$UNKNOWN"} << si << 1.0;
    // The result type of atol is SLONG, yet its range is that of atoi: 3000000000 would fit the
    // type and still gives 0.
    QTest::newRow("atol beyond 32 bits") << "atol" << QStringList{"'3000000000'"} << sl << 0.0;
    QTest::newRow("atol just beyond") << "atol" << QStringList{"'2147483648'"} << sl << 0.0;
    QTest::newRow("atol smallest") << "atol" << QStringList{"'-2147483648'"} << sl << -2147483648.0;
    QTest::newRow("atol plain") << "atol" << QStringList{"'12abc'"} << sl << 12.0;
    QTest::newRow("atof decimal") << "atof" << QStringList{"'T=21.5C'"} << d << 21.5;
    // The sign is followed by the point and not by a digit, so both are passed over and reading
    // starts at the 5. The result is 5, not -0.5.
    QTest::newRow("atof sign before point") << "atof" << QStringList{"'-.5'"} << d << 5.0;
    QTest::newRow("atof no exponent") << "atof" << QStringList{"'1e3'"} << d << 1.0;
    QTest::newRow("atof trailing point") << "atof" << QStringList{"'12.'"} << d << 12.0;
    QTest::newRow("atof negative") << "atof" << QStringList{"'v -3.25 V'"} << d << -3.25;
    QTest::newRow("atof empty") << "atof" << QStringList{"''"} << d << 0.0;
    // 400 nines exceed the largest double, which is about 1.8e308, and the expected answer is 0
    // instead of infinity.
    QTest::newRow("atof too large") << "atof" << QStringList{"'" + QString(400, '9') + "'"} << d << 0.0;
    QTest::newRow("hextoi lower case") << "hextoi" << QStringList{"'ff'"} << si << 255.0;
    QTest::newRow("hextoi prefix") << "hextoi" << QStringList{"'0x1A'"} << si << 26.0;
    QTest::newRow("hextoi spaces") << "hextoi" << QStringList{"' 1F '"} << si << 31.0;
    // Unlike atoi, hextoi does not pick a number out of other text. One character that is no hex
    // digit makes the whole result 0, where atoi would have kept the 1.
    QTest::newRow("hextoi bad digit") << "hextoi" << QStringList{"'1G'"} << si << 0.0;
    // 80000000 is 2147483648, one more than SINTEGER holds, so it gives 0. With a minus sign the
    // same digits are the smallest SINTEGER and are accepted.
    QTest::newRow("hextoi beyond 32 bits signed") << "hextoi" << QStringList{"'80000000'"} << si << 0.0;
    QTest::newRow("hextoi largest") << "hextoi" << QStringList{"'7FFFFFFF'"} << si << 2147483647.0;
    QTest::newRow("hextoi smallest") << "hextoi" << QStringList{"'-80000000'"} << si << -2147483648.0;
    QTest::newRow("hextoi negative") << "hextoi" << QStringList{"'-10'"} << si << -16.0;
    QTest::newRow("hextoi empty") << "hextoi" << QStringList{"''"} << si << 0.0;
    // CS holds the text AB, which is 0xAB = 171 here, while atoi finds no digit in it and gives 0.
    QTest::newRow("hextoi char array") << "hextoi" << QStringList{"$CS"} << si << 171.0;
    QTest::newRow("hextoi zero byte inside") << "hextoi" << QStringList{"$NULBYTE"} << si << 0.0;
}

void TestConversionFuncs::numberResults()
{
    QFETCH(QString, function);
    QFETCH(QStringList, args);
    QFETCH(int, type);
    QFETCH(double, expected);

    ContextFixture context;
    defineStandardGlobals(context.ast);
    Function* fn = context.ast->findFunction(function);
    QVERIFY(fn);
    // Many rows expect 0, so comparing the number alone might not reveal a call that set nothing.
    // Requiring a result different from the one before the call does.
    const ValueRef before = fn->returnValue();
    call(fn, args);

    QCOMPARE(context.errors, QStringList());
    const ValueRef result = fn->returnValue();
    QVERIFY(result && result != before);
    auto* number = qobject_cast<Double*>(result.data());
    QVERIFY(number);
    QCOMPARE(number->typeCode(), type);
    QCOMPARE(number->rawValue(), expected);
}

void TestConversionFuncs::textResults_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("itoa negative") << "itoa" << QStringList{"-3.7"} << QByteArray("-3");
    // Not a plain truncation: -3.7 loses its fraction, but a number this close to the next whole
    // one is taken as that whole number, so the text is 3 and not 2.
    QTest::newRow("itoa just below") << "itoa" << QStringList{"2.9999999999"} << QByteArray("3");
    QTest::newRow("itoa plain") << "itoa" << QStringList{"12"} << QByteArray("12");
    QTest::newRow("itoa string") << "itoa" << QStringList{"'A'"} << QByteArray("65");
    QTest::newRow("ftoa fixed") << "ftoa" << QStringList{"3.14159265"} << QByteArray("3.141593");
    // Fixed notation covers magnitudes from 0.0001 up to, but not including, 1000000. The rows
    // stand on both edges and just outside them; zero lies below the lower edge and so comes out
    // in exponent form.
    QTest::newRow("ftoa lower edge") << "ftoa" << QStringList{"0.0001"} << QByteArray("0.000100");
    QTest::newRow("ftoa below lower edge") << "ftoa" << QStringList{"0.00009"} << QByteArray("9.000000E-05");
    QTest::newRow("ftoa upper edge") << "ftoa" << QStringList{"1000000"} << QByteArray("1.000000E+06");
    QTest::newRow("ftoa below upper edge") << "ftoa" << QStringList{"999999"} << QByteArray("999999.000000");
    QTest::newRow("ftoa negative large") << "ftoa" << QStringList{"-1e6"} << QByteArray("-1.000000E+06");
    QTest::newRow("ftoa zero") << "ftoa" << QStringList{"0"} << QByteArray("0.000000E+00");
    QTest::newRow("ftoa negative") << "ftoa" << QStringList{"-0.5"} << QByteArray("-0.500000");
    QTest::newRow("itohex") << "itohex" << QStringList{"255"} << QByteArray("FF");
    QTest::newRow("itohex zero") << "itohex" << QStringList{"0"} << QByteArray("0");
    // Negative numbers are written in 64-bit two's complement, hence sixteen digits for -1.
    QTest::newRow("itohex minus one") << "itohex" << QStringList{"-1"} << QByteArray("FFFFFFFFFFFFFFFF");
    QTest::newRow("itohex string") << "itohex" << QStringList{"'A'"} << QByteArray("41");
    QTest::newRow("format float") << "format" << QStringList{"'%05.1f'", "3.14159"} << QByteArray("003.1");
    QTest::newRow("format sinteger") << "format" << QStringList{"'%d'", "$SI"} << QByteArray("-42");
    QTest::newRow("format integer hex") << "format" << QStringList{"'%X'", "$UI"} << QByteArray("FF");
    QTest::newRow("format literal text") << "format" << QStringList{"'x=%d!'", "$SI"} << QByteArray("x=-42!");
    QTest::newRow("format percent") << "format" << QStringList{"'100%% %u'", "$UI"} << QByteArray("100% 255");
    QTest::newRow("format width") << "format" << QStringList{"'%5d'", "$SI"} << QByteArray("  -42");
    QTest::newRow("format flags precision")
        << "format" << QStringList{"'%+.3i'", "$SI"} << QByteArray("-042");
    // UIMAX is 4294967295, with all 32 bits set. Taken as a signed 32-bit number that is -1, and
    // taken as unsigned it is the number itself.
    QTest::newRow("format integer as signed")
        << "format" << QStringList{"'%d'", "$UIMAX"} << QByteArray("-1");
    QTest::newRow("format integer unsigned")
        << "format" << QStringList{"'%u'", "$UIMAX"} << QByteArray("4294967295");
    // 4294967301 is 2^32 + 5. Had the h been obeyed, just the low 16 bits would be left and the
    // text would be 5.
    QTest::newRow("format long, own modifier dropped")
        << "format" << QStringList{"'%hu'", "$L"} << QByteArray("4294967301");
    QTest::newRow("format long signed") << "format" << QStringList{"'%d'", "$L"} << QByteArray("4294967301");
    QTest::newRow("format slong hex")
        << "format" << QStringList{"'%x'", "$SL"} << QByteArray("fffffffffffffffb");
    QTest::newRow("format char number") << "format" << QStringList{"'%d'", "$C"} << QByteArray("233");
    // One CHAR gives two bytes, because the character 233 is written in UTF-8. The length checked
    // by the test is therefore 2, not 1.
    QTest::newRow("format char") << "format" << QStringList{"'%c'", "$C"} << QByteArray("\xC3\xA9");
    QTest::newRow("format widechar") << "format" << QStringList{"'%X'", "$W"} << QByteArray("4E2D");
    QTest::newRow("format float variable") << "format" << QStringList{"'%.2f'", "$F"} << QByteArray("1.10");
    QTest::newRow("format exponent") << "format" << QStringList{"'%e'", "$D"} << QByteArray("2.500000e+00");
    QTest::newRow("format general") << "format" << QStringList{"'%g'", "0.5"} << QByteArray("0.5");
    // The width applies in full although the number has three characters: 197 spaces and "-42"
    // make 200. A fixed short buffer would cut this text.
    QTest::newRow("format field wider than a short text")
        << "format" << QStringList{"'%200d'", "$SI"} << QByteArray(197, ' ') + "-42";
    QTest::newRow("format text ends at a zero byte")
        << "format" << QStringList{"$FMTNUL", "$SI"} << QByteArray("-42");
    QTest::newRow("format array data is its first element")
        << "format" << QStringList{"'%c'", "$CS"} << QByteArray("A");
}

void TestConversionFuncs::textResults()
{
    QFETCH(QString, function);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, expected);

    ContextFixture context;
    defineStandardGlobals(context.ast);
    Function* fn = context.ast->findFunction(function);
    QVERIFY(fn);
    call(fn, args);

    QCOMPARE(context.errors, QStringList());
    auto* array = qobject_cast<Array*>(fn->returnValue().data());
    QVERIFY(array);
    QCOMPARE(resultBytes(fn->returnValue()), expected);
    QCOMPARE(array->typeCode(), int(TypeCode::Char));
    QCOMPARE(array->length(), expected.size());
    // The declared size equals the length exactly, so the result array has no room beyond the
    // text. The arrays of ch_to_wc differ in this and report 0.
    QCOMPARE(array->declaredMaxLength(), expected.size());
    // Elements are numbered from 1, the expected bytes from 0. The stored number is the byte read
    // as signed, so the two bytes C3 A9 of the "format char" row must be held as -61 and -87.
    for (int i = 1; i <= array->length(); ++i) {
        auto* element = qobject_cast<Double*>(array->storedElement(i));
        QVERIFY(element);
        QCOMPARE(element->rawValue(), double(qint8(expected.at(i - 1))));
    }
}

// An empty message means the call must fail silently. The others are compared letter for letter
// with the reported error, so their spelling is part of the check, including that ftoa, itohex and
// hextoi name atoi in theirs.
void TestConversionFuncs::failuresKeepResult_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    // noList() stands for a call without any argument list, which is not the same as a list with
    // no entries: atoi given an empty list sets a new 0, as numberResults checks, but without a
    // list it leaves its result alone.
    for (const char* f : {"atoi", "atol", "atof", "ch_to_wc", "wc_to_ch"})
        QTest::newRow(QByteArray(f) + " no list") << f << noList() << QString();
    for (const char* f : {"ch_to_wc", "wc_to_ch"}) {
        QTest::newRow(QByteArray(f) + " number") << f << QStringList{"1"} << QString();
        QTest::newRow(QByteArray(f) + " unreadable") << f << QStringList{"null"} << QString();
        QTest::newRow(QByteArray(f) + " empty list") << f << QStringList() << QString();
    }

    QTest::newRow("itoa none") << "itoa" << QStringList() << "Too less itoa function arguments";
    QTest::newRow("itoa two") << "itoa" << QStringList{"1", "2"} << "Too many itoa function arguments";
    QTest::newRow("itoa device") << "itoa" << QStringList{"$DEV"} << QString();
    QTest::newRow("itoa unreadable") << "itoa" << QStringList{"null"} << QString();
    QTest::newRow("itoa no list") << "itoa" << noList() << QString();
    for (const char* f : {"ftoa", "itohex", "hextoi"}) {
        const QByteArray name(f);
        QTest::newRow(name + " none") << f << QStringList() << "Too less atoi function arguments";
        QTest::newRow(name + " two") << f << QStringList{"'1'", "'2'"} << "Too many atoi function arguments";
        QTest::newRow(name + " unreadable") << f << QStringList{"null"} << QString();
        QTest::newRow(name + " no list") << f << noList() << QString();
    }
    QTest::newRow("ftoa device") << "ftoa" << QStringList{"$DEV"} << QString();
    QTest::newRow("itohex device") << "itohex" << QStringList{"$DEV"} << QString();
    QTest::newRow("hextoi number") << "hextoi" << QStringList{"12"} << "argument of atoi function is error";
    QTest::newRow("hextoi device") << "hextoi" << QStringList{"$DEV"} << "argument of atoi function is error";

    const QString illegal = "Illegal format string";
    const QString wrongData = "Wrong data to format";
    QTest::newRow("format no list") << "format" << noList() << QString();
    QTest::newRow("format none") << "format" << QStringList() << "Too less arguments for format function";
    QTest::newRow("format one") << "format" << QStringList{"'%d'"}
                                << "Too less arguments for format function";
    QTest::newRow("format three") << "format" << QStringList{"'%d'", "1", "2"}
                                  << "Too many arguments for format function";
    QTest::newRow("format number as format") << "format" << QStringList{"12", "1"} << illegal;
    QTest::newRow("format unreadable format") << "format" << QStringList{"null", "1"} << illegal;
    QTest::newRow("format device data") << "format" << QStringList{"'%d'", "$DEV"} << wrongData;
    QTest::newRow("format unreadable data") << "format" << QStringList{"'%f'", "null"} << wrongData;
    // FORMAT has one number to pass on. %s, %n and %p expect a pointer in its place, a star takes
    // a further argument, and a second conversion would have nothing to read, so these texts must
    // be refused before any printing. An accepted text holds exactly one conversion, and %% does
    // not count as one.
    QTest::newRow("format reads a string") << "format" << QStringList{"'%s'", "1"} << illegal;
    QTest::newRow("format writes through a pointer") << "format" << QStringList{"'%n'", "$SI"} << illegal;
    QTest::newRow("format pointer") << "format" << QStringList{"'%p'", "$SI"} << illegal;
    QTest::newRow("format wide string") << "format" << QStringList{"'%ls'", "1"} << illegal;
    QTest::newRow("format star width") << "format" << QStringList{"'%*d'", "$SI"} << illegal;
    QTest::newRow("format star precision") << "format" << QStringList{"'%.*f'", "1"} << illegal;
    QTest::newRow("format two conversions") << "format" << QStringList{"'%d %d'", "$SI"} << illegal;
    QTest::newRow("format no conversion") << "format" << QStringList{"'plain'", "1"} << illegal;
    QTest::newRow("format lone percent") << "format" << QStringList{"'50%'", "1"} << illegal;
    QTest::newRow("format hex float") << "format" << QStringList{"'%a'", "1"} << illegal;
    // Widths have an upper limit: 200 is accepted in textResults, 5000 is refused here. The
    // precision in the next row is also too large for a 32-bit number.
    QTest::newRow("format huge width") << "format" << QStringList{"'%5000d'", "$SI"} << illegal;
    QTest::newRow("format huge precision") << "format" << QStringList{"'%.99999999999f'", "1"} << illegal;

    QTest::newRow("type_cast none") << "type_cast" << QStringList()
                                    << "Tool less type_cast function arguments";
    QTest::newRow("type_cast two") << "type_cast" << QStringList{"1", "2"}
                                   << "Too may type_cast function arguments";
    QTest::newRow("type_cast unreadable") << "type_cast" << QStringList{"null"} << QString();
    QTest::newRow("type_cast no list") << "type_cast" << noList() << QString();
}

void TestConversionFuncs::failuresKeepResult()
{
    QFETCH(QString, function);
    QFETCH(QStringList, args);
    QFETCH(QString, message);

    ContextFixture context;
    defineStandardGlobals(context.ast);
    Function* fn = context.ast->findFunction(function);
    QVERIFY(fn);
    // A previous successful call's result must survive, not only the initial one.
    if (function != "ch_to_wc" && function != "wc_to_ch" && function != "format" && function != "type_cast")
        call(fn, {"'7'"});
    const ValueRef before = fn->returnValue();
    // Drops whatever the preparing call may have reported, so that the comparison below sees the
    // messages of the call under test alone.
    context.errors.clear();
    call(fn, args);

    QCOMPARE(context.errors, message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(fn->returnValue(), before);
}

void TestConversionFuncs::typeCastPassesTheValueOn()
{
    ContextFixture context;
    defineStandardGlobals(context.ast);
    Function* fn = context.ast->findFunction("type_cast");
    QVERIFY(fn);

    call(fn, {"$CS"});
    auto* array = qobject_cast<Array*>(fn->returnValue().data());
    QVERIFY(array);
    QCOMPARE(array->typeCode(), int(TypeCode::Char));
    QCOMPARE(resultBytes(fn->returnValue()), QByteArray("AB"));

    call(fn, {"$SI"});
    auto* number = qobject_cast<Double*>(fn->returnValue().data());
    QVERIFY(number);
    QCOMPARE(number->typeCode(), int(TypeCode::SInteger));
    QCOMPARE(number->value(), -42.0);

    // The very object the argument gives: here the current result of atoi.
    call(fn, {"f:atoi"});
    Function* atoi = context.ast->findFunction("atoi");
    QVERIFY(atoi->returnValue());
    QCOMPARE(fn->returnValue(), atoi->returnValue());
    QCOMPARE(fn->returnValue()->typeCode(), int(TypeCode::SInteger));
    QCOMPARE(context.errors, QStringList());
}

void TestConversionFuncs::charWideCharConversion()
{
    ContextFixture context;
    defineStandardGlobals(context.ast);
    Function* toWide = context.ast->findFunction("ch_to_wc");
    Function* toChar = context.ast->findFunction("wc_to_ch");
    QVERIFY(toWide && toChar);

    // The result is a new WIDECHAR array whose elements are WIDECHAR too and have that array as
    // their parent. The codes carry over unchanged, 65 and 66 for 'AB'.
    call(toWide, {"'AB'"});
    auto* wide = qobject_cast<Array*>(toWide->returnValue().data());
    QVERIFY(wide);
    QCOMPARE(wide->typeCode(), int(TypeCode::WideChar));
    QCOMPARE(wide->length(), 2);
    QCOMPARE(wide->declaredMaxLength(), 0);
    for (int i = 1; i <= 2; ++i) {
        auto* element = qobject_cast<Double*>(wide->storedElement(i));
        QVERIFY(element);
        QCOMPARE(element->typeCode(), int(TypeCode::WideChar));
        QCOMPARE(element->parent(), wide);
        QCOMPARE(element->value(), double('A' + i - 1));
    }

    call(toChar, {"$WS"});
    auto* narrow = qobject_cast<Array*>(toChar->returnValue().data());
    QVERIFY(narrow);
    QCOMPARE(narrow->typeCode(), int(TypeCode::Char));
    QCOMPARE(narrow->length(), 2);
    QCOMPARE(qobject_cast<Double*>(narrow->storedElement(1))->value(), double(0x2D));
    QCOMPARE(qobject_cast<Double*>(narrow->storedElement(2))->value(), 66.0);

    // A place that holds no number stays empty.
    call(toWide, {"$MIXED"});
    // The pointer is fetched again after every call, because the next call replaces the return
    // value that the old pointer belonged to.
    wide = qobject_cast<Array*>(toWide->returnValue().data());
    QVERIFY(wide);
    QCOMPARE(wide->length(), 3);
    QVERIFY(wide->storedElement(1));
    QVERIFY(!wide->storedElement(2));
    QCOMPARE(qobject_cast<Double*>(wide->storedElement(3))->value(), double('B'));

    // Places inside the declared size that were never written read as 0, and reading them
    // makes nothing in the variable.
    auto* holes = new Array(context.ast);
    holes->setName("HOLES");
    holes->setTypeCode(TypeCode::Char);
    holes->setMaxLength(4);
    holes->setLength(3);
    holes->setElement(2, new Double(TypeCode::Char, 'x'));
    context.ast->addGlobalSymbol(holes);
    call(toWide, {"$HOLES"});
    wide = qobject_cast<Array*>(toWide->returnValue().data());
    QVERIFY(wide);
    QCOMPARE(wide->length(), 3);
    QCOMPARE(int(wide->elements().size()), 3);
    QCOMPARE(qobject_cast<Double*>(wide->storedElement(1))->value(), 0.0);
    QCOMPARE(qobject_cast<Double*>(wide->storedElement(2))->value(), double('x'));
    QCOMPARE(qobject_cast<Double*>(wide->storedElement(3))->value(), 0.0);
    QCOMPARE(int(holes->elements().size()), 1);
    QCOMPARE(context.errors, QStringList());
}

// Two draws are first recorded in a context of their own. The test relies on random_number
// repeating the same two numbers in the next context: if they were 412 and 907, FORMAT must write
// 412 and random_number must be left with 907 as its last result.
void TestConversionFuncs::formatEvaluatesItsDataTwice()
{
    // The number comes from the first run of the data expression, its type from the second.
    QList<double> draws;
    {
        ContextFixture context;
        Function* random = context.ast->findFunction("random_number");
        for (int i = 0; i < 2; ++i) {
            call(random, {"1000000"});
            draws << qobject_cast<Double*>(random->returnValue().data())->rawValue();
        }
    }
    ContextFixture context;
    Function* format = context.ast->findFunction("format");
    // The data argument is built by hand as a call expression, so that random_number runs again
    // whenever FORMAT evaluates it. A finished number passed in would hide how often that happens.
    auto* data = new FuncCallExpression;
    data->setName("random_number");
    auto* dataArgs = new ExpressionList;
    dataArgs->append(makeArgument("1000000"));
    data->setArguments(dataArgs);
    ExpressionList args;
    args.append(makeArgument("'%d'"));
    args.append(data);
    format->execute(&args);
    QCOMPARE(resultBytes(format->returnValue()), QByteArray::number(qint64(draws.at(0))));
    Function* random = context.ast->findFunction("random_number");
    QCOMPARE(qobject_cast<Double*>(random->returnValue().data())->rawValue(), draws.at(1));
}

void TestConversionFuncs::formatTextsInTurn()
{
    // Each call follows its own format text, whichever came before it, a refused one included.
    ContextFixture context;
    defineStandardGlobals(context.ast);
    Function* format = context.ast->findFunction("format");
    const QString illegal = "Illegal format string";
    const struct
    {
        const char* text;
        const char* data;
        // The order matters. A good text follows a refused one, the same text is refused twice in
        // a row, and the same number is written with changing formats, so a format or refusal
        // carried over from an earlier call would show.
        QByteArray result; // empty: refused
    } calls[] = {{"'%d'", "$SI", "-42"},     {"'%s'", "1", {}}, {"'%d'", "$SI", "-42"},
                 {"'%5d'", "$SI", "  -42"},  {"'%s'", "1", {}}, {"'%s'", "1", {}},
                 {"'[%d]'", "$SI", "[-42]"}, {"''", "$SI", {}}, {"'%X'", "$UI", "FF"}};
    // Errors are not cleared between the calls, so this list grows along with the context's own:
    // after the sixth call both must hold three messages, which also proves that a repeated
    // refusal is reported again.
    QStringList expectedErrors;
    for (const auto& c : calls) {
        call(format, {c.text, c.data});
        if (c.result.isEmpty())
            expectedErrors << illegal;
        else
            QCOMPARE(resultBytes(format->returnValue()), c.result);
        QCOMPARE(context.errors, expectedErrors);
    }
}

// Every conversion with every kind of number a program gives it: each call writes its own
// number, never the result of the call before.
void TestConversionFuncs::formatAnyNumber_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QByteArray>("expected");
    // Counts exactly as formatProgram does. With 13 numbers per conversion, R1 to R13 belong to
    // "%05d" and R14 is "%i" with the first number; R1 is expected to read <01234>. Reordering
    // just one of the two loops would compare every text with the wrong number.
    int index = 0;
    for (const char* conversion : formatConversions) {
        for (const FormatData& data : formatData)
            QTest::newRow(QByteArray(conversion) + " " + data.name)
                << "R" + QString::number(++index) << "<" + printfOf(conversion, data) + ">";
    }
}

void TestConversionFuncs::formatAnyNumber()
{
    QFETCH(QString, variable);
    QFETCH(QByteArray, expected);
    QVERIFY(m_formats && m_formats->isLoaded());
    QCOMPARE(valueToBytes(m_formats->ast()->findGlobal(variable)), expected);
    // The program ran once for the whole table, so these two lists cover all of its statements: a
    // single error or warning fails every row, not just the one that caused it.
    QCOMPARE(m_formats->context->errors, QStringList());
    QCOMPARE(m_formats->context->warnings, QStringList());
}

// Provides a main() without a GUI. The moc output is included below because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestConversionFuncs)
#include "tst_conversionfuncs.moc"
