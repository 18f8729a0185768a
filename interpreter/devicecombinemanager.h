#pragma once

#include "model/device.h"

#include <QObject>
#include <QVector>

class QDataStream;

// DEFINE_COMBINE groups: a virtual device combined with real devices. Each group is an
// ordered list of addresses with the virtual members at the front; groups stay in creation
// order.
class DeviceCombineManager : public QObject
{
    Q_OBJECT
public:
    using Group = QVector<DeviceAddress>;

    explicit DeviceCombineManager(QObject* parent = nullptr);

    const QVector<Group>& groups() const { return m_groups; }

    // A new group of the non-null devices' addresses, in list order, each virtual device put
    // in front (so of several virtual devices the last stands first). An empty list adds
    // nothing. The devices themselves are not kept.
    void addGroup(const QVector<Device*>& devices);
    // Appends, for every group holding the address, the other members of that group; groups in
    // creation order, repeats kept.
    void expand(const DeviceAddress& address, QVector<DeviceAddress>& list) const;
    void expand(const Device* device, QVector<DeviceAddress>& list) const;
    // The addresses a device stands for: a virtual device the members of its groups (none
    // when it is in no group), any other device its own address.
    void resolve(const DeviceAddress& address, QVector<DeviceAddress>& list) const;
    // Takes each non-virtual device out of every group (its first equal member), then drops
    // the groups left with fewer than two members.
    void removeDevices(const QVector<Device*>& devices);
    void clear();

    void load(QDataStream& in);
    void save(QDataStream& out) const;

private:
    QVector<Group> m_groups;
};
