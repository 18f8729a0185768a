#pragma once

#include "interpreter/functionlibrary.h"

#include <QList>
#include <QMap>
#include <QString>

class AST;
class Function;

// The registry of the language's built-in functions: creates all of them, in a fixed order,
// and knows every name and alias they answer to. The interpreter context enters them into its
// own function table and becomes their parent.
class Library : public FunctionLibrary
{
    Q_OBJECT
public:
    // Creates the built-ins as children of the library. The translated aliases come from the
    // catalogs installed at this moment.
    explicit Library(QObject* parent = nullptr);

    // Each built-in once, in registration order.
    QList<Function*> functions() const override { return m_functions; }
    // Exact comparison with the keys: the upper-cased names and the translated aliases.
    bool contains(const QString& name) const override;
    // Every key with its built-in, in key order.
    const QMap<QString, Function*>& table() const { return m_table; }

    // Every interpreter context made from now on gets its own library. Programs that build
    // contexts (the runtime, the compiler, tests) call it once at start-up.
    static void install();
    // The library of a context made after install(); null otherwise.
    static Library* of(const AST* ast);

private:
    QList<Function*> m_functions;
    QMap<QString, Function*> m_table;
};
