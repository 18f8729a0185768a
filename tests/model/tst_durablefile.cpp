// Kept files written whole or not at all: each step of a write failing in turn under yvfaultfs
// (run in a child process of this test), links and FIFOs at the target, leftovers of a kill.

#include "model/durablefile.h"
#include "tests/common/faultfs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {
// An unreadable file gives a marker text, not empty bytes, so a comparison tells a file that
// cannot be opened from one that is there but empty.
QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The checks in here return from put alone: when one fails, the failure is recorded, yet the
// calling test goes on to its next statement. The bytes are flushed and the file closed as QFile
// leaves scope, before the path is used again.
void put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// The status stays -1 when the child did not start, ran out of time or crashed, which keeps those
// cases apart from the 0 and 1 that main returns for --write.
struct ChildResult
{
    int status = -1;
    QString output;
};

// This test's own executable as the child: "--write PATH TEXT" or "--read PATH".
ChildResult runChild(const QStringList& arguments, const QProcessEnvironment& environment)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    ChildResult result;
    // False covers a child that failed to start as well as one still running after 120000 ms.
    // Either way the caller gets status -1 and no output, and its comparison of the status fails.
    if (!child.waitForFinished(120000))
        return result;
    result.status = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    result.output = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed();
    return result;
}

// main indexes this with a KeptRead value cast to int, so the order of the names has to follow the
// values of the enumerators.
const char* const outcomeNames[] = {"absent", "whole", "failed", "not regular"};

// The names looked for begin with a dot, so without QDir::Hidden none would be listed. QDir sorts
// by name unless told otherwise, and leftoversOfAKillAreRemoved compares the list in that order.
QStringList leftovers(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".*.yelvant-*")},
                                  QDir::Files | QDir::System | QDir::Hidden);
}
} // namespace

class TestDurableFile : public QObject
{
    Q_OBJECT

private slots:
    void eachFailingStepKeepsTheOldFile_data();
    void eachFailingStepKeepsTheOldFile();
    void aLinkAtTheTargetIsReplacedNotFollowed();
    void readingNeverFollowsOrBlocks();
    void aFailedReadIsNotAnAbsentFile();
    void leftoversOfAKillAreRemoved();
};

void TestDurableFile::eachFailingStepKeepsTheOldFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("written");
    // A short count is no failure: the rest follows in the next write.
    QTest::newRow("open EMFILE") << "store"
                                 << "open"
                                 << "EMFILE" << false;
    QTest::newRow("write ENOSPC") << "store"
                                  << "write"
                                  << "ENOSPC" << false;
    QTest::newRow("write EIO") << "store"
                               << "write"
                               << "EIO" << false;
    QTest::newRow("write short") << "store"
                                 << "write"
                                 << "SHORT" << true;
    QTest::newRow("fdatasync EIO") << "store"
                                   << "fsync"
                                   << "EIO" << false;
    QTest::newRow("close EIO") << "store"
                               << "close"
                               << "EIO" << false;
    QTest::newRow("rename EIO") << "store"
                                << "rename"
                                << "EIO" << false;
    // This row aims the fault at the folder, by the name the test gives it, and not at the file in
    // it. The old contents are expected here as well, so a failed sync of the folder must not
    // leave the new file in place.
    QTest::newRow("folder fsync EIO") << "kept"
                                      << "fsync"
                                      << "EIO" << false;
}

