#pragma once

#include <QString>
#include <QVector>

class CallExpression;
class CompoundStatement;
class Expression;
class ExpressionList;
class FuncCallExpression;
class Function;
class FunctionArg;
class FunctionArgList;
class ReturnType;
class Statement;

// A parameter of DEFINE_FUNCTION or DEFINE_CALL (at most one specifier: its type). The
// parameter is also declared as a local symbol, so the body's references resolve; the local
// scope is entered for it. Null after a report.
FunctionArg* makeFunctionArg(const QVector<int>& specifiers, Expression* declarator);

// A scalar return type: exactly one value type keyword. Null after a report. The result has
// no parent until a function takes it.
ReturnType* makeReturnType(const QVector<int>& specifiers);

// An array return type with its first dimension (null size: an unsized dimension, 0).
ReturnType* makeArrayReturnType(const QVector<int>& specifiers, Expression* size);

// Appends a further dimension to an array return type (null size: 0). The size is
// evaluated now and must be a whole number.
void addDimension(ReturnType* type, Expression* size);

// Builds a DEFINE_FUNCTION: the parameter declarations written between ")" and the block go
// to the front of the body, and every local symbol of the definition is deleted. The caller
// registers the function, leaves the local scope and closes the function context.
Function* makeFunction(ReturnType* returnType, const QString& name, FunctionArgList* parameters,
                       const QVector<Statement*>& declarations, CompoundStatement* body);

// Builds and registers a DEFINE_CALL routine, deletes its local symbols, leaves the local
// scope and closes the call-routine context.
void makeCallRoutine(const QString& name, FunctionArgList* parameters, CompoundStatement* body);

// Calls by name; the name is recorded with its source place for the link check.
FuncCallExpression* makeFuncCallExpression(const QString& name, ExpressionList* arguments);
CallExpression* makeCallExpression(const QString& name, ExpressionList* arguments);
