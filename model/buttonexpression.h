#pragma once

#include "node.h"
#include "device.h"
#include "nodetags.h"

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
    Q_OBJECT
public:
    // Item kinds in a program object.
    enum ItemKind : int { ExpressionItem = 1, DeviceItem = 2, OtherItem = 3, NullItem = 4 };

    explicit ButtonExpression(QObject* parent = nullptr);

    // Appends an Expression or a Device and adopts it (a symbol device is not adopted); null
    // and objects of other classes are ignored.
    void addItem(QObject* item);
    int itemCount() const { return m_items.size(); }
    // Null for an index outside 0..itemCount()-1, or for an item that no longer exists.
    QObject* item(int index) const;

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
    QVector<double> deviceChannels() const;

    int tag() const override { return ExpressionTag::Button; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    // Every device the expression names: the device (or array of devices) of a two-item
    // reference, or the devices of a devchan (or devchan array).
    void visitDevices(const std::function<void(const Device*)>& visit) const;

    bool namesOnlyConstants() const;

    QVector<QPointer<QObject>> m_items;
    mutable bool m_targetsKept = false;
    mutable QVector<DeviceAddress> m_keptAddresses;
    mutable QVector<double> m_keptChannels;
};
