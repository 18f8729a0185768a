// The compiler driver and its messages, seen from outside: the real ycc, and the same driver
// with a stand-in for the grammar (this executable started again with TST_DRIVER_STAND_IN set)
// for the outcomes that only a parser can bring about.

#include "compiler/compilerdriver.h"
#include "compiler/compilermessages.h"
#include "compiler/preprocesser.h"
#include "compiler/scanstate.h"
#include "compileroutput.h"
#include "interpreter/ast.h"
#include "model/objectpool.h"
#include "resources/resources.h"
#include "tests/common/contextfixture.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <cstdio>

#include <sys/stat.h>

namespace {

const char* const StandInVariable = "TST_DRIVER_STAND_IN";
const char* const RunsVariable = "TST_DRIVER_RUNS";

// Reads the .E file line by line and acts on lines that start with "@": a list of commands
// separated by ";", each a verb and its argument. Before each such line the line counter is set
// to the line's number, as the scanner would have it.
//   line N         set the line counter
//   syntax TEXT    the parser's error hook
//   error TEXT     a semantic error through the context's `error` signal
//   warning TEXT   a warning through the context's `warning` signal
//   quote          leave a double quote open; comment: leave a block comment open
//   include NAME   the scanner is inside the include file NAME; main: back in the main file
//   many N         syntax errors on lines 1 to N
//   unresolved     the link check fails
//   checkerror T   the link check reports T through the context's `error` signal
//   name TEXT      the program name
class StandInDriver : public CompilerDriver
{
public:
    using CompilerDriver::CompilerDriver;

protected:
    bool parse() override
    {
        char buffer[4096];
        int line = 0;
        while (std::fgets(buffer, sizeof buffer, yyin)) {
            ++line;
            const QString text = QString::fromUtf8(buffer).trimmed();
            if (!text.startsWith(QLatin1Char('@')))
                continue;
            yylineno = line;
            const QStringList commands = text.mid(1).split(QLatin1Char(';'));
            for (const QString& command : commands)
                act(command.trimmed());
        }
        return true;
    }
    bool checkLinks() override
    {
        if (!m_checkError.isEmpty())
            emit ast()->error(m_checkError);
        return !m_unresolved;
    }

private:
    void act(const QString& command)
    {
        const QString verb = command.section(QLatin1Char(' '), 0, 0);
        const QString argument = command.section(QLatin1Char(' '), 1);
        if (verb == QLatin1String("line")) {
            yylineno = argument.toInt();
        } else if (verb == QLatin1String("syntax")) {
            reportError(argument.toUtf8().constData());
        } else if (verb == QLatin1String("error")) {
            emit AST::instance()->error(argument);
        } else if (verb == QLatin1String("warning")) {
            emit AST::instance()->warning(argument);
        } else if (verb == QLatin1String("quote")) {
            inDoubleQuote = true;
        } else if (verb == QLatin1String("comment")) {
            commentNesting = 1;
        } else if (verb == QLatin1String("include")) {
            includeStack[0].name = argument;
            includeDepth = 1;
        } else if (verb == QLatin1String("main")) {
            includeDepth = 0;
        } else if (verb == QLatin1String("many")) {
            for (int i = 1; i <= argument.toInt(); ++i) {
                yylineno = i;
                reportError("syntax error");
            }
        } else if (verb == QLatin1String("unresolved")) {
            m_unresolved = true;
        } else if (verb == QLatin1String("checkerror")) {
            m_checkError = argument;
        } else if (verb == QLatin1String("name")) {
            ast()->setProgramName(argument);
        }
    }

    bool m_unresolved = false;
    QString m_checkError;
};

// Runs the stand-in driver once, or as many times as TST_DRIVER_RUNS says, in one process,
// as a fuzzing harness does; the status is the last run's.
int runStandIn(int argc, char** argv)
{
    ObjectPools::create();
    int status = 0;
    {
        QCoreApplication application(argc, argv);
        const int runs = qMax(1, qEnvironmentVariableIntValue(RunsVariable));
        for (int i = 0; i < runs; ++i) {
            resetScanner();
            StandInDriver driver(&application);
            status = driver.run(QCoreApplication::arguments());
        }
    }
    ObjectPools::destroy();
    return status;
}



QString symbolMissing(const char* name)
{
    return translated("QObject", "Symbol [%1] not defined").arg(QString::fromLatin1(name));
}

} // namespace

