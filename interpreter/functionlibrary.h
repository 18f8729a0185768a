#pragma once

#include <QList>
#include <QObject>
#include <QString>

class AST;
class Function;

// The built-in functions as the interpreter context sees them: a set of functions it enters
// into its function table, and the names that belong to them (a program may not define those,
// and the program object leaves them out). The library itself lives above the language core;
// whoever builds contexts installs its factory once at start-up.
class FunctionLibrary : public QObject
{
    Q_OBJECT
public:
    using Factory = FunctionLibrary* (*)(AST* owner);

    explicit FunctionLibrary(QObject* parent = nullptr) : QObject(parent) {}

    // Each built-in once, in registration order.
    virtual QList<Function*> functions() const = 0;
    // Exact comparison with the names and aliases the built-ins are registered under.
    virtual bool contains(const QString& name) const = 0;

    // Every context made afterwards gets its library from `factory`, as its child; null (the
    // default) makes contexts without built-ins.
    static void setFactory(Factory factory);
    static Factory factory();
};
