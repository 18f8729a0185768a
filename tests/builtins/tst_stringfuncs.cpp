/*
 * Runs the string and array length built-ins on small syntax trees and checks the result they
 * store, the errors they report and what their variable holds afterwards. Table rows go through
 * addRow() or addBufferRow() into runRow(), which sets up the globals, calls the function and
 * compares all three. A second group reads many shapes of array argument twice, in place and
 * through an evaluated copy, and requires the same outcome. A last group lets a later argument's
 * function change or replace BUF in the middle of a call. Globals have to be defined before an
 * argument that names them is evaluated.
 */
#include "builtins/builtinsupport.h"
#include "builtins/stringfuncs.h"
#include "interpreter/ast.h"
#include "interpreter/levelassocmanager.h"
#include "model/array.h"
#include "model/device.h"
#include "model/double.h"
#include "model/expressions.h"
#include "model/function.h"
#include "model/statements.h"
#include "model/structtype.h"
#include "tests/builtins/builtintest.h"
#include "tests/common/nodebuilders.h"

#include <QtTest>

#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace {

// The bytes of an array read straight off its number elements 1..length, through the CHAR
// narrowing, independent of the code under test.
QByteArray textOf(Array* array)
{
    QByteArray bytes;
    for (int i = 1; i <= array->length(); ++i) {
        // A place that holds no number adds no byte, so the text can be shorter than length(). The
        // value passes through a 64-bit integer before it is masked, because converting a negative
        // double straight to an unsigned byte is undefined: -1 gives 0xFF and 323 gives 67.
        if (auto* number = qobject_cast<Double*>(array->element(i)))
            bytes.append(static_cast<char>(static_cast<quint8>(static_cast<qint64>(number->value()) & 0xFF)));
    }
    return bytes;
}

// With declared left at 0 the array has no declared size, and its maxLength() then equals its
// length. "abc" declared as 20 has length 3 and maxLength() 20. The array is handed to the tree,
// and the returned pointer is only for looking at it.
Array* defineText(AST* ast, const QString& name, const QByteArray& bytes, int declared = 0)
{
    auto* array = new Array;
    array->setTypeCode(TypeCode::Char);
    array->setName(name);
    array->appendBytes(bytes);
    if (declared > 0)
        array->setMaxLength(declared);
    ast->addGlobalSymbol(array);
    return array;
}

// The globals every row may name. BUF is the row's buffer.
void defineGlobals(AST* ast, const QByteArray& buffer, int declared)
{
    defineText(ast, "HELLO", "hello world");
    defineText(ast, "ABCDEF", "abcdef");
    defineText(ast, "DECLARED", "abc", 20);
    defineText(ast, "BUF", buffer, declared);
    // NUM and DEV are there to be arguments of the wrong kind.
    auto* number = new Double(TypeCode::Integer, 7);
    number->setName("NUM");
    ast->addGlobalSymbol(number);
    auto* device = new Device;
    device->setName("DEV");
    device->setAddress(DeviceAddress(5, 1, 0));
    ast->addGlobalSymbol(device);
}

Expression* variable(const QString& name)
{
    return BuiltinTest::makeArgument("$" + name);
}

// The argument tokens of builtintest.h, plus x:E941, a new CHAR variable holding those bytes.
// The list is a child of the context, which disposes of it.
ExpressionList* makeArguments(AST* ast, const QStringList& tokens)
{
    // No list at all and a list without entries are different calls: the first becomes a null
    // pointer, the second an empty list that is answered with a "Too less" error.
    if (tokens == BuiltinTest::noList())
        return nullptr;
    auto* list = new ExpressionList(ast);
    // Counts on over all contexts, so two hex tokens in one argument list, as in "compare high
    // bytes", get two different variables.
    static int hexVariables = 0;
    for (const QString& token : tokens) {
        // Hex serves for bytes above 127, which are awkward to spell in a token: "x:E93F" defines
        // a variable with the bytes E9 and 3F and passes that variable.
        if (token.startsWith("x:")) {
            const QString name = QString("HEX%1").arg(++hexVariables);
            defineText(ast, name, QByteArray::fromHex(token.mid(2).toLatin1()));
            list->append(variable(name));
        } else {
            list->append(BuiltinTest::makeArgument(token));
        }
    }
    return list;
}

// What a call should leave as its result. None does not mean an empty result but that the
// function's previous result object is still in place.
struct Expected
{
    enum Kind { None, Number, Text } kind = None;
    int typeCode = 0;
    double number = 0;
    QByteArray bytes;
};

Expected none()
{
    return {};
}

Expected number(int typeCode, double value)
{
    return {Expected::Number, typeCode, value, {}};
}

// text("") expects a new, empty CHAR array, so "left -1" with text("") asks for something other
// than a silent row with none().
Expected text(const QByteArray& bytes)
{
    return {Expected::Text, TypeCode::Char, 0, bytes};
}

// The columns must stand in the order in which addRow() streams its values. The kind travels as an
// int so that the enum need not be registered with the meta-type system.
void addColumns()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("typeCode");
    QTest::addColumn<double>("number");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("declared");
    QTest::addColumn<QByteArray>("bufferAfter");
}

// Without bufferAfter the row expects BUF to stay as it was. It is an optional because an empty
// buffer is a real outcome: "remove second field" empties BUF, which a plain empty default could
// not express.
void addRow(const char* tag, const QString& function, const QStringList& args, const Expected& expected,
            const QStringList& errors = {}, const QByteArray& buffer = {}, int declared = 0,
            const std::optional<QByteArray>& bufferAfter = std::nullopt)
{
    QTest::newRow(tag) << function << args << int(expected.kind) << expected.typeCode << expected.number
                       << expected.bytes << errors << buffer << declared << bufferAfter.value_or(buffer);
}

// A buffer row: BUF holds `before` (declared size `declared`, 0 for none) and `after` the call.
void addBufferRow(const char* tag, const QString& function, const QStringList& args, const Expected& expected,
                  const QByteArray& before, const QByteArray& after, const QStringList& errors = {},
                  int declared = 0)
{
    // The declared size and the errors change places here, as addRow() takes the errors before the
    // buffer and its size.
    addRow(tag, function, args, expected, errors, before, declared, after);
}

} // namespace

// strings() and buffers() run the same check over two tables, the first leaving BUF empty and the
// second giving it contents. The other slots build their own variables, because they need several
// calls, nested arrays, or a function that runs while the arguments are being read.
class StringFuncsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { prepareTestProcess(); }

    void initialResults_data();
    void initialResults();
    void strings_data();
    void strings() { runRow(); }
    void buffers_data();
    void buffers() { runRow(); }
    void failedCallKeepsLastResult();
    void poppedPositionsReadEmpty();
    void arrayElementAsBuffer();
    void elementsThatAreNoNumbers();
    void setLengthBounds_data();
    void setLengthBounds();
    void readsWhatTheCopyReads_data();
    void readsWhatTheCopyReads();
    void laterArgumentChangesTheVariable_data();
    void laterArgumentChangesTheVariable();
    void laterArgumentReplacesTheVariable();
    void readsAShortenedTextInPlace_data();
    void readsAShortenedTextInPlace();

private:
    void runRow();
};

void StringFuncsTest::initialResults_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("className");
    // 0: none, -1: an empty array, else the type code of a number 0.
    QTest::addColumn<int>("initial");

    QTest::newRow("length_string") << "length_string" << "LengthStringFunc" << int(TypeCode::Long);
    QTest::newRow("length_array") << "length_array" << "LengthArrayFunc" << int(TypeCode::Long);
    QTest::newRow("max_length_string") << "max_length_string" << "MaxLengthStringFunc" << 0;
    QTest::newRow("max_length_array") << "max_length_array" << "MaxLengthArrayFunc" << 0;
    // Starts as a LONG 0, although the comparisons themselves answer with an INTEGER.
    QTest::newRow("compare_string") << "compare_string" << "CompareStringFunc" << int(TypeCode::Long);
    QTest::newRow("find_string") << "find_string" << "FindStringFunc" << int(TypeCode::Double);
    QTest::newRow("left_string") << "left_string" << "LeftStringFunc" << 0;
    QTest::newRow("right_string") << "right_string" << "RightStringFunc" << 0;
    QTest::newRow("mid_string") << "mid_string" << "MidStringFunc" << 0;
    QTest::newRow("lower_string") << "lower_string" << "LowerStringFunc" << 0;
    QTest::newRow("upper_string") << "upper_string" << "UpperStringFunc" << 0;
    QTest::newRow("remove_string") << "remove_string" << "RemoveStringFunc" << 0;
    // Starts as an empty array, although a successful call stores a CHAR number.
    QTest::newRow("get_buffer_char") << "get_buffer_char" << "GetBufferCharFunc" << -1;
    QTest::newRow("get_buffer_string") << "get_buffer_string" << "GetBufferStringFunc" << 0;
    QTest::newRow("set_length_string") << "set_length_string" << "SetLengthStringFunc" << 0;
    QTest::newRow("set_length_array") << "set_length_array" << "SetLengthArrayFunc" << 0;
}

