// Fuzzing harness of the program-object reader: arbitrary bytes as a .yobj for AST::load.
//
// A fresh runtime context loads every input. Whatever it refuses it must refuse cleanly; what
// it loads completely it must write out again, and that form must load completely and write
// out byte for byte the same. Loaded with its routine bodies and event clauses kept as bytes,
// as the runtime loads it, it must be taken or refused alike and come to the same form.

#include "interpreter/ast.h"
#include "tests/common/contextfixture.h"
#include "tests/fuzz/fuzzsupport.h"
#include "tests/fuzz/programload.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDataStream>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what)
{
    FuzzSupport::fail("fuzz_programobject", what);
}

// Loads the bytes into a fresh context, whole or with its parts kept as bytes; the saved form
// when the load was complete, else null.
QByteArray loadAndSave(const QByteArray& bytes, bool keep)
{
    ContextFixture runtime;
    if (!FuzzSupport::loadsCompletely(runtime.ast, bytes, keep))
        return QByteArray();
    QByteArray saved;
    QDataStream out(&saved, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_4);
    runtime.ast->save(out);
    if (saved.isEmpty())
        fail("a complete program wrote nothing");
    return saved;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    new QCoreApplication(*argc, *argv);
    FuzzSupport::installQuietMessages();
    prepareTestProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    const QByteArray first = loadAndSave(input, false);
    const QByteArray kept = loadAndSave(input, true);
    if (first.isNull() != kept.isNull())
        fail("a program is taken whole but not with its parts kept, or the other way round");
    if (first.isNull())
        return 0;
    const QByteArray second = loadAndSave(first, false);
    if (second.isNull())
        fail("the program written out after a complete load was refused");
    if (second != first)
        fail("a loaded program does not write out the same twice");
    // Kept parts write the bytes they were read from; read whole, those write what the
    // program read whole wrote.
    if (loadAndSave(kept, false) != first)
        fail("a program loaded with its parts kept does not write out as it does whole");
    return 0;
}
