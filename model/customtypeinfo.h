#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QDataStream;
class StructType;

// One member declaration of a structure type.
class TypeDecl : public QObject
{
    Q_OBJECT
public:
    explicit TypeDecl(QObject* parent = nullptr);

    int type() const { return m_type; }
    void setType(int type) { m_type = type; }
    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    QList<int> dimensions() const { return m_dimensions; }
    void setDimensions(const QList<int>& dimensions) { m_dimensions = dimensions; }

    void read(QDataStream& in);
    void write(QDataStream& out) const;

private:
    int m_type = 10;
    QString m_name;
    QList<int> m_dimensions;
};

// A declared structure type: its name and member declarations; makes values of the type.
class CustomTypeInfo : public QObject
{
    Q_OBJECT
public:
    explicit CustomTypeInfo(QObject* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    int memberCount() const { return m_members.size(); }
    TypeDecl* member(int index) const;
    // Takes ownership of the declaration.
    void addMember(TypeDecl* decl);

    void read(QDataStream& in);
    void write(QDataStream& out) const;
    virtual StructType* createInstance();
    // Gives each member with two or more dimensions that holds nothing at all the first rows
    // createInstance() makes: a structure read from a program object or a store written while
    // members were made without their rows then reads and writes its rows all the same.
    void completeRows(StructType* value) const;

private:
    QString m_name;
    QList<TypeDecl*> m_members;
};

class DevChanTypeInfo : public CustomTypeInfo
{
    Q_OBJECT
public:
    explicit DevChanTypeInfo(QObject* parent = nullptr);
    StructType* createInstance() override;
};

class DevLevTypeInfo : public CustomTypeInfo
{
    Q_OBJECT
public:
    explicit DevLevTypeInfo(QObject* parent = nullptr);
    StructType* createInstance() override;
};
