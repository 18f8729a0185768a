#pragma once

#include "interpreter/ast.h"
#include "model/basictype.h"
#include "model/expressions.h"

#include <QString>

class BasicType;
class Expression;

// What the expression and statement builders share.
namespace BuilderSupport {

// Emits the text on the current context's `error` signal. In the compiler this does not
// return; the callers still stop right after it, for the receivers that do return.
void reportError(const QString& text);
void reportWarning(const QString& text);

// A name as the builders resolve it: local symbols first while the local scope is on, then
// the globals; null when it is nowhere.
BasicType* resolveName(const QString& name);

// The value of an expression as far as it is known while compiling: none for an expression
// that would run program code to get it (a function or routine call, ++ or --). Running a
// call here would execute the program inside the compiler: a routine that loops would hang
// it, and one that assigns would change the initial values the program object is written
// with.
ValueRef evaluateWhileCompiling(Expression* e);

// The references by the family the node keeps: what nodeCast says of these classes, without
// asking the type system, which costs a hundred times more and was asked several times for
// every reference and assignment the parser completes. Each of these families belongs to its
// one class alone.
inline VarExpression* asVariable(Expression* e)
{
    return e && e->family() == Expression::Family::Var ? static_cast<VarExpression*>(e) : nullptr;
}

inline ArrayExpression* asElement(Expression* e)
{
    return e && e->family() == Expression::Family::Array ? static_cast<ArrayExpression*>(e) : nullptr;
}

inline StructExpression* asMember(Expression* e)
{
    return e && e->family() == Expression::Family::Struct ? static_cast<StructExpression*>(e) : nullptr;
}

inline bool isStringExpression(Expression* e)
{
    return e && e->family() == Expression::Family::String;
}

} // namespace BuilderSupport
