#include "node.h"

#include "double.h"

NodeOwner::~NodeOwner()
{
    // Each child unlinks itself as it goes; one deleting a sibling is safe too.
    while (m_firstChild)
        delete m_firstChild;
}

void TreeNode::setParent(NodeOwner* parent)
{
    if (m_parent == parent)
        return;
    if (m_parent) {
        (m_previous ? m_previous->m_next : m_parent->m_firstChild) = m_next;
        (m_next ? m_next->m_previous : m_parent->m_lastChild) = m_previous;
        m_previous = m_next = nullptr;
    }
    m_parent = parent;
    if (parent) {
        m_previous = parent->m_lastChild;
        (m_previous ? m_previous->m_next : parent->m_firstChild) = this;
        parent->m_lastChild = this;
    }
}

ValueRef NumberExpression::evaluate()
{
    return ValueRef(new Double(TypeCode::Double, evaluateNumber()));
}
