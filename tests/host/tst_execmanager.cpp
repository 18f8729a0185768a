/*
 * Takes ExecManager through the life of a program: its paths, loading a program object, the
 * start-up sequence, and the mainline timer until a stop. Some tests load a file written from a
 * ProgramSpec, others build the tree by hand in a ContextFixture and put closures in it where
 * statements would stand. The tree is reached through the process-wide AST::instance(), so a test
 * must let its host or fixture go before it ends. The cleanup after it checks that, and that no
 * file was left in the temporary or working folder.
 */
#include "programfile.h"

#include "host/execmanager.h"
#include "host/notificationcenter.h"
#include "interpreter/ast.h"
#include "link/networkmanager.h"
#include "model/array.h"
#include "model/device.h"
#include "model/double.h"
#include "model/eventhandlers.h"
#include "model/postedevents.h"
#include "model/statements.h"
#include "model/subeventhandlers.h"
#include "tests/common/contextfixture.h"
#include "tests/common/linkfixture.h"

#include <QException>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

namespace {
// Runs a closure as a statement, so that a test can record or throw at the very point where the
// program executes. It is put into a tree by hand and not stored, so the tag is -1 and reading and
// writing do nothing.
class Probe : public Statement
{
public:
    explicit Probe(std::function<void()> action, NodeOwner* parent = nullptr)
        : Statement(parent), m_action(std::move(action))
    {
    }
    void execute() override { m_action(); }
    int tag() const override { return -1; }
    void write(QDataStream&) const override {}
    void read(QDataStream&) override {}

private:
    std::function<void()> m_action;
};

// Both overrides are what QException asks of a subclass: without them a copy or a rethrow would
// lose this type.
class StartFailure : public QException
{
public:
    void raise() const override { throw *this; }
    StartFailure* clone() const override { return new StartFailure(*this); }
};

// Hidden and system entries count too, so a dot file or a dangling link left behind is found like
// a plain file.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Whether this process holds the file open.
bool isOpenHere(const QString& path)
{
    // The links under /proc/self/fd name the resolved path, so a path through a symbolic link has
    // to be resolved before the two can match.
    const QString wanted = QFileInfo(path).canonicalFilePath();
    const QFileInfoList fds =
        QDir("/proc/self/fd").entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& fd : fds) {
        if (fd.symLinkTarget() == wanted)
            return true;
    }
    return false;
}

// Gives -1 for a global that is missing or is not a Double, so a check such as "at least 2" fails
// instead of following a null pointer.
double numberOf(const char* name)
{
    auto* number = qobject_cast<Double*>(AST::instance()->findGlobal(name));
    return number ? number->value() : -1;
}
} // namespace

class TestExecManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void paths_data();
    void paths();
    void loadProgram_data();
    void loadProgram();
    void runStartup();
    void withoutProgramNothingStartsOrStops();
    void programWithoutMainlineHasNoTimer();
    void mainlineRunsUntilStoppedFromAnotherThread();

private:
    // Holds the temporary folder, the working folder and the folders of the program files, all
    // removed with the test object.
    QTemporaryDir m_work;
    QString m_tempFolder;
    QString m_workingFolder;
};

void TestExecManager::initTestCase()
{
    prepareTestProcess();
    QVERIFY(m_work.isValid());
    // Where the copies of the program object go, and a working directory to watch.
    m_tempFolder = m_work.filePath("tmp");
    m_workingFolder = m_work.filePath("cwd");
    QVERIFY(QDir().mkpath(m_tempFolder));
    QVERIFY(QDir().mkpath(m_workingFolder));
    // QDir::tempPath() reads TMPDIR, so from here on temporary files made with the default path
    // land in the watched folder. m_work itself was made earlier, under the former setting.
    qputenv("TMPDIR", QFile::encodeName(m_tempFolder));
    QVERIFY(QDir::setCurrent(m_workingFolder));
    QCOMPARE(QDir::tempPath(), m_tempFolder);
    // The link starts with the network; made here, on a port of the system's choosing, so
    // that the relays the tests install afterwards take its place.
    NetworkManager::setServerPort(0);
    NetworkManager::instance();
    endLinkWithApplication();
}

// Runs after each test function and each data row, once the locals of the test are gone, so a
// leftover fails the test that caused it.
void TestExecManager::cleanup()
{
    QVERIFY(!AST::instance());
    QCOMPARE(entriesOf(m_tempFolder), QStringList());
    QCOMPARE(entriesOf(m_workingFolder), QStringList());
}

// The number in the file name is the port less 9: port 13 gives ir4.ir. Ports 9 and 18 lie just
// outside the range 10 to 17, and an empty name here means that the host must return an empty
// path.
void TestExecManager::paths_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("file");
    QTest::newRow("port 9") << 9 << "";
    QTest::newRow("port 10") << 10 << "ir1.ir";
    QTest::newRow("port 13") << 13 << "ir4.ir";
    QTest::newRow("port 17") << 17 << "ir8.ir";
    QTest::newRow("port 18") << 18 << "";
    QTest::newRow("port 0") << 0 << "";
    QTest::newRow("negative") << -10 << "";
}

