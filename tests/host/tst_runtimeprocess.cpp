// yvcontrol and yvmini as processes: command line, start-up log, program loading.

#include "programfile.h"
#include "runtimetestsupport.h"

#include "resources/resources.h"
#include "tests/common/contextfixture.h"
#include "tests/common/runtimepeer.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTranslator>
#include <QtTest>

#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Reads the runtime's output until `done` holds for the lines so far, or the time is up.
QStringList readUntil(QProcess& runtime, const std::function<bool(const QStringList&)>& done, int timeoutMs)
{
    QByteArray output;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        output += runtime.readAllStandardOutput();
        if (done(outputLines(output)))
            break;
        if (runtime.state() == QProcess::NotRunning)
            break;
        runtime.waitForReadyRead(100);
    }
    output += runtime.readAllStandardOutput();
    return outputLines(output);
}

void stop(QProcess& runtime)
{
    runtime.terminate();
    if (!runtime.waitForFinished(10000)) {
        runtime.kill();
        runtime.waitForFinished(10000);
    }
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}
} // namespace

class TestRuntimeProcess : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void version_data();
    void version();
    void withoutProgram_data();
    void withoutProgram();
    void startUpWithProgram_data();
    void startUpWithProgram();
    void announceWithoutRouteIsLogged_data();
    void announceWithoutRouteIsLogged();
    void unopenedProgramIsLogged_data();
    void unopenedProgramIsLogged();
    void stopWhileNobodyReadsTheConsole();

private:
    QString started() const
    {
        return quotedNotice(QCoreApplication::translate("ExecManager", "Network started."));
    }
    QString online(int port) const
    {
        return quotedNotice(QCoreApplication::translate("ExecManager", "Online Event: 5001:%1:0").arg(port));
    }
    QString noRoute() const
    {
        return QCoreApplication::translate("SocketManager", "announce: no route for broadcast");
    }
    QString errorPrefix() const
    {
        return "\"" + QCoreApplication::translate("MainApplication", "Error:%1").arg(QString());
    }
    QTranslator m_catalog;
};

void TestRuntimeProcess::initTestCase()
{
    prepareTestProcess();
    initResources();
    // The runtime prints its notices in the catalog's words.
    if (m_catalog.load(":/zh_CN"))
        QCoreApplication::installTranslator(&m_catalog);
}

void TestRuntimeProcess::version_data()
{
    QTest::addColumn<QString>("runtime");
    QTest::newRow("yvcontrol") << YVCONTROL_PATH;
    QTest::newRow("yvmini") << YVMINI_PATH;
}

void TestRuntimeProcess::version()
{
    QFETCH(QString, runtime);
    RuntimeSandbox sandbox;
    QProcess process;
    sandbox.prepare(process);
    process.start(runtime, {"--version"});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardOutput(), QByteArray("master 2.3.15.008\n"));
    // Ended by the command line, before anything was set up.
    QCOMPARE(entriesOf(sandbox.path("data")), QStringList());
}

void TestRuntimeProcess::withoutProgram_data()
{
    version_data();
}

void TestRuntimeProcess::withoutProgram()
{
    QFETCH(QString, runtime);
    RuntimeSandbox sandbox;
    QProcess process;
    sandbox.prepare(process);
    process.start(runtime, QStringList());
    QVERIFY(process.waitForStarted(30000));
    QStringList lines = readUntil(
        process, [this](const QStringList& l) { return l.contains(started()); }, 60000);
    QVERIFY2(lines.contains(started()), qPrintable(lines.join('\n')));
    // Start-up is done by the time the notice is out; give stray output a moment anyway.
    lines += readUntil(
        process, [](const QStringList&) { return false; }, 500);
    stop(process);
    QVERIFY2(lines.filter("5001:").isEmpty(), qPrintable(lines.join('\n')));
    QCOMPARE(lines.filter(errorPrefix()).size(), 0);
    // The first start writes the generated MAC to the data folder.
    QVERIFY(QFile::exists(sandbox.dataFolder() + "/mac"));
}

