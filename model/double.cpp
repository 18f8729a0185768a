#include "double.h"

#include "numbers.h"

#include "interpreter/ast.h"
#include "interpreter/levelassocmanager.h"

#include <QDataStream>
#include <cmath>
#include <cstring>

Double::Double(QObject* parent) : BasicType(Kind::Number, parent)
{
    setTypeCode(TypeCode::Double);
}

Double::Double(int typeCode, double value, QObject* parent) : BasicType(Kind::Number, parent), m_value(value)
{
    setTypeCode(typeCode);
}

std::atomic<int> Double::s_levelLinks{0};

void Double::tellLevelLinks(double value)
{
    if (name().isEmpty())
        return;
    AST* ast = AST::instance();
    if (!ast)
        return;
    LevelAssocManager* levels = ast->levelAssocManager();
    if (levels && levels->mayForward())
        levels->variableChanged(
            name(), static_cast<int>(static_cast<quint32>(static_cast<quint64>(toInteger(value)))));
}

void Double::write(QDataStream& out) const
{
    writeHeader(out);
    out << m_value;
}

void Double::readBody(QDataStream& in)
{
    double v = 0;
    in >> v;
    m_value = v;
    // The header, type code included, came first: a constant read from a program object reads
    // without narrowing as a number set does.
    noteReadsRaw();
}

void Double::noteReadsRaw()
{
    if (readsAsItIs(typeCode(), m_value)) {
        m_readsRaw = true;
        return;
    }
    // Whether reads may skip narrowing: only where it would give these very bits back.
    const double narrowed = narrowNumber(m_value, typeCode());
    m_readsRaw = std::memcmp(&narrowed, &m_value, sizeof m_value) == 0;
}

Double* Double::clone() const
{
    auto* copy = new Double(cloneParent());
    copy->copyAttributes(this);
    // Straight into the copy: it carries the variable's name, and a copy changing is not the
    // variable changing (setValue would send the level of a linked variable again).
    copy->m_value = value();
    return copy;
}
