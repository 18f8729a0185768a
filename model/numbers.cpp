#include "numbers.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

qint64 toInteger(double x)
{
    const double y = x > 0 ? x + 1e-10 : x - 1e-10;
    // 2^63 is exactly representable; everything at or beyond it (and NaN) does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (!(y < limit && y >= -limit))
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(y);
}

bool isIntegral(double x)
{
    return std::fabs(x - static_cast<double>(toInteger(x))) < 1e-7;
}

bool numbersEqual(double a, double b)
{
    return std::fabs(a - b) * 1e12 <= std::fmin(std::fabs(1 + a), std::fabs(1 + b));
}

double roundToFloat(double raw)
{
    if (std::isnan(raw))
        return raw;
    if (raw > FLT_MAX || raw < -FLT_MAX) {
        // What IEEE rounding gives unless the value still rounds to FLT_MAX.
        const double edge = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
        if (raw >= edge)
            return std::numeric_limits<double>::infinity();
        if (raw <= -edge)
            return -std::numeric_limits<double>::infinity();
        return raw > 0 ? FLT_MAX : -FLT_MAX;
    }
    return static_cast<double>(static_cast<float>(raw));
}

double narrowNumber(double raw, int typeCode)
{
    switch (typeCode) {
    case 10:
        return static_cast<double>(static_cast<quint32>(static_cast<quint64>(toInteger(raw))));
    case 11:
        return static_cast<double>(static_cast<qint32>(static_cast<quint32>(static_cast<quint64>(toInteger(raw)))));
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
