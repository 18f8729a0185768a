/*
 * Runs the preprocessor on small sources written to a temporary folder and checks what comes back:
 * the return value, the error count, the text on standard output and the bytes of the .E files
 * left beside the sources. A typical test writes its inputs, calls run, and compares the Outcome
 * and the .E files; table-driven tests take their rows from the slot of the same name ending in
 * _data. Runs also change process-wide state, the current folder and the temporaryFiles list, so
 * both are put back around every test. A test that runs the preprocessor more than once resets
 * between runs whichever of the two its later checks depend on.
 */
#include "compiler/compilerdriver.h"
#include "compiler/preprocesser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QTranslator>
#include <QtTest>

#include <iostream>
#include <memory>
#include <sstream>

namespace {

// Everything the preprocessor prints goes to standard output; collect it for one run.
class OutputCapture
{
public:
    // Swapping the stream buffer needs a live m_buffer, which holds because members are built in
    // declaration order. Moving m_previous above m_buffer would call rdbuf on an object not yet
    // constructed.
    OutputCapture() : m_previous(std::cout.rdbuf(m_buffer.rdbuf())) {}
    // The destructor body runs before the members are destroyed, so std::cout is off m_buffer
    // before that buffer goes away, also when a test leaves the scope early.
    ~OutputCapture() { std::cout.rdbuf(m_previous); }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Decodes with the locale codec that initTestCase sets to UTF-8; without that step, non-ASCII
    // paths or warning texts could come out differently from the expected strings.
    QString text() const { return QString::fromLocal8Bit(QByteArray::fromStdString(m_buffer.str())); }

private:
    std::ostringstream m_buffer;
    std::streambuf* m_previous;
};

// What one call of run observed. The defaults describe a failed run without messages, so a result
// that was never filled in does not pass for success.
struct Outcome
{
    bool result = false;
    int errors = 0;
    QString output;
};

// Tags every text with the context it was looked up in, so a test sees which catalog
// context a message uses.
class ContextTagger : public QTranslator
{
public:
    // The two-argument form of arg fills both places in one pass, so a %1 inside sourceText is not
    // mistaken for a place of this format and survives for the caller to fill in.
    QString translate(const char* context, const char* sourceText, const char* = nullptr,
                      int = -1) const override
    {
        return QStringLiteral("[%1]%2").arg(QString::fromLatin1(context), QString::fromUtf8(sourceText));
    }
    // A translator with no catalog loaded reports itself empty, and installTranslator then returns
    // false, which messageContexts would take for a failure.
    bool isEmpty() const override { return false; }
};

} // namespace

// Qt Test calls the private slots in declaration order. initTestCase runs once at the start, init
// and cleanup run around each test and around each row of a table, and the _data slots only fill
// tables. Helpers must therefore stay outside the slots section, or they would be candidates for
// test functions themselves.
class TestPreprocessor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lines_data();
    void lines();
    void unterminatedComment_data();
    void unterminatedComment();
    void longLineIsCutIntoCountedPieces();
    void directives_data();
    void directives();
    void directiveErrors_data();
    void directiveErrors();
    void includeMarksSharesAndChangesFolder();
    void includeSameFileTwice();
    void includeNameWithSpaceRuns();
    void includeResolvesAgainstLastStartedFolder();
    void includeInInactiveBlockIsStillPreprocessed();
    void includeInsideOpenBlock();
    void blockLeftOpenByIncludeIsAnErrorOfThatFile();
    void blockOpenedInOneFileClosedInAnother();
    void includeErrorStopsEveryIncluder();
    void includeOfFolderFailsToOpen();
    void includeDepthLimit();
    void includeCycleEnds();
    void fileFailures();
    void readFailure_data();
    void readFailure();
    void unfinishedConditions();
    void overlongSubstitutionIsRefused();
    void messageContexts();
    void openFileRefusesFolder();

private:
    QString path(const QString& relative) const;
    void writeFile(const QString& relative, const QByteArray& bytes) const;
    QByteArray readE(const QString& relative) const;
    QString expand(QString text) const;
    Outcome run(const QString& relative, Preprocesser* preprocesser = nullptr) const;

    // The folder the program was started in. It is read once, before a run can change the current
    // folder, and is what cleanup and the tests with several runs go back to.
    QString m_startFolder;
    // Held by pointer so that init can replace it and cleanup can destroy it; destroying it
    // deletes the folder with all sources and .E files.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestPreprocessor::initTestCase()
{
    // Messages are written in the local encoding, which is UTF-8 on the systems we build on.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    m_startFolder = QDir::currentPath();
}

void TestPreprocessor::init()
{
    // A new folder for each row as well, so a .E file left by one row cannot satisfy the
    // comparison of the next.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The list is global and grows with each run; tests compare its whole content, so an entry
    // from an earlier test would fail them.
    temporaryFiles.clear();
}

void TestPreprocessor::cleanup()
{
    // The preprocessor leaves the current folder where the last file it started lies.
    QDir::setCurrent(m_startFolder);
    // Only after leaving the folder: some systems refuse to delete a folder that is a process's
    // current one, and elsewhere the process would be left in a folder that no longer exists.
    m_dir.reset();
    temporaryFiles.clear();
}

// Gives an absolute name with the system's own separators, the form in which the preprocessor
// prints names and writes them into #include markers, so expected texts can be built from it
// directly.
QString TestPreprocessor::path(const QString& relative) const
{
    return QDir::toNativeSeparators(m_dir->filePath(relative));
}

// Writes the bytes unchanged, without text mode, so CR, NUL and byte-order marks reach the
// preprocessor as given. An existing file is replaced, which lets a test reuse main.yts for a
// second run. A failed check in here leaves only this helper: the failure is recorded, but the
// calling test goes on.
void TestPreprocessor::writeFile(const QString& relative, const QByteArray& bytes) const
{
    const QString target = m_dir->filePath(relative);
    QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
    QFile file(target);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(target));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