void TestExecManager::paths()
{
    QFETCH(int, port);
    QFETCH(QString, file);
    // Removed first, so the folder found below was made since and is not left from an earlier row
    // or run.
    QDir(ExecManager::dataFolder()).removeRecursively();
    ExecManager host;
    const QString folder = ExecManager::dataFolder();
    QVERIFY(QFileInfo(folder).isDir());
    QCOMPARE(host.irFilePath(port), file.isEmpty() ? QString() : folder + "/" + file);
    QCOMPARE(host.fileName(), folder + "/program.yobj");
    QCOMPARE(host.sourcePath(), folder + "/source.src");
    QCOMPARE(host.uiPath(), folder + "/ui.dtp");
    QCOMPARE(host.webPackagePath(), folder + "/web.zip");
    host.setFileName("/elsewhere/p.yobj");
    QCOMPARE(host.fileName(), QString("/elsewhere/p.yobj"));
}

// The column "loaded" tells whether an AST exists afterwards, which is not the same as a program
// having been read.
void TestExecManager::loadProgram_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("loaded");
    QTest::newRow("program object") << "program" << true;
    QTest::newRow("missing file") << "missing" << false;
    QTest::newRow("size differs from contents") << "proc" << false;
    QTest::newRow("folder") << "folder" << false;
    // The reader makes what it can of it: a context without a program.
    QTest::newRow("empty file") << "empty" << true;
}

