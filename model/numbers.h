#pragma once

#include <QtGlobal>

// The language's number rules. Every number is one double; these turn it into integers and
// compare it the way the language does everywhere.

// x + 1e-10 when x > 0, else x - 1e-10, truncated toward zero; NaN and anything whose integer
// part does not fit in 64 bits give the smallest 64-bit integer.
qint64 toInteger(double x);

// |x - toInteger(x)| < 1e-7
bool isIntegral(double x);

// The relative comparison of 1 + a and 1 + b used by comparisons, SWITCH cases and the
// equal-constant rule.
bool numbersEqual(double a, double b);

// A number read through a declared type code (see Double::value).
double narrowNumber(double raw, int typeCode);

// Single precision rounding without undefined behaviour for values out of float range.
double roundToFloat(double raw);
