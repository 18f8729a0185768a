/*
 * Implements a device value whose three parts live in plain ints until its structure members are
 * asked for. makeMembers() moves the ints into Double members once, and from then on part access
 * goes to those members. partOrField() and setPart() hide which of the two stores is in force, so
 * the address, stream and clone code works in both states. The public setters refuse negative
 * parts.
 */
#include "device.h"

#include "double.h"
#include "numbers.h"

#include "interpreter/ast.h"

#include <QCoreApplication>
#include <QDataStream>

namespace {
int partValue(Double* d)
{
    return d ? static_cast<int>(toInteger(d->value())) : 0;
}

// Takes text marked with QT_TRANSLATE_NOOP by the caller and translates it only now; without an
// interpreter nothing is reported.
void reportDevice(const char* text)
{
    if (AST* ast = AST::instance())
        emit ast->error(QCoreApplication::translate("Device", text));
}
} // namespace

Device::Device(QObject* parent) : StructType(parent)
{
    setTypeCode(TypeCode::Device);
}

void Device::makeMembers() const
{
    if (m_membersMade)
        return;
    // Set before the members are added, so that a nested call during the adding returns at once
    // and does not add them twice.
    m_membersMade = true;
    auto* self = const_cast<Device*>(this);
    self->reserveMembers(3);
    static const char* const names[3] = {"NUMBER", "PORT", "SYSTEM"};
    for (int i = 0; i < 3; ++i) {
        // As the member made with the device and given each number since would hold it.
        auto* value = new Double(TypeCode::Integer, i == 1 ? 1 : 0);
        value->setValue(m_fields[i]);
        if (isConstant())
            value->setConstant(true);
        self->addMember(QLatin1String(names[i]), value);
    }
}

Device::Device(const DeviceAddress& address, QObject* parent) : Device(parent)
{
    setAddress(address);
}

Double* Device::part(int index) const
{
    return static_cast<Double*>(members().at(index).second);
}

int Device::partOrField(int index) const
{
    if (m_membersMade)
        return partValue(part(index));
    // What the member would read: the number narrowed to an INTEGER.
    return static_cast<int>(toInteger(narrowNumber(m_fields[index], TypeCode::Integer)));
}

// Once the members exist, m_fields is no longer updated, so a direct read of it would give old
// numbers.
void Device::setPart(int index, int value)
{
    if (m_membersMade)
        part(index)->setValue(value);
    else
        m_fields[index] = value;
}

DeviceAddress Device::address() const
{
    return DeviceAddress(partOrField(0), partOrField(1), partOrField(2));
}

// Each part is checked on its own: setting -1:2:3 on 5:1:0 reports the device number and leaves
// 5:2:3.
void Device::setAddress(const DeviceAddress& address)
{
    setNumber(address.device);
    setPort(address.port);
    setSystem(address.system);
}

void Device::setNumber(int number)
{
    if (number < 0) {
        reportDevice(QT_TRANSLATE_NOOP("Device", "Device id cannot be less than 0"));
        return;
    }
    setPart(0, number);
}

void Device::setPort(int port)
{
    if (port < 0) {
        reportDevice(QT_TRANSLATE_NOOP("Device", "Device port id cannot be negative"));
        return;
    }
    setPart(1, port);
}

void Device::setSystem(int system)
{
    if (system < 0) {
        reportDevice(QT_TRANSLATE_NOOP("Device", "Device system number cannot be negative"));
        return;
    }
    setPart(2, system);
}

qint64 Device::number() const
{
    // Reads the member in 64 bits, without the cast to int that address() applies.
    if (m_membersMade)
        return toInteger(part(0)->value());
    return partOrField(0);
}

bool Device::isVirtual() const
{
    const qint64 n = number();
    return n >= DeviceRange::FirstVirtual && n <= DeviceRange::LastVirtual;
}

bool Device::isController() const
{
    return number() == DeviceRange::Controller;
}

void Device::writeAddress(QDataStream& out) const
{
    const DeviceAddress a = address();
    out << qint32(a.device) << qint32(a.port) << qint32(a.system);
}

void Device::readAddress(QDataStream& in)
{
    // The stream holds three 32-bit integers. If it ends early QDataStream gives zeros, so a
    // missing port reads as 0 and not as the default 1.
    qint32 number = 0, port = 0, system = 0;
    in >> number >> port >> system;
    setNumber(number);
    setPort(port);
    setSystem(system);
}

void Device::write(QDataStream& out) const
{
    writeHeader(out);
    writeAddress(out);
}

void Device::readBody(QDataStream& in)
{
    readAddress(in);
}

Device* Device::clone() const
{
    auto* copy = new Device(cloneParent());
    copy->copyAttributes(this);
    // Copying by address works whether or not either object has its members yet.
    copy->setAddress(address());
    return copy;
}