class TestDriver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void commandLine_data();
    void commandLine();
    void help();
    void preprocessOnlyKeepsEveryEFile();
    void preprocessorErrorsDeleteEFiles_data();
    void preprocessorErrorsDeleteEFiles();
    void compilesToProgramObject();
    void includesThatAreNotFiles_data();
    void includesThatAreNotFiles();
    void unclosedQuotesReadAgainLeaveNothingBehind();
    void scannerErrors_data();
    void scannerErrors();

    void standInOutcomes_data();
    void standInOutcomes();
    void programObjectReadsBack();
    void programObjectUnwritable_data();
    void programObjectUnwritable();
    void errorCountBeyondEightBits();
    void secondCompilationInOneProcess();

private:
    Outcome run(const QStringList& arguments, bool standIn = false, int runs = 1);
    void writeFile(const QString& name, const QByteArray& text);
    QString path(const QString& name) const;
    QStringList eFiles() const;

    QTranslator m_catalog;
    QHash<QString, QString> m_parserTexts;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
};

void TestDriver::initTestCase()
{
    QVERIFY(QFileInfo(QStringLiteral(YCC_PATH)).isExecutable());
    initResources();
    // ycc always speaks with its catalog; expected texts go through the same one.
    QVERIFY(m_catalog.load(QStringLiteral(":/zh_CN")));
    QCoreApplication::installTranslator(&m_catalog);

    QFile keywords(QStringLiteral(":/keywords.json"));
    QVERIFY(keywords.open(QIODevice::ReadOnly));
    const QJsonArray entries = QJsonDocument::fromJson(keywords.readAll()).array();
    for (const QJsonValue& entry : entries)
        m_parserTexts.insert(entry.toObject().value("en").toString(), entry.toObject().value("zh_CN").toString());
    QCOMPARE(m_parserTexts.size(), 3);
}

void TestDriver::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Messages show the path that the compiler sees as its current folder.
    m_folder = QFileInfo(m_dir->path()).canonicalFilePath();
}

Outcome TestDriver::run(const QStringList& arguments, bool standIn, int runs)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (standIn)
        environment.insert(QString::fromLatin1(StandInVariable), QStringLiteral("1"));
    else
        environment.remove(QString::fromLatin1(StandInVariable));
    environment.insert(QString::fromLatin1(RunsVariable), QString::number(runs));
    return runIn(m_folder, standIn ? QCoreApplication::applicationFilePath() : QStringLiteral(YCC_PATH), arguments,
                 environment);
}

void TestDriver::writeFile(const QString& name, const QByteArray& text)
{
    writeFileIn(m_folder, name, text);
}

QString TestDriver::path(const QString& name) const
{
    return fileIn(m_folder, name);
}

QStringList TestDriver::eFiles() const
{
    return eFilesIn(m_folder);
}

// ---------------------------------------------------------------- the real ycc

void TestDriver::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("out");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("parserError");

    // %1 in a text is the test's folder.
    const QString notExist = translated("QObject", "File %1 not exist");
    QTest::newRow("no argument") << QStringList{} << translated("QObject", "No file to compile.") + "\n" << 255
                                 << false;
    // Every message is a line: the shell's prompt must not run on after it.
    QTest::newRow("missing file, relative")
        << QStringList{"sub/../nope.yts"} << notExist.arg("%1/nope.yts") + "\n"
        << 255 << false;
    QTest::newRow("only the first file counts")
        << QStringList{"missing.yts", "a.yts"} << notExist.arg("%1/missing.yts") + "\n"
        << 255 << false;
    QTest::newRow("options before a missing file")
        << QStringList{"-s", "-p", "secret", "gone.yts"} << notExist.arg("%1/gone.yts") + "\n"
        << 255 << false;
    QTest::newRow("version") << QStringList{"--version"} << QStringLiteral("ycc 2.3.15.004\n") << 0 << false;
    QTest::newRow("unknown option") << QStringList{"-x", "a.yts"} << QString() << 1 << true;
    QTest::newRow("password without value") << QStringList{"a.yts", "-p"} << QString() << 1 << true;
}

