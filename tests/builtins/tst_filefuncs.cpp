// The file built-ins in programs compiled by the real ycc: the code of every call in order,
// what the files and buffers hold afterwards, and the files a context leaves open when it goes.
// Every file lives in the test's own temporary folder.

#include "tests/common/compiledprogram.h"

#include "interpreter/ast.h"
#include "model/array.h"
#include "model/controlflow.h"
#include "model/statements.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A program that keeps the code of each call in R, in order; %D stands for the test's folder.
QByteArray programFor(const QByteArray& start, const QString& folder)
{
    // CODE raises N before it stores, so the first code lands in R[1] and N ends as the number of
    // calls. R has room for 60 codes, which limits how many CODE calls a row may make.
    QByteArray source = R"(
DEFINE_VARIABLE
SLONG R[60]
INTEGER N
INTEGER NUMBER
CHAR BUF[10]
CHAR LINE[40]
CHAR EMPTY[5]

DEFINE_FUNCTION CODE(SLONG VALUE)
{
    N = N + 1
    R[N] = VALUE
}

DEFINE_START
)";
    // DEFINE_START is the last section, so the row's statements can simply be appended. The folder
    // is filled in afterwards, over the whole text, so each %D in the row is replaced.
    source += start;
    return source.replace("%D", folder.toUtf8());
}

// Reads R up to N, so codes that were never stored do not appear as zeros. Without an array R the
// list stays empty and the comparison with the expected codes fails.
QVector<int> codesOf(const CompiledProgram& program)
{
    QVector<int> codes;
    auto* results = qobject_cast<Array*>(program.ast()->findGlobal("R"));
    const int count = int(program.number("N"));
    for (int i = 1; i <= count && results; ++i) {
        double value = 0;
        results->numberAt(i, &value);
        codes << int(value);
    }
    return codes;
}

// Opening with WriteOnly cuts an existing file to nothing, which linesReadBack needs when it
// writes t.txt again for each row. The file closes on return, so its bytes are out before a
// program opens it.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The folder's files and what they hold.
QVariantMap filesIn(const QString& folder)
{
    // The map is compared whole, so a file too many fails a test just as a missing one does. A
    // file that cannot be opened stays in the map with a marker text and does not drop out
    // unnoticed.
    QVariantMap files;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        QFile file(QDir(folder).filePath(name));
        files.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
    }
    return files;
}

// The process's open descriptors.
int openDescriptors()
{
    // Linux lists a process's descriptors in this folder. Callers compare two counts and use no
    // count by itself, so whatever the listing opens for itself does not matter.
    return QDir("/proc/self/fd").entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size();
}

} // namespace

// codesInOrder and openFilesCloseWithTheContext compile a program of their own for each run, since
// handle numbers and open files belong to a context. linesReadBack runs one compiled reader again
// and again and changes just the file and the count.
class TestFileFuncs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void codesInOrder_data();
    void codesInOrder();
    void linesReadBack_data();
    void linesReadBack();
    void openFilesCloseWithTheContext();
    void cleanupTestCase();

private:
    // The reader of linesReadBack, compiled once: eight lines of t.txt in its folder, each
    // FILE_READ_LINE with the count COUNT.
    QTemporaryDir m_linesFolder;
    // The path of t.txt is compiled into the program, so m_linesFolder must exist before it is
    // built and stay for as long as it runs.
    std::unique_ptr<CompiledProgram> m_lineReader;
};

void TestFileFuncs::initTestCase()
{
    prepareTestProcess();
    QVERIFY(m_linesFolder.isValid());
    // COUNT has no value here, because linesReadBack sets it from outside before each run. A row
    // of LINES takes 70000 bytes, more than the longest test line of 65537. The file is closed at
    // the end of each run and opened again in the next, so every run reads from the start of the
    // newly written file.
    QByteArray source = R"(
DEFINE_VARIABLE
CHAR LINES[8][70000]
SLONG GOT[8]
SLONG COUNT
INTEGER K
SLONG H

DEFINE_START
H = file_open('%D/t.txt', 1)
FOR (K = 1; K <= 8; K++)
{
    GOT[K] = FILE_READ_LINE(H, LINES[K], COUNT)
}
file_close(H)
)";
    // The folder is put in before compiling; the finished program has no placeholder left to
    // change.
    m_lineReader = std::make_unique<CompiledProgram>(source.replace("%D", m_linesFolder.path().toUtf8()));
    QVERIFY(m_lineReader->isLoaded());
}

