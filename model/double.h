#pragma once

#include "basictype.h"
#include "objectpool.h"

// A number of any declared type: one raw double, narrowed by the type code when read.
class Double : public BasicType
{
    Q_OBJECT
    YV_POOLED(Double, PoolId::Double)
public:
    explicit Double(QObject* parent = nullptr);
    Double(int typeCode, double value, QObject* parent = nullptr);

    double value() const;
    double rawValue() const { return m_value; }
    void setValue(double value);

    int valueTag() const override { return ValueTag::Double; }
    void write(QDataStream& out) const override;
    void readBody(QDataStream& in) override;
    Double* clone() const override;

private:
    double m_value = 0.0;
};
