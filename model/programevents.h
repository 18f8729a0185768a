#pragma once

#include <QByteArray>
#include <QtGlobal>

// What happened on a device, as the interpreter dispatches it to the program's handlers. The
// code that raises an event owns it; the dispatcher keeps a clone of the last one.

namespace ProgramEventType {
enum : int {
    Online = 1001,
    String = 1002,
    Push = 1003,
    Release = 1004,
    Hold = 1005,
    Level = 1006,
    Offline = 1007,
    Error = 1008,
    Timeline = 1009,
    Command = 1010,
};
}

class CustomEvent
{
public:
    CustomEvent() = default;
    CustomEvent(int device, int port, int system) : device(device), port(port), system(system) {}
    virtual ~CustomEvent() = default;
    virtual int type() const = 0;
    virtual CustomEvent* clone() const = 0;

    int device = 0;
    int port = 1;
    int system = 0;

protected:
    CustomEvent(const CustomEvent&) = default;
    CustomEvent& operator=(const CustomEvent&) = default;
};

// One class per event type; each clones itself field by field.
template <int Type, class Self>
class ProgramEvent : public CustomEvent
{
public:
    using CustomEvent::CustomEvent;
    int type() const override { return Type; }
    CustomEvent* clone() const override { return new Self(static_cast<const Self&>(*this)); }
};

class OnlineEvent : public ProgramEvent<ProgramEventType::Online, OnlineEvent>
{
public:
    using ProgramEvent::ProgramEvent;
};

class StringEvent : public ProgramEvent<ProgramEventType::String, StringEvent>
{
public:
    using ProgramEvent::ProgramEvent;
    QByteArray text;
};

class PushEvent : public ProgramEvent<ProgramEventType::Push, PushEvent>
{
public:
    using ProgramEvent::ProgramEvent;
    int channel = 0;
};

class ReleaseEvent : public ProgramEvent<ProgramEventType::Release, ReleaseEvent>
{
public:
    using ProgramEvent::ProgramEvent;
    int channel = 0;
};

class HoldEvent : public ProgramEvent<ProgramEventType::Hold, HoldEvent>
{
public:
    using ProgramEvent::ProgramEvent;
    int channel = 0;
    // Tenths of a second held so far.
    int holdCount = 0;
};

class LevelEvent : public ProgramEvent<ProgramEventType::Level, LevelEvent>
{
public:
    using ProgramEvent::ProgramEvent;
    int level = 0;
    int value = 0;
};

class OfflineEvent : public ProgramEvent<ProgramEventType::Offline, OfflineEvent>
{
public:
    using ProgramEvent::ProgramEvent;
};

class ErrorEvent : public ProgramEvent<ProgramEventType::Error, ErrorEvent>
{
public:
    using ProgramEvent::ProgramEvent;
    int errorCode = 0;
};

// Device 0, port = the timeline's id, system 0.
class TimelineEvent : public ProgramEvent<ProgramEventType::Timeline, TimelineEvent>
{
public:
    using ProgramEvent::ProgramEvent;
    int timelineId = 0;
    // 1-based index of the time that fired.
    int sequence = 0;
    qint64 time = 0;
    int relative = 0;
    qint64 repetition = 0;
};

class CommandEvent : public ProgramEvent<ProgramEventType::Command, CommandEvent>
{
public:
    using ProgramEvent::ProgramEvent;
};
