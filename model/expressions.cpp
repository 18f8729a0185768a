#include "expressions.h"

#include "array.h"
#include "double.h"
#include "nodeutil.h"
#include "numbers.h"
#include "programio.h"

#include "interpreter/ast.h"

#include <QCoreApplication>
#include <QDataStream>

using NodeUtil::adopt;

// ExpressionList

ExpressionList::ExpressionList(QObject* parent) : QObject(parent) {}

Expression* ExpressionList::at(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

void ExpressionList::append(Expression* e)
{
    if (e)
        e->setParent(this);
    m_items.append(e);
}

QVector<double> ExpressionList::numbers() const
{
    QVector<double> result;
    for (Expression* e : m_items) {
        if (!e)
            continue;
        const ValueRef value = e->evaluate();
        if (auto* number = qobject_cast<Double*>(value.data())) {
            result.append(number->value());
        } else if (auto* array = qobject_cast<Array*>(value.data())) {
            for (int i = 1; i <= array->length(); ++i) {
                if (auto* element = qobject_cast<Double*>(array->element(i)))
                    result.append(element->value());
            }
        }
    }
    return result;
}

void ExpressionList::write(QDataStream& out) const
{
    out << qint32(m_items.size());
    for (const Expression* e : m_items)
        writeExpression(out, e);
}

void ExpressionList::read(QDataStream& in)
{
    qDeleteAll(m_items);
    m_items.clear();
    const qint32 count = NodeUtil::readInt(in);
    for (qint32 i = 0; i < count && streamOk(in); ++i)
        append(readExpression(in, this));
}

// ConstExpression

ConstExpression::ConstExpression(QObject* parent) : NumberExpression(parent) {}

void ConstExpression::write(QDataStream& out) const
{
    out << m_value;
}

void ConstExpression::read(QDataStream& in)
{
    in >> m_value;
}

// ShiftExpression

ShiftExpression::ShiftExpression(QObject* parent) : NumberExpression(parent) {}

void ShiftExpression::setLeft(Expression* e)
{
    adopt(this, m_left, e);
}

void ShiftExpression::setRight(Expression* e)
{
    adopt(this, m_right, e);
}

void ShiftExpression::write(QDataStream& out) const
{
    // The right operand travels first.
    out << qint32(m_direction);
    writeExpression(out, m_right);
    writeExpression(out, m_left);
}

void ShiftExpression::read(QDataStream& in)
{
    m_direction = NodeUtil::readInt(in);
    setRight(readExpression(in, this));
    setLeft(readExpression(in, this));
}

// NotExpression

NotExpression::NotExpression(QObject* parent) : BoolExpression(parent) {}

void NotExpression::setOperand(Expression* e)
{
    adopt(this, m_operand, e);
}

void NotExpression::write(QDataStream& out) const
{
    writeExpression(out, m_operand);
}

void NotExpression::read(QDataStream& in)
{
    setOperand(readExpression(in, this));
}

// VarExpression

VarExpression::VarExpression(QObject* parent) : Expression(parent) {}

void VarExpression::setName(const QString& name)
{
    m_name = normalizedName(name);
}

void VarExpression::write(QDataStream& out) const
{
    out << m_name;
}

void VarExpression::read(QDataStream& in)
{
    // Kept as written: messages quote the name as it stands in the node.
    in >> m_name;
}

// ArrayExpression

ArrayExpression::ArrayExpression(QObject* parent) : Expression(parent) {}

void ArrayExpression::setBase(Expression* e)
{
    adopt(this, m_base, e);
}

void ArrayExpression::setIndex(Expression* e)
{
    adopt(this, m_index, e);
}

void ArrayExpression::write(QDataStream& out) const
{
    writeExpression(out, m_base);
    writeExpression(out, m_index);
}

void ArrayExpression::read(QDataStream& in)
{
    setBase(readExpression(in, this));
    setIndex(readExpression(in, this));
}

// StructExpression

StructExpression::StructExpression(QObject* parent) : Expression(parent) {}

void StructExpression::setBase(Expression* e)
{
    adopt(this, m_base, e);
}

void StructExpression::write(QDataStream& out) const
{
    writeExpression(out, m_base);
    out << m_member;
}

void StructExpression::read(QDataStream& in)
{
    setBase(readExpression(in, this));
    in >> m_member;
}

// UMinusExpression

UMinusExpression::UMinusExpression(QObject* parent) : NumberExpression(parent) {}

void UMinusExpression::setOperand(Expression* e)
{
    adopt(this, m_operand, e);
}

void UMinusExpression::write(QDataStream& out) const
{
    writeExpression(out, m_operand);
}

void UMinusExpression::read(QDataStream& in)
{
    setOperand(readExpression(in, this));
}

// BNotExpression

BNotExpression::BNotExpression(QObject* parent) : NumberExpression(parent) {}

void BNotExpression::setOperand(Expression* e)
{
    adopt(this, m_operand, e);
}

void BNotExpression::write(QDataStream& out) const
{
    writeExpression(out, m_operand);
}

void BNotExpression::read(QDataStream& in)
{
    setOperand(readExpression(in, this));
}

// CalcExpression

CalcExpression::CalcExpression(QObject* parent) : NumberExpression(parent) {}

void CalcExpression::setLeft(Expression* e)
{
    adopt(this, m_left, e);
}

void CalcExpression::setRight(Expression* e)
{
    adopt(this, m_right, e);
}

void CalcExpression::write(QDataStream& out) const
{
    out << qint32(m_op);
    writeExpression(out, m_left);
    writeExpression(out, m_right);
}

void CalcExpression::read(QDataStream& in)
{
    m_op = NodeUtil::readInt(in);
    setLeft(readExpression(in, this));
    setRight(readExpression(in, this));
}

// StringExpression

StringExpression::StringExpression(QObject* parent) : Expression(parent) {}

void StringExpression::dropList()
{
    if (m_list && m_list->parent() == this)
        delete m_list;
    m_list = nullptr;
}

void StringExpression::setText(const QString& text)
{
    dropList();
    m_text = text;
    m_form = Text;
}

void StringExpression::setList(ExpressionList* list)
{
    if (list == m_list && m_form == Parts)
        return;
    if (list)
        list->setParent(this);
    dropList();
    m_text.clear();
    m_list = list;
    m_form = list ? Parts : Empty;
}

void StringExpression::setValue(const QVariant& value)
{
    if (value.userType() == QMetaType::QString)
        setText(value.toString());
    else
        setList(qvariant_cast<ExpressionList*>(value));
}

QByteArray StringExpression::toBytes() const
{
    if (m_form == Text)
        return m_text.toUtf8();
    QByteArray bytes;
    if (m_form == Parts && m_list) {
        for (double number : m_list->numbers())
            bytes.append(static_cast<char>(toInteger(number) & 0xFF));
    }
    return bytes;
}

QVariant StringExpression::value() const
{
    switch (m_form) {
    case Parts:
        return QVariant::fromValue(m_list);
    case Text:
        return m_text;
    case Empty:
        break;
    }
    return QVariant();
}

void StringExpression::write(QDataStream& out) const
{
    if (m_form == Parts && m_list) {
        out << qint32(Parts);
        m_list->write(out);
    } else if (m_form == Text) {
        out << qint32(Text) << m_text;
    } else {
        out << qint32(Empty);
    }
}

void StringExpression::read(QDataStream& in)
{
    switch (NodeUtil::readInt(in)) {
    case Parts: {
        auto* list = new ExpressionList(this);
        list->read(in);
        setList(list);
        break;
    }
    case Text:
        setText(NodeUtil::readText(in));
        break;
    default:
        setList(nullptr);
        break;
    }
}

// DecExpression and IncExpression

namespace {
// A number variable of that name where the node is built: the active local first, then the
// global.
bool isNumericVariable(const QString& name)
{
    AST* ast = AST::instance();
    if (!ast)
        return false;
    if (ast->isLocalScope() && qobject_cast<Double*>(ast->findLocal(name)))
        return true;
    return qobject_cast<Double*>(ast->findGlobal(name)) != nullptr;
}

} // namespace

DecExpression::DecExpression(QObject* parent) : NumberExpression(parent) {}

void DecExpression::setVariable(VarExpression* variable)
{
    // The node keeps its operand even when the check fails.
    adopt(this, m_variable, variable);
    if (!variable || variable->name().isEmpty())
        NodeUtil::reportError(QCoreApplication::translate("DecExpression", "Wrong -- expression"));
    else if (!isNumericVariable(variable->name()))
        NodeUtil::reportError(
            QCoreApplication::translate("DecExpression", "Variable %1 is not defined").arg(variable->name()));
}

void DecExpression::write(QDataStream& out) const
{
    out << m_prefix;
    writeExpression(out, m_variable);
}

void DecExpression::read(QDataStream& in)
{
    in >> m_prefix;
    setVariable(NodeUtil::keepIf<VarExpression>(readExpression(in, this)));
}

IncExpression::IncExpression(QObject* parent) : NumberExpression(parent) {}

void IncExpression::setVariable(VarExpression* variable)
{
    adopt(this, m_variable, variable);
    if (!variable || variable->name().isEmpty())
        NodeUtil::reportError(QCoreApplication::translate("IncExpression", "Wrong ++ expression"));
    else if (!isNumericVariable(variable->name()))
        NodeUtil::reportError(
            QCoreApplication::translate("IncExpression", "Variable %1 is not defined").arg(variable->name()));
}

void IncExpression::write(QDataStream& out) const
{
    out << m_prefix;
    writeExpression(out, m_variable);
}

void IncExpression::read(QDataStream& in)
{
    in >> m_prefix;
    setVariable(NodeUtil::keepIf<VarExpression>(readExpression(in, this)));
}

// NumberBoolExpression

NumberBoolExpression::NumberBoolExpression(QObject* parent) : BoolExpression(parent) {}

void NumberBoolExpression::setLeft(Expression* e)
{
    adopt(this, m_left, e);
}

void NumberBoolExpression::setRight(Expression* e)
{
    adopt(this, m_right, e);
}

void NumberBoolExpression::write(QDataStream& out) const
{
    out << qint32(m_op);
    writeExpression(out, m_left);
    writeExpression(out, m_right);
}

void NumberBoolExpression::read(QDataStream& in)
{
    m_op = NodeUtil::readInt(in);
    setLeft(readExpression(in, this));
    setRight(readExpression(in, this));
}
