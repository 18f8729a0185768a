#pragma once

#include "node.h"
#include "nodetags.h"

#include <QPointer>

class AST;
class CallExpression;
class CallRoutine;
class FuncCallExpression;

// A function called for its effect; the result is dropped.
class FuncCallStatement : public Statement
{
public:
    explicit FuncCallStatement(NodeOwner* parent = nullptr);

    FuncCallExpression* expression() const { return m_expression; }
    void setExpression(FuncCallExpression* e);

    void execute() override;

    int tag() const override { return StatementTag::FuncCall; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    FuncCallExpression* m_expression = nullptr;
};

// CALL of a DEFINE_CALL routine.
class CallRoutineStatement : public Statement
{
public:
    explicit CallRoutineStatement(NodeOwner* parent = nullptr);

    CallExpression* expression() const { return m_expression; }
    void setExpression(CallExpression* e);

    void execute() override;

    int tag() const override { return StatementTag::CallRoutine; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    // The routine of the expression's name in that context, found once: a name stands for
    // one routine as long as it lives (the table takes no second routine of a name, and
    // emptying it deletes them). Not knowing one is not kept: it may be added later.
    CallRoutine* routine(AST* ast) const;

    CallExpression* m_expression = nullptr;
    mutable QPointer<CallRoutine> m_routine;
    mutable const AST* m_routineIn = nullptr;
};