QByteArray TestPreprocessor::readE(const QString& relative) const
{
    QFile file(m_dir->filePath(relative + ".E"));
    // A marker instead of an empty array, since several tests expect an existing but empty .E file
    // and would otherwise also accept one that was never created.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// %DIR% stands for the test folder, as the messages show it.
QString TestPreprocessor::expand(QString text) const
{
    return text.replace(QStringLiteral("%DIR%"), QDir::toNativeSeparators(m_dir->path()));
}

// Unless a caller passes an object, each run gets a new Preprocesser, so tests with two runs can
// expect exactly one error from the second as well. The name is relative to the test folder, not
// to the current one.
Outcome TestPreprocessor::run(const QString& relative, Preprocesser* preprocesser) const
{
    Preprocesser own;
    Preprocesser* used = preprocesser ? preprocesser : &own;
    Outcome outcome;
    {
        // The text has to be fetched while the capture is alive; the inner block then gives
        // standard output back at once.
        OutputCapture capture;
        outcome.result = used->preprocess(path(relative));
        outcome.output = capture.text();
    }
    outcome.errors = used->errorCount();
    return outcome;
}

// The rows share one rule: a block comment is replaced by spaces, a line comment is cut off, and
// the number of lines stays the same, so line numbers in later messages still fit the source.
void TestPreprocessor::lines_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty file") << QByteArray() << QByteArray();
    QTest::newRow("line comment after code") << QByteArray("x = 1 // set\ny\n") << QByteArray("x = 1 \ny\n");
    QTest::newRow("line comment alone") << QByteArray("// note\ny\n") << QByteArray("\ny\n");
    QTest::newRow("block comment over lines 3 to 5")
        << QByteArray("a\nb\nc /* x\ny\nz */ d\ne\n") << QByteArray("a\nb\nc      \n  \n     d\ne\n");
    // Comments nest, so the first closer only ends the inner one. The whole stretch from the first
    // opener to the last closer is 17 characters long and becomes 17 spaces.
    QTest::newRow("nested comments") << QByteArray("a/* 1 /* 2 */ 3 */b\n")
                                     << QByteArray("a" + QByteArray(17, ' ') + "b\n");
    QTest::newRow("brackets pair either way")
        << QByteArray("a(* x */b/* y *)c\n") << QByteArray("a       b       c\n");
    // The star serves the opener and the closer at once, so three characters make a complete
    // comment and the following line is not swallowed.
    QTest::newRow("(*) opens and closes") << QByteArray("a(*)b\nc\n") << QByteArray("a   b\nc\n");
    QTest::newRow("/*/ opens and closes") << QByteArray("a/*/b\nc\n") << QByteArray("a   b\nc\n");
    // Quotes protect a line comment's opener but, as the next row shows, not a block comment's.
    QTest::newRow("line comment inside string kept")
        << QByteArray("s = 'http://x' // y\n") << QByteArray("s = 'http://x' \n");
    QTest::newRow("block opener inside string opens")
        << QByteArray("s = 'a/*b'\nc */ d\n") << QByteArray("s = 'a     \n     d\n");
    // Outside a string this pair acts like a double slash: the rest of the line goes, with no
    // closer looked for.
    QTest::newRow("(/ ends the line") << QByteArray("a (/ b\n") << QByteArray("a \n");
    QTest::newRow("(/ inside string kept") << QByteArray("'a (/ b'\n") << QByteArray("'a (/ b'\n");
    // If the quote in the comment counted as the start of a string, the double slash after x would
    // be kept; its removal shows that it does not.
    QTest::newRow("quote inside comment not examined")
        << QByteArray("/* ' */ x // y\n") << QByteArray("        x \n");
    QTest::newRow("string state ends with the line") << QByteArray("'abc\n// x\n") << QByteArray("'abc\n\n");
    QTest::newRow("closer outside comment stays") << QByteArray("a */ b\n") << QByteArray("a */ b\n");
    QTest::newRow("byte-order mark dropped") << QByteArray("\xEF\xBB\xBFx = 1\n") << QByteArray("x = 1\n");
    QTest::newRow("mark only, no text") << QByteArray("\xEF\xBB\xBF") << QByteArray();
    // EF and BB before 41 are no valid UTF-8, so each reaches the output as a replacement
    // character; what matters is that no byte was skipped.
    QTest::newRow("partial mark kept") << QByteArray("\xEF\xBB\x41\n")
                                       << QByteArray("\xEF\xBF\xBD\xEF\xBF\xBD"
                                                     "A\n");
    QTest::newRow("CRLF line ends") << QByteArray("a = 1\r\nb // c\r\n\r\n/* d\r\n*/e\r\n")
                                    << QByteArray("a = 1\nb \n\n     \n  e\n");
    QTest::newRow("lone CR kept") << QByteArray("a\rb\n") << QByteArray("a\rb\n");
    // The source is read 8192 bytes at a time: a CR ending one read is judged by the next.
    QTest::newRow("CRLF across a read") << QByteArray(8191, 'a') + "\r\nb\r\n" << QByteArray(8191, 'a') + "\nb\n";
    // In the first line the CR is byte 8192, the last of the first read, and the b after it makes
    // it an ordinary character. The second read holds b, LF, 8189 letters c and a CR; the next
    // begins with CR LF, so only the later CR belongs to a line end and the earlier one stays.
    QTest::newRow("lone CR ending a read")
        << QByteArray(8191, 'a') + "\rb\n" + QByteArray(8189, 'c') + "\r\r\n"
        << QByteArray(8191, 'a') + "\rb\n" + QByteArray(8189, 'c') + "\r\n";
    QTest::newRow("last line without line end") << QByteArray("a\nb") << QByteArray("a\nb\n");
    // The length 9 is passed because the literal holds a NUL, at which the one-argument
    // constructor would stop. The text between the NUL and the LF is dropped, while the line still
    // counts as one.
    QTest::newRow("NUL ends the line") << QByteArray("ab\0cd\nef\n", 9) << QByteArray("ab\nef\n");
    QTest::newRow("blank lines kept") << QByteArray("\n  \n\t\n") << QByteArray("\n  \n\t\n");
}

