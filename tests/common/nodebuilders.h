#pragma once

#include "model/callexpressions.h"
#include "model/expressions.h"
#include "model/statements.h"

#include <QString>
#include <initializer_list>

// Builders for program trees in tests, made node by node the way the program-object reader
// makes them. A node gets the parent it is given (none by default); whoever takes it later,
// a setter or a list, adopts it, so only the top of a tree needs an owner.
namespace Nodes {

inline ConstExpression* num(double value, NodeOwner* parent = nullptr)
{
    auto* e = new ConstExpression(parent);
    e->setValue(value);
    return e;
}

inline VarExpression* var(const QString& name, NodeOwner* parent = nullptr)
{
    auto* e = new VarExpression(parent);
    e->setName(name);
    return e;
}

namespace Detail {
template <class Node> Node* operation(int op, Expression* left, Expression* right, NodeOwner* parent)
{
    auto* e = new Node(parent);
    e->setOp(op);
    e->setLeft(left);
    e->setRight(right);
    return e;
}

template <class Node> Node* namedCall(const QString& name, ExpressionList* arguments, NodeOwner* parent)
{
    auto* e = new Node(parent);
    e->setName(name);
    e->setArguments(arguments);
    return e;
}

template <class List, class Item> List* listOf(std::initializer_list<Item*> items, NodeOwner* parent)
{
    auto* list = new List(parent);
    for (Item* item : items)
        list->append(item);
    return list;
}
} // namespace Detail

inline ArrayExpression* element(Expression* base, Expression* index, NodeOwner* parent = nullptr)
{
    auto* e = new ArrayExpression(parent);
    e->setBase(base);
    e->setIndex(index);
    return e;
}

// Not called calc(): a test class with a calc() slot would hide it.
inline CalcExpression* arith(int op, Expression* left, Expression* right, NodeOwner* parent = nullptr)
{
    return Detail::operation<CalcExpression>(op, left, right, parent);
}

inline NumberBoolExpression* compare(int op, Expression* left, Expression* right, NodeOwner* parent = nullptr)
{
    return Detail::operation<NumberBoolExpression>(op, left, right, parent);
}

inline StringExpression* text(const QString& value, NodeOwner* parent = nullptr)
{
    auto* e = new StringExpression(parent);
    e->setText(value);
    return e;
}

// Null entries are kept: a list may hold gaps.
inline ExpressionList* exprList(std::initializer_list<Expression*> items, NodeOwner* parent = nullptr)
{
    return Detail::listOf<ExpressionList>(items, parent);
}

// Without arguments the call has no argument list at all, not an empty one.
inline FuncCallExpression* funcCall(const QString& name, ExpressionList* arguments = nullptr,
                                    NodeOwner* parent = nullptr)
{
    return Detail::namedCall<FuncCallExpression>(name, arguments, parent);
}

inline CallExpression* routineCall(const QString& name, ExpressionList* arguments = nullptr,
                                   NodeOwner* parent = nullptr)
{
    return Detail::namedCall<CallExpression>(name, arguments, parent);
}

inline StatementList* stmtList(std::initializer_list<Statement*> statements, NodeOwner* parent = nullptr)
{
    return Detail::listOf<StatementList>(statements, parent);
}

inline CompoundStatement* block(std::initializer_list<Statement*> statements, NodeOwner* parent = nullptr)
{
    auto* s = new CompoundStatement(parent);
    s->setList(stmtList(statements, parent));
    return s;
}

inline AssignStatement* assign(Expression* target, Expression* value, NodeOwner* parent = nullptr)
{
    auto* s = new AssignStatement(parent);
    s->setTarget(target);
    s->setValue(value);
    return s;
}

} // namespace Nodes
