// Fuzzing harness of the compiler: source text in, and when ycc accepts it, a program object
// that the runtime's reader must load completely.
//
// The input is written as main.yts in a folder of its own and compiled in-process by the
// compiler driver, with ycc's command line. Inputs that name include files are skipped, and so
// is a preprocessed file that carries an include marker made by substitution: includes reach
// the file system beyond this folder, which is not what is fuzzed here.

#include "compiler/compilerdriver.h"
#include "compiler/scanstate.h"
#include "interpreter/ast.h"
#include "tests/common/contextfixture.h"
#include "tests/fuzz/fuzzsupport.h"
#include "tests/fuzz/programload.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

QCoreApplication* g_application = nullptr;
QTemporaryDir* g_folder = nullptr;

[[noreturn]] void fail(const char* what)
{
    FuzzSupport::fail("fuzz_compiler", what);
}

class FuzzedDriver : public CompilerDriver
{
public:
    using CompilerDriver::CompilerDriver;
    bool skipped = false;

protected:
    bool parse() override
    {
        QByteArray text;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, yyin)) > 0)
            text.append(buffer, int(n));
        if (text.toLower().contains("include")) {
            skipped = true;
            return false;
        }
        std::rewind(yyin);
        return CompilerDriver::parse();
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    g_application = new QCoreApplication(*argc, *argv);
    FuzzSupport::installQuietMessages();
    prepareTestProcess();
    g_folder = new QTemporaryDir;
    if (!g_folder->isValid())
        fail("no temporary folder");
    // The compiler prints every message on standard output; the fuzzer's own report goes to
    // standard error.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray source(reinterpret_cast<const char*>(data), int(size));
    if (source.toLower().contains("include"))
        return 0;

    const QString sourcePath = g_folder->filePath(QStringLiteral("main.yts"));
    const QString objectPath = CompilerDriver::programObjectPath(sourcePath);
    QFile::remove(objectPath);
    {
        QFile file(sourcePath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(source) != source.size())
            fail("cannot write the source file");
    }

    const QObjectList before = g_application->children();
    resetScanner();
    int status = 0;
    bool skipped = false;
    {
        FuzzedDriver driver(g_application);
        status = driver.run({QStringLiteral("ycc"), sourcePath});
        skipped = driver.skipped;
    }
    // A failed run leaves its context and preprocessor behind; the next run starts clean.
    for (QObject* child : g_application->children()) {
        if (!before.contains(child))
            delete child;
    }
    AST::setInstance(nullptr);
    deleteTemporaryFiles();
    temporaryFiles.clear();
    resetScanner();

    if (skipped || status != 0)
        return 0;
    QFile object(objectPath);
    if (!object.open(QIODevice::ReadOnly))
        fail("ycc succeeded but wrote no program object");
    const QByteArray bytes = object.readAll();
    object.close();

    ContextFixture runtime;
    if (!FuzzSupport::loadsCompletely(runtime.ast, bytes))
        fail("the runtime refused a program object that ycc wrote");
    return 0;
}
