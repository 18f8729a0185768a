/*
 * Saves programs to bytes from one context and loads them into another, then checks what the load
 * left behind: the globals, the built-in symbols, the program name and the lines it logged.
 * saveProgram and loadProgram carry the bytes between contexts, LogCapture gathers the messages,
 * and verifyEmptyProgram states what a refused or discarded program may leave. The tests go from a
 * hand-written empty program through refused, cut and self-containing ones to a rich program that
 * must come back byte for byte. One test also follows stored values on disk over several runs, so
 * its contexts must live one after the other. The last feeds randomly damaged bytes to the loader.
 */
#include "interpreter/storagemanager.h"
#include "model/array.h"
#include "model/customtypeinfo.h"
#include "model/devchan.h"
#include "model/device.h"
#include "model/double.h"
#include "tests/common/contextfixture.h"
#include "tests/common/richprogram.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

namespace {
// The stream version is pinned because QDataStream encodes some types differently from one version
// to another. loadProgram has to set the same one, and the byte comparisons below rely on it too.
QByteArray saveProgram(AST* ast)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_4);
    ast->save(out);
    return bytes;
}

// Returns nothing about success: callers judge a load by the state of the AST and by the captured
// log lines.
void loadProgram(AST* ast, const QByteArray& bytes)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_5_4);
    ast->load(in);
}

// Everything the debug log prints while a piece of code runs.
QStringList* g_log = nullptr;
// A free function writing through a global, since a Qt message handler is a plain function pointer
// with no place for an object. Text is not passed on to the previous handler, so captured messages
// are not printed.
void collectLog(QtMsgType, const QMessageLogContext&, const QString& text)
{
    if (g_log)
        g_log->append(text);
}

// Keep one alive at a time: an inner capture would clear g_log when it ends and leave an outer one
// collecting nothing. The tests declare it after the context, so it is destroyed first and
// messages from the context's teardown are not collected.
class LogCapture
{
public:
    LogCapture()
    {
        // The target is set before the handler is installed, so the first message already has
        // somewhere to go.
        g_log = &lines;
        m_previous = qInstallMessageHandler(collectLog);
    }
    ~LogCapture()
    {
        // The handler goes back first; clearing g_log then leaves no pointer to lines, which is
        // about to be destroyed.
        qInstallMessageHandler(m_previous);
        g_log = nullptr;
    }
    QStringList lines;
    // The lines about the program object as a whole (value setters may trace on their own).
    QStringList verdicts() const { return lines.filter(QRegularExpression("^Program object")); }

private:
    QtMessageHandler m_previous;
};

// The user-visible state a program leaves in a context.
void verifyEmptyProgram(AST* ast, bool builtinsKept)
{
    // A failing QVERIFY returns from this helper alone; the calling test carries on with its next
    // statement.
    QVERIFY(ast->programName().isEmpty());
    QVERIFY(!ast->mainLine());
    QVERIFY(!ast->startList());
    QVERIFY(ast->eventHandlers().isEmpty());
    QVERIFY(ast->exclusiveGroups().isEmpty());
    QVERIFY(ast->callRoutines().isEmpty());
    for (auto it = ast->globals().constBegin(); it != ast->globals().constEnd(); ++it)
        QVERIFY2(ast->isBuiltinSymbol(it.value()), qPrintable(it.key()));
    // Bytes refused at the header leave the built-ins as the context made them, whereas a program
    // discarded during reading takes them along. The counts are exact, so adding a built-in symbol
    // or type means changing them here.
    if (builtinsKept) {
        QCOMPARE(ast->builtinSymbols().size(), 41);
        QCOMPARE(ast->customTypes().size(), 2);
    } else {
        QVERIFY(ast->globals().isEmpty());
        QVERIFY(ast->builtinSymbols().isEmpty());
        QVERIFY(ast->customTypes().isEmpty());
        QVERIFY(ast->functions().isEmpty());
        QVERIFY(!ast->getTimer() && !ast->pushDevChan() && !ast->dateVariable());
    }
}
} // namespace

class TestProgramObject : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { prepareTestProcess(); }
    // Runs after the last test function, when the contexts the tests held on their stacks are
    // gone.
    void cleanupTestCase() { ObjectPools::destroy(); }

    void emptyProgramIsFiftyBytes();
    void refusedProgramObjects_data();
    void refusedProgramObjects();
    void truncatedProgramsAreDiscarded();
    void richProgramRoundTripsByteForByte();
    void devChanAndDevLevGlobalsLoad();
    void selfContainingTypesAreRefused();
    void programNameIsKeptOnce();
    void storedValuesComeBackAfterCompleteLoad();
    void damagedProgramObjectsNeverCrash();
};

