// Stored variables across runs of yvcontrol: tests/fixtures/stored.yts, storedloop.yts,
// storedarrays.yts, storedmembers.yts, storedbuiltins.yts, structrows.yts, keptmembers.yts,
// keptsignal.yts, storedempty.yts, storedinputs.yts and keptv1.yts followed by keptv2.yts
// compiled by ycc, run again and again in one data folder; a program upload's wipe; runs killed
// at random moments; a data folder that cannot be written; a handler's many writes put in place
// once; the runtime ended by SIGTERM and SIGINT; a panel's level over the link; keptfaults.yts
// with each step of a save failing in turn (tests/faultfs), and stores that are no files; stores
// cut short or damaged between two runs; what a new version left out told to a monitoring tool.

#include "tests/common/contextfixture.h"
#include "tests/common/faultfs.h"
#include "tests/common/linkpeer.h"
#include "tests/common/runtimepeer.h"
#include "tests/common/transferpeer.h"
#include "tests/common/uploadfiles.h"
#include "tests/host/runtimetestsupport.h"

#include "interpreter/storagemanager.h"
#include "link/linkcommands.h"
#include "model/basictype.h"
#include "model/double.h"
#include "resources/resources.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTranslator>
#include <QtTest>

#include <memory>

#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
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
    // wrapper: a command the runtime is started under, with its arguments; environment: the
    // sandbox's with more, when not empty.
    explicit Run(const RuntimeSandbox& sandbox, const QStringList& wrapper = {},
                 const QProcessEnvironment& environment = QProcessEnvironment())
    {
        sandbox.prepare(m_process);
        if (!environment.isEmpty())
            m_process.setProcessEnvironment(environment);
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

// The orders of keptfaults.yts on its TCP server, each answered before the next goes.
class Orders
{
public:
    bool connect() { return connectWhenListening(m_socket, 17331); }
    // The answer, or empty when none came.
    QByteArray send(const QByteArray& order)
    {
        m_socket.write(order);
        QDeadlineTimer deadline(30000);
        while (!m_socket.canReadLine() && !deadline.hasExpired() &&
               m_socket.state() == QTcpSocket::ConnectedState)
            m_socket.waitForReadyRead(100);
        return m_socket.readLine().trimmed();
    }

private:
    QTcpSocket m_socket;
};

// What keptfaults.yts reports at start: PKEEP TICKS STAMP VALUE NAMED.
const QRegularExpression faultsBackLine(QStringLiteral(R"(back (\d+ \d+ \d+ \d+ \d+))"));

// The LONG numbers of a store file by name; a name not there, or a file that does not read,
// gives -1.
QList<qint64> storedLongs(const QString& path, const QStringList& names)
{
    StoredValueMap file(path);
    const bool whole = file.load() == StoredValueMap::Found::Whole;
    QList<qint64> numbers;
    for (const QString& name : names) {
        Double number(TypeCode::Long, 0);
        const bool read = whole && readValueBytes(&number, file.map().value(name));
        numbers << (read ? qint64(number.value()) : -1);
    }
    return numbers;
}

// A log line that names the path, for Run::waitFor.
QRegularExpression naming(const QString& path)
{
    return QRegularExpression("(" + QRegularExpression::escape(path) + ")");
}

// The sandbox's data folder made, with the program object and, when not empty, "persistent".
bool install(const RuntimeSandbox& sandbox, const QString& program, const QByteArray& persistent = {})
{
    const QString folder = sandbox.dataFolder();
    if (!QDir().mkpath(folder) || !QFile::copy(program, folder + "/program.yobj"))
        return false;
    QFile store(folder + "/persistent");
    return persistent.isEmpty() ||
           (store.open(QIODevice::WriteOnly) && store.write(persistent) == persistent.size());
}

// A fault switched on and off by a file of the sandbox, and logged there.
FaultPlan faultIn(const RuntimeSandbox& sandbox, const QString& file, const QString& op, int nth, int times,
                  const QString& error)
{
    return FaultPlan{
        file, op, nth, times, error, sandbox.path("tmp") + "/faulting", sandbox.path("tmp") + "/faults"};
}

bool touch(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A variable store of these entries as the runtime writes one, streamed to the file.
bool writeStore(const QString& path, const QMap<QString, QByteArray>& entries)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QDataStream out(&file);
    out.setVersion(QDataStream::Qt_5_4);
    out << entries;
    return out.status() == QDataStream::Ok && file.flush();
}

// A LONG value's stored bytes.
QByteArray longBytes(qint64 value)
{
    Double number(TypeCode::Long, double(value));
    return valueBytes(&number);
}

// The copies of a damaged "persistent" the runtime made in the folder, by name.
QStringList damagedCopies(const QString& folder)
{
    static const QRegularExpression shape(QStringLiteral(R"(\Apersistent\.damaged-\d{8}-\d{6}(-\d+)?\z)"));
    return QDir(folder).entryList({"persistent.damaged-*"}, QDir::Files, QDir::Name).filter(shape);
}

// What the kernel counted as read by a process so far (rchar of /proc/PID/io): -1 when unknown.
qint64 bytesRead(qint64 pid)
{
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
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
    void faultsInEachStepOfASave_data();
    void faultsInEachStepOfASave();
    void storeUnreadableAtStart();
    void valueChangedWhileTheDiskIsFull();
    void namedValuesThroughFaults_data();
    void namedValuesThroughFaults();
    void storesThatAreNoFiles_data();
    void storesThatAreNoFiles();
    void damagedStoresMovedAside();
    void damagedStoreThatCannotBeMovedAside();
    void damagedCopiesBounded();
    void largeStoreReadOnceAndBack_data();
    void largeStoreReadOnceAndBack();
    void userFilesSurviveAStart();
    void uploadEndedSoonAfterAccepted_data();
    void uploadEndedSoonAfterAccepted();
    void replacementNoteLeftByAKill_data();
    void replacementNoteLeftByAKill();

private:
    // keptfaults.yts run in the sandbox until it kept PKEEP 9, VALUE 555 and save_var's 777.
    void keepOldValues(const RuntimeSandbox& sandbox, Run& run);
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
    // keptfaults.yts, and the "persistent" store its first run wrote: PKEEP 777 alone.
    QString m_faults;
    QByteArray m_keptStore;
    // keptfaults.yts under another name: a new version of it, as a tool uploads it.
    QByteArray m_faultsRenamed;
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

    m_faults = compile("keptfaults", m_work.path());
    QVERIFY(!m_faults.isEmpty());
    QFile faults(QStringLiteral(YV_SOURCE_DIR "/tests/fixtures/keptfaults.yts"));
    QVERIFY(faults.open(QIODevice::ReadOnly));
    m_faultsRenamed = compiledObject(faults.readAll().replace("Kept through disk faults", "Kept, version 2"));
    QVERIFY(!m_faultsRenamed.isEmpty());
    RuntimeSandbox sandbox;
    QVERIFY(QDir().mkpath(sandbox.dataFolder()));
    QVERIFY(QFile::copy(m_faults, sandbox.dataFolder() + "/program.yobj"));
    StoreWatch stores(sandbox.dataFolder());
    Run run(sandbox);
    QCOMPARE(run.waitFor(faultsBackLine), QStringList{"0 0 0 0 0"});
    Orders orders;
    QVERIFY(orders.connect());
    QCOMPARE(orders.send("keep 777"), QByteArray("done keep 777"));
    QVERIFY(stores.waitPlaced({"persistent"}));
    const QString persistent = sandbox.dataFolder() + "/persistent";
    QCOMPARE(storedLongs(persistent, {"PKEEP", "TICKS"}), (QList<qint64>{777, -1}));
    QFile store(persistent);
    QVERIFY(store.open(QIODevice::ReadOnly));
    m_keptStore = store.readAll();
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
            QVERIFY(!run.waitFor(naming(store)).isEmpty());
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
// log line per variable that names it, a number its new type cannot hold among them. Values
// written where only the new declarations have room are kept.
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
    const QRegularExpression numbers = reportLine("numbers");
    const char* const NumbersAfter = "0 0 0 0 7 0 7 0 9 []";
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
        // BIG UNS NEG WIDE FITS BIGS[1] BIGS[2] LIM.TOP LIM.LOW: what the new types cannot hold
        // keeps the declared 0.
        QCOMPARE(run.waitFor(numbers), QStringList{NumbersAfter});
        QCOMPARE(run.waitFor(now), QStringList{"66 9 4 [Main auditorium|lbl|abc]"});
        const QString fits = translate("Kept variable %1: left out what no longer fits its declaration: %2");
        const QStringList expected{
            fits.arg("CAM", "CAM[2].OLD"),
            fits.arg("LABEL", translate("%1 (%2 characters, room for %3)").arg("LABEL").arg(12).arg(4)),
            fits.arg("SHRUNK", "SHRUNK[6]"),
            translate("Kept variable %1: its stored value is of another type and was left out")
                .arg("CHANGED"),
            fits.arg("BIG", "BIG"),
            fits.arg("UNS", "UNS"),
            fits.arg("NEG", "NEG"),
            fits.arg("WIDE", "WIDE"),
            fits.arg("BIGS", "BIGS[1]"),
            fits.arg("LIM", "LIM.TOP")};
        const QStringList lines = run.lines();
        for (const QString& line : expected)
            QVERIFY2(lines.filter(line).size() == 1, qPrintable(line + "\n" + lines.join('\n')));
        QCOMPARE(lines.filter(keptPrefix).size(), expected.size());
        // Said before the link listened, and told to a monitoring tool that registers later, as
        // warnings, once each.
        LinkPeer tool;
        QVERIFY(tool.connectTo(6139, 30000));
        QCOMPARE(tool.waitForCommand(25, 30000), QByteArray("\x19\x01", 2));
        QVERIFY(tool.send(31, "2:10050:Tool:1.0"));
        QStringList told;
        for (QByteArray notice; !(notice = tool.waitForCommand(20, 10000)).isEmpty();) {
            if (notice.size() > 1 && notice.at(1) == 5)
                told << QString::fromUtf8(notice.mid(2));
            if (told.filter(keptPrefix).size() == expected.size())
                break;
        }
        told = told.filter(keptPrefix);
        QStringList all = expected;
        told.sort();
        all.sort();
        QCOMPARE(told, all);
        QVERIFY(run.stop());
    }
    // The store was brought to the new declarations: nothing more to leave out.
    Run run(sandbox);
    QCOMPARE(run.waitFor(numbers), QStringList{NumbersAfter});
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

// One step of the writes of "persistent" fails, from the Nth call of that step on: once, or
// while the fault lasts. A handler's kept values are due while it fails and written once the
// fault stops, with no pass asking; "persistent" never loses PKEEP, which no pass writes, even
// when its old file cannot be opened or read while the pass is merged into it; each episode is
// one log line, and a short read or write is no fault at all. The runtime answers throughout.
void TestStoredValues::faultsInEachStepOfASave_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("nth");
    // 0: every call from the Nth on, while the fault is switched on.
    QTest::addColumn<int>("times");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("fails");

    // The calls of one write: open and read (and close) of the old store, open of the new file
    // beside it, write, fdatasync, close, rename over the old one, fsync of the folder.
    QTest::newRow("old store open, EMFILE once") << "persistent"
                                                 << "open" << 1 << 1 << "EMFILE" << true;
    QTest::newRow("old store open, EIO") << "persistent"
                                         << "open" << 1 << 0 << "EIO" << true;
    QTest::newRow("old store read, EIO once") << "persistent"
                                              << "read" << 1 << 1 << "EIO" << true;
    QTest::newRow("old store read, ENOSPC") << "persistent"
                                            << "read" << 1 << 0 << "ENOSPC" << true;
    QTest::newRow("old store read, short") << "persistent"
                                           << "read" << 1 << 0 << "SHORT" << false;
    QTest::newRow("new file open, ENOSPC") << "persistent"
                                           << "open" << 2 << 0 << "ENOSPC" << true;
    QTest::newRow("new file open, EMFILE once") << "persistent"
                                                << "open" << 2 << 1 << "EMFILE" << true;
    QTest::newRow("write, ENOSPC") << "persistent"
                                   << "write" << 1 << 0 << "ENOSPC" << true;
    QTest::newRow("write, EIO once") << "persistent"
                                     << "write" << 1 << 1 << "EIO" << true;
    QTest::newRow("write, short") << "persistent"
                                  << "write" << 1 << 0 << "SHORT" << false;
    QTest::newRow("fdatasync, EIO") << "persistent"
                                    << "fsync" << 1 << 0 << "EIO" << true;
    QTest::newRow("fdatasync, ENOSPC once") << "persistent"
                                            << "fsync" << 1 << 1 << "ENOSPC" << true;
    QTest::newRow("rename, EIO") << "persistent"
                                 << "rename" << 1 << 0 << "EIO" << true;
    QTest::newRow("rename, ENOSPC once") << "persistent"
                                         << "rename" << 1 << 1 << "ENOSPC" << true;
    QTest::newRow("folder fsync, EIO") << "yelvant/master"
                                       << "fsync" << 1 << 0 << "EIO" << true;
}

