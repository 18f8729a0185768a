/*
 * Tests whether a double is whole and rounds doubles to single precision.
 */
#include "numbers.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

bool isIntegral(double x)
{
    // 3.00000005 passes, since toInteger gives 3 and leaves 5e-8; 3.5 leaves 0.5 and fails.
    return std::fabs(x - static_cast<double>(toInteger(x))) < 1e-7;
}

double roundToFloat(double raw)
{
    if (std::isnan(raw))
        return raw;
    if (raw > FLT_MAX || raw < -FLT_MAX) {
        // What IEEE rounding gives unless the value still rounds to FLT_MAX.
        const double edge = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
        // The edge is half a float step above FLT_MAX; a tie goes to infinity.
        if (raw >= edge)
            return std::numeric_limits<double>::infinity();
        if (raw <= -edge)
            return -std::numeric_limits<double>::infinity();
        return raw > 0 ? FLT_MAX : -FLT_MAX;
    }
    return static_cast<double>(static_cast<float>(raw));
}
