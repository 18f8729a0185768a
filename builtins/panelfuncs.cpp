/*
 * Turns the program's panel calls into requests to ControllerServices. Each execute checks the
 * argument count, reads the device number, then the channels or page name, looks a property name
 * up in the matching PanelProperties table where there is one, and calls the service last. The
 * table also decides whether a value travels as bytes or as an integer. The query functions wait
 * inside the service call and set their result afterwards, guarded by a QPointer; the setters and
 * container_call set no result and use nothing of the object after sending. A rejected argument
 * ends the call before the service is reached.
 */
#include "panelfuncs.h"

#include "interpreter/ast.h"
#include "interpreter/controllerservices.h"
#include "interpreter/panelproperties.h"
#include "model/device.h"
#include "model/numbers.h"

#include <QPointer>
#include <QVariant>

using namespace Builtins;
using PanelProperties::Table;

namespace {

// Asked for anew at each use, so no function here keeps a pointer to the services between calls.
ControllerServices* panels()
{
    return ControllerServices::current();
}

// The panel a device argument names: only the device number counts, port and system do not.
bool readDeviceId(ExpressionList* arguments, int index, int* deviceId)
{
    // qobject_cast yields null for a null pointer as well as for an object that is not a Device;
    // both give false and leave deviceId as the caller set it. Only the number is handed out, so
    // no caller holds on to the Device itself.
    const ValueRef value = evaluateArgument(argument(arguments, index));
    auto* device = qobject_cast<Device*>(value.data());
    if (!device)
        return false;
    *deviceId = int(device->number());
    return true;
}

// Goes through toInteger, so channels and states follow the language's integer rule and not a
// plain C++ cast. The result is 64 bits wide and not range-checked here: rules such as a state of
// at least 1 belong to the callers.
qint64 integerArgument(ExpressionList* arguments, int index)
{
    return toInteger(evalNumberOrZero(argument(arguments, index)));
}

// A number or an array of numbers, each as an integer; empty when there is none.
QVector<qint64> channelsArgument(ExpressionList* arguments, int index)
{
    // One argument can address several channels: a program array holding 5, 6 and 7 gives three
    // entries and still a single service call. The callers treat an empty vector as a wrong
    // argument.
    const QList<qint64> channels = evalIntList(argument(arguments, index));
    return QVector<qint64>(channels.begin(), channels.end());
}

// Property names are looked up and sent lower-case.
QByteArray propertyNameArgument(ExpressionList* arguments, int index)
{
    return bytesArgument(argument(arguments, index)).toLower();
}

// A value to set, as the property's type carries it.
QVariant propertyValue(ExpressionList* arguments, int index, bool textProperty)
{
    // The flag has to come from the table the name was checked against, because it fixes the type
    // the service receives: a QByteArray for a text property, a qlonglong for a numeric one.
    if (textProperty)
        return QVariant(bytesArgument(argument(arguments, index)));
    return QVariant(qlonglong(integerArgument(arguments, index)));
}

// Counterpart of propertyValue for answers. An invalid QVariant converts to an empty byte array or
// to 0, so it still gives a result of the expected type: an empty char array or the number 0.
ValueRef propertyResult(const QVariant& answer, bool textProperty)
{
    if (textProperty)
        return makeCharArray(answer.toByteArray());
    // The number passes through double, which holds integers exactly up to 2 to the power of 53.
    return makeNumber(TypeCode::SLong, double(answer.toLongLong()));
}

} // namespace

void ButtonTextFunc::execute(ExpressionList* arguments)
{
    // Wrong input ends this function without a message and leaves the result as it was: too few
    // arguments, a first argument that is not a device, or a state below 1. button_property
    // reports the first two of these instead.
    if (argumentCount(arguments) < 3)
        return;
    int deviceId = 0;
    if (!readDeviceId(arguments, 0, &deviceId))
        return;
    const qint64 channel = integerArgument(arguments, 1);
    const qint64 state = integerArgument(arguments, 2);
    if (state < 1)
        return;
    // The wait lets other program code run; this object may not outlive it.
    QPointer<ButtonTextFunc> self(this);
    const QByteArray text = panels()->buttonText(deviceId, channel, state);
    if (self)
        setResult(makeCharArray(text));
}

