#include "callstatements.h"

#include "callexpressions.h"
#include "nodeutil.h"
#include "programio.h"

FuncCallStatement::FuncCallStatement(QObject* parent) : Statement(parent) {}

void FuncCallStatement::setExpression(FuncCallExpression* e)
{
    NodeUtil::adopt(this, m_expression, e);
}

void FuncCallStatement::write(QDataStream& out) const
{
    writeExpression(out, m_expression);
}

void FuncCallStatement::read(QDataStream& in)
{
    setExpression(NodeUtil::keepIf<FuncCallExpression>(readExpression(in, this)));
}

CallRoutineStatement::CallRoutineStatement(QObject* parent) : Statement(parent) {}

void CallRoutineStatement::setExpression(CallExpression* e)
{
    NodeUtil::adopt(this, m_expression, e);
}

void CallRoutineStatement::write(QDataStream& out) const
{
    writeExpression(out, m_expression);
}

void CallRoutineStatement::read(QDataStream& in)
{
    setExpression(NodeUtil::keepIf<CallExpression>(readExpression(in, this)));
}
