#pragma once

#include "basictype.h"
#include "numbers.h"
#include "objectpool.h"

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
    void setValue(double value);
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
    // Sets m_readsRaw for m_value under the current type code.
    void noteReadsRaw();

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