void TestFileFuncs::cleanupTestCase()
{
    // Releases the program while its folder still exists; the folder goes later, with the test
    // object.
    m_lineReader.reset();
}

// A row gives the files to create, the statements to run, one code for each CODE call in order,
// and the files expected at the end. Programs that contain a closing parenthesis followed by a
// double quote use the raw string delimiter yts, because that pair would end a plain raw string.
void TestFileFuncs::codesInOrder_data()
{
    QTest::addColumn<QVariantMap>("before");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QVector<int>>("codes");
    QTest::addColumn<QVariantMap>("after");
    // BUF's text afterwards; null: not looked at.
    QTest::addColumn<QByteArray>("buffer");

    const QVariantMap abcdef{{"a.txt", QByteArray("ABCDEF")}};

    // Closing 4 does not free its number: the next open gets 6 and the last one 7. A handle that
    // was given out and closed answers -7 to another close and -5 to reads, writes and seeks. One
    // that was never given out, such as 3, 99 or -4, answers -1 to both.
    QTest::newRow("handles from 4, never handed out again") << abcdef << QByteArray(R"(
CODE(file_open('%D/a.txt', 1))
CODE(file_open('%D/a.txt', 1))
CODE(file_close(4))
CODE(file_open('%D/a.txt', FILE_READ_ONLY))
CODE(file_close(4))
CODE(file_close(3))
CODE(file_close(7))
CODE(FILE_READ(4, BUF, 3))
CODE(FILE_READ_LINE(4, BUF, 3))
CODE(FILE_SEEK(4, 0))
CODE(FILE_WRITE(4, BUF, 3))
CODE(FILE_READ(99, BUF, 3))
CODE(FILE_SEEK(-4, 0))
CODE(file_close(5))
CODE(file_close(6))
CODE(file_open('%D/a.txt', 1))
)") << QVector<int>{4, 5, 0, 6, -7, -1, -1, -5, -5, -5, -5, -1, -1, 0, 0, 7}
                                                            << abcdef << QByteArray();

    // An empty name gives -2, a mode outside 1 to 3 gives -3, and a missing file, a folder or a
    // name with a zero byte inside gives -5. The next good open still gets 4. The open without a
    // mode returns that same 4 again, where a new handle would have been 5. CODE(N) passes N
    // before its own call raises it, so 8 confirms that all eight calls before it were recorded.
    QTest::newRow("opens that fail take no handle") << abcdef << QByteArray(R"(
CODE(file_open('', 0))
CODE(file_open('%D/a.txt', 0))
CODE(file_open('%D/a.txt', 4))
CODE(file_open('%D/missing.txt', FILE_READ_ONLY))
CODE(file_open('%D', FILE_RW_NEW))
CODE(file_open("'%D/a.txt', 0, '/other'", 1))
CODE(file_open('%D/a.txt', 1))
CODE(file_open('%D/a.txt'))
CODE(N)
)") << QVector<int>{-2, -3, -3, -5, -5, -5, 4, 4, 8} << abcdef
                                                    << QByteArray();

    // Writing XY over ABCDEF leaves CDEF in place, so FILE_RW_NEW does not empty an existing file.
    // Reads and writes share one position: the read after two written bytes gets C, which replaces
    // the X in BUF.
    QTest::newRow("read and write from the start, nothing cut")
        << abcdef << QByteArray(R"(
BUF = 'XY'
CODE(file_open('%D/a.txt', FILE_RW_NEW))
CODE(FILE_WRITE(4, BUF, 2))
CODE(FILE_READ(4, BUF, 1))
CODE(file_close(4))
CODE(file_open('%D/new.txt', 2))
CODE(file_close(5))
)") << QVector<int>{4, 2, 1, 0, 5, 0}
        << QVariantMap{{"a.txt", QByteArray("XYCDEF")}, {"new.txt", QByteArray()}} << QByteArray("CY");

    // BUF holds two characters but is declared with ten. A count of 4 writes AB and two zeros, and
    // a count of 2000000000 is limited to the ten declared elements; BUF's own length stays 2.
    // With the five zeros from EMPTY that makes 4 + 10 + 5 = 19 bytes. The length is passed to
    // QByteArray because the text would otherwise end at its first zero.
    QTest::newRow("missing elements are written as zeros")
        << QVariantMap() << QByteArray(R"(
BUF = 'AB'
CODE(file_open('%D/w.bin', 2))
CODE(FILE_WRITE(4, BUF, 4))
CODE(LENGTH_STRING(BUF))
CODE(FILE_WRITE(4, BUF, 2000000000))
CODE(FILE_WRITE(4, BUF, 0))
CODE(FILE_WRITE(4, EMPTY, 5))
CODE(FILE_WRITE(4, NUMBER, 1))
CODE(file_close(4))
)") << QVector<int>{4, 4, 2, 10, -5, 5, -5, 0}
        << QVariantMap{{"w.bin", QByteArray("AB\0\0AB\0\0\0\0\0\0\0\0\0\0\0\0\0", 19)}} << QByteArray("AB");

    // A read replaces just the elements it fills: HELLO becomes xyzLO and then, with the two bytes
    // left in the file, 12zLO. The end of the file is checked before the count, so a count of 0
    // gives -9 there but -6 after the seek back to the start.
    QTest::newRow("reads keep the buffer's length")
        << QVariantMap{{"r.txt", QByteArray("xyz12")}} << QByteArray(R"(
BUF = 'HELLO'
CODE(file_open('%D/r.txt', 1))
CODE(FILE_READ(4, BUF, 3))
CODE(LENGTH_STRING(BUF))
CODE(FILE_READ(4, BUF, 2000000000))
CODE(FILE_READ(4, BUF, 3))
CODE(FILE_READ(4, BUF, 0))
CODE(FILE_SEEK(4, 0))
CODE(FILE_READ(4, BUF, 0))
CODE(FILE_READ(4, BUF, -1))
CODE(FILE_READ(4, NUMBER, 3))
)") << QVector<int>{4, 3, 5, 2, -9, -9, 0, -6, -6, -5}
        << QVariantMap{{"r.txt", QByteArray("xyz12")}} << QByteArray("12zLO");

    // C8 and FF come back as 200 and 255, not as negative numbers, and writing them out again
    // gives the same bytes. FF is not mistaken for the end of the file either.
    QTest::newRow("bytes above 127 read back as CHAR")
        << QVariantMap{{"b.bin", QByteArray("\xC8\xFF\x01", 3)}} << QByteArray(R"(
BUF = 'abc'
CODE(file_open('%D/b.bin', 1))
CODE(FILE_READ(4, BUF, 3))
CODE(BUF[1])
CODE(BUF[2])
CODE(file_open('%D/c.bin', 2))
CODE(FILE_WRITE(5, BUF, 2))
)") << QVector<int>{4, 3, 200, 255, 5, 2}
        << QVariantMap{{"b.bin", QByteArray("\xC8\xFF\x01", 3)}, {"c.bin", QByteArray("\xC8\xFF", 2)}}
        << QByteArray();

    // A line read takes at most one byte less than its count, so a count of 3 gets tw and leaves
    // the rest of that line for the next call. A count of 1 leaves no room for a byte and gives
    // -5, while 0 gives -6. BUF goes from one\n to twe\n to o\ne\n, since shorter reads leave its
    // tail alone.
    QTest::newRow("lines") << QVariantMap{{"l.txt", QByteArray("one\ntwo\nthree")}} << QByteArray(R"(
BUF = 'abcd'
CODE(file_open('%D/l.txt', 1))
CODE(FILE_READ_LINE(4, BUF, 10))
CODE(FILE_READ_LINE(4, BUF, 3))
CODE(FILE_READ_LINE(4, BUF, 10))
CODE(FILE_READ_LINE(4, LINE, 40))
CODE(FILE_READ_LINE(4, LINE, 40))
CODE(FILE_SEEK(4, 0))
CODE(FILE_READ_LINE(4, BUF, 1))
CODE(FILE_READ_LINE(4, BUF, 0))
)") << QVector<int>{4, 4, 2, 2, 5, -9, 0, -5, -6}
                           << QVariantMap{{"l.txt", QByteArray("one\ntwo\nthree")}} << QByteArray("o\ne\n");

    // The line end is a single carriage return, and it is counted in the code: two bytes of text
    // give 3. A file opened with mode 1 refuses both kinds of write with -1 and keeps its content.
    QTest::newRow("line ends, and files opened for reading refuse writes")
        << QVariantMap{{"ro.txt", QByteArray("keep")}} << QByteArray(R"(
BUF = 'OK'
CODE(file_open('%D/ok.txt', 2))
CODE(FILE_WRITE_LINE(4, BUF, 2))
CODE(file_open('%D/ro.txt', 1))
CODE(FILE_WRITE_LINE(5, BUF, 2))
CODE(FILE_WRITE(5, BUF, 2))
CODE(FILE_WRITE_LINE(4, BUF, 0))
)") << QVector<int>{4, 3, 5, -1, -1, -5}
        << QVariantMap{{"ok.txt", QByteArray("OK\r")}, {"ro.txt", QByteArray("keep")}} << QByteArray("OK");

    // Written bytes that cannot reach the disk are a failed write, a line's as well.
    QTest::newRow("a full disk") << QVariantMap() << QByteArray(R"(
BUF = 'OK'
CODE(file_open('/dev/full', FILE_RW_NEW))
CODE(FILE_WRITE(4, BUF, 2))
CODE(FILE_WRITE_LINE(4, BUF, 2))
CODE(file_close(4))
)") << QVector<int>{4, -1, -1, 0} << QVariantMap()
                                 << QByteArray("OK");

    // A program's log written line by line reads back one line at a time.
    QTest::newRow("lines written read back")
        << QVariantMap() << QByteArray(R"yts(
BUF = 'third'
CODE(file_open('%D/log.txt', 2))
CODE(FILE_WRITE_LINE(4, 'first', 5))
CODE(FILE_WRITE_LINE(4, "'second ', ITOA(2)", 8))
CODE(FILE_WRITE_LINE(4, BUF, 5))
CODE(FILE_SEEK(4, 0))
BUF = '----------'
CODE(FILE_READ_LINE(4, LINE, 40))
CODE(FILE_READ_LINE(4, BUF, 40))
CODE(FILE_READ_LINE(4, LINE, 40))
CODE(FILE_READ_LINE(4, LINE, 40))
)yts") << QVector<int>{4, 6, 9, 6, 0, 6, 9, 6, -9}
        << QVariantMap{{"log.txt", QByteArray("first\rsecond 2\rthird\r")}} << QByteArray("second 2\r-");

    // Only reads need a variable: a literal, a string expression and a function's result write
    // their bytes, at most the count of them; a number is no text.
    QTest::newRow("any text writes") << QVariantMap() << QByteArray(R"yts(
BUF = 'ab'
CODE(file_open('%D/var.txt', 2))
CODE(FILE_WRITE(4, BUF, 2))
CODE(FILE_WRITE_LINE(4, BUF, 2))
CODE(file_open('%D/lit.txt', 2))
CODE(FILE_WRITE(5, 'ab', 2))
CODE(FILE_WRITE_LINE(5, 'ab', 9))
CODE(file_open('%D/expr.txt', 2))
CODE(FILE_WRITE(6, "'a', $62", 2))
CODE(FILE_WRITE_LINE(6, "LEFT_STRING('abc', 2)", 2))
CODE(file_open('%D/cut.txt', 2))
CODE(FILE_WRITE(7, 'abc', 2))
CODE(FILE_WRITE_LINE(7, ITOA(42), 1))
CODE(FILE_WRITE(7, 65, 1))
CODE(FILE_WRITE(7, '', 1))
CODE(FILE_WRITE(7, 'ab', 0))
CODE(FILE_WRITE(99, 'ab', 2))
CODE(FILE_READ(7, 'ab', 2))
)yts") << QVector<int>{4, 2, 3, 5, 2, 3, 6, 2, 3, 7, 2, 2, -5, -5, -5, -1, -5}
                                     << QVariantMap{{"var.txt", QByteArray("abab\r")},
                                                    {"lit.txt", QByteArray("abab\r")},
                                                    {"expr.txt", QByteArray("abab\r")},
                                                    {"cut.txt", QByteArray("ab4\r")}}
                                     << QByteArray("ab");

    // A successful seek returns the new position. In a file of six bytes 6 is allowed, being the
    // place just after the last byte; 7 gives -6 and a negative position -5.
    QTest::newRow("seeks") << abcdef << QByteArray(R"(
BUF = 'xy'
CODE(file_open('%D/a.txt', 1))
CODE(FILE_SEEK(4, 6))
CODE(FILE_SEEK(4, 7))
CODE(FILE_SEEK(4, -1))
CODE(FILE_SEEK(4, 2))
CODE(FILE_READ(4, BUF, 2))
)") << QVector<int>{4, 6, -6, -5, 2, 2}
                           << abcdef << QByteArray("CD");

    // The position starts at the end, so the first read gives -9 and leaves BUF as it was. A write
    // goes to the end even after a seek to 0, which is why the file becomes ABCD and not CD.
    QTest::newRow("append") << QVariantMap{{"a.txt", QByteArray("AB")}} << QByteArray(R"(
BUF = 'CD'
CODE(file_open('%D/a.txt', FILE_RW_APPEND))
CODE(FILE_READ(4, BUF, 2))
CODE(FILE_SEEK(4, 0))
CODE(FILE_WRITE(4, BUF, 2))
CODE(FILE_SEEK(4, 0))
CODE(FILE_READ(4, LINE, 10))
)") << QVector<int>{4, -9, 0, 2, 0, 4}
                            << QVariantMap{{"a.txt", QByteArray("ABCD")}} << QByteArray("CD");

    // Neither a copy nor a rename replaces an existing file; both give -5. A missing source gives
    // -2, as does a missing second argument. The name with a zero byte after b.txt must not be cut
    // at the zero: the delete gives -2, and the rename that follows still finds b.txt.
    QTest::newRow("copy, delete and rename")
        << abcdef << QByteArray(R"(
CODE(file_copy('%D/a.txt', '%D/b.txt'))
CODE(file_copy('%D/a.txt', '%D/b.txt'))
CODE(file_copy('%D/missing.txt', '%D/c.txt'))
CODE(file_copy('%D/a.txt'))
CODE(file_copy('%D/a.txt', "'%D/d.txt', 0"))
CODE(file_delete('%D/missing.txt'))
CODE(file_delete("'%D/b.txt', 0, 'x'"))
CODE(FILE_RENAME('%D/b.txt', '%D/c.txt'))
CODE(FILE_RENAME('%D/a.txt', '%D/c.txt'))
CODE(FILE_RENAME('%D/missing.txt', '%D/e.txt'))
CODE(file_delete('%D/c.txt'))
CODE(file_delete('%D/c.txt'))
CODE(file_copy('%D/a.txt', '%D/f.txt'))
)") << QVector<int>{0, -5, -2, -2, -5, -2, -2, 0, -5, -2, 0, -2, 0}
        << QVariantMap{{"a.txt", QByteArray("ABCDEF")}, {"f.txt", QByteArray("ABCDEF")}} << QByteArray();

    // The functions that take a count or a position answer -6 when it is missing. The others
    // answer as they would to a bad handle, -1, or a bad name, -2. None of the calls touches
    // a.txt.
    QTest::newRow("too few arguments") << abcdef << QByteArray(R"(
CODE(file_open('%D/a.txt', 1))
CODE(FILE_READ(4, BUF))
CODE(FILE_READ_LINE(4, BUF))
CODE(FILE_SEEK(4))
CODE(FILE_WRITE(4, BUF))
CODE(FILE_WRITE_LINE(4))
CODE(file_close())
CODE(file_delete())
CODE(FILE_RENAME('%D/a.txt'))
)") << QVector<int>{4, -6, -6, -6, -6, -6, -1, -2, -2}
                                       << abcdef << QByteArray();
}