void StringFuncsTest::initialResults()
{
    QFETCH(QString, function);
    QFETCH(QString, className);
    QFETCH(int, initial);

    ContextFixture context;
    Function* fn = context.ast->findFunction(function);
    QVERIFY(fn);
    // Catches a name bound to the wrong class. The string and array variants begin with the same
    // result, so the value alone would not tell them apart.
    QCOMPARE(QString(fn->metaObject()->className()), className);
    const ValueRef result = fn->returnValue();
    if (initial == 0) {
        QVERIFY(!result);
    } else if (initial == -1) {
        auto* array = qobject_cast<Array*>(result.data());
        QVERIFY(array);
        QCOMPARE(array->length(), 0);
    } else {
        auto* number = qobject_cast<Double*>(result.data());
        QVERIFY(number);
        QCOMPARE(number->typeCode(), initial);
        QCOMPARE(number->value(), 0.0);
    }
}

void StringFuncsTest::runRow()
{
    QFETCH(QString, function);
    QFETCH(QStringList, args);
    QFETCH(int, kind);
    QFETCH(int, typeCode);
    QFETCH(double, number);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, errors);
    QFETCH(QByteArray, buffer);
    QFETCH(int, declared);
    QFETCH(QByteArray, bufferAfter);

    ContextFixture context;
    defineGlobals(context.ast, buffer, declared);
    Function* fn = context.ast->findFunction(function);
    QVERIFY(fn);
    // Kept to tell a new result object from one that was left alone.
    const ValueRef before = fn->returnValue();
    fn->execute(makeArguments(context.ast, args));

    QCOMPARE(context.errors, errors);
    QCOMPARE(context.warnings, QStringList());
    const ValueRef result = fn->returnValue();
    switch (kind) {
    case Expected::None:
        // Compares the objects and not their values, so a function that stored an equal new result
        // would fail. Both are null when the function has no result yet.
        QCOMPARE(result.data(), before.data());
        break;
    case Expected::Number: {
        // The value alone would not be enough: length_string of '' gives LONG 0, which is also
        // what the function starts with.
        QVERIFY(result != before);
        auto* value = qobject_cast<Double*>(result.data());
        QVERIFY(value);
        QCOMPARE(value->typeCode(), typeCode);
        QCOMPARE(value->value(), number);
        break;
    }
    case Expected::Text: {
        QVERIFY(result != before);
        auto* array = qobject_cast<Array*>(result.data());
        QVERIFY(array);
        QCOMPARE(array->typeCode(), int(TypeCode::Char));
        QCOMPARE(array->length(), bytes.size());
        // A text result has no spare room: its maximum length equals its length, even when the
        // source variable was declared longer.
        QCOMPARE(array->maxLength(), bytes.size());
        QCOMPARE(textOf(array), bytes);
        // Looks at the stored elements themselves, so each one must be a CHAR and not merely read
        // as one through the array.
        for (const auto& entry : array->elements())
            QCOMPARE(entry.second->typeCode(), int(TypeCode::Char));
        break;
    }
    }

    // BUF is checked in every row, including those that never name it and those that end in an
    // error.
    auto* buf = qobject_cast<Array*>(context.ast->findGlobal("BUF"));
    QVERIFY(buf);
    QCOMPARE(textOf(buf), bufferAfter);
    QCOMPARE(buf->length(), bufferAfter.size());
    // The declared size must survive the call; without one, the maximum follows the new length.
    QCOMPARE(buf->maxLength(), declared > 0 ? declared : bufferAfter.size());
}

