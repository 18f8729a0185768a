// How deep the tree the parser builds nests, measured as each construct is completed.

#include "compiler/nestingcheck.h"

#include "interpreter/ast.h"
#include "model/deviceexpr.h"
#include "model/node.h"

#include <QCoreApplication>

#include <vector>

namespace {

// What a node owns, and what it refers to as part of itself: a device expression's
// reference belongs to the context's owner but is written inside the expression.
QObjectList partsOf(QObject* node)
{
    QObjectList parts = node->children();
    if (auto* device = qobject_cast<DeviceExpr*>(node)) {
        QObject* referred = device->device();
        if (referred && referred->parent() != node)
            parts.append(referred);
    }
    return parts;
}

struct Pending
{
    QObject* node;
    QObjectList parts;
    int next = 0;
    int tallest = 0;
};

} // namespace

int measureNesting(QObject* root)
{
    if (!root)
        return 0;
    // Measured once per construct the parser completes: room for the usual depth up front
    // spares growing the stack step by step every time.
    std::vector<Pending> pending;
    pending.reserve(16);
    pending.push_back({root, partsOf(root)});
    int height = 0;
    while (!pending.empty()) {
        Pending& top = pending.back();
        if (top.next < top.parts.size()) {
            QObject* part = top.parts.at(top.next++);
            auto* node = qobject_cast<ProgramNode*>(part);
            if (node && node->measuredHeight() > 0) {
                top.tallest = qMax(top.tallest, node->measuredHeight());
                continue;
            }
            // Parts are checked when they are made; an unchecked tree this deep is already
            // too deep, and how much deeper does not matter.
            if (int(pending.size()) > MaxNodeDepth) {
                top.tallest = qMax(top.tallest, MaxNodeDepth);
                continue;
            }
            pending.push_back({part, partsOf(part)});
            continue;
        }
        height = top.tallest + 1;
        if (auto* node = qobject_cast<ProgramNode*>(top.node))
            node->setMeasuredHeight(height);
        pending.pop_back();
        if (!pending.empty())
            pending.back().tallest = qMax(pending.back().tallest, height);
    }
    return height;
}

void checkNesting(QObject* node)
{
    if (!node)
        return;
    // The node is measured afresh: it may have gained parts since anything measured it.
    if (auto* measured = qobject_cast<ProgramNode*>(node))
        measured->setMeasuredHeight(0);
    if (measureNesting(node) <= MaxBuiltNesting)
        return;
    if (AST* ast = AST::instance())
        emit ast->error(QCoreApplication::translate("QObject", "Expression or statement nested too deeply"));
}
