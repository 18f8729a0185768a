// Stored variables across runs of yvcontrol: tests/fixtures/stored.yts, storedloop.yts,
// storedarrays.yts, storedmembers.yts, storedbuiltins.yts, structrows.yts, keptmembers.yts,
// keptsignal.yts, storedempty.yts, storedinputs.yts and keptv1.yts followed by keptv2.yts
// compiled by ycc, run again and again in one data folder; a program upload's wipe; runs killed
// at random moments; a data folder that cannot be written; a handler's many writes put in place
// once; the runtime ended by SIGTERM and SIGINT; a panel's level over the link.

#include "tests/common/contextfixture.h"
#include "tests/common/linkpeer.h"
#include "tests/common/runtimepeer.h"
#include "tests/host/runtimetestsupport.h"

#include "interpreter/storagemanager.h"
#include "resources/resources.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTranslator>
#include <QtTest>

#include <memory>

#include <csignal>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

const QStringList BothStores{"nonvolatile", "persistent"};

// The stores the runtime puts in place in its data folder, counted by name as they are linked or
// renamed into it: each is one write of a whole store.
class StoreWatch
{
public:
    explicit StoreWatch(const QString& folder) : m_watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_watch >= 0 &&
            inotify_add_watch(m_watch, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO) < 0) {
            close(m_watch);
            m_watch = -1;
        }
    }
    ~StoreWatch()
    {
        if (m_watch >= 0)
            close(m_watch);
    }
    bool isValid() const { return m_watch >= 0; }

    int placed(const QString& name)
    {
        take();
        return m_placed.value(name);
    }
    // Until each store was put in place at least `times` times in all, or the time is up.
    bool waitPlaced(const QStringList& names, int times = 1, int timeoutMs = 30000)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            take();
            if (std::all_of(names.begin(), names.end(),
                            [&](const QString& name) { return m_placed.value(name) >= times; }))
                return true;
            if (deadline.hasExpired())
                return false;
            pollfd ready{m_watch, POLLIN, 0};
            poll(&ready, 1, int(std::min<qint64>(deadline.remainingTime(), 1000)));
        }
    }

private:
    void take()
    {
        alignas(inotify_event) char buffer[4096];
        ssize_t size = 0;
        while (m_watch >= 0 && (size = read(m_watch, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len)
                    ++m_placed[QFile::decodeName(event->name)];
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

    int m_watch;
    QHash<QString, int> m_placed;
};

QString compile(const QString& fixture, const QString& folder)
{
    const QString source = QDir(folder).filePath(fixture + ".yts");
    if (!QFile::copy(QStringLiteral(YV_SOURCE_DIR "/tests/fixtures/") + fixture + ".yts", source))
        return QString();
    QProcess ycc;
    ycc.setWorkingDirectory(folder);
    ycc.start(QStringLiteral(YCC_PATH), {fixture + ".yts"});
    if (!ycc.waitForFinished(60000) || ycc.exitCode() != 0) {
        qWarning().noquote() << ycc.readAllStandardOutput() << ycc.readAllStandardError();
        return QString();
    }
    return QDir(folder).filePath(fixture + ".yobj");
}

// One run of the runtime: its log lines as they come.
class Run
{
public:
    // wrapper: a command the runtime is started under, with its arguments.
    explicit Run(const RuntimeSandbox& sandbox, const QStringList& wrapper = {})
    {
        sandbox.prepare(m_process);
        QStringList arguments = wrapper;
        arguments << QStringLiteral(YVCONTROL_PATH);
        const QString executable = arguments.takeFirst();
        m_process.start(executable, arguments);
    }
    ~Run() { kill(); }

    // The first captures of the first line that matches, read until it comes or the time is
    // up; empty when it never came.
    QStringList waitFor(const QRegularExpression& pattern, int timeoutMs = 30000)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            m_output += m_process.readAllStandardOutput();
            for (const QString& line : outputLines(m_output)) {
                const QRegularExpressionMatch match = pattern.match(line);
                if (match.hasMatch())
                    return match.capturedTexts().mid(1);
            }
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return {};
            m_process.waitForReadyRead(50);
        }
    }
    QStringList lines()
    {
        m_output += m_process.readAllStandardOutput();
        return outputLines(m_output);
    }
    // SIGKILL: no exit code, no clean-up of any kind.
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    // SIGTERM: the runtime's own way out.
    bool stop()
    {
        m_process.terminate();
        return m_process.waitForFinished(20000);
    }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_output;
};

