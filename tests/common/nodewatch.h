#pragma once

#include "model/node.h"

#include <memory>

// Tells a test whether a node of the program tree is gone, as QPointer does for a QObject:
// it puts a child under the node, which goes when the node does.
class NodeWatch
{
public:
    explicit NodeWatch(TreeNode* node = nullptr) { watch(node); }

    void watch(TreeNode* node)
    {
        m_gone = std::make_shared<bool>(node == nullptr);
        if (node)
            new Sentinel(node, m_gone);
    }
    bool isNull() const { return *m_gone; }
    explicit operator bool() const { return !*m_gone; }

private:
    class Sentinel : public TreeNode
    {
    public:
        Sentinel(TreeNode* node, std::shared_ptr<bool> gone) : TreeNode(node), m_gone(std::move(gone)) {}
        ~Sentinel() override { *m_gone = true; }

    private:
        std::shared_ptr<bool> m_gone;
    };

    std::shared_ptr<bool> m_gone;
};