void StringFuncsTest::strings_data()
{
    addColumns();
    using TC = QStringList;
    const int Long = TypeCode::Long;
    const int Integer = TypeCode::Integer;
    const int Dbl = TypeCode::Double;

    // length_string / length_array
    addRow("length_string literal", "length_string", {"'hello'"}, number(Long, 5));
    addRow("length_string variable", "length_string", {"$HELLO"}, number(Long, 11));
    // DECLARED has room for 20 characters and holds 3, and this function counts what is held.
    addRow("length_string declared is current length", "length_string", {"$DECLARED"}, number(Long, 3));
    addRow("length_string empty", "length_string", {"''"}, number(Long, 0));
    addRow("length_string number is silent", "length_string", {"$NUM"}, none());
    addRow("length_string device is silent", "length_string", {"$DEV"}, none());
    addRow("length_string null entry", "length_string", {"null"}, none());
    addRow("length_string no list", "length_string", BuiltinTest::noList(), none());
    // An empty list is an error, while no list at all, one row up, passes in silence.
    addRow("length_string too few", "length_string", {}, none(), TC{"Too less length_string function arguments"});
    addRow("length_string too many", "length_string", {"$HELLO", "$HELLO"}, none(),
           TC{"Too many length_string function arguments"});
    addRow("length_array variable", "length_array", {"$ABCDEF"}, number(Long, 6));
    // The array variant reports a number, which length_string lets pass without a word.
    addRow("length_array number", "length_array", {"$NUM"}, none(), TC{"Wrong length_array function argument"});
    addRow("length_array constant", "length_array", {"3"}, none(), TC{"Wrong length_array function argument"});
    addRow("length_array no value is silent", "length_array", {"null"}, none());
    addRow("length_array too few", "length_array", {}, none(), TC{"Too less length_array function arguments"});
    addRow("length_array too many", "length_array", {"$HELLO", "1"}, none(),
           TC{"Too many length_array function arguments"});

    // max_length_string / max_length_array
    addRow("max_length_string declared", "max_length_string", {"$DECLARED"}, number(Long, 20));
    // With no declared size the maximum is the current length, 11.
    addRow("max_length_string undeclared", "max_length_string", {"$HELLO"}, number(Long, 11));
    addRow("max_length_string number is silent", "max_length_string", {"$NUM"}, none());
    addRow("max_length_string too few", "max_length_string", {}, none(),
           TC{"Too less max_length_string function arguments"});
    addRow("max_length_string too many", "max_length_string", {"$HELLO", "$HELLO"}, none(),
           TC{"Too many max_length_string function arguments"});
    addRow("max_length_array declared", "max_length_array", {"$DECLARED"}, number(Long, 20));
    addRow("max_length_array literal", "max_length_array", {"'abcd'"}, number(Long, 4));
    addRow("max_length_array device is silent", "max_length_array", {"$DEV"}, none());
    addRow("max_length_array too few", "max_length_array", {}, none(),
           TC{"Too less max_length_array function arguments"});
    addRow("max_length_array too many", "max_length_array", {"$HELLO", "$HELLO"}, none(),
           TC{"Too many max_length_array function arguments"});

    // compare_string
    addRow("compare wildcard in first", "compare_string", {"'AB?D'", "'ABCD'"}, number(Integer, 1));
    // The question mark stands for exactly one character and works from either side.
    addRow("compare wildcard in second", "compare_string", {"'ABCD'", "'A?CD'"}, number(Integer, 1));
    addRow("compare shorter", "compare_string", {"'ABC'", "'ABCD'"}, number(Integer, 0));
    addRow("compare longer", "compare_string", {"'ABCD'", "'ABC'"}, number(Integer, 0));
    // The lengths have to agree, so 'AB?' with its three characters cannot match the four of
    // 'ABCD'.
    addRow("compare wildcard does not stretch", "compare_string", {"'AB?'", "'ABCD'"}, number(Integer, 0));
    addRow("compare empty", "compare_string", {"''", "''"}, number(Integer, 1));
    addRow("compare differ", "compare_string", {"'ABCE'", "'ABCD'"}, number(Integer, 0));
    addRow("compare variables", "compare_string", {"$ABCDEF", "'abcdef'"}, number(Integer, 1));
    // 3F is the question mark and so matches FF, while the two E9 bytes must be equal themselves.
    addRow("compare high bytes", "compare_string", {"x:E93F", "x:E9FF"}, number(Integer, 1));
    // An operand that is no text still produces an answer, 0. A wrong number of arguments, three
    // rows on, leaves the previous result standing.
    addRow("compare number gives 0", "compare_string", {"$NUM", "'7'"}, number(Integer, 0));
    addRow("compare null entry gives 0", "compare_string", {"'A'", "null"}, number(Integer, 0));
    addRow("compare no list gives 0", "compare_string", BuiltinTest::noList(), number(Integer, 0));
    addRow("compare one argument is silent", "compare_string", {"'A'"}, none());
    addRow("compare three arguments is silent", "compare_string", {"'A'", "'A'", "'A'"}, none());

    // find_string
    addRow("find", "find_string", {"'hello world'", "'o'"}, number(Dbl, 5));
    // In "hello world" the letter stands at 5 and 8. A search from 6 finds the second one and
    // reports its place in the whole text, not its distance from the start.
    addRow("find from 6", "find_string", {"'hello world'", "'o'", "6"}, number(Dbl, 8));
    addRow("find from 0", "find_string", {"$HELLO", "'o'", "0"}, number(Dbl, 5));
    addRow("find from -3", "find_string", {"$HELLO", "'o'", "-3"}, number(Dbl, 5));
    // An empty search text is found right where the search begins: at 4 here, and at 1 when no
    // start is given.
    addRow("find empty at start", "find_string", {"$HELLO", "''", "4"}, number(Dbl, 4));
    addRow("find empty without start", "find_string", {"$HELLO", "''"}, number(Dbl, 1));
    addRow("find missing", "find_string", {"$HELLO", "'x'"}, number(Dbl, 0));
    addRow("find word", "find_string", {"$HELLO", "'world'"}, number(Dbl, 7));
    // The text has 11 characters, so a start of 12 is the first one with nothing left to search.
    addRow("find start past end", "find_string", {"$HELLO", "'o'", "12"}, number(Dbl, 0));
    // Cut down to 32 bits, 1e12 would become -727379968, count as a start of 1 and find 5. The
    // expected 0 shows that the large number is kept.
    addRow("find start beyond 32 bits", "find_string", {"$HELLO", "'o'", "1e12"}, number(Dbl, 0));
    // A start that is not a number in the floating-point sense is no error; the search runs from
    // the beginning, as it does for 0.
    addRow("find start nan", "find_string", {"$HELLO", "'o'", "nan"}, number(Dbl, 5));
    addRow("find start not a number", "find_string", {"$HELLO", "'o'", "$DEV"}, none(),
           TC{"Wrong argument of find_string function"});
    addRow("find start null entry", "find_string", {"$HELLO", "'o'", "null"}, none(),
           TC{"Wrong argument of find_string function"});
    addRow("find in a number", "find_string", {"$NUM", "'o'"}, none(), TC{"Wrong argument of find_string function"});
    addRow("find a number", "find_string", {"$HELLO", "111"}, none(), TC{"Wrong argument of find_string function"});
    addRow("find too few", "find_string", {"$HELLO"}, none(), TC{"Too less find_string function arguments"});
    addRow("find too many", "find_string", {"$HELLO", "'o'", "1", "1"}, none(),
           TC{"Too many find_string function arguments"});
    addRow("find no list", "find_string", BuiltinTest::noList(), none());

    // left_string / right_string
    addRow("left 2", "left_string", {"'abcdef'", "2"}, text("ab"));
    addRow("left 10", "left_string", {"$ABCDEF", "10"}, text("abcdef"));
    addRow("left -1", "left_string", {"$ABCDEF", "-1"}, text(""));
    addRow("left 0", "left_string", {"$ABCDEF", "0"}, text(""));
    // A count far above the length gives the whole text. Cut to 32 bits it would turn negative and
    // give none of it.
    addRow("left beyond 32 bits", "left_string", {"$ABCDEF", "1e12"}, text("abcdef"));
    // The integer rule gives the smallest 64-bit integer for what does not fit 64 bits.
    addRow("left beyond 64 bits", "left_string", {"$ABCDEF", "1e300"}, text(""));
    // A literal of one character serves as a number through its code, so the byte 3 asks for three
    // characters.
    addRow("left count from literal", "left_string", {"$ABCDEF", "'\x03'"}, text("abc"));
    addRow("left high bytes", "left_string", {"x:FF80017F", "3"}, text("\xFF\x80\x01"));
    addRow("left count not a number", "left_string", {"$ABCDEF", "$DEV"}, none(),
           TC{"Wrong argument of left_string function"});
    addRow("left of a number", "left_string", {"$NUM", "1"}, none(), TC{"Wrong argument of left_string function"});
    addRow("left too few", "left_string", {"$ABCDEF"}, none(), TC{"Too less left_string function arguments"});
    addRow("left too many", "left_string", {"$ABCDEF", "1", "1"}, none(),
           TC{"Too many left_string function arguments"});
    addRow("right 2", "right_string", {"'abcdef'", "2"}, text("ef"));
    addRow("right 10", "right_string", {"$ABCDEF", "10"}, text("abcdef"));
    addRow("right -1", "right_string", {"$ABCDEF", "-1"}, text(""));
    addRow("right -inf", "right_string", {"$ABCDEF", "-inf"}, text(""));
    // right_string words its error differently from left_string, and the rows hold each function
    // to its own wording.
    addRow("right count null entry", "right_string", {"$ABCDEF", "null"}, none(),
           TC{"the argument of right_string function is error"});
    addRow("right of a device", "right_string", {"$DEV", "1"}, none(),
           TC{"the argument of right_string function is error"});
    addRow("right too few", "right_string", {"$ABCDEF"}, none(), TC{"Too less right_string function arguments"});
    addRow("right too many", "right_string", {"$ABCDEF", "1", "1"}, none(),
           TC{"Too many right_string function arguments"});

    // mid_string
    addRow("mid 3", "mid_string", {"'abcdef'", "3"}, text("cdef"));
    addRow("mid 3 2", "mid_string", {"$ABCDEF", "3", "2"}, text("cd"));
    // A start below 1 is moved up to 1 without shortening the count: 0 with a count of 2 gives
    // "ab", not "a".
    addRow("mid 0 2", "mid_string", {"$ABCDEF", "0", "2"}, text("ab"));
    // A negative count means up to the end, whereas a count of 0, in a row below, gives an empty
    // text.
    addRow("mid 3 -1", "mid_string", {"$ABCDEF", "3", "-1"}, text("cdef"));
    addRow("mid 9", "mid_string", {"$ABCDEF", "9"}, text(""));
    addRow("mid 0", "mid_string", {"$ABCDEF", "0"}, text("abcdef"));
    addRow("mid -5", "mid_string", {"$ABCDEF", "-5"}, text("abcdef"));
    addRow("mid 6 1", "mid_string", {"$ABCDEF", "6", "1"}, text("f"));
    addRow("mid 7", "mid_string", {"$ABCDEF", "7"}, text(""));
    addRow("mid 2 0", "mid_string", {"$ABCDEF", "2", "0"}, text(""));
    addRow("mid 3 100", "mid_string", {"$ABCDEF", "3", "100"}, text("cdef"));
    // Both far starts would change sign if cut to 32 bits: -2e10 would become 1474836480 and lie
    // past the end, and 2e10 would become -1474836480 and give the whole text.
    addRow("mid start far below", "mid_string", {"$ABCDEF", "-2e10"}, text("abcdef"));
    addRow("mid start far beyond", "mid_string", {"$ABCDEF", "2e10"}, text(""));
    addRow("mid count beyond 32 bits", "mid_string", {"$ABCDEF", "2", "1e15"}, text("bcdef"));
    addRow("mid start not a number", "mid_string", {"$ABCDEF", "$DEV"}, none(),
           TC{"Wrong argument of mid_string function"});
    addRow("mid count not a number", "mid_string", {"$ABCDEF", "1", "null"}, none(),
           TC{"Wrong argument of mid_string function"});
    addRow("mid of a number", "mid_string", {"$NUM", "1"}, none(), TC{"Wrong argument of mid_string function"});
    addRow("mid too few", "mid_string", {"$ABCDEF"}, none(), TC{"Too less mid_string function arguments"});
    addRow("mid too many", "mid_string", {"$ABCDEF", "1", "2", "3"}, none(),
           TC{"Too many mid_string function arguments"});

    // lower_string / upper_string
    addRow("upper", "upper_string", {"'Hello, World 1'"}, text("HELLO, WORLD 1"));
    addRow("upper latin-1", "upper_string", {"x:61E931"}, text("\x41\xC9\x31"));
    // E0, FE and 7A lose 0x20 and become C0, DE and 5A. F7 is the division sign and 7B a brace, so
    // both stay. B5, DF and FF stay too, since none of them has a single capital letter within
    // Latin-1.
    addRow("upper latin-1 edges", "upper_string", {"x:E0F7FEFF7A7BB5DF"}, text("\xC0\xF7\xDE\xFF\x5A\x7B\xB5\xDF"));
    addRow("lower", "lower_string", {"'Hello, World 1'"}, text("hello, world 1"));
    // The other direction adds 0x20 to C0, DE, 41 and 5A. D7 is the multiplication sign, DF is
    // already a small letter, and 5B and 40 lie just outside the capitals, so those four stay.
    addRow("lower latin-1 edges", "lower_string", {"x:C0D7DEDF415A5B40"}, text("\xE0\xD7\xFE\xDF\x61\x7A\x5B\x40"));
    addRow("lower empty", "lower_string", {"''"}, text(""));
    addRow("upper number", "upper_string", {"$NUM"}, none(), TC{"Wrong argument of upper_string function"});
    addRow("lower device", "lower_string", {"$DEV"}, none(), TC{"Wrong argument of lower_string function"});
    // An entry without a value is passed over in silence, whereas a value of the wrong kind, as in
    // the rows above, is reported.
    addRow("upper null entry is silent", "upper_string", {"null"}, none());
    addRow("lower null entry is silent", "lower_string", {"null"}, none());
    addRow("upper too few", "upper_string", {}, none(), TC{"Too less upper_string function arguments"});
    addRow("upper too many", "upper_string", {"'a'", "'b'"}, none(), TC{"Too many upper_string function arguments"});
    addRow("lower too few", "lower_string", {}, none(), TC{"Too less lower_string function arguments"});
    addRow("lower too many", "lower_string", {"'a'", "'b'"}, none(), TC{"Too many lower_string function arguments"});

    // The functions that change their first argument leave a literal alone and still answer.
    addRow("remove_string from a literal", "remove_string", {"'AB,CD'", "','"}, text("AB,"));
    addRow("get_buffer_char from a literal", "get_buffer_char", {"'AB'"}, number(TypeCode::Char, 65));
    addRow("get_buffer_string from a literal", "get_buffer_string", {"'ABC'", "2"}, text("AB"));
    addRow("set_length_string of a literal", "set_length_string", {"'ABC'", "1"}, none());
}