const QRegularExpression backLine(QStringLiteral(R"(back (\d+) (\d+) (\d+) (\d+) \[([^\]]*)\])"));
const QRegularExpression savedLine(QStringLiteral(R"(saved (\d+) (\d+) (\d+) (\d+) \[([^\]]*)\])"));
const QRegularExpression loopBackLine(QStringLiteral(R"(back (\d+) (\d+) \[([^\]]*)\])"));

// A report of storedarrays.yts, storedmembers.yts, storedbuiltins.yts or structrows.yts: the
// numbers after the word and the text in brackets, as one text.
QRegularExpression reportLine(const char* word)
{
    return QRegularExpression(QStringLiteral(R"(%1 ([\d ]*\[[^\]]*\]))").arg(QLatin1String(word)));
}

// What an upload of a new program does before the restart, on the runtime's own files.
void wipeAsUpload(const RuntimeSandbox& sandbox)
{
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    QStandardPaths::setTestModeEnabled(false);
    qputenv("XDG_DATA_HOME", sandbox.path("data").toUtf8());
    StorageManager storage;
    qputenv("XDG_DATA_HOME", dataHome);
    QStandardPaths::setTestModeEnabled(true);
    QCOMPARE(storage.nonVolatilePath(), sandbox.dataFolder() + "/nonvolatile");
    storage.reloadVariables();
    QVERIFY(!QFile::exists(storage.nonVolatilePath()));
    QVERIFY(!QFile::exists(storage.paramsPath()));
    QVERIFY(QFile::exists(storage.persistentPath()));
}

} // namespace

class TestStoredValues : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void restartKeepsStoredValues();
    void killedAtRandomMoments();
    void piecesSetOneByOne_data();
    void piecesSetOneByOne();
    void structureRows();
    void unwritableDataFolder_data();
    void unwritableDataFolder();
    void oneHandlerOneWrite();
    void signalsEndInOrder_data();
    void signalsEndInOrder();
    void neverWrittenStartEmpty();
    void newDeclarationsWin();
    void valuesSetFromOutsideAndCopies();

private:
    // stored.yts run once in the sandbox: what came back and what it then held.
    QStringList runStored(const RuntimeSandbox& sandbox, QStringList* saved = nullptr,
                          const QStringList& wrapper = {});

    // The runtime's own catalog: it logs in Chinese.
    QTranslator m_catalog;
    QTemporaryDir m_work;
    QString m_stored;
    QString m_loop;
    QString m_rows;
    QString m_members;
    QString m_signal;
    // By fixture name, the programs of piecesSetOneByOne.
    QHash<QString, QString> m_programs;
};

void TestStoredValues::initTestCase()
{
    prepareTestProcess();
    initResources();
    QVERIFY(m_catalog.load(":/zh_CN"));
    QCoreApplication::installTranslator(&m_catalog);
    QVERIFY(m_work.isValid());
    m_stored = compile("stored", m_work.path());
    m_loop = compile("storedloop", m_work.path());
    m_rows = compile("structrows", m_work.path());
    m_members = compile("keptmembers", m_work.path());
    m_signal = compile("keptsignal", m_work.path());
    QVERIFY(!m_members.isEmpty());
    QVERIFY(!m_signal.isEmpty());
    QVERIFY(!m_stored.isEmpty());
    QVERIFY(!m_loop.isEmpty());
    QVERIFY(!m_rows.isEmpty());
    for (const char* fixture : {"storedarrays", "storedmembers", "storedbuiltins", "storedempty",
                                "storedinputs", "keptv1", "keptv2"}) {
        m_programs.insert(fixture, compile(fixture, m_work.path()));
        QVERIFY2(!m_programs.value(fixture).isEmpty(), fixture);
    }
}