// Adds up to 12 + 20 + 2 + 12 + 4 = 50 bytes; fromHex skips the spaces. The tests below patch it
// by offset: the magic starts at 0, the version fills 4 to 7 and the end marker 46 to 49. A field
// added or moved shifts those offsets.
static const QByteArray emptyProgram = QByteArray::fromHex(
    // magic, version 321, null program name
    "CEFB2EF2 00000141 FFFFFFFF"
    // types, globals, groups, functions, calls
    "00000000 00000000 00000000 00000000 00000000"
    // no start section, no mainline
    "00 00"
    // handlers, combine groups, level links
    "00000000 00000000 00000000"
    // end marker
    "0000AA55");

void TestProgramObject::emptyProgramIsFiftyBytes()
{
    QCOMPARE(emptyProgram.size(), 50);
    {
        ContextFixture compiler(true);
        // Compared as spaced hex so that a mismatch shows readable bytes.
        QCOMPARE(saveProgram(compiler.ast).toHex(' '), emptyProgram.toHex(' '));
    }
    ContextFixture runtime;
    LogCapture log;
    loadProgram(runtime.ast, emptyProgram);
    verifyEmptyProgram(runtime.ast, true);
    QVERIFY(log.lines.isEmpty());
    // The globals count is 0 in these bytes although the context holds its 41 built-in symbols:
    // built-ins are not written out.
    QCOMPARE(saveProgram(runtime.ast), emptyProgram);
}

void TestProgramObject::refusedProgramObjects_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("builtinsKept");
    QTest::addColumn<QString>("logLine");
    QByteArray badEnd = emptyProgram;
    // Last byte of the end marker, 55 to 56: everything before it is intact, yet the program must
    // go.
    badEnd[49] = char(0x56);
    QByteArray badMagic = emptyProgram;
    badMagic[0] = 0;
    QByteArray badVersion = emptyProgram;
    // Low byte of the version, 41 to 42 in hex, which turns 321 into the 322 named in the expected
    // line.
    badVersion[7] = char(0x42);
    QTest::newRow("end marker AA56") << badEnd << false << "Program object damaged: the program was discarded";
    QTest::newRow("wrong magic") << badMagic << true
                                 << "Program object refused: not a program object (bad magic number)";
    QTest::newRow("wrong version") << badVersion << true
                                   << "Program object refused: format version 322 is not supported";
    QTest::newRow("empty file") << QByteArray() << true
                                << "Program object refused: not a program object (bad magic number)";
    // Drops just the four bytes of the end marker, so a file that stops right after its last list
    // is discarded as well.
    QTest::newRow("trailing field missing") << emptyProgram.left(46) << false
                                            << "Program object damaged: the program was discarded";
}

void TestProgramObject::refusedProgramObjects()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, builtinsKept);
    QFETCH(QString, logLine);
    ContextFixture runtime;
    LogCapture log;
    loadProgram(runtime.ast, bytes);
    verifyEmptyProgram(runtime.ast, builtinsKept);
    // Exact equality: one line and no other, so a refusal that also logged details would fail
    // here.
    QCOMPARE(log.lines, QStringList{logLine});
}

void TestProgramObject::truncatedProgramsAreDiscarded()
{
    QByteArray bytes;
    {
        ContextFixture compiler(true);
        buildRichProgram(compiler.ast);
        bytes = saveProgram(compiler.ast);
    }
    // Every cut short of the whole file leaves an empty program.
    for (int size = 0; size < bytes.size(); size += qMax(1, bytes.size() / 300)) {
        // The cut moves on by a 300th of the file, so a 3000-byte program is tried every 10 bytes.
        // The step is at least 1, or a file under 300 bytes would loop for ever at size 0. Each
        // cut gets a new context, so nothing can remain from the one before.
        ContextFixture runtime;
        LogCapture log;
        loadProgram(runtime.ast, bytes.left(size));
        QVERIFY2(runtime.ast->eventHandlers().isEmpty(), qPrintable(QString::number(size)));
        QVERIFY(!runtime.ast->findGlobal("PANEL"));
        // One verdict per load, whether the cut falls in the header and the program is refused or
        // later and it is discarded.
        QCOMPARE(log.verdicts().size(), 1);
    }
}

void TestProgramObject::richProgramRoundTripsByteForByte()
{
    QByteArray first;
    {
        ContextFixture compiler(true);
        buildRichProgram(compiler.ast);
        // Checked before saving, so that a mistake in building the program is not taken for a
        // fault of the load.
        QVERIFY2(compiler.errors.isEmpty(), qPrintable(compiler.errors.join('\n')));
        first = saveProgram(compiler.ast);
    }
    ContextFixture runtime;
    LogCapture log;
    loadProgram(runtime.ast, first);
    QVERIFY2(log.lines.isEmpty(), qPrintable(log.lines.join('\n')));
    QVERIFY2(runtime.errors.isEmpty(), qPrintable(runtime.errors.join('\n')));
    verifyRichProgram(runtime.ast);
    // Saving again also catches differences in parts that verifyRichProgram does not look at.
    QCOMPARE(saveProgram(runtime.ast).toHex(' '), first.toHex(' '));
}

