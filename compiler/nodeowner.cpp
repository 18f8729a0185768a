#include "nodeowner.h"

#include "interpreter/ast.h"

#include <QPointer>

namespace {
constexpr int NodesPerHolder = 256;

QPointer<AST> g_context;
QPointer<QObject> g_holder;
int g_taken = 0;
} // namespace

QObject* nodeOwner()
{
    AST* ast = AST::instance();
    if (!ast)
        return nullptr;
    if (g_context != ast || !g_holder || g_taken >= NodesPerHolder) {
        g_context = ast;
        g_holder = new QObject(ast);
        g_taken = 0;
    }
    ++g_taken;
    return g_holder;
}
