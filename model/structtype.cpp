/*
 * Holds a structure's members as an ordered list of name and value pairs, and copies, saves and
 * loads them. Lookups, saving and cloning first give a subclass the chance to make its members if
 * there are none yet. Names are stored normalized, and a stored value becomes a child of the
 * structure, which deletes it when another value takes its place.
 */
#include "structtype.h"

#include "customtypeinfo.h"
#include "programio.h"

#include "interpreter/ast.h"

#include <QDataStream>

StructType::StructType(QObject* parent) : BasicType(parent) {}

void StructType::setConstant(bool constant)
{
    BasicType::setConstant(constant);
    for (auto& m : m_members)
        m.second->setConstant(constant);
}

void StructType::addMember(const QString& name, BasicType* value)
{
    const QString key = normalizedName(name);
    // A null value, an empty name or a name already present is ignored: the first member stays,
    // and the rejected value keeps its parent.
    if (!value || key.isEmpty() || member(key))
        return;
    m_members.append(qMakePair(key, value));
    value->setParent(this);
}

BasicType* StructType::member(const QString& name) const
{
    if (m_members.isEmpty())
        makeMembers();
    for (const auto& m : m_members) {
        if (sameName(m.first, name))
            return m.second;
    }
    const QString key = normalizedName(name);
    // The first pass has already compared this very spelling, so only a name that normalizing
    // changes gets a second pass.
    if (key == name)
        return nullptr;
    for (const auto& m : m_members) {
        if (m.first == key)
            return m.second;
    }
    return nullptr;
}

BasicType* StructType::searchMember(const QString& name, int* hint) const
{
    // Names are unique: the one of the same spelling is the one member() finds first.
    if (m_members.isEmpty())
        makeMembers();
    for (int i = 0; i < m_members.size(); ++i) {
        if (sameName(m_members.at(i).first, name)) {
            *hint = i;
            return m_members.at(i).second;
        }
    }
    // A name found only in its normalized form leaves the hint unchanged.
    return member(name);
}

void StructType::setMember(const QString& name, BasicType* value)
{
    const QString key = normalizedName(name);
    if (!value || key.isEmpty())
        return;
    if (m_members.isEmpty())
        makeMembers();
    for (auto& m : m_members) {
        if (m.first == key) {
            // Putting back the same value must not delete it.
            if (m.second != value) {
                BasicType* old = m.second;
                m.second = value;
                value->setParent(this);
                delete old;
            }
            return;
        }
    }
    m_members.append(qMakePair(key, value));
    value->setParent(this);
}

void StructType::writeMembers(QDataStream& out) const
{
    // members() makes missing members first, so the count matches the loop below, which reads the
    // list directly.
    out << qint32(members().size());
    for (const auto& m : m_members) {
        out << m.first;
        writeValue(out, m.second);
    }
}

void StructType::write(QDataStream& out) const
{
    writeHeader(out);
    writeMembers(out);
}

void StructType::readBody(QDataStream& in)
{
    qint32 count = 0;
    in >> count;
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QString name;
        in >> name;
        BasicType* value = readValue(in, this);
        if (!value)
            continue;
        if (normalizedName(name).isEmpty() || in.status() != QDataStream::Ok) {
            delete value;
            continue;
        }
        // A repeated name replaces the earlier value in its place: A, B, A leaves two members,
        // with A first and holding the third value.
        setMember(name, value);
    }
    m_members.squeeze();
    AST* ast = AST::instance();
    if (const CustomTypeInfo* info = ast ? ast->customType(typeCode()) : nullptr)
        info->completeRows(this);
}

void StructType::cloneMembersInto(StructType* copy) const
{
    DetachedClones detached;
    if (copy->m_members.isEmpty())
        copy->reserveMembers(members().size());
    for (const auto& m : m_members)
        copy->addMember(m.first, m.second->clone());
}

StructType* StructType::clone() const
{
    auto* copy = new StructType(cloneParent());
    copy->copyAttributes(this);
    cloneMembersInto(copy);
    return copy;
}
