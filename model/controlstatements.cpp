#include "controlstatements.h"

#include "nodeutil.h"
#include "programio.h"
#include "statements.h"

#include <QDataStream>

using NodeUtil::adopt;

// IfStatement

IfStatement::IfStatement(QObject* parent) : Statement(parent) {}

void IfStatement::setCondition(Expression* e)
{
    adopt(this, m_condition, e);
}

void IfStatement::setThenStatement(Statement* s)
{
    adopt(this, m_then, s);
}

void IfStatement::setElseStatement(Statement* s)
{
    adopt(this, m_else, s);
}

void IfStatement::write(QDataStream& out) const
{
    writeExpression(out, m_condition);
    writeExpression(out, m_then);
    writeExpression(out, m_else);
}

void IfStatement::read(QDataStream& in)
{
    setCondition(readExpression(in, this));
    setThenStatement(readStatement(in, this));
    setElseStatement(readStatement(in, this));
}

// WhileStatement

WhileStatement::WhileStatement(QObject* parent) : Statement(parent) {}

void WhileStatement::setCondition(Expression* e)
{
    adopt(this, m_condition, e);
}

void WhileStatement::setBody(Statement* s)
{
    adopt(this, m_body, s);
}

void WhileStatement::write(QDataStream& out) const
{
    writeExpression(out, m_condition);
    writeExpression(out, m_body);
}

void WhileStatement::read(QDataStream& in)
{
    setCondition(readExpression(in, this));
    setBody(readStatement(in, this));
}

// ForStatement

ForStatement::ForStatement(QObject* parent) : Statement(parent) {}

void ForStatement::setBody(Statement* s)
{
    adopt(this, m_body, s);
}

void ForStatement::setInit(StatementList* list)
{
    adopt(this, m_init, list);
}

void ForStatement::setCondition(Expression* e)
{
    adopt(this, m_condition, e);
}

void ForStatement::setStep(StatementList* list)
{
    adopt(this, m_step, list);
}

void ForStatement::write(QDataStream& out) const
{
    writeExpression(out, m_body);
    writeExpression(out, m_init);
    writeExpression(out, m_condition);
    writeExpression(out, m_step);
}

void ForStatement::read(QDataStream& in)
{
    setBody(readStatement(in, this));
    setInit(NodeUtil::keepIf<StatementList>(readStatement(in, this)));
    setCondition(readExpression(in, this));
    setStep(NodeUtil::keepIf<StatementList>(readStatement(in, this)));
}

// CaseItem, CaseItemList

CaseItem::CaseItem(QObject* parent) : QObject(parent) {}

void CaseItem::setList(StatementList* list)
{
    adopt(this, m_list, list);
}

void CaseItem::write(QDataStream& out) const
{
    out << qint32(m_kind) << m_text << m_number;
    writeExpression(out, m_list);
}

void CaseItem::read(QDataStream& in)
{
    m_kind = NodeUtil::readInt(in);
    in >> m_text >> m_number;
    setList(NodeUtil::keepIf<StatementList>(readStatement(in, this)));
}

CaseItemList::CaseItemList(QObject* parent) : QObject(parent) {}

CaseItem* CaseItemList::at(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

void CaseItemList::append(CaseItem* item)
{
    if (!item)
        return;
    item->setParent(this);
    m_items.append(item);
}

// SwitchStatement

SwitchStatement::SwitchStatement(QObject* parent) : Statement(parent) {}

void SwitchStatement::setExpression(Expression* e)
{
    adopt(this, m_expression, e);
}

void SwitchStatement::setCases(CaseItemList* cases)
{
    adopt(this, m_cases, cases);
}

void SwitchStatement::write(QDataStream& out) const
{
    out << bool(m_cases);
    if (m_cases) {
        out << qint32(m_cases->size());
        for (const CaseItem* item : m_cases->items())
            item->write(out);
    }
    writeExpression(out, m_expression);
}

void SwitchStatement::read(QDataStream& in)
{
    if (NodeUtil::readBool(in)) {
        auto* cases = new CaseItemList(this);
        const qint32 count = NodeUtil::readInt(in);
        for (qint32 i = 0; i < count && streamOk(in); ++i) {
            auto* item = new CaseItem(cases);
            item->read(in);
            cases->append(item);
        }
        setCases(cases);
    }
    setExpression(readExpression(in, this));
}

// ActiveItem, ActiveItemList

ActiveItem::ActiveItem(QObject* parent) : QObject(parent) {}

ActiveItem::ActiveItem(Expression* condition, Statement* statement, QObject* parent) : QObject(parent)
{
    setCondition(condition);
    setStatement(statement);
}

void ActiveItem::setCondition(Expression* e)
{
    adopt(this, m_condition, e);
}

void ActiveItem::setStatement(Statement* s)
{
    adopt(this, m_statement, s);
}

ActiveItemList::ActiveItemList(QObject* parent) : QObject(parent) {}

ActiveItem* ActiveItemList::at(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

void ActiveItemList::append(ActiveItem* item)
{
    if (!item)
        return;
    item->setParent(this);
    m_items.append(item);
}

// SelectStatement

SelectStatement::SelectStatement(QObject* parent) : Statement(parent) {}

void SelectStatement::setItems(ActiveItemList* items)
{
    adopt(this, m_items, items);
}

void SelectStatement::write(QDataStream& out) const
{
    out << bool(m_items);
    if (!m_items)
        return;
    out << qint32(m_items->size());
    for (const ActiveItem* item : m_items->items()) {
        writeExpression(out, item->condition());
        writeExpression(out, item->statement());
    }
}

void SelectStatement::read(QDataStream& in)
{
    if (!NodeUtil::readBool(in))
        return;
    auto* items = new ActiveItemList(this);
    const qint32 count = NodeUtil::readInt(in);
    for (qint32 i = 0; i < count && streamOk(in); ++i) {
        auto* item = new ActiveItem(items);
        item->setCondition(readExpression(in, item));
        item->setStatement(readStatement(in, item));
        items->append(item);
    }
    setItems(items);
}