void TestDriver::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, out);
    QFETCH(int, status);
    QFETCH(bool, parserError);

    writeFile("a.yts", "DEFINE_PROGRAM\n");
    const Outcome outcome = run(arguments);
    QCOMPARE(outcome.out, QString(out).replace("%1", QDir::toNativeSeparators(m_folder)));
    QCOMPARE(outcome.status, status);
    QCOMPARE(!outcome.err.isEmpty(), parserError);
    QCOMPARE(eFiles(), QStringList());
    QVERIFY(!QFile::exists(path("a.yobj")));
}

void TestDriver::help()
{
    const Outcome outcome = run({"--help"});
    QCOMPARE(outcome.status, 0);
    QVERIFY(outcome.err.isEmpty());
    for (const QString& expected :
         {translated("QObject", "Programming language compiler for master device of central controller."),
          translated("QObject", "Source file full path."), translated("QObject", "only preprocess file"),
          translated("QObject", "Build with source code"), translated("QObject", "Build source with password"),
          QStringLiteral("filename"), QStringLiteral("-E"), QStringLiteral("-s, --with-source"),
          QStringLiteral("-p, --password <%1>").arg(translated("QObject", "password"))})
        QVERIFY2(outcome.out.contains(expected), qPrintable(expected + " in\n" + outcome.out));
}

void TestDriver::preprocessOnlyKeepsEveryEFile()
{
    writeFile("main.yts", "#include 'lib/lights.yti'\nDEFINE_PROGRAM // comment\n");
    writeFile("lib/lights.yti", "#include 'more.yti'\nDEFINE_VARIABLE\n");
    writeFile("lib/more.yti", "INTEGER X\n");

    const Outcome outcome = run({"-E", "main.yts", "second.yts"});
    QCOMPARE(outcome.out, QString());
    QCOMPARE(outcome.err, QString());
    QCOMPARE(outcome.status, 0);
    QCOMPARE(eFiles(), (QStringList{"lib/lights.yti.E", "lib/more.yti.E", "main.yts.E"}));
    QVERIFY(!QFile::exists(path("main.yobj")));

    QFile mainE(path("main.yts.E"));
    QVERIFY(mainE.open(QIODevice::ReadOnly));
    QCOMPARE(mainE.readAll(), QByteArray("#include '" + path("lib/lights.yti.E").toUtf8() + "'\nDEFINE_PROGRAM \n"));
}

void TestDriver::preprocessorErrorsDeleteEFiles_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("compile") << QStringList{};
    QTest::newRow("preprocess only") << QStringList{"-E"};
}

void TestDriver::preprocessorErrorsDeleteEFiles()
{
    QFETCH(QStringList, options);

    // An include that is fine, then a comment left open in the main file.
    writeFile("inc.yti", "INTEGER Y\n");
    writeFile("a.yts", "#include 'inc.yti'\nDEFINE_PROGRAM\n/* open\n");
    Outcome outcome = run(options + QStringList{"a.yts"});
    QCOMPARE(outcome.out, translated("Preprocesser", "Unterminated comment at line %1.").arg(3) + "\n");
    QCOMPARE(outcome.status, 1);
    QCOMPARE(eFiles(), QStringList());

    // A condition left open: a build script must not take the source as compiled.
    writeFile("open.yts", "#if_defined DEBUG\nDEFINE_PROGRAM\n");
    outcome = run(options + QStringList{"open.yts"});
    QCOMPARE(outcome.out, translated("Preprocesser", "Unfinished preprocessor conditions") + "\n");
    QCOMPARE(outcome.status, 1);
    QCOMPARE(eFiles(), QStringList());
    QVERIFY(!QFile::exists(path("open.yobj")));

    // A folder where the source should be: it exists but does not open.
    QVERIFY(QDir(m_folder).mkdir("folder.yts"));
    outcome = run(options + QStringList{"folder.yts"});
    QCOMPARE(outcome.out, translated("QObject", "Failed to open file %1.").arg(path("folder.yts")) + "\n");
    QCOMPARE(outcome.status, 1);
    QCOMPARE(eFiles(), QStringList());
}

