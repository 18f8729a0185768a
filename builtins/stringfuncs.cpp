/*
 * Implements the language's string and array-length functions on program arrays. The reading
 * functions take their array through readArrayArgument, asking for sizes or for bytes as the task
 * needs, and set a number or text result. Positions count from 1 for the program and from 0
 * inside. remove_string, the get_buffer pair and the set_length pair also change their first
 * argument: variableArray finds the variable behind the expression, the code alters it, and
 * saveHolderOf follows last. If the expression names no variable, that writing step is skipped.
 */
#include "stringfuncs.h"

#include "interpreter/ast.h"
#include "interpreter/storagemanager.h"
#include "model/array.h"
#include "model/device.h"
#include "model/double.h"
#include "model/expressions.h"
#include "model/numbers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace Builtins;

namespace {

// Limits for the two saturating conversions below. Both values fit a double exactly, which the
// comparisons in truncatedToInt32 rely on.
constexpr int IntMax = std::numeric_limits<int>::max();
constexpr int IntMin = std::numeric_limits<int>::min();

// A position or count from a program number: the language's integer rule, then saturated to
// 32 bits so that no later arithmetic can overflow.
int toInt32(double number)
{
    const qint64 value = toInteger(number);
    // A start of 3000000000 becomes 2147483647, a position past the end that the callers handle
    // anyway, instead of wrapping round to a negative number.
    if (value > IntMax)
        return IntMax;
    if (value < IntMin)
        return IntMin;
    return static_cast<int>(value);
}

// Plain truncation toward zero (no 1e-10 nudge), saturated to 32 bits; NaN counts as 0.
int truncatedToInt32(double number)
{
    // Has to come before the range tests: NaN fails both comparisons and would reach the cast,
    // which is undefined for it.
    if (std::isnan(number))
        return 0;
    const double truncated = std::trunc(number);
    // Compared as doubles, because casting a double outside the int range is undefined. 2.9 gives
    // 2, -2.9 gives -2, and 1e12 gives 2147483647.
    if (truncated >= static_cast<double>(IntMax))
        return IntMax;
    if (truncated <= static_cast<double>(IntMin))
        return IntMin;
    return static_cast<int>(truncated);
}

// A count that covers the text returns the text itself, sharing its data instead of copying. Of
// HELLO, 2 gives HE, 9 gives HELLO and -1 gives nothing.
QByteArray leftBytes(const QByteArray& text, int count)
{
    if (count <= 0)
        return QByteArray();
    return count >= text.size() ? text : text.left(count);
}

// The same rules counted from the end: of HELLO, 2 gives LO.
QByteArray rightBytes(const QByteArray& text, int count)
{
    if (count <= 0)
        return QByteArray();
    return count >= text.size() ? text : text.right(count);
}

// Latin-1 letters only; the two bytes inside the letter ranges that are not letters (0xD7 and
// 0xF7, the multiplication and division signs) stay.
QByteArray latin1Lower(QByteArray text)
{
    for (char& c : text) {
        // char may be signed; without the cast, bytes from 0x80 up would compare as negative and
        // miss the second range.
        const auto b = static_cast<quint8>(c);
        // In both ranges the small letter lies 32 higher: A, 65, becomes a, 97, and 0xC0 becomes
        // 0xE0. 0xDF is outside the range and stays.
        if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7))
            c = static_cast<char>(b + 32);
    }
    return text;
}

// The ranges of latin1Lower moved up by 32. 0xFF is left out, since 32 less would be 0xDF, which
// is not its capital; Latin-1 has none for it.
QByteArray latin1Upper(QByteArray text)
{
    for (char& c : text) {
        const auto b = static_cast<quint8>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7))
            c = static_cast<char>(b - 32);
    }
    return text;
}

// The array variable (or element, or member) an argument names, when it names one.
Array* variableArray(Expression* expression)
{
    // Null covers three cases at once, no AST, no expression and no array variable behind it, so
    // callers test one pointer before they write.
    AST* ast = AST::instance();
    return ast && expression ? qobject_cast<Array*>(ast->findVariable(expression)) : nullptr;
}

} // namespace

// length_string / length_array ------------------------------------------------------------

void LengthStringFunc::execute(ExpressionList* arguments)
{
    if (!checkArgumentCount(arguments, 1, QT_TR_NOOP("Too less length_string function arguments"),
                            QT_TR_NOOP("Too many length_string function arguments")))
        return;
    const ArrayArgument array = readArrayArgument(argument(arguments, 0), ArrayArgument::Sizes);
    // An argument that is not an array leaves the result as it was, without a message.
    if (array.isArray)
        setNumberResult(TypeCode::Long, array.length);
}

