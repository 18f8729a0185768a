#pragma once

// Conversions between numbers and their texts, formatting, typed pass-through and CHAR /
// WIDECHAR array conversion.

#include "builtinsupport.h"

// Reads the first whole number in a text, as SINTEGER.
class AToIFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// The decimal text of a number.
class IToAFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// Reads the first whole number in a text, as SLONG; only signed 32-bit values count.
class AToLFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// The text of a number with six decimals, in exponent form outside 1e-4..1e6.
class FToAFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// Reads the first decimal number in a text.
class AToFFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// The upper-case hexadecimal text of a number (64-bit two's complement for negatives).
class IToHexFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// Reads a hexadecimal text, as SINTEGER; only signed 32-bit values count.
class HexToIFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// One number written with a printf-style format holding exactly one number conversion; an
// integer conversion writes the number truncated toward zero, whatever its type.
class FormatFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// Passes its argument's value on unchanged; the receiving assignment converts it.
class TypeCastFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// A CHAR array as a WIDECHAR array, element by element.
class Ch2WcFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// A WIDECHAR array as a CHAR array, element by element (low 8 bits when read).
class Wc2ChFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};