void TestDriver::compilesToProgramObject()
{
    writeFile("inc.yti", "DEFINE_VARIABLE\nINTEGER X = 1\n");
    writeFile("plant.main.yts", "PROGRAM_NAME = 'Plant'\n#include 'inc.yti'\nDEFINE_PROGRAM\nX = 2\n");
    for (const QStringList& options : {QStringList{}, QStringList{"-s", "-p", "secret"}}) {
        QFile::remove(path("plant.yobj"));
        const Outcome outcome = run(options + QStringList{"plant.main.yts"});
        QCOMPARE(outcome.out, QString());
        QCOMPARE(outcome.err, QString());
        QCOMPARE(outcome.status, 0);
        QCOMPARE(eFiles(), QStringList());
        QVERIFY(QFile::exists(path("plant.yobj")));
        QCOMPARE(QFile::exists(path("plant.src")), !options.isEmpty());
    }
}

void TestDriver::includesThatAreNotFiles_data()
{
    // "@FOLDER@" stands for the test's folder.
    QTest::addColumn<QString>("include");

    QTest::newRow("endless device") << "/dev/zero";
    QTest::newRow("FIFO nobody writes") << "@FOLDER@/pipe.yti";
    QTest::newRow("folder") << "@FOLDER@/lib";
    QTest::newRow("file past the size limit") << "@FOLDER@/huge.yti";
}

// Only regular files of a bounded size are read: anything else fails at once, as a file that
// does not open, and leaves no .E file anywhere.
void TestDriver::includesThatAreNotFiles()
{
    QFETCH(QString, include);

    QVERIFY(QDir(m_folder).mkdir("lib"));
    QCOMPARE(::mkfifo(QFile::encodeName(path("pipe.yti")).constData(), 0600), 0);
    QFile huge(path("huge.yti"));
    QVERIFY(huge.open(QIODevice::WriteOnly));
    QVERIFY(huge.resize(Preprocesser::MaxSourceBytes + 1));
    huge.close();
    include.replace("@FOLDER@", m_folder);
    writeFile("a.yts", "#include '" + include.toUtf8() + "'\nDEFINE_PROGRAM\n");

    // What ycc read, counted by the system, not how long it took: a shell runs it and then
    // prints its own read count, to which the system added the count of ycc once it ended.
    const Outcome outcome = runIn(m_folder, QStringLiteral("/bin/sh"),
                                  {"-c", "\"$0\" \"$@\"; s=$?; grep '^rchar:' /proc/$$/io >&2; exit $s",
                                   QStringLiteral(YCC_PATH), "a.yts"});
    QCOMPARE(outcome.out, translated("QObject", "Failed to open file %1.").arg(include) + "\n");
    QCOMPARE(outcome.status, 1);
    const QString readLine = outcome.err.trimmed().section('\n', -1);
    QVERIFY2(readLine.startsWith("rchar: "), qPrintable(outcome.err));
    // Its own start reads a few hundred KiB at most (the sanitizer's included); the refused
    // include adds nothing.
    QVERIFY2(readLine.mid(7).toLongLong() < 4 * 1024 * 1024, qPrintable(readLine));
    QCOMPARE(eFiles(), QStringList());
    QVERIFY(!QFile::exists(include + ".E"));
    QVERIFY(!QFile::exists(path("a.yobj")));
}

// A quote left open whose text, read again as program text, opens another that stays open
// (found by the compiler's fuzzer). The second reading must go back to the file the first came
// from: the sanitizer build of ycc then finds every scanner buffer freed or reachable at exit.
void TestDriver::unclosedQuotesReadAgainLeaveNothingBehind()
{
    QFile found(QStringLiteral(YV_SOURCE_DIR "/tests/fuzz/corpus/compiler/unclosed-quotes-read-again.yts"));
    QVERIFY(found.open(QIODevice::ReadOnly));
    writeFile("a.yts", found.readAll());

    const Outcome outcome = run({"a.yts"});
    QCOMPARE(outcome.status, 1);
    QVERIFY2(!outcome.err.contains("Sanitizer"), qPrintable(outcome.err));
    QVERIFY(!outcome.out.isEmpty());
}

