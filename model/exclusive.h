#pragma once

#include "node.h"
#include "nodetags.h"

#include <QObject>
#include <QPointer>
#include <QVector>

class QDataStream;
class Device;

// A DEFINE_MUTUALLY_EXCLUSIVE group of channels of one device. The device is a symbol or a
// literal device of the interpreter context; the group only refers to it.
class Exclusive : public QObject, public NodeOwner
{
    Q_OBJECT
public:
    explicit Exclusive(QObject* parent = nullptr);

    Device* device() const { return m_device.data(); }
    void setDevice(Device* device) { m_device = device; }

    virtual int kind() const = 0;
    // The device reference; subclasses follow with their own fields.
    virtual void write(QDataStream& out) const;
    virtual void read(QDataStream& in);
    // Whether the group holds the channel of that device number.
    virtual bool contains(int device, int channel) const = 0;

protected:
    // Only the device number keys a group (port and system are not compared); a virtual
    // device stands for the members of its combine groups.
    bool isGroupOf(int device) const;

private:
    QPointer<Device> m_device;
};

// Channels first..last; a range with first above last holds nothing.
class RangeExclusive : public Exclusive
{
    Q_OBJECT
public:
    explicit RangeExclusive(QObject* parent = nullptr);

    int first() const { return m_first; }
    int last() const { return m_last; }
    void setRange(int first, int last);

    int kind() const override { return ExclusiveKind::Range; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;
    bool contains(int device, int channel) const override;

private:
    int m_first = 0;
    int m_last = 0;
};

// An explicit channel list, always in ascending order (membership is a binary search);
// duplicates stay.
class ButtonsExclusive : public Exclusive
{
    Q_OBJECT
public:
    explicit ButtonsExclusive(QObject* parent = nullptr);

    QVector<int> channels() const { return m_channels; }
    void setChannels(const QVector<int>& channels);
    void addChannel(int channel);

    int kind() const override { return ExclusiveKind::Buttons; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;
    bool contains(int device, int channel) const override;

private:
    QVector<int> m_channels;
};

// The group class of a kind (50 range, 51 list); null otherwise.
Exclusive* createExclusive(int kind, QObject* parent);