void StringFuncsTest::buffers_data()
{
    addColumns();
    using TC = QStringList;
    const int Char = TypeCode::Char;

    // remove_string: the sequence of three calls on one buffer, one step per row.
    addBufferRow("remove first field", "remove_string", {"$BUF", "','"}, text("AB,"), "AB,CD,", "CD,");
    // The delimiter goes with the field, both into the result and out of the buffer, which is how
    // "CD," leaves nothing behind.
    addBufferRow("remove second field", "remove_string", {"$BUF", "','"}, text("CD,"), "CD,", "");
    addBufferRow("remove from empty", "remove_string", {"$BUF", "','"}, text(""), "", "");
    // What lies before the start is kept. From place 3 the comma is found at 5, places 3 to 5 come
    // out as "AB,", and the rest closes up to "xxCD".
    addBufferRow("remove from start 3", "remove_string", {"$BUF", "','", "3"}, text("AB,"), "xxAB,CD", "xxCD");
    addBufferRow("remove not found", "remove_string", {"$BUF", "'zz'"}, text(""), "AB,CD", "AB,CD");
    // An empty search text removes nothing here, although find_string counts it as found.
    addBufferRow("remove empty search", "remove_string", {"$BUF", "''"}, text(""), "AB,CD", "AB,CD");
    addBufferRow("remove multi-byte delimiter", "remove_string", {"$BUF", "'\r\n'"}, text("OK\r\n"), "OK\r\nERR\r\n",
                 "ERR\r\n");
    addBufferRow("remove start 0 is 1", "remove_string", {"$BUF", "','", "0"}, text("AB,"), "AB,CD", "CD");
    addBufferRow("remove start past end", "remove_string", {"$BUF", "','", "99"}, text(""), "AB,CD", "AB,CD");
    addBufferRow("remove start beyond 32 bits", "remove_string", {"$BUF", "','", "1e12"}, text(""), "AB,CD", "AB,CD");
    // The comma at 3 lies before the start of 4, so the one at 6 ends the field. Places 4 to 6 go,
    // and "AB," and "EF" remain.
    addBufferRow("remove match before start is skipped", "remove_string", {"$BUF", "','", "4"}, text("CD,"),
                 "AB,CD,EF", "AB,EF");
    addBufferRow("remove declared buffer", "remove_string", {"$BUF", "','"}, text("AB,"), "AB,CD", "CD", {}, 20);
    addBufferRow("remove keeps high bytes", "remove_string", {"$BUF", "','"}, text("\x41\xE9\x2C"),
                 "\x41\xE9\x2C\x42\xFF\x80", "\x42\xFF\x80");
    // The start is checked before anything is taken out, so a bad one leaves BUF whole.
    addBufferRow("remove start not a number", "remove_string", {"$BUF", "','", "$DEV"}, none(), "AB,CD", "AB,CD",
                 TC{"Wrong argument of remove_string function"});
    addBufferRow("remove search a number", "remove_string", {"$BUF", "44"}, none(), "AB,CD", "AB,CD",
                 TC{"Wrong argument of remove_string function"});
    addBufferRow("remove from a number", "remove_string", {"$NUM", "','"}, none(), "AB,CD", "AB,CD",
                 TC{"Wrong argument of remove_string function"});
    addBufferRow("remove too few", "remove_string", {"$BUF"}, none(), "AB,CD", "AB,CD",
                 TC{"Too less remove_string function arguments"});
    addBufferRow("remove too many", "remove_string", {"$BUF", "','", "1", "1"}, none(), "AB,CD", "AB,CD",
                 TC{"Too many remove_string function arguments"});
    addBufferRow("remove no list", "remove_string", BuiltinTest::noList(), none(), "AB,CD", "AB,CD");

    // get_buffer_char
    addBufferRow("pop char", "get_buffer_char", {"$BUF"}, number(Char, 65), "ABC", "BC");
    addBufferRow("pop last char", "get_buffer_char", {"$BUF"}, number(Char, 90), "Z", "");
    addBufferRow("pop before high bytes", "get_buffer_char", {"$BUF"}, number(Char, 65), "A\xE9\xFF\x42",
                 "\xE9\xFF\x42");
    // The byte E9 reads as 233 and not as -23: value() gives a CHAR as an unsigned number.
    addBufferRow("pop high byte", "get_buffer_char", {"$BUF"}, number(Char, 233), "\xE9\x41", "\x41");
    addBufferRow("pop declared", "get_buffer_char", {"$BUF"}, number(Char, 49), "123", "23", {}, 8);
    // With nothing to take out, no new result is stored, not even a zero character; the previous
    // one stays.
    addBufferRow("pop empty is silent", "get_buffer_char", {"$BUF"}, none(), "", "");
    addBufferRow("pop a number", "get_buffer_char", {"$NUM"}, none(), "ABC", "ABC",
                 TC{"argument of get_buffer_char function is error"});
    addBufferRow("pop null entry is silent", "get_buffer_char", {"null"}, none(), "ABC", "ABC");
    addBufferRow("pop char too few", "get_buffer_char", {}, none(), "ABC", "ABC",
                 TC{"Too less get_buffer_char function arguments"});
    addBufferRow("pop char too many", "get_buffer_char", {"$BUF", "1"}, none(), "ABC", "ABC",
                 TC{"Too many get_buffer_char function arguments"});

    // get_buffer_string
    addBufferRow("pop 2", "get_buffer_string", {"$BUF", "2"}, text("AB"), "ABCDE", "CDE");
    addBufferRow("pop 9", "get_buffer_string", {"$BUF", "9"}, text("ABCDE"), "ABCDE", "");
    // The count is cut and not rounded: however close to 3 it comes, two characters are taken.
    addBufferRow("pop 2.9999999999", "get_buffer_string", {"$BUF", "2.9999999999"}, text("AB"), "ABCDE", "CDE");
    addBufferRow("pop 0", "get_buffer_string", {"$BUF", "0"}, text(""), "ABCDE", "ABCDE");
    addBufferRow("pop -1 removes nothing", "get_buffer_string", {"$BUF", "-1"}, text(""), "ABCDE", "ABCDE");
    addBufferRow("pop from empty", "get_buffer_string", {"$BUF", "3"}, text(""), "", "");
    // A count that is no number counts as 0 and still stores a new empty text, where left_string
    // would report an error.
    addBufferRow("pop count not a number is 0", "get_buffer_string", {"$BUF", "$DEV"}, text(""), "ABCDE", "ABCDE");
    addBufferRow("pop count null entry is 0", "get_buffer_string", {"$BUF", "null"}, text(""), "ABCDE", "ABCDE");
    // The count is limited to the five characters held, so the whole buffer is taken and left
    // empty.
    addBufferRow("pop count beyond 32 bits", "get_buffer_string", {"$BUF", "1e12"}, text("ABCDE"), "ABCDE", "");
    addBufferRow("pop count nan", "get_buffer_string", {"$BUF", "nan"}, text(""), "ABCDE", "ABCDE");
    addBufferRow("pop declared", "get_buffer_string", {"$BUF", "3"}, text("\x01\xFE\x7F"), "\x01\xFE\x7F\x80",
                 "\x80", {}, 16);
    addBufferRow("pop from a number", "get_buffer_string", {"$NUM", "1"}, none(), "ABC", "ABC",
                 TC{"argument of get_buffer_string function is error"});
    addBufferRow("pop first null entry is silent", "get_buffer_string", {"null", "1"}, none(), "ABC", "ABC");
    addBufferRow("pop string too few", "get_buffer_string", {"$BUF"}, none(), "ABC", "ABC",
                 TC{"Too less get_buffer_string function arguments"});
    addBufferRow("pop string too many", "get_buffer_string", {"$BUF", "1", "1"}, none(), "ABC", "ABC",
                 TC{"Too many get_buffer_string function arguments"});

    // set_length_string / set_length_array (no result, no message for bad input)
    addBufferRow("set length shorter", "set_length_string", {"$BUF", "2"}, none(), "abc", "ab");
    // The two added places hold nothing and read as zero bytes. The expected text is given with
    // its size because a plain literal would end at the first zero.
    addBufferRow("set length longer within declared", "set_length_string", {"$BUF", "5"}, none(), "abc",
                 QByteArray("abc\0\0", 5), {}, 10);
    addBufferRow("set length truncates", "set_length_array", {"$BUF", "2.9999999999"}, none(), "abc", "ab");
    addBufferRow("set length negative", "set_length_array", {"$BUF", "-1"}, none(), "abc", "");
    // A length that is no number counts as 0 and so empties the buffer. A wrong number of
    // arguments, in the rows below, leaves it alone.
    addBufferRow("set length not a number is 0", "set_length_array", {"$BUF", "$DEV"}, none(), "abc", "");
    addBufferRow("set length one argument", "set_length_string", {"$BUF"}, none(), "abc", "abc");
    addBufferRow("set length three arguments", "set_length_array", {"$BUF", "1", "1"}, none(), "abc", "abc");
    addBufferRow("set length no list", "set_length_string", BuiltinTest::noList(), none(), "abc", "abc");
    addBufferRow("set length of a number", "set_length_string", {"$NUM", "1"}, none(), "abc", "abc");
}

