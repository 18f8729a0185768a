/*
 * Builds binary command frames from script arguments and gives them back as text results. An
 * address-based call first checks its argument count and address length, then works out a
 * parameter number and a 32-bit value, and passes both through escapedSetFrame; preset calls take
 * a shorter frame without an address. Escaping has to come last, because the checksum is taken
 * over the plain bytes and may itself need escaping. When a check fails, execute returns without
 * setting a result. No state is kept between calls.
 */
#include "bssfuncs.h"

#include "model/numbers.h"

#include <cmath>

using namespace Builtins;

namespace {

constexpr char StartByte = 0x02;
constexpr char EndByte = 0x03;
constexpr char EscapeByte = 0x1B;
// None of these command bytes is special, so escaping leaves them as they are.
constexpr quint8 SetCommand = 0x88;
constexpr quint8 MeterCommand = 0x89;
constexpr quint8 ParaPresetCommand = 0x8C;
constexpr quint8 VenuePresetCommand = 0x8B;
// Counted in characters: 12 hexadecimal digits make the six address bytes of a frame.
constexpr int AddressLength = 12;

// Adding 0x80 to these five gives 0x82, 0x83, 0x86, 0x95 and 0x9B, none of them special, so an
// escaped body never contains a bare start or end byte.
bool isSpecial(char byte)
{
    return byte == 0x02 || byte == 0x03 || byte == 0x06 || byte == 0x15 || byte == 0x1B;
}

// Size must not exceed 4, since shifting a quint32 by 32 or more is undefined. Value 130 with size
// 2 appends 00 82.
void appendBigEndian(QByteArray* bytes, quint32 value, int size)
{
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
        bytes->append(char(quint8(value >> shift)));
}

// XOR of the bytes between the start byte and the checksum's own place.
char checksum(const QByteArray& frame)
{
    char sum = 0;
    // Runs to the current end of the frame, so callers must append the checksum before the end
    // byte.
    for (int i = 1; i < frame.size(); ++i)
        sum ^= frame.at(i);
    return sum;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The low 32 bits of a number truncated toward zero, with no bias; 0 for what is no finite number.
quint32 truncatedBits(double number)
{
    if (!std::isfinite(number))
        return 0;
    double wrapped = std::fmod(std::trunc(number), 4294967296.0);
    // Converting a negative double to an unsigned type is undefined, so the value is first moved
    // into range: -1.5 truncates to -1 and becomes 4294967295.
    if (wrapped < 0)
        wrapped += 4294967296.0;
    return quint32(wrapped);
}

// The low bits of toInteger of a number; the arithmetic is done unsigned so that it wraps.
quint64 integerBits(double number)
{
    return quint64(toInteger(number));
}

// Argument `index` as evalNumberOrZero reads it.
double numberAt(ExpressionList* arguments, int index)
{
    return numberArgument(argument(arguments, index), nullptr);
}

quint64 integerAt(ExpressionList* arguments, int index)
{
    return integerBits(numberAt(arguments, index));
}

// The address of a frame built-in, false (the call does nothing) unless it is 12 bytes long.
bool addressAt(ExpressionList* arguments, int index, QByteArray* address)
{
    *address = bytesArgument(argument(arguments, index));
    // Only the length is tested; 12 characters that are not hexadecimal pass and become 00 bytes
    // in bssSetFrame.
    return address->size() == AddressLength;
}

// The first steps every set-frame built-in shares: the count and the address.
bool frameArguments(ExpressionList* arguments, int minimum, QByteArray* address)
{
    return argumentCount(arguments) >= minimum && addressAt(arguments, 0, address);
}

// Narrowing keeps the low 16 bits of the parameter and the low 32 of the value, so callers may let
// their unsigned arithmetic wrap.
QByteArray escapedSetFrame(quint8 command, const QByteArray& address, quint64 parameter, quint64 value)
{
    return bssEscape(bssSetFrame(command, address, quint16(parameter), quint32(value)));
}

// Eight bytes before escaping: command 0x8C with preset 5 gives 02 8C 00 00 00 05 89 03, where 89
// is 8C XOR 05.
QByteArray presetFrame(quint8 command, quint32 preset)
{
    QByteArray frame;
    frame.append(StartByte);
    frame.append(char(command));
    appendBigEndian(&frame, preset, 4);
    frame.append(checksum(frame));
    frame.append(EndByte);
    return frame;
}

} // namespace

quint32 bssGainValue(double dB)
{
    if (std::isnan(dB))
        return 0;
    // Linear from -10 dB up, logarithmic below; both branches give -100000 at -10 dB, so the curve
    // has no jump. For example, 10 dB gives 100000 and -100 dB gives -300000, which is 4294667296
    // as unsigned bits.
    const double scaled = dB >= -10 ? dB * 10000 : std::log10(dB / -10) * -200000 - 100000;
    return truncatedBits(scaled);
}

QByteArray bssSetFrame(quint8 command, const QByteArray& address, quint16 parameter, quint32 value)
{
    QByteArray frame;
    frame.reserve(16);
    frame.append(StartByte);
    frame.append(char(command));
    for (int i = 0; i + 1 < AddressLength; i += 2) {
        // The built-ins pass 12 bytes; a shorter address gives 00 for what it lacks.
        const int high = i < address.size() ? hexDigit(address.at(i)) : -1;
        const int low = i + 1 < address.size() ? hexDigit(address.at(i + 1)) : -1;
        // One bad digit zeroes the whole pair, which keeps the later fields at their fixed
        // offsets.
        frame.append(high < 0 || low < 0 ? char(0) : char(high * 16 + low));
    }
    appendBigEndian(&frame, parameter, 2);
    appendBigEndian(&frame, value, 4);
    frame.append(checksum(frame));
    frame.append(EndByte);
    return frame;
}

QByteArray bssEscape(const QByteArray& frame)
{
    QByteArray escaped;
    if (frame.size() < 2)
        return escaped;
    escaped.reserve(2 * frame.size());
    escaped.append(StartByte);
    // The first and last bytes are skipped whatever they hold, so input lacking its start and end
    // bytes loses two bytes of content.
    for (int i = 1; i < frame.size() - 1; ++i) {
        const char byte = frame.at(i);
        if (isSpecial(byte)) {
            escaped.append(EscapeByte);
            escaped.append(char(quint8(byte) + 0x80));
        } else {
            escaped.append(byte);
        }
    }
    escaped.append(EndByte);
    return escaped;
}

QByteArray bssUnescape(const QByteArray& bytes)
{
    QByteArray plain;
    if (bytes.size() < 2)
        return plain;
    plain.reserve(bytes.size());
    for (int i = 0; i < bytes.size(); ++i) {
        if (bytes.at(i) != EscapeByte) {
            plain.append(bytes.at(i));
            continue;
        }
        // A marker at the very end has nothing to mark and goes too.
        if (++i == bytes.size())
            break;
        // Reverses the 0x80 offset: 1B 82 gives 02, while 1B 41 yields nothing because the result
        // is not special.
        const char original = char(quint8(bytes.at(i)) - 0x80);
        if (quint8(bytes.at(i)) >= 0x80 && isSpecial(original))
            plain.append(original);
    }
    return plain;
}

void BssGainFunc::execute(ExpressionList* arguments)
{
    if (argumentCount(arguments) < 1)
        return;
    setNumberResult(TypeCode::Integer, bssGainValue(numberAt(arguments, 0)));
}

void MakeBssCmdFunc::execute(ExpressionList* arguments)
{
    if (argumentCount(arguments) < 4)
        return;
    const quint64 command = integerAt(arguments, 0);
    QByteArray address;
    if (!addressAt(arguments, 1, &address))
        return;
    const quint64 parameter = integerAt(arguments, 2);
    const quint64 value = integerAt(arguments, 3);
    // The command keeps only its low 8 bits. The frame is left plain, so it must go through
    // bssEscape before sending.
    setTextResult(bssSetFrame(quint8(command), address, quint16(parameter), quint32(value)));
}

void EscapeBssCmdFunc::execute(ExpressionList* arguments)
{
    if (argumentCount(arguments) < 1)
        return;
    setTextResult(bssEscape(bytesArgument(argument(arguments, 0))));
}

void UnescapeBssCmdFunc::execute(ExpressionList* arguments)
{
    if (argumentCount(arguments) < 1)
        return;
    setTextResult(bssUnescape(bytesArgument(argument(arguments, 0))));
}

void BssGainMonoVolFunc::execute(ExpressionList* arguments)
{
    QByteArray address;
    if (!frameArguments(arguments, 2, &address))
        return;
    setTextResult(escapedSetFrame(SetCommand, address, 0, bssGainValue(numberAt(arguments, 1))));
}

void BssGainMonoMuteFunc::execute(ExpressionList* arguments)
{
    QByteArray address;
    if (!frameArguments(arguments, 2, &address))
        return;
    // The mute number is sent as truncated, not reduced to 0 or 1: 0.5 sends 0 and 2 sends 2.
    setTextResult(escapedSetFrame(SetCommand, address, 1, truncatedBits(numberAt(arguments, 1))));
}

void BssGainNInputVolFunc::execute(ExpressionList* arguments)
{
    QByteArray address;
    if (!frameArguments(arguments, 3, &address))
        return;
    const quint64 input = integerAt(arguments, 1);
    // Input 0 selects parameter 96; inputs count from 1, so 1 to 32 map to 0 to 31.
    const quint64 parameter = input == 0 ? 96 : input - 1;
    setTextResult(escapedSetFrame(SetCommand, address, parameter, bssGainValue(numberAt(arguments, 2))));
}

void BssGainNInputMuteFunc::execute(ExpressionList* arguments)
{
    QByteArray address;
    if (!frameArguments(arguments, 3, &address))
        return;
    const quint64 input = integerAt(arguments, 1);
    // Input 0 selects parameter 97; inputs 1 to 32 map to 32 to 63, directly after the volume
    // parameters of those inputs.
    const quint64 parameter = input == 0 ? 97 : input + 31;
    setTextResult(escapedSetFrame(SetCommand, address, parameter, truncatedBits(numberAt(arguments, 2))));
}

void BssMeterTriggerReadMeterFunc::execute(ExpressionList* arguments)
{
    QByteArray address;
    if (!frameArguments(arguments, 1, &address))
        return;
    setTextResult(escapedSetFrame(MeterCommand, address, 0, 0));
}

void BssParaPresetFunc::execute(ExpressionList* arguments)
{
    if (argumentCount(arguments) < 1)
        return;
    setTextResult(bssEscape(presetFrame(ParaPresetCommand, quint32(integerAt(arguments, 0)))));
}

void BssVenuePresetFunc::execute(ExpressionList* arguments)
{
    if (argumentCount(arguments) < 1)
        return;
    setTextResult(bssEscape(presetFrame(VenuePresetCommand, quint32(integerAt(arguments, 0)))));
}

void BssSourceMatrixFunc::execute(ExpressionList* arguments)
{
    QByteArray address;
    if (!frameArguments(arguments, 3, &address))
        return;
    // Inputs count from 1, parameters from 0. Input 0 wraps and is sent as FFFF.
    const quint64 parameter = integerAt(arguments, 1) - 1;
    const quint64 value = integerAt(arguments, 2);
    setTextResult(escapedSetFrame(SetCommand, address, parameter, value));
}

void BssSourceSelectorFunc::execute(ExpressionList* arguments)
{
    QByteArray address;
    if (!frameArguments(arguments, 2, &address))
        return;
    setTextResult(escapedSetFrame(SetCommand, address, 0, integerAt(arguments, 1)));
}

void BssMatrixMixerJointFunc::execute(ExpressionList* arguments)
{
    QByteArray address;
    if (!frameArguments(arguments, 4, &address))
        return;
    const quint64 input = integerAt(arguments, 1);
    const quint64 output = integerAt(arguments, 2);
    // Each output owns a block of 128 parameters, one per input: input 3 on output 2 gives 128 + 2
    // = 130. Inputs above 128 run into the next output's block.
    const quint64 parameter = 128 * (output - 1) + (input - 1);
    // Unlike the mute calls, any non-zero integer, negative ones included, is sent as 1.
    const quint64 value = integerAt(arguments, 3) != 0 ? 1 : 0;
    setTextResult(escapedSetFrame(SetCommand, address, parameter, value));
}
