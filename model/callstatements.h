#pragma once

#include "node.h"
#include "nodetags.h"

class CallExpression;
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
    CallExpression* m_expression = nullptr;
};
