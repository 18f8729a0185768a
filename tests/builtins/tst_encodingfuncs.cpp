// The encoding and checksum built-ins: a program compiled by the real ycc runs every case and
// the table checks what its variables hold; direct calls check the shapes of the results and
// that failed calls keep the current result.

#include "builtintest.h"

#include "tests/common/compiledprogram.h"

#include "model/controlflow.h"
#include "model/statements.h"

#include <QtTest>

#include <limits>
#include <memory>

using namespace BuiltinTest;

namespace {

// Each case assigns one built-in call to its own variable; the table below names them.
const char program[] = R"(
DEFINE_DEVICE
PANEL = 10001:1:0

DEFINE_VARIABLE
CHAR HIGH[2] = {$FF, $FE}
CHAR B64_ABC[8]
CHAR B64_HIGH[8]
CHAR B64_EMPTY[8] = 'x'
CHAR DEC_ABC[8]
CHAR DEC_BLANK[8]
CHAR DEC_PADDED[8]
CHAR DEC_TAIL[8]
CHAR DEC_HIGH[8]
CHAR DEC_EMPTY[8] = 'x'
CHAR D_ONE[8]
CHAR F_ONE[8]
CHAR F_TENTH[8]
CHAR LONGER[10] = {$3F, $F0, 0, 0, 0, 0, 0, 0, $12, $34}
CHAR INF_BYTES[8] = {$FF, $F0, 0, 0, 0, 0, 0, 0}
DOUBLE BACK_D
DOUBLE BACK_INF
FLOAT SHORT_BEFORE = 5
FLOAT BACK_F
FLOAT SHORT_AFTER
CHAR FRAME[6] = {1, 3, 0, 0, 0, 1}
INTEGER CRC_DIGITS
INTEGER CRC_FRAME
INTEGER CRC_EMPTY = 7
WIDECHAR CRC_WIDE
CHAR CRC_WIRE[2]
CHAR MD5_HEX[40]
CHAR MD5_RAW[20]
CHAR MD5_RAW_HALF[20]
CHAR MD5_TWENTY[40]
CHAR MD5_ZERO[40]
CHAR MD5_NOTHING[40]
INTEGER I258 = 258
WIDECHAR W258 = 258
CHAR C65 = 65
SINTEGER MINUS1 = -1
LONG BIG = $100000005
SLONG MINUS2 = -2
FLOAT F1 = 1
DOUBLE D1 = 1
INTEGER NUMBERS[3] = {258, 1, 2}
CHAR BE_I[8]
CHAR LE_I[8]
CHAR BE_W[8]
CHAR BE_C[8]
CHAR BE_S[8]
CHAR BE_L[8]
CHAR LE_SL[8]
CHAR BE_F[8]
CHAR LE_F[8]
CHAR LE_D[8]
CHAR BE_LITERAL[8]
CHAR BE_ARRAY[8]
CHAR BE_DEVICE[8] = 'x'

DEFINE_START
B64_ABC = array_to_base64('abc')
B64_HIGH = array_to_base64(HIGH)
B64_EMPTY = array_to_base64('')
DEC_ABC = base64_to_array('YWJj')
DEC_BLANK = base64_to_array('YW Jj')
DEC_PADDED = base64_to_array('YW=Jj==')
DEC_TAIL = base64_to_array('YWJjZA==')
DEC_HIGH = base64_to_array('//4=')
DEC_EMPTY = base64_to_array('')
D_ONE = double_to_array(1)
F_ONE = float_to_array(1)
F_TENTH = float_to_array(0.1)
BACK_D = array_to_double(LONGER)
BACK_INF = array_to_double(INF_BYTES)
SHORT_BEFORE = array_to_float('abc')
BACK_F = array_to_float(F_ONE)
SHORT_AFTER = array_to_float('ab')
CRC_DIGITS = modbus_crc16('123456789')
CRC_FRAME = modbus_crc16(FRAME)
CRC_EMPTY = modbus_crc16('')
CRC_WIDE = modbus_crc16(FRAME)
CRC_WIRE = raw_le(CRC_WIDE)
MD5_HEX = MD5_VALUE('abc')
MD5_RAW = MD5_VALUE('abc', 16)
MD5_RAW_HALF = MD5_VALUE('abc', 16.5)
MD5_TWENTY = MD5_VALUE('abc', 20)
MD5_ZERO = MD5_VALUE('abc', 0)
MD5_NOTHING = MD5_VALUE('')
BE_I = raw_be(I258)
LE_I = raw_le(I258)
BE_W = raw_be(W258)
BE_C = raw_be(C65)
BE_S = raw_be(MINUS1)
BE_L = raw_be(BIG)
LE_SL = raw_le(MINUS2)
BE_F = raw_be(F1)
LE_F = raw_le(F1)
LE_D = raw_le(D1)
BE_LITERAL = raw_be('ABC')
BE_ARRAY = raw_be(NUMBERS)
BE_DEVICE = raw_be(PANEL)
)";

