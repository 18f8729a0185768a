/*
 * Runs and stores the statements that act on devices: sending strings, commands and levels,
 * linking levels and buffers to variables, clearing a buffer and switching channels. As a rule a
 * statement evaluates its target into new Device objects, lets a guard adopt them, expands each
 * into addresses through the AST and acts on each address. Evaluating an expression or dispatching
 * an event can run other program code, so the statements that do this hold the AST in a QPointer
 * and check it again afterwards. Each read() takes the parts in the order its write() put them.
 */
#include "devicestatements.h"

#include "array.h"
#include "buttonexpression.h"
#include "buttonstatus.h"
#include "devchan.h"
#include "device.h"
#include "deviceexpr.h"
#include "double.h"
#include "eventrecords.h"
#include "expressions.h"
#include "nodeutil.h"
#include "numbers.h"
#include "programevents.h"
#include "programio.h"

#include "interpreter/ast.h"
#include "interpreter/controllerservices.h"
#include "interpreter/levelassocmanager.h"
#include "interpreter/scopeguards.h"
#include "interpreter/storagemanager.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QPointer>
#include <QTimer>

using NodeUtil::adopt;

// Gives new Device objects that the caller must take over; the statements below pass them to a
// VariableGuard. The expression may yield a device, a whole number or an array, and anything else,
// including a null expression, gives an empty list.
QVector<Device*> evalTargetDevices(Expression* expression)
{
    QVector<Device*> devices;
    if (!expression)
        return devices;
    const ValueRef result = expression->evaluate();
    BasicType* value = result.data();
    if (auto* device = qobject_cast<Device*>(value)) {
        devices.append(device->clone());
    } else if (auto* number = doubleCast(value)) {
        // A whole number stands for port 1 of system 0, so 5001 becomes 5001:1:0. A number with a
        // fraction names no device.
        if (isIntegral(number->value()))
            devices.append(new Device(DeviceAddress(static_cast<int>(toInteger(number->value())), 1, 0),
                                      AST::instance()));
    } else if (auto* array = arrayCast(value)) {
        const int length = array->length();
        // Array elements count from 1 to length() inclusive. Elements that are not devices are
        // passed over, so the result can be shorter than the array.
        for (int i = 1; i <= length; ++i) {
            if (auto* element = qobject_cast<Device*>(array->element(i)))
                devices.append(element->clone());
        }
    }
    return devices;
}

namespace {
// A command handler that sends to its own device would otherwise recurse until the stack ends.
constexpr int MaxCommandDepth = 32;
// Counts the SEND_COMMAND statements now running, one inside another.
int g_commandDepth = 0;
// Once the bound is hit, every nested send is refused until the outermost one is done: handlers
// that each send to several devices would otherwise multiply their calls at every level.
bool g_commandsRefused = false;

// Counts one running send for as long as it lives, so that every return path lowers the count.
// When the outermost send ends the count reaches 0 and commands are accepted again.
struct CommandDepth
{
    CommandDepth() { ++g_commandDepth; }
    ~CommandDepth()
    {
        if (--g_commandDepth == 0)
            g_commandsRefused = false;
    }
    CommandDepth(const CommandDepth&) = delete;
    CommandDepth& operator=(const CommandDepth&) = delete;
};

// One device can stand for several addresses, as decided by the AST. A null AST or device gives an
// empty list, so the callers' address loops then do nothing.
QVector<DeviceAddress> addressesOf(AST* ast, const Device* device)
{
    QVector<DeviceAddress> addresses;
    if (ast && device)
        ast->expandDevice(device, addresses);
    return addresses;
}

// The bytes of SEND_STRING and SEND_COMMAND: a text as it is written, numbers as one byte each.
QByteArray dataBytes(Expression* data)
{
    if (auto* text = nodeCast<StringExpression*>(data))
        return text->toBytes();
    // Anything but a string literal is evaluated, which may run other program code; callers must
    // check the AST again after this call.
    const ValueRef value = data->evaluate();
    return valueToBytes(value.data());
}

// Shows the program's own command to its COMMAND handlers, with DATA describing it.
void dispatchCommand(AST* ast, const DeviceAddress& address, const QByteArray& bytes)
{
    DataEvent* data = ast->dataEventData();
    data->device()->setAddress(address);
    // The text is cleared before the bytes are appended, so DATA holds this command alone.
    data->text()->clear();
    data->text()->appendBytes(bytes);
    data->number()->setValue(0);
    data->sourceIp()->clear();
    data->sourcePort()->setValue(0);
    {
        // The inner block ends the scope before data is deleted, so the scope no longer refers to
        // it by then.
        EventScopeGuard scope;
        scope.add(data);
        CommandEvent event(address.device, address.port, address.system);
        ast->dispatchEvent(&event);
    }
    delete data;
}

QVector<qint64> toVector(const QList<qint64>& list)
{
    return QVector<qint64>(list.begin(), list.end());
}

// ON, OFF, TO and PULSE as port actions: 0 off, 1 on, 2 pulse, 3 to.
int portActionOf(int operation)
{
    switch (operation) {
    case OnOffStatement::On:
        return 1;
    case OnOffStatement::To:
        return 3;
    case OnOffStatement::Pulse:
        return 2;
    // Off and any unlisted operation give 0, which matches the default case in
    // switchPanelChannel().
    default:
        return 0;
    }
}
} // namespace

