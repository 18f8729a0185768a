// The file built-ins over the context's open-file table.

#include "filefuncs.h"

#include "interpreter/ast.h"
#include "interpreter/storagemanager.h"
#include "model/array.h"
#include "model/expressions.h"
#include "model/numbers.h"

#include <QFile>
#include <QPointer>

#include <memory>

using namespace Builtins;

namespace {

// The codes a call answers with besides handles, counts and positions.
constexpr qint64 UnknownHandle = -1;
constexpr qint64 NoSuchFile = -2;
constexpr qint64 BadMode = -3;
constexpr qint64 Failed = -5;
constexpr qint64 TooFew = -6;

// The context whose files a call works on. The compiler runs built-ins for initial values and
// event heads: it opens, copies or removes nothing on the machine it runs on.
AST* runtimeContext()
{
    AST* ast = AST::instance();
    return ast && !ast->isCompileMode() ? ast : nullptr;
}

qint64 integerAt(ExpressionList* arguments, int index)
{
    return toInteger(evalNumberOrZero(argument(arguments, index)));
}

// A path argument: its bytes read as UTF-8, used as given. A zero byte would cut the path short
// where the system takes it, naming another file than the one given: such a path names none.
struct Path
{
    QString text;
    bool usable = false;
};

Path pathAt(ExpressionList* arguments, int index)
{
    const QByteArray bytes = bytesArgument(argument(arguments, index));
    return {QString::fromUtf8(bytes), !bytes.isEmpty() && !bytes.contains('\0')};
}

QIODevice::OpenMode openMode(qint64 mode)
{
    switch (mode) {
    case 1:
        return QIODevice::ReadOnly;
    case 2:
        // Not truncated: the program writes over what is there from the start.
        return QIODevice::ReadWrite;
    case 3:
        return QIODevice::ReadWrite | QIODevice::Append;
    default:
        return QIODevice::NotOpen;
    }
}

// copy, delete and rename: the operation's success when the first path names an existing file,
// else -2; every path is read before anything is tested.
template <class Operation>
qint64 onExistingFile(ExpressionList* arguments, int pathCount, Operation operation)
{
    if (argumentCount(arguments) < pathCount)
        return NoSuchFile;
    const Path first = pathAt(arguments, 0);
    const Path second = pathCount > 1 ? pathAt(arguments, 1) : Path{};
    if (!first.usable || !QFile::exists(first.text))
        return NoSuchFile;
    if (pathCount > 1 && !second.usable)
        return Failed;
    return operation(first.text, second.text) ? 0 : Failed;
}

using BufferOperation = qint64 (AST::*)(qint64 handle, Array* buffer, qint64 count);

// The reads and writes: handle, buffer variable, count, in that order.
qint64 onBuffer(AST* ast, ExpressionList* arguments, BufferOperation operation)
{
    if (argumentCount(arguments) < 3)
        return TooFew;
    const qint64 handle = integerAt(arguments, 0);
    const QPointer<BasicType> denoted = ast->findVariable(argument(arguments, 1));
    if (!arrayCast(denoted.data()))
        return Failed;
    const qint64 count = integerAt(arguments, 2);
    // The count may run program code, which may take the buffer away.
    Array* buffer = arrayCast(denoted.data());
    return buffer ? (ast->*operation)(handle, buffer, count) : Failed;
}

// A read into the buffer variable: what came in is kept as any other change of the variable.
qint64 readIntoBuffer(AST* ast, ExpressionList* arguments, BufferOperation read)
{
    const qint64 result = onBuffer(ast, arguments, read);
    if (result > 0)
        saveHolderOf(argument(arguments, 1));
    return result;
}

using TextOperation = qint64 (AST::*)(qint64 handle, const QByteArray& text, qint64 count);

// A variable, array element or structure member: the buffer it names is the one worked on.
bool namesVariable(Expression* expression)
{
    if (!expression)
        return false;
    const auto family = expression->family();
    return family == Expression::Family::Var || family == Expression::Family::Array ||
           family == Expression::Family::Struct;
}

// The writes: a buffer variable as the reads take it; any other text (a literal, a string
// expression, a function's result) gives its own bytes, as a variable holding it would.
qint64 onWrite(AST* ast, ExpressionList* arguments, BufferOperation toBuffer, TextOperation toText)
{
    Expression* source = argument(arguments, 1);
    if (argumentCount(arguments) < 3 || namesVariable(source))
        return onBuffer(ast, arguments, toBuffer);
    const qint64 handle = integerAt(arguments, 0);
    const ArrayArgument text = readArrayArgument(source, ArrayArgument::Bytes);
    if (!text.isArray)
        return Failed;
    return (ast->*toText)(handle, text.bytes, integerAt(arguments, 2));
}

} // namespace