QStringList TestStoredValues::runStored(const RuntimeSandbox& sandbox, QStringList* saved,
                                        const QStringList& wrapper)
{
    StoreWatch stores(sandbox.dataFolder());
    Run run(sandbox, wrapper);
    const QStringList back = run.waitFor(backLine);
    const QStringList after = run.waitFor(savedLine);
    if (saved)
        *saved = after;
    if (back.isEmpty() || after.isEmpty())
        qWarning().noquote() << run.lines().join('\n');
    // The start section's values are written after it, off the program's thread: the run is
    // killed once they are in place, unless they cannot be.
    if (wrapper.isEmpty() && !stores.waitPlaced(BothStores))
        qWarning("the stores were not written");
    return back;
}

void TestStoredValues::restartKeepsStoredValues()
{
    RuntimeSandbox sandbox;
    QVERIFY(QDir().mkpath(sandbox.dataFolder()));
    QVERIFY(QFile::copy(m_stored, sandbox.dataFolder() + "/program.yobj"));

    // VISITS TOTAL SLOTS[2] LOADED [NOTE]
    QStringList saved;
    QCOMPARE(runStored(sandbox, &saved), QStringList({"0", "0", "0", "0", ""}));
    QCOMPARE(saved, QStringList({"1", "100", "5", "42", "kept"}));
    QCOMPARE(runStored(sandbox, &saved), QStringList({"1", "100", "5", "42", "kept"}));
    QCOMPARE(saved, QStringList({"2", "200", "10", "84", "kept"}));

    QVERIFY(QFile::exists(sandbox.dataFolder() + "/vars_storage.ini"));
    wipeAsUpload(sandbox);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(runStored(sandbox, &saved), QStringList({"0", "200", "10", "0", ""}));
    QCOMPARE(saved, QStringList({"1", "300", "15", "42", "kept"}));
}

// The runtime killed at random moments while the mainline assigns kept variables in a loop:
// every restart finds the values of the end of a pass the program ran, never an emptied store
// nor a pass's middle.
void TestStoredValues::killedAtRandomMoments()
{
    constexpr int Rounds = 50;
    // What one pass adds to COUNT.
    constexpr int PerPass = 20;
    RuntimeSandbox sandbox;
    QVERIFY(QDir().mkpath(sandbox.dataFolder()));
    QVERIFY(QFile::copy(m_loop, sandbox.dataFolder() + "/program.yobj"));
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    qInfo("seed %u", seed);

    qint64 previous = 0;
    qint64 previousCopy = 0;
    int advanced = 0;
    int sinceAdvance = 0;
    // Most kills must land while the loop saves, or the test proves nothing: on a loaded machine,
    // where fewer passes fit before the kill, more rounds are run, as long as some advance.
    for (int round = 1; round <= Rounds || advanced < Rounds / 2; ++round) {
        Run run(sandbox);
        const QStringList back = run.waitFor(loopBackLine);
        QVERIFY2(back.size() == 3,
                 qPrintable(QString("round %1:\n%2").arg(round).arg(run.lines().join('\n'))));
        const qint64 count = back.at(0).toLongLong();
        const qint64 copy = back.at(1).toLongLong();
        bool isNumber = false;
        const qint64 note = back.at(2).isEmpty() ? 0 : back.at(2).toLongLong(&isNumber);
        const QString context = QString("round %1 (seed %2): %3").arg(round).arg(seed).arg(back.join(' '));
        // Each run goes on from what it found, so no value ever goes back. COUNT and NOTE share
        // a store and come from the end of one pass; COPY's store is written after theirs, so it
        // never passes COUNT.
        QVERIFY2(count >= previous && count % PerPass == 0, qPrintable(context));
        QVERIFY2((isNumber || back.at(2).isEmpty()) && note == count, qPrintable(context));
        QVERIFY2(copy >= previousCopy && copy <= count && copy % PerPass == 0, qPrintable(context));
        if (count > previous) {
            ++advanced;
            sinceAdvance = 0;
        } else {
            QVERIFY2(++sinceAdvance < Rounds / 2,
                     qPrintable(QString("%1 rounds found nothing newer").arg(sinceAdvance)));
        }
        previous = count;
        previousCopy = copy;
        // Somewhere in the first passes of the mainline, or before it.
        run.process().waitForFinished(random.bounded(400));
        run.kill();
    }
    qInfo("%d restarts found newer values; last count %lld", advanced, previous);
}