void StringFuncsTest::failedCallKeepsLastResult()
{
    ContextFixture context;
    defineGlobals(context.ast, "AB,CD", 0);
    Function* fn = context.ast->findFunction("remove_string");
    QVERIFY(fn);
    QVERIFY(!fn->returnValue());

    fn->execute(makeArguments(context.ast, {"$BUF", "','"}));
    const ValueRef first = fn->returnValue();
    QVERIFY(qobject_cast<Array*>(first.data()));

    // The third argument is a device, so this call fails after an earlier one has succeeded.
    fn->execute(makeArguments(context.ast, {"$BUF", "','", "$DEV"}));
    QCOMPARE(context.errors, QStringList{"Wrong argument of remove_string function"});
    // The same object as before, not a cleared or copied one.
    QCOMPARE(fn->returnValue().data(), first.data());
    QCOMPARE(textOf(qobject_cast<Array*>(first.data())), QByteArray("AB,"));

    // A result handed out earlier stays as it was when a later call stores a new one.
    fn->execute(makeArguments(context.ast, {"'x;y'", "';'"}));
    // The new call stores another object and does not refill the old one, so whoever kept the
    // first result still reads "AB,".
    QVERIFY(fn->returnValue() != first);
    QCOMPARE(textOf(qobject_cast<Array*>(first.data())), QByteArray("AB,"));
}

void StringFuncsTest::poppedPositionsReadEmpty()
{
    ContextFixture context;
    Array* buf = defineText(context.ast, "BUF", "ABCD", 10);
    Function* popChar = context.ast->findFunction("get_buffer_char");
    Function* popString = context.ast->findFunction("get_buffer_string");
    Function* setLength = context.ast->findFunction("set_length_string");
    QVERIFY(popChar && popString && setLength);

    popChar->execute(makeArguments(context.ast, {"$BUF"}));
    QCOMPARE(textOf(buf), QByteArray("BCD"));
    // The removed element is gone: the places behind the moved ones hold nothing.
    setLength->execute(makeArguments(context.ast, {"$BUF", "4"}));
    // Popping moves B, C and D down by one place. Had the old fourth element stayed behind,
    // lengthening to 4 would bring it back as "BCDD".
    QCOMPARE(textOf(buf), QByteArray("BCD\0", 4));

    popString->execute(makeArguments(context.ast, {"$BUF", "2"}));
    // B and C are taken from "BCD" and its zero byte, so D moves to the front with the empty place
    // behind it.
    QCOMPARE(textOf(buf), QByteArray("D\0", 2));
    setLength->execute(makeArguments(context.ast, {"$BUF", "4"}));
    QCOMPARE(textOf(buf), QByteArray("D\0\0\0", 4));
    // Neither popping nor setting the length touched the declared size.
    QCOMPARE(buf->maxLength(), 10);
    QCOMPARE(context.errors, QStringList());
}

void StringFuncsTest::arrayElementAsBuffer()
{
    ContextFixture context;
    auto* rows = new Array;
    rows->setName("ROWS");
    rows->setTypeCode(TypeCode::Char);
    rows->setMaxLength(2);
    rows->setLength(2);
    QByteArray contents[2] = {"ab,cd", "xy,z"};
    // Builds a CHAR array of two rows, each declared as 8 long. The built-ins must reach a row
    // inside ROWS and change it there, not in a copy.
    for (int i = 0; i < 2; ++i) {
        auto* row = new Array;
        row->setTypeCode(TypeCode::Char);
        row->setMaxLength(8);
        row->appendBytes(contents[i]);
        rows->setElement(i + 1, row);
    }
    context.ast->addGlobalSymbol(rows);

    // Builds the expression ROWS[index], which the argument tokens cannot spell.
    auto rowExpression = [](int index) {
        auto* e = new ArrayExpression;
        e->setBase(variable("ROWS"));
        e->setIndex(BuiltinTest::makeArgument(QString::number(index)));
        return e;
    };

    Function* remove = context.ast->findFunction("remove_string");
    // The list belongs to the context, like those of makeArguments(), so it is not deleted here.
    auto* args = new ExpressionList(context.ast);
    args->append(rowExpression(2));
    auto* comma = new StringExpression;
    comma->setText(",");
    args->append(comma);
    remove->execute(args);
    QCOMPARE(textOf(qobject_cast<Array*>(remove->returnValue().data())), QByteArray("xy,"));

    Function* popChar = context.ast->findFunction("get_buffer_char");
    args = new ExpressionList(context.ast);
    args->append(rowExpression(1));
    popChar->execute(args);
    // 97 is the code of the letter a, the first character of row 1.
    QCOMPARE(qobject_cast<Double*>(popChar->returnValue().data())->value(), 97.0);

    // Each call changed just the row it was given: row 1 lost its first letter, and row 2 lost its
    // text up to and including the comma.
    QCOMPARE(textOf(qobject_cast<Array*>(rows->element(1))), QByteArray("b,cd"));
    QCOMPARE(textOf(qobject_cast<Array*>(rows->element(2))), QByteArray("z"));
    QCOMPARE(context.errors, QStringList());
}

void StringFuncsTest::elementsThatAreNoNumbers()
{
    ContextFixture context;
    auto* mixed = new Array;
    mixed->setName("MIXED");
    mixed->setTypeCode(TypeCode::Char);
    mixed->setMaxLength(5);
    mixed->setLength(5);
    mixed->setElement(1, new Double(TypeCode::Char, 'A'));
    mixed->setElement(2, new Device);
    mixed->setElement(3, new Double(TypeCode::Integer, 'B'));
    mixed->setElement(4, new Double(TypeCode::Char, '?'));
    // 'C' + 256 is 323, which no longer fits a CHAR; its low 8 bits are 67, the letter C again.
    mixed->setElement(5, new Double(TypeCode::Long, 'C' + 256));
    context.ast->addGlobalSymbol(mixed);

    Function* length = context.ast->findFunction("length_string");
    length->execute(makeArguments(context.ast, {"$MIXED"}));
    // The length counts places, the one with the device included, although only four of the five
    // give a byte.
    QCOMPARE(qobject_cast<Double*>(length->returnValue().data())->value(), 5.0);

    // The device adds no byte; the others give their low 8 bits.
    Function* left = context.ast->findFunction("left_string");
    left->execute(makeArguments(context.ast, {"$MIXED", "10"}));
    QCOMPARE(textOf(qobject_cast<Array*>(left->returnValue().data())), QByteArray("AB?C"));

    Function* compare = context.ast->findFunction("compare_string");
    // The question mark held in the variable works as a wildcard too and matches the x.
    compare->execute(makeArguments(context.ast, {"$MIXED", "'ABxC'"}));
    QCOMPARE(qobject_cast<Double*>(compare->returnValue().data())->value(), 1.0);
    QCOMPARE(context.errors, QStringList());
}