void FileOpenFunc::execute(ExpressionList* arguments)
{
    AST* ast = runtimeContext();
    if (!ast || argumentCount(arguments) < 2)
        return;
    const Path path = pathAt(arguments, 0);
    const qint64 mode = integerAt(arguments, 1);
    qint64 code = Failed;
    if (path.text.isEmpty()) {
        code = NoSuchFile;
    } else if (openMode(mode) == QIODevice::NotOpen) {
        code = BadMode;
    } else if (path.usable) {
        auto file = std::make_unique<QFile>(path.text);
        if (file->open(openMode(mode))) {
            const int handle = ast->addFile(file.get());
            if (handle >= 0) {
                file.release();
                code = handle;
            }
        }
    }
    setNumberResult(TypeCode::SLong, double(code));
}

void FileCloseFunc::execute(ExpressionList* arguments)
{
    AST* ast = runtimeContext();
    if (!ast)
        return;
    const qint64 code =
        argumentCount(arguments) >= 1 ? ast->closeFile(integerAt(arguments, 0)) : UnknownHandle;
    setNumberResult(TypeCode::SLong, double(code));
}

void FileCopyFunc::execute(ExpressionList* arguments)
{
    if (!runtimeContext())
        return;
    const qint64 code = onExistingFile(arguments, 2, [](const QString& source, const QString& destination) {
        return QFile::copy(source, destination);
    });
    setNumberResult(TypeCode::SLong, double(code));
}

void FileDeleteFunc::execute(ExpressionList* arguments)
{
    if (!runtimeContext())
        return;
    const qint64 code =
        onExistingFile(arguments, 1, [](const QString& path, const QString&) { return QFile::remove(path); });
    setNumberResult(TypeCode::SLong, double(code));
}

void FileRenameFunc::execute(ExpressionList* arguments)
{
    if (!runtimeContext())
        return;
    const qint64 code = onExistingFile(
        arguments, 2, [](const QString& from, const QString& to) { return QFile::rename(from, to); });
    setNumberResult(TypeCode::SLong, double(code));
}

void FileReadFunc::execute(ExpressionList* arguments)
{
    if (AST* ast = runtimeContext())
        setNumberResult(TypeCode::SLong, double(readIntoBuffer(ast, arguments, &AST::readFile)));
}

void FileReadLineFunc::execute(ExpressionList* arguments)
{
    if (AST* ast = runtimeContext())
        setNumberResult(TypeCode::SLong, double(readIntoBuffer(ast, arguments, &AST::readLineFromFile)));
}

void FileSeekFunc::execute(ExpressionList* arguments)
{
    AST* ast = runtimeContext();
    if (!ast)
        return;
    qint64 code = TooFew;
    if (argumentCount(arguments) >= 2) {
        const qint64 handle = integerAt(arguments, 0);
        code = ast->seekFile(handle, integerAt(arguments, 1));
    }
    setNumberResult(TypeCode::SLong, double(code));
}

void FileWriteFunc::execute(ExpressionList* arguments)
{
    if (AST* ast = runtimeContext())
        setNumberResult(TypeCode::SLong, double(onWrite(ast, arguments, &AST::writeFile, &AST::writeFile)));
}

void FileWriteLineFunc::execute(ExpressionList* arguments)
{
    if (AST* ast = runtimeContext())
        setNumberResult(TypeCode::SLong,
                        double(onWrite(ast, arguments, &AST::writeLineToFile, &AST::writeLineToFile)));
}
