#pragma once

#include "node.h"
#include "nodetags.h"
#include "nodeutil.h"

#include <QPointer>

class Device;

// The target of a device statement: a Device, a VarExpression, ArrayExpression or
// StructExpression naming one, or an ExpressionList of number, port and system. The node and
// the device belong to the interpreter context rather than to this expression, so they
// outlive it (without a context the expression keeps them); a device that is a symbol of the
// context is left with its symbol table.
class DeviceExpr final : public Expression
{
public:
    // Forms in a program object.
    enum Form : int {
        DeviceForm = 1,
        VarForm = 2,
        ArrayForm = 3,
        StructForm = 4,
        ListForm = 5,
        NoDevice = 6
    };

    explicit DeviceExpr(NodeOwner* parent = nullptr);

    // The device named literally, or null.
    Device* device() const;
    // The reference or list naming the device, or null.
    TreeNode* deviceNode() const { return m_node; }
    void setDevice(Device* device);
    // A VarExpression, ArrayExpression, StructExpression or ExpressionList (any other node is
    // kept but names no device). In compile mode a VarExpression must name a device or a
    // DEVICE array, else "Symbol [%1] not defined" is reported; the node is kept either way.
    void setDevice(TreeNode* node);

    ValueRef evaluate() override;

    int tag() const override { return ExpressionTag::Device; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    void checkNamedDevice() const;

    // A symbol device can go with its symbol table; the node only goes with its owner, the
    // context or this expression, which outlives the expression's use.
    QPointer<Device> m_device;
    TreeNode* m_node = nullptr;
    NodeUtil::OwnedObjects m_owned;
};