void TestPreprocessor::lines()
{
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, expected);
    writeFile("main.yts", source);
    const Outcome outcome = run("main.yts");
    // None of these sources is an error or a warning, so nothing at all may be printed.
    QCOMPARE(outcome.output, QString());
    QCOMPARE(outcome.errors, 0);
    QVERIFY(outcome.result);
    QCOMPARE(readE("main.yts"), expected);
    QCOMPARE(temporaryFiles, QStringList{path("main.yts.E")});
}

// Message texts are given as plain literals; QTest turns them into QString to match the column
// type. %DIR% stays in the text until the test calls expand, as the folder differs from row to
// row.
void TestPreprocessor::unterminatedComment_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<bool>("asInclude");
    QTest::addColumn<QString>("message");

    // Opened on line 7; the comments closed on lines 2 and 8 do not move the reported line.
    const QByteArray openAt7 = "a\n/* b */\nc\nd\ne\nf\ng /* open\n/* inner */\nh\n";
    QTest::newRow("main file") << openAt7 << false << "Unterminated comment at line 7.\n";
    QTest::newRow("include file") << openAt7 << true
                                  << "Unterminated comment in file %DIR%/inc.yti at line 7.\n";
    QTest::newRow("opened on an #include line")
        << QByteArray("#include 'other.yti' /* open\nx\n") << false << "Unterminated comment at line 1.\n";
}

void TestPreprocessor::unterminatedComment()
{
    QFETCH(QByteArray, source);
    QFETCH(bool, asInclude);
    QFETCH(QString, message);
    // The row with an #include needs this file to exist, so that the open comment is the only
    // error.
    writeFile("other.yti", "o\n");
    writeFile(asInclude ? "inc.yti" : "main.yts", source);
    if (asInclude)
        writeFile("main.yts", "#include 'inc.yti'\nafter\n");
    const Outcome outcome = run("main.yts");
    QCOMPARE(outcome.output, expand(message));
    QCOMPARE(outcome.errors, 1);
    QVERIFY(!outcome.result);
    // The whole file was read and written; the comment is blanked to its end.
    const QByteArray written = readE(asInclude ? "inc.yti" : "main.yts");
    // Each source here ends with LF, so equal counts mean that no line was lost after the comment
    // opened.
    QCOMPARE(written.count('\n'), source.count('\n'));
    // The error in the include file stops the main file at its first line, before anything is
    // written for it.
    if (asInclude)
        QCOMPARE(readE("main.yts"), QByteArray());
}

void TestPreprocessor::longLineIsCutIntoCountedPieces()
{
    const QByteArray first(70000, 'a');
    // The CR of a CRLF end is dropped before the length is counted: 65533 bytes and the LF fit.
    const QByteArray second(65533, 'b');
    writeFile("main.yts", first + "\n" + second + "\r\n#warn 'x'\n");
    const Outcome outcome = run("main.yts");
    QCOMPARE(outcome.output, QString("WARNING at line 4: 'x'\n"));
    QVERIFY(outcome.result);
    QCOMPARE(readE("main.yts"),
             QByteArray(65534, 'a') + "\n" + QByteArray(70000 - 65534, 'a') + "\n" + second + "\n\n");
}

