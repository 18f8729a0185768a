#include "waitstatements.h"

#include "basictype.h"
#include "nodeutil.h"
#include "programio.h"

#include <QCoreApplication>
#include <QDataStream>

WaitStatement::WaitStatement(QObject* parent) : Statement(parent) {}

void WaitStatement::setTime(Expression* e)
{
    NodeUtil::adopt(this, m_time, e);
}

void WaitStatement::setBody(Statement* s)
{
    NodeUtil::adopt(this, m_body, s);
}

void WaitStatement::setName(const QString& name)
{
    m_name = normalizedName(name);
}

void WaitStatement::setCapturedNames(const QStringList& names)
{
    if (names != m_capturedNames)
        m_capturedNames = names;
}

void WaitStatement::execute()
{
    NodeUtil::reportError(QCoreApplication::translate("WaitStatement", "WAIT is not available yet"));
}

void WaitStatement::write(QDataStream& out) const
{
    out << m_name;
    writeStringList(out, m_capturedNames);
    writeExpression(out, m_body);
    writeExpression(out, m_time);
}

void WaitStatement::read(QDataStream& in)
{
    // The name is kept as the compiler stored it (already in upper case).
    in >> m_name;
    m_capturedNames = readStringList(in);
    setBody(readStatement(in, this));
    setTime(readExpression(in, this));
}

CancelWaitStatement::CancelWaitStatement(QObject* parent) : Statement(parent) {}

void CancelWaitStatement::setName(const QString& name)
{
    m_name = normalizedName(name);
}

void CancelWaitStatement::execute()
{
    NodeUtil::reportError(QCoreApplication::translate("CancelWaitStatement", "CANCEL_WAIT is not available yet"));
}

void CancelWaitStatement::write(QDataStream& out) const
{
    out << m_name;
}

void CancelWaitStatement::read(QDataStream& in)
{
    in >> m_name;
}

CancelAllWaitStatement::CancelAllWaitStatement(QObject* parent) : Statement(parent) {}

void CancelAllWaitStatement::execute()
{
    NodeUtil::reportError(QCoreApplication::translate("CancelAllWaitStatement", "CANCEL_ALL_WAIT is not available yet"));
}