void TestFileFuncs::codesInOrder()
{
    QFETCH(QVariantMap, before);
    QFETCH(QByteArray, start);
    QFETCH(QVector<int>, codes);
    QFETCH(QVariantMap, after);
    QFETCH(QByteArray, buffer);

    // Each row has its own folder and its own program, so handle numbers begin at 4 again and no
    // file of an earlier row is in the way.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (auto file = before.cbegin(); file != before.cend(); ++file)
        QVERIFY(writeFile(folder.filePath(file.key()), file.value().toByteArray()));

    CompiledProgram program(programFor(start, folder.path()));
    QVERIFY(program.isLoaded());
    QCOMPARE(ControlFlow::runBody(program.ast()->startList()), ControlFlow::Stray::None);
    // The codes come before the files: a wrong code points at the call that failed, while a wrong
    // file shows just the outcome.
    QCOMPARE(codesOf(program), codes);
    // A null QByteArray() differs here from an empty one, so a row could still ask for BUF to be
    // empty.
    if (!buffer.isNull())
        QCOMPARE(valueToBytes(program.ast()->findGlobal("BUF")), buffer);
    // Errors and warnings are read through the context, so these checks have to come before it is
    // released.
    QCOMPARE(program.context->errors, QStringList());
    QCOMPARE(program.context->warnings, QStringList());
    // What the files hold once the program's context has gone.
    program.context.reset();
    QCOMPARE(filesIn(folder.path()), after);
}