void TestDurableFile::eachFailingStepKeepsTheOldFile()
{
    QFETCH(QString, file);
    QFETCH(QString, op);
    QFETCH(QString, error);
    QFETCH(bool, written);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("kept"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/store");
    put(path, "old and whole");
    const QString log = dir.filePath(QStringLiteral("faults"));

    // The plan reaches the child through its environment, so put and contentsOf in this process
    // run without faults. The log lies beside the folder `kept`, not in it.
    FaultPlan plan;
    plan.file = file;
    plan.op = op;
    plan.error = error;
    plan.logPath = log;
    const ChildResult result =
        runChild({QStringLiteral("--write"), path, QStringLiteral("new and longer than before")},
                 faultEnvironment(plan));

    // Exactly one fault must have been logged. Without this check the "write short" row would pass
    // even if the fault had not been met, since that row expects a successful write.
    QCOMPARE(injectedFaults(log).size(), 1);
    if (written) {
        QCOMPARE(result.status, 0);
        QCOMPARE(contentsOf(path), QByteArray("new and longer than before"));
    } else {
        QCOMPARE(result.status, 1);
        // The child prints its error text followed by a newline and runChild trims it, so a
        // failure without a message arrives here as an empty string.
        QVERIFY2(!result.output.isEmpty(), "a failure says which step failed");
        QCOMPARE(contentsOf(path), QByteArray("old and whole"));
    }
    QCOMPARE(leftovers(folder), QStringList());
}

void TestDurableFile::aLinkAtTheTargetIsReplacedNotFollowed()
{
    QTemporaryDir dir;
    const QString outside = dir.filePath(QStringLiteral("outside"));
    put(outside, "not ours");
    const QString path = dir.filePath(QStringLiteral("store"));
    QVERIFY(QFile::link(outside, path));

    QString error;
    QVERIFY2(writeFileDurably(path, "ours", &error), qPrintable(error));
    QCOMPARE(contentsOf(outside), QByteArray("not ours"));
    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(contentsOf(path), QByteArray("ours"));
}

void TestDurableFile::readingNeverFollowsOrBlocks()
{
    QTemporaryDir dir;
    const QString regular = dir.filePath(QStringLiteral("regular"));
    put(regular, "kept");
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    // Opening a FIFO for reading in blocking mode waits for a writer, and there is none here. A
    // reader that did so would hang at this path instead of giving an outcome.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString toRandom = dir.filePath(QStringLiteral("random"));
    QVERIFY(QFile::link(QStringLiteral("/dev/urandom"), toRandom));
    const QString toRegular = dir.filePath(QStringLiteral("link"));
    QVERIFY(QFile::link(regular, toRegular));

    QCOMPARE(int(readKeptFile(dir.filePath(QStringLiteral("none"))).outcome), int(KeptRead::Absent));
    const KeptFile whole = readKeptFile(regular);
    QCOMPARE(int(whole.outcome), int(KeptRead::Whole));
    QCOMPARE(whole.bytes, QByteArray("kept"));
    for (const QString& path : {fifo, toRandom, toRegular, dir.path()})
        QCOMPARE(int(readKeptFile(path).outcome), int(KeptRead::NotRegular));
    // The file holds four bytes, "kept", and the limit is three. The expected outcome is Failed,
    // so a file over the limit is not handed back cut short as a whole one.
    QCOMPARE(int(readKeptFile(regular, 3).outcome), int(KeptRead::Failed));
}

void TestDurableFile::aFailedReadIsNotAnAbsentFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store"));
    put(path, "kept");
    for (const QString& op : {QStringLiteral("open"), QStringLiteral("read")}) {
        FaultPlan plan;
        plan.file = QStringLiteral("store");
        plan.op = op;
        plan.error = QStringLiteral("EIO");
        const ChildResult result = runChild({QStringLiteral("--read"), path}, faultEnvironment(plan));
        // --read exits with 0 whatever the outcome, so the status shows just that the child ran to
        // its end. The outcome itself is the printed name, where "absent" would be the mistake
        // this test looks for.
        QCOMPARE(result.status, 0);
        QCOMPARE(result.output, QStringLiteral("failed"));
    }
}

void TestDurableFile::leftoversOfAKillAreRemoved()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("persistent"));
    put(path, "kept");
    put(dir.filePath(QStringLiteral(".persistent.yelvant-new-Ab12Cd")), "half");
    put(dir.filePath(QStringLiteral(".persistent.yelvant-old-Ef34Gh")), "older");
    put(dir.filePath(QStringLiteral(".nonvolatile.yelvant-new-Ab12Cd")), "another store's");
    // Kept aside for a file that is gone: all that is left of it.
    put(dir.filePath(QStringLiteral(".ir1.ir.yelvant-old-Ab12Cd")), "the only copy");
    // A person's names, and the earlier version's shapes that look like them.
    const QStringList theirs{QStringLiteral("persistent.new-Ab12Cd"), QStringLiteral("persistent.old-keep"),
                             QStringLiteral("persistent.sunday"),
                             QStringLiteral(".persistent.yelvant-new-Ab12")};
    for (const QString& name : theirs)
        put(dir.filePath(name), "theirs");
    const QStringList removed = removeLeftoverTemporaries(dir.path());
    // A "new" leftover goes even where its file does not exist, as with .nonvolatile. An "old" one
    // goes when its file is there: persistent exists, ir1.ir does not. The name ending in Ab12 has
    // four characters after the last dash where the removed ones have six, and it stays.
    QCOMPARE(removed, (QStringList{QStringLiteral(".nonvolatile.yelvant-new-Ab12Cd"),
                                   QStringLiteral(".persistent.yelvant-new-Ab12Cd"),
                                   QStringLiteral(".persistent.yelvant-old-Ef34Gh")}));
    QCOMPARE(leftovers(dir.path()), (QStringList{QStringLiteral(".ir1.ir.yelvant-old-Ab12Cd"),
                                                 QStringLiteral(".persistent.yelvant-new-Ab12")}));
    for (const QString& name : theirs)
        QCOMPARE(contentsOf(dir.filePath(name)), QByteArray("theirs"));
    QCOMPARE(contentsOf(path), QByteArray("kept"));
}

// The same executable is test and child. The child's arguments are looked at before QTest::qExec,
// which would otherwise try to read them as its own options. An argument count that does not fit
// falls through to the tests.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String("--write")) {
        QString error;
        const bool written = writeFileDurably(arguments.at(2), arguments.at(3).toUtf8(), &error);
        fprintf(stdout, "%s\n", qPrintable(error));
        return written ? 0 : 1;
    }
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--read")) {
        fprintf(stdout, "%s\n", outcomeNames[int(readKeptFile(arguments.at(2)).outcome)]);
        return 0;
    }
    TestDurableFile test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_durablefile.moc"