void LengthArrayFunc::execute(ExpressionList* arguments)
{
    if (!checkArgumentCount(arguments, 1, QT_TR_NOOP("Too less length_array function arguments"),
                            QT_TR_NOOP("Too many length_array function arguments")))
        return;
    Expression* expression = argument(arguments, 0);
    if (!expression)
        return;
    const ArrayArgument array = readArrayArgument(expression, ArrayArgument::Sizes);
    // Tells two failures apart: a value that is not an array is reported, while an argument
    // without a value passes silently. length_string is silent in both cases.
    if (array.isArray)
        setNumberResult(TypeCode::Long, array.length);
    else if (array.hasValue)
        reportError(QT_TR_NOOP("Wrong length_array function argument"));
}

// max_length_string / max_length_array ----------------------------------------------------

void MaxLengthStringFunc::execute(ExpressionList* arguments)
{
    if (!checkArgumentCount(arguments, 1, QT_TR_NOOP("Too less max_length_string function arguments"),
                            QT_TR_NOOP("Too many max_length_string function arguments")))
        return;
    const ArrayArgument array = readArrayArgument(argument(arguments, 0), ArrayArgument::Sizes);
    // The answer does not depend on how much of the array is filled. As in length_string, an
    // argument that is not an array is passed over without a message.
    if (array.isArray)
        setNumberResult(TypeCode::Long, array.maxLength);
}

void MaxLengthArrayFunc::execute(ExpressionList* arguments)
{
    if (!checkArgumentCount(arguments, 1, QT_TR_NOOP("Too less max_length_array function arguments"),
                            QT_TR_NOOP("Too many max_length_array function arguments")))
        return;
    const ArrayArgument array = readArrayArgument(argument(arguments, 0), ArrayArgument::Sizes);
    if (array.isArray)
        setNumberResult(TypeCode::Long, array.maxLength);
}

// compare_string ----------------------------------------------------------------------------

void CompareStringFunc::execute(ExpressionList* arguments)
{
    // Unlike the others, a call without arguments is an answer (no match), not a no-op.
    if (!arguments) {
        setNumberResult(TypeCode::Integer, 0);
        return;
    }
    // A list of another size leaves the result alone and gives no message; a missing list, a
    // missing argument or a non-array argument answers 0.
    if (arguments->size() != 2)
        return;
    Expression* first = argument(arguments, 0);
    Expression* second = argument(arguments, 1);
    if (!first || !second) {
        setNumberResult(TypeCode::Integer, 0);
        return;
    }
    const ArrayArgument a = readArrayArgument(first, ArrayArgument::Bytes);
    const ArrayArgument b = readArrayArgument(second, ArrayArgument::Bytes);
    if (!a.isArray || !b.isArray) {
        setNumberResult(TypeCode::Integer, 0);
        return;
    }
    const QByteArray& left = a.bytes;
    const QByteArray& right = b.bytes;
    int i = 0;
    // Walks both texts in step. A question mark on either side stands for exactly one byte: A?C
    // matches ABC, but AB? does not match AB, because the loop ends at 2 while the left text has 3
    // bytes.
    while (i < left.size() && i < right.size()) {
        const char x = left.at(i);
        const char y = right.at(i);
        if (x != y && x != '?' && y != '?')
            break;
        ++i;
    }
    // Both ends must be reached, which rules out a mismatch that broke the loop as well as a text
    // that is only the beginning of the other. Two empty texts match.
    const bool match = i == left.size() && i == right.size();
    setNumberResult(TypeCode::Integer, match ? 1 : 0);
}

// find_string -------------------------------------------------------------------------------

void FindStringFunc::execute(ExpressionList* arguments)
{
    if (!checkMinimumCount(arguments, 2, QT_TR_NOOP("Too less find_string function arguments")))
        return;
    if (arguments->size() > 3) {
        reportError(QT_TR_NOOP("Too many find_string function arguments"));
        return;
    }
    // Only searched: the texts may stay where they are.
    const ArrayArgument haystackValue = readArrayArgument(argument(arguments, 0), ArrayArgument::SharedBytes);
    const ArrayArgument needleValue = readArrayArgument(argument(arguments, 1), ArrayArgument::SharedBytes);
    // True from the outset because the start is optional. When it is absent, startNumber stays 0
    // and is raised to 1 below, as are zero and negative starts.
    bool startOk = true;
    double startNumber = 0;
    if (arguments->size() == 3)
        startNumber = numberArgument(argument(arguments, 2), &startOk);
    if (!startOk || !haystackValue.isArray || !needleValue.isArray) {
        reportError(QT_TR_NOOP("Wrong argument of find_string function"));
        return;
    }
    const std::string_view haystack = haystackValue.text();
    const std::string_view needle = needleValue.text();
    const int start = std::max(toInt32(startNumber), 1);
    const int from = start - 1;
    double position = 0;
    // Empty search text is found at the start position itself, even past the end: start 9 in a
    // text of 5 bytes answers 9.
    if (needle.empty()) {
        position = start;
    } else if (size_t(from) <= haystack.size()) {
        // In ABCABC, CA is found from start 1 at index 2 and answered as 3. From start 4 there is
        // no match, and the answer is 0, which is no valid position.
        const size_t found = haystack.find(needle, size_t(from));
        position = found == std::string_view::npos ? 0 : static_cast<double>(found) + 1;
    }
    setNumberResult(TypeCode::Double, position);
}

