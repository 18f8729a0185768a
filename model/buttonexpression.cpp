/*
 * Turns a [device, channel] reference into device clones, addresses and channel numbers, and asks
 * for the state when it names a single channel. The reference is either one devchan item or a
 * device item followed by a channel item, and visitDevices() and channelNumbers() are the two
 * walks that know these shapes. Both evaluate the items afresh on each call; matchTargets() alone
 * keeps a result. Variables are looked up in the current AST, so answers depend on the running
 * program. In a program object the items are a count followed by tagged entries.
 */
#include "buttonexpression.h"

#include "array.h"
#include "devchan.h"
#include "device.h"
#include "double.h"
#include "expressions.h"
#include "nodeutil.h"
#include "numbers.h"
#include "programio.h"

#include "interpreter/ast.h"
#include "interpreter/controllerservices.h"

#include <QDataStream>

#include <memory>

namespace {
// The controller's relays.
constexpr int RelayPort = 9;
} // namespace

ButtonExpression::ButtonExpression(NodeOwner* parent) : BoolExpression(parent) {}

void ButtonExpression::addItem(Expression* expression)
{
    if (!expression)
        return;
    expression->setParent(this);
    m_items.append(Item{expression, nullptr});
}

void ButtonExpression::addItem(Device* device)
{
    if (!device)
        return;
    // The QPointer in the item gives no ownership, it just turns null when the device is deleted.
    // A device that is no symbol therefore has to be taken into m_ownedDevices as well.
    if (!isSymbolDevice(device))
        m_ownedDevices.take(device);
    m_items.append(Item{nullptr, device});
}

Expression* ButtonExpression::expressionItem(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index).expression : nullptr;
}

Device* ButtonExpression::deviceItem(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index).device.data() : nullptr;
}

// Collects the clones and the channel numbers first and goes on only when there is exactly one of
// both. A controller is then asked for a port status or a stored state; any other device is
// expanded to addresses and asked for its button status.
bool ButtonExpression::evaluateBool()
{
    AST* ast = AST::instance();
    if (!ast || ast->isCompileMode())
        return false;
    const QVector<Device*> named = devices();
    // Everything the query needs is taken before it waits: the clones go at once, and the
    // wait below never touches this expression again.
    std::unique_ptr<Device> device(named.size() == 1 ? named.first() : nullptr);
    // A single clone already belongs to the unique_ptr. Several clones have no owner yet, so they
    // are deleted here before giving up.
    if (named.size() != 1) {
        qDeleteAll(named);
        return false;
    }
    // In a one-item reference this evaluates the same expression again, after devices() has done
    // so for the device part.
    const QVector<double> channels = deviceChannels();
    if (!device || channels.size() != 1)
        return false;
    const int channel = static_cast<int>(toInteger(channels.first()));
    const DeviceAddress address = device->address();
    if (device->isController()) {
        ControllerServices* services = ControllerServices::current();
        const int own = services->systemNumber();
        // System 0 stands for this controller just as its own number does: on system 5, addresses
        // with system 0 or 5 are local and one with system 7 is not.
        const bool local = address.system == 0 || address.system == own;
        // Relays beyond the eight wired ones are only ever a stored state.
        if (local && address.port == RelayPort && (channel < 1 || channel > 8))
            return services->localChannelState(address, channel) != 0;
        // On the local relay port channel 8 gets here, while channel 9 was answered from the
        // stored state above. For another system the channel number makes no difference and the
        // status is asked here.
        return services->portStatus(address, channel);
    }
    QVector<DeviceAddress> addresses;
    ast->expandDevice(device.get(), addresses);
    device.reset();
    if (addresses.isEmpty())
        return false;
    // When the device expands to several addresses, the first one answers for all of them.
    return ControllerServices::current()->buttonStatus(addresses.first().device, channel);
}

namespace {
// Without whole the number passes unchanged, so a written 2.5 is still 2.5 for a caller that wants
// to refuse it.
double channelNumber(double x, bool whole)
{
    return whole ? static_cast<double>(toInteger(x)) : x;
}

// The numbers a value holds: a number itself, or the numbers among an array's elements.
void appendNumbers(BasicType* value, bool whole, QVector<double>& numbers)
{
    if (auto* number = doubleCast(value)) {
        numbers.append(channelNumber(number->value(), whole));
    } else if (auto* array = arrayCast(value)) {
        // Elements count from 1, so the loop includes length itself. Elements that are no numbers
        // are skipped and leave no gap: if element 2 of 3 is not a number, two numbers come out
        // and the third element lands at index 1.
        const int length = array->length();
        for (int i = 1; i <= length; ++i) {
            if (auto* element = doubleCast(array->element(i)))
                numbers.append(channelNumber(element->value(), whole));
        }
    }
}
} // namespace

// The device handed to visit is borrowed for that call, since an evaluated value is let go when
// this method returns. The callback has to clone the device or copy what it needs. With no items,
// or more than two, nothing is visited.
void ButtonExpression::visitDevices(const std::function<void(const Device*)>& visit) const
{
    if (m_items.size() == 1) {
        // Null when the single item is a device: a device without a channel names nothing here.
        auto* expression = expressionItem(0);
        const ValueRef value = expression ? expression->evaluate() : ValueRef();
        if (auto* chan = qobject_cast<DevChan*>(value.data())) {
            visit(chan->device());
        } else if (auto* array = arrayCast(value.data())) {
            const int length = array->length();
            for (int i = 1; i <= length; ++i) {
                if (auto* element = qobject_cast<DevChan*>(array->element(i)))
                    visit(element->device());
            }
        }
    } else if (m_items.size() == 2) {
        // If a symbol device has vanished, both the device and the expression of item 0 are null,
        // and the reference names no device.
        if (const Device* device = deviceItem(0)) {
            visit(device);
        } else if (Expression* expression = expressionItem(0)) {
            const ValueRef value = expression->evaluate();
            if (auto* device = qobject_cast<Device*>(value.data())) {
                visit(device);
            } else if (auto* array = arrayCast(value.data())) {
                const int length = array->length();
                for (int i = 1; i <= length; ++i) {
                    if (auto* element = qobject_cast<Device*>(array->element(i)))
                        visit(element);
                }
            }
        }
    }
}

