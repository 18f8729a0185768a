/*
 * Holds the branching and looping statements of a program tree, with the clause nodes that SWITCH
 * and SELECT choose from. The work is in run(): it tests conditions, runs the chosen children and
 * answers with a Flow that tells the construct around it whether to go on, break, continue or
 * return. execute() does the same and drops that answer, so a construct that must see a BREAK or
 * RETURN has to call run(). Setters adopt the nodes given to them, and run() copes with null
 * parts.
 */
#pragma once

#include "node.h"
#include "nodetags.h"

#include <QString>
#include <QVector>

class StatementList;

// A condition that gives no number reports an error and runs neither branch. The Flow of the
// branch that ran is passed on unchanged, so a BREAK inside an IF reaches the loop or SWITCH
// around it.
class IfStatement : public Statement
{
public:
    explicit IfStatement(NodeOwner* parent = nullptr);

    Expression* condition() const { return m_condition; }
    void setCondition(Expression* e);
    Statement* thenStatement() const { return m_then; }
    void setThenStatement(Statement* s);
    Statement* elseStatement() const { return m_else; }
    void setElseStatement(Statement* s);

    void execute() override { run(); }
    Flow run() override;

    int tag() const override { return StatementTag::If; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    Expression* m_condition = nullptr;
    Statement* m_then = nullptr;
    Statement* m_else = nullptr;
};

// The condition is tested before each pass, so the body may not run at all. The loop also ends
// once the controller is stopping; without a body it keeps testing the condition until one of
// these ends it.
class WhileStatement : public Statement
{
public:
    explicit WhileStatement(NodeOwner* parent = nullptr);

    Expression* condition() const { return m_condition; }
    void setCondition(Expression* e);
    Statement* body() const { return m_body; }
    void setBody(Statement* s);

    void execute() override { run(); }
    Flow run() override;

    int tag() const override { return StatementTag::While; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    Expression* m_condition = nullptr;
    Statement* m_body = nullptr;
};

// The init list runs once, before the first test. A missing condition ends the statement right
// after it, rather than looping forever.
class ForStatement : public Statement
{
public:
    explicit ForStatement(NodeOwner* parent = nullptr);

    Statement* body() const { return m_body; }
    void setBody(Statement* s);
    StatementList* init() const { return m_init; }
    void setInit(StatementList* list);
    Expression* condition() const { return m_condition; }
    void setCondition(Expression* e);
    StatementList* step() const { return m_step; }
    void setStep(StatementList* list);

    void execute() override { run(); }
    Flow run() override;

    int tag() const override { return StatementTag::For; }
    // The body goes first, then init, condition and step; read() relies on this same order.
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    Statement* m_body = nullptr;
    StatementList* m_init = nullptr;
    Expression* m_condition = nullptr;
    StatementList* m_step = nullptr;
};

// One CASE or DEFAULT of a SWITCH.
class CaseItem : public TreeNode
{
public:
    // These values are written to the stream as numbers, so changing one would alter the meaning
    // of programs already saved.
    enum Kind : int { TextCase = 0, NumberCase = 1, DefaultCase = 2 };

    explicit CaseItem(NodeOwner* parent = nullptr);

    int kind() const { return m_kind; }
    void setKind(int kind) { m_kind = kind; }
    QString text() const { return m_text; }
    // Encodes the UTF-8 bytes once here, so that matching a text value needs no conversion. read()
    // also sets the text through this method, which keeps both forms in step.
    void setText(const QString& text)
    {
        m_text = text;
        m_textBytes = text.toUtf8();
    }
    // The text as the bytes a text value is compared with.
    const QByteArray& textBytes() const { return m_textBytes; }
    // Against a one-byte text only the low byte counts: 321 is 256 + 65, so it matches the text
    // "A" just as 65 does.
    double number() const { return m_number; }
    void setNumber(double number) { m_number = number; }
    StatementList* list() const { return m_list; }
    void setList(StatementList* list);

    void write(QDataStream& out) const;
    void read(QDataStream& in);

private:
    int m_kind = DefaultCase;
    QString m_text;
    QByteArray m_textBytes;
    double m_number = 0.0;
    StatementList* m_list = nullptr;
};

// The order of the items matters: they are tried from first to last, and the first match wins.
class CaseItemList : public TreeNode
{
public:
    explicit CaseItemList(NodeOwner* parent = nullptr);

    int size() const { return m_items.size(); }
    CaseItem* at(int index) const;
    const QVector<CaseItem*>& items() const { return m_items; }
    // Adopts the item; null is ignored.
    void append(CaseItem* item);

private:
    QVector<CaseItem*> m_items;
};

// At most one clause runs, with no falling through to the next. With the clauses 1, DEFAULT, 2 and
// the value 2, the DEFAULT is only noted in passing and the case 2 runs.
class SwitchStatement : public Statement
{
public:
    explicit SwitchStatement(NodeOwner* parent = nullptr);

    Expression* expression() const { return m_expression; }
    void setExpression(Expression* e);
    CaseItemList* cases() const { return m_cases; }
    void setCases(CaseItemList* cases);

    void execute() override { run(); }
    Flow run() override;

    int tag() const override { return StatementTag::Switch; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    Expression* m_expression = nullptr;
    CaseItemList* m_cases = nullptr;
};

// One ACTIVE clause of a SELECT.
class ActiveItem : public TreeNode
{
public:
    explicit ActiveItem(NodeOwner* parent = nullptr);
    // Either part may be null: a clause without a condition is skipped, while one without a
    // statement still ends the SELECT when its condition is true.
    ActiveItem(Expression* condition, Statement* statement, NodeOwner* parent = nullptr);

    Expression* condition() const { return m_condition; }
    void setCondition(Expression* e);
    Statement* statement() const { return m_statement; }
    void setStatement(Statement* s);

private:
    Expression* m_condition = nullptr;
    Statement* m_statement = nullptr;
};

class ActiveItemList : public TreeNode
{
public:
    explicit ActiveItemList(NodeOwner* parent = nullptr);

    int size() const { return m_items.size(); }
    // An index out of range gives null.
    ActiveItem* at(int index) const;
    const QVector<ActiveItem*>& items() const { return m_items; }
    // Adopts the item; null is ignored.
    void append(ActiveItem* item);

private:
    QVector<ActiveItem*> m_items;
};

// Conditions are evaluated in order up to the first true one; later ones are not evaluated. A
// condition that gives no number reports an error and ends the whole SELECT. Unlike SWITCH it does
// not consume BREAK, which goes on to the construct around it.
class SelectStatement : public Statement
{
public:
    explicit SelectStatement(NodeOwner* parent = nullptr);

    ActiveItemList* items() const { return m_items; }
    void setItems(ActiveItemList* items);

    void execute() override { run(); }
    Flow run() override;

    int tag() const override { return StatementTag::Select; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    ActiveItemList* m_items = nullptr;
};
