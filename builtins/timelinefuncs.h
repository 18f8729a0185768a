#pragma once

// The timeline built-ins: create a timeline from an array of times, ask whether one exists,
// pause it, let it run on, and remove it. They work on the context's timeline table.

#include "builtinsupport.h"

class TimelineCreateFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class TimelineKillFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class TimelineActiveFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class TimelinePauseFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class TimelineRestartFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};
