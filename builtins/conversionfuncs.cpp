#include "conversionfuncs.h"

#include "model/array.h"
#include "model/double.h"
#include "model/expressions.h"
#include "model/numbers.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

using namespace Builtins;

namespace {

// The first match of the pattern's group in the UTF-8 text of the bytes.
QString firstNumberText(const QByteArray& bytes, const QRegularExpression& pattern)
{
    const QString text = QString::fromUtf8(bytes);
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() ? match.captured(1) : QString();
}

// What ([-+]?\d+) matches first in the text of the bytes, found without the pattern where the
// text is ASCII up to its first NUL (where the UTF-8 text ends): true with *found set (empty
// for no match). False for other bytes, which go through the pattern.
bool firstWholeNumber(const QByteArray& bytes, QByteArray* found)
{
    const char* text = bytes.constData();
    const int end = static_cast<int>(qstrnlen(text, static_cast<uint>(bytes.size())));
    if (std::any_of(text, text + end, [](char c) { return static_cast<uchar>(c) >= 0x80; }))
        return false;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    for (int i = 0; i < end; ++i) {
        const bool withSign = (text[i] == '-' || text[i] == '+') && i + 1 < end && isDigit(text[i + 1]);
        if (!withSign && !isDigit(text[i]))
            continue;
        int last = withSign ? i + 1 : i;
        while (last + 1 < end && isDigit(text[last + 1]))
            ++last;
        *found = bytes.mid(i, last - i + 1);
        return true;
    }
    found->clear();
    return true;
}

// The first whole number of the argument's text, read by `read` (QByteArray::toInt or the like):
// 0 with *ok false when there is none or it does not fit.
template <class Read> auto firstWholeNumberOf(ExpressionList* arguments, Read read, bool* ok)
{
    static const QRegularExpression pattern(QStringLiteral("([-+]?\\d+)"));
    const QByteArray bytes = bytesArgument(argument(arguments, 0));
    QByteArray found;
    if (!firstWholeNumber(bytes, &found))
        found = firstNumberText(bytes, pattern).toLatin1();
    return read(found, ok);
}

// text.toInt(ok, 10) for what firstWholeNumberOf finds, a sign and up to ten digits or nothing,
// read here without the library's general steps; any other text goes to toInt.
int wholeNumber32(const QByteArray& text, bool* ok)
{
    const int size = text.size();
    if (size == 0) {
        *ok = false;
        return 0;
    }
    const char* digits = text.constData();
    const bool negative = digits[0] == '-';
    const int first = negative || digits[0] == '+' ? 1 : 0;
    if (size == first || size - first > 10)
        return text.toInt(ok, 10);
    qint64 value = 0;
    for (int i = first; i < size; ++i) {
        if (digits[i] < '0' || digits[i] > '9')
            return text.toInt(ok, 10);
        value = value * 10 + (digits[i] - '0');
    }
    if (negative)
        value = -value;
    *ok = value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
    return *ok ? static_cast<int>(value) : 0;
}

// Whole numbers in the text must fit 32 bits signed, whatever width `long` has here.
bool fitsInt32(qint64 value)
{
    return value >= std::numeric_limits<qint32>::min() && value <= std::numeric_limits<qint32>::max();
}

} // namespace

void AToIFunc::execute(ExpressionList* arguments)
{
    if (!arguments)
        return;
    bool ok = false;
    const int value = firstWholeNumberOf(
        arguments, [](const QByteArray& text, bool* ok) { return wholeNumber32(text, ok); }, &ok);
    setNumberResult(TypeCode::SInteger, ok ? value : 0);
}

void AToLFunc::execute(ExpressionList* arguments)
{
    if (!arguments)
        return;
    bool ok = false;
    const qint64 value = firstWholeNumberOf(
        arguments, [](const QByteArray& text, bool* ok) { return text.toLongLong(ok, 10); }, &ok);
    setNumberResult(TypeCode::SLong, ok && fitsInt32(value) ? static_cast<double>(value) : 0.0);
}

