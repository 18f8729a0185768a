#include "exclusivebuilders.h"

#include "interpreter/ast.h"
#include "model/buttonexpression.h"
#include "model/device.h"
#include "model/exclusive.h"
#include "model/nodeutil.h"
#include "model/numbers.h"

#include <QCoreApplication>

#include <limits>
#include <memory>

namespace {

using NodeUtil::reportError;

// A group's channels are expanded into one list at compile time; a range written with a
// careless bound must not turn into billions of channels.
constexpr int MaxGroupChannels = 65536;

void fail(const char* text)
{
    reportError(QCoreApplication::translate("QObject", text));
}

// A channel number is a whole number that fits a channel; anything else is no channel.
bool toChannel(double x, int* channel)
{
    if (!isIntegral(x))
        return false;
    const qint64 n = toInteger(x);
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        return false;
    *channel = int(n);
    return true;
}

// The devices a reference names, owned by `guard` until the step that asked for them ends.
QVector<Device*> devicesOf(const ButtonExpression* reference, QObject* guard)
{
    const QVector<Device*> devices = reference->devices();
    for (Device* device : devices)
        device->setParent(guard);
    return devices;
}

bool sameDevice(const Device* a, const Device* b)
{
    return a && b && a->address() == b->address();
}

// The group's own copy of its device, deleted with the group.
Device* groupDevice(const Device* device, Exclusive* group)
{
    Device* copy = device->clone();
    copy->setParent(group);
    return copy;
}

// Collects a ButtonsExclusive's channels; the list is sorted once, when it is complete.
class ChannelSet
{
public:
    bool add(int channel)
    {
        if (m_channels.size() >= MaxGroupChannels)
            return tooMany();
        m_channels.append(channel);
        return true;
    }
    bool addRange(int first, int last)
    {
        const qint64 count = qint64(last) - qint64(first) + 1;
        if (count > qint64(MaxGroupChannels) - m_channels.size())
            return tooMany();
        for (qint64 c = first; c <= last; ++c)
            m_channels.append(int(c));
        return true;
    }
    // Every channel of every item, in order; false after a report.
    bool addItems(const QVector<ButtonExpression*>& items)
    {
        for (const ButtonExpression* item : items) {
            const QVector<double> channels = item->writtenChannels();
            if (channels.isEmpty()) {
                fail(QT_TRANSLATE_NOOP("QObject", "Invalid button defination"));
                return false;
            }
            for (double x : channels) {
                int channel = 0;
                if (!toChannel(x, &channel)) {
                    fail(QT_TRANSLATE_NOOP("QObject", "Invalid button channel code"));
                    return false;
                }
                if (!add(channel))
                    return false;
            }
        }
        return true;
    }
    const QVector<int>& channels() const { return m_channels; }

private:
    bool tooMany()
    {
        fail(QT_TRANSLATE_NOOP("QObject", "Too many channels in exclusive group"));
        return false;
    }
    QVector<int> m_channels;
};

// The checks a channel list makes of its items: each names one device, the first item's.
// Gives the first item's device, owned by guard, or null after a report.
Device* checkChannelItems(const ButtonsList* list, QObject* guard)
{
    const QVector<ButtonExpression*> items = list->items();
    if (items.isEmpty()) {
        fail(QT_TRANSLATE_NOOP("QObject", "Button list is not valid"));
        return nullptr;
    }
    const ButtonExpression* first = items.first();
    if (!first) {
        fail(QT_TRANSLATE_NOOP("QObject", "Invalid button definition"));
        return nullptr;
    }
    const QVector<Device*> firstDevices = devicesOf(first, guard);
    if (firstDevices.size() != 1 || first->deviceChannels().size() != 1) {
        fail(QT_TRANSLATE_NOOP("QObject", "Cannot create exclusive"));
        return nullptr;
    }
    Device* device = firstDevices.first();
    if (!device) {
        fail(QT_TRANSLATE_NOOP("QObject", "Invalid button definition"));
        return nullptr;
    }
    for (const ButtonExpression* item : items) {
        if (!item) {
            fail(QT_TRANSLATE_NOOP("QObject", "Invalid button definition"));
            return nullptr;
        }
        const QVector<Device*> devices = devicesOf(item, guard);
        if (devices.size() != 1) {
            fail(QT_TRANSLATE_NOOP("QObject", "Cannot create exclusive"));
            return nullptr;
        }
        if (!devices.first()) {
            fail(QT_TRANSLATE_NOOP("QObject", "Invalid button definition"));
            return nullptr;
        }
        if (!sameDevice(devices.first(), device)) {
            fail(QT_TRANSLATE_NOOP("QObject", "Cannot create exlusive condition when device is not same"));
            return nullptr;
        }
    }
    return device;
}

struct RangeEnds
{
    Device* device = nullptr;
    double first = 0;
    double last = 0;
};

// The device and the two channels of a range; false after a report. `differentDevices` is the
// message for ends on two devices: the lone range and the range inside a group word it apart.
bool rangeEnds(const RangeButtonList* range, const char* differentDevices, QObject* guard, RangeEnds* ends)
{
    if (!range->isValid()) {
        fail(QT_TRANSLATE_NOOP("QObject", "Button list is not valid"));
        return false;
    }
    const QVector<Device*> from = devicesOf(range->from(), guard);
    const QVector<Device*> to = devicesOf(range->to(), guard);
    if (from.size() != 1 || to.size() != 1) {
        fail(QT_TRANSLATE_NOOP("QObject", "Cannot create exclusive condition"));
        return false;
    }
    if (!sameDevice(from.first(), to.first())) {
        fail(differentDevices);
        return false;
    }
    ends->device = from.first();
    return true;
}

bool rangeChannels(const RangeButtonList* range, RangeEnds* ends)
{
    const QVector<double> from = range->from()->writtenChannels();
    const QVector<double> to = range->to()->writtenChannels();
    if (from.size() != 1 || to.size() != 1) {
        fail(QT_TRANSLATE_NOOP("QObject", "Cannot create range exclusive"));
        return false;
    }
    ends->first = from.first();
    ends->last = to.first();
    return true;
}

Exclusive* buildLoneRange(AST* ast, const RangeButtonList* range)
{
    QObject guard;
    RangeEnds ends;
    if (!rangeEnds(range,
                   QT_TRANSLATE_NOOP("QObject", "Cannot create exclusive condition when device is not same"),
                   &guard, &ends) ||
        !rangeChannels(range, &ends))
        return nullptr;
    int first = 0;
    int last = 0;
    if (!toChannel(ends.first, &first) || !toChannel(ends.last, &last)) {
        fail(QT_TRANSLATE_NOOP("QObject", "Exclusive condition is not valid"));
        return nullptr;
    }
    auto* group = new RangeExclusive(ast);
    group->setDevice(groupDevice(ends.device, group));
    group->setRange(qMin(first, last), qMax(first, last));
    return group;
}

Exclusive* buildLoneList(AST* ast, const ButtonsList* list)
{
    QObject guard;
    Device* device = checkChannelItems(list, &guard);
    if (!device)
        return nullptr;
    std::unique_ptr<ButtonsExclusive> group(new ButtonsExclusive(ast));
    group->setDevice(groupDevice(device, group.get()));
    ChannelSet channels;
    if (!channels.addItems(list->items()))
        return nullptr;
    group->setChannels(channels.channels());
    return group.release();
}

// Members of a larger group all end up as channels of one ButtonsExclusive.
class GroupBuilder
{
public:
    explicit GroupBuilder(AST* ast) : m_group(new ButtonsExclusive(ast)) {}