void TestStoredValues::faultsInEachStepOfASave()
{
    QFETCH(QString, file);
    QFETCH(QString, op);
    QFETCH(int, nth);
    QFETCH(int, times);
    QFETCH(QString, error);
    QFETCH(bool, fails);
    RuntimeSandbox sandbox;
    const QString folder = sandbox.dataFolder();
    const QString store = folder + "/persistent";
    QVERIFY(install(sandbox, m_faults, m_keptStore));
    const FaultPlan plan = faultIn(sandbox, file, op, nth, times, error);
    const QStringList names{"PKEEP", "TICKS", "STAMP"};
    {
        Run run(sandbox, {}, faultEnvironment(plan, sandbox.environment()));
        QCOMPARE(run.waitFor(faultsBackLine), QStringList{"777 0 0 0 0"});
        Orders orders;
        QVERIFY(orders.connect());
        QVERIFY(touch(plan.switchPath));
        QCOMPARE(orders.send("tick"), QByteArray("done tick 1"));
        if (fails)
            QVERIFY2(!run.waitFor(naming(store)).isEmpty(), qPrintable(run.lines().join('\n')));
        QCOMPARE(orders.send("tick"), QByteArray("done tick 2"));
        // The fault really came: a test passing without one would show nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!injectedFaults(plan.logPath).isEmpty(), 30000);
        QVERIFY(QFile::remove(plan.switchPath));
        // Written once the fault stopped, by itself: no order comes any more.
        QTRY_COMPARE_WITH_TIMEOUT(storedLongs(store, names), (QList<qint64>{777, 2, 2000}), 30000);
        QCOMPARE(run.lines().filter(store).size(), fails ? 1 : 0);
        // The old store's link goes once the folder is synced, a moment after the rename.
        QVERIFY2(QTest::qWaitFor([&] { return QDir(folder).entryList({"persistent.*"}, QDir::Files).isEmpty(); },
                                 30000),
                 qPrintable(QDir(folder).entryList({"persistent.*"}, QDir::Files).join(' ')));
        run.kill();
    }
    Run run(sandbox);
    QCOMPARE(run.waitFor(faultsBackLine), QStringList{"777 2 2000 0 0"});
}