// Kept variables set piece by piece, never as a whole: array elements (lengths never set),
// structure members, and what the built-ins that write into their argument and CLEAR_BUFFER
// change. Every piece comes back at its place after a SIGKILL once the stores were written, a
// clean stop and an upload that keeps the PERSISTENT ones, and LENGTH_ARRAY answers as
// before the restart. The store holds the variables under their own names only.
void TestStoredValues::piecesSetOneByOne_data()
{
    QTest::addColumn<QString>("fixture");
    // What the first run finds; what each of two runs saves; what comes back after the upload
    // and what that run saves.
    QTest::addColumn<QStringList>("reports");
    QTest::addColumn<QStringList>("kept");

    // P[3] len(P) C[2] len(C) G[2][3] G[1][4] len(G) len(G[2]) PS[2].LEVEL len(PS) [PS[2].NAME]
    // The NON_VOLATILE characters are gone with the upload; the PERSISTENT arrays stay.
    QTest::newRow("array elements") << "storedarrays"
                                    << QStringList{"0 0 0 0 0 0 1 0 0 0 []",
                                                   "21 0 120 0 7 1 1 0 50 0 [morning]",
                                                   "42 0 120 0 14 2 1 0 100 0 [morning]",
                                                   "42 0 0 0 14 2 1 0 100 0 [morning]",
                                                   "63 0 120 0 21 3 1 0 150 0 [morning]"}
                                    << QStringList{"P", "C", "G", "PS"};
    // CUR.VOL NV.VOL PS[2].VOL len(PS) PG[2][1].VOL PE[2].M[1][2] PR.LV[2] PM.M[2][3] [CUR.NAME];
    // NV is NON_VOLATILE.
    QTest::newRow("structure members")
        << "storedmembers"
        << QStringList{"0 0 0 0 0 0 0 0 []", "41 1 72 0 9 5 3 1 [hall]", "82 2 144 0 18 10 6 2 [hall]",
                       "82 0 144 0 18 10 6 2 [hall]", "123 1 216 0 27 15 9 3 [hall]"}
        << QStringList{"CUR", "NV", "PS", "PG", "PE", "PR", "PM"};
    // len(CUR.LV) LOADED len(CB) [CUR.LIST|PS[2].NAME|NV.NAME|ROWS[2]|CUR.LINE]: remove_string,
    // get_buffer_char, get_buffer_string, set_length_string on a row, set_length_array,
    // load_var, CLEAR_BUFFER and FILE_READ_LINE, each the last to change its variable in a run.
    // NV and CB are NON_VOLATILE, and the upload takes the named value LOADED is loaded from.
    QTest::newRow("built-ins") << "storedbuiltins"
                               << QStringList{"0 0 0 [||||]", "1 5 0 [b,c,d,e,f|bcdefgh|cdefgh|rowtex|run1]",
                                              "2 10 0 [c,d,e,f|cdefgh|efgh|rowte|run2]",
                                              "2 10 0 [c,d,e,f|cdefgh||rowte|run2]",
                                              "3 15 0 [d,e,f|defgh|cdefgh|rowt|run3]"}
                               << QStringList{"CUR", "NV", "PS", "ROWS", "LOADED", "RUNS", "CB"};
}

