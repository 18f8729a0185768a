#pragma once

#include "basictype.h"

#include <QException>

class Statement;

// BREAK, CONTINUE and RETURN travel as exceptions from the statement that raises them to the
// construct that consumes them (a loop, a SWITCH, a function or call routine).

class BreakException : public QException
{
public:
    void raise() const override { throw *this; }
    BreakException* clone() const override { return new BreakException(*this); }
};

class ContinueException : public QException
{
public:
    void raise() const override { throw *this; }
    ContinueException* clone() const override { return new ContinueException(*this); }
};

// Carries the value of RETURN (null without an expression); copies share it.
class ReturnException : public QException
{
public:
    ReturnException() = default;
    explicit ReturnException(const ValueRef& value) : m_value(value) {}

    void raise() const override { throw *this; }
    ReturnException* clone() const override { return new ReturnException(*this); }

    ValueRef value() const { return m_value; }
    void setValue(const ValueRef& value) { m_value = value; }

private:
    ValueRef m_value;
};

namespace ControlFlow {

enum class Stray { None, Break, Continue, Return };

// Runs a body from outside any loop, function or routine: event handlers, the mainline, the
// start section and wait bodies. A BREAK, CONTINUE or RETURN that nothing inside consumed ends
// the body here and is reported back instead of escaping. Null runs nothing.
Stray runBody(Statement* body);

} // namespace ControlFlow
