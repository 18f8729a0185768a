/*
 * Sends channel states out through ControllerServices together with the exclusive group around a
 * channel. assignButtonStates() evaluates the target and the value, then splits by device:
 * controller ports get port actions, by way of switchInExclusiveGroup() if a group holds the
 * channel, and other devices are expanded to addresses and reported through setButtonStatuses().
 * The groups are read from the current AST at each call, so nothing is remembered here between
 * calls.
 */
#include "buttonstatus.h"

#include "buttonexpression.h"
#include "exclusive.h"
#include "numbers.h"

#include "interpreter/ast.h"
#include "interpreter/controllerservices.h"
#include "interpreter/scopeguards.h"

#include <QPointer>

#include <vector>

namespace {
// Reports the channel with the group when the group holds it.
bool reportWithGroup(ControllerServices* routing, Exclusive* group, int device, int channel, int status)
{
    // A null entry in the group list is passed over like a group that does not hold the channel.
    if (!group || !group->contains(device, channel))
        return false;
    if (auto* range = qobject_cast<RangeExclusive*>(group)) {
        routing->setRangeButtonStatus(device, channel, status, range->first(), range->last());
        return true;
    }
    if (auto* list = qobject_cast<ButtonsExclusive*>(group)) {
        const QVector<int> channels = list->channels();
        routing->setListButtonStatus(device, channel, status,
                                     std::vector<qint32>(channels.begin(), channels.end()));
        return true;
    }
    // A group of another kind has neither bounds nor a list to send, so it counts as not reported
    // and the caller can still report the channel alone.
    return false;
}

int channelNumber(double channel)
{
    return static_cast<int>(toInteger(channel));
}
} // namespace

ControllerServices* activeDeviceRouting()
{
    AST* ast = AST::instance();
    if (!ast || ast->isCompileMode())
        return nullptr;
    return ControllerServices::current();
}

void setButtonStatus(int device, int channel, int status)
{
    ControllerServices* routing = activeDeviceRouting();
    if (!routing)
        return;
    const QVector<Exclusive*> groups = AST::instance()->exclusiveGroups();
    bool reported = false;
    // The call has to stand before the ||. With reported first, short-circuit evaluation would
    // skip the remaining groups once one had matched.
    for (Exclusive* group : groups)
        reported = reportWithGroup(routing, group, device, channel, status) || reported;
    // No group took the channel, so the bounds are sent as 0 and 0.
    if (!reported)
        routing->setRangeButtonStatus(device, channel, status, 0, 0);
}

void setButtonStatuses(int device, const QVector<double>& channels, const QList<qint64>& values)
{
    ControllerServices* routing = activeDeviceRouting();
    if (!routing)
        return;
    const QVector<Exclusive*> groups = AST::instance()->exclusiveGroups();
    bool reported = false;
    QVector<qint64> codes;
    codes.reserve(channels.size());
    for (int i = 0; i < channels.size(); ++i) {
        const int channel = channelNumber(channels.at(i));
        // Gathers the channels in order, grouped or not, because the report at the end sends the
        // whole list in one call.
        codes.append(channel);
        const int status = i < values.size() ? static_cast<int>(values.at(i)) : 0;
        for (Exclusive* group : groups)
            reported = reportWithGroup(routing, group, device, channel, status) || reported;
    }
    // Channels outside every group are only reported when no channel had a group.
    if (!reported)
        routing->setRangeButtonStatusVals(device, codes, QVector<qint64>(values.begin(), values.end()), 0, 0);
}

bool switchInExclusiveGroup(ControllerServices* routing, const DeviceAddress& address, int channel,
                            int action)
{
    AST* ast = AST::instance();
    if (!routing || !ast)
        return false;
    const QVector<Exclusive*> groups = ast->exclusiveGroups();
    for (Exclusive* group : groups) {
        if (!group || !group->contains(address.device, channel))
            continue;
        if (action == 0) {
            routing->portAction(address, 0, channel);
            return true;
        }
        // The group is switched in its own order: in the range 1 to 4 with channel 3, the actions
        // are 0, 0, 1, 0. Any action other than 0 becomes a plain 1 here, so a 2 or 3 is not
        // passed on.
        if (auto* range = qobject_cast<RangeExclusive*>(group)) {
            // 64-bit, so that a range ending at the largest int still ends.
            for (qint64 i = range->first(); i <= range->last(); ++i)
                routing->portAction(address, i == channel ? 1 : 0, static_cast<int>(i));
        } else if (auto* list = qobject_cast<ButtonsExclusive*>(group)) {
            const QVector<int> channels = list->channels();
            for (int c : channels)
                routing->portAction(address, c == channel ? 1 : 0, c);
        }
        return true;
    }
    return false;
}

void assignButtonStates(ButtonExpression* target, Expression* value)
{
    // Evaluating the value may let other program code run, in which the AST can go away; the
    // QPointer then turns null and the loop stops instead of using it.
    QPointer<AST> ast(AST::instance());
    if (!target || !value || !activeDeviceRouting())
        return;
    VariableGuard guard;
    const QVector<Device*> devices = target->devices();
    // The clones from devices() belong to the caller. The guard takes them at once so that the
    // early returns below need no cleanup of their own.
    guard.adoptAll(devices);
    const QVector<double> channels = target->deviceChannels();
    for (Device* device : devices) {
        if (!device)
            continue;
        // Evaluated again for each device, while the channels were evaluated once before the loop.
        // A value that calls a function runs it as many times as there are devices.
        const QList<qint64> values = evalIntList(value);
        // Evaluating may wait for a panel, and other program code may run meanwhile.
        ControllerServices* routing = ast ? activeDeviceRouting() : nullptr;
        if (!routing)
            return;
        if (device->isController()) {
            const DeviceAddress address = device->address();
            for (int j = 0; j < channels.size(); ++j) {
                const int channel = channelNumber(channels.at(j));
                // Values pair with channels by position: channels 1, 2, 3 with values 1, 0 give
                // channel 3 the state 0.
                const int state = j < values.size() ? static_cast<int>(values.at(j)) : 0;
                if (switchInExclusiveGroup(routing, address, channel, state))
                    return;
                // The value is the port action itself: 0 off, 1 on, 2 pulse, 3 to.
                routing->portAction(address, state, channel);
            }
            continue;
        }
        // One device can stand for several addresses, and each of them gets the full lists of
        // channels and values.
        QVector<DeviceAddress> addresses;
        ast->expandDevice(device, addresses);
        for (const DeviceAddress& address : qAsConst(addresses))
            setButtonStatuses(address.device, channels, values);
    }
}
