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

void Double::setValue(double value)
{
    m_value = value;
    noteReadsRaw();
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
    // The usual number first: a whole one from 0 to 2^31 - 1, which INTEGER, SINTEGER, LONG and
    // SLONG all hold as it is (a negative zero reads back as 0, so it is left to the check below).
    const int code = typeCode();
    if (code >= TypeCode::Integer && code <= TypeCode::SLong && m_value >= 0 && m_value < 2147483648.0 &&
        static_cast<double>(static_cast<qint32>(m_value)) == m_value && !std::signbit(m_value)) {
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
