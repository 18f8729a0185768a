#pragma once

#include <QtGlobal>

#include <cmath>
#include <limits>

#if defined(__SSE2__) && (defined(__x86_64__) || defined(_M_X64))
#include <emmintrin.h>
#endif

// The language's number rules. Every number is one double; these turn it into integers and
// compare it the way the language does everywhere.

// x + 1e-10 when x > 0, else x - 1e-10, truncated toward zero; NaN and anything whose integer
// part does not fit in 64 bits give the smallest 64-bit integer.
// Inline: every read of a declared integer goes through it.
inline qint64 toInteger(double x)
{
    const double y = x > 0 ? x + 1e-10 : x - 1e-10;
#if defined(__SSE2__) && (defined(__x86_64__) || defined(_M_X64))
    // The processor's truncation gives the smallest 64-bit integer for NaN and for whatever
    // does not fit, as the rule asks: one instruction instead of the range test below.
    return _mm_cvttsd_si64(_mm_set_sd(y));
#else
    // 2^63 is exactly representable; everything at or beyond it (and NaN) does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (!(y < limit && y >= -limit))
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(y);
#endif
}

// |x - toInteger(x)| < 1e-7
bool isIntegral(double x);

// The relative comparison of 1 + a and 1 + b used by comparisons, SWITCH cases and the
// equal-constant rule.
inline bool numbersEqual(double a, double b)
{
    // The smaller of the two without std::fmin, which is a library call: where a or b is NaN
    // the left side is NaN and the answer false whichever side the minimum takes.
    const double x = std::fabs(1 + a);
    const double y = std::fabs(1 + b);
    return std::fabs(a - b) * 1e12 <= (x < y ? x : y);
}

// Single precision rounding without undefined behaviour for values out of float range.
double roundToFloat(double raw);

// A number read through a declared type code (see Double::value).
inline double narrowNumber(double raw, int typeCode)
{
    switch (typeCode) {
    case 10:
        return static_cast<double>(static_cast<quint32>(static_cast<quint64>(toInteger(raw))));
    case 11:
        return static_cast<double>(
            static_cast<qint32>(static_cast<quint32>(static_cast<quint64>(toInteger(raw)))));
    case 12:
        return static_cast<double>(static_cast<quint64>(toInteger(raw)));
    case 13:
        return static_cast<double>(toInteger(raw));
    case 14:
        return static_cast<double>(static_cast<quint8>(static_cast<quint64>(toInteger(raw))));
    case 15:
        return static_cast<double>(static_cast<quint16>(static_cast<quint64>(toInteger(raw))));
    case 17:
        return roundToFloat(raw);
    default:
        return raw;
    }
}
