// System and device built-ins: the controller, combining, pushes, the last event, device
// commands, reboot, virtual counts, the pulse time, and the named-value store of a program.

#include "systemfuncs.h"

#include "interpreter/ast.h"
#include "interpreter/controllerservices.h"
#include "interpreter/devicecombinemanager.h"
#include "interpreter/storagemanager.h"
#include "model/array.h"
#include "model/buttonexpression.h"
#include "model/devchan.h"
#include "model/device.h"
#include "model/double.h"
#include "model/expressions.h"
#include "model/numbers.h"
#include "model/programevents.h"

#include <QScopeGuard>

#include <limits>

using namespace Builtins;

namespace {
// The context a built-in acts on: none in the compiler, which runs built-ins only for initial
// values and event heads, where pushes, device commands and the store have no place.
AST* runningContext()
{
    AST* ast = AST::instance();
    return ast && !ast->isCompileMode() ? ast : nullptr;
}

StorageManager* storage()
{
    AST* ast = runningContext();
    return ast ? ast->storageManager() : nullptr;
}

// The devices of every argument that names some, in order; the caller deletes them.
QVector<Device*> devicesOfArguments(ExpressionList* arguments)
{
    QVector<Device*> devices;
    for (int i = 0; i < argumentCount(arguments); ++i) {
        bool ok = false;
        const QVector<Device*> named = evalDeviceList(argument(arguments, i), &ok);
        if (ok)
            devices += named;
        else
            qDeleteAll(named);
    }
    return devices;
}

bool holdsVirtualDevice(const QVector<Device*>& devices)
{
    for (const Device* device : devices) {
        if (device && device->isVirtual())
            return true;
    }
    return false;
}

int clampToInt(qint64 value)
{
    return static_cast<int>(
        qBound<qint64>(std::numeric_limits<int>::min(), value, std::numeric_limits<int>::max()));
}

// The number an argument gives by the language's rule, from the value already evaluated once:
// a string literal gives its first byte taken as signed, as evalNumber reads it.
double numberOfValue(Expression* expression, const ValueRef& value, bool* ok)
{
    if (expression && expression->family() == Expression::Family::String)
        return evalNumber(expression, ok);
    return valueToNumber(value.data(), ok);
}

// url_open, process_start and play_sound: the text put into the pattern, as a device command
// sent without a log line of its own.
void sendDeviceText(ExpressionList* arguments, const char* pattern)
{
    if (!runningContext() || argumentCount(arguments) < 2)
        return;
    const ValueRef target = evaluateArgument(argument(arguments, 0));
    auto* device = qobject_cast<Device*>(target.data());
    if (!device)
        return;
    const DeviceAddress address = device->address();
    const QByteArray text = bytesArgument(argument(arguments, 1));
    if (text.isEmpty())
        return;
    const QByteArray command = QString::fromLatin1(pattern).arg(QString::fromUtf8(text)).toUtf8();
    ControllerServices::current()->sendDeviceCommand(address, command, false);
}

// set_virtual_channel_count and set_virtual_level_count: the count recorded under the number
// of every device the first argument stands for.
void recordVirtualCounts(ExpressionList* arguments, void (ControllerServices::*record)(int, int))
{
    AST* ast = runningContext();
    if (!ast || !arguments)
        return;
    bool ok = false;
    const QVector<Device*> devices = evalDeviceList(argument(arguments, 0), &ok);
    const auto release = qScopeGuard([&devices] { qDeleteAll(devices); });
    if (!ok || devices.isEmpty())
        return;
    bool isNumber = false;
    const double number = numberArgument(argument(arguments, 1), &isNumber);
    if (!isNumber || !isIntegral(number))
        return;
    const int count = clampToInt(toInteger(number));
    QVector<DeviceAddress> addresses;
    for (const Device* device : devices)
        ast->expandDevice(device, addresses);
    ControllerServices* services = ControllerServices::current();
    for (const DeviceAddress& address : qAsConst(addresses))
        (services->*record)(address.device, count);
}

// What get_last compares an array's elements with: for button and level events the channel
// or level number, for the device's other events its port.
struct EventKey
{
    DeviceAddress address;
    int number = 0;
    bool isChannel = false;
};

EventKey keyOf(const CustomEvent* event)
{
    EventKey key{DeviceAddress(event->device, event->port, event->system), event->port, false};
    switch (event->type()) {
    case ProgramEventType::Push:
        key = {key.address, static_cast<const PushEvent*>(event)->channel, true};
        break;
    case ProgramEventType::Release:
        key = {key.address, static_cast<const ReleaseEvent*>(event)->channel, true};
        break;
    case ProgramEventType::Hold:
        key = {key.address, static_cast<const HoldEvent*>(event)->channel, true};
        break;
    case ProgramEventType::Level:
        key = {key.address, static_cast<const LevelEvent*>(event)->level, true};
        break;
    default:
        break;
    }
    return key;
}

int firstNumberEqual(Array* array, qint64 wanted)
{
    for (int i = 1; i <= array->length(); ++i) {
        double number = 0.0;
        if (array->numberAt(i, &number) && toInteger(number) == wanted)
            return i;
    }
    return 0;
}

template <class Pair> int firstPairMatching(Array* array, const EventKey& key, bool compareNumber)
{
    for (int i = 1; i <= array->length(); ++i) {
        auto* pair = qobject_cast<Pair*>(array->element(i));
        if (!pair || !pair->device() || !deviceAddressEquals(pair->device()->address(), key.address))
            continue;
        if (!compareNumber || pair->numberValue() == key.number)
            return i;
    }
    return 0;
}

int lastEventIndex(AST* ast, Array* array, const CustomEvent* event)
{
    if (event->type() == ProgramEventType::Timeline)
        return firstNumberEqual(array, static_cast<const TimelineEvent*>(event)->timelineId);
    const EventKey key = keyOf(event);
    const int code = array->typeCode();
    if (isNumberTypeCode(code))
        return firstNumberEqual(array, key.number);
    if (code == TypeCode::Device) {
        for (int i = 1; i <= array->length(); ++i) {
            auto* device = qobject_cast<Device*>(array->element(i));
            if (device && deviceAddressEquals(device->address(), key.address))
                return i;
        }
        return 0;
    }
    if (code >= TypeCode::FirstCustom && code == ast->customTypeId(QStringLiteral("devchan")))
        return firstPairMatching<DevChan>(array, key, key.isChannel);
    if (key.isChannel && code >= TypeCode::FirstCustom && code == ast->customTypeId(QStringLiteral("devlev")))
        return firstPairMatching<DevLev>(array, key, true);
    return 0;
}

// The store's key: the program's text as given, read as UTF-8.
QString keyArgument(ExpressionList* arguments)
{
    return QString::fromUtf8(bytesArgument(argument(arguments, 0)));
}
} // namespace

