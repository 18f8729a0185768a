// Encoding and checksum built-ins: Base64, IEEE-754 numbers and raw number bytes to and from
// byte strings, MD5 digests and the Modbus CRC.

#include "encodingfuncs.h"

#include "interpreter/ast.h"
#include "model/array.h"
#include "model/double.h"
#include "model/numbers.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cstring>

using namespace Builtins;

namespace {

// The conversions' CHAR arrays keep no declared size; only MD5_VALUE, raw_be and raw_le
// declare theirs (setTextResult).
ValueRef makeUndeclaredCharArray(const QByteArray& bytes)
{
    auto* array = new Array;
    array->setTypeCode(TypeCode::Char);
    array->appendBytes(bytes);
    return ValueRef(array);
}

// The first argument, or null when the call carries none: the call then sets no result.
Expression* firstArgument(ExpressionList* arguments)
{
    return argument(arguments, 0);
}

// The low `width` bytes of bits, most significant first.
QByteArray bigEndian(quint64 bits, int width)
{
    QByteArray bytes(width, '\0');
    for (int i = width - 1; i >= 0; --i) {
        bytes[i] = static_cast<char>(bits & 0xFF);
        bits >>= 8;
    }
    return bytes;
}

// The first `width` bytes of the first argument, the first one most significant; false when
// there is no argument or it gives fewer bytes.
bool leadingBits(ExpressionList* arguments, int width, quint64* bits)
{
    Expression* source = argument(arguments, 0);
    if (!source)
        return false;
    const QByteArray bytes = bytesArgument(source);
    if (bytes.size() < width)
        return false;
    *bits = 0;
    for (int i = 0; i < width; ++i)
        *bits = (*bits << 8) | static_cast<quint8>(bytes.at(i));
    return true;
}

quint64 doubleBits(double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

quint32 floatBits(double value)
{
    // Rounded first: converting a double beyond the float range to float is undefined.
    const float single = static_cast<float>(roundToFloat(value));
    quint32 bits = 0;
    std::memcpy(&bits, &single, sizeof bits);
    return bits;
}

// The value of a Base64 alphabet character, or -1 for any other character.
int base64Digit(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Never fails: padding, blanks and anything else outside the alphabet are skipped, and the
// bits that make no whole byte at the end are dropped.
QByteArray decodeBase64(const QByteArray& text)
{
    QByteArray bytes;
    bytes.reserve(text.size() / 4 * 3 + 3);
    quint32 pending = 0;
    int pendingBits = 0;
    for (char c : text) {
        const int digit = base64Digit(c);
        if (digit < 0)
            continue;
        pending = (pending << 6) | static_cast<quint32>(digit);
        pendingBits += 6;
        if (pendingBits >= 8) {
            pendingBits -= 8;
            bytes.append(static_cast<char>((pending >> pendingBits) & 0xFF));
            pending &= (1u << pendingBits) - 1;
        }
    }
    return bytes;
}

quint16 modbusCrc16(const QByteArray& bytes)
{
    quint16 crc = 0xFFFF;
    for (char c : bytes) {
        crc ^= static_cast<quint8>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<quint16>((crc >> 1) ^ 0xA001) : static_cast<quint16>(crc >> 1);
    }
    return crc;
}

// The number raw_be and raw_le encode: the argument's value when it is a number, else element
// 1 of the array it is; null for anything else. `value` keeps the evaluated object alive.
Double* rawSource(ExpressionList* arguments, ValueRef* value)
{
    *value = evaluateArgument(firstArgument(arguments));
    if (Double* number = doubleCast(value->data()))
        return number;
    if (Array* array = asArray(*value))
        return doubleCast(array->element(1));
    return nullptr;
}

// The number's bytes as its type holds it, most significant first; empty for a type code
// without a fixed encoding.
QByteArray rawBytes(const Double& number)
{
    const double value = number.value();
    const auto whole = static_cast<quint64>(toInteger(value));
    switch (number.typeCode()) {
    case TypeCode::Integer:
    case TypeCode::SInteger:
        return bigEndian(whole, 4);
    case TypeCode::Float:
        return bigEndian(floatBits(value), 4);
    case TypeCode::Long:
    case TypeCode::SLong:
        return bigEndian(whole, 8);
    case TypeCode::Char:
        return bigEndian(whole, 1);
    case TypeCode::WideChar:
        return bigEndian(whole, 2);
    case TypeCode::Double:
        return bigEndian(doubleBits(value), 8);
    default:
        return QByteArray();
    }
}

QByteArray reversed(QByteArray bytes)
{
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

} // namespace

void Base64ToArrayFunc::execute(ExpressionList* arguments)
{
    if (Expression* text = firstArgument(arguments))
        setResult(makeUndeclaredCharArray(decodeBase64(bytesArgument(text))));
}

void ArrayToBase64Func::execute(ExpressionList* arguments)
{
    if (Expression* source = firstArgument(arguments))
        setResult(makeUndeclaredCharArray(bytesArgument(source).toBase64()));
}

void ArrayToFloatFunc::execute(ExpressionList* arguments)
{
    quint64 bits = 0;
    if (!leadingBits(arguments, 4, &bits))
        return;
    const auto narrow = static_cast<quint32>(bits);
    float single = 0;
    std::memcpy(&single, &narrow, sizeof single);
    setNumberResult(TypeCode::Float, static_cast<double>(single));
}

void ArrayToDoubleFunc::execute(ExpressionList* arguments)
{
    quint64 bits = 0;
    if (!leadingBits(arguments, 8, &bits))
        return;
    double number = 0;
    std::memcpy(&number, &bits, sizeof number);
    setNumberResult(TypeCode::Double, number);
}

void FloatToArrayFunc::execute(ExpressionList* arguments)
{
    if (Expression* source = firstArgument(arguments))
        setResult(makeUndeclaredCharArray(bigEndian(floatBits(evalNumberOrZero(source)), 4)));
}

void DoubleToArrayFunc::execute(ExpressionList* arguments)
{
    if (Expression* source = firstArgument(arguments))
        setResult(makeUndeclaredCharArray(bigEndian(doubleBits(evalNumberOrZero(source)), 8)));
}

void Md5Func::execute(ExpressionList* arguments)
{
    Expression* source = firstArgument(arguments);
    if (!source) {
        setTextResult(QByteArray());
        return;
    }
    const QByteArray bytes = bytesArgument(source);
    const bool rawForm = toInteger(evalNumberOrZero(argument(arguments, 1))) == 16;
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
    setTextResult(rawForm ? digest : digest.toHex().toUpper());
}

void ModbusCRC16Func::execute(ExpressionList* arguments)
{
    if (Expression* source = firstArgument(arguments)) {
        const QByteArray bytes = bytesArgument(source);
        // No bytes is no frame: 0, not the register's starting value.
        setNumberResult(TypeCode::Integer, bytes.isEmpty() ? 0.0 : modbusCrc16(bytes));
    }
}

void RawBeFunc::execute(ExpressionList* arguments)
{
    ValueRef value;
    const Double* number = rawSource(arguments, &value);
    setTextResult(number ? rawBytes(*number) : QByteArray());
}

void RawLeFunc::execute(ExpressionList* arguments)
{
    ValueRef value;
    const Double* number = rawSource(arguments, &value);
    setTextResult(number ? reversed(rawBytes(*number)) : QByteArray());
}