// A directive and a line in an inactive block each leave an empty line in the .E file, which is
// why the expected texts have as many lines as the sources.
void TestPreprocessor::directives_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("output");

    // Matching ignores letter case, word limits and quotes: the name also vanishes from the string
    // and from the middle of MyDebugger, leaving Myger.
    QTest::newRow("define in capitals without value deletes everywhere")
        << QByteArray("#DEFINE Debug\nx = DEBUG + 'debug' + MyDebugger\n")
        << QByteArray("\nx =  + '' + Myger\n") << QString();
    QTest::newRow("define keeps only the first value word")
        << QByteArray("#define LIMIT 10 20\nx = limit\n") << QByteArray("\nx = 10\n") << QString();
    QTest::newRow("A to B, B to C gives C")
        << QByteArray("#define A B\n#define B C\nx A\n") << QByteArray("\n\nx C\n") << QString();
    // The order of definition does not decide. Applied in that order, B to A would find nothing
    // and A to B would leave x B; with A applied first, x A becomes x B and then x A again.
    QTest::newRow("B to A, A to B gives A")
        << QByteArray("#define B A\n#define A B\nx A\n") << QByteArray("\n\nx A\n") << QString();
    // The name may follow the directive word directly, so #defineX defines X.
    QTest::newRow("no separator after the name")
        << QByteArray("#defineX 1\nX\n") << QByteArray("\n1\n") << QString();
    QTest::newRow("leading white space and redefinition")
        << QByteArray("  \t#define x 1\n#define X 2\nx\n") << QByteArray("\n\n2\n") << QString();
    QTest::newRow("define matches other scripts' letter case")
        << QByteArray("#define ÄRGER ok\närger\n") << QByteArray("\nok\n") << QString();
    QTest::newRow("directive lines are not substituted")
        << QByteArray("#define W X\n#warn 'W'\n") << QByteArray("\n\n")
        << QString("WARNING at line 2: 'W'\n");
    QTest::newRow("if_defined with else, then a block without else")
        << QByteArray("#define FLAG\n#if_defined flag\none\n#else\ntwo\n#end_if\nthree\n"
                      "#if_defined OTHER\nfour\n#end_if\nfive\n")
        << QByteArray("\n\none\n\n\n\nthree\n\n\n\nfive\n") << QString();
    QTest::newRow("if_not_defined") << QByteArray("#if_not_defined NOPE\none\n#else\ntwo\n#end_if\n")
                                    << QByteArray("\none\n\n\n\n") << QString();
    // A block is judged by its own condition only: b is written although the enclosing block is
    // inactive. The inner #end_if brings the enclosing state back, so c is hidden.
    QTest::newRow("active block nested in an inactive one")
        << QByteArray("#define FLAG\n#if_defined NOPE\na\n#if_defined FLAG\nb\n#end_if\nc\n#end_if\nd\n")
        << QByteArray("\n\n\n\nb\n\n\n\nd\n") << QString();
    QTest::newRow("define and warn in an inactive block do nothing")
        << QByteArray("#if_defined NOPE\n#define X 1\n#warn 'hidden'\n#end_if\nX\n")
        << QByteArray("\n\n\n\nX\n") << QString();
    // The whole argument is looked up as one name, so A being defined does not make the condition
    // A B true.
    QTest::newRow("multi-word condition is absent")
        << QByteArray("#define A\n#if_defined A B\nx\n#end_if\n") << QByteArray("\n\n\n\n") << QString();
    // The condition starts false, so a is hidden; the first #else turns writing on for b, the
    // second turns it off for c. Only #end_if leaves the block, and d is written again.
    QTest::newRow("second else flips again, end_if restores the enclosing state")
        << QByteArray("#if_defined X\na\n#else\nb\n#else\nc\n#end_if\nd\n")
        << QByteArray("\n\n\nb\n\n\n\nd\n") << QString();
    // Y is absent, so the two #else lines switch the inner block on and off again. Its #end_if
    // returns to the outer state, which is inactive, so a stays hidden.
    QTest::newRow("second else inside an inactive block")
        << QByteArray("#if_defined X\n#if_defined Y\n#else\n#else\n#end_if\na\n#end_if\nb\n")
        << QByteArray("\n\n\n\n\n\n\nb\n") << QString();
    QTest::newRow("warn collapses space runs and keeps the quotes")
        << QByteArray("#warn   'a   b'  \n") << QByteArray("\n") << QString("WARNING at line 1: 'a b'\n");
    QTest::newRow("a quote alone is a warning")
        << QByteArray("x\n#WARN '\n") << QByteArray("x\n\n") << QString("WARNING at line 2: '\n");
    QTest::newRow("warn text is not a format")
        << QByteArray("#warn '%1 %2'\n") << QByteArray("\n") << QString("WARNING at line 1: '%1 %2'\n");
    QTest::newRow("disable_warning takes a number")
        << QByteArray("#disable_warning 12\nx\n") << QByteArray("\nx\n") << QString();
    // Comments are removed before the directive is read; otherwise the value of Y would start with
    // the comment opener instead of being 2.
    QTest::newRow("comment on a directive line")
        << QByteArray("#define X 1 // one\n#define Y /* two */ 2\nX Y\n") << QByteArray("\n\n1 2\n")
        << QString();
}

void TestPreprocessor::directives()
{
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, expected);
    QFETCH(QString, output);
    writeFile("main.yts", source);
    const Outcome outcome = run("main.yts");
    QCOMPARE(outcome.output, output);
    // A warning is printed but not counted, so the rows that expect output still expect no error
    // and a true result.
    QCOMPARE(outcome.errors, 0);
    QVERIFY(outcome.result);
    QCOMPARE(readE("main.yts"), expected);
}

