#pragma once

// The built-ins whose work is not in this build yet. Each keeps its own class (its name is the
// translation context of its messages and what the registry is checked against), its name,
// aliases and initial result, and a call reports that it cannot run instead of pretending to
// succeed: a program that relies on one sees the error, and the current result stays as it was.

#include "builtinsupport.h"

class PendingBuiltin : public BuiltinFunction
{
    Q_OBJECT
public:
    explicit PendingBuiltin(QObject* parent = nullptr);

    // Reports "%1 is not available yet" (the language name in place of %1) in the context of
    // the concrete class, whatever the arguments; evaluates none of them.
    void execute(ExpressionList* arguments) override;
};

// Panel built-ins

class ButtonTextFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class ButtonPropertyFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class SetButtonPropertyFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class SetButtonStatePropertyFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class PagePropertyFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class SetPagePropertyFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class ButtonStatePropertyFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class SetContainerPropertyFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class ContainerCallFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