// A store that cannot be read at start: its variables start at their declared values, one log
// line says why, and the next write merges into the file as it is once it reads, so nothing
// the program did not write is lost.
void TestStoredValues::storeUnreadableAtStart()
{
    RuntimeSandbox sandbox;
    const QString folder = sandbox.dataFolder();
    const QString store = folder + "/persistent";
    QVERIFY(install(sandbox, m_faults, m_keptStore));
    const FaultPlan plan = faultIn(sandbox, "persistent", "read", 1, 0, "EIO");
    QVERIFY(touch(plan.switchPath));
    {
        Run run(sandbox, {}, faultEnvironment(plan, sandbox.environment()));
        QCOMPARE(run.waitFor(faultsBackLine), QStringList{"0 0 0 0 0"});
        QVERIFY(!injectedFaults(plan.logPath).isEmpty());
        QVERIFY(QFile::remove(plan.switchPath));
        Orders orders;
        QVERIFY(orders.connect());
        QCOMPARE(orders.send("tick"), QByteArray("done tick 1"));
        QTRY_COMPARE_WITH_TIMEOUT(storedLongs(store, {"PKEEP", "TICKS"}), (QList<qint64>{777, 1}), 30000);
        QCOMPARE(run.lines().filter(store).size(), 1);
        run.kill();
    }
    Run run(sandbox);
    QCOMPARE(run.waitFor(faultsBackLine), QStringList{"777 1 1000 0 0"});
}