void TestStoredValues::piecesSetOneByOne()
{
    QFETCH(QString, fixture);
    QFETCH(QStringList, reports);
    QFETCH(QStringList, kept);
    RuntimeSandbox sandbox;
    QVERIFY(QDir().mkpath(sandbox.dataFolder()));
    QVERIFY(QFile::copy(m_programs.value(fixture), sandbox.dataFolder() + "/program.yobj"));
    const QRegularExpression back = reportLine("back");
    const QRegularExpression saved = reportLine("saved");
    {
        StoreWatch stores(sandbox.dataFolder());
        Run run(sandbox);
        QCOMPARE(run.waitFor(back), QStringList{reports.at(0)});
        QCOMPARE(run.waitFor(saved), QStringList{reports.at(1)});
        QVERIFY(stores.waitPlaced(BothStores));
        run.kill();
    }
    {
        Run run(sandbox);
        QCOMPARE(run.waitFor(back), QStringList{reports.at(1)});
        QCOMPARE(run.waitFor(saved), QStringList{reports.at(2)});
        QVERIFY(run.stop());
    }
    for (const QString& store : {QString("/persistent"), QString("/nonvolatile")}) {
        StoredValueMap file(sandbox.dataFolder() + store);
        file.load();
        for (const QString& key : file.map().keys())
            QVERIFY2(kept.contains(key.section(' ', 0, 0)), qPrintable(key));
    }
    wipeAsUpload(sandbox);
    if (QTest::currentTestFailed())
        return;
    Run run(sandbox);
    QCOMPARE(run.waitFor(back), QStringList{reports.at(3)});
    QCOMPARE(run.waitFor(saved), QStringList{reports.at(4)});
}

// A two-dimensional member of a structure reads and writes like a two-dimensional array in a
// global with and without an initial value, an element of an array of structures, a routine's
// variables, and a PERSISTENT structure restored from its store.
void TestStoredValues::structureRows()
{
    RuntimeSandbox sandbox;
    QVERIFY(QDir().mkpath(sandbox.dataFolder()));
    QVERIFY(QFile::copy(m_rows, sandbox.dataFolder() + "/program.yobj"));
    const QRegularExpression back = reportLine("back");
    const QRegularExpression rows = reportLine("rows");
    const QRegularExpression saved = reportLine("saved");
    // The assignment to PL.M[2][3] after PL = FULL is stored too.
    const struct
    {
        QString back;
        QString saved;
    } runs[] = {{"0 0 []", "107 12 [cd]"}, {"107 12 [cd]", "107 24 [cd]"}, {"107 24 [cd]", "107 36 [cd]"}};
    for (const auto& expected : runs) {
        StoreWatch stores(sandbox.dataFolder());
        Run run(sandbox);
        QCOMPARE(run.waitFor(back), QStringList{expected.back});
        // X LN.M[2][3] L2.M[3][4] LS[2].M[2][1] LS[1].M[2][1] R1 R2 len(LN.M) [LN.LABEL]
        QCOMPARE(run.waitFor(rows), QStringList{"0 6 7 8 0 506 1006 1 [ab]"});
        QCOMPARE(run.waitFor(saved), QStringList{expected.saved});
        QVERIFY(stores.waitPlaced({"persistent"}));
        const QStringList lines = run.lines();
        QVERIFY2(lines.filter(QRegularExpression("error|Wrong", QRegularExpression::CaseInsensitiveOption))
                     .isEmpty(),
                 qPrintable(lines.join('\n')));
    }
}

