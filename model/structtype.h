#pragma once

#include "basictype.h"

#include <QPair>
#include <QVector>

// A structure: ordered, uniquely named members it owns.
class StructType : public BasicType
{
    Q_OBJECT
public:
    explicit StructType(QObject* parent = nullptr);

    void setConstant(bool constant) override;

    void addMember(const QString& name, BasicType* value);
    BasicType* member(const QString& name) const;
    // The same, given where the name was found last time (`hint`, updated): an expression
    // naming a member finds it at the same place in every structure of the type.
    BasicType* member(const QString& name, int* hint) const
    {
        const int at = *hint;
        if (at >= 0 && at < m_members.size() && sameName(m_members.at(at).first, name))
            return m_members.at(at).second;
        return searchMember(name, hint);
    }
    const QVector<QPair<QString, BasicType*>>& members() const
    {
        if (m_members.isEmpty())
            makeMembers();
        return m_members;
    }

    int valueTag() const override { return ValueTag::Struct; }
    void write(QDataStream& out) const override;
    void readBody(QDataStream& in) override;
    StructType* clone() const override;

protected:
    // Makes the members of a structure that makes them when they are first asked for (a
    // device: most are never taken apart, and three member values each would cost a program
    // of thousands of them megabytes). Called while there are none.
    virtual void makeMembers() const {}
    // Puts value under name: replaces (and deletes) a member of that name, else appends.
    void setMember(const QString& name, BasicType* value);
    void writeMembers(QDataStream& out) const;
    void cloneMembersInto(StructType* copy) const;
    // Room for `count` members, no more: appending one by one would leave room to spare in
    // every structure and device a program holds.
    void reserveMembers(int count) { m_members.reserve(count); }

private:
    BasicType* searchMember(const QString& name, int* hint) const;

    QVector<QPair<QString, BasicType*>> m_members;
};