// left_string / right_string ----------------------------------------------------------------

void LeftStringFunc::execute(ExpressionList* arguments)
{
    if (!checkArgumentCount(arguments, 2, QT_TR_NOOP("Too less left_string function arguments"),
                            QT_TR_NOOP("Too many left_string function arguments")))
        return;
    const ArrayArgument value = readArrayArgument(argument(arguments, 0), ArrayArgument::SharedBytes);
    bool ok = false;
    // Both arguments are read before either is judged, so the count expression is evaluated even
    // if the text turns out to be wrong.
    const double count = numberArgument(argument(arguments, 1), &ok);
    if (!ok || !value.isArray) {
        reportError(QT_TR_NOOP("Wrong argument of left_string function"));
        return;
    }
    const int wanted = toInt32(count);
    // The count is cut to the size of the text before copyOf, so only the wanted part is copied:
    // HELLO with 3 gives HEL, with 99 the whole text, with 0 or less an empty one.
    setTextResult(wanted <= 0 ? QByteArray() : value.copyOf(0, std::min(wanted, int(value.text().size()))));
}

void RightStringFunc::execute(ExpressionList* arguments)
{
    if (!checkArgumentCount(arguments, 2, QT_TR_NOOP("Too less right_string function arguments"),
                            QT_TR_NOOP("Too many right_string function arguments")))
        return;
    const ArrayArgument value = readArrayArgument(argument(arguments, 0), ArrayArgument::Bytes);
    bool ok = false;
    const double count = numberArgument(argument(arguments, 1), &ok);
    if (!ok || !value.isArray) {
        reportError(QT_TR_NOOP("the argument of right_string function is error"));
        return;
    }
    // A count above the size gives the whole text, zero or less an empty one; the saturated
    // conversion keeps huge counts on the right side of that test.
    setTextResult(rightBytes(value.bytes, toInt32(count)));
}

// mid_string --------------------------------------------------------------------------------

void MidStringFunc::execute(ExpressionList* arguments)
{
    if (!checkMinimumCount(arguments, 2, QT_TR_NOOP("Too less mid_string function arguments")))
        return;
    if (arguments->size() > 3) {
        reportError(QT_TR_NOOP("Too many mid_string function arguments"));
        return;
    }
    const ArrayArgument array = readArrayArgument(argument(arguments, 0), ArrayArgument::SharedBytes);
    bool startOk = false;
    int start = toInt32(numberArgument(argument(arguments, 1), &startOk));
    bool countOk = true;
    // 64 bits: the length + 1 - start of a two-argument call does not fit 32 for extreme starts.
    qint64 count = 0;
    if (arguments->size() == 3)
        count = toInt32(numberArgument(argument(arguments, 2), &countOk));
    else if (array.isArray)
        count = static_cast<qint64>(array.length) + 1 - start;
    if (!startOk || !countOk || !array.isArray) {
        reportError(QT_TR_NOOP("Wrong argument of mid_string function"));
        return;
    }
    // Clamped only now; a two-argument call has already taken its count from the start as given.
    // For ABCDE and start 0 that count is 6, which the size test below cuts to the 5 bytes there
    // are.
    start = std::max(start, 1);
    const int size = int(array.text().size());
    const int position = start - 1;
    QByteArray part;
    // A start past the end and a count of 0 both leave the part empty, which is a valid result and
    // not an error.
    if (position < size && count != 0) {
        // A negative count means everything up to the end. ABCDE with start 2 and count 3 gives
        // BCD, with start 4 and count 9 it gives DE.
        if (count < 0 || count >= static_cast<qint64>(size) - position)
            part = array.copyOf(position, size - position);
        else
            part = array.copyOf(position, static_cast<int>(count));
    }
    setTextResult(part);
}