void AToFFunc::execute(ExpressionList* arguments)
{
    if (!arguments)
        return;
    static const QRegularExpression pattern(QStringLiteral("([-+]?\\d+[.]?\\d*)"));
    bool ok = false;
    const double value =
        firstNumberText(bytesArgument(argument(arguments, 0)), pattern).toUtf8().toDouble(&ok);
    setNumberResult(TypeCode::Double, ok ? value : 0.0);
}

void IToAFunc::execute(ExpressionList* arguments)
{
    if (!checkArgumentCount(arguments, 1, QT_TR_NOOP("Too less itoa function arguments"),
                            QT_TR_NOOP("Too many itoa function arguments")))
        return;
    bool ok = false;
    const double x = numberArgument(argument(arguments, 0), &ok);
    if (!ok)
        return;
    setTextResult(QByteArray::number(toInteger(x)));
}

// ftoa, itohex and hextoi have always reported with atoi's texts.
void FToAFunc::execute(ExpressionList* arguments)
{
    if (!checkArgumentCount(arguments, 1, QT_TR_NOOP("Too less atoi function arguments"),
                            QT_TR_NOOP("Too many atoi function arguments")))
        return;
    bool ok = false;
    const double x = numberArgument(argument(arguments, 0), &ok);
    if (!ok)
        return;
    const double magnitude = std::fabs(x);
    const bool fixed = magnitude >= 1e-4 && magnitude < 1e6;
    const QString text = QStringLiteral("%1").arg(x, 0, fixed ? 'f' : 'E', 6);
    setTextResult(text.toUtf8());
}

void IToHexFunc::execute(ExpressionList* arguments)
{
    if (!checkArgumentCount(arguments, 1, QT_TR_NOOP("Too less atoi function arguments"),
                            QT_TR_NOOP("Too many atoi function arguments")))
        return;
    bool ok = false;
    const double x = numberArgument(argument(arguments, 0), &ok);
    if (!ok)
        return;
    // A negative number shows its 64-bit two's complement.
    const quint64 bits = static_cast<quint64>(toInteger(x));
    setTextResult(QByteArray::number(bits, 16).toUpper());
}

void HexToIFunc::execute(ExpressionList* arguments)
{
    if (!checkArgumentCount(arguments, 1, QT_TR_NOOP("Too less atoi function arguments"),
                            QT_TR_NOOP("Too many atoi function arguments")))
        return;
    Expression* expression = argument(arguments, 0);
    if (!expression)
        return;
    const ArrayArgument array = readArrayArgument(expression, ArrayArgument::Bytes);
    if (!array.isArray) {
        reportError(QT_TR_NOOP("argument of atoi function is error"));
        return;
    }
    const QByteArray& bytes = array.bytes;
    bool ok = false;
    // Qt's parser would stop at a zero byte and accept what comes before it.
    const qint64 parsed = bytes.contains('\0') ? 0 : bytes.toLongLong(&ok, 16);
    setNumberResult(TypeCode::SInteger, ok && fitsInt32(parsed) ? static_cast<double>(parsed) : 0.0);
}

// ---------------------------------------------------------------- format

