/*
 * Computes the numeric built-ins: each execute() reads its arguments as doubles, calculates, and
 * stores the answer with setNumberResult. Absolute value, maximum, minimum and random number
 * return silently on an unusable argument and set no result. The functions with one argument of
 * the C math library share UnaryMathFunc::run, which checks the count and reports a wrong
 * argument; power_value does the same for two. The only state kept between calls is the random
 * generator.
 */
#include "mathfuncs.h"

#include "model/expressions.h"
#include "model/numbers.h"

#include <cmath>

using namespace Builtins;

void AbsValueFunc::execute(ExpressionList* arguments)
{
    if (!arguments)
        return;
    bool ok = false;
    const double x = numberArgument(argument(arguments, 0), &ok);
    if (!ok)
        return;
    // -2.5 gives 2.5. A NaN fails the comparison and is negated, which leaves it a NaN.
    setNumberResult(TypeCode::Double, x >= 0 ? x : -x);
}

void MaxValueFunc::execute(ExpressionList* arguments)
{
    if (!arguments)
        return;
    bool ok = false;
    const double a = numberArgument(argument(arguments, 0), &ok);
    if (!ok)
        return;
    // Read only after the first argument proved usable, so a bad first argument means that the
    // second is not evaluated at all.
    const double b = numberArgument(argument(arguments, 1), &ok);
    if (!ok)
        return;
    // On equal values, or if either is NaN, the comparison is false and the first argument is the
    // answer.
    setNumberResult(TypeCode::Double, b > a ? b : a);
}

void MinValueFunc::execute(ExpressionList* arguments)
{
    if (!arguments)
        return;
    bool ok = false;
    const double a = numberArgument(argument(arguments, 0), &ok);
    if (!ok)
        return;
    const double b = numberArgument(argument(arguments, 1), &ok);
    if (!ok)
        return;
    // The same comparison as in max_value with the answers swapped, so here the second argument is
    // taken when it is false.
    setNumberResult(TypeCode::Double, b > a ? a : b);
}

RandomNumberFunc::RandomNumberFunc(QObject* parent) : BuiltinFunction(parent), m_generator(Seed) {}

void RandomNumberFunc::execute(ExpressionList* arguments)
{
    if (!arguments)
        return;
    bool ok = false;
    const double x = numberArgument(argument(arguments, 0), &ok);
    if (!ok)
        return;
    // n is an exclusive bound: n = 6 gives 0 to 5, and a draw of 20 gives 2. The draw below
    // happens before n is tested, so a call with 0 also moves the sequence on by one.
    const qint64 n = toInteger(x);
    // 0..2^31-1, the range programs have always seen.
    const qint64 r = static_cast<qint64>(m_generator() >> 1);
    // The remainder takes the sign of r, which is never negative, so a negative n gives the
    // same range as its magnitude; there is no remainder by 0, and 0 is the only answer in
    // range anyway.
    setNumberResult(TypeCode::Long, n == 0 ? 0.0 : static_cast<double>(r % n));
}

// Keeps one order for its callers: count, presence, value, then compute. A missing expression ends
// the call without a message, a value that is no number with the text in wrong. What compute
// returns is passed on unchecked, so the square root of -1 arrives as NaN.
void UnaryMathFunc::run(ExpressionList* arguments, double (*compute)(double), const char* tooFew,
                        const char* tooMany, const char* wrong)
{
    if (!checkArgumentCount(arguments, 1, tooFew, tooMany))
        return;
    Expression* expression = argument(arguments, 0);
    if (!expression)
        return;
    bool ok = false;
    const double x = numberArgument(expression, &ok);
    if (!ok) {
        reportError(wrong);
        return;
    }
    setNumberResult(TypeCode::Double, compute(x));
}

namespace {
// The library's overloads resolved to the double ones.
double expOf(double x)
{
    return std::exp(x);
}
// The natural logarithm, unlike log10Of: 1000 gives about 6.91 here and 3 there.
double logOf(double x)
{
    return std::log(x);
}
double log10Of(double x)
{
    return std::log10(x);
}
double sqrtOf(double x)
{
    return std::sqrt(x);
}
// The angle is in radians, for the cosine as well: 90 gives about 0.894, not 1.
double sinOf(double x)
{
    return std::sin(x);
}
double cosOf(double x)
{
    return std::cos(x);
}
} // namespace

void ExpValueFunc::execute(ExpressionList* arguments)
{
    run(arguments, expOf, QT_TR_NOOP("Too less exp_value function arguments"),
        QT_TR_NOOP("Too many exp_value function arguments"), QT_TR_NOOP("Wrong exp_value function argument"));
}

void LogValueFunc::execute(ExpressionList* arguments)
{
    run(arguments, logOf, QT_TR_NOOP("Too less log_value function arguments"),
        QT_TR_NOOP("Too many log_value function arguments"), QT_TR_NOOP("Wrong log_value function argument"));
}

// log10_value and sqrt_value have always reported with log_value's texts.
void Log10ValueFunc::execute(ExpressionList* arguments)
{
    run(arguments, log10Of, QT_TR_NOOP("Too less log_value function arguments"),
        QT_TR_NOOP("Too many log_value function arguments"), QT_TR_NOOP("Wrong log_value function argument"));
}

void SqrtValueFunc::execute(ExpressionList* arguments)
{
    run(arguments, sqrtOf, QT_TR_NOOP("Too less log_value function arguments"),
        QT_TR_NOOP("Too many log_value function arguments"), QT_TR_NOOP("Wrong log_value function argument"));
}

void SinValueFunc::execute(ExpressionList* arguments)
{
    run(arguments, sinOf, QT_TR_NOOP("Too less sin function arguments"),
        QT_TR_NOOP("Too many sin function arguments"), QT_TR_NOOP("Wrong sin function argument"));
}

void CosValueFunc::execute(ExpressionList* arguments)
{
    run(arguments, cosOf, QT_TR_NOOP("Too less cos function arguments"),
        QT_TR_NOOP("Too many cos function arguments"), QT_TR_NOOP("Wrong cos function argument"));
}

// Both arguments are read before either is judged, so the second is evaluated even if the first is
// wrong, and one message serves for both. Base 2 with exponent 10 gives 1024.
void PowerValueFunc::execute(ExpressionList* arguments)
{
    if (!checkArgumentCount(arguments, 2, QT_TR_NOOP("Too less power_value function arguments"),
                            QT_TR_NOOP("Two many power_value function arguments")))
        return;
    bool baseOk = false;
    bool exponentOk = false;
    const double base = numberArgument(argument(arguments, 0), &baseOk);
    const double exponent = numberArgument(argument(arguments, 1), &exponentOk);
    if (!baseOk || !exponentOk) {
        reportError(QT_TR_NOOP("Wrong power_value function argument"));
        return;
    }
    setNumberResult(TypeCode::Double, std::pow(base, exponent));
}