void TestProgramObject::devChanAndDevLevGlobalsLoad()
{
    QByteArray bytes;
    {
        ContextFixture compiler(true);
        auto* chan = new DevChan(compiler.ast);
        chan->setName("button");
        chan->setChannel(21);
        chan->device()->setAddress(DeviceAddress(10001, 1, 0));
        compiler.ast->addGlobalSymbol(chan);
        auto* lev = new DevLev(compiler.ast);
        lev->setName("volume");
        lev->setLevel(3);
        compiler.ast->addGlobalSymbol(lev);
        bytes = saveProgram(compiler.ast);
    }
    ContextFixture runtime;
    loadProgram(runtime.ast, bytes);
    // Saved as "button" and looked up as "BUTTON": the global is found under its name in capitals.
    auto* chan = qobject_cast<DevChan*>(runtime.ast->findGlobal("BUTTON"));
    QVERIFY(chan);
    QCOMPARE(chan->channel(), 21);
    QCOMPARE(chan->device()->address(), DeviceAddress(10001, 1, 0));
    auto* lev = qobject_cast<DevLev*>(runtime.ast->findGlobal("VOLUME"));
    QVERIFY(lev);
    QCOMPARE(lev->level(), 3);
}

void TestProgramObject::selfContainingTypesAreRefused()
{
    // First A holds a member of type A itself; then A holds B, and B holds an array of two A. The
    // loader has to notice the longer circle as well as the direct one.
    for (bool throughAnother : {false, true}) {
        QByteArray bytes;
        {
            ContextFixture compiler(true);
            auto* a = new CustomTypeInfo;
            a->setName("A");
            compiler.ast->registerCustomType(a);
            auto* b = new CustomTypeInfo;
            b->setName("B");
            compiler.ast->registerCustomType(b);
            auto* member = new TypeDecl;
            member->setName("inner");
            // The codes follow the order of registration above: 202 is A and 203 is B.
            member->setType(throughAnother ? 203 : 202);
            a->addMember(member);
            if (throughAnother) {
                auto* back = new TypeDecl;
                back->setName("outer");
                back->setType(202);
                back->setDimensions({2});
                b->addMember(back);
            }
            // Saving such types succeeds; it is the load that turns them down.
            bytes = saveProgram(compiler.ast);
        }
        ContextFixture runtime;
        LogCapture log;
        loadProgram(runtime.ast, bytes);
        verifyEmptyProgram(runtime.ast, false);
        QCOMPARE(log.lines, QStringList{"Program object damaged: the program was discarded"});
    }
}

void TestProgramObject::programNameIsKeptOnce()
{
    QByteArray bytes;
    {
        ContextFixture compiler(true);
        compiler.ast->setProgramName("Boardroom");
        // The second call changes nothing: the first name given stays.
        compiler.ast->setProgramName("Other");
        QCOMPARE(compiler.ast->programName(), QString("Boardroom"));
        bytes = saveProgram(compiler.ast);
    }
    ContextFixture fresh;
    loadProgram(fresh.ast, bytes);
    QCOMPARE(fresh.ast->programName(), QString("Boardroom"));
    ContextFixture named;
    named.ast->setProgramName("Mine");
    // The same rule holds for a load: a context that already has a name keeps it over the one in
    // the bytes.
    loadProgram(named.ast, bytes);
    QCOMPARE(named.ast->programName(), QString("Mine"));
}