// CommandStatement

CommandStatement::CommandStatement(NodeOwner* parent) : Statement(parent) {}

void CommandStatement::setDevice(DeviceExpr* device)
{
    adopt(this, m_device, device);
}

void CommandStatement::writeDevice(QDataStream& out) const
{
    // Each CommandStatement subclass below calls this first in write() and readDevice() first in
    // read(), so the device leads the stored form.
    writeExpression(out, m_device);
}

void CommandStatement::readDevice(QDataStream& in)
{
    setDevice(NodeUtil::keepIf<DeviceExpr>(readExpression(in, this)));
}

// SendStringStatement, SendCommandStatement

SendStringStatement::SendStringStatement(NodeOwner* parent) : CommandStatement(parent) {}

void SendStringStatement::setData(Expression* e)
{
    adopt(this, m_data, e);
}

void SendStringStatement::execute()
{
    // Becomes null by itself if the AST is destroyed while an expression is being evaluated, which
    // a plain pointer would not show.
    QPointer<AST> ast(AST::instance());
    // Checked before anything is evaluated: with no routing to send through, the device and data
    // expressions are not run at all.
    if (!activeDeviceRouting())
        return;
    VariableGuard guard;
    const QVector<Device*> devices = evalTargetDevices(device());
    // Adopted before the loop, so the early returns below need no cleanup of their own.
    guard.adoptAll(devices);
    for (Device* target : devices) {
        // Evaluating may wait for a panel while other program code runs; the program, and
        // this statement with it, may be gone afterwards.
        if (!ast)
            return;
        if (!target || !m_data)
            continue;
        // Expanded before the data is evaluated, while the AST is known to exist. The data is
        // evaluated once for each target and the same bytes go to all of its addresses.
        const QVector<DeviceAddress> addresses = addressesOf(ast, target);
        const QByteArray bytes = dataBytes(m_data);
        // Fetched anew after the evaluation, since the routing seen at the start may be gone by
        // now.
        ControllerServices* routing = ast ? activeDeviceRouting() : nullptr;
        if (!routing)
            return;
        for (const DeviceAddress& address : addresses)
            routing->sendString(address, bytes);
    }
}

void SendStringStatement::write(QDataStream& out) const
{
    writeDevice(out);
    writeExpression(out, m_data);
}

void SendStringStatement::read(QDataStream& in)
{
    readDevice(in);
    setData(readExpression(in, this));
}

SendCommandStatement::SendCommandStatement(NodeOwner* parent) : CommandStatement(parent) {}

void SendCommandStatement::setData(Expression* e)
{
    adopt(this, m_data, e);
}