// The digest as its sixteen raw bytes. The rows that expect text derive it with toHex().toUpper(),
// so both forms are checked against one constant.
const QByteArray md5OfAbc = QByteArray::fromHex("900150983cd24fb0d6963f7d28e17f72");

} // namespace

// byteResults and numberResults just read variables of the one program that initTestCase has run,
// so their rows can run alone or in any order. resultShapes and failedCallsKeepTheResult each
// build a context of their own, because they depend on which calls a built-in has served before.
class TestEncodingFuncs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void byteResults_data();
    void byteResults();
    void numberResults_data();
    void numberResults();
    void resultShapes();
    void failedCallsKeepTheResult();
    void cleanupTestCase();

private:
    // Null until initTestCase has built it, which is why the table tests check the pointer before
    // they use it.
    std::unique_ptr<CompiledProgram> m_program;
};

// QtTest runs this first and skips the test functions if a check here fails, so a program that
// does not compile is reported once and not for each row.
void TestEncodingFuncs::initTestCase()
{
    prepareTestProcess();
    m_program = std::make_unique<CompiledProgram>(QByteArray(program));
    QVERIFY(m_program->isLoaded());
    // The whole program runs here, in source order. That order matters: SHORT_BEFORE, BACK_F and
    // SHORT_AFTER are three array_to_float calls whose outcomes depend on the calls before them.
    QCOMPARE(ControlFlow::runBody(m_program->ast()->startList()), ControlFlow::Stray::None);
    // None of these built-ins says anything, whatever it is given.
    QCOMPARE(m_program->context->errors, QStringList());
    QCOMPARE(m_program->context->warnings, QStringList());
}

void TestEncodingFuncs::cleanupTestCase()
{
    m_program.reset();
}

// The variable's name doubles as the row's name, so a failure says which assignment went wrong.
void TestEncodingFuncs::byteResults_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QByteArray>("expected");

    auto row = [](const char* variable, const QByteArray& expected) {
        QTest::newRow(variable) << QString::fromLatin1(variable) << expected;
    };
    auto hex = [](const char* digits) { return QByteArray::fromHex(digits); };
    row("B64_ABC", "YWJj");
    // FF FE splits into the six-bit groups 63, 63 and 56, which are '/', '/' and '4'; one '='
    // fills the group of four.
    row("B64_HIGH", "//4=");
    // B64_EMPTY, DEC_EMPTY and BE_DEVICE start as 'x', so an empty value proves that an empty
    // result was assigned and not that the variable was left alone.
    row("B64_EMPTY", "");
    row("DEC_ABC", "abc");
    // The blank inside the text is skipped and does not end the decoding.
    row("DEC_BLANK", "abc");
    // Nor does an '=' in the middle: the J and j after it still supply their bits.
    row("DEC_PADDED", "abc");
    row("DEC_TAIL", "abcd");
    row("DEC_HIGH", hex("FFFE"));
    row("DEC_EMPTY", "");
    row("D_ONE", hex("3FF0000000000000"));
    row("F_ONE", hex("3F800000"));
    // The mantissa of 0.1 repeats CCCC without end, so the last byte is CD by rounding to the
    // nearest float; cutting it off would give CC.
    row("F_TENTH", hex("3DCCCCCD"));
    // The checksum of FRAME is 2692, which is 0A84. raw_le puts 84 first, the order in which
    // Modbus RTU sends it.
    row("CRC_WIRE", hex("840A"));
    row("MD5_HEX", md5OfAbc.toHex().toUpper());
    row("MD5_RAW", md5OfAbc);
    // A length of 16.5 selects the raw bytes just as 16 does, while 20 and 0 in the next rows give
    // the hex text, as does leaving the length out.
    row("MD5_RAW_HALF", md5OfAbc);
    row("MD5_TWENTY", md5OfAbc.toHex().toUpper());
    row("MD5_ZERO", md5OfAbc.toHex().toUpper());
    row("MD5_NOTHING", "D41D8CD98F00B204E9800998ECF8427E");
    // The width comes from the variable's type and not from its value: 258 takes four bytes as an
    // INTEGER and two as a WIDECHAR.
    row("BE_I", hex("00000102"));
    row("LE_I", hex("02010000"));
    row("BE_W", hex("0102"));
    row("BE_C", hex("41"));
    row("BE_S", hex("FFFFFFFF"));
    // The value needs 33 bits, so the 1 in the upper half shows that a LONG is not cut to 32 bits
    // on its way.
    row("BE_L", hex("0000000100000005"));
    row("LE_SL", hex("FEFFFFFFFFFFFFFF"));
    row("BE_F", hex("3F800000"));
    row("LE_F", hex("0000803F"));
    row("LE_D", hex("000000000000F03F"));
    // A text or an array supplies its first element alone: 'ABC' gives the byte of 'A', and
    // NUMBERS gives its 258 in the four bytes of an INTEGER.
    row("BE_LITERAL", hex("41"));
    row("BE_ARRAY", hex("00000102"));
    row("BE_DEVICE", "");
}