void TestDriver::scannerErrors_data()
{
    QTest::addColumn<QByteArray>("main");
    QTest::addColumn<QByteArray>("include");
    QTest::addColumn<QString>("out");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("eFilesKept");

    const QString syntax = m_parserTexts.value("syntax error");
    // A double-quoted name that never closes is still read as a name, so the parse reports
    // what it finds first; the unterminated string is reported when the parse gets through.
    QTest::newRow("double quote left open") << QByteArray("DEFINE_PROGRAM\nX = \"open\n\n") << QByteArray()
                                            << mainError(2, symbolMissing("OPEN")) << 1 << false;
    QTest::newRow("double quote left open in an include")
        << QByteArray("#include 'inc.yti'\nDEFINE_PROGRAM\n") << QByteArray("X = \"\n\"\"\n")
        << includeError(1, "@FOLDER@/inc.yti", syntax) << 1 << true;
    // What an include file leaves open is its error, at its last line: not one of the including
    // file's next line, where the parser would find out.
    const QByteArray including("DEFINE_VARIABLE\nINTEGER X\n#include 'inc.yti'\nDEFINE_PROGRAM\nX = 1\n");
    QTest::newRow("block left open at the end of an include")
        << including << QByteArray("DEFINE_FUNCTION F()\n{\n    X = 2\n")
        << includeError(3, "@FOLDER@/inc.yti",
                        translated("QObject", "Block left open at the end of the include file"))
        << 1 << false;
    QTest::newRow("string expression left open at the end of an include")
        << including << QByteArray("DEFINE_FUNCTION F()\n{\n    X = \"'a'\n")
        << includeError(3, "@FOLDER@/inc.yti", translated("QObject", "Unterminated string")) << 1 << false;
    QTest::newRow("a block closed in the include that opened it")
        << QByteArray("#include 'inc.yti'\nDEFINE_PROGRAM\n")
        << QByteArray("DEFINE_FUNCTION F()\n{\n    Y = 2\n}\n")
        << includeError(3, "@FOLDER@/inc.yti", symbolMissing("Y")) << 1 << false;
    // The scanner follows "#include" anywhere in a line; a marker it cannot follow is reported
    // and the parse goes on with the next token.
    QTest::newRow("include marker that cannot be followed")
        << QByteArray("DEFINE_PROGRAM\nX = 1 #include 'nothing.E'\nY = \"\n") << QByteArray()
        << translated("QObject", "Failed to open file %1.").arg("nothing.E") + "\n" +
               mainError(2, symbolMissing("X"))
        << 1 << false;
    QTest::newRow("double quotes closed") << QByteArray("DEFINE_PROGRAM\nX = \"a\" \"b\"\n") << QByteArray()
                                          << mainError(2, symbolMissing("A")) << 1 << false;
}

void TestDriver::scannerErrors()
{
    QFETCH(QByteArray, main);
    QFETCH(QByteArray, include);
    QFETCH(QString, out);
    QFETCH(int, status);
    QFETCH(bool, eFilesKept);

    writeFile("a.yts", main);
    QStringList kept{"a.yts.E"};
    if (!include.isEmpty()) {
        writeFile("inc.yti", include);
        kept << "inc.yti.E";
        kept.sort();
    }
    const Outcome outcome = run({"a.yts"});
    // Each case runs in a folder of its own, known only now.
    QCOMPARE(outcome.out, QString(out).replace("@FOLDER@", QFileInfo(path("a.yts")).absolutePath()));
    QCOMPARE(outcome.err, QString());
    QCOMPARE(outcome.status, status);
    // Errors in the program's text leave the .E files for the author to look at.
    QCOMPARE(eFiles(), eFilesKept ? kept : QStringList());
    QVERIFY(!QFile::exists(path("a.yobj")));
}

// ---------------------------------------------------------------- with a stand-in grammar

