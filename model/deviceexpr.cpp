#include "deviceexpr.h"

#include "array.h"
#include "device.h"
#include "expressions.h"
#include "nodeutil.h"
#include "numbers.h"
#include "programio.h"

#include "interpreter/ast.h"

#include <QCoreApplication>
#include <QDataStream>

#include <limits>

namespace {
// Device parts are ints: a part beyond that range is capped here (a negative one is then
// refused by its setter), never wrapped into another device.
int devicePart(double x)
{
    const qint64 n = toInteger(x);
    if (n < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    if (n > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return int(n);
}

ValueRef deviceFromList(const ExpressionList* list)
{
    if (list->size() != 3)
        return ValueRef();
    auto* device = new Device();
    ValueRef result(device);
    int part = 0;
    auto numberAt = [list, &part](int index) {
        bool ok = false;
        const double x = evalNumber(list->at(index), &ok);
        if (ok)
            part = devicePart(x);
        return ok;
    };
    if (numberAt(0))
        device->setNumber(part);
    if (numberAt(1))
        device->setPort(part);
    if (numberAt(2))
        device->setSystem(part);
    return result;
}
} // namespace

DeviceExpr::DeviceExpr(QObject* parent) : Expression(parent) {}

void DeviceExpr::setDevice(QObject* node)
{
    m_device = node;
    auto* device = qobject_cast<Device*>(node);
    if (node && !(device && isSymbolDevice(device)))
        node->setParent(NodeUtil::contextOwner(node->parent() ? node->parent() : this));
    checkNamedDevice();
}

ValueRef DeviceExpr::evaluate()
{
    QObject* node = m_device.data();
    if (auto* device = qobject_cast<Device*>(node)) {
        BasicType* copy = device->clone();
        copy->setParent(nullptr);
        return ValueRef(copy);
    }
    if (qobject_cast<VarExpression*>(node) || qobject_cast<ArrayExpression*>(node) ||
        qobject_cast<StructExpression*>(node))
        return static_cast<Expression*>(node)->evaluate();
    if (auto* list = qobject_cast<ExpressionList*>(node))
        return deviceFromList(list);
    return ValueRef();
}

void DeviceExpr::checkNamedDevice() const
{
    auto* var = qobject_cast<VarExpression*>(m_device.data());
    AST* ast = AST::instance();
    if (!var || !ast || !ast->isCompileMode())
        return;
    BasicType* symbol = ast->lookup(var->name());
    if (qobject_cast<Device*>(symbol))
        return;
    if (arrayCast(symbol) && symbol->typeCode() == TypeCode::Device)
        return;
    emit ast->error(
        QCoreApplication::translate("DeviceExpr", "Symbol [%1] not defined").arg(var->name().toUpper()));
}

void DeviceExpr::write(QDataStream& out) const
{
    QObject* node = m_device.data();
    if (auto* device = qobject_cast<const Device*>(node)) {
        out << qint32(DeviceForm);
        writeDeviceRef(out, device);
    } else if (auto* var = qobject_cast<const VarExpression*>(node)) {
        out << qint32(VarForm);
        writeExpression(out, var);
    } else if (auto* array = qobject_cast<const ArrayExpression*>(node)) {
        out << qint32(ArrayForm);
        writeExpression(out, array);
    } else if (auto* member = qobject_cast<const StructExpression*>(node)) {
        out << qint32(StructForm);
        writeExpression(out, member);
    } else if (auto* list = qobject_cast<const ExpressionList*>(node)) {
        out << qint32(ListForm);
        list->write(out);
    } else {
        out << qint32(NoDevice);
    }
}

void DeviceExpr::read(QDataStream& in)
{
    QObject* node = nullptr;
    switch (NodeUtil::readInt(in)) {
    case DeviceForm:
        node = readDeviceRef(in, NodeUtil::contextOwner(this));
        break;
    case VarForm:
    case ArrayForm:
    case StructForm: {
        // Only a reference can name a device here; any other expression is dropped.
        Expression* e = readExpression(in, this);
        if (qobject_cast<VarExpression*>(e) || qobject_cast<ArrayExpression*>(e) ||
            qobject_cast<StructExpression*>(e))
            node = e;
        else
            delete e;
        break;
    }
    case ListForm: {
        auto* list = new ExpressionList(this);
        list->read(in);
        node = list;
        break;
    }
    default:
        break;
    }
    setDevice(node);
}
