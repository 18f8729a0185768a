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

#include <QBuffer>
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

// Statements of a start section or mainline held as their program-object bytes, one after the
// other as a list writes them (each with its presence and tag). They stand in the section's
// list as one entry, which a SectionList writes as the statements it holds. The compiler never
// runs those sections; running reads them back first, once, as WrittenBody does.
class WrittenRun : public HeapNode<Statement>
{
public:
    // A statement that would take a run past this begins the next one: the last run of a
    // section is left with room to grow, up to as much as it holds.
    static constexpr int Room = 64 * 1024;

    int count() const { return m_count; }
    bool fits(int size) const { return m_count == 0 || m_bytes.size() + size <= Room; }
    void add(const QByteArray& statement)
    {
        m_bytes.append(statement);
        ++m_count;
    }
    void close() { m_bytes.squeeze(); }

    // Written only by a SectionList, which counts the statements it holds.
    int tag() const override { return StatementTag::List; }
    void write(QDataStream& out) const override { out.writeRawData(m_bytes.constData(), m_bytes.size()); }
    void read(QDataStream&) override {}

    void execute() override { run(); }
    Flow run() override
    {
        // The statements read back are the only child.
        if (!hasChildren())
            readBack();
        auto* list = nodeCast<StatementList*>(firstChild());
        return list ? list->run() : Flow::Next;
    }

private:
    void readBack()
    {
        QDataStream in(m_bytes);
        in.setVersion(CompilerDriver::ObjectStreamVersion);
        const LoadingMode loading(AST::instance());
        auto* list = new StatementList(this);
        for (int i = 0; i < m_count && in.status() == QDataStream::Ok; ++i) {
            Statement* statement = readStatement(in, list);
            if (statement && !list->append(statement))
                delete statement;
        }
    }

    QByteArray m_bytes;
    int m_count = 0;
};

// Writes one statement after another to the same buffer, as a list writes each.
class StatementScratch
{
public:
    StatementScratch()
    {
        m_buffer.open(QIODevice::WriteOnly);
        m_out.setDevice(&m_buffer);
        m_out.setVersion(CompilerDriver::ObjectStreamVersion);
    }

    // The statement's bytes, until the next one is written; empty when it could not be written.
    const QByteArray& write(const Statement* statement)
    {
        m_buffer.seek(0);
        m_out.resetStatus();
        // As the list writes it, so that the bound on nesting counts the same levels.
        writeExpression(m_out, statement);
        if (m_out.status() != QDataStream::Ok)
            m_written.clear();
        else
            m_written = QByteArray::fromRawData(m_bytes.constData(), int(m_buffer.pos()));
        return m_written;
    }

private:
    QByteArray m_bytes;
    QBuffer m_buffer{&m_bytes};
    QDataStream m_out;
    QByteArray m_written;
};

// The list of a start section or mainline: writes each run as the statements it holds.
class SectionList : public HeapNode<StatementList>
{
public:
    using HeapNode<StatementList>::HeapNode;

    void write(QDataStream& out) const override
    {
        qint32 count = 0;
        for (const Statement* statement : statements()) {
            const auto* run = dynamic_cast<const WrittenRun*>(statement);
            count += run ? run->count() : 1;
        }
        out << count;
        for (const Statement* statement : statements()) {
            if (const auto* run = dynamic_cast<const WrittenRun*>(statement))
                run->write(out);
            else
                writeExpression(out, statement);
        }
    }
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

StatementList* newSectionList(NodeOwner* parent)
{
    return new SectionList(parent);
}

void appendWrittenAhead(StatementList* list, Statement* statement)
{
    if (!list || !statement)
        return;
    AST* ast = AST::instance();
    // A device that is a local in scope is written by its name, as a local: the whole program
    // is written with none in scope.
    if (!ast || errorCount != 0 || nodeCast<BlockItemDefStatement*>(statement) ||
        (ast->isLocalScope() && !ast->visibleLocals().isEmpty())) {
        list->append(statement);
        return;
    }
    // One stream for all of them: one of its own for each would cost more than the writing.
    static StatementScratch scratch;
    const QByteArray& bytes = scratch.write(statement);
    if (bytes.isEmpty()) {
        list->append(statement);
        return;
    }
    auto* run = list->size() != 0 ? dynamic_cast<WrittenRun*>(list->at(list->size() - 1)) : nullptr;
    if (!run || !run->fits(bytes.size())) {
        if (run)
            run->close();
        run = new WrittenRun;
        list->append(run);
    }
    run->add(bytes);
    KeptParts::takeBackDeviceNodes(statement);
    delete statement;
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