// The expected column holds what was written before the faulty line: that line leaves nothing, not
// even an empty line, and the lines after it are not processed.
void TestPreprocessor::directiveErrors_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("mainMessage");
    QTest::addColumn<QString>("includeMessage");

    // In the include form %FILE% is the include file.
    const QString file = "%DIR%/inc.yti";
    QTest::newRow("unknown directive")
        << QByteArray("x\n#foo\ny\n") << QByteArray("x\n") << "Wrong directive at line 2.\n"
        << "Wrong directive at line 2 in file " + file + ".\n";
    // An inactive block does not hide a wrong directive; only the effect of a correct one is
    // suspended there. The block is still open when the file stops, yet the unfinished-conditions
    // message does not follow, since the test allows one error.
    QTest::newRow("unknown directive in inactive block")
        << QByteArray("#if_defined NOPE\n#foo\n#end_if\n") << QByteArray("\n")
        << "Wrong directive at line 2.\n"
        << "Wrong directive at line 2 in file " + file + ".\n";
    QTest::newRow("define without name")
        << QByteArray("#define   \n") << QByteArray() << "Wrong define directive at line 1.\n"
        << "Wrong define directive at line 1 in file " + file + ".\n";
    QTest::newRow("define without name in inactive block")
        << QByteArray("#if_defined NOPE\n#define\n") << QByteArray("\n")
        << "Wrong define directive at line 2.\n"
        << "Wrong define directive at line 2 in file " + file + ".\n";
    QTest::newRow("else without block")
        << QByteArray("#else\n") << QByteArray() << "Wrong else directive at line 1.\n"
        << "Wrong else directive at line 1 in file " + file + ".\n";
    QTest::newRow("else with argument")
        << QByteArray("#if_defined X\n#else X\n") << QByteArray("\n") << "Wrong else directive at line 2.\n"
        << "Wrong else directive at line 2 in file " + file + ".\n";
    QTest::newRow("end_if without block")
        << QByteArray("a\n#end_if\nb\n") << QByteArray("a\n") << "Wrong end_if directive at line 2.\n"
        << "Wrong end_if directive at line 2 in file " + file + ".\n";
    QTest::newRow("end_if with argument") << QByteArray("#if_defined X\n#end_if word\n") << QByteArray("\n")
                                          << "Wrong end_if directive at line 2.\n"
                                          << "Wrong end_if directive at line 2 in file " + file + ".\n";
    // The directive is recognised by its beginning, so ing 'x' is taken as the argument, and that
    // does not start with a quote. The message has one form for main and include files and ends
    // without a full stop.
    QTest::newRow("#warning is #warn with ing")
        << QByteArray("#warning 'x'\n") << QByteArray() << "Pre-processor syntax error at line 1\n"
        << "Pre-processor syntax error at line 1\n";
    QTest::newRow("warn without quotes")
        << QByteArray("\n#warn x\n") << QByteArray("\n") << "Pre-processor syntax error at line 2\n"
        << "Pre-processor syntax error at line 2\n";
    QTest::newRow("warn without argument")
        << QByteArray("#warn\n") << QByteArray() << "Pre-processor syntax error at line 1\n"
        << "Pre-processor syntax error at line 1\n";
    const QString disableMain = "Wrong disable_warning directive at line 1.\n";
    const QString disableInclude = "Wrong disable_warning directive at line 1 in file " + file + ".\n";
    QTest::newRow("disable_warning two numbers")
        << QByteArray("#disable_warning 12 13\n") << QByteArray() << disableMain << disableInclude;
    QTest::newRow("disable_warning word")
        << QByteArray("#disable_warning x\n") << QByteArray() << disableMain << disableInclude;
    QTest::newRow("disable_warning empty")
        << QByteArray("#disable_warning\n") << QByteArray() << disableMain << disableInclude;
    // Digits of other scripts are refused, so a check based on Unicode's digit property would be
    // too wide here.
    QTest::newRow("disable_warning non-ASCII digits")
        << QByteArray("#disable_warning \xD9\xA1\xD9\xA2\n") << QByteArray() << disableMain << disableInclude;
    QTest::newRow("disable_warning in inactive block")
        << QByteArray("#if_defined NOPE\n#disable_warning x\n") << QByteArray("\n")
        << "Wrong disable_warning directive at line 2.\n"
        << "Wrong disable_warning directive at line 2 in file " + file + ".\n";
    QTest::newRow("include without quotes")
        << QByteArray("#include x.yti\n") << QByteArray() << "Wrong #include directive at line 1.\n"
        << "Wrong #include directive at line 1 in file " + file + ".\n";
    QTest::newRow("include with quote in name")
        << QByteArray("#include 'a'b'\n") << QByteArray() << "Wrong #include directive at line 1.\n"
        << "Wrong #include directive at line 1 in file " + file + ".\n";
    // The including file reports this, with the name already resolved against the current folder.
    // An existing folder under that name passes this step and gets the shorter message tested in
    // includeOfFolderFailsToOpen.
    QTest::newRow("include of missing file")
        << QByteArray("#include 'missing.yti'\n") << QByteArray()
        << "Failed to open include file %DIR%/missing.yti.\n"
        << "Failed to open include file %DIR%/missing.yti in file " + file + ".\n";
    // An empty name is not turned into a path, so nothing stands before the full stop and the
    // include form shows two spaces in a row.
    QTest::newRow("include of empty name")
        << QByteArray("#include ''\n") << QByteArray() << "Failed to open include file .\n"
        << "Failed to open include file  in file " + file + ".\n";
}

// Each error is tried in the main file and in an include file: the message takes its form
// from the file, the file stops at the line, and the including file stops at its #include.
void TestPreprocessor::directiveErrors()
{
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, expected);
    QFETCH(QString, mainMessage);
    QFETCH(QString, includeMessage);

    writeFile("main.yts", source);
    Outcome outcome = run("main.yts");
    QCOMPARE(outcome.output, expand(mainMessage));
    QCOMPARE(outcome.errors, 1);
    QVERIFY(!outcome.result);
    QCOMPARE(readE("main.yts"), expected);

    // The first run moved the current folder and added its .E file to the list; without these two
    // lines the second run would start from a different state and the list comparison below would
    // see three names.
    QDir::setCurrent(m_startFolder);
    temporaryFiles.clear();
    writeFile("inc.yti", source);
    writeFile("main.yts", "before\n#include 'inc.yti'\nafter\n");
    outcome = run("main.yts");
    QCOMPARE(outcome.output, expand(includeMessage));
    QCOMPARE(outcome.errors, 1);
    QVERIFY(!outcome.result);
    QCOMPARE(readE("inc.yti"), expected);
    // The #include line is missing too: its marker is written only after the included file has
    // been processed without error.
    QCOMPARE(readE("main.yts"), QByteArray("before\n"));
    // The extra parentheses are needed because the comma inside the braces would otherwise split
    // the macro's arguments.
    QCOMPARE(temporaryFiles, (QStringList{path("main.yts.E"), path("inc.yti.E")}));
}

void TestPreprocessor::includeMarksSharesAndChangesFolder()
{
    writeFile("main.yts", "a\n#include 'sub/inc.yti'\nX 'x'\n#if_defined FROM_INC\nyes\n#end_if\n");
    writeFile("sub/inc.yti", "#define X y\n#define FROM_INC\nX\n");
    const Outcome outcome = run("main.yts");
    QCOMPARE(outcome.output, QString());
    QCOMPARE(outcome.errors, 0);
    QVERIFY(outcome.result);
    // The marker names the included file's .E file by its full path, whatever the source wrote. X,
    // defined in the include file, is replaced in the main file too, both plain and as x between
    // quotes, and FROM_INC opens the block.
    QCOMPARE(readE("main.yts"), ("a\n#include '" + path("sub/inc.yti") + ".E'\ny 'y'\n\nyes\n\n").toUtf8());
    QCOMPARE(readE("sub/inc.yti"), QByteArray("\n\ny\n"));
    QCOMPARE(temporaryFiles, (QStringList{path("main.yts.E"), path("sub/inc.yti.E")}));
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link, and then the two plain paths can differ.
    QCOMPARE(QDir::current().canonicalPath(), QDir(m_dir->filePath("sub")).canonicalPath());
}

