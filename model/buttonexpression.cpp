#include "buttonexpression.h"

#include "device.h"
#include "nodeutil.h"
#include "programio.h"

#include <QDataStream>

ButtonExpression::ButtonExpression(QObject* parent) : BoolExpression(parent) {}

void ButtonExpression::addItem(QObject* item)
{
    if (auto* device = qobject_cast<Device*>(item)) {
        if (!isSymbolDevice(device))
            device->setParent(this);
    } else if (auto* expression = qobject_cast<Expression*>(item)) {
        expression->setParent(this);
    } else {
        return;
    }
    m_items.append(item);
}

QObject* ButtonExpression::item(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index).data() : nullptr;
}

void ButtonExpression::write(QDataStream& out) const
{
    out << qint32(m_items.size());
    for (const QPointer<QObject>& item : m_items) {
        if (!item) {
            out << qint32(NullItem);
        } else if (auto* expression = qobject_cast<const Expression*>(item.data())) {
            out << qint32(ExpressionItem);
            writeExpression(out, expression);
        } else if (auto* device = qobject_cast<const Device*>(item.data())) {
            out << qint32(DeviceItem);
            writeDeviceRef(out, device);
        } else {
            out << qint32(OtherItem);
        }
    }
}

void ButtonExpression::read(QDataStream& in)
{
    const qint32 count = NodeUtil::readInt(in);
    for (qint32 i = 0; i < count && streamOk(in); ++i) {
        switch (NodeUtil::readInt(in)) {
        case ExpressionItem:
            addItem(readExpression(in, this));
            break;
        case DeviceItem:
            addItem(readDeviceRef(in, this));
            break;
        default:
            // Other and null items take no place.
            break;
        }
    }
}