// A kept value changed once while the disk is full: tried again by itself while it stays full,
// written when space returns; at SIGTERM written when space came back just before, and named
// in the log as lost when it did not.
void TestStoredValues::valueChangedWhileTheDiskIsFull()
{
    RuntimeSandbox sandbox;
    const QString folder = sandbox.dataFolder();
    const QString store = folder + "/persistent";
    QVERIFY(install(sandbox, m_faults));
    const FaultPlan plan = faultIn(sandbox, "persistent", "write", 1, 0, "ENOSPC");
    const QProcessEnvironment environment = faultEnvironment(plan, sandbox.environment());
    const QRegularExpression failed = naming(store);
    {
        Run run(sandbox, {}, environment);
        QCOMPARE(run.waitFor(faultsBackLine), QStringList{"0 0 0 0 0"});
        Orders orders;
        QVERIFY(orders.connect());
        QVERIFY(touch(plan.switchPath));
        QCOMPARE(orders.send("keep 778"), QByteArray("done keep 778"));
        QVERIFY(!run.waitFor(failed).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(injectedFaults(plan.logPath).size() >= 3, 60000);
        QVERIFY(QFile::remove(plan.switchPath));
        QTRY_COMPARE_WITH_TIMEOUT(storedLongs(store, {"PKEEP"}), QList<qint64>{778}, 30000);

        QVERIFY(touch(plan.switchPath));
        const int faults = injectedFaults(plan.logPath).size();
        QCOMPARE(orders.send("keep 779"), QByteArray("done keep 779"));
        QTRY_VERIFY_WITH_TIMEOUT(injectedFaults(plan.logPath).size() > faults, 30000);
        QVERIFY(QFile::remove(plan.switchPath));
        QVERIFY(run.stop());
        QCOMPARE(run.process().exitCode(), 0);
        // One line per episode, and nothing lost.
        QCOMPARE(run.lines().filter(failed).size(), 2);
    }
    QCOMPARE(storedLongs(store, {"PKEEP"}), QList<qint64>{779});
    {
        Run run(sandbox, {}, environment);
        QCOMPARE(run.waitFor(faultsBackLine), QStringList{"779 0 0 0 0"});
        Orders orders;
        QVERIFY(orders.connect());
        QVERIFY(touch(plan.switchPath));
        QCOMPARE(orders.send("keep 780"), QByteArray("done keep 780"));
        QCOMPARE(orders.send("tick"), QByteArray("done tick 1"));
        QVERIFY(!run.waitFor(failed).isEmpty());
        QVERIFY(run.stop());
        const QStringList lost = run.lines().filter(failed);
        QCOMPARE(lost.size(), 2);
        QVERIFY2(lost.at(1).contains("PKEEP, STAMP, TICKS"), qPrintable(lost.at(1)));
    }
    Run run(sandbox);
    QCOMPARE(run.waitFor(faultsBackLine), QStringList{"779 0 0 0 0"});
}

// save_var merges into "vars_storage.ini" as it is on disk: an old file that cannot be read is
// never written over (a named value the program did not save this run stays), and each failing
// step of the write leaves the value due until it is written, by itself once the fault stops.
void TestStoredValues::namedValuesThroughFaults_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("nth");
    QTest::addColumn<QString>("error");
    QTest::newRow("old file open, EMFILE") << "open" << 1 << "EMFILE";
    QTest::newRow("old file read, EIO") << "read" << 1 << "EIO";
    QTest::newRow("write, ENOSPC") << "write" << 1 << "ENOSPC";
    QTest::newRow("fdatasync, EIO") << "fsync" << 1 << "EIO";
    QTest::newRow("rename, EIO") << "rename" << 1 << "EIO";
}

void TestStoredValues::namedValuesThroughFaults()
{
    QFETCH(QString, op);
    QFETCH(int, nth);
    QFETCH(QString, error);
    RuntimeSandbox sandbox;
    const QString folder = sandbox.dataFolder();
    const QString named = folder + "/vars_storage.ini";
    QVERIFY(install(sandbox, m_faults));
    {
        QSettings seed(named, QSettings::IniFormat);
        seed.setValue("other", QByteArray("kept by another version"));
    }
    auto value = [&named](const char* key) {
        // A name no QSettings of this process has seen: the file as it is on disk.
        static int reads = 0;
        const QString copy = QStringLiteral("%1.test%2").arg(named).arg(++reads);
        QFile::remove(copy);
        if (!QFile::copy(named, copy))
            return QByteArray();
        const QByteArray bytes = QSettings(copy, QSettings::IniFormat).value(key).toByteArray();
        QFile::remove(copy);
        return bytes;
    };
    const FaultPlan plan = faultIn(sandbox, "vars_storage.ini", op, nth, 0, error);
    {
        Run run(sandbox, {}, faultEnvironment(plan, sandbox.environment()));
        QCOMPARE(run.waitFor(faultsBackLine), QStringList{"0 0 0 0 0"});
        Orders orders;
        QVERIFY(orders.connect());
        QVERIFY(touch(plan.switchPath));
        QCOMPARE(orders.send("named 6"), QByteArray("done named 6"));
        QCOMPARE(orders.send("named 7"), QByteArray("done named 7"));
        QVERIFY(!injectedFaults(plan.logPath).isEmpty());
        QVERIFY(QFile::remove(plan.switchPath));
        QTRY_VERIFY_WITH_TIMEOUT(!value("named").isEmpty(), 30000);
        QCOMPARE(value("other"), QByteArray("kept by another version"));
        const QStringList said = run.lines().filter(named);
        QCOMPARE(said.size(), 1);
        // The step and the system's reason, as every other kept file says them.
        const int code = error == "EMFILE" ? EMFILE : error == "ENOSPC" ? ENOSPC : EIO;
        QVERIFY2(said.first().contains(QString::fromLocal8Bit(std::strerror(code))), qPrintable(said.first()));
        run.kill();
    }
    Run run(sandbox);
    QCOMPARE(run.waitFor(faultsBackLine), QStringList{"0 0 0 0 7"});
}

// Something that is no regular file where a store should be: logged, read as empty without
// waiting (the start section runs), and the next write puts a file in its place, never writing
// through a link.
void TestStoredValues::storesThatAreNoFiles_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<QString>("kind");
    QTest::newRow("persistent, a link to a file outside") << "persistent"
                                                          << "link";
    QTest::newRow("persistent, a FIFO") << "persistent"
                                        << "fifo";
    QTest::newRow("persistent, a link to /dev/urandom") << "persistent"
                                                        << "urandom";
    QTest::newRow("nonvolatile, a FIFO") << "nonvolatile"
                                         << "fifo";
    QTest::newRow("nonvolatile, a link to a file outside") << "nonvolatile"
                                                           << "link";
}

void TestStoredValues::storesThatAreNoFiles()
{
    QFETCH(QString, store);
    QFETCH(QString, kind);
    RuntimeSandbox sandbox;
    const QString folder = sandbox.dataFolder();
    const QString path = folder + "/" + store;
    QVERIFY(install(sandbox, m_faults));
    const QString outside = sandbox.path("home") + "/outside";
    QFile other(outside);
    QVERIFY(other.open(QIODevice::WriteOnly) && other.write(m_keptStore) == m_keptStore.size());
    other.close();
    if (kind == "link")
        QVERIFY(QFile::link(outside, path));
    else if (kind == "urandom")
        QVERIFY(QFile::link("/dev/urandom", path));
    else
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    {
        StoreWatch stores(folder);
        Run run(sandbox);
        QCOMPARE(run.waitFor(faultsBackLine), QStringList{"0 0 0 0 0"});
        Orders orders;
        QVERIFY(orders.connect());
        QCOMPARE(orders.send("tick"), QByteArray("done tick 1"));
        QCOMPARE(orders.send("value 5"), QByteArray("done value 5"));
        QVERIFY(stores.waitPlaced(BothStores));
        QCOMPARE(run.lines().filter(path).size(), 1);
        run.kill();
    }
    const QFileInfo placed(path);
    QVERIFY(placed.isFile() && !placed.isSymLink());
    QCOMPARE(storedLongs(folder + "/persistent", {"TICKS"}), QList<qint64>{1});
    QCOMPARE(storedLongs(folder + "/nonvolatile", {"VALUE"}), QList<qint64>{5});
    // What the link pointed to is untouched.
    QVERIFY(other.open(QIODevice::ReadOnly));
    QCOMPARE(other.readAll(), m_keptStore);
    Run run(sandbox);
    QCOMPARE(run.waitFor(faultsBackLine), QStringList{"0 1 1000 5 0"});
}

