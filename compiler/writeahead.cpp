// Routine bodies and event handlers written to their program-object bytes as soon as they are
// complete, so that their nodes can go.
#include "compiler/writeahead.h"

#include "compiler/compilerdriver.h"
#include "compiler/compilermessages.h"
#include "interpreter/ast.h"
#include "model/eventhandlers.h"
#include "model/expressions.h"
#include "model/function.h"
#include "model/keptparts.h"
#include "model/programio.h"
#include "model/statements.h"

#include <QByteArray>
#include <QDataStream>
#include <QVariant>

#include <memory>

namespace {

// Puts the context's compile mode off while a body is read back, and back as it was after: the
// runtime's reading of a body, without the checks that hold only while a source is parsed.
class LoadingMode
{
public:
    explicit LoadingMode(AST* ast) : m_ast(ast), m_compiling(ast && ast->isCompileMode())
    {
        if (m_compiling)
            m_ast->setProperty("compile", false);
    }
    ~LoadingMode()
    {
        if (m_compiling)
            m_ast->setProperty("compile", true);
    }
    LoadingMode(const LoadingMode&) = delete;
    LoadingMode& operator=(const LoadingMode&) = delete;

private:
    AST* m_ast;
    bool m_compiling;
};

// A node of class T from the heap rather than the node arena: the nodes that outlive the body
// around them. A region of the arena goes back to the heap only with its last node, so a few
// lasting nodes among a body's would keep all of its memory.
template <class T> class HeapNode : public T
{
public:
    using T::T;
    static void* operator new(std::size_t size) { return ::operator new(size); }
    static void operator delete(void* memory, std::size_t) { ::operator delete(memory); }
};

// A body held as its program-object bytes. Writing gives the bytes; running reads the body
// back first, once, and from then on runs it as any other block.
class WrittenBody : public HeapNode<CompoundStatement>
{
public:
    WrittenBody(QByteArray bytes, int height) : m_bytes(std::move(bytes)) { setMeasuredHeight(height); }

    void write(QDataStream& out) const override { out.writeRawData(m_bytes.constData(), m_bytes.size()); }

    void execute() override { run(); }
    Flow run() override
    {
        if (!list())
            readBack();
        return CompoundStatement::run();
    }

private:
    void readBack()
    {
        QDataStream in(m_bytes);
        in.setVersion(CompilerDriver::ObjectStreamVersion);
        const LoadingMode loading(AST::instance());
        read(in);
    }

    QByteArray m_bytes;
};

// A handler held as its program-object bytes. The compiler never runs a handler.
class WrittenHandler : public EventHandler
{
public:
    WrittenHandler(int kind, QByteArray bytes, NodeOwner* parent)
        : EventHandler(parent), m_kind(kind), m_bytes(std::move(bytes))
    {
    }

    void handle(CustomEvent*) override {}
    int kind() const override { return m_kind; }
    void write(QDataStream& out) const override { out.writeRawData(m_bytes.constData(), m_bytes.size()); }
    void read(QDataStream&) override {}

private:
    int m_kind;
    QByteArray m_bytes;
};

// A statement of a start section or mainline held as its program-object bytes. The compiler
// never runs those sections; running reads the statement back first, once, as WrittenBody does.
class WrittenStatement : public HeapNode<Statement>
{
public:
    // `bytes` as a list writes the statement: its presence and tag first, then what follows.
    WrittenStatement(int tag, QByteArray bytes, int height) : m_tag(tag), m_bytes(std::move(bytes))
    {
        setMeasuredHeight(height);
    }

    int tag() const override { return m_tag; }
    // The list in front has written the presence and the tag already.
    void write(QDataStream& out) const override
    {
        out.writeRawData(m_bytes.constData() + TagBytes, m_bytes.size() - TagBytes);
    }
    void read(QDataStream&) override {}

    void execute() override { run(); }
    Flow run() override
    {
        // The statement read back is the only child.
        if (!hasChildren())
            readBack();
        auto* read = nodeCast<Statement*>(firstChild());
        return read ? read->run() : Flow::Next;
    }

