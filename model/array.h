#pragma once

#include "basictype.h"
#include "objectpool.h"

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

private:
    BasicType* makeElement(int index);
    void store(int index, BasicType* value);

    std::map<int, BasicType*> m_elements;
    int m_length = 0;
    int m_maxLength = 0;
};