void TestPreprocessor::includeSameFileTwice()
{
    writeFile("main.yts", "#include 'inc.yti'\n#include 'inc.yti'\n");
    writeFile("inc.yti", "i\n");
    const Outcome outcome = run("main.yts");
    QVERIFY(outcome.result);
    const QByteArray marker = ("#include '" + path("inc.yti") + ".E'\n").toUtf8();
    QCOMPARE(readE("main.yts"), marker + marker);
    // A file is listed each time it is processed, so code that walks the list has to cope with the
    // same name appearing twice.
    QCOMPARE(temporaryFiles, (QStringList{path("main.yts.E"), path("inc.yti.E"), path("inc.yti.E")}));
}

void TestPreprocessor::includeNameWithSpaceRuns()
{
    // The double space in the directive collapses to one before the name is used, so it finds the
    // file whose name has a single space.
    writeFile("main.yts", "#include 'my  file.yti'\n");
    writeFile("my file.yti", "i\n");
    const Outcome outcome = run("main.yts");
    QCOMPARE(outcome.output, QString());
    QVERIFY(outcome.result);
    QCOMPARE(readE("main.yts"), ("#include '" + path("my file.yti") + ".E'\n").toUtf8());
}

// The current folder is the folder of the file started last and is not given back, so a later
// relative name in the main file is looked up beside the first include.
void TestPreprocessor::includeResolvesAgainstLastStartedFolder()
{
    // Starting sub/a.yti makes sub the current folder, so b.yti is found there although the main
    // file lies one level up. By then c.yti could no longer be reached by its bare name, hence the
    // full path.
    writeFile("main.yts",
              "#include 'sub/a.yti'\n#include 'b.yti'\n#include '" + path("c.yti").toUtf8() + "'\n");
    writeFile("sub/a.yti", "a\n");
    writeFile("sub/b.yti", "b\n");
    writeFile("c.yti", "c\n");
    const Outcome outcome = run("main.yts");
    QCOMPARE(outcome.output, QString());
    QVERIFY(outcome.result);
    QCOMPARE(readE("main.yts"), ("#include '" + path("sub/a.yti") + ".E'\n#include '" + path("sub/b.yti") +
                                 ".E'\n#include '" + path("c.yti") + ".E'\n")
                                    .toUtf8());
}

void TestPreprocessor::includeInInactiveBlockIsStillPreprocessed()
{
    writeFile("main.yts", "#if_defined NOPE\n#include 'inc.yti'\n#end_if\n");
    writeFile("inc.yti", "#define X 1\ni\n");
    const Outcome outcome = run("main.yts");
    QCOMPARE(outcome.output, QString());
    QVERIFY(outcome.result);
    // The marker is written even though the block is inactive, unlike ordinary lines, which become
    // empty.
    QCOMPARE(readE("main.yts"), ("\n#include '" + path("inc.yti") + ".E'\n\n").toUtf8());
    // The conditional state is shared, so the included lines are inactive too.
    QCOMPARE(readE("inc.yti"), QByteArray("\n\n"));
}

// An #include inside an open block of the including file: the included file opened no block
// of its own, so nothing is unfinished there.
void TestPreprocessor::includeInsideOpenBlock()
{
    writeFile("main.yts", "#if_not_defined NOPE\n#include 'inc.yti'\n#end_if\nend\n");
    writeFile("inc.yti", "#if_defined NOPE\nno\n#end_if\ni\n");
    const Outcome outcome = run("main.yts");
    QCOMPARE(outcome.output, QString());
    QCOMPARE(outcome.errors, 0);
    QVERIFY(outcome.result);
    QCOMPARE(readE("main.yts"), ("\n#include '" + path("inc.yti") + ".E'\n\nend\n").toUtf8());
    QCOMPARE(readE("inc.yti"), QByteArray("\n\n\ni\n"));
}

// A block left open is an error of the file that opened it, named in the message; the including
// file stops at its #include line, as after any error of an include file.
void TestPreprocessor::blockLeftOpenByIncludeIsAnErrorOfThatFile()
{
    writeFile("main.yts", "#include 'inc.yti'\nhidden\n#end_if\nshown\n");
    writeFile("inc.yti", "#if_defined NOPE\n");
    const Outcome outcome = run("main.yts");
    QCOMPARE(outcome.output, expand("Unfinished preprocessor conditions in file %DIR%/inc.yti.\n"));
    QCOMPARE(outcome.errors, 1);
    QVERIFY(!outcome.result);
    // The main file stops before its marker is written, so its own #end_if is not reached and adds
    // no second message.
    QCOMPARE(readE("main.yts"), QByteArray());
}

void TestPreprocessor::blockOpenedInOneFileClosedInAnother()
{
    // Open blocks are shared between the files: the #end_if in the include file closes the main
    // file's block, so shown is written and nothing is left open at the end.
    writeFile("main.yts", "#if_defined NOPE\nhidden\n#include 'inc.yti'\nshown\n");
    writeFile("inc.yti", "still hidden\n#end_if\n");
    const Outcome outcome = run("main.yts");
    QCOMPARE(outcome.output, QString());
    QVERIFY(outcome.result);
    QCOMPARE(readE("main.yts"), ("\n\n#include '" + path("inc.yti") + ".E'\nshown\n").toUtf8());
    QCOMPARE(readE("inc.yti"), QByteArray("\n\n"));
}

