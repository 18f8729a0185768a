// How deep the tree the parser builds nests, measured as each construct is completed.

#include "compiler/nestingcheck.h"

#include "interpreter/ast.h"
#include "model/buttonexpression.h"
#include "model/deviceexpr.h"
#include "model/node.h"

#include <QCoreApplication>

#include <utility>
#include <vector>

namespace {

// A node being measured: what it is, what of it is left to measure, and the tallest part so far.
struct NodePending
{
    TreeNode* node;
    // The next child to measure, then what the node refers to as part of itself.
    TreeNode* next;
    TreeNode* referred = nullptr;
    int tallest = 0;
};

// The same for an initial value, whose parts are its child objects (elements and members).
struct ValuePending
{
    QObject* node;
    QObjectList parts;
    int next = 0;
    int tallest = 0;
};

// A device expression's reference belongs to the context's owner but is written inside the
// expression, and a device (of the expression, or an item of a channel reference) is one
// level of its own.
NodePending pendingFor(TreeNode* node)
{
    NodePending pending{node, node->firstChild()};
    if (auto* device = nodeCast<DeviceExpr*>(node)) {
        if (device->device())
            pending.tallest = 1;
        TreeNode* referred = device->deviceNode();
        if (referred && referred->parent() != node)
            pending.referred = referred;
    } else if (auto* button = nodeCast<ButtonExpression*>(node)) {
        for (int i = 0; i < button->itemCount(); ++i) {
            if (button->deviceItem(i))
                pending.tallest = 1;
        }
    }
    return pending;
}

ValuePending pendingFor(QObject* value)
{
    return ValuePending{value, value->children()};
}

// The next part to measure, or null when all were.
TreeNode* nextPart(NodePending& pending)
{
    if (TreeNode* child = pending.next) {
        pending.next = child->nextSibling();
        return child;
    }
    return std::exchange(pending.referred, nullptr);
}

QObject* nextPart(ValuePending& pending)
{
    return pending.next < pending.parts.size() ? pending.parts.at(pending.next++) : nullptr;
}

// A node measured once keeps its height; values are measured every time.
int knownHeight(TreeNode* node)
{
    auto* measured = nodeCast<ProgramNode*>(node);
    return measured ? measured->measuredHeight() : 0;
}

int knownHeight(QObject*)
{
    return 0;
}

void keepHeight(TreeNode* node, int height)
{
    if (auto* measured = nodeCast<ProgramNode*>(node))
        measured->setMeasuredHeight(height);
}

void keepHeight(QObject*, int) {}

template <class Node> int measure(Node* root)
{
    using Pending = decltype(pendingFor(root));
    if (!root)
        return 0;
    // Measured once per construct the parser completes: room for the usual depth up front
    // spares growing the stack step by step every time.
    std::vector<Pending> pending;
    pending.reserve(16);
    pending.push_back(pendingFor(root));
    int height = 0;
    while (!pending.empty()) {
        Pending& top = pending.back();
        if (Node* part = nextPart(top)) {
            if (const int known = knownHeight(part)) {
                top.tallest = qMax(top.tallest, known);
                continue;
            }
            // Parts are checked when they are made; an unchecked tree this deep is already
            // too deep, and how much deeper does not matter.
            if (int(pending.size()) > MaxNodeDepth) {
                top.tallest = qMax(top.tallest, MaxNodeDepth);
                continue;
            }
            pending.push_back(pendingFor(part));
            continue;
        }
        height = top.tallest + 1;
        keepHeight(top.node, height);
        pending.pop_back();
        if (!pending.empty())
            pending.back().tallest = qMax(pending.back().tallest, height);
    }
    return height;
}

void reportTooDeep()
{
    if (AST* ast = AST::instance())
        emit ast->error(QCoreApplication::translate("QObject", "Expression or statement nested too deeply"));
}

} // namespace

int measureNesting(TreeNode* node)
{
    return measure(node);
}

int measureNesting(QObject* value)
{
    return measure(value);
}

void checkNesting(TreeNode* node)
{
    if (!node)
        return;
    // The node is measured afresh: it may have gained parts since anything measured it.
    keepHeight(node, 0);
    if (measureNesting(node) > MaxBuiltNesting)
        reportTooDeep();
}

void checkNesting(QObject* value)
{
    if (value && measureNesting(value) > MaxBuiltNesting)
        reportTooDeep();
}