void TestDriver::standInOutcomes_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("out");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("eFilesKept");
    QTest::addColumn<bool>("programObject");

    const auto parserText = [this](const char* english) { return m_parserTexts.value(english); };
    const QString string = translated("QObject", "Unterminated string");
    const QString comment = translated("QObject", "unterminated comment");

    QTest::newRow("semantic error ends the parse")
        << QByteArray("DEFINE_PROGRAM\n\n@error Symbol [X] not defined\n@error second\n") << QStringList{}
        << mainError(3, "Symbol [X] not defined") << 1 << false << false;
    QTest::newRow("syntax errors, parser texts translated")
        << QByteArray("@syntax syntax error\n\n@syntax memory exhausted\n@syntax syntax error: cannot back up\n")
        << QStringList{}
        << mainError(1, parserText("syntax error")) + mainError(3, parserText("memory exhausted"))
               + mainError(4, parserText("syntax error: cannot back up"))
        << 3 << true << false;
    QTest::newRow("only whole parser texts are translated")
        << QByteArray("@syntax syntax error near X\n") << QStringList{} << mainError(1, "syntax error near X") << 1
        << true << false;
    QTest::newRow("second error on a line dropped, the parse still ends")
        << QByteArray("\n\n\n\n@syntax first; error Wrong value defination\n@syntax never\n") << QStringList{}
        << mainError(5, "first") << 1 << false << false;
    QTest::newRow("include form, .E removed")
        << QByteArray("@include /src/io.yti.E; line 7; error Wrong device defination\n") << QStringList{}
        << includeError(7, "/src/io.yti", "Wrong device defination") << 1 << false << false;
    QTest::newRow("include form, only an upper-case .E removed")
        << QByteArray("@include /src/io.yti.e; syntax bad\n") << QStringList{}
        << includeError(1, "/src/io.yti.e", "bad") << 1 << true << false;
    QTest::newRow("one error per line number whatever the file")
        << QByteArray("@include io.yti.E; line 5; syntax first\n@main; line 5; syntax second\n@syntax third\n")
        << QStringList{} << includeError(5, "io.yti", "first") + mainError(3, "third") << 2 << true << false;
    QTest::newRow("line counter 0 counts as line 1")
        << QByteArray("@line 0; syntax first\n@line 1; syntax second\n") << QStringList{} << mainError(1, "first")
        << 1 << true << false;
    QTest::newRow("warnings are printed and not counted")
        << QByteArray("@warning first\n@syntax bad\n@warning second; warning third\n") << QStringList{}
        << warningLine(1, "first") + mainError(2, "bad") + warningLine(3, "second") + warningLine(3, "third") << 1
        << true << false;
    QTest::newRow("warnings alone do not fail") << QByteArray("@warning careful\n") << QStringList{}
                                                << warningLine(1, "careful") << 0 << false << true;
    QTest::newRow("double quote open, printed") << QByteArray("\n@quote\n") << QStringList{} << mainError(2, string)
                                                << 2 << true << false;
    QTest::newRow("double quote open, dropped on an error line")
        << QByteArray("@syntax bad; quote\n") << QStringList{} << mainError(1, "bad") << 2 << true << false;
    QTest::newRow("comment and double quote open on one line")
        << QByteArray("@comment; quote\n") << QStringList{} << mainError(1, comment) << 3 << true << false;
    QTest::newRow("link check fails") << QByteArray("@unresolved\n") << QStringList{} << QString() << 1 << true
                                      << false;
    QTest::newRow("error reported by the link check")
        << QByteArray("@checkerror Wrong array index\n") << QStringList{} << mainError(1, "Wrong array index") << 1
        << true << false;
    QTest::newRow("written") << QByteArray("@name Demo\n") << QStringList{} << QString() << 0 << false << true;
    QTest::newRow("password without archive ignored")
        << QByteArray("@name Demo\n") << QStringList{"-p", "secret"} << QString() << 0 << false << true;
    QTest::newRow("source archive asked for")
        << QByteArray("@name Demo\n") << QStringList{"-s", "-p", "secret"} << QString() << 0 << false << true;
}

