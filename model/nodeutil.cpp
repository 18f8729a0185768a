#include "nodeutil.h"

#include "interpreter/ast.h"

namespace NodeUtil {

QObject* contextOwner(QObject* fallback)
{
    if (AST* ast = AST::instance())
        return ast;
    return fallback;
}

void reportError(const QString& text)
{
    if (AST* ast = AST::instance())
        emit ast->error(text);
}

} // namespace NodeUtil
