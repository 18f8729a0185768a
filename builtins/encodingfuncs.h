#pragma once

// Encoding and checksum built-ins: byte strings to and from Base64 text, IEEE-754 numbers and
// the raw bytes of a number in either byte order, an MD5 digest and the Modbus CRC. None of
// them emits a message: a call they cannot serve sets no result, or an empty CHAR array.

#include "builtinsupport.h"

// Decodes Base64 text, skipping every character outside the alphabet.
class Base64ToArrayFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// Standard Base64 with "=" padding, no line breaks.
class ArrayToBase64Func : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// The first 4 bytes, most significant first, as a single-precision number (FLOAT).
class ArrayToFloatFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// The first 8 bytes, most significant first, as a double-precision number (DOUBLE).
class ArrayToDoubleFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// A number's single-precision encoding, 4 bytes, most significant first.
class FloatToArrayFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// A number's double-precision encoding, 8 bytes, most significant first.
class DoubleToArrayFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// MD5_VALUE(bytes[, form]): the digest as 32 upper-case hexadecimal characters, or as the 16
// raw bytes when form is 16.
class Md5Func : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// CRC-16/MODBUS of the bytes as an INTEGER; 0 for no bytes at all.
class ModbusCRC16Func : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// The bytes of a number as its type holds it (or of element 1 of an array), most significant
// first.
class RawBeFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// The same bytes, least significant first.
class RawLeFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};