// lower_string / upper_string ---------------------------------------------------------------

void LowerStringFunc::execute(ExpressionList* arguments)
{
    if (!checkArgumentCount(arguments, 1, QT_TR_NOOP("Too less lower_string function arguments"),
                            QT_TR_NOOP("Too many lower_string function arguments")))
        return;
    Expression* expression = argument(arguments, 0);
    if (!expression)
        return;
    const ArrayArgument value = readArrayArgument(expression, ArrayArgument::Bytes);
    if (!value.isArray) {
        reportError(QT_TR_NOOP("Wrong argument of lower_string function"));
        return;
    }
    // The helper takes the text by value and changes its own copy, so the program's variable keeps
    // its letters.
    setTextResult(latin1Lower(value.bytes));
}

void UpperStringFunc::execute(ExpressionList* arguments)
{
    if (!checkArgumentCount(arguments, 1, QT_TR_NOOP("Too less upper_string function arguments"),
                            QT_TR_NOOP("Too many upper_string function arguments")))
        return;
    Expression* expression = argument(arguments, 0);
    // A missing expression ends the call silently; one that is present but not an array is
    // reported below.
    if (!expression)
        return;
    const ArrayArgument value = readArrayArgument(expression, ArrayArgument::Bytes);
    if (!value.isArray) {
        reportError(QT_TR_NOOP("Wrong argument of upper_string function"));
        return;
    }
    setTextResult(latin1Upper(value.bytes));
}

// remove_string -----------------------------------------------------------------------------

void RemoveStringFunc::execute(ExpressionList* arguments)
{
    if (!checkMinimumCount(arguments, 2, QT_TR_NOOP("Too less remove_string function arguments")))
        return;
    if (arguments->size() > 3) {
        reportError(QT_TR_NOOP("Too many remove_string function arguments"));
        return;
    }
    // Kept as an expression because it serves three steps: reading the bytes, finding the variable
    // and saving its holder.
    Expression* target = argument(arguments, 0);
    // Read where it is, as a copy of it would read; the variable is written below.
    const ArrayArgument source = readArrayArgument(target, ArrayArgument::BytesAtPositions);
    // Only the first argument is written to; the text searched for is only read.
    const ArrayArgument searchValue = readArrayArgument(argument(arguments, 1), ArrayArgument::Bytes);
    bool startOk = true;
    int start = 1;
    if (arguments->size() == 3)
        start = toInt32(numberArgument(argument(arguments, 2), &startOk));
    if (!startOk || !source.isArray || !searchValue.isArray) {
        reportError(QT_TR_NOOP("Wrong argument of remove_string function"));
        return;
    }
    start = std::max(start, 1);

    // Split by element index, not by byte: elements that are not numbers give no byte but
    // still count as positions.
    QByteArray head;
    QByteArray tail;
    // Where bytes and positions coincide, a plain cut will do: start 3 on ABCDEF gives the head AB
    // and the tail CDEF. Otherwise each number goes by its own index: with numbers at 1, 3 and 4
    // and start 3, the head gets one byte and the tail two.
    if (source.bytesAtEveryPosition()) {
        head = source.bytes.left(start - 1);
        tail = source.bytes.mid(start - 1);
    } else {
        for (const ArrayArgument::Number& number : source.numbers)
            (number.index < start ? head : tail).append(lowByte(number.value));
    }
    const QByteArray& search = searchValue.bytes;
    QByteArray removed;
    // Everything from the start position through the end of the match is removed, not just the
    // match. Searching ABC-DEF for a hyphen returns ABC- and leaves DEF; with start 3 it returns
    // C- and leaves ABDEF. Without a match the result is empty.
    const int found = tail.indexOf(search);
    if (found >= 0)
        removed = tail.left(found + search.size());
    setTextResult(removed);

    Array* variable = variableArray(target);
    // What stays is the head and the tail past the removed part; the tail alone, the usual case,
    // is written from where it stands.
    const int restSize = head.size() + tail.size() - removed.size();
    // When the rest is not shorter than the variable there is nothing to cut, so it is neither
    // rewritten nor saved.
    if (!variable || restSize >= variable->length())
        return;
    if (head.isEmpty())
        variable->overwriteBytes(tail.constData() + removed.size(), restSize);
    else
        variable->overwriteBytes(head + tail.mid(removed.size()));
    // Follows the overwrite, so the remaining bytes are in place when the array is cut; saving
    // comes last and sees the finished state.
    variable->setLength(restSize);
    saveHolderOf(target);
}

// get_buffer_char / get_buffer_string -------------------------------------------------------

