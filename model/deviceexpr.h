#pragma once

#include "node.h"
#include "nodetags.h"

#include <QPointer>

// The target of a device statement: a Device, a VarExpression, ArrayExpression or
// StructExpression naming one, or an ExpressionList of number, port and system. The node
// belongs to the interpreter context rather than to this expression, so it outlives it; a
// device that is a symbol of the context is left with its symbol table.
class DeviceExpr : public Expression
{
    Q_OBJECT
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

    explicit DeviceExpr(QObject* parent = nullptr);

    QObject* device() const { return m_device.data(); }
    // In compile mode a VarExpression must name a device or a DEVICE array, else
    // "Symbol [%1] not defined" is reported; the node is kept either way.
    void setDevice(QObject* node);

    ValueRef evaluate() override;

    int tag() const override { return ExpressionTag::Device; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    void checkNamedDevice() const;

    QPointer<QObject> m_device;
};