void SaveParamFunc::execute(ExpressionList* arguments)
{
    StorageManager* store = storage();
    if (!store || argumentCount(arguments) < 2)
        return;
    const QString key = keyArgument(arguments);
    if (key.isEmpty())
        return;
    const ValueRef value = evaluateArgument(argument(arguments, 1));
    store->saveParam(key, value.data());
}

void LoadParamFunc::execute(ExpressionList* arguments)
{
    StorageManager* store = storage();
    if (!store || argumentCount(arguments) < 2)
        return;
    const QString key = keyArgument(arguments);
    AST* ast = AST::instance();
    BasicType* denoted = ast->findVariable(argument(arguments, 1));
    if (key.isEmpty() || !denoted || denoted->name().isEmpty())
        return;
    // The variable bearing the denoted value's name as the call sees it: a local or a parameter
    // before the global it hides.
    BasicType* target = ast->lookup(denoted->name());
    store->loadParam(key, target);
    // Loaded into a kept variable, the value is kept as after an assignment.
    if (target)
        store->save(target);
}

void DeleteAllParamFunc::execute(ExpressionList* arguments)
{
    Q_UNUSED(arguments);
    if (StorageManager* store = storage())
        store->deleteParams();
}

void CombineDeviceFunc::execute(ExpressionList* arguments)
{
    AST* ast = runningContext();
    if (!ast)
        return;
    const QVector<Device*> devices = devicesOfArguments(arguments);
    const auto release = qScopeGuard([&devices] { qDeleteAll(devices); });
    if (devices.isEmpty())
        return;
    if (!holdsVirtualDevice(devices)) {
        reportError(QT_TR_NOOP("Combined device must contain virtual device"));
        return;
    }
    ast->deviceCombineManager()->addGroup(devices);
}

void UncombineDeviceFunc::execute(ExpressionList* arguments)
{
    AST* ast = runningContext();
    if (!ast)
        return;
    // Only single devices count; each value is a copy of its own, kept while it is used.
    QVector<ValueRef> values;
    QVector<Device*> devices;
    for (int i = 0; i < argumentCount(arguments); ++i) {
        const ValueRef value = evaluateArgument(argument(arguments, i));
        if (auto* device = qobject_cast<Device*>(value.data())) {
            values.append(value);
            devices.append(device);
        }
    }
    if (devices.isEmpty())
        return;
    if (!holdsVirtualDevice(devices)) {
        reportError(QT_TR_NOOP("Uncombined device must contain virtual device"));
        return;
    }
    ast->deviceCombineManager()->removeDevices(devices);
}