void TestStoredValues::unwritableDataFolder_data()
{
    // Each script is run by sh in a mount namespace of its own with the data folder as $1, and
    // ends by starting the runtime; root is not stopped by file modes, so the folder is mounted
    // read-only, or replaced by a copy on a small file system filled to the last byte.
    QTest::addColumn<QString>("script");
    QTest::newRow("read-only folder") << QString(R"(set -e
d=$1; shift
mount --bind "$d" "$d"
mount -o remount,bind,ro "$d"
exec "$@")");
    QTest::newRow("full disk") << QString(R"(set -e
d=$1; shift
stage=$(mktemp -d)
cp -a "$d"/. "$stage"/
mount -t tmpfs -o size=256k tmpfs "$d"
cp -a "$stage"/. "$d"/
rm -rf "$stage"
dd if=/dev/zero of="$d/filler" bs=4k 2>/dev/null || true
exec "$@")");
}

// Saves that cannot be written: one log line per store, the program goes on with its values,
// and the files on disk stay as they were.
void TestStoredValues::unwritableDataFolder()
{
    QFETCH(QString, script);
    RuntimeSandbox sandbox;
    const QString folder = sandbox.dataFolder();
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(m_stored, folder + "/program.yobj"));
    QStringList saved;
    QCOMPARE(runStored(sandbox, &saved), QStringList({"0", "0", "0", "0", ""}));
    QCOMPARE(saved, QStringList({"1", "100", "5", "42", "kept"}));
    const QStringList stores{folder + "/nonvolatile", folder + "/persistent", folder + "/vars_storage.ini"};
    auto contents = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    };
    QVector<QByteArray> before;
    for (const QString& path : stores)
        before << contents(path);

    {
        Run run(sandbox, {"unshare", "--mount", "--", "sh", "-c", script, "sh", folder});
        QCOMPARE(run.waitFor(backLine), QStringList({"1", "100", "5", "42", "kept"}));
        // The values live on in the program, the named value included.
        QCOMPARE(run.waitFor(savedLine), QStringList({"2", "200", "10", "84", "kept"}));
        // Written after the start section, off its thread.
        for (const QString& store : stores.mid(0, 2))
            QVERIFY(
                !run.waitFor(QRegularExpression("(" + QRegularExpression::escape(store) + ")")).isEmpty());
        const QStringList lines = run.lines();
        for (int i = 0; i < stores.size(); ++i) {
            QCOMPARE(lines.filter(stores.at(i)).size(), 1);
            // As the runtime sees its folder: the old file, whole.
            const QString seen = QString("/proc/%1/root%2").arg(run.process().processId()).arg(stores.at(i));
            QCOMPARE(contents(seen), before.at(i));
        }
    }
    QCOMPARE(runStored(sandbox, &saved), QStringList({"1", "100", "5", "42", "kept"}));
}

// Fifty member writes and one whole write to kept variables in one handler put each store in
// place once, and what the last handler left comes back after a kill.
void TestStoredValues::oneHandlerOneWrite()
{
    constexpr int Rounds = 5;
    RuntimeSandbox sandbox;
    QVERIFY(QDir().mkpath(sandbox.dataFolder()));
    QVERIFY(QFile::copy(m_members, sandbox.dataFolder() + "/program.yobj"));
    const QRegularExpression back = reportLine("back");
    {
        StoreWatch stores(sandbox.dataFolder());
        QVERIFY(stores.isValid());
        Run run(sandbox);
        // ROUNDS ZONES[3].VOL ZONES[10].STAMP [ZONES[7].NAME]
        QCOMPARE(run.waitFor(back), QStringList{"0 0 0 []"});
        QTcpSocket client;
        QVERIFY(connectWhenListening(client, 17330));
        for (int round = 1; round <= Rounds; ++round) {
            client.write("next");
            const QByteArray done = "done " + QByteArray::number(round) + "\r\n";
            QCOMPARE(readUntil(client, done.size()), done);
            // The handler's writes are put in place after it, off the program's thread.
            QVERIFY2(stores.waitPlaced(BothStores, round), qPrintable(QString("round %1").arg(round)));
        }
        for (const QString& store : BothStores)
            QCOMPARE(stores.placed(store), Rounds);
        run.kill();
    }
    Run run(sandbox);
    QCOMPARE(run.waitFor(back), QStringList{"5 5 5010 [5]"});
}

