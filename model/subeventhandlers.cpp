/*
 * Saves and loads the clauses: the statement goes first, and the hold clause adds its repeat flag
 * and time after it. Reading follows the same order, since no field names are written here.
 */
#include "subeventhandlers.h"

#include "nodeutil.h"
#include "programio.h"

#include <QDataStream>

BodySubEventHandler::BodySubEventHandler(NodeOwner* parent) : SubEventHandler(parent) {}

void BodySubEventHandler::setStatement(Statement* s)
{
    m_statement.set(this, s);
}

void BodySubEventHandler::write(QDataStream& out) const
{
    m_statement.write(out);
}

void BodySubEventHandler::read(QDataStream& in)
{
    m_statement.read(in, this);
}

void HoldSubEventHandler::write(QDataStream& out) const
{
    BodySubEventHandler::write(out);
    out << m_repeat << qint32(m_holdTime);
}

void HoldSubEventHandler::read(QDataStream& in)
{
    BodySubEventHandler::read(in);
    in >> m_repeat;
    m_holdTime = NodeUtil::readInt(in);
}