void TestRuntimeProcess::startUpWithProgram_data()
{
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<int>("ports");
    QTest::addColumn<QString>("placement");
    for (const char* placement : {"argument", "data folder", "two arguments"}) {
        QTest::addRow("yvcontrol, %s", placement) << YVCONTROL_PATH << 8 << QString(placement);
        QTest::addRow("yvmini, %s", placement) << YVMINI_PATH << 4 << QString(placement);
    }
}

// The start section's error, then per local port the online notice, and only after the first
// one the error of the program's online handler for 5001:1:0.
void TestRuntimeProcess::startUpWithProgram()
{
    QFETCH(QString, runtime);
    QFETCH(int, ports);
    QFETCH(QString, placement);

    RuntimeSandbox sandbox;
    QStringList arguments;
    QString program;
    if (placement == "argument") {
        program = sandbox.path("program.yobj");
        arguments << program;
    } else {
        program = sandbox.dataFolder() + "/program.yobj";
        QVERIFY(QDir().mkpath(sandbox.dataFolder()));
        // Two positional arguments are both ignored: the data folder's program runs.
        if (placement == "two arguments")
            arguments << sandbox.path("first.yobj") << sandbox.path("second.yobj");
    }
    const QByteArray bytes = programObject(ProgramSpec{true, true, false});
    {
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
    }

    QProcess process;
    sandbox.prepare(process);
    process.start(runtime, arguments);
    QVERIFY(process.waitForStarted(30000));
    const QString last = online(ports);
    QStringList lines = readUntil(
        process, [&last](const QStringList& l) { return l.contains(last); }, 60000);
    lines += readUntil(
        process, [](const QStringList&) { return false; }, 500);
    stop(process);
    const QString log = lines.join('\n');

    QStringList sequence;
    for (const QString& line : lines) {
        if (line == started())
            sequence << "started";
        else if (line.startsWith(errorPrefix()))
            sequence << "error";
        else if (line.contains("5001:"))
            sequence << line;
    }
    QStringList expected{"started", "error", online(1), "error"};
    for (int port = 2; port <= ports; ++port)
        expected << online(port);
    QVERIFY2(sequence == expected, qPrintable(log));

    // The private copy is gone, and it never went to the working directory.
    QCOMPARE(entriesOf(sandbox.path("tmp")), QStringList());
    QCOMPARE(entriesOf(sandbox.path("cwd")), QStringList());
    QFile file(program);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
}

void TestRuntimeProcess::announceWithoutRouteIsLogged_data()
{
    QTest::addColumn<QString>("network");
    QTest::addColumn<int>("said");

    QTest::newRow("loopback only") << "ip link set lo up" << 1;
    QTest::newRow("a route for the broadcast")
        << "ip link set lo up && ip link add name wire0 type veth peer name wire1 && "
           "ip addr add 10.9.0.1/24 dev wire0 && ip link set wire0 up && ip link set wire1 up && "
           "ip route add 255.255.255.255 dev wire0"
        << 0;
}

// The announce goes out every 2 s; without a route the log says so once, not at each attempt.
void TestRuntimeProcess::announceWithoutRouteIsLogged()
{
    QFETCH(QString, network);
    QFETCH(int, said);

    RuntimeSandbox sandbox;
    QProcess process;
    sandbox.prepare(process);
    // A network namespace inside the test's own, holding only what the row sets up.
    process.start("unshare", {"-n", "sh", "-c", network + " && exec \"$0\"", YVCONTROL_PATH});
    QVERIFY(process.waitForStarted(30000));
    QStringList lines = readUntil(
        process, [this](const QStringList& l) { return l.contains(started()); }, 60000);
    QVERIFY2(lines.contains(started()), qPrintable(lines.join('\n') + process.readAllStandardError()));
    // The first announce, then time for the next one.
    lines += readUntil(
        process, [this](const QStringList& l) { return l.contains(noRoute()); }, 6000);
    lines += readUntil(
        process, [](const QStringList&) { return false; }, 2500);
    stop(process);
    QVERIFY2(lines.count(noRoute()) == said, qPrintable(lines.join('\n')));
}