namespace {

// The one conversion of a format text, with the literal text around it ("%%" already turned
// into "%").
struct FormatPlan
{
    QByteArray before;
    QByteArray after;
    QByteArray flags;
    QByteArray width;
    QByteArray precision; // with its '.', or empty
    char conversion = 0;
};

// Wider fields or more digits than this are refused: they only make huge texts.
constexpr int MaxFieldSize = 1000;

// c is one of the characters of `set` (not its terminating zero).
bool isOneOf(char c, const char* set)
{
    return c && std::strchr(set, c);
}

bool isIntegerConversion(char c)
{
    return isOneOf(c, "diouxXc");
}

bool isFloatConversion(char c)
{
    return isOneOf(c, "fFeEgG");
}

// Digits of a width or precision, at most MaxFieldSize.
bool readField(const QByteArray& text, int* pos, QByteArray* digits)
{
    while (*pos < text.size() && text.at(*pos) >= '0' && text.at(*pos) <= '9') {
        digits->append(text.at(*pos));
        ++*pos;
        if (digits->size() > 4)
            return false;
    }
    return digits->isEmpty() || digits->toInt() <= MaxFieldSize;
}

// Exactly one conversion of a number kind; anything reading a string, a pointer or further
// arguments (s, n, p, *, a second conversion) makes the text unusable. The text ends at a zero
// byte, as a C format does.
bool planFormat(QByteArray text, FormatPlan* plan)
{
    const int end = text.indexOf('\0');
    if (end >= 0)
        text.truncate(end);
    bool found = false;
    int pos = 0;
    while (pos < text.size()) {
        const char c = text.at(pos++);
        QByteArray& literal = found ? plan->after : plan->before;
        if (c != '%') {
            literal.append(c);
            continue;
        }
        if (pos < text.size() && text.at(pos) == '%') {
            literal.append('%');
            ++pos;
            continue;
        }
        if (found)
            return false;
        while (pos < text.size() && isOneOf(text.at(pos), "-+ #0"))
            plan->flags.append(text.at(pos++));
        if (!readField(text, &pos, &plan->width))
            return false;
        if (pos < text.size() && text.at(pos) == '.') {
            ++pos;
            QByteArray digits;
            if (!readField(text, &pos, &digits))
                return false;
            plan->precision = '.' + digits;
        }
        // The program's length modifiers are dropped: the value is passed with its own width.
        while (pos < text.size() && isOneOf(text.at(pos), "hlLqjzt"))
            ++pos;
        if (pos >= text.size())
            return false;
        const char conversion = text.at(pos++);
        if (!isIntegerConversion(conversion) && !isFloatConversion(conversion))
            return false;
        plan->conversion = conversion;
        found = true;
    }
    return found;
}

// Truncation toward zero to 64 bits, no 1e-10 adjustment; what does not fit even unsigned
// gives 0.
quint64 truncatedBits(double x)
{
    if (std::isnan(x))
        return 0;
    const double t = std::trunc(x);
    constexpr double twoTo63 = 9223372036854775808.0;
    if (t >= -twoTo63 && t < twoTo63)
        return static_cast<quint64>(static_cast<qint64>(t));
    if (t >= 0 && t < 2 * twoTo63)
        return static_cast<quint64>(t);
    return 0;
}

// What the C library writes for one integer: the printf family's own text, "0X" of "%#X"
// included, which Qt's formatting writes as "0x". No locale changes how an integer is written.
template <class Integer> QByteArray printInteger(const QByteArray& format, Integer value)
{
    char text[128];
    const int size = std::snprintf(text, sizeof text, format.constData(), value);
    if (size < 0)
        return QByteArray();
    if (size < int(sizeof text))
        return QByteArray(text, size);
    QByteArray longer(size, Qt::Uninitialized);
    std::snprintf(longer.data(), size_t(size) + 1, format.constData(), value);
    return longer;
}

// The conversion alone, as UTF-8, through a format made here from the checked parts; the
// argument has exactly the type that format reads. An integer conversion takes the number
// truncated toward zero and a float conversion takes it as a double, whatever its type:
// literals and arithmetic give DOUBLE values, and "%d" of 7 is meant as 7. An integer type is
// passed in its own width, a DOUBLE or FLOAT in 64 bits, as its value may need them.
QByteArray formatNumber(const FormatPlan& plan, int typeCode, double number)
{
    const QByteArray head = '%' + plan.flags + plan.width + plan.precision;
    const char conversion = plan.conversion;
    const double value = typeCode == TypeCode::Float ? roundToFloat(number) : number;
    // Qt's formatting of doubles, as the C library's would follow the process's locale.
    if (isFloatConversion(conversion))
        return QString::asprintf((head + conversion).constData(), value).toUtf8();
    const quint64 bits = truncatedBits(value);
    // The character of the low 8 bits, as Latin-1.
    if (conversion == 'c')
        return QString::asprintf((head + 'c').constData(), static_cast<int>(bits & 0xFF)).toUtf8();
    const bool signedConversion = conversion == 'd' || conversion == 'i';
    if (typeCode == TypeCode::Long || typeCode == TypeCode::SLong || typeCode == TypeCode::Double ||
        typeCode == TypeCode::Float) {
        const QByteArray format = head + "ll" + conversion;
        if (signedConversion)
            return printInteger(format, static_cast<long long>(bits));
        return printInteger(format, static_cast<unsigned long long>(bits));
    }
    quint32 word = static_cast<quint32>(bits);
    if (typeCode == TypeCode::Char)
        word &= 0xFFu;
    else if (typeCode == TypeCode::WideChar)
        word &= 0xFFFFu;
    const QByteArray format = head + conversion;
    if (signedConversion)
        return printInteger(format, static_cast<int>(word));
    return printInteger(format, static_cast<unsigned>(word));
}

} // namespace

