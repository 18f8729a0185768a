#pragma once

#include "keptparts.h"
#include "node.h"
#include "nodetags.h"
#include "nodeutil.h"

#include <QPointer>
#include <QVector>

class QDataStream;
class CustomEvent;
class Device;
class Expression;
class Statement;
class SubEventHandler;

// One handler of DEFINE_EVENT. The base keeps the three lists the kinds draw on: DATA_EVENT
// uses devices and sub-handlers, BUTTON_EVENT targets and sub-handlers, LEVEL_EVENT and
// TIMELINE_EVENT targets and a statement of their own. Targets and sub-handlers are children
// of the handler; the devices belong to the interpreter context (symbols or literal devices)
// and are only referred to.
class EventHandler : public LastingNode
{
public:
    explicit EventHandler(NodeOwner* parent = nullptr);

    // Runs the clause (or statement) that answers the event, if any; a null event does nothing.
    virtual void handle(CustomEvent* event) = 0;
    virtual int kind() const = 0;
    virtual void write(QDataStream& out) const = 0;
    virtual void read(QDataStream& in) = 0;

    QVector<Expression*> targets() const { return m_targets; }
    // Replaces the targets and adopts every non-null entry.
    void setTargets(const QVector<Expression*>& targets);

    // Null where a device no longer exists.
    QVector<Device*> devices() const;
    // Replaces the devices with a copy of the vector; the devices are not adopted.
    void setDevices(const QVector<Device*>& devices);

    QVector<SubEventHandler*> subHandlers() const { return m_subHandlers; }
    // Replaces the sub-handlers and adopts every non-null entry.
    void setSubHandlers(const QVector<SubEventHandler*>& subHandlers);

protected:
    void writeTargets(QDataStream& out) const;
    // Reads n expression nodes; non-null ones that `keep` accepts become targets.
    void readTargets(QDataStream& in, bool (*keep)(Expression*));
    void writeSubHandlers(QDataStream& out) const;
    void readSubHandlers(QDataStream& in);

    QVector<Expression*> m_targets;
    QVector<QPointer<Device>> m_devices;
    QVector<SubEventHandler*> m_subHandlers;
    NodeUtil::OwnedObjects m_owned;
};

class DataEventHandler : public EventHandler
{
public:
    explicit DataEventHandler(NodeOwner* parent = nullptr);

    void handle(CustomEvent* event) override;

    int kind() const override { return HandlerKind::Data; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;
};

class ButtonEventHandler : public EventHandler
{
public:
    explicit ButtonEventHandler(NodeOwner* parent = nullptr);

    void handle(CustomEvent* event) override;

    int kind() const override { return HandlerKind::Button; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;
};

class LevelEventHandler : public EventHandler
{
public:
    explicit LevelEventHandler(NodeOwner* parent = nullptr);

    void handle(CustomEvent* event) override;

    Statement* statement() const { return m_statement.get(const_cast<LevelEventHandler*>(this)); }
    void setStatement(Statement* s);

    int kind() const override { return HandlerKind::Level; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    KeptStatement m_statement;
};

class TimelineEventHandler : public EventHandler
{
public:
    explicit TimelineEventHandler(NodeOwner* parent = nullptr);

    void handle(CustomEvent* event) override;

    Statement* statement() const { return m_statement.get(const_cast<TimelineEventHandler*>(this)); }
    void setStatement(Statement* s);

    int kind() const override { return HandlerKind::Timeline; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    KeptStatement m_statement;
};

// The handler class of a kind (50 data, 51 button, 52 level, 53 timeline); null otherwise.
EventHandler* createEventHandler(int kind, NodeOwner* parent);