namespace {
// The entries of a store that reads whole; none for one that does not.
QStringList fileKeys(const QString& path)
{
    StoredValueMap stored(path);
    stored.load();
    return stored.isDamaged() ? QStringList() : stored.map().keys();
}
} // namespace

// A "persistent" store damaged between two runs (cut anywhere, zero-filled, a wrong count, a
// size with a bit flipped): the runtime logs it once, naming the file, moves it aside as it was,
// restores what read whole before the damage, and writes the store anew; the next run finds it
// whole. TOTAL's entry comes before SLOTS's in the file.
void TestStoredValues::damagedStoresMovedAside()
{
    RuntimeSandbox sandbox;
    const QString folder = sandbox.dataFolder();
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(m_stored, folder + "/program.yobj"));
    const QString store = folder + "/persistent";
    runStored(sandbox);
    const QByteArray whole = fileBytes(store);
    const QByteArray nonVolatile = fileBytes(folder + "/nonvolatile");
    // The count, TOTAL's entry, SLOTS's entry: where each ends.
    QVector<int> ends{4};
    {
        QDataStream in(whole);
        in.setVersion(QDataStream::Qt_5_4);
        quint32 count = 0;
        in >> count;
        QCOMPARE(count, 2u);
        for (const char* name : {"TOTAL", "SLOTS"}) {
            QString key;
            QByteArray value;
            in >> key >> value;
            QCOMPARE(key, QString(name));
            ends << int(in.device()->pos());
        }
        QVERIFY(in.atEnd());
    }
    auto withWord = [&whole](int at, quint32 word) {
        QByteArray bytes = whole;
        QDataStream out(&bytes, QIODevice::ReadWrite);
        out.device()->seek(at);
        out << word;
        return bytes;
    };
    auto flipped = [&whole](int at, int bit) {
        QByteArray bytes = whole;
        bytes[at] = char(bytes.at(at) ^ (1 << bit));
        return bytes;
    };
    const struct
    {
        const char* name;
        QByteArray bytes;
        // Whether TOTAL's and SLOTS's entries read whole before the damage.
        bool totalRead;
        bool slotsRead;
    } cases[] = {
        {"cut to nothing", QByteArray(), false, false},
        {"cut inside the count", whole.left(2), false, false},
        {"cut after the count", whole.left(4), false, false},
        {"cut inside TOTAL's name", whole.left(ends[0] + 7), false, false},
        {"cut after TOTAL", whole.left(ends[1]), true, false},
        {"cut inside SLOTS's value", whole.left((ends[1] + ends[2]) / 2 + 9), true, false},
        {"cut short of the last byte", whole.left(ends[2] - 1), true, false},
        {"zero-filled", QByteArray(whole.size(), '\0'), false, false},
        {"zero-filled from SLOTS on", whole.left(ends[1]) + QByteArray(ends[2] - ends[1], '\0'), true, false},
        {"counting more", withWord(0, 3), true, true},
        {"counting fewer", withWord(0, 1), true, true},
        {"counting 0xFFFFFFFF", withWord(0, 0xFFFFFFFFu), true, true},
        {"TOTAL's value size flipped", flipped(ends[0] + 4 + 10, 6), false, false},
        {"SLOTS's name size flipped", flipped(ends[1] + 3, 0), true, false},
    };
    const QString movedPrefix = QCoreApplication::translate("StorageManager", "The file was moved to %1.")
                                    .section("%1", 0, 0);
    for (const auto& damage : cases) {
        const QString context = QString(damage.name);
        for (const QString& aside : QDir(folder).entryList({"persistent.damaged-*"}))
            QVERIFY(QFile::remove(folder + "/" + aside));
        for (const auto& file : {std::make_pair(store, damage.bytes), std::make_pair(folder + "/nonvolatile", nonVolatile)}) {
            QFile out(file.first);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(out.write(file.second), qint64(file.second.size()));
        }
        QStringList back;
        QStringList lines;
        {
            Run run(sandbox);
            back = run.waitFor(backLine);
            QVERIFY2(!run.waitFor(savedLine).isEmpty(), qPrintable(context));
            // What read whole may be written first, on its own; the start section's values follow.
            QTRY_VERIFY2_WITH_TIMEOUT(fileKeys(store) == QStringList({"SLOTS", "TOTAL"}), qPrintable(context), 30000);
            lines = run.lines();
            run.kill();
        }
        // VISITS TOTAL SLOTS[2] LOADED [NOTE]
        QVERIFY2(back.size() == 5, qPrintable(context + "\n" + lines.join('\n')));
        QCOMPARE(back.at(0), QString("1"));
        QVERIFY2(back.at(1) == (damage.totalRead ? "100" : "0"), qPrintable(context + ": " + back.join(' ')));
        QVERIFY2(back.at(2) == (damage.slotsRead ? "5" : "0"), qPrintable(context + ": " + back.join(' ')));
        const QStringList said = lines.filter(store + ".damaged-");
        QVERIFY2(said.size() == 1 && said.first().contains(movedPrefix),
                 qPrintable(context + "\n" + lines.join('\n')));
        const QStringList asides = QDir(folder).entryList({"persistent.damaged-*"});
        QVERIFY2(asides.size() == 1 && said.first().contains(asides.first()), qPrintable(context));
        QVERIFY2(fileBytes(folder + "/" + asides.first()) == damage.bytes, qPrintable(context));
    }
    // The last store was written whole: nothing more is said. It held TOTAL, which then went
    // on by 100, and SLOTS as the pass after the damage set it.
    Run run(sandbox);
    QCOMPARE(run.waitFor(backLine).mid(1, 2), QStringList({"200", "5"}));
    QCOMPARE(run.lines().filter(".damaged-"), QStringList());
}

