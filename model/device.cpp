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

void reportDevice(const char* text)
{
    if (AST* ast = AST::instance())
        emit ast->error(QCoreApplication::translate("Device", text));
}
} // namespace

Device::Device(QObject* parent) : StructType(parent)
{
    setTypeCode(TypeCode::Device);
    reserveMembers(3);
    addMember(QStringLiteral("NUMBER"), new Double(TypeCode::Integer, 0));
    addMember(QStringLiteral("PORT"), new Double(TypeCode::Integer, 1));
    addMember(QStringLiteral("SYSTEM"), new Double(TypeCode::Integer, 0));
}

Device::Device(const DeviceAddress& address, QObject* parent) : Device(parent)
{
    setAddress(address);
}

Double* Device::part(int index) const
{
    return static_cast<Double*>(members().at(index).second);
}

DeviceAddress Device::address() const
{
    return DeviceAddress(partValue(part(0)), partValue(part(1)), partValue(part(2)));
}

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
    part(0)->setValue(number);
}

void Device::setPort(int port)
{
    if (port < 0) {
        reportDevice(QT_TRANSLATE_NOOP("Device", "Device port id cannot be negative"));
        return;
    }
    part(1)->setValue(port);
}

void Device::setSystem(int system)
{
    if (system < 0) {
        reportDevice(QT_TRANSLATE_NOOP("Device", "Device system number cannot be negative"));
        return;
    }
    part(2)->setValue(system);
}

qint64 Device::number() const
{
    return toInteger(part(0)->value());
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
    copy->setAddress(address());
    return copy;
}