void TestPreprocessor::includeErrorStopsEveryIncluder()
{
    writeFile("main.yts", "m\n#include 'a.yti'\nm2\n");
    writeFile("a.yti", "a\n#include 'b.yti'\na2\n");
    writeFile("b.yti", "b\n#end_if\nb2\n");
    const Outcome outcome = run("main.yts");
    // One message and one count for three files: the innermost file reports, and each including
    // file stops without adding anything.
    QCOMPARE(outcome.output, expand("Wrong end_if directive at line 2 in file %DIR%/b.yti.\n"));
    QCOMPARE(outcome.errors, 1);
    QVERIFY(!outcome.result);
    QCOMPARE(readE("main.yts"), QByteArray("m\n"));
    QCOMPARE(readE("a.yti"), QByteArray("a\n"));
    QCOMPARE(readE("b.yti"), QByteArray("b\n"));
}

void TestPreprocessor::includeOfFolderFailsToOpen()
{
    QVERIFY(QDir(m_dir->path()).mkpath("folder.yti"));
    writeFile("main.yts", "#include 'folder.yti'\n");
    const Outcome outcome = run("main.yts");
    // The name resolves, as the folder exists, and opening then fails inside the include itself;
    // that message does not name the including file.
    QCOMPARE(outcome.output, expand("Failed to open file %DIR%/folder.yti.\n"));
    QCOMPARE(outcome.errors, 1);
    QVERIFY(!outcome.result);
    QCOMPARE(readE("main.yts"), QByteArray());
    // The input is opened before the output is created, so a failed open leaves no .E file behind.
    QVERIFY(!QFileInfo::exists(m_dir->filePath("folder.yti.E")));
}

// Ten nested include files are what the scanner follows; the eleventh is refused here already.
void TestPreprocessor::includeDepthLimit()
{
    for (int level = 1; level <= 11; ++level)
        writeFile(QString("i%1.yti").arg(level),
                  QString("l%1\n#include 'i%2.yti'\n").arg(level).arg(level + 1).toUtf8());
    // Overwrites the last file of the chain so that it includes nothing; i12.yti does not exist
    // and would cause an error of its own.
    writeFile("i11.yti", "deepest\n");

    // Starting at i2 gives i2 to i11, ten nested files, which is just allowed. With the main file
    // that makes 11 entries in the list.
    writeFile("main.yts", "#include 'i2.yti'\n");
    Outcome outcome = run("main.yts");
    QCOMPARE(outcome.output, QString());
    QVERIFY(outcome.result);
    QCOMPARE(temporaryFiles.size(), 11);
    QCOMPARE(readE("i11.yti"), QByteArray("deepest\n"));

    QDir::setCurrent(m_startFolder);
    temporaryFiles.clear();
    // Starting at i1 makes i11 the eleventh nested file. It is refused before its .E file is
    // listed, so the count is again 11: the main file and i1 to i10.
    writeFile("main.yts", "#include 'i1.yti'\n");
    outcome = run("main.yts");
    QCOMPARE(outcome.output, QString("Include files nested too deeply\n"));
    QCOMPARE(outcome.errors, 1);
    QVERIFY(!outcome.result);
    QCOMPARE(temporaryFiles.size(), 11);
    QCOMPARE(readE("i10.yti"), QByteArray("l10\n"));
    QCOMPARE(readE("main.yts"), QByteArray());
}

void TestPreprocessor::includeCycleEnds()
{
    // A file that includes itself, directly or through another, ends at the depth limit, with a
    // single message however many levels are unwound.
    writeFile("main.yts", "#include 'a.yti'\n");
    writeFile("a.yti", "#include 'b.yti'\n");
    writeFile("b.yti", "#include 'a.yti'\n");
    Outcome outcome = run("main.yts");
    QCOMPARE(outcome.output, QString("Include files nested too deeply\n"));
    QCOMPARE(outcome.errors, 1);
    QVERIFY(!outcome.result);

    QDir::setCurrent(m_startFolder);
    writeFile("self.yts", "x\n#include 'self.yts'\n");
    outcome = run("self.yts");
    QCOMPARE(outcome.output, QString("Include files nested too deeply\n"));
    QCOMPARE(outcome.errors, 1);
    QVERIFY(!outcome.result);
}

void TestPreprocessor::fileFailures()
{
    Outcome outcome = run("missing.yts");
    QCOMPARE(outcome.output, expand("Failed to open file %DIR%/missing.yts.\n"));
    QCOMPARE(outcome.errors, 1);
    QVERIFY(!outcome.result);
    QVERIFY(temporaryFiles.isEmpty());

    QVERIFY(QDir(m_dir->path()).mkpath("folder.yts"));
    outcome = run("folder.yts");
    QCOMPARE(outcome.output, expand("Failed to open file %DIR%/folder.yts.\n"));
    QCOMPARE(outcome.errors, 1);

    // A folder where the .E file should go: it cannot be created.
    writeFile("main.yts", "x\n");
    QVERIFY(QDir(m_dir->path()).mkpath("main.yts.E"));
    outcome = run("main.yts");
    QCOMPARE(outcome.output, QString("Failed to create temporary file.\n"));
    QCOMPARE(outcome.errors, 1);
    QVERIFY(!outcome.result);
    // A name enters the list only once its .E file could be created; the folder in the way must
    // not be listed as a temporary file.
    QVERIFY(temporaryFiles.isEmpty());

    // The same in an include file: the includer stops without a message of its own, and the
    // failed file does not stay on the file stack (the next message names the main file).
    QDir::setCurrent(m_startFolder);
    writeFile("inc.yti", "i\n");
    QVERIFY(QDir(m_dir->path()).mkpath("inc.yti.E"));
    // Another main file name is needed, because main.yts.E is now a folder and the run would fail
    // there first.
    writeFile("ok.yts", "#include 'inc.yti'\n");
    outcome = run("ok.yts");
    QCOMPARE(outcome.output, QString("Failed to create temporary file.\n"));
    QCOMPARE(outcome.errors, 1);
    QCOMPARE(readE("ok.yts"), QByteArray());
}

