#pragma once

#include "basictype.h"

#include <cstddef>
#include <type_traits>

class QDataStream;
class TreeNode;

// What owns nodes of the program tree: nodes themselves, and the handlers, functions, groups
// and the context that hold them. A program has hundreds of thousands of nodes; as QObjects
// each would carry a private object and a list of children, so nodes keep their own links.
// Children stay in the order they were adopted and are deleted in that order (first to last)
// when the owner goes, as QObject children were. The first child's previous link is the last
// child, so that an owner needs one pointer and appending stays constant time.
class NodeOwner
{
public:
    NodeOwner() = default;
    NodeOwner(const NodeOwner&) = delete;
    NodeOwner& operator=(const NodeOwner&) = delete;
    virtual ~NodeOwner();

    TreeNode* firstChild() const { return m_firstChild; }
    bool hasChildren() const { return m_firstChild != nullptr; }

private:
    friend class TreeNode;
    TreeNode* m_firstChild = nullptr;
};

// Anything of the program tree an owner holds: the nodes, and the lists and items inside them.
// Adopting is constant time: the node leaves its old owner and goes to the end of the new one.
class TreeNode : public NodeOwner
{
public:
    explicit TreeNode(NodeOwner* parent = nullptr) { setParent(parent); }
    ~TreeNode() override { setParent(nullptr); }

    NodeOwner* parent() const { return m_parent; }
    void setParent(NodeOwner* parent);
    TreeNode* nextSibling() const { return m_next; }

    // Nodes come from the node arena (see node.cpp): no allocator header per node, and the
    // nodes of a program lie together.
    static void* operator new(std::size_t size);
    static void operator delete(void* memory, std::size_t size);

private:
    NodeOwner* m_parent = nullptr;
    TreeNode* m_previous = nullptr;
    TreeNode* m_next = nullptr;
};

// Nodes that last as long as what holds them, few among many others: the parts of a routine's
// head, event handlers. They come from the heap rather than the node arena, where a lasting
// few among a body's nodes would keep the memory of the whole body once it is gone.
class LastingNode : public TreeNode
{
public:
    explicit LastingNode(NodeOwner* parent = nullptr) : TreeNode(parent) {}

    static void* operator new(std::size_t size) { return ::operator new(size); }
    static void operator delete(void* memory, std::size_t) { ::operator delete(memory); }
};

// While one stands, the nodes this thread makes come from regions apart from all others: for
// nodes made only to be checked and deleted again, so that they and the lasting nodes made
// between them do not keep each other's regions. Nested ones share the outermost's regions.
// release() lets go of the region the scratch nodes were last laid in, once they are gone.
class NodeScratch
{
public:
    NodeScratch();
    ~NodeScratch();
    NodeScratch(const NodeScratch&) = delete;
    NodeScratch& operator=(const NodeScratch&) = delete;

    static void release();
};

// The node of class T (a pointer type) `node` is, or null: qobject_cast for the tree.
template <class T, class U> T nodeCast(U* node)
{
    // A value or other QObject would cast to null every time without a word.
    static_assert(std::is_base_of<TreeNode, typename std::remove_cv<U>::type>::value, "nodeCast takes nodes");
    return dynamic_cast<T>(node);
}

// Every node of the program tree that travels in a program object under a tag.
class ProgramNode : public TreeNode
{
public:
    explicit ProgramNode(NodeOwner* parent = nullptr) : TreeNode(parent) {}

    virtual int tag() const = 0;
    virtual void write(QDataStream& out) const = 0;
    virtual void read(QDataStream& in) = 0;

    // Levels of a program object the node spans with everything under it, as the compiler
    // measured it once the node was complete; 0 until then. Lets the measure of a parent stop
    // at its children instead of walking the whole tree again.
    int measuredHeight() const { return m_measuredHeight; }
    // Heights past MaxNodeDepth are refused long before 16 bits run out; kept at the largest.
    void setMeasuredHeight(int height) { m_measuredHeight = quint16(qBound(0, height, 0xffff)); }

private:
    quint16 m_measuredHeight = 0;
    // The fields of Expression follow in the space left at the end, and those of a reference
    // to a variable after them (a node is 48 bytes).
};

namespace ExpressionContext {
// Kept in 16 bits by the node.
enum : int { None = -1, Condition = 200 };
} // namespace ExpressionContext

class Expression : public ProgramNode
{
public:
    // The node families evaluation treats apart. Asked on every evaluation, so they are a
    // field of the node rather than casts through the meta-object.
    enum class Family : quint8 { Other, Var, Array, Struct, String, Number, Call };

    explicit Expression(NodeOwner* parent = nullptr) : ProgramNode(parent) {}

    Family family() const { return m_family; }
    int context() const { return m_context; }
    void setContext(int context) { m_context = qint16(context); }

    // The value of the expression as a new object, or no value.
    virtual ValueRef evaluate() { return ValueRef(); }

protected:
    Expression(Family family, NodeOwner* parent) : ProgramNode(parent), m_family(family) {}

private:
    qint16 m_context = ExpressionContext::None;
    Family m_family = Family::Other;
};

// Expressions whose value is always a number.
class NumberExpression : public Expression
{
public:
    explicit NumberExpression(NodeOwner* parent = nullptr) : Expression(Family::Number, parent) {}

    virtual double evaluateNumber() { return 0.0; }
    ValueRef evaluate() override;

    // A literal (ConstExpression): its number is read without the call, by operands on every step.
    bool isLiteral() const { return m_literal; }
    // A comparison (NumberBoolExpression), the usual condition: told without asking its tag.
    bool isComparison() const { return m_comparison; }

protected:
    void setLiteral() { m_literal = true; }
    void setComparison() { m_comparison = true; }

private:
    // In the node's spare bytes, after Expression's fields.
    bool m_literal = false;
    bool m_comparison = false;
};

class BoolExpression : public NumberExpression
{
public:
    explicit BoolExpression(NodeOwner* parent = nullptr) : NumberExpression(parent) {}

    virtual bool evaluateBool() { return false; }
    double evaluateNumber() override { return evaluateBool() ? 1.0 : 0.0; }
};

// How control goes on after a statement: with the next one, or out of the constructs around it
// until one consumes the BREAK, CONTINUE or RETURN (see controlflow.h).
enum class Flow : quint8 { Next, Break, Continue, Return };

class Statement : public ProgramNode
{
public:
    explicit Statement(NodeOwner* parent = nullptr) : ProgramNode(parent) {}

    // Runs the statement in the interpreter thread.
    virtual void execute() {}
    // Runs the statement and says how control goes on. Only statements that raise or pass on a
    // BREAK, CONTINUE or RETURN override it; their execute() runs it and drops what it says.
    virtual Flow run()
    {
        execute();
        return Flow::Next;
    }
};

class SubEventHandler : public ProgramNode
{
public:
    explicit SubEventHandler(NodeOwner* parent = nullptr) : ProgramNode(parent) {}
};