void TestEncodingFuncs::byteResults()
{
    QFETCH(QString, variable);
    QFETCH(QByteArray, expected);
    QVERIFY(m_program && m_program->isLoaded());
    BasicType* value = m_program->ast()->findGlobal(variable);
    QVERIFY(value);
    // Both sides are compared as spaced hex, so a failure prints readable bytes even for
    // unprintable values.
    QCOMPARE(valueToBytes(value).toHex(' '), expected.toHex(' '));
}

void TestEncodingFuncs::numberResults_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<double>("expected");

    // LONGER holds the eight bytes of 1.0 followed by 12 34, which must not disturb the value.
    QTest::newRow("array_to_double, extra bytes ignored") << "BACK_D" << 1.0;
    // FF F0 and six zeros are a set sign bit, an exponent of all ones and an empty mantissa: minus
    // infinity.
    QTest::newRow("array_to_double, infinity") << "BACK_INF" << -std::numeric_limits<double>::infinity();
    // Three bytes are one short of a float. The variable starts as 5, so 0 shows that the
    // built-in's initial result was assigned.
    QTest::newRow("array_to_float, too short before any result") << "SHORT_BEFORE" << 0.0;
    QTest::newRow("array_to_float") << "BACK_F" << 1.0;
    // The call before this one returned 1, and the failed call with two bytes hands that same 1
    // out again.
    QTest::newRow("array_to_float, too short keeps the result") << "SHORT_AFTER" << 1.0;
    // 19255 is 4B37, the published check value of this CRC for the digits 1 to 9.
    QTest::newRow("modbus_crc16 of the check digits") << "CRC_DIGITS" << 19255.0;
    QTest::newRow("modbus_crc16 of a read frame") << "CRC_FRAME" << 2692.0;
    // No bytes give 0, neither the FFFF from which a Modbus CRC starts nor the 2692 of the
    // previous call.
    QTest::newRow("modbus_crc16 of nothing") << "CRC_EMPTY" << 0.0;
}

void TestEncodingFuncs::numberResults()
{
    QFETCH(QString, variable);
    QFETCH(double, expected);
    QVERIFY(m_program && m_program->isLoaded());
    QCOMPARE(m_program->number(variable), expected);
}