void TestProgramObject::storedValuesComeBackAfterCompleteLoad()
{
    {
        // Made just to learn the paths. Files from an earlier run would otherwise supply values to
        // the loads below.
        StorageManager leftovers;
        for (const QString& path : {leftovers.persistentPath(), leftovers.nonVolatilePath()})
            QFile::remove(path);
    }
    QByteArray bytes;
    {
        ContextFixture compiler(true);
        for (int storage : {StorageClass::Persistent, StorageClass::NonVolatile, StorageClass::Volatile}) {
            auto* x = new Double(TypeCode::Integer, 0);
            // Named after the number of the storage class, giving V100, V101 and V102. The lookups
            // below spell these names out, so they depend on those numbers.
            x->setName(QStringLiteral("V%1").arg(storage));
            x->setStorage(storage);
            compiler.ast->addGlobalSymbol(x);
        }
        auto* text = new Array(compiler.ast);
        text->setTypeCode(TypeCode::Char);
        text->setMaxLength(10);
        text->setName("label");
        text->setStorage(StorageClass::Persistent);
        compiler.ast->addGlobalSymbol(text);
        bytes = saveProgram(compiler.ast);
    }
    {
        // A run of the program that changed the values and saved them.
        ContextFixture runtime;
        loadProgram(runtime.ast, bytes);
        StorageManager* storage = runtime.ast->storageManager();
        for (const char* name : {"V100", "V101", "V102"}) {
            auto* v = qobject_cast<Double*>(runtime.ast->findGlobal(name));
            v->setValue(5);
            storage->save(v);
        }
        auto* text = qobject_cast<Array*>(runtime.ast->findGlobal("LABEL"));
        text->appendBytes("hello");
        storage->save(text);
        // The files are checked next and read by the following context, so the writes have to be
        // finished first.
        storage->finishWrites();
        QVERIFY(QFile::exists(storage->persistentPath()));
        QVERIFY(QFile::exists(storage->nonVolatilePath()));
    }
    {
        ContextFixture runtime;
        // No restore is called here: loading the program brings the stored values back by itself.
        loadProgram(runtime.ast, bytes);
        QCOMPARE(qobject_cast<Double*>(runtime.ast->findGlobal("V102"))->value(), 5.0);
        QCOMPARE(qobject_cast<Double*>(runtime.ast->findGlobal("V101"))->value(), 5.0);
        // V100 was set to 5 and handed to save like the others, but a volatile variable starts
        // again from its declared 0.
        QCOMPARE(qobject_cast<Double*>(runtime.ast->findGlobal("V100"))->value(), 0.0);
        QCOMPARE(valueToBytes(runtime.ast->findGlobal("LABEL")), QByteArray("hello"));
        // An upload wipes the non-volatile store only.
        runtime.ast->storageManager()->reloadVariables();
    }
    ContextFixture runtime;
    loadProgram(runtime.ast, bytes);
    // After the wipe the persistent V102 still reads 5, while the non-volatile V101 is back to 0.
    QCOMPARE(qobject_cast<Double*>(runtime.ast->findGlobal("V102"))->value(), 5.0);
    QCOMPARE(qobject_cast<Double*>(runtime.ast->findGlobal("V101"))->value(), 0.0);
}

void TestProgramObject::damagedProgramObjectsNeverCrash()
{
    QByteArray original;
    {
        ContextFixture compiler(true);
        buildRichProgram(compiler.ast);
        original = saveProgram(compiler.ast);
    }
    // A fixed seed makes each run apply the same edits, so a crash can be reproduced.
    QRandomGenerator random(20261214);
    QElapsedTimer clock;
    clock.start();
    int complete = 0;
    const int rounds = 1500;
    for (int round = 0; round < rounds; ++round) {
        QByteArray bytes = original;
        // One to four edits, since bounded(4) gives 0 to 3. They pile up, each working on the
        // result of the one before.
        const int edits = 1 + random.bounded(4);
        for (int e = 0; e < edits; ++e) {
            const int at = random.bounded(bytes.size());
            switch (random.bounded(5)) {
            case 0: // one byte changed
                bytes[at] = char(random.bounded(256));
                break;
            case 1: // an absurd count or length
                // Within three bytes of the end fewer than four are replaced, and the array grows.
                bytes.replace(at, 4, QByteArray::fromHex(random.bounded(2) ? "7FFFFFFF" : "FFFFFFF0"));
                break;
            case 2: // cut short
                bytes.truncate(at);
                break;
            case 3: // a stretch repeated, as a confused writer might
                bytes.insert(at, bytes.mid(at, 1 + random.bounded(64)));
                break;
            default: // a stretch dropped
                bytes.remove(at, 1 + random.bounded(16));
                break;
            }
            // A cut at position 0 leaves nothing, and the next edit could not pick a position in
            // an empty array.
            if (bytes.isEmpty())
                break;
        }
        ContextFixture runtime;
        LogCapture log;
        loadProgram(runtime.ast, bytes);
        // No verdict means the loader took the damaged bytes as a whole program, which is allowed,
        // for instance when an edit hits a plain value. Neither outcome fails the test; surviving
        // the load and the save is what counts.
        if (log.verdicts().isEmpty()) {
            ++complete;
            // A program that loaded completely must also write out.
            saveProgram(runtime.ast);
        }
    }
    // For information only, with no limit on count or time. The last capture has ended by now, so
    // the line reaches the normal log.
    qDebug() << complete << "of" << rounds << "damaged objects still loaded completely in" << clock.elapsed()
             << "ms";
}

QTEST_GUILESS_MAIN(TestProgramObject)
#include "tst_programobject.moc"