void ButtonPropertyFunc::execute(ExpressionList* arguments)
{
    if (!checkMinimumCount(arguments, 3,
                           QT_TR_NOOP("Argument count of button_property function is too less")))
        return;
    int deviceId = 0;
    if (!readDeviceId(arguments, 0, &deviceId))
        return reportError(QT_TR_NOOP("Device argument of button_property function is not valid"));
    const qint64 channel = integerArgument(arguments, 1);
    const QByteArray name = propertyNameArgument(arguments, 2);
    // The table is asked before isText, so the type flag is taken for a known name only. The flag
    // is used twice: it goes to the service with the query and then picks the conversion in
    // propertyResult.
    if (!PanelProperties::contains(Table::Button, name))
        return reportError(QT_TR_NOOP("Property name argument of button_property function is not valid"));
    const bool text = PanelProperties::isText(Table::Button, name);
    // The name, the type flag and the answer are locals and stay valid during the wait. Only
    // setResult needs this object, and the QPointer turns null if it was deleted in the meantime.
    QPointer<ButtonPropertyFunc> self(this);
    const QVariant answer = panels()->buttonProperty(deviceId, channel, name, text);
    if (self)
        setResult(propertyResult(answer, text));
}

void ButtonStatePropertyFunc::execute(ExpressionList* arguments)
{
    if (!checkMinimumCount(arguments, 4,
                           QT_TR_NOOP("Argument count of button_state_property function is too less")))
        return;
    int deviceId = 0;
    if (!readDeviceId(arguments, 0, &deviceId))
        return reportError(QT_TR_NOOP("Device argument of button_state_property function is not valid"));
    const qint64 channel = integerArgument(arguments, 1);
    const QByteArray name = propertyNameArgument(arguments, 2);
    if (!PanelProperties::contains(Table::ButtonState, name))
        return reportError(
            QT_TR_NOOP("Property name argument of button_state_property function is not valid"));
    const qint64 state = integerArgument(arguments, 3);
    const bool text = PanelProperties::isText(Table::ButtonState, name);
    QPointer<ButtonStatePropertyFunc> self(this);
    // The program gives channel, name, state; the service takes channel, state, name.
    const QVariant answer = panels()->buttonStateProperty(deviceId, channel, state, name, text);
    if (self)
        setResult(propertyResult(answer, text));
}

void PagePropertyFunc::execute(ExpressionList* arguments)
{
    // Too few arguments end this function silently, whereas a wrong device, page or property name
    // is reported.
    if (argumentCount(arguments) < 3)
        return;
    int deviceId = 0;
    if (!readDeviceId(arguments, 0, &deviceId))
        return reportError(QT_TR_NOOP("Device argument of page_property function is not valid"));
    // Pages are addressed by name instead of by channel. The page name keeps its letter case,
    // unlike the property name below.
    const QByteArray page = bytesArgument(argument(arguments, 1));
    if (page.isEmpty())
        return reportError(QT_TR_NOOP("Page name argument of page_property function is not valid"));
    const QByteArray name = propertyNameArgument(arguments, 2);
    if (!PanelProperties::contains(Table::Page, name))
        return reportError(QT_TR_NOOP("Property name argument of page_property function is not valid"));
    const bool text = PanelProperties::isText(Table::Page, name);
    QPointer<PagePropertyFunc> self(this);
    const QVariant answer = panels()->pageProperty(deviceId, page, name, text);
    if (self)
        setResult(propertyResult(answer, text));
}

void SetButtonPropertyFunc::execute(ExpressionList* arguments)
{
    if (!checkMinimumCount(arguments, 4,
                           QT_TR_NOOP("Argument count of set_button_property function is too less")))
        return;
    int deviceId = 0;
    if (!readDeviceId(arguments, 0, &deviceId))
        return reportError(QT_TR_NOOP("Device argument of set_button_property function is not valid"));
    // The setters accept one channel or an array of them; the queries above read a single channel
    // number.
    const QVector<qint64> channels = channelsArgument(arguments, 1);
    if (channels.isEmpty())
        return reportError(QT_TR_NOOP("Channel code argument of set_button_property function is not valid"));
    const QByteArray name = propertyNameArgument(arguments, 2);
    // Settable names have a table of their own, so a name that button_property can read is not
    // settable for that reason alone.
    if (!PanelProperties::contains(Table::SettableButton, name))
        return reportError(QT_TR_NOOP("Property name argument of set_button_property function is not valid"));
    // Read last because its type depends on the property name; when a check above fails, the value
    // argument is not evaluated at all.
    const QVariant value = propertyValue(arguments, 3, PanelProperties::isText(Table::SettableButton, name));
    // No QPointer is needed: nothing of this object is used once the call returns.
    panels()->setButtonProperty(deviceId, channels, name, value);
}