void FormatFunc::execute(ExpressionList* arguments)
{
    if (!checkArgumentCount(arguments, 2, QT_TR_NOOP("Too less arguments for format function"),
                            QT_TR_NOOP("Too many arguments for format function")))
        return;
    const ArrayArgument formatArray = readArrayArgument(argument(arguments, 0), ArrayArgument::Bytes);
    if (!formatArray.isArray) {
        reportError(QT_TR_NOOP("Illegal format string"));
        return;
    }
    Expression* data = argument(arguments, 1);
    bool ok = false;
    const double number = numberArgument(data, &ok);
    if (!ok) {
        reportError(QT_TR_NOOP("Wrong data to format"));
        return;
    }
    const QByteArray& formatText = formatArray.bytes;
    // The number's type is that of the value the expression gives; the expression is run a
    // second time for it, as programs have always seen.
    const ValueRef typed = evaluateArgument(data);
    const int typeCode = typed ? typed->typeCode() : -1;

    // Programs format with the same few texts over and over: the last one's plan serves again.
    thread_local QByteArray lastText;
    thread_local FormatPlan lastPlan;
    thread_local bool lastUsable = false;
    if (lastText.isNull() || lastText != formatText) {
        lastPlan = FormatPlan();
        lastUsable = planFormat(formatText, &lastPlan);
        // Never null, so that an empty format text is kept too.
        lastText = formatText.isNull() ? QByteArray("") : formatText;
    }
    if (!lastUsable) {
        reportError(QT_TR_NOOP("Illegal format string"));
        return;
    }
    const FormatPlan& plan = lastPlan;
    if (typeCode < TypeCode::Integer || typeCode > TypeCode::Float) {
        setTextResult(QByteArray());
        return;
    }
    setTextResult(plan.before + formatNumber(plan, typeCode, number) + plan.after);
}

// ---------------------------------------------------------------- type_cast, ch_to_wc, wc_to_ch

void TypeCastFunc::execute(ExpressionList* arguments)
{
    if (!checkArgumentCount(arguments, 1, QT_TR_NOOP("Tool less type_cast function arguments"),
                            QT_TR_NOOP("Too may type_cast function arguments")))
        return;
    Expression* expression = argument(arguments, 0);
    if (!expression)
        return;
    // No value is no result: the current one is never cleared.
    const ValueRef value = expression->evaluate();
    if (value)
        setResult(value);
}

namespace {

// A new array of the given element type, element i the number of source element i.
ValueRef convertElements(ExpressionList* arguments, int typeCode)
{
    Expression* expression = argument(arguments, 0);
    if (!expression)
        return ValueRef();
    const ArrayArgument from = readArrayArgument(expression, ArrayArgument::Numbers);
    if (!from.isArray)
        return ValueRef();
    auto* to = new Array;
    const ValueRef result(to);
    to->setTypeCode(typeCode);
    to->setLength(from.length);
    for (const ArrayArgument::Number& number : from.numbers)
        to->setElement(number.index, new Double(typeCode, number.value, to));
    return result;
}

} // namespace

void Ch2WcFunc::execute(ExpressionList* arguments)
{
    if (const ValueRef result = convertElements(arguments, TypeCode::WideChar))
        setResult(result);
}

void Wc2ChFunc::execute(ExpressionList* arguments)
{
    if (const ValueRef result = convertElements(arguments, TypeCode::Char))
        setResult(result);
}
