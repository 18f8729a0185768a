#pragma once

#include "node.h"
#include "nodetags.h"

#include <QCoreApplication>
#include <QString>
#include <QVector>

class AST;
class ButtonExpression;
class Device;
class DeviceExpr;

// The devices a device statement addresses: a device, a whole number (that device on port 1
// of this system) or the devices of an array. New objects the caller owns.
QVector<Device*> evalTargetDevices(Expression* expression);

// Common base of the statements that address devices through a DeviceExpr. It is never made
// on its own: the tag stays with the subclasses.
class CommandStatement : public Statement
{
public:
    explicit CommandStatement(NodeOwner* parent = nullptr);

    DeviceExpr* device() const { return m_device; }
    void setDevice(DeviceExpr* device);

protected:
    void writeDevice(QDataStream& out) const;
    // Any other node read in the device's place is dropped.
    void readDevice(QDataStream& in);

private:
    DeviceExpr* m_device = nullptr;
};

class SendStringStatement : public CommandStatement
{
public:
    explicit SendStringStatement(NodeOwner* parent = nullptr);

    Expression* data() const { return m_data; }
    void setData(Expression* e);

    void execute() override;

    int tag() const override { return StatementTag::SendString; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    Expression* m_data = nullptr;
};

class SendCommandStatement : public CommandStatement
{
public:
    explicit SendCommandStatement(NodeOwner* parent = nullptr);

    Expression* data() const { return m_data; }
    void setData(Expression* e);

    // Every command sent is also dispatched to the program's own COMMAND handlers, once per
    // address. A handler that sends again nests; past a fixed depth the send is refused.
    void execute() override;

    int tag() const override { return StatementTag::SendCommand; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    Expression* m_data = nullptr;
};

// SEND_LEVEL: one value (the device is a devlev) or level codes then values. A value that
// could not be read keeps its place as null, since the count chooses the form.
class SendLevelStatement : public CommandStatement
{
    Q_DECLARE_TR_FUNCTIONS(SendLevelStatement)
public:
    explicit SendLevelStatement(NodeOwner* parent = nullptr);

    const QVector<Expression*>& values() const { return m_values; }
    // Appends e even when null; adopts it otherwise.
    void addValue(Expression* e);

    void execute() override;

    int tag() const override { return StatementTag::SendLevel; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    void sendLevelLists();
    void sendOneLevel();

    QVector<Expression*> m_values;
};

class CreateLevelStatement : public CommandStatement
{
    Q_DECLARE_TR_FUNCTIONS(CreateLevelStatement)
public:
    explicit CreateLevelStatement(NodeOwner* parent = nullptr);

    Expression* level() const { return m_level; }
    void setLevel(Expression* e);
    QString variable() const { return m_variable; }
    void setVariable(const QString& name) { m_variable = name; }

    void execute() override;

    int tag() const override { return StatementTag::CreateLevel; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    Expression* m_level = nullptr;
    QString m_variable;
};

class CreateBufferStatement : public CommandStatement
{
public:
    explicit CreateBufferStatement(NodeOwner* parent = nullptr);

    QString name() const { return m_name; }
    // Stored trimmed and upper-cased, also when read.
    void setName(const QString& name);

    void execute() override;

    int tag() const override { return StatementTag::CreateBuffer; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    QString m_name;
};

class ClearBufferStatement : public CommandStatement
{
public:
    explicit ClearBufferStatement(NodeOwner* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name);

    void execute() override;

    int tag() const override { return StatementTag::ClearBuffer; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    QString m_name;
};

// ON, OFF, TO and PULSE of the channels a ButtonExpression names.
class OnOffStatement : public Statement
{
public:
    enum Operation : int { On = 0, Off = 1, To = 2, Pulse = 3 };

    explicit OnOffStatement(NodeOwner* parent = nullptr);

    int operation() const { return m_operation; }
    void setOperation(int operation) { m_operation = operation; }
    ButtonExpression* button() const { return m_button; }
    void setButton(ButtonExpression* button);

    void execute() override;

    int tag() const override { return StatementTag::OnOff; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    void switchPanelChannel(AST* ast, int device, int channel) const;

    ButtonExpression* m_button = nullptr;
    int m_operation = On;
};
