#pragma once

#include "guard.h"
#include "node.h"
#include "nodetags.h"

#include <QString>
#include <QStringList>

// WAIT: a body run once after a time, under a name; the captured names are globals whose
// values the wait takes along. A pending wait watches the statement, whose body it runs.
class WaitStatement : public Statement, public GuardTarget
{
public:
    explicit WaitStatement(NodeOwner* parent = nullptr);

    Expression* time() const { return m_time; }
    void setTime(Expression* e);
    Statement* body() const { return m_body; }
    void setBody(Statement* s);
    QString name() const { return m_name; }
    // Stored trimmed and upper-cased: CANCEL_WAIT compares names exactly.
    void setName(const QString& name);
    QStringList capturedNames() const { return m_capturedNames; }
    void setCapturedNames(const QStringList& names);

    // Hands the body, its time in 100 ms ticks and copies of the values it will see to the
    // wait scheduler. An unnamed wait gets a name of its own on its first run.
    void execute() override;

    int tag() const override { return StatementTag::Wait; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    Expression* m_time = nullptr;
    Statement* m_body = nullptr;
    QString m_name;
    QStringList m_capturedNames;
};

class CancelWaitStatement : public Statement
{
public:
    explicit CancelWaitStatement(NodeOwner* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name);

    void execute() override;

    int tag() const override { return StatementTag::CancelWait; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    QString m_name;
};

class CancelAllWaitStatement : public Statement
{
public:
    explicit CancelAllWaitStatement(NodeOwner* parent = nullptr);

    void execute() override;

    int tag() const override { return StatementTag::CancelAllWait; }
    void write(QDataStream&) const override {}
    void read(QDataStream&) override {}
};
