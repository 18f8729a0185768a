/*
 * Keeps lists of combined device addresses and answers which addresses one of them stands for.
 * Groups enter through addGroup or load, and both place members with addMember, so virtual ones
 * stand in front either way. A lookup goes from resolve to expand, which scans the groups with
 * deviceAddressEquals. The layout shared by save and load is a group count, then per group a
 * member count and three 32-bit numbers per member.
 */
#include "devicecombinemanager.h"

#include "ast.h"

#include "model/programio.h"

#include <QDataStream>

#include <algorithm>

namespace {
bool isVirtualNumber(int number)
{
    return number >= DeviceRange::FirstVirtual && number <= DeviceRange::LastVirtual;
}

void addMember(DeviceCombineManager::Group& group, const DeviceAddress& address)
{
    if (isVirtualNumber(address.device))
        group.prepend(address);
    else
        group.append(address);
}
} // namespace

DeviceCombineManager::DeviceCombineManager(QObject* parent) : QObject(parent) {}

void DeviceCombineManager::addGroup(const QVector<Device*>& devices)
{
    if (devices.isEmpty())
        return;
    Group group;
    for (const Device* device : devices) {
        if (device)
            addMember(group, device->address());
    }
    m_groups.append(group);
}

void DeviceCombineManager::expand(const Device* device, QVector<DeviceAddress>& list) const
{
    if (device)
        expand(device->address(), list);
}

void DeviceCombineManager::resolve(const DeviceAddress& address, QVector<DeviceAddress>& list) const
{
    // One level only: a virtual member found in a group is appended as it stands, not expanded in
    // turn.
    if (isVirtualNumber(address.device))
        expand(address, list);
    else
        list.append(address);
}

void DeviceCombineManager::expand(const DeviceAddress& address, QVector<DeviceAddress>& list) const
{
    for (const Group& group : m_groups) {
        // Membership is settled first, since the address may stand behind members that would
        // already have been appended.
        bool inGroup = false;
        for (const DeviceAddress& member : group) {
            if (deviceAddressEquals(member, address)) {
                inGroup = true;
                break;
            }
        }
        if (!inGroup)
            continue;
        for (const DeviceAddress& member : group) {
            if (!deviceAddressEquals(member, address))
                list.append(member);
        }
    }
}

void DeviceCombineManager::removeDevices(const QVector<Device*>& devices)
{
    for (const Device* device : devices) {
        if (!device || device->isVirtual())
            continue;
        const DeviceAddress address = device->address();
        for (Group& group : m_groups) {
            for (int i = 0; i < group.size(); ++i) {
                if (deviceAddressEquals(group.at(i), address)) {
                    // The loop ends here because i now names the member that moved up.
                    group.remove(i);
                    break;
                }
            }
        }
    }
    // A virtual device whose only partner was removed leaves a group of one, which combines
    // nothing.
    m_groups.erase(
        std::remove_if(m_groups.begin(), m_groups.end(), [](const Group& group) { return group.size() < 2; }),
        m_groups.end());
}

void DeviceCombineManager::clear()
{
    m_groups.clear();
}

void DeviceCombineManager::load(QDataStream& in)
{
    qint32 groupCount = 0;
    in >> groupCount;
    // Groups read are added to those already held. A failed read ends both loops, whatever the
    // counts promised.
    for (qint32 g = 0; g < groupCount && streamOk(in); ++g) {
        Group group;
        qint32 memberCount = 0;
        in >> memberCount;
        for (qint32 m = 0; m < memberCount && streamOk(in); ++m) {
            qint32 device = 0, port = 0, system = 0;
            in >> device >> port >> system;
            if (streamOk(in))
                addMember(group, DeviceAddress(device, port, system));
        }
        // A group cut short by a failed read is dropped whole.
        if (streamOk(in))
            m_groups.append(group);
    }
}

void DeviceCombineManager::save(QDataStream& out) const
{
    out << qint32(m_groups.size());
    for (const Group& group : m_groups) {
        out << qint32(group.size());
        for (const DeviceAddress& member : group)
            out << qint32(member.device) << qint32(member.port) << qint32(member.system);
    }
}