void StringFuncsTest::setLengthBounds_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<int>("declared");
    QTest::addColumn<int>("initialLength");
    // The length asked for is an argument token and not a number, so that rows can also pass inf
    // and nan.
    QTest::addColumn<QString>("requested");
    QTest::addColumn<int>("expectedLength");
    QTest::addColumn<QStringList>("errors");

    const QStringList stringError{"Length of set_length_string function exceeds the maximum length"};
    const QStringList arrayError{"Length of set_length_array function exceeds the maximum length"};
    // The bound for arrays without a declared size. The rows spell it out as 1048576, and "up to
    // the limit" fails if the constant and that number part.
    const int limit = SetLengthStringFunc::MaximumUndeclaredLength;

    QTest::newRow("up to declared") << "set_length_string" << 10 << 3 << "10" << 10 << QStringList();
    // A length above the declared size is refused as a whole, not cut down to 10: the array keeps
    // its 3.
    QTest::newRow("beyond declared") << "set_length_string" << 10 << 3 << "11" << 3 << stringError;
    QTest::newRow("array beyond declared") << "set_length_array" << 10 << 3 << "11" << 3 << arrayError;
    QTest::newRow("up to the limit") << "set_length_array" << 0 << 3 << "1048576" << limit << QStringList();
    QTest::newRow("beyond the limit") << "set_length_array" << 0 << 3 << "1048577" << 3 << arrayError;
    QTest::newRow("string beyond the limit") << "set_length_string" << 0 << 3 << "1048577" << 3 << stringError;
    // Too large for 64 bits and still refused as too long. As a count for left_string the same
    // number turns into the smallest integer and gives an empty text.
    QTest::newRow("beyond 32 bits") << "set_length_string" << 0 << 3 << "1e300" << 3 << stringError;
    QTest::newRow("infinite") << "set_length_array" << 64 << 3 << "inf" << 3 << arrayError;
    // Minus infinity and nan are no errors; both set the length to 0.
    QTest::newRow("minus infinite") << "set_length_array" << 0 << 3 << "-inf" << 0 << QStringList();
    QTest::newRow("nan") << "set_length_string" << 0 << 3 << "nan" << 0 << QStringList();
    // The limit holds for growth only. An array that is already 1048581 long may be shortened to
    // 1048577, although that is still above the limit.
    QTest::newRow("shrinking an array above the limit") << "set_length_string" << 0 << limit + 5 << "1048577"
                                                         << limit + 1 << QStringList();
    // One place more than the array already has, so it counts as growth and is refused.
    QTest::newRow("growing an array above the limit") << "set_length_string" << 0 << limit + 5 << "1048582" << limit + 5
                                                       << stringError;
}

void StringFuncsTest::setLengthBounds()
{
    QFETCH(QString, function);
    QFETCH(int, declared);
    QFETCH(int, initialLength);
    QFETCH(QString, requested);
    QFETCH(int, expectedLength);
    QFETCH(QStringList, errors);

    ContextFixture context;
    // Only the length is looked at: no element is ever made.
    auto* buf = new Array;
    buf->setName("BUF");
    buf->setTypeCode(TypeCode::Char);
    if (declared > 0)
        buf->setMaxLength(declared);
    // Gives the array a length without a single element, so even the rows of a million places need
    // no memory for them.
    buf->setLength(initialLength);
    context.ast->addGlobalSymbol(buf);

    Function* fn = context.ast->findFunction(function);
    QVERIFY(fn);
    fn->execute(makeArguments(context.ast, {"$BUF", requested}));
    QCOMPARE(context.errors, errors);
    QCOMPARE(buf->length(), expectedLength);
    // Changing the length must not fill the places; they stay unmade until something is stored in
    // them.
    QVERIFY(buf->elements().empty());
    QVERIFY(!fn->returnValue());
}