    bool addRange(const RangeButtonList* range)
    {
        QObject guard;
        RangeEnds ends;
        if (!rangeEnds(
                range,
                QT_TRANSLATE_NOOP("QObject", "Cannot create exclusive conditon when device is not same"),
                &guard, &ends) ||
            !takeDevice(ends.device, ends.device) || !rangeChannels(range, &ends))
            return false;
        int first = 0;
        int last = 0;
        if (!toChannel(ends.first, &first) || !toChannel(ends.last, &last)) {
            fail(QT_TRANSLATE_NOOP("QObject", "Invalid button channel code"));
            return false;
        }
        return m_channels.addRange(qMin(first, last), qMax(first, last));
    }

    bool addList(const ButtonsList* list)
    {
        QObject guard;
        Device* first = checkChannelItems(list, &guard);
        if (!first)
            return false;
        for (const ButtonExpression* item : list->items()) {
            const QVector<Device*> devices = devicesOf(item, &guard);
            if (!takeDevice(first, devices.first()))
                return false;
        }
        return m_channels.addItems(list->items());
    }

    // The finished group, or null (after a report) when no member named a device.
    Exclusive* finish()
    {
        if (!m_device) {
            fail(QT_TRANSLATE_NOOP("QObject", "Wrong exclusive defination"));
            return nullptr;
        }
        m_group->setDevice(m_device);
        m_group->setChannels(m_channels.channels());
        return m_group.release();
    }

private:
    // The first member that names a device sets the group's device; every later one must
    // name the same device. A range on another device is refused like a channel on one.
    bool takeDevice(const Device* memberDevice, const Device* itemDevice)
    {
        if (!m_device) {
            m_device = groupDevice(itemDevice, m_group.get());
            return true;
        }
        if (!sameDevice(memberDevice, m_device) || !sameDevice(itemDevice, m_device)) {
            fail(QT_TRANSLATE_NOOP("QObject", "Cannot create exlusive condition when device is not same"));
            return false;
        }
        return true;
    }

    std::unique_ptr<ButtonsExclusive> m_group;
    Device* m_device = nullptr;
    ChannelSet m_channels;
};

} // namespace

ButtonList::ButtonList(QObject* parent) : QObject(parent) {}

RangeButtonList::RangeButtonList(QObject* parent) : ButtonList(parent) {}

void RangeButtonList::setFrom(ButtonExpression* from)
{
    NodeUtil::adopt(this, m_from, from);
}

void RangeButtonList::setTo(ButtonExpression* to)
{
    NodeUtil::adopt(this, m_to, to);
}

ButtonsList::ButtonsList(QObject* parent) : ButtonList(parent) {}

void ButtonsList::append(ButtonExpression* item)
{
    if (!item)
        return;
    m_items.append(item);
    item->setParent(this);
}

Exclusive* buildExclusive(const QVector<ButtonList*>& members)
{
    AST* ast = AST::instance();
    if (!ast || members.isEmpty())
        return nullptr;

    if (members.size() == 1) {
        ButtonList* member = members.first();
        if (!member) {
            fail(QT_TRANSLATE_NOOP("QObject", "Wrong exclusive defination"));
            return nullptr;
        }
        if (auto* range = qobject_cast<RangeButtonList*>(member))
            return buildLoneRange(ast, range);
        if (auto* list = qobject_cast<ButtonsList*>(member))
            return buildLoneList(ast, list);
        return nullptr;
    }

    GroupBuilder builder(ast);
    for (ButtonList* member : members) {
        if (!member) {
            fail(QT_TRANSLATE_NOOP("QObject", "Wrong exclusive defination"));
            return nullptr;
        }
        if (auto* range = qobject_cast<RangeButtonList*>(member)) {
            if (!builder.addRange(range))
                return nullptr;
        } else if (auto* list = qobject_cast<ButtonsList*>(member)) {
            if (!builder.addList(list))
                return nullptr;
        }
    }
    return builder.finish();
}