QVector<Device*> ButtonExpression::devices() const
{
    QVector<Device*> result;
    visitDevices([&result](const Device* device) { result.append(device->clone()); });
    return result;
}

QVector<DeviceAddress> ButtonExpression::deviceAddresses() const
{
    QVector<DeviceAddress> result;
    visitDevices([&result](const Device* device) { result.append(device->address()); });
    return result;
}

// An item passes as a device, a number literal or a variable whose value is constant. Other
// expressions fail the whole reference, even a sum of two literals, because they are not examined
// further.
bool ButtonExpression::namesOnlyConstants() const
{
    AST* ast = AST::instance();
    if (!ast || m_items.isEmpty())
        return false;
    for (const Item& entry : m_items) {
        if (entry.device || nodeCast<NumberExpression*>(entry.expression))
            continue;
        auto* var = nodeCast<VarExpression*>(entry.expression);
        // A name that is not found counts as not constant, so matchTargets() keeps nothing and
        // evaluates again at the next event.
        BasicType* value = var ? ast->lookup(var->name()) : nullptr;
        if (!value || !value->isConstant())
            return false;
    }
    return true;
}

// The items have to be complete before the first call, because lists once kept are handed out from
// then on without looking at the items.
void ButtonExpression::matchTargets(QVector<DeviceAddress>& addresses, QVector<double>& channels) const
{
    if (m_targetsKept) {
        // QVector shares its data on assignment, so this copies no elements until one of the
        // vectors is changed.
        addresses = m_keptAddresses;
        channels = m_keptChannels;
        return;
    }
    addresses = deviceAddresses();
    channels = deviceChannels();
    if (!namesOnlyConstants())
        return;
    m_keptAddresses = addresses;
    m_keptChannels = channels;
    m_targetsKept = true;
}

// The kind of the channel item decides the way to its numbers: variables and array or structure
// accesses are looked up in the AST, literals are read directly, and the rest is evaluated.
// Anything that yields no number leaves the list empty.
QVector<double> ButtonExpression::channelNumbers(bool whole) const
{
    QVector<double> channels;
    AST* ast = AST::instance();
    if (m_items.size() == 1) {
        auto* expression = expressionItem(0);
        if (!expression)
            return channels;
        expression->setContext(ExpressionContext::Condition);
        const ValueRef value = expression->evaluate();
        if (auto* chan = qobject_cast<DevChan*>(value.data())) {
            // A devchan gives its channel as it holds it, so whole makes no difference for a
            // one-item reference.
            channels.append(chan->channel());
        } else if (auto* array = arrayCast(value.data())) {
            const int length = array->length();
            for (int i = 1; i <= length; ++i) {
                if (auto* element = qobject_cast<DevChan*>(array->element(i)))
                    channels.append(element->channel());
            }
        }
        return channels;
    }
    if (m_items.size() != 2)
        return channels;
    auto* expression = expressionItem(1);
    if (!expression)
        return channels;
    expression->setContext(ExpressionContext::Condition);
    if (auto* var = nodeCast<VarExpression*>(expression)) {
        appendNumbers(ast ? ast->lookup(var->name()) : nullptr, whole, channels);
    } else if (nodeCast<ArrayExpression*>(expression) || nodeCast<StructExpression*>(expression)) {
        appendNumbers(ast ? ast->findVariable(expression) : nullptr, whole, channels);
    } else if (auto* number = nodeCast<NumberExpression*>(expression)) {
        channels.append(channelNumber(number->evaluateNumber(), whole));
    } else if (auto* text = nodeCast<StringExpression*>(expression)) {
        // A text names one channel per byte: the bytes of "AB" give 65 and 66. The cast to quint8
        // makes the byte 0xC8 channel 200, where a signed char would give -56.
        for (char c : text->toBytes())
            channels.append(static_cast<double>(static_cast<quint8>(c)));
    } else {
        const ValueRef value = expression->evaluate();
        appendNumbers(value.data(), whole, channels);
    }
    return channels;
}

void ButtonExpression::write(QDataStream& out) const
{
    // The count includes devices that have vanished, so the loop must write a tag for these too;
    // otherwise a reader would take the data that follows for the lacking entries.
    out << qint32(m_items.size());
    for (const Item& item : m_items) {
        if (item.expression) {
            out << qint32(ExpressionItem);
            writeExpression(out, item.expression);
        } else if (item.device) {
            out << qint32(DeviceItem);
            writeDeviceRef(out, item.device.data());
        } else {
            out << qint32(NullItem);
        }
    }
}

void ButtonExpression::read(QDataStream& in)
{
    const qint32 count = NodeUtil::readInt(in);
    // Stops at the first stream error as well, so a count larger than the data does not keep the
    // loop running. A negative count reads nothing.
    for (qint32 i = 0; i < count && streamOk(in); ++i) {
        switch (NodeUtil::readInt(in)) {
        case ExpressionItem:
            addItem(readExpression(in, this));
            break;
        case DeviceItem:
            // addItem() then settles whether the device is owned here or stays with the symbol
            // table.
            addItem(readDeviceRef(in, nullptr));
            break;
        default:
            // Other and null items take no place.
            break;
        }
    }
    // As StatementList::squeeze().
    m_items.squeeze();
}
