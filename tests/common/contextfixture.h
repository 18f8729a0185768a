#pragma once

#include "builtins/library.h"
#include "interpreter/ast.h"
#include "model/objectpool.h"

#include <QCoreApplication>
#include <QStandardPaths>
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

// What the programs' main does before anything else, for a test executable: the pools, the
// built-ins of every context, and the runtime's identity, with files and settings kept away
// from the real ones even when the test is run by hand.
inline void prepareTestProcess()
{
    ObjectPools::create();
    Library::install();
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName("yelvant");
    QCoreApplication::setApplicationName("master");
}