// A line ends after a line feed, after a carriage return and line feed, or after a carriage
// return alone, the end kept; the last line needs none.
void TestFileFuncs::linesReadBack_data()
{
    // A row may expect at most eight lines, because the reader makes eight calls; the calls left
    // over must report the end of the file.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<QByteArray>>("lines");

    // The byte after the line end. It must open the next line, neither lost nor joined to the line
    // before.
    const QByteArray tail = "y";
    QTest::newRow("CR") << QByteArray("one\rtwo\r") << 40 << QList<QByteArray>{"one\r", "two\r"};
    QTest::newRow("LF") << QByteArray("one\ntwo\n") << 40 << QList<QByteArray>{"one\n", "two\n"};
    QTest::newRow("CR LF") << QByteArray("one\r\ntwo\r\n") << 40 << QList<QByteArray>{"one\r\n", "two\r\n"};
    // The carriage return after c and its line feed starts no pair, so it is a line of its own.
    QTest::newRow("mixed") << QByteArray("a\r\nb\rc\n\rd") << 40
                           << QList<QByteArray>{"a\r\n", "b\r", "c\n", "\r", "d"};
    // The first carriage return is followed by another and ends a line alone; the second one joins
    // the line feed after it.
    QTest::newRow("empty lines") << QByteArray("\r\r\n\n\n\r") << 40
                                 << QList<QByteArray>{"\r", "\r\n", "\n", "\n", "\r"};
    // Looking past the last byte finds nothing, which must neither fail the read nor add an empty
    // line.
    QTest::newRow("CR at the end of the file") << QByteArray("last\r") << 40 << QList<QByteArray>{"last\r"};
    QTest::newRow("LF CR is two ends") << QByteArray("a\n\rb") << 40 << QList<QByteArray>{"a\n", "\r", "b"};
    // A count of 4 allows three bytes, so the text arrives as abc, def and g with its end. The cut
    // pieces carry no line end, and nothing is lost between them.
    QTest::newRow("longer than the count")
        << QByteArray("abcdefg\rh") << 4 << QList<QByteArray>{"abc", "def", "g\r", "h"};
    // Reads go in pieces of 64 KiB, and the file's own buffer holds 16 KiB: a carriage return
    // last in either is looked past.
    for (int before : {16383, 65535}) {
        // With 16383 letters the carriage return is byte 16384, the last of 16 KiB; with 65535 it
        // is byte 65536, the last of 64 KiB. What follows it is then the first byte of the next
        // piece. A count of 70000 is larger than either line, so the count does not cut it.
        const QByteArray text(before, 'x');
        // The line feed has to be fetched from the next piece and still belong to this line.
        QTest::newRow(qPrintable(QStringLiteral("CR LF after %1 bytes").arg(before)))
            << text + "\r\n" + tail << 70000 << QList<QByteArray>{text + "\r\n", tail};
        // Here the byte looked at is y, which has to be left for the next read.
        QTest::newRow(qPrintable(QStringLiteral("CR after %1 bytes").arg(before)))
            << text + "\r" + tail << 70000 << QList<QByteArray>{text + "\r", tail};
    }
}