namespace {

using Builtins::ArrayArgument;

// Array variables of every shape the readers meet, each defined as V in a fresh context.
struct Shape
{
    // Shown by the test as the name of the row.
    const char* tag;
    // Whether V (or the element or member read) can be read in place.
    bool quiet;
    // The argument: V itself, V[index] when index > 0, V.member when member is set.
    int index;
    // Null when the argument is not a member. shapeArgument() looks at this before the index.
    const char* member;
    // Builds the variable anew in the tree it is given, since each shape is read in two separate
    // contexts and a value belongs to one of them.
    std::function<void(AST*)> define;
};

// Unlike defineText(), this passes on any declared size but 0, so that the shapes with negative
// sizes can be built.
Array* newArray(int typeCode, int length, int declared)
{
    auto* array = new Array;
    array->setTypeCode(typeCode);
    array->setLength(length);
    if (declared != 0)
        array->setMaxLength(declared);
    return array;
}

void defineV(AST* ast, BasicType* value)
{
    value->setName("V");
    ast->addGlobalSymbol(value);
}

// Takes pairs of place and element. The places not named stay holes: a length of 6 with elements
// at 2 and 5 leaves 1, 3, 4 and 6 unmade.
Array* defineVArray(AST* ast, int typeCode, int length, int declared,
                    std::initializer_list<std::pair<int, BasicType*>> elements)
{
    Array* array = newArray(typeCode, length, declared);
    for (const auto& element : elements)
        array->setElement(element.first, element.second);
    defineV(ast, array);
    return array;
}

// A number element, of type CHAR unless the shape asks for a type that differs from its array's.
Double* ch(double value, int typeCode = TypeCode::Char)
{
    return new Double(typeCode, value);
}

// A CHAR A[2][5] as declared: the first row made, the second left to be made like it.
Array* rows()
{
    Array* outer = newArray(TypeCode::Char, 2, 2);
    Array* row = newArray(TypeCode::Char, 0, 5);
    row->appendBytes("ab");
    outer->setElement(1, row);
    return outer;
}

// Rows refer to a shape by its place in this list, so the list is built once and stays as it is.
// The second field of each entry is what clonesQuietly() should answer for the argument.
const QVector<Shape>& shapes()
{
    static const QVector<Shape> list = {
        {"text", true, 0, nullptr, [](AST* ast) { defineText(ast, "V", "abc"); }},
        {"holes inside the declared size", true, 0, nullptr,
         [](AST* ast) {
             defineVArray(ast, TypeCode::Char, 6, 10, {{2, ch('a')}, {5, ch('b')}});
         }},
        {"holes beyond the declared size", true, 0, nullptr,
         [](AST* ast) {
             // Here the length goes beyond the declared size of 3, so some of the holes and the
             // element at 5 lie outside it.
             defineVArray(ast, TypeCode::Char, 6, 3, {{2, ch('a')}, {5, ch('b')}});
         }},
        {"holes of an undeclared size", true, 0, nullptr,
         [](AST* ast) {
             defineVArray(ast, TypeCode::Char, 4, 0, {{4, ch('z')}});
         }},
        {"holes after a device", true, 0, nullptr,
         [](AST* ast) {
             // The first stored element is a device in an array of characters, with a hole right
             // behind it.
             defineVArray(ast, TypeCode::Char, 4, 4, {{1, new Device(DeviceAddress(1, 1, 0))}, {3, ch('x')}});
         }},
        {"holes of a wide text", true, 0, nullptr,
         [](AST* ast) {
             defineVArray(ast, TypeCode::WideChar, 3, 3, {{2, ch(0x4E2D, TypeCode::WideChar)}});
         }},
        {"elements read through the array's type", true, 0, nullptr,
         [](AST* ast) {
             // Three elements whose own types differ from the array's CHAR. As a byte, 300 keeps
             // only its low 8 bits, 44.
             defineVArray(ast, TypeCode::Char, 3, 3,
                          {{1, ch(300, TypeCode::Long)},
                           {2, ch('B', TypeCode::Integer)},
                           {3, ch(-1, TypeCode::Double)}});
         }},
        {"long elements past 2^63", true, 0, nullptr,
         [](AST* ast) {
             defineVArray(ast, TypeCode::Long, 2, 2,
                          {{1, ch(-1, TypeCode::Long)}, {2, ch(7, TypeCode::Long)}});
         }},
        {"float rounding", true, 0, nullptr,
         [](AST* ast) {
             // 16777217 is 2 to the power of 24 plus 1, the first whole number that a 32-bit float
             // cannot hold; it rounds to 16777216. Both ways of reading must round alike.
             defineVArray(ast, TypeCode::Float, 1, 1, {{1, ch(16777217.0, TypeCode::Double)}});
         }},
        {"empty", true, 0, nullptr, [](AST* ast) { defineVArray(ast, TypeCode::Char, 0, 0, {}); }},
        {"empty declared", true, 0, nullptr, [](AST* ast) { defineVArray(ast, TypeCode::Char, 0, 8, {}); }},
        {"nested rows", true, 0, nullptr, [](AST* ast) { defineV(ast, rows()); }},
        {"nested rows, the first", true, 1, nullptr, [](AST* ast) { defineV(ast, rows()); }},
        {"nested rows, the second made on access", true, 2, nullptr, [](AST* ast) { defineV(ast, rows()); }},
        {"nested rows, past the size", false, 3, nullptr, [](AST* ast) { defineV(ast, rows()); }},
        {"devices", true, 0, nullptr,
         [](AST* ast) {
             defineVArray(ast, TypeCode::Device, 3, 3, {{2, new Device(DeviceAddress(5, 1, 0))}});
         }},
        {"devices, none stored", true, 0, nullptr,
         [](AST* ast) { defineVArray(ast, TypeCode::Device, 3, 3, {}); }},
        {"structure member", true, 0, "TEXT",
         [](AST* ast) {
             auto* structure = new StructType;
             structure->addMember("TEXT", newArray(TypeCode::Char, 3, 4));
             // Only the second of the three places is filled, so the member has holes on both
             // sides.
             static_cast<Array*>(structure->member("TEXT"))->setElement(2, ch('m'));
             defineV(ast, structure);
         }},
        {"number", true, 0, nullptr, [](AST* ast) { defineV(ast, ch('n')); }},
        {"missing", false, 0, nullptr, [](AST*) {}},
        // The copy reports these; so must the reading.
        {"negative size", false, 0, nullptr,
         [](AST* ast) {
             defineVArray(ast, TypeCode::Char, 2, -1, {{1, ch('a')}, {2, ch('b')}});
         }},
        {"negative size inside", false, 0, nullptr,
         [](AST* ast) {
             // The negative size sits one level down, in an element, so looking at the outer array
             // alone would miss it.
             defineVArray(ast, TypeCode::Char, 2, 2, {{1, newArray(TypeCode::Char, 0, -2)}, {2, ch('q')}});
         }},
        {"bad device address", false, 0, nullptr,
         [](AST* ast) {
             auto* device = new Device;
             // Sets the number through the device's member, as a program could, and leaves the
             // rest of the address alone.
             static_cast<Double*>(device->member("NUMBER"))->setValue(-3);
             defineVArray(ast, TypeCode::Char, 3, 3, {{1, device}, {3, ch('d')}});
         }},
        {"structure element", false, 0, nullptr,
         [](AST* ast) {
             defineVArray(ast, TypeCode::Char, 2, 2, {{1, new StructType}, {2, ch('s')}});
         }},
    };
    return list;
}

// Makes a new expression on each call, and the caller takes it over. readShape() needs several of
// them, because each one ends up with its own owner.
Expression* shapeArgument(const Shape& shape)
{
    if (shape.member) {
        auto* member = new StructExpression;
        member->setBase(variable("V"));
        member->setMember(shape.member);
        return member;
    }
    if (shape.index > 0)
        return Nodes::element(variable("V"), Nodes::num(shape.index));
    return variable("V");
}

// A value and everything in it, stored elements by index, for comparing variables.
QString layout(const BasicType* value)
{
    // A missing variable and an empty element both show as a dash.
    if (!value)
        return "-";
    // Seventeen significant digits tell any two doubles apart, and rawValue() shows the number as
    // stored.
    if (auto* number = qobject_cast<const Double*>(value))
        return QString("d%1:%2").arg(number->typeCode()).arg(number->rawValue(), 0, 'g', 17);
    if (auto* device = qobject_cast<const Device*>(value)) {
        const DeviceAddress a = device->address();
        return QString("dev%1:%2:%3").arg(a.device).arg(a.port).arg(a.system);
    }
    if (auto* array = qobject_cast<const Array*>(value)) {
        // Uses the declared size and not maxLength(), which follows the length when nothing was
        // declared and would hide the difference.
        QString text =
            QString("[%1 %2/%3").arg(array->typeCode()).arg(array->length()).arg(array->declaredMaxLength());
        // Walks the stored elements only. If a read had filled a hole, an extra "place=value"
        // would appear here, and that is what the comparison of variables is looking for.
        for (const auto& entry : array->elements())
            text += QString(" %1=%2").arg(entry.first).arg(layout(entry.second));
        return text + "]";
    }
    if (auto* structure = qobject_cast<const StructType*>(value)) {
        QString text = "{";
        for (const auto& member : structure->members())
            text += QString(" %1=%2").arg(member.first, layout(member.second));
        return text + "}";
    }
    return "?";
}

// Turns a reading into one line, so that a mismatch shows every part side by side. The bytes are
// written in hex to keep zero bytes visible.
QString describe(const ArrayArgument& read)
{
    QString text = QString("value %1 array %2 length %3 max %4 bytes %5 numbers")
                       .arg(read.hasValue)
                       .arg(read.isArray)
                       .arg(read.length)
                       .arg(read.maxLength)
                       .arg(QString::fromLatin1(read.bytes.toHex()));
    for (const ArrayArgument::Number& number : read.numbers)
        text += QString(" %1=%2").arg(number.index).arg(number.value, 0, 'g', 17);
    return text;
}

// What the built-ins took from an array argument before it was read in place: the copy
// evaluate() makes, read through element().
ArrayArgument readThroughCopy(Expression* expression, ArrayArgument::Content content)
{
    // Has to outlive the array pointer taken from it below, since the array is part of this value.
    const ValueRef value = Builtins::evaluateArgument(expression);
    ArrayArgument read;
    // Set before the test for an array, so that a plain number counts as a value that is no array,
    // and a missing variable as no value.
    read.hasValue = !value.isNull();
    Array* array = Builtins::asArray(value);
    if (!array)
        return read;
    read.isArray = true;
    read.length = array->length();
    read.maxLength = array->maxLength();
    // Bytes and numbers are filled only when asked for. The reading in place must leave the same
    // fields empty, or the descriptions would differ.
    if (content == ArrayArgument::Bytes)
        read.bytes = Builtins::arrayBytes(array);
    // Places that hold no number are left out, and the stored index keeps the gap visible.
    for (int i = 1; content == ArrayArgument::Numbers && i <= array->length(); ++i) {
        if (auto* number = qobject_cast<Double*>(array->element(i)))
            read.numbers.append({i, number->value()});
    }
    return read;
}

struct Reading
{
    // One description for each kind of content, in the order sizes, bytes, numbers.
    QStringList reads;
    QByteArray text; // the argument as the part of a string expression
    QStringList errors;
    QString variable;
    // Whether clonesQuietly() accepts the variable that the argument leads to.
    bool quiet = false;
};

// Every read of the shape's argument in a fresh context, either in place or the way it was
// done through the copy. A level link makes the string expression take the copy too.
Reading readShape(const Shape& shape, bool throughCopy)
{
    ContextFixture context;
    if (throughCopy)
        context.ast->levelAssocManager()->addLink(LevelLink{DeviceAddress(9, 1, 0), 1, "ELSEWHERE"});
    shape.define(context.ast);
    // Drops what building the variable may have reported, so that only messages from reading it
    // are compared.
    context.errors.clear();
    Reading reading;
    // All three kinds are read from the same variable one after another, so an element made by one
    // read would show in the layout at the end.
    for (auto content : {ArrayArgument::Sizes, ArrayArgument::Bytes, ArrayArgument::Numbers}) {
        std::unique_ptr<Expression> argument(shapeArgument(shape));
        reading.reads << describe(throughCopy ? readThroughCopy(argument.get(), content)
                                              : Builtins::readArrayArgument(argument.get(), content));
    }
    // The argument becomes the only part of a string expression, a second way in which an array is
    // read without an explicit copy.
    auto* parts = new StringExpression;
    parts->setList(Nodes::exprList({shapeArgument(shape)}));
    std::unique_ptr<Expression> owner(parts);
    reading.text = BuiltinTest::resultBytes(parts->evaluate());
    reading.errors = context.errors;
    // Taken after all the reads but before the look-up below, so that the look-up cannot influence
    // what is compared.
    reading.variable = layout(context.ast->findGlobal("V"));
    std::unique_ptr<Expression> argument(shapeArgument(shape));
    reading.quiet = clonesQuietly(context.ast->findVariable(argument.get()));
    return reading;
}

} // namespace

void StringFuncsTest::readsWhatTheCopyReads_data()
{
    QTest::addColumn<int>("shape");
    // The row carries only the place in the list, because a shape holds a function and is no type
    // that test data knows.
    for (int i = 0; i < shapes().size(); ++i)
        QTest::newRow(shapes().at(i).tag) << i;
}

// Reading in place gives what the copy gave, says what it said, and leaves the variable as the
// copy left it: no element is made in it.
void StringFuncsTest::readsWhatTheCopyReads()
{
    QFETCH(int, shape);
    const Shape& s = shapes().at(shape);
    // The copy comes first and sets the standard. Each reading builds its own context, so neither
    // sees what the other did.
    const Reading copied = readShape(s, true);
    const Reading inPlace = readShape(s, false);
    QCOMPARE(inPlace.reads, copied.reads);
    QCOMPARE(inPlace.text, copied.text);
    QCOMPARE(inPlace.errors, copied.errors);
    QCOMPARE(inPlace.variable, copied.variable);
    // Only the expected answer in the list is compared here; what the copying run found for it
    // plays no part.
    QCOMPARE(inPlace.quiet, s.quiet);
}

