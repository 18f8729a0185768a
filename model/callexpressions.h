#pragma once

#include "expressions.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QPointer>

class Function;

// A call of a function inside an expression: the name and the argument list (null when the
// call has no arguments).
class FuncCallExpression : public Expression
{
    Q_DECLARE_TR_FUNCTIONS(FuncCallExpression)
public:
    explicit FuncCallExpression(NodeOwner* parent = nullptr);

    QString name() const { return m_name; }
    // Stored trimmed and upper-cased, the form the function table uses.
    void setName(const QString& name);
    ExpressionList* arguments() const { return m_arguments; }
    void setArguments(ExpressionList* arguments);

    // Runs the function and yields its result; a function that left none gives 0 and a warning.
    ValueRef evaluate() override;
    // evaluate(), except that a program function returning one of the number types may answer
    // with a bare number: then *isNumber is true, *number holds what the result would read as,
    // and no value is made.
    ValueRef evaluateOrNumber(bool* isNumber, double* number);
    // evaluate(), except that a built-in answering with a byte text gives it as *text (what
    // the CHAR array result holds) with *isText true, and no value is made.
    ValueRef evaluateOrText(bool* isText, QByteArray* text);
    // evaluateOrNumber(isNumber, number), except that a built-in answering with a byte text
    // gives it as evaluateOrText does.
    ValueRef evaluateOrNumberOrText(bool* isNumber, double* number, bool* isText, QByteArray* text);

    int tag() const override { return ExpressionTag::FuncCall; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    // What evaluateOrNumber and evaluateOrNumberOrText share; a null pointer asks for no such
    // answer.
    ValueRef evaluateOrBare(bool* isNumber, double* number, bool* isText, QByteArray* text);
    // findFunction(), kept until the function tables change or the function goes.
    Function* function(AST* ast) const;
    // After a call of `function` (null: it went away meanwhile): its result, or 0 and a warning
    // when it left none.
    ValueRef result(Function* function);

    QString m_name;
    ExpressionList* m_arguments = nullptr;
    mutable QPointer<Function> m_function;
    mutable const AST* m_functionIn = nullptr;
    mutable quint64 m_functionGeneration = 0;
};

// A DEFINE_CALL routine named with its arguments; the CALL statement runs it.
class CallExpression : public Expression
{
public:
    explicit CallExpression(NodeOwner* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name);
    ExpressionList* arguments() const { return m_arguments; }
    void setArguments(ExpressionList* arguments);

    // A routine has no value: 0, without running it (the CALL statement runs it).
    ValueRef evaluate() override;

    int tag() const override { return ExpressionTag::Call; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    QString m_name;
    ExpressionList* m_arguments = nullptr;
};
