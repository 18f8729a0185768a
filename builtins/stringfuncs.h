#pragma once

// The string built-ins: measuring, comparing, searching and cutting strings (CHAR arrays, or
// any array of numbers taken byte by byte), and popping bytes off the buffers that devices
// fill. Positions are 1-based. remove_string, get_buffer_char, get_buffer_string and the two
// set_length built-ins change the variable named by their first argument.

#include "builtinsupport.h"

class LengthStringFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class LengthArrayFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class MaxLengthStringFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class MaxLengthArrayFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// 1 when both strings have the same length and match byte for byte, "?" matching any byte on
// either side; else 0.
class CompareStringFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class FindStringFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class LeftStringFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class RightStringFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class MidStringFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// Latin-1 case mapping, as QByteArray::toLower/toUpper of Qt 5 do it.
class LowerStringFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class UpperStringFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// Cuts everything up to and including the first match of the search string (looked for from
// the start position on) out of the variable and returns it.
class RemoveStringFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class GetBufferCharFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class GetBufferStringFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// set_length_array and set_length_string behave alike. A length beyond the declared size, or
// beyond MaximumUndeclaredLength for an array declared without one, is refused with a message
// (shrinking is always allowed): every later walk over the array goes up to its length and
// makes the missing elements on the way, so an unchecked length would cost unbounded time and
// memory.
class SetLengthArrayFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    static constexpr int MaximumUndeclaredLength = 1048576;

    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class SetLengthStringFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    static constexpr int MaximumUndeclaredLength = SetLengthArrayFunc::MaximumUndeclaredLength;

    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};
