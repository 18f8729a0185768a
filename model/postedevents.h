#pragma once

#include "inputshare.h"
#include "objectpool.h"
#include "threadhandover.h"

#include <QEvent>

class Statement;

// Work moved into the interpreter thread as Qt events posted to the interpreter context.
namespace PostedEventType {
enum : int {
    ButtonPressed = 1011,
    ButtonReleased = 1012,
    ExecStatement = 1013,
    LevelChange = 1014,
    // Input waits in the context's turns (AST::postInput).
    InputWaiting = 1015
};
}

// Input posted from a connection thread reaches the program's thread through Qt's event queue:
// the poster hands the event over and the program takes it (see threadhandover.h).
inline void handOverPostedInput(QEvent* event)
{
    handOver(event);
}
inline void takeOverPostedInput(QEvent* event)
{
    takeOver(event);
}

// Connection threads post these at high priority; their blocks come from pools shared with
// those threads.
class ButtonPressedEvent : public QEvent
{
    YV_POOLED(ButtonPressedEvent, PoolId::ButtonPressedEvent)
public:
    ButtonPressedEvent() : QEvent(QEvent::Type(PostedEventType::ButtonPressed)) {}
    quint16 device = 0;
    int channel = 0;
    // Its source's share, given back once the program took the event.
    InputTicket ticket;
};

class ButtonReleasedEvent : public QEvent
{
    YV_POOLED(ButtonReleasedEvent, PoolId::ButtonReleasedEvent)
public:
    ButtonReleasedEvent() : QEvent(QEvent::Type(PostedEventType::ButtonReleased)) {}
    quint16 device = 0;
    int channel = 0;
    // Its source's share, given back once the program took the event.
    InputTicket ticket;
};

class ButtonLevelChangeEvent : public QEvent
{
    YV_POOLED(ButtonLevelChangeEvent, PoolId::ButtonLevelChangeEvent)
public:
    ButtonLevelChangeEvent() : QEvent(QEvent::Type(PostedEventType::LevelChange)) {}
    quint16 device = 0;
    int level = 0;
    int value = 0;
    InputTicket ticket;
};

// One mainline statement, posted at low priority every pass. The interpreter thread alone
// makes and deletes them, ten times a second per statement, so one freed block is kept for
// the next.
class ExecStatementEvent : public QEvent
{
public:
    explicit ExecStatementEvent(Statement* statement = nullptr)
        : QEvent(QEvent::Type(PostedEventType::ExecStatement)), statement(statement)
    {
    }
    Statement* statement;

    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size);
    // The block kept for the next event, for tests.
    static const void* spareBlock();
};