void TestDriver::standInOutcomes()
{
    QFETCH(QByteArray, source);
    QFETCH(QStringList, options);
    QFETCH(QString, out);
    QFETCH(int, status);
    QFETCH(bool, eFilesKept);
    QFETCH(bool, programObject);

    writeFile("inc.yti", "DEFINE_VARIABLE\n");
    writeFile("plant.main.yts", source + "#include 'inc.yti'\n");
    const Outcome outcome = run(options + QStringList{"plant.main.yts"}, true);
    QCOMPARE(outcome.out, out);
    QCOMPARE(outcome.err, QString());
    QCOMPARE(outcome.status, status);
    QCOMPARE(eFiles(), eFilesKept ? (QStringList{"inc.yti.E", "plant.main.yts.E"}) : QStringList());
    QCOMPARE(QFile::exists(path("plant.yobj")), programObject);
    // The archive comes last, only after the program object is written.
    QCOMPARE(QFile::exists(path("plant.src")), programObject && options.contains("-s"));
}

void TestDriver::programObjectReadsBack()
{
    writeFile("a.yts", "@name Demo\n");
    writeFile("a.yobj", QByteArray(100000, 'x'));
    const Outcome outcome = run({"a.yts"}, true);
    QCOMPARE(outcome.status, 0);

    QFile file(path("a.yobj"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_5_4);
    AST context;
    context.registerBuiltins();
    context.load(in);
    QCOMPARE(context.programName(), QStringLiteral("Demo"));
    QCOMPARE(in.status(), QDataStream::Ok);
    // The longer file that stood there before is gone, not overwritten at its start.
    QVERIFY(file.atEnd());
}

void TestDriver::programObjectUnwritable_data()
{
    QTest::addColumn<QString>("blocker");
    QTest::newRow("folder in its place") << QString();
    // Opens, then refuses every byte: a full disk.
    if (QFileInfo::exists("/dev/full"))
        QTest::newRow("full disk") << QStringLiteral("/dev/full");
}

void TestDriver::programObjectUnwritable()
{
    QFETCH(QString, blocker);

    writeFile("a.yts", "@name Demo\n");
    QString out;
    if (blocker.isEmpty()) {
        QVERIFY(QDir(m_folder).mkdir("a.yobj"));
        out = translated("QObject", "Failed to open %1.").arg(path("a.yobj")) + "\n";
    } else {
        QVERIFY(QFile::link(blocker, path("a.yobj")));
        out = translated("CompilerDriver", "Failed to write %1.").arg(path("a.yobj")) + "\n";
    }
    const Outcome outcome = run({"-s", "a.yts"}, true);
    QCOMPARE(outcome.out, out);
    QCOMPARE(outcome.err, QString());
    QCOMPARE(outcome.status, 1);
    QCOMPARE(eFiles(), QStringList{"a.yts.E"});
    // Nothing half-written is left behind to be taken for a program.
    QCOMPARE(QFileInfo(path("a.yobj")).isDir(), blocker.isEmpty());
    if (!blocker.isEmpty())
        QVERIFY(!QFileInfo(path("a.yobj")).isSymLink());
}

void TestDriver::errorCountBeyondEightBits()
{
    writeFile("a.yts", "@many 256\n");
    const Outcome outcome = run({"a.yts"}, true);
    QCOMPARE(outcome.out.count(QLatin1Char('\n')), 256);
    QVERIFY(outcome.out.endsWith(mainError(256, m_parserTexts.value("syntax error"))));
    QCOMPARE(outcome.status, 255);
}

void TestDriver::secondCompilationInOneProcess()
{
    // The second compilation's error is on the line of the first one's last error: it is
    // printed and counted all the same, and no program object is written.
    writeFile("a.yts", "\n\n@syntax syntax error\n");
    const Outcome outcome = run({"a.yts"}, true, 2);
    const QString error = mainError(3, m_parserTexts.value("syntax error"));
    QCOMPARE(outcome.out, error + error);
    QCOMPARE(outcome.status, 1);
    QVERIFY(!QFileInfo::exists(path("a.yobj")));
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(StandInVariable))
        return runStandIn(argc, argv);
    prepareTestProcess();
    int status = 0;
    {
        QCoreApplication application(argc, argv);
        TestDriver test;
        status = QTest::qExec(&test, argc, argv);
    }
    ObjectPools::destroy();
    return status;
}

#include "tst_driver.moc"
