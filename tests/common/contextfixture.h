#pragma once

#include "interpreter/ast.h"
#include "model/objectpool.h"

#include <QStringList>
#include <QVariant>

// A fresh interpreter context with its built-ins, made current for the time of one test, with
// every message it emits collected.
class ContextFixture
{
public:
    explicit ContextFixture(bool compileMode = false, bool builtins = true)
    {
        ast = new AST;
        if (compileMode)
            ast->setProperty("compile", true);
        AST::setInstance(ast);
        QObject::connect(ast, &AST::error, [this](const QString& text) { errors << text; });
        QObject::connect(ast, &AST::warning, [this](const QString& text) { warnings << text; });
        if (builtins)
            ast->registerBuiltins();
    }
    ~ContextFixture()
    {
        delete ast;
        AST::setInstance(nullptr);
    }
    ContextFixture(const ContextFixture&) = delete;
    ContextFixture& operator=(const ContextFixture&) = delete;

    AST* ast = nullptr;
    QStringList errors;
    QStringList warnings;
};

// Pools for the whole test executable, as the programs' main creates them.
struct PoolScope
{
    PoolScope() { ObjectPools::create(); }
    ~PoolScope() { ObjectPools::destroy(); }
};