void TestRuntimeProcess::unopenedProgramIsLogged_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a typo in the path") << "rooom.yobj"
                                        << "No such file or directory";
    // Qt's own text, in its catalog's words.
    QTest::newRow("a folder") << "folder.yobj" << QString::fromUtf8("要打开的文件是一个目录");
}

// A program named on the command line that cannot be opened: the log names the path and the
// reason, and the runtime goes on without a program.
void TestRuntimeProcess::unopenedProgramIsLogged()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    RuntimeSandbox sandbox;
    QVERIFY(QDir().mkpath(sandbox.path("folder.yobj")));
    const QString path = sandbox.path(name);
    const QString said =
        QCoreApplication::translate("ExecManager", "Program object %1 could not be opened: %2")
            .arg(path, reason);
    QProcess process;
    sandbox.prepare(process);
    process.start(YVCONTROL_PATH, {path});
    QVERIFY(process.waitForStarted(30000));
    const QStringList lines = readUntil(
        process, [this](const QStringList& l) { return l.contains(started()); }, 60000);
    stop(process);
    QVERIFY2(lines.contains(said), qPrintable(lines.join('\n')));
    QVERIFY2(lines.contains(started()), qPrintable(lines.join('\n')));
    QVERIFY2(lines.filter("5001:").isEmpty(), qPrintable(lines.join('\n')));
}

// The runtime's console is a pipe that nobody reads any more, and the program logs on: SIGTERM
// still ends it in order, after a short wait for the console, and it says on standard error
// how many lines the console did not take.
void TestRuntimeProcess::stopWhileNobodyReadsTheConsole()
{
    RuntimeSandbox sandbox;
    const QString failure =
        installProgram(sandbox, "DEFINE_DEVICE\nPORT = 5001:1:0\nDEFINE_VARIABLE\nINTEGER I\n"
                                "DEFINE_PROGRAM\nFOR (I = 1; I <= 200; I++)\n{\n    SEND_STRING PORT, 'status?'\n}\n");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QByteArray console = QFile::encodeName(sandbox.path("console"));
    QVERIFY(::mkfifo(console.constData(), 0600) == 0);
    // Open, never read.
    const int reader = ::open(console.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    const auto closeReader = qScopeGuard([reader] { ::close(reader); });
    QProcess runtime;
    sandbox.prepare(runtime);
    runtime.setStandardOutputFile(QFile::decodeName(console));
    runtime.setStandardErrorFile(sandbox.path("stderr"));
    runtime.start(QStringLiteral(YVCONTROL_PATH), QStringList());
    QVERIFY(runtime.waitForStarted(30000));
    const auto killRuntime = qScopeGuard([&runtime] {
        runtime.kill();
        runtime.waitForFinished(10000);
    });
    // Full: a writer of the test's (which writes nothing) finds no room either.
    const int writer = ::open(console.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(writer >= 0);
    const auto closeWriter = qScopeGuard([writer] { ::close(writer); });
    pollfd room = {writer, POLLOUT, 0};
    QTRY_VERIFY_WITH_TIMEOUT(::poll(&room, 1, 0) == 0, 60000);

    runtime.terminate();
    QVERIFY2(runtime.waitForFinished(60000), "the runtime still runs");
    QCOMPARE(runtime.exitStatus(), QProcess::NormalExit);
    QCOMPARE(runtime.exitCode(), 0);
    QFile errors(sandbox.path("stderr"));
    QVERIFY(errors.open(QIODevice::ReadOnly));
    const QString said = QString::fromUtf8(errors.readAll());
    const QString text =
        QCoreApplication::translate("ConsoleLog", "%1 lines of the log could not be written to the console");
    const QStringList around = text.split(QLatin1String("%1"));
    QCOMPARE(around.size(), 2);
    const QRegularExpressionMatch count =
        QRegularExpression(QRegularExpression::escape(around[0]) + "(\\d+)" + QRegularExpression::escape(around[1]))
            .match(said);
    QVERIFY2(count.hasMatch(), qPrintable(said));
    QVERIFY(count.captured(1).toLongLong() > 0);
}

QTEST_GUILESS_MAIN(TestRuntimeProcess)
#include "tst_runtimeprocess.moc"