// What the results are as values: type codes, element types and declared sizes.
void TestEncodingFuncs::resultShapes()
{
    ContextFixture context;
    defineStandardGlobals(context.ast);
    AST* ast = context.ast;

    // One call and the array it must leave. The length of bytes is also the expected length, and
    // declaredSize is what declaredMaxLength must return, 0 where the result declares no size.
    struct Shape
    {
        const char* name;
        QStringList arguments;
        QByteArray bytes;
        int declaredSize;
    };
    // The rows run in order on the same functions. MD5_VALUE and raw_le without arguments
    // therefore follow a call that succeeded, and their empty results show that the earlier bytes
    // are dropped and not kept.
    const Shape shapes[] = {
        {"array_to_base64", {"'abc'"}, "YWJj", 0},
        {"base64_to_array", {"'YWJj'"}, "abc", 0},
        {"float_to_array", {"1"}, QByteArray::fromHex("3F800000"), 0},
        {"double_to_array", {"$NEG"}, QByteArray::fromHex("BFF0000000000000"), 0},
        {"MD5_VALUE", {"'abc'", "16"}, md5OfAbc, 16},
        {"MD5_VALUE", noList(), "", 0},
        {"raw_be", {"$UI"}, QByteArray::fromHex("000000FF"), 4},
        {"raw_le", {"$W"}, QByteArray::fromHex("2D4E"), 2},
        {"raw_le", noList(), "", 0},
    };
    for (const Shape& shape : shapes) {
        Function* fn = ast->findFunction(shape.name);
        QVERIFY(fn);
        call(fn, shape.arguments);
        auto* array = qobject_cast<Array*>(fn->returnValue().data());
        QVERIFY2(array, shape.name);
        QCOMPARE(array->typeCode(), int(TypeCode::Char));
        QCOMPARE(resultBytes(fn->returnValue()), shape.bytes);
        QCOMPARE(array->length(), shape.bytes.size());
        QCOMPARE(array->declaredMaxLength(), shape.declaredSize);
        // Elements count from 1. The array's own type code does not prove that of its elements, so
        // each is checked.
        for (int i = 1; i <= array->length(); ++i)
            QCOMPARE(array->storedElement(i)->typeCode(), int(TypeCode::Char));
    }

    struct Number
    {
        const char* name;
        QStringList arguments;
        int typeCode;
        double value;
    };
    // The first two rows pass on the current result of another built-in, so they depend on earlier
    // calls: double_to_array still holds -1 from the shapes above, while float_to_array last
    // encoded 1 and has to be called again before the loop.
    const Number numbers[] = {
        {"array_to_float", {"f:float_to_array"}, TypeCode::Float, -1.0},
        {"array_to_double", {"f:double_to_array"}, TypeCode::Double, -1.0},
        {"modbus_crc16", {"'123456789'"}, TypeCode::Integer, 19255.0},
    };
    // float_to_array and double_to_array hold the encodings of -1 now.
    call(ast->findFunction("float_to_array"), {"$NEG"});
    for (const Number& number : numbers) {
        Function* fn = ast->findFunction(number.name);
        call(fn, number.arguments);
        // Float, Double and Integer results are all objects of the class Double; the type code
        // tells them apart.
        auto* result = qobject_cast<Double*>(fn->returnValue().data());
        QVERIFY2(result, number.name);
        QCOMPARE(result->typeCode(), number.typeCode);
        QCOMPARE(result->value(), number.value);
    }
    // Arguments beyond the ones read are never evaluated: the unknown variable would report.
    call(ast->findFunction("modbus_crc16"), {"''", "$UNKNOWN"});
    call(ast->findFunction("raw_be"), {"$C", "$UNKNOWN"});
    QCOMPARE(resultBytes(ast->findFunction("raw_be")->returnValue()), QByteArray("\xE9"));
    // An empty error list is the proof that neither call looked at $UNKNOWN.
    QCOMPARE(context.errors, QStringList());
}

// A call the built-in cannot serve keeps the very result object it had; raw_be and raw_le
// instead give an empty CHAR array.
void TestEncodingFuncs::failedCallsKeepTheResult()
{
    ContextFixture context;
    defineStandardGlobals(context.ast);
    AST* ast = context.ast;

    // Each row lacks what the built-in needs: no argument at all, null, or one byte too few, three
    // for a float and seven for a double.
    const struct
    {
        const char* name;
        QStringList arguments;
    } kept[] = {
        {"array_to_float", {"'abc'"}}, {"array_to_float", noList()},  {"array_to_double", {"'1234567'"}},
        {"array_to_double", {"null"}}, {"base64_to_array", noList()}, {"array_to_base64", noList()},
        {"float_to_array", noList()},  {"double_to_array", noList()}, {"modbus_crc16", noList()},
    };
    for (const auto& row : kept) {
        Function* fn = ast->findFunction(row.name);
        const ValueRef before = fn->returnValue();
        // A built-in has a result object even before its first successful call; without one, the
        // comparison below would prove nothing.
        QVERIFY2(before, row.name);
        call(fn, row.arguments);
        QVERIFY2(fn->returnValue() == before, row.name);
    }
    // The initial result already carries the built-in's own type, so a program that assigns it
    // after a failed call gets a FLOAT 0.
    QCOMPARE(qobject_cast<Double*>(ast->findFunction("array_to_float")->returnValue().data())->typeCode(),
             int(TypeCode::Float));

    // No usable number: an empty CHAR array replaces the earlier bytes.
    Function* raw = ast->findFunction("raw_be");
    // The call with $C comes first in each round and leaves one byte, so a length of 0 afterwards
    // cannot be left over from the round before.
    for (const QStringList& arguments : {QStringList{"$DEV"}, QStringList{"null"}}) {
        call(raw, {"$C"});
        call(raw, arguments);
        auto* array = qobject_cast<Array*>(raw->returnValue().data());
        QVERIFY(array);
        QCOMPARE(array->length(), 0);
        QCOMPARE(array->typeCode(), int(TypeCode::Char));
    }
    QCOMPARE(context.errors, QStringList());
}

QTEST_GUILESS_MAIN(TestEncodingFuncs)
#include "tst_encodingfuncs.moc"
