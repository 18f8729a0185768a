/*
 * Builds the four records that describe an event to program code. Each constructor first names the
 * record and sets its common attributes, then adds its members in a fixed order. Every member
 * object is created once and reached two ways: by name through the structure, and through the
 * typed pointer the constructor keeps for the accessors.
 */
#include "eventrecords.h"

#include "array.h"
#include "devchan.h"
#include "device.h"
#include "double.h"

namespace {
// Returns the pointer it was given with its type intact, so a single statement adds the member and
// fills the matching field.
template <class T>
T* addRecordMember(StructType* record, const char* name, T* value)
{
    record->addMember(QString::fromLatin1(name), value);
    return value;
}

Array* charArray()
{
    auto* array = new Array;
    array->setTypeCode(TypeCode::Char);
    return array;
}

// Gives all four records the same scope and storage and leaves them writable.
void nameRecord(StructType* record, const char* name)
{
    record->setName(QString::fromLatin1(name));
    record->setScope(Scope::LocalVar);
    record->setStorage(StorageClass::Volatile);
    record->setConstant(false);
}
} // namespace

DataEvent::DataEvent(QObject* parent) : StructType(parent)
{
    nameRecord(this, "DATA");
    m_device = addRecordMember(this, "DEVICE", new Device);
    m_text = addRecordMember(this, "TEXT", charArray());
    // The numeric members start at 0 and the character arrays are created without content.
    m_number = addRecordMember(this, "NUMBER", new Double(TypeCode::Long, 0));
    m_sourceIp = addRecordMember(this, "SOURCEIP", charArray());
    m_sourcePort = addRecordMember(this, "SOURCEPORT", new Double(TypeCode::Long, 0));
}

ButtonEventType::ButtonEventType(QObject* parent) : StructType(parent)
{
    nameRecord(this, "BUTTON");
    m_input = addRecordMember(this, "INPUT", new DevChan);
    m_holdTime = addRecordMember(this, "HOLDTIME", new Double(TypeCode::Long, 0));
    m_sourceDevice = addRecordMember(this, "SOURCEDEV", new Device);
}

LevelEventType::LevelEventType(QObject* parent) : StructType(parent)
{
    nameRecord(this, "LEVEL");
    m_input = addRecordMember(this, "INPUT", new DevLev);
    m_sourceDevice = addRecordMember(this, "SOURCEDEV", new Device);
    // The only member here with the Double type code; the other numbers are Long or Integer.
    m_value = addRecordMember(this, "VALUE", new Double(TypeCode::Double, 0));
}

TimelineEventType::TimelineEventType(QObject* parent) : StructType(parent)
{
    nameRecord(this, "TIMELINE");
    // ID, SEQUENCE and RELATIVE are Integer while TIME and REPETITION are Long, so the type codes
    // must be kept apart when members are added.
    m_id = addRecordMember(this, "ID", new Double(TypeCode::Integer, 0));
    m_sequence = addRecordMember(this, "SEQUENCE", new Double(TypeCode::Integer, 0));
    m_time = addRecordMember(this, "TIME", new Double(TypeCode::Long, 0));
    m_relative = addRecordMember(this, "RELATIVE", new Double(TypeCode::Integer, 0));
    m_repetition = addRecordMember(this, "REPETITION", new Double(TypeCode::Long, 0));
}
