/*
 * Holds calls by name in an expression tree. FuncCallExpression finds its Function through the
 * AST, runs it with the arguments and hands the result back as a value object, or as a bare number
 * or text when the caller can take one. CallExpression runs nothing and has a fixed value. Both
 * store name and arguments through writeCall() and readCall(), so their layout is the same.
 */
#include "callexpressions.h"

#include "double.h"
#include "function.h"
#include "nodeutil.h"
#include "programio.h"

#include "interpreter/ast.h"

#include <QDataStream>
#include <QPointer>

namespace {
void writeCall(QDataStream& out, const QString& name, const ExpressionList* arguments)
{
    // The flag tells a call without an argument list from one whose list is empty.
    out << name << bool(arguments);
    if (arguments)
        arguments->write(out);
}

// Reads name and arguments; the list returned is a child of `owner`, or null.
ExpressionList* readCall(QDataStream& in, QString& name, NodeOwner* owner)
{
    in >> name;
    // One copy for every call of the same routine, as setName() keeps.
    name = sharedName(name);
    if (!NodeUtil::readBool(in))
        return nullptr;
    auto* arguments = new ExpressionList(owner);
    arguments->read(in);
    return arguments;
}
} // namespace

FuncCallExpression::FuncCallExpression(NodeOwner* parent) : Expression(Family::Call, parent) {}

void FuncCallExpression::setName(const QString& name)
{
    m_name = sharedName(normalizedName(name));
    // The new name may mean another function, so the kept one is given up and the next function()
    // call searches again.
    m_functionIn = nullptr;
}

void FuncCallExpression::setArguments(ExpressionList* arguments)
{
    NodeUtil::adopt(this, m_arguments, arguments);
}

// The kept function serves as long as the AST and the globals generation are the same and it still
// exists. A failed search is not kept: with m_function null, the next call searches again.
Function* FuncCallExpression::function(AST* ast) const
{
    const quint64 generation = AST::globalsGeneration();
    if (m_functionIn == ast && m_functionGeneration == generation && m_function)
        return m_function.data();
    m_function = ast->findFunction(m_name);
    m_functionIn = ast;
    m_functionGeneration = generation;
    return m_function.data();
}

ValueRef FuncCallExpression::evaluate()
{
    return evaluateOrNumber(nullptr, nullptr);
}

// A null isNumber or isText means the caller cannot take that bare form. When a flag is set the
// returned ValueRef is empty, so callers must look at the flags before reading an empty result as
// no value. A number is tried before a text.
Q_ALWAYS_INLINE ValueRef FuncCallExpression::evaluateOrBare(bool* isNumber, double* number, bool* isText, QByteArray* text)
{
    if (isNumber)
        *isNumber = false;
    if (isText)
        *isText = false;
    AST* ast = AST::instance();
    // The function may go away while it runs (a program reload from a nested event loop).
    Guard<Function> function(ast ? this->function(ast) : nullptr);
    if (!function)
        return ValueRef();
    if (isNumber && function->returnsNumber()) {
        const bool answered = function->executeForNumber(m_arguments, number);
        // The function vanished while it ran, so even a number it answered is dropped.
        if (!function)
            return ValueRef();
        // Without an answer the code goes on to result() and does not run the function a second
        // time.
        if (answered) {
            *isNumber = true;
            return ValueRef();
        }
    } else {
        function->execute(m_arguments);
        if (isNumber && function && function->numberResult(number)) {
            *isNumber = true;
            return ValueRef();
        }
        if (isText && function && function->textResult(text)) {
            *isText = true;
            return ValueRef();
        }
    }
    return result(function.data());
}

ValueRef FuncCallExpression::evaluateOrNumber(bool* isNumber, double* number)
{
    return evaluateOrBare(isNumber, number, nullptr, nullptr);
}

ValueRef FuncCallExpression::evaluateOrNumberOrText(bool* isNumber, double* number, bool* isText, QByteArray* text)
{
    return evaluateOrBare(isNumber, number, isText, text);
}

// A function that has gone gives an empty value, whereas one that ended without a return value
// gives 0.0, so that the expression around the call still has a number to work with.
ValueRef FuncCallExpression::result(Function* function)
{
    if (!function)
        return ValueRef();
    if (ValueRef result = function->returnValue())
        return result;
    if (AST* ast = AST::instance())
        emit ast->warning(tr("Function %1 has no return value").arg(m_name));
    return ValueRef(new Double(TypeCode::Double, 0.0));
}

// Tries no bare number: a numeric result comes back as a value object through result(). Unlike in
// evaluateOrBare(), isText must not be null, as it is written without a test.
ValueRef FuncCallExpression::evaluateOrText(bool* isText, QByteArray* text)
{
    *isText = false;
    AST* ast = AST::instance();
    Guard<Function> function(ast ? this->function(ast) : nullptr);
    if (!function)
        return ValueRef();
    function->execute(m_arguments);
    if (function && function->textResult(text)) {
        *isText = true;
        return ValueRef();
    }
    return result(function.data());
}

void FuncCallExpression::write(QDataStream& out) const
{
    writeCall(out, m_name, m_arguments);
}

void FuncCallExpression::read(QDataStream& in)
{
    // The name is read straight into m_name and not through setName(), which is why the kept
    // function has to be given up separately below.
    setArguments(readCall(in, m_name, this));
    m_functionIn = nullptr;
}

CallExpression::CallExpression(NodeOwner* parent) : Expression(parent) {}

void CallExpression::setName(const QString& name)
{
    m_name = sharedName(normalizedName(name));
}

void CallExpression::setArguments(ExpressionList* arguments)
{
    NodeUtil::adopt(this, m_arguments, arguments);
}

// Neither the name nor the arguments are looked at; the value is a new 0.0 each time.
ValueRef CallExpression::evaluate()
{
    return ValueRef(new Double(TypeCode::Double, 0.0));
}

void CallExpression::write(QDataStream& out) const
{
    writeCall(out, m_name, m_arguments);
}

void CallExpression::read(QDataStream& in)
{
    setArguments(readCall(in, m_name, this));
}