void SendCommandStatement::execute()
{
    QPointer<AST> ast(AST::instance());
    if (!activeDeviceRouting())
        return;
    // The outermost send sees a depth of 0, so the 32nd nested one sees 31 and still runs, while
    // the 33rd sees 32 and is refused. The flag then refuses further sends even at lower depths,
    // and only the first refusal is reported.
    if (g_commandDepth >= MaxCommandDepth || g_commandsRefused) {
        if (!g_commandsRefused)
            NodeUtil::reportError(QCoreApplication::translate(
                "SendCommandStatement", "SEND_COMMAND not run: command handlers nested too deeply"));
        g_commandsRefused = true;
        return;
    }
    // Made only after the check, so a refused send does not count, and before the device is
    // evaluated, so sends started by that evaluation do.
    const CommandDepth depth;
    VariableGuard guard;
    const QVector<Device*> devices = evalTargetDevices(device());
    guard.adoptAll(devices);
    for (Device* target : devices) {
        // Evaluating may wait for a panel while other program code runs; the program, and
        // this statement with it, may be gone afterwards.
        if (!ast)
            return;
        if (!target || !m_data)
            continue;
        const QVector<DeviceAddress> addresses = addressesOf(ast, target);
        const QByteArray bytes = dataBytes(m_data);
        for (const DeviceAddress& address : addresses) {
            // The handlers run inside the dispatch.
            ControllerServices* routing = ast ? activeDeviceRouting() : nullptr;
            // Tested for each address, because the handlers run for the address before may have
            // ended the program.
            if (!routing)
                return;
            routing->sendDeviceCommand(address, bytes, true);
            // The command goes out to the device first and is then shown to the program's own
            // handlers, which may themselves send commands and so enter execute() again.
            dispatchCommand(ast, address, bytes);
        }
    }
}

void SendCommandStatement::write(QDataStream& out) const
{
    writeDevice(out);
    writeExpression(out, m_data);
}

void SendCommandStatement::read(QDataStream& in)
{
    readDevice(in);
    setData(readExpression(in, this));
}

// SendLevelStatement

SendLevelStatement::SendLevelStatement(NodeOwner* parent) : CommandStatement(parent) {}

void SendLevelStatement::addValue(Expression* e)
{
    if (e)
        e->setParent(this);
    // A null expression is stored too, so that the count and positions stay as written; execute()
    // goes by the count, and sendLevelLists() by the positions.
    m_values.append(e);
}

void SendLevelStatement::execute()
{
    if (!activeDeviceRouting() || !device())
        return;
    // Two expressions are a list of level codes and a list of values. A single one is a value, and
    // the target must then name the level itself. Any other count sends nothing.
    if (m_values.size() == 2)
        sendLevelLists();
    else if (m_values.size() == 1)
        sendOneLevel();
}

void SendLevelStatement::sendLevelLists()
{
    QPointer<AST> ast(AST::instance());
    VariableGuard guard;
    const QVector<Device*> devices = evalTargetDevices(device());
    guard.adoptAll(devices);
    for (Device* target : devices) {
        if (!target)
            continue;
        // If evaluating the targets ended the program, this gives no addresses and the loop below
        // is skipped.
        const QVector<DeviceAddress> addresses = addressesOf(ast, target);
        for (const DeviceAddress& address : addresses) {
            if (!ast)
                return;
            // Both lists are evaluated again for each address, so with two targets of three
            // addresses each, an expression with side effects runs six times.
            const QList<qint64> codes = evalIntList(m_values.at(0));
            if (!ast)
                return;
            if (codes.isEmpty()) {
                NodeUtil::reportError(tr("Wrong level code expression"));
                // Leaves only the address loop: the remaining addresses of this target are
                // skipped, and the next target is still tried.
                break;
            }
            const QList<qint64> values = evalIntList(m_values.at(1));
            if (!ast)
                return;
            if (values.isEmpty()) {
                NodeUtil::reportError(tr("Wrong level value expression"));
                break;
            }
            ControllerServices* routing = ast ? activeDeviceRouting() : nullptr;
            if (!routing)
                return;
            routing->setLevels(address, toVector(codes), toVector(values));
        }
    }
}