    static constexpr int TagBytes = 1 + 4;

private:
    void readBack()
    {
        QDataStream in(m_bytes);
        in.setVersion(CompilerDriver::ObjectStreamVersion);
        const LoadingMode loading(AST::instance());
        readStatement(in, this);
    }

    int m_tag;
    QByteArray m_bytes;
};

// The bytes the part takes in the program object; empty when it could not be written.
template <class Part> QByteArray bytesOf(const Part* part)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(CompilerDriver::ObjectStreamVersion);
    part->write(out);
    if (out.status() != QDataStream::Ok)
        return QByteArray();
    // Grown as it was written, it has room for up to twice as many.
    bytes.squeeze();
    return bytes;
}

// A copy from the heap of a parameter's declarator or a part of it: a name, a number, or an
// array's name with its brackets, empty or holding a name or a number. Null for any other
// form, which stays where it is.
Expression* lastingCopy(const Expression* declarator)
{
    if (auto* var = nodeCast<const VarExpression*>(declarator)) {
        auto* copy = new HeapNode<VarExpression>;
        copy->setName(var->name());
        return copy;
    }
    if (auto* number = nodeCast<const ConstExpression*>(declarator)) {
        auto* copy = new HeapNode<ConstExpression>;
        copy->setValue(number->value());
        return copy;
    }
    auto* array = nodeCast<const ArrayExpression*>(declarator);
    if (!array)
        return nullptr;
    std::unique_ptr<Expression> base(lastingCopy(array->base()));
    std::unique_ptr<Expression> index(array->index() ? lastingCopy(array->index()) : nullptr);
    if (!base || (array->index() && !index))
        return nullptr;
    auto* copy = new HeapNode<ArrayExpression>;
    copy->setBase(base.release());
    copy->setIndex(index.release());
    return copy;
}

void moveParametersOut(FunctionArgList* parameters)
{
    if (!parameters)
        return;
    for (FunctionArg* parameter : parameters->args()) {
        // The setter deletes the declarator it replaces.
        if (Expression* copy = lastingCopy(parameter->declarator()))
            parameter->setDeclarator(copy);
    }
}

template <class Routine> void writeBodyAhead(Routine* routine)
{
    // After an error no program object is written: nothing to gain.
    CompoundStatement* body = routine ? routine->body() : nullptr;
    if (!body || errorCount != 0 || dynamic_cast<WrittenBody*>(body))
        return;
    QByteArray bytes = bytesOf(body);
    if (bytes.isEmpty())
        return;
    KeptParts::takeBackDeviceNodes(body);
    // The setter deletes the body it replaces.
    routine->setBody(new WrittenBody(std::move(bytes), body->measuredHeight()));
    moveParametersOut(routine->parameters());
}

} // namespace

Statement* writeAhead(Statement* statement)
{
    AST* ast = AST::instance();
    if (!statement || !ast || errorCount != 0 || nodeCast<BlockItemDefStatement*>(statement))
        return statement;
    // A device that is a local in scope is written by its name, as a local: the whole program
    // is written with none in scope.
    if (ast->isLocalScope() && !ast->visibleLocals().isEmpty())
        return statement;
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(CompilerDriver::ObjectStreamVersion);
        // As the list writes it, so that the bound on nesting counts the same levels.
        writeExpression(out, statement);
        if (out.status() != QDataStream::Ok || bytes.size() <= WrittenStatement::TagBytes)
            return statement;
    }
    bytes.squeeze();
    auto* written = new WrittenStatement(statement->tag(), std::move(bytes), statement->measuredHeight());
    written->setParent(statement->parent());
    KeptParts::takeBackDeviceNodes(statement);
    delete statement;
    return written;
}

EventHandler* writeAhead(EventHandler* handler)
{
    if (!handler || errorCount != 0)
        return handler;
    QByteArray bytes = bytesOf(handler);
    if (bytes.isEmpty())
        return handler;
    auto* written = new WrittenHandler(handler->kind(), std::move(bytes), handler->parent());
    KeptParts::takeBackDeviceNodes(handler);
    delete handler;
    return written;
}

void writeAhead(Function* function)
{
    writeBodyAhead(function);
}

void writeAhead(CallRoutine* routine)
{
    writeBodyAhead(routine);
}
