#include "function.h"

#include "array.h"
#include "customtypeinfo.h"
#include "device.h"
#include "double.h"

#include "interpreter/ast.h"

#include "nodeutil.h"
#include "programio.h"
#include "statements.h"

#include <QDataStream>

using NodeUtil::adopt;

namespace {
// Parameters and body travel alike for functions and routines: a presence flag, then the
// parameter list, or the body's statement list as a node.
void writeParameters(QDataStream& out, const FunctionArgList* parameters)
{
    out << bool(parameters);
    if (parameters)
        parameters->write(out);
}

FunctionArgList* readParameters(QDataStream& in, QObject* owner)
{
    if (!NodeUtil::readBool(in))
        return nullptr;
    auto* parameters = new FunctionArgList(owner);
    parameters->read(in);
    return parameters;
}

void writeBody(QDataStream& out, const CompoundStatement* body)
{
    out << bool(body);
    if (body)
        body->write(out);
}

CompoundStatement* readBody(QDataStream& in, QObject* owner)
{
    if (!NodeUtil::readBool(in))
        return nullptr;
    auto* body = new CompoundStatement(owner);
    body->read(in);
    return body;
}
} // namespace

// FunctionArg

FunctionArg::FunctionArg(QObject* parent) : QObject(parent) {}

void FunctionArg::setDeclarator(Expression* declarator)
{
    adopt(this, m_declarator, declarator);
}

void FunctionArg::write(QDataStream& out) const
{
    out << qint32(m_typeCode);
    writeExpression(out, m_declarator);
}

void FunctionArg::read(QDataStream& in)
{
    m_typeCode = NodeUtil::readInt(in);
    setDeclarator(readExpression(in, this));
}

// FunctionArgList

FunctionArgList::FunctionArgList(QObject* parent) : QObject(parent) {}

FunctionArg* FunctionArgList::at(int index) const
{
    return index >= 0 && index < m_args.size() ? m_args.at(index) : nullptr;
}

void FunctionArgList::append(FunctionArg* arg)
{
    if (!arg)
        return;
    arg->setParent(this);
    m_args.append(arg);
}

void FunctionArgList::write(QDataStream& out) const
{
    out << qint32(m_args.size());
    for (const FunctionArg* arg : m_args)
        arg->write(out);
}

void FunctionArgList::read(QDataStream& in)
{
    const qint32 count = NodeUtil::readInt(in);
    for (qint32 i = 0; i < count && streamOk(in); ++i) {
        auto* arg = new FunctionArg(this);
        arg->read(in);
        append(arg);
    }
}

// ReturnType

ReturnType::ReturnType(QObject* parent) : QObject(parent) {}

void ReturnType::write(QDataStream& out) const
{
    out << qint32(m_typeCode) << qint32(m_dimensions.size());
    for (int dimension : m_dimensions)
        out << qint32(dimension);
}

void ReturnType::read(QDataStream& in)
{
    m_typeCode = NodeUtil::readInt(in);
    const qint32 count = NodeUtil::readInt(in);
    for (qint32 i = 0; i < count && streamOk(in); ++i) {
        const qint32 dimension = NodeUtil::readInt(in);
        if (streamOk(in))
            m_dimensions.append(dimension);
    }
}

// Function

Function::Function(QObject* parent) : QObject(parent) {}

void Function::execute(ExpressionList* arguments)
{
    Q_UNUSED(arguments);
    m_result.reset();
}

void Function::setReturnValue(const ValueRef& value)
{
    if (!value || !m_returnType || value->typeCode() == m_returnType->typeCode()) {
        m_result = value;
        return;
    }
    AST* ast = AST::instance();
    const int code = m_returnType->typeCode();
    const QVector<int> dimensions = m_returnType->dimensions();
    BasicType* converted = nullptr;
    if (dimensions.isEmpty()) {
        if (CustomTypeInfo* info = ast ? ast->customType(code) : nullptr) {
            converted = info->createInstance();
            converted->setTypeCode(code);
        } else if (code == TypeCode::Device) {
            converted = new Device;
        } else {
            converted = new Double(code, 0.0);
        }
    } else {
        auto* outer = new Array;
        outer->setTypeCode(code);
        outer->setMaxLength(dimensions.first());
        Array* previous = outer;
        for (int i = 1; i < dimensions.size(); ++i) {
            auto* inner = new Array;
            inner->setTypeCode(code);
            inner->setMaxLength(dimensions.at(i));
            previous->setElement(1, inner);
            previous = inner;
        }
        converted = outer;
    }
    if (ast)
        ast->initializeValue(converted, value.data());
    m_result = ValueRef(converted);
}

void Function::setName(const QString& name)
{
    m_name = normalizedName(name);
}

void Function::addAlias(const QString& alias)
{
    if (!m_aliases.contains(alias, Qt::CaseInsensitive))
        m_aliases.append(alias);
}

void Function::setParameters(FunctionArgList* parameters)
{
    adopt(this, m_parameters, parameters);
}

void Function::setBody(CompoundStatement* body)
{
    adopt(this, m_body, body);
}

void Function::setReturnType(ReturnType* returnType)
{
    adopt(this, m_returnType, returnType);
}

void Function::write(QDataStream& out) const
{
    out << m_name;
    writeStringList(out, m_aliases);
    writeParameters(out, m_parameters);
    writeBody(out, m_body);
    out << bool(m_returnType);
    if (m_returnType)
        m_returnType->write(out);
}

void Function::read(QDataStream& in)
{
    setName(NodeUtil::readText(in));
    m_aliases = readStringList(in);
    setParameters(readParameters(in, this));
    setBody(readBody(in, this));
    ReturnType* returnType = nullptr;
    if (NodeUtil::readBool(in)) {
        returnType = new ReturnType(this);
        returnType->read(in);
    }
    setReturnType(returnType);
}

// CallRoutine

CallRoutine::CallRoutine(QObject* parent) : QObject(parent) {}

void CallRoutine::execute(ExpressionList* arguments)
{
    Q_UNUSED(arguments);
}

void CallRoutine::setName(const QString& name)
{
    m_name = normalizedName(name);
}

void CallRoutine::setParameters(FunctionArgList* parameters)
{
    adopt(this, m_parameters, parameters);
}

void CallRoutine::setBody(CompoundStatement* body)
{
    adopt(this, m_body, body);
}

void CallRoutine::write(QDataStream& out) const
{
    out << m_name;
    writeParameters(out, m_parameters);
    writeBody(out, m_body);
}

void CallRoutine::read(QDataStream& in)
{
    setName(NodeUtil::readText(in));
    setParameters(readParameters(in, this));
    setBody(readBody(in, this));
}