void TestFileFuncs::linesReadBack()
{
    QFETCH(QByteArray, file);
    QFETCH(int, count);
    QFETCH(QList<QByteArray>, lines);

    QVERIFY(m_lineReader && m_lineReader->isLoaded());
    const CompiledProgram& program = *m_lineReader;
    // The reader closed t.txt at the end of its last run, so the file can be replaced between
    // rows.
    QVERIFY(writeFile(m_linesFolder.filePath("t.txt"), file));
    auto* countVariable = qobject_cast<Double*>(program.ast()->findGlobal("COUNT"));
    QVERIFY(countVariable);
    // Sets the variable of the compiled program directly, so a new count needs no new compilation.
    countVariable->setValue(count);
    // codesInOrder has built other programs since this one was compiled, so its own tree is made
    // the current one before it runs.
    AST::setInstance(program.ast());
    QCOMPARE(ControlFlow::runBody(program.ast()->startList()), ControlFlow::Stray::None);
    QCOMPARE(program.context->errors, QStringList());

    auto* got = qobject_cast<Array*>(program.ast()->findGlobal("GOT"));
    auto* rows = qobject_cast<Array*>(program.ast()->findGlobal("LINES"));
    QVERIFY(got && rows);
    QList<QByteArray> read;
    for (int k = 1; k <= 8; ++k) {
        double code = 0;
        QVERIFY(got->numberAt(k, &code));
        // After the last expected line the remaining calls must give exactly -9, the code for the
        // end of the file.
        if (k > lines.size()) {
            QCOMPARE(code, -9.0);
            continue;
        }
        auto* row = qobject_cast<Array*>(rows->element(k));
        QVERIFY(row);
        QByteArray line;
        // The code is the number of bytes read. Just that many are taken, because the variable can
        // still hold the tail of a longer line from an earlier row.
        for (int i = 1; i <= int(code); ++i) {
            double byte = 0;
            QVERIFY(row->numberAt(i, &byte));
            // The rows contain plain ASCII, up to 121 for y, which fits a qint8.
            line.append(char(qint8(byte)));
        }
        read << line;
    }
    QCOMPARE(read, lines);
}

