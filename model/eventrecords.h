/*
 * Declares four structure types whose members can be reached both by name, as the base class
 * offers, and through typed accessors. The accessors let C++ code get at a member without a lookup
 * by name or a cast. Each class only adds pointers set by its constructor; the structure behaviour
 * comes from StructType.
 */
#pragma once

#include "objectpool.h"
#include "structtype.h"

// Forward declarations are enough because the accessors only pass pointers on; code that uses a
// member needs its full header.
class Array;
class DevChan;
class DevLev;
class Device;
class Double;

// The structures a handler's body sees as DATA, BUTTON, LEVEL and TIMELINE. They clone into
// plain structures with the same members.

class DataEvent : public StructType
{
    Q_OBJECT
    YV_POOLED(DataEvent, PoolId::DataEvent)
public:
    explicit DataEvent(QObject* parent = nullptr);

    // The accessors hand out the member object, not a copy, and it can be modified even through a
    // const record.
    Device* device() const { return m_device; }
    Array* text() const { return m_text; }
    Double* number() const { return m_number; }
    Array* sourceIp() const { return m_sourceIp; }
    Double* sourcePort() const { return m_sourcePort; }

private:
    // These pointers have no default values, so the constructor must assign each one; a field
    // added here needs a matching line there.
    Device* m_device;
    Array* m_text;
    Double* m_number;
    Array* m_sourceIp;
    Double* m_sourcePort;
};

class ButtonEventType : public StructType
{
    Q_OBJECT
    YV_POOLED(ButtonEventType, PoolId::ButtonEventType)
public:
    explicit ButtonEventType(QObject* parent = nullptr);

    DevChan* input() const { return m_input; }
    Double* holdTime() const { return m_holdTime; }
    Device* sourceDevice() const { return m_sourceDevice; }

private:
    DevChan* m_input;
    Double* m_holdTime;
    Device* m_sourceDevice;
};

// Differs from the button record in its input, a DevLev instead of a DevChan, and in carrying a
// value instead of a hold time.
class LevelEventType : public StructType
{
    Q_OBJECT
    YV_POOLED(LevelEventType, PoolId::LevelEventType)
public:
    explicit LevelEventType(QObject* parent = nullptr);

    DevLev* input() const { return m_input; }
    Device* sourceDevice() const { return m_sourceDevice; }
    Double* value() const { return m_value; }

private:
    DevLev* m_input;
    Device* m_sourceDevice;
    Double* m_value;
};

// Consists of numbers alone; no device is recorded.
class TimelineEventType : public StructType
{
    Q_OBJECT
    YV_POOLED(TimelineEventType, PoolId::TimelineEventType)
public:
    explicit TimelineEventType(QObject* parent = nullptr);

    Double* id() const { return m_id; }
    Double* sequence() const { return m_sequence; }
    Double* time() const { return m_time; }
    Double* relative() const { return m_relative; }
    Double* repetition() const { return m_repetition; }

private:
    Double* m_id;
    Double* m_sequence;
    Double* m_time;
    Double* m_relative;
    Double* m_repetition;
};
