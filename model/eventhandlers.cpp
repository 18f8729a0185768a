/*
 * Builds the four event handler kinds, replaces their child lists and moves their parts to and
 * from a stream. The base class holds the list handling and the shared read and write helpers;
 * each kind calls the helpers it needs, in the same order in read() as in write(), because the
 * stream carries no field names. Reading collects entries in a local list and then goes through
 * the public setter, so loaded and assigned parts follow the same ownership rules.
 * createEventHandler() picks the class from its kind number.
 */
#include "eventhandlers.h"

#include "buttonexpression.h"
#include "device.h"
#include "nodeutil.h"
#include "programio.h"

#include <QDataStream>

namespace {
// Replaces an owned list: adopts the new entries, deletes old ones the list no longer holds.
template <class T> void replaceChildren(NodeOwner* owner, QVector<T*>& field, const QVector<T*>& value)
{
    // The copy keeps the old entries reachable once the field is overwritten. With old [A, B] and
    // new [B, C], B and C are parented to the owner and then only A is deleted, since B is still
    // in the new list. An old entry that has meanwhile moved to another parent is left alone.
    const QVector<T*> old = field;
    field = value;
    for (T* item : value) {
        if (item)
            item->setParent(owner);
    }
    for (T* item : old) {
        if (item && !value.contains(item) && item->parent() == owner)
            delete item;
    }
}

bool isButtonTarget(Expression* e)
{
    return nodeCast<ButtonExpression*>(e) != nullptr;
}

// The filter for handlers that take whatever expression was stored; readTargets() calls its filter
// without a null check, so one must be passed.
bool isAnyTarget(Expression*)
{
    return true;
}
} // namespace

// EventHandler

EventHandler::EventHandler(NodeOwner* parent) : LastingNode(parent) {}

void EventHandler::setTargets(const QVector<Expression*>& targets)
{
    replaceChildren(this, m_targets, targets);
}

QVector<Device*> EventHandler::devices() const
{
    // Null entries stay in place, so the result has the same length and order as the stored list.
    QVector<Device*> result;
    for (const QPointer<Device>& device : m_devices)
        result.append(device.data());
    return result;
}

void EventHandler::setDevices(const QVector<Device*>& devices)
{
    m_devices.clear();
    for (Device* device : devices)
        m_devices.append(device);
}

void EventHandler::setSubHandlers(const QVector<SubEventHandler*>& subHandlers)
{
    replaceChildren(this, m_subHandlers, subHandlers);
}

void EventHandler::writeTargets(QDataStream& out) const
{
    // Null entries are counted and written too, so the count agrees with the number of nodes that
    // follow.
    out << qint32(m_targets.size());
    for (const Expression* e : m_targets)
        writeExpression(out, e);
}

void EventHandler::readTargets(QDataStream& in, bool (*keep)(Expression*))
{
    QVector<Expression*> targets;
    const qint32 count = NodeUtil::readInt(in);
    // A failed stream ends the loop early, and the targets read up to then are still installed. A
    // zero or negative count reads nothing and leaves the handler with no targets.
    for (qint32 i = 0; i < count && streamOk(in); ++i) {
        Expression* e = readExpression(in, this);
        // A rejected node has already been read in full, so the stream stands at the next one; it
        // is deleted here because no list will hold it.
        if (e && keep(e))
            targets.append(e);
        else
            delete e;
    }
    setTargets(targets);
}

void EventHandler::writeSubHandlers(QDataStream& out) const
{
    out << qint32(m_subHandlers.size());
    for (const SubEventHandler* s : m_subHandlers)
        writeExpression(out, s);
}

void EventHandler::readSubHandlers(QDataStream& in)
{
    QVector<SubEventHandler*> subHandlers;
    const qint32 count = NodeUtil::readInt(in);
    for (qint32 i = 0; i < count && streamOk(in); ++i) {
        // Null results are dropped, so the list can end up shorter than the stored count.
        if (SubEventHandler* s = readSubEventHandler(in, this))
            subHandlers.append(s);
    }
    setSubHandlers(subHandlers);
}

// DataEventHandler

DataEventHandler::DataEventHandler(NodeOwner* parent) : EventHandler(parent) {}

void DataEventHandler::write(QDataStream& out) const
{
    out << qint32(m_devices.size());
    for (const QPointer<Device>& device : m_devices)
        writeDeviceRef(out, device.data());
    writeSubHandlers(out);
}

void DataEventHandler::read(QDataStream& in)
{
    // Mirrors write(): the device count, the references, then the sub-handlers. Devices that come
    // back null are skipped.
    QVector<Device*> devices;
    const qint32 count = NodeUtil::readInt(in);
    for (qint32 i = 0; i < count && streamOk(in); ++i) {
        if (Device* device = readDeviceRef(in, NodeUtil::contextOwner(nullptr))) {
            // Without a context a device read from its payload has no owner but this.
            if (!device->parent())
                m_owned.take(device);
            devices.append(device);
        }
    }
    setDevices(devices);
    readSubHandlers(in);
}

// ButtonEventHandler

ButtonEventHandler::ButtonEventHandler(NodeOwner* parent) : EventHandler(parent) {}

void ButtonEventHandler::write(QDataStream& out) const
{
    writeTargets(out);
    writeSubHandlers(out);
}

void ButtonEventHandler::read(QDataStream& in)
{
    readTargets(in, isButtonTarget);
    readSubHandlers(in);
}

// LevelEventHandler

LevelEventHandler::LevelEventHandler(NodeOwner* parent) : EventHandler(parent) {}

void LevelEventHandler::setStatement(Statement* s)
{
    m_statement.set(this, s);
}

void LevelEventHandler::write(QDataStream& out) const
{
    writeTargets(out);
    m_statement.write(out);
}

void LevelEventHandler::read(QDataStream& in)
{
    readTargets(in, isButtonTarget);
    m_statement.read(in, this);
}

// TimelineEventHandler

TimelineEventHandler::TimelineEventHandler(NodeOwner* parent) : EventHandler(parent) {}

void TimelineEventHandler::setStatement(Statement* s)
{
    m_statement.set(this, s);
}

void TimelineEventHandler::write(QDataStream& out) const
{
    writeTargets(out);
    m_statement.write(out);
}

void TimelineEventHandler::read(QDataStream& in)
{
    // The timeline identifiers may be any expression.
    readTargets(in, isAnyTarget);
    m_statement.read(in, this);
}

// No write() here stores the kind, so the caller must know it before it can create the handler and
// call read(). An unknown kind gives null, which the caller has to check.
EventHandler* createEventHandler(int kind, NodeOwner* parent)
{
    switch (kind) {
    case HandlerKind::Data:
        return new DataEventHandler(parent);
    case HandlerKind::Button:
        return new ButtonEventHandler(parent);
    case HandlerKind::Level:
        return new LevelEventHandler(parent);
    case HandlerKind::Timeline:
        return new TimelineEventHandler(parent);
    default:
        return nullptr;
    }
}