void TestPreprocessor::readFailure_data()
{
    QTest::addColumn<bool>("asInclude");
    QTest::addColumn<QString>("message");
    QTest::newRow("main file") << false << "Failed to read line 1\n";
    QTest::newRow("include file") << true << "Failed to read line 1 in file %DIR%/bad.yti.\n";
}

// A link to this process's memory file opens fine and fails at the first read, at offset 0,
// which no process maps.
void TestPreprocessor::readFailure()
{
    QFETCH(bool, asInclude);
    QFETCH(QString, message);
    if (!QFileInfo::exists("/proc/self/mem"))
        QSKIP("needs /proc/self/mem for a file that fails to read");
    QVERIFY(QFile::link("/proc/self/mem", m_dir->filePath("bad.yti")));
    writeFile("main.yts", "#include 'bad.yti'\nafter\n");
    const Outcome outcome = run(asInclude ? "main.yts" : "bad.yti");
    QCOMPARE(outcome.output, expand(message));
    QCOMPARE(outcome.errors, 1);
    QVERIFY(!outcome.result);
    // The .E file is created before the first read, so it exists and is empty; a file that was
    // never created would give the <missing> marker instead.
    QCOMPARE(readE("bad.yti"), QByteArray());
    if (asInclude)
        QCOMPARE(readE("main.yts"), QByteArray());
}

void TestPreprocessor::unfinishedConditions()
{
    // Two blocks are open at the end of the text, but they give one message and one error. The
    // last line has no line end and is still written before the check.
    writeFile("main.yts", "#if_defined A\na\n#if_not_defined B\nb\nc");
    const Outcome outcome = run("main.yts");
    QCOMPARE(outcome.output, QString("Unfinished preprocessor conditions\n"));
    QCOMPARE(outcome.errors, 1);
    QVERIFY(!outcome.result);
    // Only the innermost block decides: B is absent, so its lines are written.
    QCOMPARE(readE("main.yts"), QByteArray("\n\n\nb\nc\n"));
}

// Two chained defines would make one line of about 2^32 characters; the line is refused
// before it is built.
void TestPreprocessor::overlongSubstitutionIsRefused()
{
    const QByteArray wide(60000, 'b');
    // Names match without regard to case, so each of the 60000 letters a would become 60000
    // letters b, which is 3.6 billion characters after A alone. The line ok holds neither letter
    // and passes unchanged.
    writeFile("main.yts",
              "#define A " + wide + "\n#define B " + wide + "\nok\n" + QByteArray(60000, 'a') + "\nnext\n");
    Outcome outcome = run("main.yts");
    QCOMPARE(outcome.output, QString("Line too long after substitution at line 4.\n"));
    QCOMPARE(outcome.errors, 1);
    QVERIFY(!outcome.result);
    QCOMPARE(readE("main.yts"), QByteArray("\n\nok\n"));

    QDir::setCurrent(m_startFolder);
    writeFile("inc.yti", "#define A " + wide + "\naaa\n");
    writeFile("ok.yts", "#include 'inc.yti'\n");
    outcome = run("ok.yts");
    QCOMPARE(outcome.output, QString());
    QVERIFY(outcome.result);
    // One LF for the #define line, then 180000 characters and their LF. That is far more than the
    // 65534 bytes of an input piece, so the limit on reading does not apply to a line after
    // substitution.
    QCOMPARE(readE("inc.yti").size(), 1 + 3 * 60000 + 1);
}

// Directive and line messages use the class's own catalog context, the file messages the
// general one.
void TestPreprocessor::messageContexts()
{
    ContextTagger tagger;
    QVERIFY(QCoreApplication::installTranslator(&tagger));
    writeFile("main.yts", "#warn 'w'\n#foo\n");
    Outcome outcome = run("main.yts");
    QDir::setCurrent(m_startFolder);
    const Outcome missing = run("missing.yts");
    // Removed before the comparisons, since a failing one returns from the test at once; both runs
    // are finished by then.
    QCoreApplication::removeTranslator(&tagger);

    QCOMPARE(outcome.output,
             QString("[Preprocesser]WARNING at line 1: 'w'\n[Preprocesser]Wrong directive at line 2.\n"));
    QCOMPARE(missing.output, expand("[QObject]Failed to open file %DIR%/missing.yts.\n"));
}

void TestPreprocessor::openFileRefusesFolder()
{
    writeFile("file.txt", "abc");
    // On some systems the C library opens a folder for reading without complaint and only the
    // first read fails, so openFile has to refuse it itself. The caller gets a plain FILE pointer,
    // null on failure, and closes it.
    FILE* file = Preprocesser::openFile(path("file.txt"), "r");
    QVERIFY(file);
    // Four zeroed bytes for a read of three: the last stays zero and ends the text for the
    // QByteArray constructor.
    char buffer[4] = {};
    QCOMPARE(std::fread(buffer, 1, 3, file), size_t(3));
    QCOMPARE(QByteArray(buffer), QByteArray("abc"));
    std::fclose(file);
    QVERIFY(!Preprocesser::openFile(m_dir->path(), "r"));
    QVERIFY(!Preprocesser::openFile(path("missing.txt"), "r"));
}

// Creates a QCoreApplication without needing a display; installTranslator requires that
// application object.
QTEST_GUILESS_MAIN(TestPreprocessor)
#include "tst_preprocessor.moc"