void SendLevelStatement::sendOneLevel()
{
    QPointer<AST> ast(AST::instance());
    const ValueRef target = device()->evaluate();
    // Only a DevLev carries a level code with its device; any other target value ends the
    // statement without a message.
    auto* devlev = qobject_cast<DevLev*>(target.data());
    if (!ast || !devlev || !devlev->device())
        return;
    // Level and addresses are taken before the value is evaluated, so program code run by that
    // evaluation cannot change where the value goes.
    const int level = devlev->level();
    const QVector<DeviceAddress> addresses = addressesOf(ast, devlev->device());
    for (const DeviceAddress& address : addresses) {
        bool ok = false;
        const double value = evalNumber(m_values.at(0), &ok);
        if (!ast)
            return;
        if (!ok) {
            NodeUtil::reportError(tr("Wrong level value expression"));
            // There is only one target, so a value that fails for one address ends the statement.
            return;
        }
        ControllerServices* routing = ast ? activeDeviceRouting() : nullptr;
        if (!routing)
            return;
        routing->setLevel(address, level, static_cast<int>(toInteger(value)));
    }
}

void SendLevelStatement::write(QDataStream& out) const
{
    writeDevice(out);
    // The count comes before the expressions so that read() knows how many to take.
    out << qint32(m_values.size());
    for (const Expression* e : m_values)
        writeExpression(out, e);
}

void SendLevelStatement::read(QDataStream& in)
{
    readDevice(in);
    const qint32 count = NodeUtil::readInt(in);
    // The stream state is tested on each round, so a count larger than the data stops when the
    // stream fails. A count of zero or less reads nothing.
    for (qint32 i = 0; i < count && streamOk(in); ++i)
        addValue(readExpression(in, this));
}

// CreateLevelStatement

CreateLevelStatement::CreateLevelStatement(NodeOwner* parent) : CommandStatement(parent) {}

void CreateLevelStatement::setLevel(Expression* e)
{
    adopt(this, m_level, e);
}

void CreateLevelStatement::execute()
{
    QPointer<AST> ast(AST::instance());
    if (!ast)
        return;
    VariableGuard guard;
    const QVector<Device*> devices = evalTargetDevices(device());
    guard.adoptAll(devices);
    for (Device* target : devices) {
        if (!ast)
            return;
        if (!target || !m_level)
            continue;
        const QVector<DeviceAddress> addresses = addressesOf(ast, target);
        for (const DeviceAddress& address : addresses) {
            bool ok = false;
            // Evaluated once for each address, before the variable is looked up.
            const double level = evalNumber(m_level, &ok);
            if (!ast)
                return;
            if (!ok) {
                NodeUtil::reportError(tr("Wrong level code expression"));
                break;
            }
            // Only globals are looked up, so a local variable of that name does not count. The
            // check is made when the statement runs and not when it is compiled.
            if (!ast->findGlobal(m_variable)) {
                NodeUtil::reportError(tr("Failed to find variable %1").arg(m_variable));
                break;
            }
            // The link records the variable by name, together with the address and the level cut
            // to an int.
            ast->levelAssocManager()->addLink(
                LevelLink{address, static_cast<int>(toInteger(level)), m_variable});
        }
    }
}

void CreateLevelStatement::write(QDataStream& out) const
{
    writeDevice(out);
    writeExpression(out, m_level);
    out << m_variable;
}

void CreateLevelStatement::read(QDataStream& in)
{
    readDevice(in);
    setLevel(readExpression(in, this));
    in >> m_variable;
}

// CreateBufferStatement, ClearBufferStatement

CreateBufferStatement::CreateBufferStatement(NodeOwner* parent) : CommandStatement(parent) {}

void CreateBufferStatement::setName(const QString& name)
{
    // Both buffer statements pass their name through the same function, also when reading from a
    // stream, so a name given to one matches the same name in the other.
    m_name = normalizedName(name);
}

void CreateBufferStatement::execute()
{
    QPointer<AST> ast(AST::instance());
    if (!ast)
        return;
    VariableGuard guard;
    const QVector<Device*> devices = evalTargetDevices(device());
    guard.adoptAll(devices);
    for (Device* target : devices) {
        if (!ast)
            return;
        if (!target)
            continue;
        // Each address of the target gets the same buffer name. The name is handed over without a
        // check that the variable exists.
        const QVector<DeviceAddress> addresses = addressesOf(ast, target);
        for (const DeviceAddress& address : addresses)
            ast->setCreateBuffer(address, m_name);
    }
}

void CreateBufferStatement::write(QDataStream& out) const
{
    writeDevice(out);
    out << m_name;
}

void CreateBufferStatement::read(QDataStream& in)
{
    readDevice(in);
    setName(NodeUtil::readText(in));
}

