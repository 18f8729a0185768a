/*
 * Holds the target of a device statement as either a literal device or a node that yields one, and
 * setting either clears the other. evaluate() turns whichever is set into a value: a copy of the
 * literal, the value of the reference, or a device built from a three-part list. write() puts a
 * form number before the payload, and read() uses that number to choose how to read it and then
 * goes through setDevice().
 */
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
    // For example 3000000000 fits in 64 bits and comes out as 2147483647, and -3000000000 comes
    // out as the lowest int.
    const qint64 n = toInteger(x);
    if (n < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    if (n > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return int(n);
}

ValueRef deviceFromList(const ExpressionList* list)
{
    // A list of any other length names no device and gives an empty result.
    if (list->size() != 3)
        return ValueRef();
    auto* device = new Device();
    ValueRef result(device);
    int part = 0;
    // Reports whether the item gave a number, and changes part only if it did. A part that fails
    // to evaluate is not set, so the new device keeps its default there, such as port 1.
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

DeviceExpr::DeviceExpr(NodeOwner* parent) : Expression(parent) {}

Device* DeviceExpr::device() const
{
    return m_device.data();
}

void DeviceExpr::setDevice(Device* device)
{
    m_node = nullptr;
    m_device = device;
    // A symbol's device stays with its table. Any other device is handed to the context, or kept
    // by this expression when there is no context to own it.
    if (device && !isSymbolDevice(device)) {
        if (QObject* owner = NodeUtil::contextOwner(device->parent()))
            device->setParent(owner);
        else
            m_owned.take(device);
    }
}

void DeviceExpr::setDevice(TreeNode* node)
{
    m_device = nullptr;
    m_node = nullptr;
    if (!node)
        return;
    m_node = node;
    // The search for an owner starts from the node's present parent, or from this expression if
    // the node has none.
    node->setParent(NodeUtil::nodeContextOwner(node->parent() ? node->parent() : this));
    checkNamedDevice();
}

ValueRef DeviceExpr::evaluate()
{
    if (Device* device = m_device.data()) {
        // A copy without a parent is returned, so that changing the result does not alter the
        // literal stored in the program.
        BasicType* copy = device->clone();
        copy->setParent(nullptr);
        return ValueRef(copy);
    }
    if (nodeCast<VarExpression*>(m_node) || nodeCast<ArrayExpression*>(m_node) ||
        nodeCast<StructExpression*>(m_node))
        return static_cast<Expression*>(m_node)->evaluate();
    if (auto* list = nodeCast<ExpressionList*>(m_node))
        return deviceFromList(list);
    return ValueRef();
}

void DeviceExpr::checkNamedDevice() const
{
    auto* var = nodeCast<VarExpression*>(m_node);
    AST* ast = AST::instance();
    // The symbol is looked up only while compiling; at run time a name that resolves to no device
    // is not reported by this check.
    if (!var || !ast || !ast->isCompileMode())
        return;
    BasicType* symbol = ast->lookup(var->name());
    if (qobject_cast<Device*>(symbol))
        return;
    // For an array the type code tells the kind of its elements, so a DEVICE array passes as well
    // as a single device.
    if (arrayCast(symbol) && symbol->typeCode() == TypeCode::Device)
        return;
    emit ast->error(
        QCoreApplication::translate("DeviceExpr", "Symbol [%1] not defined").arg(var->name().toUpper()));
}

void DeviceExpr::write(QDataStream& out) const
{
    // Tests the literal first, then the node kinds. A node of some other kind is stored as
    // NoDevice, with nothing after the form number.
    const TreeNode* node = m_node;
    if (const Device* device = m_device.data()) {
        out << qint32(DeviceForm);
        writeDeviceRef(out, device);
    } else if (auto* var = nodeCast<const VarExpression*>(node)) {
        out << qint32(VarForm);
        writeExpression(out, var);
    } else if (auto* array = nodeCast<const ArrayExpression*>(node)) {
        out << qint32(ArrayForm);
        writeExpression(out, array);
    } else if (auto* member = nodeCast<const StructExpression*>(node)) {
        out << qint32(StructForm);
        writeExpression(out, member);
    } else if (auto* list = nodeCast<const ExpressionList*>(node)) {
        out << qint32(ListForm);
        list->write(out);
    } else {
        out << qint32(NoDevice);
    }
}

void DeviceExpr::read(QDataStream& in)
{
    TreeNode* node = nullptr;
    switch (NodeUtil::readInt(in)) {
    case DeviceForm:
        // Returns at once, because going on to setDevice(node) with a null node would clear the
        // device just read.
        setDevice(readDeviceRef(in, NodeUtil::contextOwner(nullptr)));
        return;
    case VarForm:
    case ArrayForm:
    case StructForm: {
        // Only a reference can name a device here; any other expression is dropped.
        Expression* e = readExpression(in, this);
        if (nodeCast<VarExpression*>(e) || nodeCast<ArrayExpression*>(e) || nodeCast<StructExpression*>(e))
            node = e;
        else
            delete e;
        break;
    }
    case ListForm: {
        // The list starts out as a child of this expression, and setDevice() then moves it to the
        // context's owner.
        auto* list = new ExpressionList(this);
        list->read(in);
        node = list;
        break;
    }
    default:
        break;
    }
    // For NoDevice, an unknown form or a dropped expression the node is null, which leaves the
    // target empty.
    setDevice(node);
}
