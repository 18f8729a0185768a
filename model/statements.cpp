#include "statements.h"

#include "basictype.h"
#include "nodeutil.h"
#include "programio.h"

#include "interpreter/ast.h"

#include <QCoreApplication>
#include <QDataStream>

using NodeUtil::adopt;

// StatementList

StatementList::StatementList(QObject* parent) : Statement(parent) {}

Statement* StatementList::at(int index) const
{
    return index >= 0 && index < m_statements.size() ? m_statements.at(index) : nullptr;
}

bool StatementList::append(Statement* s)
{
    if (!s)
        return false;
    // Definitions are kept at the head, so looking at the last statement is enough.
    if (qobject_cast<BlockItemDefStatement*>(s) && !m_statements.isEmpty() &&
        !qobject_cast<BlockItemDefStatement*>(m_statements.last())) {
        // The refused statement stays with its current parent: the compiler's error handler
        // may throw from here, and the parser still owns the node then.
        NodeUtil::reportError(QCoreApplication::translate(
            "StatementList", "Variable defination should be put at the start of block"));
        return false;
    }
    s->setParent(this);
    m_statements.append(s);
    return true;
}

void StatementList::prepend(Statement* s)
{
    if (!s)
        return;
    s->setParent(this);
    m_statements.prepend(s);
}

Statement* StatementList::takeAt(int index)
{
    if (index < 0 || index >= m_statements.size())
        return nullptr;
    return m_statements.takeAt(index);
}

void StatementList::write(QDataStream& out) const
{
    out << qint32(m_statements.size());
    for (const Statement* s : m_statements)
        writeExpression(out, s);
}

void StatementList::read(QDataStream& in)
{
    const qint32 count = NodeUtil::readInt(in);
    for (qint32 i = 0; i < count && streamOk(in); ++i) {
        Statement* s = readStatement(in, this);
        if (s && !append(s))
            delete s;
    }
}

// CompoundStatement

CompoundStatement::CompoundStatement(QObject* parent) : Statement(parent) {}

void CompoundStatement::setList(StatementList* list)
{
    adopt(this, m_list, list);
    AST* ast = AST::instance();
    if (!list || !ast || !ast->isCompileMode())
        return;
    for (Statement* s : list->statements()) {
        auto* definitions = qobject_cast<BlockItemDefStatement*>(s);
        if (!definitions)
            continue;
        for (BasicType* value : definitions->stackVariables())
            ast->removeLocalSymbol(value);
        for (BasicType* value : definitions->localVariables())
            ast->removeLocalSymbol(value);
    }
}

void CompoundStatement::write(QDataStream& out) const
{
    writeExpression(out, m_list);
}

void CompoundStatement::read(QDataStream& in)
{
    setList(NodeUtil::keepIf<StatementList>(readStatement(in, this)));
}

// BlockItemDefStatement

BlockItemDefStatement::BlockItemDefStatement(QObject* parent) : Statement(parent) {}

void BlockItemDefStatement::appendItem(const QVector<int>& codes, Expression* declarator)
{
    if (declarator)
        declarator->setParent(this);
    m_items.append(Item{codes, declarator});
}

void BlockItemDefStatement::write(QDataStream& out) const
{
    out << qint32(m_items.size());
    for (const Item& item : m_items) {
        out << qint32(item.codes.size());
        for (int code : item.codes)
            out << qint32(code);
        writeExpression(out, item.declarator);
    }
}

void BlockItemDefStatement::read(QDataStream& in)
{
    const qint32 count = NodeUtil::readInt(in);
    for (qint32 i = 0; i < count && streamOk(in); ++i) {
        QVector<int> codes;
        const qint32 codeCount = NodeUtil::readInt(in);
        for (qint32 c = 0; c < codeCount && streamOk(in); ++c) {
            const qint32 code = NodeUtil::readInt(in);
            if (streamOk(in))
                codes.append(code);
        }
        appendItem(codes, readExpression(in, this));
    }
}

// AssignStatement

AssignStatement::AssignStatement(QObject* parent) : Statement(parent) {}

void AssignStatement::setTarget(Expression* e)
{
    adopt(this, m_target, e);
}

void AssignStatement::setValue(Expression* e)
{
    adopt(this, m_value, e);
}

void AssignStatement::write(QDataStream& out) const
{
    writeExpression(out, m_target);
    writeExpression(out, m_value);
}

void AssignStatement::read(QDataStream& in)
{
    setTarget(readExpression(in, this));
    setValue(readExpression(in, this));
}

// IncStatement, DecStatement

IncStatement::IncStatement(QObject* parent) : Statement(parent) {}

void IncStatement::setTarget(Expression* e)
{
    adopt(this, m_target, e);
}

void IncStatement::write(QDataStream& out) const
{
    writeExpression(out, m_target);
}

void IncStatement::read(QDataStream& in)
{
    setTarget(readExpression(in, this));
}

DecStatement::DecStatement(QObject* parent) : Statement(parent) {}

void DecStatement::setTarget(Expression* e)
{
    adopt(this, m_target, e);
}

void DecStatement::write(QDataStream& out) const
{
    writeExpression(out, m_target);
}

void DecStatement::read(QDataStream& in)
{
    setTarget(readExpression(in, this));
}

// ReturnStatement, BreakStatement, ContinueStatement

ReturnStatement::ReturnStatement(QObject* parent) : Statement(parent) {}

void ReturnStatement::setValue(Expression* e)
{
    adopt(this, m_value, e);
}

void ReturnStatement::write(QDataStream& out) const
{
    writeExpression(out, m_value);
}

void ReturnStatement::read(QDataStream& in)
{
    setValue(readExpression(in, this));
}

BreakStatement::BreakStatement(QObject* parent) : Statement(parent) {}

ContinueStatement::ContinueStatement(QObject* parent) : Statement(parent) {}