ClearBufferStatement::ClearBufferStatement(NodeOwner* parent) : CommandStatement(parent) {}

void ClearBufferStatement::setName(const QString& name)
{
    m_name = normalizedName(name);
}

void ClearBufferStatement::execute()
{
    AST* ast = AST::instance();
    if (!ast)
        return;
    // A local variable hides a global one of the same name, so it is tried first, and only while a
    // local scope is active.
    BasicType* buffer = ast->isLocalScope() ? ast->findLocal(m_name) : nullptr;
    if (!buffer)
        buffer = ast->findGlobal(m_name);
    auto* array = arrayCast(buffer);
    // A buffer that is already empty needs no change and so is not saved again either.
    if (!array || array->length() == 0)
        return;
    // Emptied before the save below, so that the stored copy is the empty one.
    array->setLength(0);
    // A kept buffer stays empty after a restart, as after an assignment.
    if (array->storage() != StorageClass::Volatile && ast->storageManager())
        ast->storageManager()->save(array);
}

void ClearBufferStatement::write(QDataStream& out) const
{
    writeDevice(out);
    out << m_name;
}

void ClearBufferStatement::read(QDataStream& in)
{
    readDevice(in);
    setName(NodeUtil::readText(in));
}

// OnOffStatement

OnOffStatement::OnOffStatement(NodeOwner* parent) : Statement(parent) {}

void OnOffStatement::setButton(ButtonExpression* button)
{
    adopt(this, m_button, button);
}

void OnOffStatement::execute()
{
    QPointer<AST> ast(AST::instance());
    if (!m_button || !activeDeviceRouting())
        return;
    VariableGuard guard;
    // Each device is combined with each channel: two devices and three channels make six switches.
    const QVector<Device*> devices = m_button->devices();
    guard.adoptAll(devices);
    const QVector<double> channels = m_button->deviceChannels();
    // Finding the channels may have waited for a panel while other program code ran.
    ControllerServices* routing = ast ? activeDeviceRouting() : nullptr;
    // Tested after both the devices and the channels are evaluated, since either may have run code
    // that ended the program.
    if (!routing || devices.isEmpty() || channels.isEmpty())
        return;
    const int action = portActionOf(m_operation);
    for (Device* target : devices) {
        if (!target)
            continue;
        for (double number : channels) {
            const int channel = static_cast<int>(toInteger(number));
            // The controller's own ports are switched through the routing with an action number.
            // Other devices are expanded into addresses, and only the device number of each is
            // used to set the button status.
            if (target->isController()) {
                if (switchInExclusiveGroup(routing, target->address(), channel, action))
                    return;
                routing->portAction(target->address(), action, channel);
                continue;
            }
            const QVector<DeviceAddress> addresses = addressesOf(ast, target);
            for (const DeviceAddress& address : addresses)
                switchPanelChannel(ast, address.device, channel);
        }
    }
}

// Needs a live AST, since To registers with it and Pulse takes its timing from it.
void OnOffStatement::switchPanelChannel(AST* ast, int device, int channel) const
{
    switch (m_operation) {
    case On:
        setButtonStatus(device, channel, 1);
        break;
    case To:
        setButtonStatus(device, channel, 1);
        // Released by the next push or release that reaches the program.
        ast->addToItem(device, channel);
        break;
    case Pulse:
        setButtonStatus(device, channel, 1);
        // The AST is the timer's context, so the release does not run if the AST is destroyed
        // first. The lambda copies the two numbers and does not touch this statement, which may be
        // gone by then.
        QTimer::singleShot(ast->pulseTime(), ast, [device, channel] { setButtonStatus(device, channel, 0); });
        break;
    // Off, and any operation number not listed above, releases the channel.
    default:
        setButtonStatus(device, channel, 0);
        break;
    }
}

void OnOffStatement::write(QDataStream& out) const
{
    out << qint32(m_operation);
    writeExpression(out, m_button);
}

void OnOffStatement::read(QDataStream& in)
{
    // The number is stored as read. One that is not a known operation acts as Off for both ports
    // and panels.
    m_operation = NodeUtil::readInt(in);
    setButton(NodeUtil::keepIf<ButtonExpression>(readExpression(in, this)));
}
