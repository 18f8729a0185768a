/*
 * Gives each clause of an event handler its statement and a tag that tells its kind. The shared
 * base keeps, saves and loads the statement, so a clause without further data overrides only the
 * tag. The hold clause has two more fields and extends both stream methods, calling the base
 * first.
 */
#pragma once

#include "keptparts.h"
#include "node.h"
#include "nodetags.h"

// The clauses of DATA_EVENT and BUTTON_EVENT handlers. Every clause owns one statement; the
// field lives here because SubEventHandler itself carries none.
class BodySubEventHandler : public SubEventHandler
{
public:
    explicit BodySubEventHandler(NodeOwner* parent = nullptr);

    // The getter is const, but the kept statement is asked for with this clause as a non-const
    // owner, hence the cast.
    Statement* statement() const { return m_statement.get(const_cast<BodySubEventHandler*>(this)); }
    void setStatement(Statement* s);

    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    // Set through setStatement() or filled by read(); both pass this clause along.
    KeptStatement m_statement;
};

class OnlineSubEventHandler : public BodySubEventHandler
{
public:
    explicit OnlineSubEventHandler(NodeOwner* parent = nullptr) : BodySubEventHandler(parent) {}
    int tag() const override { return SubHandlerTag::Online; }
};

class StringSubEventHandler : public BodySubEventHandler
{
public:
    explicit StringSubEventHandler(NodeOwner* parent = nullptr) : BodySubEventHandler(parent) {}
    int tag() const override { return SubHandlerTag::String; }
};

class PushSubEventHandler : public BodySubEventHandler
{
public:
    explicit PushSubEventHandler(NodeOwner* parent = nullptr) : BodySubEventHandler(parent) {}
    int tag() const override { return SubHandlerTag::Push; }
};

// HOLD [time, REPEAT]: the time counts ticks of the 100 ms hold timer.
class HoldSubEventHandler : public BodySubEventHandler
{
public:
    explicit HoldSubEventHandler(NodeOwner* parent = nullptr) : BodySubEventHandler(parent) {}
    int tag() const override { return SubHandlerTag::Hold; }

    bool repeat() const { return m_repeat; }
    void setRepeat(bool repeat) { m_repeat = repeat; }
    int holdTime() const { return m_holdTime; }
    void setHoldTime(int ticks) { m_holdTime = ticks; }

    // Both overrides must keep the same field order (statement, flag, time), or a saved clause
    // reads back wrongly.
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    // Until set or read, a hold does not repeat and its time is zero.
    bool m_repeat = false;
    // In ticks, stored as given with no range check: 25 stands for 2.5 seconds.
    int m_holdTime = 0;
};

class ReleaseSubEventHandler : public BodySubEventHandler
{
public:
    explicit ReleaseSubEventHandler(NodeOwner* parent = nullptr) : BodySubEventHandler(parent) {}
    int tag() const override { return SubHandlerTag::Release; }
};

class OfflineSubEventHandler : public BodySubEventHandler
{
public:
    explicit OfflineSubEventHandler(NodeOwner* parent = nullptr) : BodySubEventHandler(parent) {}
    int tag() const override { return SubHandlerTag::Offline; }
};

class OnErrorSubEventHandler : public BodySubEventHandler
{
public:
    explicit OnErrorSubEventHandler(NodeOwner* parent = nullptr) : BodySubEventHandler(parent) {}
    int tag() const override { return SubHandlerTag::OnError; }
};

class CommandSubEventHandler : public BodySubEventHandler
{
public:
    explicit CommandSubEventHandler(NodeOwner* parent = nullptr) : BodySubEventHandler(parent) {}
    int tag() const override { return SubHandlerTag::Command; }
};