// A log line that names the path and says the text after it, for Run::waitFor.
QRegularExpression saying(const QString& path, const QString& text)
{
    return QRegularExpression("(" + QRegularExpression::escape(path) + ".*" + QRegularExpression::escape(text) + ")");
}

// keptfaults.yts's "persistent" with TICKS 5 and PKEEP 777, cut by 3 bytes: TICKS's entry,
// written first, reads whole, PKEEP's does not.
QByteArray damagedTicksStore(qint64 ticks = 5)
{
    QByteArray whole;
    {
        QDataStream out(&whole, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_4);
        out << QMap<QString, QByteArray>{{"PKEEP", longBytes(777)}, {"TICKS", longBytes(ticks)}};
    }
    return whole.left(whole.size() - 3);
}

// A damaged store whose move aside fails (EIO, again and again) is written over by nothing: an
// order's new value waits, the failure is said once however often the move is tried, and once
// the fault is gone the next try keeps the damaged bytes aside and writes the store anew with
// what read whole and the value that waited.
void TestStoredValues::damagedStoreThatCannotBeMovedAside()
{
    RuntimeSandbox sandbox;
    const QString folder = sandbox.dataFolder();
    const QString store = folder + "/persistent";
    const QByteArray damaged = damagedTicksStore();
    QVERIFY(install(sandbox, m_faults, damaged));
    const FaultPlan plan = faultIn(sandbox, "persistent.damaged-", "rename", 1, 0, "EIO");
    QVERIFY(touch(plan.switchPath));
    const QString cannot = QCoreApplication::translate("StorageManager", "The file cannot be moved aside: %1.")
                               .section("%1", 0, 0);
    const QString moved =
        QCoreApplication::translate("StorageManager", "The file was moved to %1.").section("%1", 0, 0);
    {
        Run run(sandbox, {}, faultEnvironment(plan, sandbox.environment()));
        QCOMPARE(run.waitFor(faultsBackLine), QStringList{"0 5 0 0 0"});
        Orders orders;
        QVERIFY(orders.connect());
        QCOMPARE(orders.send("tick"), QByteArray("done tick 6"));
        // The move tried at the start, at the write of the tick and again by itself; never
        // written over meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(injectedFaults(plan.logPath).size() >= 3 || fileBytes(store) != damaged, 60000);
        QCOMPARE(fileBytes(store), damaged);
        QVERIFY(damagedCopies(folder).isEmpty());
        QVERIFY(!run.waitFor(saying(store, cannot)).isEmpty());
        const QStringList said = run.lines().filter(store);
        QVERIFY2(said.size() == 1 && said.first().contains(cannot), qPrintable(run.lines().join('\n')));

        QVERIFY(QFile::remove(plan.switchPath));
        QTRY_COMPARE_WITH_TIMEOUT(storedLongs(store, {"TICKS", "PKEEP"}), (QList<qint64>{6, -1}), 60000);
        const QStringList copies = damagedCopies(folder);
        QCOMPARE(copies.size(), 1);
        QCOMPARE(fileBytes(folder + "/" + copies.first()), damaged);
        QVERIFY(!run.waitFor(saying(store, moved)).isEmpty());
        const QStringList now = run.lines().filter(store);
        QCOMPARE(now.filter(cannot).size(), 1);
        QVERIFY2(now.filter(moved).size() == 1 && now.filter(moved).first().contains(copies.first()),
                 qPrintable(now.join('\n')));
        QVERIFY(run.stop());
    }
    Run run(sandbox);
    QCOMPARE(run.waitFor(faultsBackLine), QStringList{"0 6 6000 0 0"});
    QCOMPARE(run.lines().filter(".damaged-"), QStringList());
}

// Damage that comes back start after start keeps only the newest copies of the damaged store
// beside it, saying what it removes; the same damage again makes no second copy; files of
// another shape that only look alike are left alone.
void TestStoredValues::damagedCopiesBounded()
{
    RuntimeSandbox sandbox;
    const QString folder = sandbox.dataFolder();
    QVERIFY(install(sandbox, m_faults));
    const QStringList others{"persistent.damaged-notes", "persistent.damaged-20200101-000000.txt",
                             "persistent.damaged-20200101-000000-x", "persistent.damaged-2020"};
    for (const QString& name : others)
        QVERIFY(touch(folder + "/" + name));
    const QString removedPrefix =
        QCoreApplication::translate("StorageManager", "Removed %1: of the copies of damaged stores only the "
                                                      "newest %2 are kept")
            .section("%1", 0, 0);
    QList<QByteArray> made;
    // Five starts with damage of their own, then the last damage once more.
    for (int start = 1; start <= 6; ++start) {
        const QByteArray damaged = damagedTicksStore(start <= 5 ? start : 5);
        {
            QFile out(folder + "/persistent");
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(damaged) == damaged.size());
        }
        Run run(sandbox);
        QCOMPARE(run.waitFor(faultsBackLine),
                 QStringList{QString("0 %1 0 0 0").arg(start <= 5 ? start : 5)});
        if (start == 4 || start == 5)
            QVERIFY(!run.waitFor(QRegularExpression("(" + QRegularExpression::escape(removedPrefix) + ")")).isEmpty());
        const QStringList lines = run.lines();
        run.kill();
        if (start <= 5)
            made << damaged;
        const QStringList copies = damagedCopies(folder);
        QVERIFY2(copies.size() == std::min<int>(made.size(), 3),
                 qPrintable(copies.join(' ') + "\n" + lines.join('\n')));
        for (int i = 0; i < copies.size(); ++i)
            QCOMPARE(fileBytes(folder + "/" + copies.at(i)), made.at(made.size() - copies.size() + i));
        const QStringList removals = lines.filter(removedPrefix);
        QVERIFY2(removals.size() == (start == 4 || start == 5 ? 1 : 0), qPrintable(lines.join('\n')));
    }
    for (const QString& name : others)
        QVERIFY2(QFile::exists(folder + "/" + name), qPrintable(name));
}

