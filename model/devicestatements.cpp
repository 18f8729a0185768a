#include "devicestatements.h"

#include "buttonexpression.h"
#include "deviceexpr.h"
#include "nodeutil.h"
#include "programio.h"

#include <QCoreApplication>
#include <QDataStream>

using NodeUtil::adopt;

// CommandStatement

CommandStatement::CommandStatement(QObject* parent) : Statement(parent) {}

void CommandStatement::setDevice(DeviceExpr* device)
{
    adopt(this, m_device, device);
}

void CommandStatement::writeDevice(QDataStream& out) const
{
    writeExpression(out, m_device);
}

void CommandStatement::readDevice(QDataStream& in)
{
    setDevice(NodeUtil::keepIf<DeviceExpr>(readExpression(in, this)));
}

// SendStringStatement, SendCommandStatement

SendStringStatement::SendStringStatement(QObject* parent) : CommandStatement(parent) {}

void SendStringStatement::setData(Expression* e)
{
    adopt(this, m_data, e);
}

void SendStringStatement::execute()
{
    NodeUtil::reportError(QCoreApplication::translate("SendStringStatement", "SEND_STRING is not available yet"));
}

void SendStringStatement::write(QDataStream& out) const
{
    writeDevice(out);
    writeExpression(out, m_data);
}

void SendStringStatement::read(QDataStream& in)
{
    readDevice(in);
    setData(readExpression(in, this));
}

SendCommandStatement::SendCommandStatement(QObject* parent) : CommandStatement(parent) {}

void SendCommandStatement::setData(Expression* e)
{
    adopt(this, m_data, e);
}

void SendCommandStatement::execute()
{
    NodeUtil::reportError(QCoreApplication::translate("SendCommandStatement", "SEND_COMMAND is not available yet"));
}

void SendCommandStatement::write(QDataStream& out) const
{
    writeDevice(out);
    writeExpression(out, m_data);
}

void SendCommandStatement::read(QDataStream& in)
{
    readDevice(in);
    setData(readExpression(in, this));
}

// SendLevelStatement

SendLevelStatement::SendLevelStatement(QObject* parent) : CommandStatement(parent) {}

void SendLevelStatement::addValue(Expression* e)
{
    if (e)
        e->setParent(this);
    m_values.append(e);
}

void SendLevelStatement::execute()
{
    NodeUtil::reportError(QCoreApplication::translate("SendLevelStatement", "SEND_LEVEL is not available yet"));
}

void SendLevelStatement::write(QDataStream& out) const
{
    writeDevice(out);
    out << qint32(m_values.size());
    for (const Expression* e : m_values)
        writeExpression(out, e);
}

void SendLevelStatement::read(QDataStream& in)
{
    readDevice(in);
    const qint32 count = NodeUtil::readInt(in);
    for (qint32 i = 0; i < count && streamOk(in); ++i)
        addValue(readExpression(in, this));
}

// CreateLevelStatement

CreateLevelStatement::CreateLevelStatement(QObject* parent) : CommandStatement(parent) {}

void CreateLevelStatement::setLevel(Expression* e)
{
    adopt(this, m_level, e);
}

void CreateLevelStatement::execute()
{
    NodeUtil::reportError(QCoreApplication::translate("CreateLevelStatement", "CREATE_LEVEL is not available yet"));
}

void CreateLevelStatement::write(QDataStream& out) const
{
    writeDevice(out);
    writeExpression(out, m_level);
    out << m_variable;
}

void CreateLevelStatement::read(QDataStream& in)
{
    readDevice(in);
    setLevel(readExpression(in, this));
    in >> m_variable;
}

// CreateBufferStatement, ClearBufferStatement

CreateBufferStatement::CreateBufferStatement(QObject* parent) : CommandStatement(parent) {}

void CreateBufferStatement::setName(const QString& name)
{
    m_name = normalizedName(name);
}

void CreateBufferStatement::execute()
{
    NodeUtil::reportError(QCoreApplication::translate("CreateBufferStatement", "CREATE_BUFFER is not available yet"));
}

void CreateBufferStatement::write(QDataStream& out) const
{
    writeDevice(out);
    out << m_name;
}

void CreateBufferStatement::read(QDataStream& in)
{
    readDevice(in);
    setName(NodeUtil::readText(in));
}

ClearBufferStatement::ClearBufferStatement(QObject* parent) : CommandStatement(parent) {}

void ClearBufferStatement::setName(const QString& name)
{
    m_name = normalizedName(name);
}

void ClearBufferStatement::execute()
{
    NodeUtil::reportError(QCoreApplication::translate("ClearBufferStatement", "CLEAR_BUFFER is not available yet"));
}

void ClearBufferStatement::write(QDataStream& out) const
{
    writeDevice(out);
    out << m_name;
}

void ClearBufferStatement::read(QDataStream& in)
{
    readDevice(in);
    setName(NodeUtil::readText(in));
}

// OnOffStatement

OnOffStatement::OnOffStatement(QObject* parent) : Statement(parent) {}

void OnOffStatement::setButton(ButtonExpression* button)
{
    adopt(this, m_button, button);
}

void OnOffStatement::execute()
{
    NodeUtil::reportError(QCoreApplication::translate("OnOffStatement", "ON, OFF, TO and PULSE are not available yet"));
}

void OnOffStatement::write(QDataStream& out) const
{
    out << qint32(m_operation);
    writeExpression(out, m_button);
}

void OnOffStatement::read(QDataStream& in)
{
    m_operation = NodeUtil::readInt(in);
    setButton(NodeUtil::keepIf<ButtonExpression>(readExpression(in, this)));
}
