// The named-value store of a program: save_var, load_var, delete_all_vars.

#include "systemfuncs.h"

#include "interpreter/ast.h"
#include "interpreter/storagemanager.h"

using namespace Builtins;

namespace {
StorageManager* storage()
{
    AST* ast = AST::instance();
    // The compiler runs built-ins for initial values and event heads; the store is the
    // runtime's.
    return ast && !ast->isCompileMode() ? ast->storageManager() : nullptr;
}

// The store's key: the program's text as given, read as UTF-8.
QString keyArgument(ExpressionList* arguments)
{
    return QString::fromUtf8(bytesArgument(argument(arguments, 0)));
}
} // namespace

void SaveParamFunc::execute(ExpressionList* arguments)
{
    StorageManager* store = storage();
    if (!store || argumentCount(arguments) < 2)
        return;
    const QString key = keyArgument(arguments);
    if (key.isEmpty())
        return;
    const ValueRef value = evaluateArgument(argument(arguments, 1));
    store->saveParam(key, value.data());
}

void LoadParamFunc::execute(ExpressionList* arguments)
{
    StorageManager* store = storage();
    if (!store || argumentCount(arguments) < 2)
        return;
    const QString key = keyArgument(arguments);
    AST* ast = AST::instance();
    BasicType* denoted = ast->findVariable(argument(arguments, 1));
    if (key.isEmpty() || !denoted || denoted->name().isEmpty())
        return;
    // The variable bearing the denoted value's name as the call sees it: a local or a parameter
    // before the global it hides.
    store->loadParam(key, ast->lookup(denoted->name()));
}

void DeleteAllParamFunc::execute(ExpressionList* arguments)
{
    Q_UNUSED(arguments);
    if (StorageManager* store = storage())
        store->deleteParams();
}
