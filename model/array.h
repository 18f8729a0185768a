#pragma once

#include "basictype.h"
#include "objectpool.h"

#include <functional>
#include <map>

// Arrays and strings (CHAR arrays). Elements are kept by 1-based index and made on first use
// inside the bounds.
class Array : public BasicType
{
    Q_OBJECT
    YV_POOLED(Array, PoolId::Array)
public:
    explicit Array(QObject* parent = nullptr);
    ~Array() override;

    void setTypeCode(int code) override;

    BasicType* element(int index);
    // The element stored at index, without making one.
    BasicType* storedElement(int index) const;
    void setElement(int index, BasicType* value);
    const std::map<int, BasicType*>& elements() const { return m_elements; }

    int length() const { return m_length; }
    void setLength(int length);
    // The declared size, or the current length when none is declared.
    int maxLength() const { return m_maxLength != 0 ? m_maxLength : m_length; }
    int declaredMaxLength() const { return m_maxLength; }
    void setMaxLength(int maxLength);
    void clear();

    // Appends one CHAR element per byte (a byte held as a signed 8-bit number).
    void appendBytes(const QByteArray& bytes);

    int valueTag() const override { return ValueTag::Array; }
    void write(QDataStream& out) const override;
    void readBody(QDataStream& in) override;
    Array* clone() const override;

    // What element(i) of a clone() gives for i = 1..length(), read from this array without
    // making anything: number(i, value) for each i at which the clone's element is a number, in
    // index order. A missing element inside maxLength() counts as the one the clone would make
    // there. False when clonesQuietly(this) is not so: what was handed to number() is then no
    // reading of the clone and the clone has to be made after all.
    bool readCloneNumbers(const std::function<void(int, double)>& number) const;

private:
    BasicType* makeElement(int index);
    void store(int index, BasicType* value);

    std::map<int, BasicType*> m_elements;
    int m_length = 0;
    int m_maxLength = 0;
};

// Whether value->clone(), and reading the copy's elements, happen without anything seen outside
// the copy: no message (a type code not built in, a negative array size, a bad device address).
// Only numbers, devices and arrays of them can be quiet. Reading a quiet value in place gives exactly what reading its clone gives.
bool clonesQuietly(const BasicType* value);

// qobject_cast<Array*> for values, by the kind field.
inline Array* arrayCast(BasicType* value)
{
    return value && value->kind() == BasicType::Kind::List ? static_cast<Array*>(value) : nullptr;
}

inline const Array* arrayCast(const BasicType* value)
{
    return value && value->kind() == BasicType::Kind::List ? static_cast<const Array*>(value) : nullptr;
}