void TestStoredValues::signalsEndInOrder_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// SIGTERM and SIGINT in the middle of a mainline pass that set kept variables and spins: the
// program stops, the pass's values are written, and the runtime ends with status 0.
void TestStoredValues::signalsEndInOrder()
{
    QFETCH(int, signal);
    RuntimeSandbox sandbox;
    QVERIFY(QDir().mkpath(sandbox.dataFolder()));
    QVERIFY(QFile::copy(m_signal, sandbox.dataFolder() + "/program.yobj"));
    const QRegularExpression back(QStringLiteral(R"(back (\d+) \[([^\]]*)\])"));
    const QRegularExpression set(QStringLiteral(R"(set (\d+))"));
    for (int run = 1; run <= 2; ++run) {
        Run runtime(sandbox);
        const QString previous = QString::number(run - 1);
        QCOMPARE(runtime.waitFor(back), QStringList({previous, run == 1 ? QString() : previous}));
        QCOMPARE(runtime.waitFor(set), QStringList{QString::number(run)});
        QCOMPARE(::kill(pid_t(runtime.process().processId()), signal), 0);
        QVERIFY(runtime.process().waitForFinished(30000));
        const QString log = runtime.lines().join('\n');
        QVERIFY2(runtime.process().exitStatus() == QProcess::NormalExit, qPrintable(log));
        QCOMPARE(runtime.process().exitCode(), 0);
        // The notice names the signal in any language.
        QVERIFY2(log.contains(signal == SIGTERM ? "SIGTERM" : "SIGINT"), qPrintable(log));
    }
    Run runtime(sandbox);
    QCOMPARE(runtime.waitFor(back), QStringList({"2", "2"}));
}

// Elements, rows and members made on demand have the shape of element 1 and hold nothing, so
// nothing of element 1 is read back or kept for them, in the run that makes them or after a
// restart that finds the store written with them.
void TestStoredValues::neverWrittenStartEmpty()
{
    RuntimeSandbox sandbox;
    QVERIFY(QDir().mkpath(sandbox.dataFolder()));
    QVERIFY(QFile::copy(m_programs.value("storedempty"), sandbox.dataFolder() + "/program.yobj"));
    const QRegularExpression empty = reportLine("empty");
    const QRegularExpression written = reportLine("written");
    // RUNS, then of the never-written ones: ZS[2].VOL .MUTE .LV[2] len(.NAME), ZS[3].VOL,
    // K[2][4] K[3][4] P[2][4] P[3][4] T[2][1..3] [ZS[2].NAME|ZS[1].NAME]
    for (const char* runs : {"1", "2"}) {
        Run run(sandbox);
        QCOMPARE(run.waitFor(empty), QStringList{QString("%1 0 0 0 0 0 0 0 0 0 0 0 0 [|hall]").arg(runs)});
        // ZS[3].MUTE K[3][1] ZS[1].VOL K[1][4]: what was written stays.
        QCOMPARE(run.waitFor(written), QStringList{"1 1 50 4 [hall]"});
        QVERIFY(run.stop());
    }
}

