/*
 * Declares the plain address value used as a key and in event routing, and the device structure
 * that programs hold. A Device converts to and from DeviceAddress through address() and
 * setAddress(), and keeps its parts either as ints or as structure members.
 */
#pragma once

#include "objectpool.h"
#include "structtype.h"

class Double;

// device:port:system; system 0 is this controller.
struct DeviceAddress
{
    int device = 0;
    int port = 1;
    int system = 0;

    // The default address is 0:1:0, the same start values as a new Device.
    DeviceAddress() = default;
    DeviceAddress(int d, int p, int s) : device(d), port(p), system(s) {}

    // Orders by device, then port, then system: 1:2:0 comes before 2:1:0, and 1:1:5 before 1:2:0.
    // It agrees with operator==, since two addresses of which neither is less have all three parts
    // equal.
    bool operator<(const DeviceAddress& o) const
    {
        if (device != o.device)
            return device < o.device;
        if (port != o.port)
            return port < o.port;
        return system < o.system;
    }
    bool operator==(const DeviceAddress& o) const
    {
        return device == o.device && port == o.port && system == o.system;
    }
    bool operator!=(const DeviceAddress& o) const { return !(*this == o); }
};

namespace DeviceRange {
// Both ends of the virtual range belong to it: isVirtual() accepts 32768 and 36863 but not 36864.
enum : int { FirstVirtual = 32768, LastVirtual = 36863, Controller = 5001, MaxId = 46999 };
}

class Device : public StructType
{
    Q_OBJECT
    YV_POOLED(Device, PoolId::Device)
public:
    explicit Device(QObject* parent = nullptr);
    Device(const DeviceAddress& address, QObject* parent = nullptr);

    DeviceAddress address() const;
    void setAddress(const DeviceAddress& address);
    void setNumber(int number);
    void setPort(int port);
    void setSystem(int system);
    qint64 number() const;

    bool isVirtual() const;
    bool isController() const;

    int valueTag() const override { return ValueTag::Device; }
    void write(QDataStream& out) const override;
    void readBody(QDataStream& in) override;
    Device* clone() const override;

    // Payload without the header, shared with device references.
    void writeAddress(QDataStream& out) const;
    void readAddress(QDataStream& in);

protected:
    void makeMembers() const override;

private:
    // The parts as numbers until the members NUMBER, PORT and SYSTEM are made; from then on
    // the members hold them.
    Double* part(int index) const;
    int partOrField(int index) const;
    // Stores without a range check; the public setters turn away negative values first.
    void setPart(int index, int value);

    // Indexed in the order NUMBER, PORT, SYSTEM, which is also the order of the members.
    int m_fields[3] = {0, 1, 0};
    // Mutable because the const makeMembers() sets it when it turns the ints into members.
    mutable bool m_membersMade = false;
};