namespace {

// A program function CHANGE() that sets BUF to 'zz' and gives 2.
void defineChange(AST* ast)
{
    auto* change = new Function;
    change->setName("CHANGE");
    auto* type = new ReturnType;
    type->setTypeCode(TypeCode::Long);
    change->setReturnType(type);
    auto* result = new ReturnStatement;
    result->setValue(Nodes::num(2));
    // The assignment runs before the return, so by the time the caller has the 2, BUF already
    // holds 'zz'.
    change->setBody(Nodes::block({Nodes::assign(variable("BUF"), Nodes::text("zz")), result}));
    ast->addFunction(change);
}

// Deletes BUF and declares a new one holding the bytes, as a reload from a nested event loop
// would.
void replaceBuf(AST* ast, const QByteArray& bytes)
{
    BasicType* old = ast->findGlobal("BUF");
    // Taken out of the tree before it is deleted, so the tree is not left with a pointer to a dead
    // variable. Code that still held the old array at this moment would be reading freed memory.
    ast->removeGlobalSymbol(old);
    delete old;
    defineText(ast, "BUF", bytes);
}

// Runs the row's function with CHANGE() defined and compares its result and what BUF holds
// afterwards with the row's.
void runWithChangeAndCheck(ContextFixture& context)
{
    // QFETCH reads from the current row, so it works in a plain function too. A failed check
    // returns only from here and not from the calling test, which is why both callers make this
    // their last step.
    QFETCH(QString, function);
    QFETCH(QStringList, args);
    QFETCH(int, kind);
    QFETCH(double, number);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, bufferAfter);

    defineChange(context.ast);
    Function* fn = context.ast->findFunction(function);
    QVERIFY(fn);
    fn->execute(makeArguments(context.ast, args));
    QCOMPARE(context.errors, QStringList());
    const ValueRef result = fn->returnValue();
    // A row here expects either a text or a number; there is no case for an unchanged result.
    if (kind == Expected::Text)
        QCOMPARE(BuiltinTest::resultBytes(result), bytes);
    else
        QCOMPARE(qobject_cast<Double*>(result.data())->value(), number);
    QCOMPARE(textOf(qobject_cast<Array*>(context.ast->findGlobal("BUF"))), bufferAfter);
}

// REPLACE(): replaces BUF by one holding 'zz' and gives 2.
class ReplacingFunction : public Function
{
public:
    // Keeps the tree only to reach BUF in it and does not own it.
    explicit ReplacingFunction(AST* ast) : m_ast(ast) { setName("REPLACE"); }

    void execute(ExpressionList*) override
    {
        // Runs while the arguments of the outer call are still being evaluated, when that call has
        // already read BUF as its first argument.
        replaceBuf(m_ast, "zz");
        m_result = ValueRef(new Double(TypeCode::Long, 2));
    }

private:
    AST* m_ast;
};

} // namespace

void StringFuncsTest::laterArgumentChangesTheVariable_data()
{
    addColumns();
    // This name hides the class Double inside the function; the rows need only the type code.
    const int Double = TypeCode::Double;
    // The first argument is read as "hello world" before CHANGE() gives the count of 2. Reading
    // BUF only afterwards would give "zz".
    addBufferRow("left", "left_string", {"$BUF", "f:CHANGE"}, text("he"), "hello world", "zz");
    addBufferRow("right", "right_string", {"$BUF", "f:CHANGE"}, text("ld"), "hello world", "zz");
    // CHANGE() supplies the start of 2, and the three characters from there are "ell".
    addBufferRow("mid", "mid_string", {"$BUF", "f:CHANGE", "3"}, text("ell"), "hello world", "zz");
    addBufferRow("mid to the end", "mid_string", {"$BUF", "f:CHANGE"}, text("ello world"), "hello world",
                 "zz");
    addBufferRow("mid count", "mid_string", {"$BUF", "1", "f:CHANGE"}, text("he"), "hello world", "zz");
    // The search starts at 2 and finds the o at 5, although BUF no longer contains one by then.
    addBufferRow("find", "find_string", {"$BUF", "'o'", "f:CHANGE"}, number(Double, 5), "hello world", "zz");
    addBufferRow("find what was there", "find_string", {"$BUF", "'zz'", "f:CHANGE"}, number(Double, 0),
                 "hello world", "zz");
}

// Each argument is taken when it is read: a later argument's function that changes the
// variable leaves what was read alone.
void StringFuncsTest::laterArgumentChangesTheVariable()
{
    QFETCH(QByteArray, buffer);

    ContextFixture context;
    defineGlobals(context.ast, buffer, 0);
    runWithChangeAndCheck(context);
}

void StringFuncsTest::laterArgumentReplacesTheVariable()
{
    ContextFixture context;
    defineGlobals(context.ast, "hello world", 0);
    // REPLACE deletes the variable itself, which is harder on the built-ins than CHANGE(), where
    // the array lives on with new contents.
    context.ast->addFunction(new ReplacingFunction(context.ast));
    Function* left = context.ast->findFunction("left_string");
    Function* find = context.ast->findFunction("find_string");
    Function* mid = context.ast->findFunction("mid_string");
    QVERIFY(left && find && mid);

    left->execute(makeArguments(context.ast, {"$BUF", "f:REPLACE"}));
    QCOMPARE(BuiltinTest::resultBytes(left->returnValue()), QByteArray("he"));
    // The call before left 'zz' in BUF, so each new call gets a fresh text first.
    replaceBuf(context.ast, "quiz");
    find->execute(makeArguments(context.ast, {"$BUF", "'i'", "f:REPLACE"}));
    // The search in "quiz" starts at 2, the number REPLACE gives, and finds the i at 3.
    QCOMPARE(qobject_cast<Double*>(find->returnValue().data())->value(), 3.0);
    replaceBuf(context.ast, "abcdef");
    mid->execute(makeArguments(context.ast, {"$BUF", "f:REPLACE"}));
    QCOMPARE(BuiltinTest::resultBytes(mid->returnValue()), QByteArray("bcdef"));
    // Shows that the replacement really happened during the last call, so the results above came
    // from the text read before it.
    QCOMPARE(textOf(qobject_cast<Array*>(context.ast->findGlobal("BUF"))), QByteArray("zz"));
    QCOMPARE(context.errors, QStringList());
}

void StringFuncsTest::readsAShortenedTextInPlace_data()
{
    addColumns();
    const int Double = TypeCode::Double;
    // The 11 characters the text counts as having. The test itself stores 18 and then sets the
    // length back to these.
    const QByteArray held = "hello world";
    // Asks for more than the length, so reading on into the stored bytes would add ", again" to
    // the result.
    addBufferRow("left past the length", "left_string", {"$BUF", "50"}, text(held), held, held);
    addBufferRow("mid to the length", "mid_string", {"$BUF", "7", "50"}, text("world"), held, held);
    // The comma is stored at place 12, one past the length, and must not be found.
    addBufferRow("find stops at the length", "find_string", {"$BUF", "','"}, number(Double, 0), held, held);
    // The last place that still counts must be searched, which guards against stopping one too
    // early.
    addBufferRow("find the last byte", "find_string", {"$BUF", "'d'"}, number(Double, 11), held, held);
    addBufferRow("left, changed later", "left_string", {"$BUF", "f:CHANGE"}, text("he"), held, "zz");
    addBufferRow("mid, changed later", "mid_string", {"$BUF", "f:CHANGE"}, text("ello world"), held, "zz");
    addBufferRow("find, changed later", "find_string", {"$BUF", "'d'", "f:CHANGE"}, number(Double, 11), held,
                 "zz");
}

// A text shorter than the bytes its variable holds (a shorter one put where a longer one was)
// reads as far as its length, and what was read stays so while a later argument changes the
// variable.
void StringFuncsTest::readsAShortenedTextInPlace()
{
    QFETCH(QByteArray, buffer);

    ContextFixture context;
    // Stores the longer text first; shortening it afterwards leaves an array whose length is
    // smaller than what was put into it.
    defineGlobals(context.ast, buffer + ", again", 0);
    auto* held = qobject_cast<Array*>(context.ast->findGlobal("BUF"));
    QVERIFY(held);
    // Done before CHANGE() can run, so the built-in meets the shortened text when it reads its
    // first argument.
    held->setLength(buffer.size());
    runWithChangeAndCheck(context);
}

QTEST_GUILESS_MAIN(StringFuncsTest)
#include "tst_stringfuncs.moc"
