#include "nodeowner.h"

#include "interpreter/ast.h"

#include <QPointer>

#include <vector>

namespace {
// Taking a value searches its holder's children from the front, and values are mostly
// taken soon after they were made, at the back: a small holder keeps that search short.
constexpr int ValuesPerHolder = 32;
// Holders given up since the last look for empty ones. Most are empty by then, as their values
// were taken, and are used again: a new holder for every few dozen values would keep its
// object and a list sized for all its values for the rest of the run. Deleting them instead
// would search the context's long list of children each time.
constexpr int HoldersPerSweep = 64;

QPointer<AST> g_context;
QPointer<QObject> g_holder;
std::vector<QPointer<QObject>> g_retired;
std::vector<QPointer<QObject>> g_empty;
// The next look comes after as many new holders again, however many stayed in use: a run
// whose holders mostly stay in use does not look at all of them for every new one.
std::size_t g_sweepAt = HoldersPerSweep;
int g_taken = 0;

void collectEmptyHolders()
{
    std::vector<QPointer<QObject>> kept;
    for (const QPointer<QObject>& holder : g_retired) {
        if (!holder)
            continue;
        if (holder->children().isEmpty())
            g_empty.push_back(holder);
        else
            kept.push_back(holder);
    }
    g_retired.swap(kept);
    g_sweepAt = g_retired.size() + HoldersPerSweep;
}

QObject* nextHolder(AST* ast)
{
    while (!g_empty.empty()) {
        QPointer<QObject> holder = g_empty.back();
        g_empty.pop_back();
        // Values may have come back to it since (a value's owner given up).
        if (holder && holder->children().isEmpty())
            return holder;
        if (holder)
            g_retired.push_back(holder);
    }
    return new QObject(ast);
}
} // namespace

NodeOwner* nodeOwner()
{
    return AST::instance();
}

QObject* valueOwner()
{
    AST* ast = AST::instance();
    if (!ast)
        return nullptr;
    if (g_context != ast) {
        g_context = ast;
        g_holder = nullptr;
        g_retired.clear();
        g_empty.clear();
        g_sweepAt = HoldersPerSweep;
    }
    if (!g_holder || g_taken >= ValuesPerHolder) {
        if (g_holder)
            g_retired.push_back(g_holder);
        if (g_retired.size() >= g_sweepAt)
            collectEmptyHolders();
        g_holder = nextHolder(ast);
        g_taken = 0;
    }
    ++g_taken;
    return g_holder;
}
