#include "pendingfuncs.h"

PendingBuiltin::PendingBuiltin(QObject* parent) : BuiltinFunction(parent) {}

void PendingBuiltin::execute(ExpressionList* arguments)
{
    Q_UNUSED(arguments);
    static const char* const text = QT_TR_NOOP("%1 is not available yet");
    // The built-in's own context first; the catalog normally holds the text once, here.
    QString translation = translated(text);
    if (translation == QLatin1String(text))
        translation = tr(text);
    Builtins::reportError(translation.arg(name().toLower()));
}
