/*
 * Declares a structure of a number and a device, with two concrete kinds that differ in member
 * name, type name and error text. Their channel() and level() accessors both read and write the
 * same first member through numberValue() and setNumber().
 */
#pragma once

#include "structtype.h"

class Device;
class Double;

// What devchan and devlev share: a number member (channel or level) and a DEVICE member.
class DeviceNumberPair : public StructType
{
    Q_OBJECT
public:
    Device* device() const;
    int numberValue() const;

    void write(QDataStream& out) const override;
    void readBody(QDataStream& in) override;

protected:
    DeviceNumberPair(const QString& numberName, const char* builtinTypeName, QObject* parent);
    void setNumber(int value);
    // Called by setNumber() when it refuses a value. It is pure virtual, so the base constructor
    // must not set the number through setNumber().
    virtual void reportNegative() const = 0;
    Double* numberMember() const;
    void copyInto(DeviceNumberPair* copy) const;
};

class DevChan : public DeviceNumberPair
{
    Q_OBJECT
public:
    explicit DevChan(QObject* parent = nullptr);
    int channel() const { return numberValue(); }
    void setChannel(int channel) { setNumber(channel); }
    DevChan* clone() const override;

protected:
    void reportNegative() const override;
};

class DevLev : public DeviceNumberPair
{
    Q_OBJECT
public:
    explicit DevLev(QObject* parent = nullptr);
    int level() const { return numberValue(); }
    void setLevel(int level) { setNumber(level); }
    DevLev* clone() const override;

protected:
    void reportNegative() const override;
};