// A store is read once at the start, however many kept variables the program has (keptfaults.yts
// has four), and one larger than 256 MiB reads back whole: here beside PKEEP an entry of a
// variable an earlier version of the program kept. The runtime writes it back whole with a new
// value, and reads what it wrote at the next start.
void TestStoredValues::largeStoreReadOnceAndBack_data()
{
    QTest::addColumn<int>("archive");
    QTest::newRow("32 MiB") << 32 * 1024 * 1024;
    QTest::newRow("257 MiB") << 257 * 1024 * 1024;
}

void TestStoredValues::largeStoreReadOnceAndBack()
{
    QFETCH(int, archive);
    RuntimeSandbox sandbox;
    const QString folder = sandbox.dataFolder();
    const QString store = folder + "/persistent";
    QVERIFY(install(sandbox, m_faults));
    QVERIFY(writeStore(store, {{"PKEEP", longBytes(777)}, {"ARCHIVE", QByteArray(archive, 'a')}}));
    // What the runtime reads besides the store: its program object and a few small files.
    constexpr qint64 Besides = 16 * 1024 * 1024;
    const QStringList expected{"777 0 0 0 0", "777 1 1000 0 0"};
    for (const QString& back : expected) {
        const qint64 size = QFileInfo(store).size();
        QVERIFY(size > archive);
        StoreWatch stores(folder);
        Run run(sandbox);
        QCOMPARE(run.waitFor(faultsBackLine), QStringList{back});
        const qint64 read = bytesRead(run.process().processId());
        QVERIFY2(read >= size && read < size + Besides,
                 qPrintable(QString("read %1 bytes at the start for a store of %2").arg(read).arg(size)));
        if (back != expected.first())
            break;
        Orders orders;
        QVERIFY(orders.connect());
        QCOMPARE(orders.send("tick"), QByteArray("done tick 1"));
        QVERIFY(stores.waitPlaced({"persistent"}, 1, 120000));
        QVERIFY(run.stop());
        StoredValueMap written(store);
        QCOMPARE(int(written.load()), int(StoredValueMap::Found::Whole));
        QCOMPARE(written.map().value("ARCHIVE").size(), archive);
        QCOMPARE(run.lines().filter(store), QStringList());
    }
}

// Copies a person keeps beside the stores, and names an earlier version gave its temporaries,
// survive a start; only our own leftovers go (hidden, marked, in exactly the shape we make
// them), each said in the log.
void TestStoredValues::userFilesSurviveAStart()
{
    RuntimeSandbox sandbox;
    const QString folder = sandbox.dataFolder();
    const QString config = sandbox.path("config/yelvant");
    QVERIFY(install(sandbox, m_faults));
    QVERIFY(QDir().mkpath(config));
    const QStringList kept{// The user's own copies, as the issue found them deleted.
                           "persistent.backup", "persistent.201224", "nonvolatile.sunday",
                           "persistent.before", "vars_storage.ini.backup", "persistent.old-2024-12-01",
                           "nonvolatile.old-good", "vars_storage.ini.old-keep", "ui.dtp.copy",
                           // The earlier version's shapes: nobody can tell them from a person's.
                           "persistent.Ab12Cd", "persistent.new-Qw3Er4", "nonvolatile.old-x9Y8z7",
                           "vars_storage.ini.new", "vars_storage.ini.check1", "ui.dtp.new-Zx9Yw8",
                           "program.yobj.old-Pp00Oo",
                           // Near our shape, but not it.
                           ".persistent.yelvant-new-Ab12C", ".persistent.yelvant-new-Ab12Cd7",
                           "persistent.yelvant-new-Ab12Cd", ".persistent.yelvant-copy-Ab12Cd",
                           // An old file kept aside for a file that is not there: all that is left of it.
                           ".ir3.ir.yelvant-old-Aa11Bb"};
    const QStringList ours{".persistent.yelvant-new-Ab12Cd",
                           ".nonvolatile.yelvant-old-x9Y8z7",
                           ".vars_storage.ini.yelvant-scratch-00000a.Qw12Er",
                           ".vars_storage.ini.yelvant-read-00001b",
                           ".vars_storage.ini.yelvant-check-00001c",
                           ".ui.dtp.yelvant-new-Zz99Aa",
                           ".program.yobj.yelvant-old-Pp00Oo",
                           ".mac.yelvant-new-Mm11Nn"};
    const QStringList oursInConfig{".master.conf.yelvant-new-Aa11Bb", ".langref.conf.yelvant-new-Cc22Dd"};
    for (const QString& name : kept + ours)
        QVERIFY2(writeFile(folder + "/" + name, name.toUtf8()), qPrintable(name));
    for (const QString& name : oursInConfig)
        QVERIFY(writeFile(config + "/" + name, name.toUtf8()));
    // The files the kept-aside ones were for.
    QVERIFY(writeFile(folder + "/ui.dtp", "panel"));
    StoredValueMap empty(folder + "/nonvolatile");
    QVERIFY(empty.save());

    Run run(sandbox);
    QCOMPARE(run.waitFor(faultsBackLine), QStringList{"0 0 0 0 0"});
    for (const QString& name : kept)
        QCOMPARE(readFile(folder + "/" + name), name.toUtf8());
    const QString removed =
        QCoreApplication::translate("DurableFile", "Removed %1, left by an unfinished write");
    const QStringList lines = run.lines();
    for (const QString& name : ours) {
        QVERIFY2(!QFile::exists(folder + "/" + name), qPrintable(name));
        QCOMPARE(lines.filter(removed.arg(folder + "/" + name)).size(), 1);
    }
    for (const QString& name : oursInConfig) {
        QVERIFY2(!QFile::exists(config + "/" + name), qPrintable(name));
        QCOMPARE(lines.filter(removed.arg(config + "/" + name)).size(), 1);
    }
    // The earlier shapes are named once, as kept.
    const QString earlier =
        QCoreApplication::translate("DurableFile", "Left as they are in %1: %2 (an earlier "
                                                   "version named its temporary files so, "
                                                   "and so may a person; remove them by hand "
                                                   "if they are not yours)")
            .section("%2", 0, 0)
            .arg(folder);
    const QStringList said = lines.filter(earlier);
    QCOMPARE(said.size(), 1);
    for (const char* name : {"persistent.new-Qw3Er4", "vars_storage.ini.check1", "program.yobj.old-Pp00Oo"})
        QVERIFY2(said.first().contains(name), qPrintable(said.first()));
}

