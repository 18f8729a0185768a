/*
 * Implements structures that pair a non-negative number with a device, held as members 0 and 1 of
 * a StructType. The shared base builds, reads, writes and copies both members, while the two
 * subclasses supply the number's member name, the built-in type name and the error text. All
 * changes to the number pass through setNumber(), which refuses negative values.
 */
#include "devchan.h"

#include "device.h"
#include "double.h"
#include "numbers.h"
#include "programio.h"

#include "interpreter/ast.h"

#include <QCoreApplication>
#include <QDataStream>

DeviceNumberPair::DeviceNumberPair(const QString& numberName, const char* builtinTypeName, QObject* parent)
    : StructType(parent)
{
    // Without an interpreter, or when the name has no type id there, the type code stays as the
    // base constructor left it.
    if (AST* ast = AST::instance()) {
        const int id = ast->customTypeId(QString::fromLatin1(builtinTypeName));
        if (id >= 0)
            setTypeCode(id);
    }
    // The order of these two calls fixes the indexes that numberMember() and device() cast without
    // a check.
    addMember(numberName, new Double(TypeCode::Integer, 0));
    addMember(QStringLiteral("DEVICE"), new Device());
}

Double* DeviceNumberPair::numberMember() const
{
    return static_cast<Double*>(members().at(0).second);
}

Device* DeviceNumberPair::device() const
{
    return static_cast<Device*>(members().at(1).second);
}

int DeviceNumberPair::numberValue() const
{
    return static_cast<int>(toInteger(numberMember()->value()));
}

void DeviceNumberPair::setNumber(int value)
{
    if (value < 0) {
        reportNegative();
        // The number held before is kept, so a refused -1 after 5 still reads 5.
        return;
    }
    numberMember()->setValue(value);
}

void DeviceNumberPair::write(QDataStream& out) const
{
    writeHeader(out);
    out << qint32(numberValue());
    writeValue(out, device());
}

void DeviceNumberPair::readBody(QDataStream& in)
{
    qint32 number = 0;
    in >> number;
    setNumber(number);
    // The value read is only a carrier: its address goes into the existing DEVICE member and the
    // carrier is deleted. Any other kind of value leaves that member unchanged.
    BasicType* value = readValue(in, nullptr);
    if (auto* d = qobject_cast<Device*>(value))
        device()->setAddress(d->address());
    delete value;
}

void DeviceNumberPair::copyInto(DeviceNumberPair* copy) const
{
    copy->copyAttributes(this);
    copy->setNumber(numberValue());
    copy->device()->setAddress(device()->address());
}

DevChan::DevChan(QObject* parent) : DeviceNumberPair(QStringLiteral("CHANNEL"), "devchan", parent) {}

void DevChan::reportNegative() const
{
    if (AST* ast = AST::instance())
        emit ast->error(QCoreApplication::translate("DevChan", "Channel code cannot be less than 0"));
}

DevChan* DevChan::clone() const
{
    auto* copy = new DevChan(cloneParent());
    copyInto(copy);
    return copy;
}

DevLev::DevLev(QObject* parent) : DeviceNumberPair(QStringLiteral("LEVEL"), "devlev", parent) {}

void DevLev::reportNegative() const
{
    if (AST* ast = AST::instance())
        emit ast->error(QCoreApplication::translate("DevLev", "level code cannot be less than 0"));
}

DevLev* DevLev::clone() const
{
    auto* copy = new DevLev(cloneParent());
    copyInto(copy);
    return copy;
}