void SetButtonStatePropertyFunc::execute(ExpressionList* arguments)
{
    if (!checkMinimumCount(arguments, 5,
                           QT_TR_NOOP("Argument count of set_button_state_property function is too less")))
        return;
    int deviceId = 0;
    if (!readDeviceId(arguments, 0, &deviceId))
        return reportError(QT_TR_NOOP("Device argument of set_button_state_property function is not valid"));
    const QVector<qint64> channels = channelsArgument(arguments, 1);
    if (channels.isEmpty())
        return reportError(
            QT_TR_NOOP("Channel code argument of set_button_state_property function is not valid"));
    const QByteArray name = propertyNameArgument(arguments, 2);
    if (!PanelProperties::contains(Table::SettableButtonState, name))
        return reportError(
            QT_TR_NOOP("Property name argument of set_button_state_property function is not valid"));
    const qint64 state = integerArgument(arguments, 3);
    // State 0 is accepted here, whereas button_text needs at least 1.
    if (state < 0)
        return reportError(
            QT_TR_NOOP("State index argument of set_button_state_property function is not valid"));
    const QVariant value =
        propertyValue(arguments, 4, PanelProperties::isText(Table::SettableButtonState, name));
    panels()->setButtonStateProperty(deviceId, channels, name, int(state), value);
}

void SetPagePropertyFunc::execute(ExpressionList* arguments)
{
    if (!checkMinimumCount(arguments, 4,
                           QT_TR_NOOP("Argument count of set_page_property function is too less")))
        return;
    // Device, page and property name are checked in this order and the first failure ends the
    // call, so several wrong arguments still give one message.
    int deviceId = 0;
    if (!readDeviceId(arguments, 0, &deviceId))
        return reportError(QT_TR_NOOP("Device argument of set_page_property function is not valid"));
    const QByteArray page = bytesArgument(argument(arguments, 1));
    if (page.isEmpty())
        return reportError(QT_TR_NOOP("Page name argument of set_page_property function is not valid"));
    const QByteArray name = propertyNameArgument(arguments, 2);
    if (!PanelProperties::contains(Table::SettablePage, name))
        return reportError(QT_TR_NOOP("Property name argument of set_page_property function is not valid"));
    const QVariant value = propertyValue(arguments, 3, PanelProperties::isText(Table::SettablePage, name));
    panels()->setPageProperty(deviceId, page, name, value);
}

void SetContainerPropertyFunc::execute(ExpressionList* arguments)
{
    if (!checkMinimumCount(arguments, 4,
                           QT_TR_NOOP("Argument count of set_container_property function is too less")))
        return;
    int deviceId = 0;
    if (!readDeviceId(arguments, 0, &deviceId))
        return reportError(QT_TR_NOOP("Device argument of set_container_property function is not valid"));
    const QVector<qint64> channels = channelsArgument(arguments, 1);
    if (channels.isEmpty())
        return reportError(
            QT_TR_NOOP("Channel code argument of set_container_property function is not valid"));
    // Container names and data are the panel's own: sent as they are.
    const QByteArray name = bytesArgument(argument(arguments, 2));
    // Taken as bytes whatever the name is, since no property table supplies a type for container
    // data.
    const QByteArray data = bytesArgument(argument(arguments, 3));
    panels()->setContainerProperty(deviceId, channels, name, data);
}

void ContainerCallFunc::execute(ExpressionList* arguments)
{
    // Three arguments make a complete call here, one less than set_container_property needs,
    // because the data is optional.
    if (!checkMinimumCount(arguments, 3, QT_TR_NOOP("Argument count of container_call function is too less")))
        return;
    int deviceId = 0;
    if (!readDeviceId(arguments, 0, &deviceId))
        return reportError(QT_TR_NOOP("Device argument of container_call function is not valid"));
    const QVector<qint64> channels = channelsArgument(arguments, 1);
    if (channels.isEmpty())
        return reportError(QT_TR_NOOP("Channel code argument of container_call function is not valid"));
    const QByteArray name = bytesArgument(argument(arguments, 2));
    // Without a fourth argument the call carries no data (bytesArgument of nothing is empty).
    const QByteArray data = bytesArgument(argument(arguments, 3));
    panels()->containerCall(deviceId, channels, name, data);
}
