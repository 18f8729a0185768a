#pragma once

#include <QString>
#include <QStringList>

class QDataStream;
class QObject;
class NodeOwner;
class BasicType;
class Device;
class ProgramNode;
class Expression;
class Statement;
class SubEventHandler;

// Reading and writing the nodes of a program object. Readers stop at the first stream error:
// a count is never trusted beyond what the stream still delivers, and nesting deeper than
// MaxNodeDepth marks the stream as corrupt. The compiler refuses a program that would nest
// deeper, and writing stops there too, so no object it writes is refused for its depth.

constexpr int MaxNodeDepth = 1000;

// Counts nesting while a node is read; past MaxNodeDepth the stream is marked corrupt and
// ok() is false, so the caller reads nothing more.
class NodeDepthGuard
{
public:
    explicit NodeDepthGuard(QDataStream& in);
    ~NodeDepthGuard();
    bool ok() const { return m_ok; }

private:
    bool m_ok;
};

// The writing side of the same count: a node that would be read past MaxNodeDepth fails the
// stream instead of being written, so nothing writes an object the reader would refuse.
class NodeWriteDepthGuard
{
public:
    explicit NodeWriteDepthGuard(QDataStream& out);
    ~NodeWriteDepthGuard();
    bool ok() const { return m_ok; }

private:
    bool m_ok;
};

bool streamOk(const QDataStream& in);

// Value nodes: bool present, int tag, payload.
void writeValue(QDataStream& out, const BasicType* value);
BasicType* readValue(QDataStream& in, QObject* parent);

// Node framing of expressions, statements and sub-handlers: bool present, int tag, payload.
void writeExpression(QDataStream& out, const ProgramNode* node);
// Each makes the node of the tag's class with `parent`, then lets it read its payload; an
// unknown tag, or a node of the wrong family, gives null.
Expression* readExpression(QDataStream& in, NodeOwner* parent);
Statement* readStatement(QDataStream& in, NodeOwner* parent);
SubEventHandler* readSubEventHandler(QDataStream& in, NodeOwner* parent);

// Device references: kind 0 a local symbol by name, 1 a global by name, 10 a device payload.
void writeDeviceRef(QDataStream& out, const Device* device);
// A symbol found by name stays owned by the symbol table; a device read from its payload
// becomes a child of `owner`.
Device* readDeviceRef(QDataStream& in, QObject* owner);
// True when the device is a symbol of the context rather than a node of its own.
bool isSymbolDevice(const Device* device);

// A counted list of texts, read without trusting the count for allocation.
QStringList readStringList(QDataStream& in);
void writeStringList(QDataStream& out, const QStringList& list);
