#pragma once

#include "node.h"

#include <QDataStream>
#include <QObject>
#include <QPointer>
#include <QVector>

// Ownership and reading helpers shared by the node classes of the program tree.
namespace NodeUtil {

// Puts `value` into `field` and adopts it. The node it replaces is deleted when `owner` held
// it; the new value is adopted first, so a value taken from inside the old node survives.
template <class Owner, class T> void adopt(Owner* owner, T*& field, T* value)
{
    T* old = field;
    field = value;
    if (value)
        value->setParent(owner);
    if (old && old != value && old->parent() == owner)
        delete old;
}

// A place in a program object that admits one class only keeps the node read there when it
// is of that class; anything else is dropped and the place stays empty.
template <class T> T* keepIf(ProgramNode* node)
{
    T* kept = nodeCast<T*>(node);
    if (!kept)
        delete node;
    return kept;
}

// Devices and device nodes that outlive the node naming them belong to the interpreter
// context; without one (tools, tests) they stay with `fallback`.
QObject* contextOwner(QObject* fallback);

// The owner of nodes that outlive the node naming them (see contextOwner).
NodeOwner* nodeContextOwner(NodeOwner* fallback);

// The QObjects a node owns (devices read into it): a node is no QObject, so it cannot be their
// parent. Each is deleted with the node unless it has found a parent of its own by then.
class OwnedObjects
{
public:
    OwnedObjects() = default;
    OwnedObjects(const OwnedObjects&) = delete;
    OwnedObjects& operator=(const OwnedObjects&) = delete;
    ~OwnedObjects();

    // Takes `object` from its parent, if it has one.
    void take(QObject* object);

private:
    QVector<QPointer<QObject>> m_objects;
};

// Emits a message of the program model on the interpreter context, when there is one.
void reportError(const QString& text);

inline qint32 readInt(QDataStream& in)
{
    qint32 value = 0;
    in >> value;
    return value;
}

inline bool readBool(QDataStream& in)
{
    bool value = false;
    in >> value;
    return value;
}

inline QString readText(QDataStream& in)
{
    QString value;
    in >> value;
    return value;
}

} // namespace NodeUtil
