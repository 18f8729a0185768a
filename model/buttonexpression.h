#pragma once

#include "node.h"
#include "device.h"
#include "nodetags.h"
#include "nodeutil.h"

#include <QPointer>
#include <QVector>

#include <functional>

class Device;

// [device, channel] references of ON/OFF, button targets and handler targets. An item is an
// Expression or a Device. Items are children of the expression, except devices that are
// symbols of the context: those stay with the symbol table, so an item can vanish with its
// symbol and is then written as a null item.
class ButtonExpression : public BoolExpression
{
public:
    // Item kinds in a program object.
    enum ItemKind : int { ExpressionItem = 1, DeviceItem = 2, OtherItem = 3, NullItem = 4 };

    explicit ButtonExpression(NodeOwner* parent = nullptr);

    // Appends an Expression or a Device and adopts it (a symbol device is not adopted); null
    // is ignored.
    void addItem(Expression* expression);
    void addItem(Device* device);
    int itemCount() const { return m_items.size(); }
    // The item at `index` when it is an expression, or a device; null for an index outside
    // 0..itemCount()-1, for an item of the other kind, or for a device that no longer exists.
    Expression* expressionItem(int index) const;
    Device* deviceItem(int index) const;

    // The state of the one channel named, asked of its panel or of the controller's ports
    // each time; waits for the answer in a local event loop, where other program code may
    // run. Naming several devices or channels, or none, is false without a query.
    bool evaluateBool() override;

    // The devices the reference names, as new clones the caller owns.
    QVector<Device*> devices() const;
    // The addresses of devices(), without making device objects (event matching asks this
    // of every handler for every button and level event).
    QVector<DeviceAddress> deviceAddresses() const;
    // deviceAddresses() and deviceChannels() for event matching. Targets that name only
    // constants (device definitions, literal devices and numbers) are evaluated once and
    // kept: every event asks every handler, and the answer cannot change.
    void matchTargets(QVector<DeviceAddress>& addresses, QVector<double>& channels) const;
    // The channel (or level) numbers it names, each a whole number.
    QVector<double> deviceChannels() const { return channelNumbers(true); }
    // The same numbers as the reference gives them, before each is taken as a whole number: a
    // definition that wants whole channels refuses a fraction rather than cut it.
    QVector<double> writtenChannels() const { return channelNumbers(false); }

    int tag() const override { return ExpressionTag::Button; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    // Every device the expression names: the device (or array of devices) of a two-item
    // reference, or the devices of a devchan (or devchan array).
    void visitDevices(const std::function<void(const Device*)>& visit) const;

    bool namesOnlyConstants() const;
    // deviceChannels() when whole, else writtenChannels().
    QVector<double> channelNumbers(bool whole) const;

    // One of the two is set when the item is made; a symbol device may vanish later.
    struct Item
    {
        Expression* expression = nullptr;
        QPointer<Device> device;
    };

    QVector<Item> m_items;
    NodeUtil::OwnedObjects m_ownedDevices;
    mutable bool m_targetsKept = false;
    mutable QVector<DeviceAddress> m_keptAddresses;
    mutable QVector<double> m_keptChannels;
};
