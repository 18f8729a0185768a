// How deep the tree the parser builds nests, measured as each construct is completed.

#include "compiler/nestingcheck.h"

#include "interpreter/ast.h"
#include "model/buttonexpression.h"
#include "model/deviceexpr.h"
#include "model/node.h"

#include <QCoreApplication>

#include <cstdint>
#include <typeinfo>
#include <utility>
#include <vector>

namespace {

// What the measure needs to know of a node: whether it keeps a height, and whether it is one
// of the two kinds with parts outside its children. A node is measured once for each construct
// that takes it, several times a line; asking the type system each time took a fifth of a
// compile, so the answer is kept per dynamic type, a few dozen of them in a program.
// Plain: a node that is no ProgramNode (a list or an item), which keeps no height.
enum class NodeKind : quint8 { Plain, Program, Device, Button };

NodeKind kindOfType(TreeNode* node)
{
    if (nodeCast<DeviceExpr*>(node))
        return NodeKind::Device;
    if (nodeCast<ButtonExpression*>(node))
        return NodeKind::Button;
    return nodeCast<ProgramNode*>(node) ? NodeKind::Program : NodeKind::Plain;
}

// An open-addressed table from the type's identity to its kind. Kept per thread, as tests build
// trees on several. Full, it just stops keeping: a miss asks the type system, as before.
class NodeKinds
{
public:
    NodeKind kindOf(TreeNode* node)
    {
        const std::type_info* type = &typeid(*node);
        const auto key = reinterpret_cast<std::uintptr_t>(type);
        std::size_t at = std::size_t((key >> 4) * 0x9E3779B97F4A7C15ull >> (64 - Bits));
        for (int probes = 0; probes < Places; ++probes, at = (at + 1) & (Places - 1)) {
            if (m_types[at] == type)
                return m_kinds[at];
            if (!m_types[at]) {
                m_types[at] = type;
                m_kinds[at] = kindOfType(node);
                return m_kinds[at];
            }
        }
        return kindOfType(node);
    }

private:
    static constexpr int Bits = 8;
    static constexpr int Places = 1 << Bits;
    const std::type_info* m_types[Places] = {};
    NodeKind m_kinds[Places] = {};
};

NodeKind kindOf(TreeNode* node)
{
    static thread_local NodeKinds kinds;
    return kinds.kindOf(node);
}

// A node being measured: what it is, what of it is left to measure, and the tallest part so far.
struct NodePending
{
    TreeNode* node;
    // The next child to measure, then what the node refers to as part of itself.
    TreeNode* next;
    TreeNode* referred = nullptr;
    int tallest = 0;
    NodeKind kind = NodeKind::Plain;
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
NodeKind partKind(TreeNode* node)
{
    return kindOf(node);
}

NodeKind partKind(QObject*)
{
    return NodeKind::Plain;
}

NodePending pendingFor(TreeNode* node, NodeKind kind)
{
    NodePending pending{node, node->firstChild()};
    pending.kind = kind;
    if (kind == NodeKind::Device) {
        auto* device = static_cast<DeviceExpr*>(node);
        if (device->device())
            pending.tallest = 1;
        TreeNode* referred = device->deviceNode();
        if (referred && referred->parent() != node)
            pending.referred = referred;
    } else if (kind == NodeKind::Button) {
        auto* button = static_cast<ButtonExpression*>(node);
        for (int i = 0; i < button->itemCount(); ++i) {
            if (button->deviceItem(i))
                pending.tallest = 1;
        }
    }
    return pending;
}

ValuePending pendingFor(QObject* value, NodeKind)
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
int knownHeight(TreeNode* node, NodeKind kind)
{
    return kind == NodeKind::Plain ? 0 : static_cast<ProgramNode*>(node)->measuredHeight();
}

int knownHeight(QObject*, NodeKind)
{
    return 0;
}

void keepHeight(const NodePending& pending, int height)
{
    if (pending.kind != NodeKind::Plain)
        static_cast<ProgramNode*>(pending.node)->setMeasuredHeight(height);
}

void keepHeight(const ValuePending&, int) {}

template <class Node> int measure(Node* root)
{
    using Pending = decltype(pendingFor(root, NodeKind::Plain));
    if (!root)
        return 0;
    // Measured once per construct the parser completes: the stack of one measure is kept for
    // the next, which spares allocating it every time. Nothing in a measure measures again.
    static thread_local std::vector<Pending> pending;
    pending.clear();
    pending.push_back(pendingFor(root, partKind(root)));
    int height = 0;
    while (!pending.empty()) {
        Pending& top = pending.back();
        if (Node* part = nextPart(top)) {
            const NodeKind kind = partKind(part);
            if (const int known = knownHeight(part, kind)) {
                top.tallest = qMax(top.tallest, known);
                continue;
            }
            // Parts are checked when they are made; an unchecked tree this deep is already
            // too deep, and how much deeper does not matter.
            if (int(pending.size()) > MaxNodeDepth) {
                top.tallest = qMax(top.tallest, MaxNodeDepth);
                continue;
            }
            pending.push_back(pendingFor(part, kind));
            continue;
        }
        height = top.tallest + 1;
        keepHeight(top, height);
        pending.pop_back();
        if (!pending.empty())
            pending.back().tallest = qMax(pending.back().tallest, height);
    }
    return height;
}

// The measure of the usual construct, a node whose parts are all nodes that keep their heights
// (an operator over its operands, a statement over its expressions), without its stack: the
// same height it would find, or 0 when some part must be walked.
int heightFromParts(TreeNode* node)
{
    if (!node || kindOf(node) != NodeKind::Program)
        return 0;
    int tallest = 0;
    for (TreeNode* part = node->firstChild(); part; part = part->nextSibling()) {
        const NodeKind kind = kindOf(part);
        int known = knownHeight(part, kind);
        if (known == 0) {
            // A name or a number: one level, kept as the walk would keep it.
            if (part->firstChild() || (kind != NodeKind::Program && kind != NodeKind::Plain))
                return 0;
            known = 1;
            if (kind == NodeKind::Program)
                static_cast<ProgramNode*>(part)->setMeasuredHeight(known);
        }
        tallest = qMax(tallest, known);
    }
    const int height = tallest + 1;
    static_cast<ProgramNode*>(node)->setMeasuredHeight(height);
    return height;
}

void reportTooDeep()
{
    if (AST* ast = AST::instance())
        emit ast->error(nestedTooDeeplyMessage());
}

} // namespace

QString nestedTooDeeplyMessage()
{
    return QCoreApplication::translate("QObject", "Expression or statement nested too deeply");
}

int measureNesting(TreeNode* node)
{
    if (const int height = heightFromParts(node))
        return height;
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
    // The node is measured afresh, whatever height it kept: it may have gained parts since
    // anything measured it, and a measure never asks its root for a kept height.
    if (measureNesting(node) > MaxBuiltNesting)
        reportTooDeep();
}

void checkNesting(QObject* value)
{
    if (value && measureNesting(value) > MaxBuiltNesting)
        reportTooDeep();
}