// A new version of a program declares its kept variables anew: its sizes, members and types
// hold, the stored values are taken where they fit, and what does not fit is left out with one
// log line per variable that names it. Values written where only the new declarations have room
// are kept.
void TestStoredValues::newDeclarationsWin()
{
    RuntimeSandbox sandbox;
    QVERIFY(QDir().mkpath(sandbox.dataFolder()));
    const QString program = sandbox.dataFolder() + "/program.yobj";
    QVERIFY(QFile::copy(m_programs.value("keptv1"), program));
    {
        Run run(sandbox);
        QCOMPARE(run.waitFor(reportLine("first")), QStringList{"4 [Main aud]"});
        QVERIFY(run.stop());
    }
    QVERIFY(QFile::remove(program));
    QVERIFY(QFile::copy(m_programs.value("keptv2"), program));
    const QRegularExpression found = reportLine("found");
    const QRegularExpression now = reportLine("now");
    auto translate = [](const char* text) { return QCoreApplication::translate("StorageManager", text); };
    // What every line about a kept variable starts with, its name aside.
    const QString keptPrefix =
        translate("Kept variable %1: its stored value is of another type and was left out")
            .section("%1", 0, 0);
    {
        Run run(sandbox);
        // max(PRESETS) PRESETS[1] [4] [6] max(ROOM) max(CAM) CAM[1].PAN CAM[3].TILT CAM[2].SPEED
        // CAM[5].SPEED max(SHRUNK) SHRUNK[2] max(LABEL) [ROOM|LABEL|CHANGED]
        QCOMPARE(run.waitFor(found), QStringList{"8 11 44 0 32 5 1 33 0 0 4 2 4 [Main aud||]"});
        QCOMPARE(run.waitFor(now), QStringList{"66 9 4 [Main auditorium|lbl|abc]"});
        const QString fits = translate("Kept variable %1: left out what no longer fits its declaration: %2");
        const QStringList expected{
            fits.arg("CAM", "CAM[2].OLD"),
            fits.arg("LABEL", translate("%1 (%2 characters, room for %3)").arg("LABEL").arg(12).arg(4)),
            fits.arg("SHRUNK", "SHRUNK[6]"),
            translate("Kept variable %1: its stored value is of another type and was left out")
                .arg("CHANGED")};
        const QStringList lines = run.lines();
        for (const QString& line : expected)
            QVERIFY2(lines.filter(line).size() == 1, qPrintable(line + "\n" + lines.join('\n')));
        QCOMPARE(lines.filter(keptPrefix).size(), expected.size());
        QVERIFY(run.stop());
    }
    // The store was brought to the new declarations: nothing more to leave out.
    Run run(sandbox);
    QCOMPARE(run.waitFor(found), QStringList{"8 11 44 66 32 5 1 33 4 9 4 2 4 [Main auditorium|lbl|abc]"});
    QCOMPARE(run.waitFor(now), QStringList{"66 9 4 [Main auditorium|lbl|abc]"});
    QCOMPARE(run.lines().filter(keptPrefix), QStringList());
}

// A level a panel sets through CREATE_LEVEL and a buffer CREATE_BUFFER fills are kept like
// assigned values; a WAIT body's write to its captured copy of a kept variable is not, as the
// program never holds it.
void TestStoredValues::valuesSetFromOutsideAndCopies()
{
    RuntimeSandbox sandbox;
    QVERIFY(QDir().mkpath(sandbox.dataFolder()));
    QVERIFY(QFile::copy(m_programs.value("storedinputs"), sandbox.dataFolder() + "/program.yobj"));
    const QRegularExpression back = reportLine("back");
    {
        Run run(sandbox);
        QCOMPARE(run.waitFor(back), QStringList{"0 0 []"});
        LinkPeer panel;
        QVERIFY(panel.connectTo(6139, 30000));
        QCOMPARE(panel.waitForCommand(25, 30000), QByteArray("\x19\x01", 2));
        QVERIFY(panel.send(31, "1:10002:Panel:1.0"));
        QVERIFY(panel.sendReliable(10, 44, "10002:0:2:63"));
        QCOMPARE(run.waitFor(reportLine("level")), QStringList{"63 [x]"});
        QCOMPARE(run.waitFor(reportLine("buffer")), QStringList{"[hello1]"});
        QCOMPARE(run.waitFor(reportLine("copy")), QStringList{"5 [x]"});
        QCOMPARE(run.waitFor(reportLine("program")), QStringList{"1 [x]"});
        QVERIFY(run.stop());
    }
    Run run(sandbox);
    // VOL KEPT [BUF]
    QCOMPARE(run.waitFor(back), QStringList{"63 1 [hello1]"});
}

QTEST_GUILESS_MAIN(TestStoredValues)
#include "tst_storedvalues.moc"
