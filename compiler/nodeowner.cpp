#include "nodeowner.h"

#include "interpreter/ast.h"

#include <QPointer>

namespace {
// Adopting a node searches its holder's children from the front, and nodes are mostly
// adopted soon after they were made, at the back: a small holder keeps that search short.
constexpr int NodesPerHolder = 32;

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
