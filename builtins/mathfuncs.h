#pragma once

// The number built-ins: absolute value, maximum, minimum, pseudo-random integers, and the
// exponential, logarithm, power, square root, sine and cosine of the C math library.

#include "builtinsupport.h"

#include <random>

class AbsValueFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class MaxValueFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class MinValueFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// Each built-in object has its own generator with a fixed seed, so a program sees the same
// sequence on every start and nothing else in the process disturbs it.
class RandomNumberFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    explicit RandomNumberFunc(QObject* parent = nullptr);
    void execute(ExpressionList* arguments) override;

    static constexpr std::mt19937::result_type Seed = 1;

private:
    std::mt19937 m_generator;
};

// The one-argument functions share their checks; each passes its own texts so they are
// translated in its own context.
class UnaryMathFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;

protected:
    void run(ExpressionList* arguments, double (*compute)(double), const char* tooFew, const char* tooMany,
             const char* wrong);
};

class ExpValueFunc : public UnaryMathFunc
{
    Q_OBJECT
public:
    using UnaryMathFunc::UnaryMathFunc;
    void execute(ExpressionList* arguments) override;
};

class LogValueFunc : public UnaryMathFunc
{
    Q_OBJECT
public:
    using UnaryMathFunc::UnaryMathFunc;
    void execute(ExpressionList* arguments) override;
};

class Log10ValueFunc : public UnaryMathFunc
{
    Q_OBJECT
public:
    using UnaryMathFunc::UnaryMathFunc;
    void execute(ExpressionList* arguments) override;
};

class PowerValueFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class SqrtValueFunc : public UnaryMathFunc
{
    Q_OBJECT
public:
    using UnaryMathFunc::UnaryMathFunc;
    void execute(ExpressionList* arguments) override;
};

class SinValueFunc : public UnaryMathFunc
{
    Q_OBJECT
public:
    using UnaryMathFunc::UnaryMathFunc;
    void execute(ExpressionList* arguments) override;
};

class CosValueFunc : public UnaryMathFunc
{
    Q_OBJECT
public:
    using UnaryMathFunc::UnaryMathFunc;
    void execute(ExpressionList* arguments) override;
};