void DoPushFunc::execute(ExpressionList* arguments)
{
    AST* ast = runningContext();
    if (!ast || argumentCount(arguments) == 0)
        return;
    QVector<Device*> devices;
    QVector<double> channels;
    {
        // The reference adopts its items; they go back to the call before it dies.
        ButtonExpression reference;
        QVector<QPair<Expression*, NodeOwner*>> owners;
        const auto giveBack = qScopeGuard([&owners] {
            for (const auto& owner : qAsConst(owners))
                owner.first->setParent(owner.second);
        });
        for (Expression* item : arguments->expressions()) {
            if (!item)
                continue;
            owners.append({item, item->parent()});
            reference.addItem(item);
        }
        devices = reference.devices();
        channels = reference.deviceChannels();
    }
    QVector<int> numbers;
    for (Device* device : qAsConst(devices))
        numbers.append(clampToInt(device->number()));
    qDeleteAll(devices);
    // Each push is dispatched to the handlers before the next; the port and system of the
    // devices named play no part.
    for (int number : qAsConst(numbers)) {
        for (double channel : qAsConst(channels))
            ast->doPush(number, 1, clampToInt(toInteger(channel)), true);
    }
}

void GetLastFunc::execute(ExpressionList* arguments)
{
    AST* ast = AST::instance();
    int index = 0;
    if (ast && ast->lastEvent() && argumentCount(arguments) == 1) {
        const ValueRef value = evaluateArgument(argument(arguments, 0));
        // Read after the argument: a call inside it (a do_push) may have replaced the event.
        if (Array* array = asArray(value); array && ast->lastEvent())
            index = lastEventIndex(ast, array, ast->lastEvent());
    }
    setNumberResult(TypeCode::Integer, index);
}

void GetMasterBuildFunc::execute(ExpressionList* arguments)
{
    Q_UNUSED(arguments);
    setNumberResult(TypeCode::Double, 1);
}

void GetSystemNumberFunc::execute(ExpressionList* arguments)
{
    Q_UNUSED(arguments);
    setNumberResult(TypeCode::Integer, ControllerServices::current()->systemNumber());
}

void DeviceIdFunc::execute(ExpressionList* arguments)
{
    const ValueRef value = evaluateArgument(argument(arguments, 0));
    if (auto* device = qobject_cast<Device*>(value.data()))
        setNumberResult(TypeCode::Integer, static_cast<double>(device->number()));
}

void OpenUrlFunc::execute(ExpressionList* arguments)
{
    sendDeviceText(arguments, "url-%1");
}

void ProcessStartFunc::execute(ExpressionList* arguments)
{
    sendDeviceText(arguments, "process-%1");
}

void PlaySoundFunc::execute(ExpressionList* arguments)
{
    sendDeviceText(arguments, "play-%1");
}

void RebootFunc::execute(ExpressionList* arguments)
{
    if (!checkArgumentCount(arguments, 1, QT_TR_NOOP("Too less reboot function arguments"),
                            QT_TR_NOOP("Too many reboot function arguments")))
        return;
    Expression* expression = argument(arguments, 0);
    const ValueRef value = evaluateArgument(expression);
    qint64 target = 0;
    if (auto* device = qobject_cast<Device*>(value.data())) {
        target = device->number();
    } else {
        bool ok = false;
        const double number = numberOfValue(expression, value, &ok);
        if (!ok || !isIntegral(number)) {
            reportError(QT_TR_NOOP("Wrong reboot function argument"));
            return;
        }
        target = toInteger(number);
    }
    // Only this controller can be rebooted.
    if (target != 0 || !runningContext())
        return;
    ControllerServices::current()->requestReboot();
}

void SetVirtualChannelCountFunc::execute(ExpressionList* arguments)
{
    recordVirtualCounts(arguments, &ControllerServices::setVirtualChannelCount);
}

void SetVirtualLevelCountFunc::execute(ExpressionList* arguments)
{
    recordVirtualCounts(arguments, &ControllerServices::setVirtualLevelCount);
}

void SetPulseTimeFunc::execute(ExpressionList* arguments)
{
    AST* ast = runningContext();
    if (!ast || argumentCount(arguments) == 0)
        return;
    const qint64 tenths = toInteger(evalNumberOrZero(argument(arguments, 0)));
    // Bounded before it is multiplied: the product must not overflow.
    ast->setPulseTime(clampToInt(
        qBound<qint64>(std::numeric_limits<int>::min() / 100, tenths, std::numeric_limits<int>::max() / 100) *
        100));
}
