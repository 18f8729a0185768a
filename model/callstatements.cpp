/*
 * Runs functions and routines that are called as statements of their own. Each statement owns a
 * call expression, takes the name from it to find the target in the current AST, and hands over
 * the argument list as it stands. A function is looked up on each run, a routine is kept once
 * found. Without an AST, an expression or a known target, nothing runs.
 */
#include "callstatements.h"

#include "callexpressions.h"
#include "function.h"
#include "nodeutil.h"
#include "programio.h"

#include "interpreter/ast.h"

FuncCallStatement::FuncCallStatement(NodeOwner* parent) : Statement(parent) {}

void FuncCallStatement::setExpression(FuncCallExpression* e)
{
    NodeUtil::adopt(this, m_expression, e);
}

void FuncCallStatement::execute()
{
    AST* ast = AST::instance();
    if (!ast || !m_expression)
        return;
    // Runs the function directly, not through the expression's evaluate(), which would answer a
    // missing result with 0 and a warning.
    if (Function* function = ast->findFunction(m_expression->name()))
        function->execute(m_expression->arguments());
}

void FuncCallStatement::write(QDataStream& out) const
{
    writeExpression(out, m_expression);
}

void FuncCallStatement::read(QDataStream& in)
{
    setExpression(NodeUtil::keepIf<FuncCallExpression>(readExpression(in, this)));
}

CallRoutineStatement::CallRoutineStatement(NodeOwner* parent) : Statement(parent) {}

void CallRoutineStatement::setExpression(CallExpression* e)
{
    NodeUtil::adopt(this, m_expression, e);
    // The kept routine belongs to the old expression's name, so the next run must look it up
    // again.
    m_routine.clear();
    m_routineIn = nullptr;
}

CallRoutine* CallRoutineStatement::routine(AST* ast) const
{
    // The QPointer turns null when the routine is deleted, so a stale pointer is never returned
    // and the name is looked up again.
    if (m_routineIn == ast && m_routine)
        return m_routine.data();
    m_routine = ast->findCallRoutine(m_expression->name());
    m_routineIn = ast;
    return m_routine.data();
}

void CallRoutineStatement::execute()
{
    AST* ast = AST::instance();
    if (!ast || !m_expression)
        return;
    if (CallRoutine* routine = this->routine(ast))
        routine->execute(m_expression->arguments());
}

void CallRoutineStatement::write(QDataStream& out) const
{
    writeExpression(out, m_expression);
}

void CallRoutineStatement::read(QDataStream& in)
{
    setExpression(NodeUtil::keepIf<CallExpression>(readExpression(in, this)));
}