void TestStoredValues::keepOldValues(const RuntimeSandbox& sandbox, Run& run)
{
    QCOMPARE(run.waitFor(faultsBackLine), QStringList{"0 0 0 0 0"});
    Orders orders;
    QVERIFY(orders.connect());
    QCOMPARE(orders.send("keep 9"), QByteArray("done keep 9"));
    QCOMPARE(orders.send("value 555"), QByteArray("done value 555"));
    QCOMPARE(orders.send("named 777"), QByteArray("done named 777"));
    const QString folder = sandbox.dataFolder();
    QTRY_COMPARE_WITH_TIMEOUT(storedLongs(folder + "/nonvolatile", {"VALUE"}), QList<qint64>{555}, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(storedLongs(folder + "/persistent", {"PKEEP"}), QList<qint64>{9}, 30000);
    QVERIFY(QFile::exists(folder + "/vars_storage.ini"));
}

void TestStoredValues::uploadEndedSoonAfterAccepted_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("afterMs");
    // Inside the two seconds between the answer and the restart for the new program.
    QTest::newRow("SIGTERM 0.5 s") << int(SIGTERM) << 500;
    QTest::newRow("SIGTERM 1.5 s") << int(SIGTERM) << 1500;
    QTest::newRow("SIGINT 0.5 s") << int(SIGINT) << 500;
    QTest::newRow("SIGKILL at once") << int(SIGKILL) << 0;
    QTest::newRow("SIGKILL 0.2 s") << int(SIGKILL) << 200;
    QTest::newRow("SIGKILL 1 s") << int(SIGKILL) << 1000;
    // After the restart began.
    QTest::newRow("SIGKILL 2.2 s") << int(SIGKILL) << 2200;
}

// A program upload answered 39 and then an end of any kind: the next start runs the new program
// without the old one's non-volatile and named values (the persistent ones stay). An ordered end
// does the wipe before it exits.
void TestStoredValues::uploadEndedSoonAfterAccepted()
{
    QFETCH(int, signal);
    QFETCH(int, afterMs);
    RuntimeSandbox sandbox;
    const QString folder = sandbox.dataFolder();
    QVERIFY(install(sandbox, m_faults));
    {
        Run run(sandbox);
        keepOldValues(sandbox, run);
        if (QTest::currentTestFailed())
            return;
        LinkPeer tool;
        QVERIFY(tool.connectTo(6139, 30000));
        QVERIFY(!tool.waitForCommand(LinkCommand::RegistrationRequest, 30000).isEmpty());
        QVERIFY(tool.send(LinkCommand::Registration, "2:10100:Tool:1.0"));
        TransferPeer transfer(tool, 30000);
        QCOMPARE(transfer.tryUpload("room.yobj", 0, m_faultsRenamed), TransferPeer::Outcome::Accepted);
        if (afterMs > 0)
            QTest::qWait(afterMs);
        // Past two seconds the runtime may have ended for the new program already.
        if (run.process().state() != QProcess::NotRunning) {
            ::kill(pid_t(run.process().processId()), signal);
            QVERIFY(run.process().waitForFinished(30000));
        }
        if (signal != SIGKILL) {
            // Done before the process ended.
            QCOMPARE(run.process().exitCode(), 0);
            QVERIFY(!QFile::exists(folder + "/nonvolatile"));
            QVERIFY(!QFile::exists(folder + "/vars_storage.ini"));
            QVERIFY(!QFile::exists(folder + "/.yelvant-program-replaced"));
        }
    }
    QCOMPARE(readFile(folder + "/program.yobj"), m_faultsRenamed);
    Run run(sandbox);
    QCOMPARE(run.waitFor(faultsBackLine), QStringList{"9 0 0 0 0"});
    QVERIFY(!QFile::exists(folder + "/.yelvant-program-replaced"));
}

void TestStoredValues::replacementNoteLeftByAKill_data()
{
    QTest::addColumn<bool>("newInPlace");
    QTest::addColumn<QString>("back");
    // Killed after the rename put the new program in place: its stores go.
    QTest::newRow("new program in place") << true << "9 0 0 0 0";
    // Killed between the note and the rename: the old program runs on with its stores.
    QTest::newRow("old program still in place") << false << "9 0 0 555 777";
}

// What a kill leaves at each instant of a program upload, as the next start finds it.
void TestStoredValues::replacementNoteLeftByAKill()
{
    QFETCH(bool, newInPlace);
    QFETCH(QString, back);
    RuntimeSandbox sandbox;
    const QString folder = sandbox.dataFolder();
    QVERIFY(install(sandbox, m_faults));
    {
        Run run(sandbox);
        keepOldValues(sandbox, run);
        QVERIFY(run.stop());
    }
    const QString program = folder + "/program.yobj";
    const QByteArray inPlace = readFile(program);
    const QByteArray noted = newInPlace ? inPlace : m_faultsRenamed;
    QVERIFY(writeFile(folder + "/.yelvant-program-replaced",
                      QCryptographicHash::hash(noted, QCryptographicHash::Sha256).toHex() + ' ' +
                          QFile::encodeName(program) + '\n'));
    Run run(sandbox);
    const QStringList got = run.waitFor(faultsBackLine);
    if (got != QStringList{back})
        qWarning().noquote() << run.lines().join('\n');
    QCOMPARE(got, QStringList{back});
    QVERIFY(!QFile::exists(folder + "/.yelvant-program-replaced"));
    QCOMPARE(readFile(program), inPlace);
}

QTEST_GUILESS_MAIN(TestStoredValues)
#include "tst_storedvalues.moc"
