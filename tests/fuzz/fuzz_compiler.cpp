// Fuzzing harness of the compiler: source text in, and when ycc accepts it, a program object
// that the runtime's reader must load completely.
//
// The input is written as main.yts in a folder of its own, beside a few include files, and
// compiled in-process by the compiler driver, with ycc's command line. The compiler reads every
// file an include names and writes a .E file beside it, so nothing may reach beyond this folder.
// The input may include those files, and itself, by plain name: an input with a line that
// mentions include and a path separator or a .E file is skipped (a .E file carries text that
// defines made, which could form any directive). Before the parse, every .E file whose include
// markers (written by the preprocessor or made by substitution) name a path outside the folder
// skips the input too.

#include "compiler/compilerdriver.h"
#include "compiler/scanstate.h"
#include "interpreter/ast.h"
#include "tests/common/contextfixture.h"
#include "tests/fuzz/fuzzsupport.h"
#include "tests/fuzz/programload.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

QCoreApplication* g_application = nullptr;
QTemporaryDir* g_folder = nullptr;

[[noreturn]] void fail(const char* what)
{
    FuzzSupport::fail("fuzz_compiler", what);
}

// Names relative to the current folder stay in it: the preprocessor makes the folder of each
// file it starts the current one, and all of them are in the fuzzing folder. The markers the
// preprocessor writes name that folder in full, which is taken out before the test.
bool mayReachOutside(const QByteArray& text, const char* alsoRefused = nullptr)
{
    const QByteArray folders[] = {QFile::encodeName(g_folder->path()) + '/',
                                  QFile::encodeName(QFileInfo(g_folder->path()).canonicalFilePath()) + '/'};
    for (QByteArray line : text.split('\n')) {
        if (!line.toLower().contains("include"))
            continue;
        for (const QByteArray& folder : folders)
            line.replace(folder, QByteArray());
        if (line.contains('/') || line.contains('\\') || (alsoRefused && line.contains(alsoRefused)))
            return true;
    }
    return false;
}

// Whether any preprocessed file of this run names a path outside the folder.
bool preprocessedMayReachOutside()
{
    const QDir folder(g_folder->path());
    for (const QString& name : folder.entryList({QStringLiteral("*.E")}, QDir::Files)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly) || mayReachOutside(file.readAll()))
            return true;
    }
    return false;
}

// Include files beside main.yts: declarations, one that includes them in turn, one that
// includes itself, and one that leaves a conditional block open.
void writeIncludeFiles()
{
    const std::pair<const char*, const char*> files[] = {
        {"defs.yti",
         "DEFINE_CONSTANT\nLIMIT = 10\nDEFINE_VARIABLE\nINTEGER LEVELS[LIMIT]\nCHAR NAME[16] = 'defs'\n"},
        {"nested.yti", "#include 'defs.yti'\n#define NESTED 1\n"},
        {"self.yti", "#include 'self.yti'\n"},
        {"open.yti", "#if_defined NESTED\nDEFINE_VARIABLE\nINTEGER OPEN\n"},
    };
    for (const auto& entry : files) {
        QFile file(g_folder->filePath(QString::fromLatin1(entry.first)));
        const QByteArray text(entry.second);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
            fail("cannot write the include files");
    }
}

class FuzzedDriver : public CompilerDriver
{
public:
    using CompilerDriver::CompilerDriver;
    bool skipped = false;

protected:
    bool parse() override
    {
        // Every .E file is complete once the preprocessor is done.
        if (preprocessedMayReachOutside()) {
            skipped = true;
            return false;
        }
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
    writeIncludeFiles();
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
    if (mayReachOutside(source, ".E"))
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