void GetBufferCharFunc::execute(ExpressionList* arguments)
{
    if (!checkArgumentCount(arguments, 1, QT_TR_NOOP("Too less get_buffer_char function arguments"),
                            QT_TR_NOOP("Too many get_buffer_char function arguments")))
        return;
    Expression* target = argument(arguments, 0);
    if (!target)
        return;
    const ValueRef value = evaluateArgument(target);
    Array* array = asArray(value);
    if (!array) {
        reportError(QT_TR_NOOP("argument of get_buffer_char function is error"));
        return;
    }
    // An empty buffer gives neither a result nor a message.
    if (array->length() == 0)
        return;
    int byte = 0;
    double first = 0.0;
    // Elements count from 1. A first element that gives no number leaves the byte at 0 but is
    // still dropped from the variable. The quint8 cast keeps high bytes positive, 200 rather than
    // -56.
    if (array->numberAt(1, &first))
        byte = static_cast<quint8>(lowByte(first));
    setNumberResult(TypeCode::Char, byte);

    if (Array* variable = variableArray(target)) {
        // Noted before dropFront, so the new length comes out right whether or not dropFront
        // changes the length itself.
        const int length = variable->length();
        variable->dropFront(1);
        variable->setLength(std::max(length - 1, 0));
        saveHolderOf(target);
    }
}

void GetBufferStringFunc::execute(ExpressionList* arguments)
{
    if (!checkArgumentCount(arguments, 2, QT_TR_NOOP("Too less get_buffer_string function arguments"),
                            QT_TR_NOOP("Too many get_buffer_string function arguments")))
        return;
    Expression* target = argument(arguments, 0);
    if (!target)
        return;
    const ValueRef value = evaluateArgument(target);
    Array* array = asArray(value);
    if (!array) {
        reportError(QT_TR_NOOP("argument of get_buffer_string function is error"));
        return;
    }
    // Plain truncation here, unlike left_string, whose count goes through toInteger.
    const int count = truncatedToInt32(evalNumberOrZero(argument(arguments, 1)));
    // The text is taken before dropFront below, because the array read here may be the variable
    // itself.
    setTextResult(leftBytes(arrayBytes(array), count));

    // A negative count takes nothing, so it removes nothing either.
    if (count <= 0)
        return;
    if (Array* variable = variableArray(target)) {
        const int length = variable->length();
        variable->dropFront(count);
        // Taking 2 from a length of 5 leaves 3; taking 9 leaves 0 and not a negative length.
        variable->setLength(length > count ? length - count : 0);
        saveHolderOf(target);
    }
}

// set_length_array / set_length_string ------------------------------------------------------

namespace {

// False when the length is beyond what the array may hold; the array is then left alone.
bool setArrayLength(ExpressionList* arguments, int maximumUndeclared)
{
    // Evaluated before the variable is looked up, so no array pointer is held while the length
    // expression runs.
    const double number = evalNumberOrZero(argument(arguments, 1));
    Expression* target = argument(arguments, 0);
    Array* array = variableArray(target);
    if (!array)
        return true;
    // Negative, and NaN, become 0; the comparisons stay in double so nothing is cast out of
    // range.
    const double length = std::isnan(number) || number < 0 ? 0.0 : std::trunc(number);
    // A declared maximum takes precedence over the general one the caller passes in.
    const int limit = array->declaredMaxLength() > 0 ? array->declaredMaxLength() : maximumUndeclared;
    // Growing past the limit is refused, shrinking is not: with a limit of 10, a request for 12
    // fails at length 4 but passes at length 15. What passes is no larger than the limit or the
    // present length, so the cast to int below fits.
    if (length > limit && length > array->length())
        return false;
    array->setLength(static_cast<int>(length));
    saveHolderOf(target);
    return true;
}

} // namespace

void SetLengthArrayFunc::execute(ExpressionList* arguments)
{
    // A wrong argument count is ignored without a message, and a successful call sets no result;
    // the program hears only of a length that is too large.
    if (argumentCount(arguments) != 2)
        return;
    if (!setArrayLength(arguments, MaximumUndeclaredLength))
        reportError(QT_TR_NOOP("Length of set_length_array function exceeds the maximum length"));
}

void SetLengthStringFunc::execute(ExpressionList* arguments)
{
    if (argumentCount(arguments) != 2)
        return;
    // Shares rule and limit with set_length_array and differs in the message alone, so a change in
    // setArrayLength affects both.
    if (!setArrayLength(arguments, MaximumUndeclaredLength))
        reportError(QT_TR_NOOP("Length of set_length_string function exceeds the maximum length"));
}
