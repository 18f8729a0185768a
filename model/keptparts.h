#pragma once

#include "statements.h"

#include <QByteArray>

class QDataStream;
class NodeOwner;

// The pieces of a program the runtime holds as their program-object bytes until they first run:
// the bodies of functions and call routines, and the clauses of event handlers. They are most
// of a program's tree, many run rarely or never, and as bytes they take a fraction of the
// memory. Each part is still read in full when the program loads, so a damaged part refuses
// the program as before; it is then deleted. Its first run reads it again from its bytes, as
// it was read at the load: no locals in scope, device names found among the program's own
// globals.
namespace KeptParts {

// While one stands, this thread keeps the parts it reads from `in` as bytes, provided the
// stream's device can go back (a file or a buffer). The version of `in` reads them back.
class Keeping
{
public:
    explicit Keeping(const QDataStream& in);
    ~Keeping();
    Keeping(const Keeping&) = delete;
    Keeping& operator=(const Keeping&) = delete;
};

// True while a kept part is read back: device references then resolve as at the load.
bool readingBack();

// Reads a statement as readStatement() does. While parts are kept it gives null instead and
// leaves the statement's bytes in *kept (empty when there is no statement).
Statement* readStatement(QDataStream& in, NodeOwner* parent, QByteArray* kept);
// The statement of kept bytes, made a child of `parent`; null when they hold none.
Statement* readBack(const QByteArray& kept, NodeOwner* parent);

// Reads the payload of a routine body (a block). While parts are kept the body comes back as
// a KeptBody.
CompoundStatement* readBody(QDataStream& in, NodeOwner* parent);

// A device expression leaves the node naming its device to the context, to outlive it. For a
// part about to be deleted, this moves those nodes back under their expressions, so that they
// go with it.
void takeBackDeviceNodes(const NodeOwner* owner);

} // namespace KeptParts

// A statement field of an event handler or clause (its owner): the statement, or its kept
// bytes until it is first asked for.
class KeptStatement
{
public:
    KeptStatement() = default;
    KeptStatement(const KeptStatement&) = delete;
    KeptStatement& operator=(const KeptStatement&) = delete;

    // Reads a kept statement back first.
    Statement* get(NodeOwner* owner) const
    {
        if (!m_kept.isEmpty())
            readBack(owner);
        return m_statement;
    }
    // Adopts the statement; the one it replaces is deleted, kept bytes dropped.
    void set(NodeOwner* owner, Statement* statement);

    void read(QDataStream& in, NodeOwner* owner);
    void write(QDataStream& out) const;

private:
    void readBack(NodeOwner* owner) const;

    mutable Statement* m_statement = nullptr;
    mutable QByteArray m_kept;
};

// A routine body held as its bytes: it reads itself back on its first run and from then on
// runs as any other block.
class KeptBody : public CompoundStatement
{
public:
    explicit KeptBody(QByteArray bytes, NodeOwner* parent = nullptr);

    void write(QDataStream& out) const override;
    void execute() override { run(); }
    Flow run() override;

private:
    QByteArray m_bytes;
};
