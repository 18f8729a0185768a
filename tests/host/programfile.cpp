/*
 * Builds small program objects in memory and turns them into bytes for the runtime tests. The
 * helpers in the unnamed namespace make syntax nodes bound to one AST, nesting variables and
 * constants into sums, sums into assignments and assignments into lists. programObject() hangs
 * these on the AST as the spec's flags ask, then saves it; writeProgramObject() puts the same
 * bytes in a file.
 */
#include "programfile.h"

#include "model/device.h"
#include "model/double.h"
#include "model/eventhandlers.h"
#include "model/expressions.h"
#include "model/statements.h"
#include "model/subeventhandlers.h"
#include "tests/common/contextfixture.h"

#include <QDataStream>
#include <QFile>

namespace {
Expression* variable(AST* ast, const char* name)
{
    // The node gets just the name; nothing here checks that a symbol stands behind it, so
    // undeclared names can be built too.
    auto* e = new VarExpression(ast);
    e->setName(name);
    return e;
}

Statement* assign(AST* ast, const char* name, Expression* value)
{
    auto* s = new AssignStatement(ast);
    s->setTarget(variable(ast, name));
    s->setValue(value);
    return s;
}

StatementList* statements(AST* ast, std::initializer_list<Statement*> items)
{
    auto* list = new StatementList(ast);
    for (Statement* s : items)
        list->append(s);
    return list;
}

// name + 1: with an unknown name the expression is an error of the program.
Expression* plusOne(AST* ast, const char* name)
{
    auto* sum = new CalcExpression(ast);
    sum->setOp('+');
    sum->setLeft(variable(ast, name));
    auto* one = new ConstExpression(ast);
    one->setValue(1);
    sum->setRight(one);
    return sum;
}

void addNumber(AST* ast, const char* name)
{
    auto* number = new Double(TypeCode::Integer, 0, ast);
    number->setName(name);
    ast->addGlobalSymbol(number);
}
} // namespace

QByteArray programObject(const ProgramSpec& spec)
{
    ContextFixture compiler(true);
    AST* ast = compiler.ast;
    ast->setProgramName("Runtime test");
    // Both numbers are declared whatever the spec says, which leaves handler_missing and
    // start_missing as the undeclared names.
    addNumber(ast, "probe");
    addNumber(ast, "ticks");

    if (spec.onlineHandler) {
        auto* io = new Device(DeviceAddress(5001, 1, 0), ast);
        io->setName("dvIO");
        io->setConstant(true);
        io->setScope(Scope::StackVar);
        io->setInitialized(true);
        ast->addGlobalSymbol(io);
        auto* handler = new DataEventHandler(ast);
        // The handler refers to the same Device object that was added as a global symbol, not to a
        // second one.
        handler->setDevices({io});
        auto* online = new OnlineSubEventHandler(ast);
        auto* body = new CompoundStatement(ast);
        body->setList(statements(ast, {assign(ast, "probe", plusOne(ast, "handler_missing"))}));
        online->setStatement(body);
        handler->setSubHandlers({online});
        ast->addEventHandler(handler);
    }
    if (spec.startError)
        ast->setStartList(statements(ast, {assign(ast, "probe", plusOne(ast, "start_missing"))}));
    if (spec.mainline) {
        ast->setMainLine(statements(ast, {assign(ast, "ticks", plusOne(ast, "ticks"))}));
    }

    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Must match the stream version the reader sets; the fuzzing harnesses' loader also uses
    // Qt_5_4.
    out.setVersion(QDataStream::Qt_5_4);
    ast->save(out);
    return bytes;
}

bool writeProgramObject(const QString& path, const ProgramSpec& spec)
{
    const QByteArray bytes = programObject(spec);
    QFile file(path);
    // A failed open skips the write, and a short write counts as failure. Truncation drops the
    // file's earlier content even when the write then fails.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}
