#include "controlstatements.h"

#include "array.h"
#include "callexpressions.h"
#include "double.h"
#include "expressions.h"
#include "nodeutil.h"
#include "numbers.h"
#include "programio.h"
#include "statements.h"

#include "interpreter/ast.h"
#include "interpreter/controllerservices.h"
#include "interpreter/scopeguards.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QVector>

#include <cstring>

using NodeUtil::adopt;

namespace {
enum class Condition { False, True, Wrong };

// Inline: every IF, WHILE and FOR step asks it.
Q_ALWAYS_INLINE Condition test(Expression* condition)
{
    // A comparison, the usual condition: its answer without going through a number.
    if (condition && condition->family() == Expression::Family::Number &&
        static_cast<NumberExpression*>(condition)->isComparison())
        return static_cast<NumberBoolExpression*>(condition)->NumberBoolExpression::evaluateBool()
                   ? Condition::True
                   : Condition::False;
    bool ok = false;
    const double number = operandNumber(condition, &ok);
    if (!ok)
        return Condition::Wrong;
    return toInteger(number) != 0 ? Condition::True : Condition::False;
}

bool stopping()
{
    return ControllerServices::current()->isStopping();
}

quint8 lowByte(double number)
{
    return static_cast<quint8>(static_cast<quint64>(toInteger(number)));
}

// A text case against a number: the text's one character. Out of line, so that the number
// cases run without the text's frame.
Q_NEVER_INLINE bool textCaseMatchesNumber(const CaseItem* item, double x)
{
    const QVector<uint> text = item->text().toUcs4();
    return text.size() == 1 && numbersEqual(x, static_cast<double>(text.first()));
}

inline bool caseMatchesNumber(const CaseItem* item, double x)
{
    if (item->kind() == CaseItem::NumberCase)
        return numbersEqual(x, item->number());
    return item->kind() == CaseItem::TextCase && textCaseMatchesNumber(item, x);
}

// A case against the bytes of a text value: a text case of the same bytes, or a number case
// whose low byte is the text's one byte.
bool caseMatchesBytes(const CaseItem* item, const char* data, int size)
{
    if (item->kind() == CaseItem::TextCase) {
        const QByteArray& text = item->textBytes();
        return text.size() == size && (size == 0 || std::memcmp(text.constData(), data, size_t(size)) == 0);
    }
    return item->kind() == CaseItem::NumberCase && size == 1 &&
           static_cast<quint8>(data[0]) == lowByte(item->number());
}

// The text a variable holds, where the SWITCH can read its bytes in place: reading a variable
// runs no program code, and nothing runs while the cases are matched.
bool variableTextInPlace(Expression* expression, const char** data, int* size)
{
    AST* ast = AST::instance();
    if (!ast || expression->family() != Expression::Family::Var)
        return false;
    const Array* text = arrayCast(static_cast<VarExpression*>(expression)->resolve(ast));
    return text && text->cloneBytesInPlace(data, size);
}
} // namespace

// IfStatement

IfStatement::IfStatement(NodeOwner* parent) : Statement(parent) {}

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

