#pragma once

#include "basictype.h"

#include <QObject>

class QDataStream;

// Every node of the program tree that travels in a program object under a tag.
class ProgramNode : public QObject
{
    Q_OBJECT
public:
    explicit ProgramNode(QObject* parent = nullptr) : QObject(parent) {}

    virtual int tag() const = 0;
    virtual void write(QDataStream& out) const = 0;
    virtual void read(QDataStream& in) = 0;

    // Levels of a program object the node spans with everything under it, as the compiler
    // measured it once the node was complete; 0 until then. Lets the measure of a parent stop
    // at its children instead of walking the whole tree again.
    int measuredHeight() const { return m_measuredHeight; }
    void setMeasuredHeight(int height) { m_measuredHeight = height; }

private:
    int m_measuredHeight = 0;
};

namespace ExpressionContext {
enum : int { None = -1, Condition = 200 };
}

class Expression : public ProgramNode
{
    Q_OBJECT
public:
    // The node families evaluation treats apart. Asked on every evaluation, so they are a
    // field of the node rather than casts through the meta-object.
    enum class Family : quint8 { Other, Var, Array, Struct, String, Number, Call };

    explicit Expression(QObject* parent = nullptr) : ProgramNode(parent) {}

    Family family() const { return m_family; }
    int context() const { return m_context; }
    void setContext(int context) { m_context = context; }

    // The value of the expression as a new object, or no value.
    virtual ValueRef evaluate() { return ValueRef(); }

protected:
    Expression(Family family, QObject* parent) : ProgramNode(parent), m_family(family) {}

private:
    int m_context = ExpressionContext::None;
    Family m_family = Family::Other;
};

// Expressions whose value is always a number.
class NumberExpression : public Expression
{
    Q_OBJECT
public:
    explicit NumberExpression(QObject* parent = nullptr) : Expression(Family::Number, parent) {}

    virtual double evaluateNumber() { return 0.0; }
    ValueRef evaluate() override;
};

class BoolExpression : public NumberExpression
{
    Q_OBJECT
public:
    explicit BoolExpression(QObject* parent = nullptr) : NumberExpression(parent) {}

    virtual bool evaluateBool() { return false; }
    double evaluateNumber() override { return evaluateBool() ? 1.0 : 0.0; }
};

// How control goes on after a statement: with the next one, or out of the constructs around it
// until one consumes the BREAK, CONTINUE or RETURN (see controlflow.h).
enum class Flow : quint8 { Next, Break, Continue, Return };

class Statement : public ProgramNode
{
    Q_OBJECT
public:
    explicit Statement(QObject* parent = nullptr) : ProgramNode(parent) {}

    // Runs the statement in the interpreter thread.
    virtual void execute() {}
    // Runs the statement and says how control goes on. Only statements that raise or pass on a
    // BREAK, CONTINUE or RETURN override it; their execute() runs it and drops what it says.
    virtual Flow run()
    {
        execute();
        return Flow::Next;
    }
};

class SubEventHandler : public ProgramNode
{
    Q_OBJECT
public:
    explicit SubEventHandler(QObject* parent = nullptr) : ProgramNode(parent) {}
};