void TestExecManager::loadProgram()
{
    QFETCH(QString, kind);
    QFETCH(bool, loaded);
    // Placed beside the watched temporary folder, not in it, so that the test's own file is not
    // taken for a leftover copy.
    QTemporaryDir programs(m_work.filePath("programs-XXXXXX"));
    QString path = programs.filePath("program.yobj");
    QByteArray bytes;
    // The kind "missing" matches none of the branches, so its path names a file that was never
    // made.
    if (kind == "program") {
        bytes = programObject(ProgramSpec{true, true, true});
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The bytes reach the disk at the latest when the file closes at the end of this block,
        // before the host reads it.
        file.write(bytes);
    } else if (kind == "proc") {
        // Its size reads as 0 while reading it yields text, like a file that grows meanwhile.
        path = "/proc/self/status";
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == "empty") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    // Held by pointer so that it can be destroyed before the last check: the AST is its child and
    // has to go with it.
    auto host = std::make_unique<ExecManager>();
    host->setFileName(path);
    host->loadProgram();
    AST* ast = AST::instance();
    QCOMPARE(ast != nullptr, loaded);
    // Checked while the host still lives: a temporary copy must be gone when loadProgram returns,
    // whether it succeeded or not.
    QCOMPARE(entriesOf(m_tempFolder), QStringList());
    if (kind == "program") {
        QCOMPARE(ast->parent(), host.get());
        QCOMPARE(ast->programName(), QString("Runtime test"));
        QVERIFY(ast->startList());
        QCOMPARE(ast->mainLine()->size(), 1);
        QCOMPARE(ast->eventHandlers().size(), 1);
        // Built-ins are registered before the program is read.
        QVERIFY(!ast->builtinSymbols().isEmpty());
        // Loading must neither keep the program file open nor change it.
        QVERIFY(!isOpenHere(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
    }
    host.reset();
    QVERIFY(!AST::instance());
}

// The start section first (its exception swallowed), then for every local port the notice and
// then the program's online handlers, with DATA filled for that port.
void TestExecManager::runStartup()
{
    ContextFixture context;
    AST* ast = context.ast;
    QStringList events;
    auto* start = new StatementList(ast);
    start->append(new Probe([&events]() {
        events << "start";
        throw StartFailure();
    }));
    ast->setStartList(start);

    // A single handler covers all eight ports, so it has to run once for each of them.
    QVector<Device*> ports;
    for (int port = 1; port <= 8; ++port)
        ports << new Device(DeviceAddress(5001, port, 0), ast);
    auto* handler = new DataEventHandler(ast);
    handler->setDevices(ports);
    auto* online = new OnlineSubEventHandler(ast);
    online->setStatement(new Probe([&events]() {
        auto* data = qobject_cast<StructType*>(AST::instance()->lookup("DATA"));
        QVERIFY(data);
        const DeviceAddress a = qobject_cast<Device*>(data->member("DEVICE"))->address();
        // A field still filled from elsewhere adds " dirty" to the entry, which then differs from
        // the expected one.
        const bool cleared = valueToBytes(data->member("TEXT")).isEmpty() &&
                             valueToBytes(data->member("SOURCEIP")).isEmpty() &&
                             qobject_cast<Double*>(data->member("NUMBER"))->value() == 0 &&
                             qobject_cast<Double*>(data->member("SOURCEPORT"))->value() == 0;
        events << QString("handler %1:%2:%3%4")
                      .arg(a.device)
                      .arg(a.port)
                      .arg(a.system)
                      .arg(cleared ? "" : " dirty");
    }));
    handler->setSubHandlers({online});
    ast->addEventHandler(handler);

    // The first byte of a notice is its kind, the rest its text in UTF-8. Notices go into the same
    // list as the probes' entries, so the comparison also checks how the two interleave.
    NotificationCenter::instance()->setMonitorRelay([&events](const QByteArray& notice) {
        events
            << QString("notice %1 %2").arg(int(quint8(notice.at(0)))).arg(QString::fromUtf8(notice.mid(1)));
    });
    // Taken before the start and compared afterwards: each event record drawn from the pool for a
    // handler must have been given back.
    const int recordsBefore = ObjectPools::pool(PoolId::DataEvent)->liveCount();
    ExecManager host;
    host.runStartup();
    // The relay refers to a local list, so it is taken out before that list goes out of scope.
    NotificationCenter::instance()->setMonitorRelay({});

    // One start entry and two for each of eight ports make 17. Port 1 gives "notice 3 Online
    // Event: 5001:1:0" and then "handler 5001:1:0".
    QStringList expected{"start"};
    for (int port = 1; port <= 8; ++port)
        expected << QString("notice 3 Online Event: 5001:%1:0").arg(port)
                 << QString("handler 5001:%1:0").arg(port);
    QCOMPARE(events, expected);
    QCOMPARE(ObjectPools::pool(PoolId::DataEvent)->liveCount(), recordsBefore);
    QVERIFY(!ast->lookup("DATA"));
    QVERIFY(context.errors.isEmpty());
}

void TestExecManager::withoutProgramNothingStartsOrStops()
{
    ExecManager host;
    QList<QByteArray> notices;
    NotificationCenter::instance()->setMonitorRelay(
        [&notices](const QByteArray& notice) { notices << notice; });
    // No file name was set, so the default one applies; the test needs the data folder to hold no
    // program.
    host.loadProgram();
    host.runStartup();
    host.startProgramTimer();
    host.startNetwork();
    NotificationCenter::instance()->setMonitorRelay({});
    // The network starts even without a program, and its notice is the only one. The escape ends
    // after 01 because N is not a hex digit; a text starting with A to F would be drawn into it.
    QCOMPARE(notices, QList<QByteArray>{QByteArray("\x01Network started.")});
    QVERIFY(!host.programTimer());
    host.stopProgram();
    QVERIFY(!host.isStopping());
}

void TestExecManager::programWithoutMainlineHasNoTimer()
{
    ContextFixture context;
    ExecManager host;
    host.startProgramTimer();
    QVERIFY(!host.programTimer());
    // A mainline that exists but is empty gives no timer either.
    context.ast->setMainLine(new StatementList(context.ast));
    host.startProgramTimer();
    QVERIFY(!host.programTimer());
}

void TestExecManager::mainlineRunsUntilStoppedFromAnotherThread()
{
    QTemporaryDir programs(m_work.filePath("programs-XXXXXX"));
    const QString path = programs.filePath("program.yobj");
    QVERIFY(writeProgramObject(path, ProgramSpec{false, false, true}));
    ExecManager host;
    host.setFileName(path);
    host.loadProgram();
    QVERIFY(AST::instance());
    host.startProgramTimer();
    QTimer* timer = host.programTimer();
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 100);
    QCOMPARE(timer->parent(), &host);
    // Two ticks show that the timer repeats the mainline, not just runs it once.
    QTRY_VERIFY_WITH_TIMEOUT(numberOf("TICKS") >= 2, 10000);

    // Statements of the next pass wait in the queue when the stop comes; none of them runs.
    const double before = numberOf("TICKS");
    // Queues a pass by hand. This thread handles no events from here until the other thread has
    // ended, so the statements are still waiting when the stop comes.
    AST::instance()->execProgramCode();
    QVERIFY(AST::instance()->pendingStatements() > 0);
    std::unique_ptr<QThread> link(QThread::create([&host]() { host.stopProgram(); }));
    link->start();
    // Blocks this thread without handling its events, so stopProgram must return without waiting
    // for it; otherwise the wait would time out.
    QVERIFY(link->wait(10000));
    QVERIFY(host.isStopping());

    // The flag is set as soon as stopProgram returns, but the timer belongs to this thread and may
    // stop only once events are handled here again.
    QTRY_VERIFY_WITH_TIMEOUT(!timer->isActive(), 10000);
    // Three and a half intervals of 100 ms, so a timer still running would have raised TICKS by
    // now.
    QTest::qWait(350);
    QCOMPARE(numberOf("TICKS"), before);
    // A stopped program stays stopped.
    host.startProgramTimer();
    QVERIFY(!timer->isActive());
}

QTEST_GUILESS_MAIN(TestExecManager)
#include "tst_execmanager.moc"