void TestFileFuncs::openFilesCloseWithTheContext()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Counted before the program exists, so the last count can show that everything it opened is
    // closed again.
    const int before = openDescriptors();
    {
        // The program lives in an inner block, so its context is destroyed at the closing brace
        // with files 4 and 6 still open.
        CompiledProgram program(programFor(R"(
BUF = 'kept'
CODE(file_open('%D/one.txt', 2))
CODE(file_open('%D/two.txt', 3))
CODE(file_open('%D/three.txt', 2))
CODE(file_close(5))
CODE(FILE_WRITE(4, BUF, 4))
CODE(FILE_WRITE_LINE(6, BUF, 4))
)",
                                           folder.path()));
        QVERIFY(program.isLoaded());
        // Counted again after loading, so descriptors that compiling and loading may hold are not
        // taken for files of the program.
        const int loaded = openDescriptors();
        QCOMPARE(ControlFlow::runBody(program.ast()->startList()), ControlFlow::Stray::None);
        QCOMPARE(codesOf(program), (QVector<int>{4, 5, 6, 0, 4, 5}));
        // Three files were opened and number 5 was closed, which leaves two.
        QCOMPARE(openDescriptors(), loaded + 2);
    }
    QCOMPARE(openDescriptors(), before);
    // The bytes written through handles that the program never closed are all there, so closing
    // with the context loses nothing. two.txt shows that mode 3 creates a missing file.
    QCOMPARE(filesIn(folder.path()), (QVariantMap{{"one.txt", QByteArray("kept")},
                                                  {"two.txt", QByteArray()},
                                                  {"three.txt", QByteArray("kept\r")}}));
}

QTEST_GUILESS_MAIN(TestFileFuncs)
#include "tst_filefuncs.moc"
