#pragma once

#include "basictype.h"
#include "numbers.h"
#include "objectpool.h"

#include <atomic>
#include <cmath>
#include <cstring>

// A number of any declared type: one raw double, narrowed by the type code when read.
class Double : public BasicType
{
    Q_OBJECT
    YV_POOLED(Double, PoolId::Double)
public:
    explicit Double(QObject* parent = nullptr);
    Double(int typeCode, double value, QObject* parent = nullptr);

    // The raw number read through the type code. Inline: every read of a variable comes here.
    double value() const { return m_readsRaw ? m_value : narrowNumber(m_value, typeCode()); }
    double rawValue() const { return m_value; }
    // Inline: every number assigned comes here. A variable linked to a device level sends the
    // change there; while no context of the process holds a level link, nothing is asked.
    void setValue(double value)
    {
        m_value = value;
        if (readsAsItIs(typeCode(), value))
            m_readsRaw = true;
        else
            noteReadsRaw();
        if (s_levelLinks.load(std::memory_order_relaxed) != 0)
            tellLevelLinks(value);
    }
    // As setValue, without telling any level link: a kept value coming back from its store.
    void restoreValue(double value)
    {
        m_value = value;
        noteReadsRaw();
    }
    // LevelAssocManager counts the level links it gains (positive) and loses (negative).
    static void countLevelLinks(int change) { s_levelLinks.fetch_add(change, std::memory_order_relaxed); }
    // Back to a fresh 0, without telling anyone (a parameter kept for the next call).
    void clearValue()
    {
        m_value = 0.0;
        m_readsRaw = false;
        setInitialized(false);
    }

    int valueTag() const override { return ValueTag::Double; }
    void write(QDataStream& out) const override;
    void readBody(QDataStream& in) override;
    Double* clone() const override;

private:
    // The usual number: a whole one from 0 to 2^31 - 1, which INTEGER, SINTEGER, LONG and SLONG
    // all hold as it is (a negative zero reads back as 0, so it is left to noteReadsRaw()).
    static bool readsAsItIs(int code, double value)
    {
        // The bits of a double from +0 up order as its value does, and those of a negative one
        // (-0 included) or a NaN lie above the bits of 2^31: one comparison of the bits is
        // 0 <= value < 2^31 without the negative zero.
        quint64 bits;
        std::memcpy(&bits, &value, sizeof bits);
        constexpr quint64 bitsOf2To31 = 0x41E0000000000000ULL;
        return unsigned(code - TypeCode::Integer) <= unsigned(TypeCode::SLong - TypeCode::Integer) &&
               bits < bitsOf2To31 && static_cast<double>(static_cast<qint32>(value)) == value;
    }
    // Sets m_readsRaw for m_value under the current type code.
    void noteReadsRaw();
    // The rest of setValue() while level links stand.
    void tellLevelLinks(double value);

    static std::atomic<int> s_levelLinks;

    double m_value = 0.0;
};

// qobject_cast<Double*> for values, by the kind field.
inline Double* doubleCast(BasicType* value)
{
    return value && value->kind() == BasicType::Kind::Number ? static_cast<Double*>(value) : nullptr;
}

inline const Double* doubleCast(const BasicType* value)
{
    return value && value->kind() == BasicType::Kind::Number ? static_cast<const Double*>(value) : nullptr;
}