Flow IfStatement::run()
{
    if (!m_condition)
        return Flow::Next;
    m_condition->setContext(ExpressionContext::Condition);
    switch (test(m_condition)) {
    case Condition::Wrong:
        NodeUtil::reportError(QCoreApplication::translate("IfStatement", "Wrong if condition"));
        return Flow::Next;
    case Condition::True:
        return m_then ? m_then->run() : Flow::Next;
    case Condition::False:
        return m_else ? m_else->run() : Flow::Next;
    }
    return Flow::Next;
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

WhileStatement::WhileStatement(NodeOwner* parent) : Statement(parent) {}

void WhileStatement::setCondition(Expression* e)
{
    adopt(this, m_condition, e);
}

void WhileStatement::setBody(Statement* s)
{
    adopt(this, m_body, s);
}

// A RETURN in the body passes on to the function or routine around the loop.
Flow WhileStatement::run()
{
    LoopGuard loop;
    if (!m_condition)
        return Flow::Next;
    m_condition->setContext(ExpressionContext::Condition);
    while (!stopping()) {
        const Condition condition = test(m_condition);
        if (condition == Condition::Wrong) {
            NodeUtil::reportError(QCoreApplication::translate("WhileStatement", "Wrong while condition"));
            return Flow::Next;
        }
        if (condition == Condition::False)
            return Flow::Next;
        if (!m_body)
            continue;
        const Flow flow = m_body->run();
        if (flow == Flow::Break)
            return Flow::Next;
        if (flow == Flow::Return)
            return flow;
    }
    return Flow::Next;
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

ForStatement::ForStatement(NodeOwner* parent) : Statement(parent) {}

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

namespace {
// Whether a part of a loop's iteration that ended with `flow` ends the loop, and with what
// (*end): a BREAK ends it and goes on after it, a RETURN passes on.
inline bool endsLoop(Flow flow, Flow* end)
{
    if (flow == Flow::Break) {
        *end = Flow::Next;
        return true;
    }
    if (flow == Flow::Return) {
        *end = flow;
        return true;
    }
    return false;
}
} // namespace

// A RETURN in the body or step list passes on to the function or routine around the loop; the
// init list belongs to no iteration, so whatever it raises passes on.
Flow ForStatement::run()
{
    LoopGuard loop;
    if (m_init) {
        const Flow flow = m_init->run();
        if (flow != Flow::Next)
            return flow;
    }
    if (!m_condition)
        return Flow::Next;
    m_condition->setContext(ExpressionContext::Condition);
    while (!stopping()) {
        const Condition condition = test(m_condition);
        if (condition == Condition::Wrong) {
            NodeUtil::reportError(QCoreApplication::translate("ForStatement", "Wrong for condition"));
            return Flow::Next;
        }
        if (condition == Condition::False)
            return Flow::Next;
        // CONTINUE in the body goes on with the step list, in the step list with the condition.
        Flow end = Flow::Next;
        if (m_body && endsLoop(m_body->run(), &end))
            return end;
        if (m_step && endsLoop(m_step->run(), &end))
            return end;
    }
    return Flow::Next;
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

CaseItem::CaseItem(NodeOwner* parent) : TreeNode(parent) {}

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
    QString text;
    in >> text >> m_number;
    setText(text);
    setList(NodeUtil::keepIf<StatementList>(readStatement(in, this)));
}

CaseItemList::CaseItemList(NodeOwner* parent) : TreeNode(parent) {}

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

SwitchStatement::SwitchStatement(NodeOwner* parent) : Statement(parent) {}

void SwitchStatement::setExpression(Expression* e)
{
    adopt(this, m_expression, e);
}

void SwitchStatement::setCases(CaseItemList* cases)
{
    adopt(this, m_cases, cases);
}

// CONTINUE and RETURN in a case pass on to the loop or routine around the SWITCH.
Flow SwitchStatement::run()
{
    if (!m_cases || m_cases->size() == 0 || !m_expression)
        return Flow::Next;
    // A number is matched as the number its value would read as, without making the value.
    bool isNumber = false;
    double number = 0.0;
    ValueRef value;
    // A text is matched by its bytes, read once (textSize >= 0).
    const char* textData = nullptr;
    int textSize = -1;
    QByteArray textBytes;
    switch (m_expression->family()) {
    case Expression::Family::Number:
        number = static_cast<NumberExpression*>(m_expression)->evaluateNumber();
        isNumber = true;
        break;
    case Expression::Family::Call:
        value = static_cast<FuncCallExpression*>(m_expression)->evaluateOrNumber(&isNumber, &number);
        break;
    case Expression::Family::Var:
        if (variableTextInPlace(m_expression, &textData, &textSize))
            break;
        Q_FALLTHROUGH();
    case Expression::Family::Array:
    case Expression::Family::Struct:
        isNumber = referencedNumber(m_expression, &number, &value);
        break;
    default:
        value = m_expression->evaluate();
        break;
    }
    if (!isNumber && textSize < 0) {
        if (auto* text = arrayCast(value.data())) {
            textBytes = valueToBytes(text);
            textData = textBytes.constData();
            textSize = textBytes.size();
        } else if (auto* numberValue = doubleCast(value.data())) {
            number = numberValue->value();
            isNumber = true;
        } else {
            // No value, or one that matches no case: nothing runs, not even the DEFAULT.
            if (!value)
                return Flow::Next;
        }
    }
    // The first case that matches, else the first DEFAULT wherever it stands: one pass, the
    // DEFAULT noted on the way.
    CaseItem* chosen = nullptr;
    CaseItem* fallback = nullptr;
    for (CaseItem* item : m_cases->items()) {
        if (!item)
            continue;
        if (item->kind() == CaseItem::DefaultCase) {
            if (!fallback)
                fallback = item;
            continue;
        }
        const bool matches = isNumber          ? caseMatchesNumber(item, number)
                             : textSize >= 0   ? caseMatchesBytes(item, textData, textSize)
                                               : false;
        if (matches) {
            chosen = item;
            break;
        }
    }
    if (!chosen)
        chosen = fallback;
    if (!chosen || !chosen->list())
        return Flow::Next;
    const Flow flow = chosen->list()->run();
    return flow == Flow::Break ? Flow::Next : flow;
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

ActiveItem::ActiveItem(NodeOwner* parent) : TreeNode(parent) {}

ActiveItem::ActiveItem(Expression* condition, Statement* statement, NodeOwner* parent) : TreeNode(parent)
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

ActiveItemList::ActiveItemList(NodeOwner* parent) : TreeNode(parent) {}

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

SelectStatement::SelectStatement(NodeOwner* parent) : Statement(parent) {}

void SelectStatement::setItems(ActiveItemList* items)
{
    adopt(this, m_items, items);
}

// Every signal of the chosen statement passes on.
Flow SelectStatement::run()
{
    if (!m_items)
        return Flow::Next;
    const QVector<ActiveItem*> items = m_items->items();
    for (ActiveItem* item : items) {
        if (!item || !item->condition())
            continue;
        item->condition()->setContext(ExpressionContext::Condition);
        const Condition condition = test(item->condition());
        if (condition == Condition::Wrong) {
            NodeUtil::reportError(QCoreApplication::translate("SelectStatement", "Wrong active condition"));
            return Flow::Next;
        }
        if (condition == Condition::True)
            return item->statement() ? item->statement()->run() : Flow::Next;
    }
    return Flow::Next;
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
