#include "pendingfuncs.h"

#include "interpreter/ast.h"

PendingBuiltin::PendingBuiltin(QObject* parent) : BuiltinFunction(parent) {}

void PendingBuiltin::execute(ExpressionList* arguments)
{
    Q_UNUSED(arguments);
    // Inside the compiler (initial values, event heads) a built-in that is not there yet yields
    // no value; the program learns of it when it runs.
    if (AST* ast = AST::instance(); ast && ast->isCompileMode())
        return;
    static const char* const text = QT_TR_NOOP("%1 is not available yet");
    // The built-in's own context first; the catalog normally holds the text once, here.
    QString translation = translated(text);
    if (translation == QLatin1String(text))
        translation = tr(text);
    Builtins::reportError(translation.arg(name().toLower()));
}
