// yvdaemon as a process, in a PID, mount and network namespace of the test's own (the test is
// process 1 there, so the daemon's "pkill yvcontrol" reaches only what the test started): the
// restart script it installs, the replacement upload on TCP 6125 with a stub runtime, the
// version responder on UDP 6123, and the real yvcontrol watched, answering, and restarted
// when its program hangs.

#include "link/linkcommands.h"
#include "link/linkframebuffer.h"
#include "link/linkframeparser.h"
#include "tests/common/faultfs.h"
#include "tests/common/linkpeer.h"
#include "tests/common/plainconnections.h"
#include "tests/common/progresswait.h"
#include "tests/common/runtimepeer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QUdpSocket>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr quint16 UploadPort = 6125;
constexpr quint16 VersionPort = 6123;
// The daemon watches after 3 s and restarts after six passes of a second each, more slowly on a
// busy machine: a wait for that gets a minute.
constexpr int PassesWaitMs = 60000;

QByteArray frame(quint8 command, const QByteArray& data = QByteArray())
{
    LinkFrameBuffer writer(2048);
    writer.setFrame(command, data);
    writer.seal();
    return writer.frame();
}

QByteArray bigEndian32(quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes, bool executable = false)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return !executable || file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

// The living processes of that name, as the system keeps it (the killed ones linger as zombies
// of process 1).
QList<qint64> livingPids(const QByteArray& name = "yvcontrol")
{
    QList<qint64> pids;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || readFile("/proc/" + entry + "/comm") != name.left(15) + '\n')
            continue;
        const QByteArray stat = readFile("/proc/" + entry + "/stat");
        if (!stat.mid(stat.lastIndexOf(')')).startsWith(") Z "))
            pids.append(pid);
    }
    return pids;
}

QList<qint64> runtimePids()
{
    return livingPids();
}

// Files in the folder other than the daemon's script and the stub runtime's: what an upload
// left behind.
QStringList strayFiles(const QString& folder)
{
    QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    for (const char* own : {"restart", "starts", "yvcontrol"})
        files.removeAll(QLatin1String(own));
    return files;
}

// A stub runtime: notes each start in the file "starts", then idles under the runtime's name.
QByteArray stubRuntime(const QString& folder, const QByteArray& mark, int padding = 0)
{
    return "#!/bin/sh\n# " + QByteArray(padding, 'x') + "\necho " + mark + " >> '" +
           QDir(folder).filePath("starts").toUtf8() + "'\nwhile :; do sleep 1; done\n";
}

// Sends the whole program under the name and confirms it with its digest; false when the daemon
// did not take the start or answered the end with another digest.
bool uploadWhole(LinkPeer& peer, const QByteArray& program, const QByteArray& name)
{
    if (!peer.send(LinkCommand::FileStart, bigEndian32(quint32(program.size())) + name) ||
        peer.waitForCommand(LinkCommand::FileDigest).isEmpty())
        return false;
    QByteArray chunks;
    for (int offset = 0; offset < program.size(); offset += 1018)
        chunks += frame(LinkCommand::FileChunk, bigEndian32(quint32(offset)) + program.mid(offset, 1018));
    const QByteArray md4 = QCryptographicHash::hash(program, QCryptographicHash::Md4);
    return peer.write(chunks + frame(LinkCommand::FileRunEnd)) &&
           peer.waitForCommand(LinkCommand::FileDigest).mid(1) == md4 &&
           peer.send(LinkCommand::FileConfirmation, md4);
}

} // namespace

class TestYvdaemon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void installsTheRestartScript();
    void answersVersionQueriesPerFrame();
    void uploadReplacesAndRestartsTheRuntime();
    void uploadReplacesAConfiguredRuntime();
    void uploadWithWrongDigestIsRefusedAndRemoved();
    void uploadOutsideTheRuntimeFolderIsNoSuccess();
    void uploadThatCannotBeKeptIsRefused_data();
    void uploadThatCannotBeKeptIsRefused();
    void realRuntimeAnswersAndIsKept();
    void hungRuntimeIsRestarted();
    void configuredRuntimeIsEndedByItsOwnName_data();
    void configuredRuntimeIsEndedByItsOwnName();
    void silentConnectionsLeaveRoomForTools();

private:
    // Settings naming the runtime and the console, then the daemon started in `folder`.
    bool startDaemon(const QString& folder, const QString& runtime, const FaultPlan& fault = FaultPlan());
    // A program with these sections installed for the real runtime, which the daemon watches.
    bool startDaemonOverRuntime(const QByteArray& sections);
    // The daemon's answers to one datagram, as payloads, collected for `waitMs`.
    QList<QByteArray> ask(const QByteArray& datagram, int waitMs = 500);
    QByteArray askVersion();

    std::unique_ptr<RuntimeSandbox> m_sandbox;
    std::unique_ptr<QProcess> m_daemon;
    // A stub runtime under a name of the test's choosing, ended after the test.
    QByteArray m_stubName;
    QUdpSocket m_udp;
};

void TestYvdaemon::initTestCase()
{
    if (getpid() != 1)
        QSKIP("needs PID, mount and network namespaces of its own (tests/isolate --processes)");
    // Nothing the daemon's default script does may reach the machine's first console.
    const QString console = QDir::temp().filePath("tty1");
    QVERIFY(writeFile(console, QByteArray()));
    if (QFile::exists("/dev/tty1"))
        QVERIFY2(mount(QFile::encodeName(console).constData(), "/dev/tty1", nullptr, MS_BIND, nullptr) == 0,
                 "cannot cover /dev/tty1");
    QVERIFY(m_udp.bind(QHostAddress(QHostAddress::LocalHost), 0));
    // This side holds more connections than the daemon's stock limit lets it take.
    rlimit limits{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &limits) == 0);
    limits.rlim_cur = limits.rlim_max;
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &limits) == 0);
}

void TestYvdaemon::cleanup()
{
    if (getpid() != 1)
        return;
    if (m_daemon) {
        m_daemon->kill();
        m_daemon->waitForFinished(5000);
        m_daemon.reset();
    }
    QProcess::execute("pkill", {"-KILL", "yvcontrol"});
    QTRY_VERIFY_WITH_TIMEOUT(runtimePids().isEmpty(), 10000);
    for (const qint64 pid : livingPids(m_stubName))
        ::kill(pid_t(pid), SIGKILL);
    m_stubName.clear();
    m_sandbox.reset();
}

bool TestYvdaemon::startDaemon(const QString& folder, const QString& runtime, const FaultPlan& fault)
{
    if (!runtime.isEmpty()) {
        const QString settings = m_sandbox->path("config/yelvant/master daemon.conf");
        QDir().mkpath(QFileInfo(settings).path());
        if (!writeFile(settings, "[General]\nruntime=" + runtime.toUtf8() +
                                     "\nconsole=" + m_sandbox->path("console").toUtf8() + "\n"))
            return false;
    }
    m_daemon = std::make_unique<QProcess>();
    m_sandbox->prepare(*m_daemon);
    if (!fault.op.isEmpty())
        m_daemon->setProcessEnvironment(faultEnvironment(fault, m_sandbox->environment()));
    m_daemon->setWorkingDirectory(folder);
    m_daemon->start(QStringLiteral(YVDAEMON_PATH), QStringList());
    return m_daemon->waitForStarted(10000);
}

bool TestYvdaemon::startDaemonOverRuntime(const QByteArray& sections)
{
    m_sandbox = std::make_unique<RuntimeSandbox>();
    const QString installed =
        installProgram(*m_sandbox, "PROGRAM_NAME = 'Watched'\nDEFINE_VARIABLE\nINTEGER I\n" + sections);
    if (!installed.isEmpty()) {
        qWarning() << installed;
        return false;
    }
    return startDaemon(m_sandbox->path("cwd"), QStringLiteral(YVCONTROL_PATH));
}

QList<QByteArray> TestYvdaemon::ask(const QByteArray& datagram, int waitMs)
{
    QList<QByteArray> answers;
    LinkFrameParser parser(99, [&](const QByteArray& f, int length) { answers.append(f.left(length)); });
    m_udp.writeDatagram(datagram, QHostAddress::LocalHost, VersionPort);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < waitMs) {
        if (m_udp.hasPendingDatagrams() || m_udp.waitForReadyRead(20)) {
            while (m_udp.hasPendingDatagrams()) {
                QByteArray bytes(int(m_udp.pendingDatagramSize()), '\0');
                m_udp.readDatagram(bytes.data(), bytes.size());
                parser.feed(bytes);
            }
        }
    }
    return answers;
}

QByteArray TestYvdaemon::askVersion()
{
    const QList<QByteArray> answers = ask(frame(VersionCommand::Query), 300);
    return answers.isEmpty() ? QByteArray() : answers.last();
}

void TestYvdaemon::installsTheRestartScript()
{
    m_sandbox = std::make_unique<RuntimeSandbox>();
    const QString folder = m_sandbox->path("cwd");
    // Help and the version only print: nothing is written where they ran.
    for (const char* option : {"--help", "--version"}) {
        QProcess asked;
        m_sandbox->prepare(asked);
        asked.setWorkingDirectory(folder);
        asked.start(QStringLiteral(YVDAEMON_PATH), {option});
        QVERIFY(asked.waitForFinished(10000));
        QCOMPARE(asked.exitCode(), 0);
        const QByteArray printed = asked.readAllStandardOutput();
        if (qstrcmp(option, "--version") == 0)
            QCOMPARE(printed.trimmed(), QByteArray("master daemon 2.3.15.006"));
        else
            QVERIFY2(printed.contains("--help"), printed.constData());
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }
    // A stale script of an earlier run is replaced.
    QVERIFY(writeFile(folder + "/restart", "#!/bin/sh\necho stale\n"));

    QVERIFY(startDaemon(folder, QString()));
    const QByteArray expected =
        "#! /bin/sh\npkill yvcontrol\nchmod +x /yvcontrol\n/yvcontrol > /dev/tty1 &\n";
    QCOMPARE(expected.size(), 72);
    QTRY_COMPARE_WITH_TIMEOUT(readFile(folder + "/restart"), expected, 10000);
    QCOMPARE(readFile(QStringLiteral(YV_SOURCE_DIR "/daemon/restart")), expected);
    QVERIFY(QFileInfo(folder + "/restart").isExecutable());
}

void TestYvdaemon::answersVersionQueriesPerFrame()
{
    m_sandbox = std::make_unique<RuntimeSandbox>();
    const QString folder = m_sandbox->path("cwd");
    QVERIFY(startDaemon(folder, folder + "/yvcontrol"));
    const QByteArray query = frame(VersionCommand::Query);
    const QByteArray unknown = QByteArray(1, char(VersionCommand::Answer)) + "-1\n";
    // Nothing has reported a version yet.
    QTRY_COMPARE_WITH_TIMEOUT(askVersion(), unknown, 10000);
    QCOMPARE(ask(query + query), QList<QByteArray>({unknown, unknown}));
    QCOMPARE(ask(query.left(4)), QList<QByteArray>());
    QCOMPARE(ask(query.mid(4)), QList<QByteArray>({unknown}));
    // Another command, a wrong sum: no answer.
    QByteArray wrongSum = query;
    wrongSum[7] = char(wrongSum.at(7) + 1);
    QCOMPARE(ask(frame(VersionCommand::Answer) + wrongSum), QList<QByteArray>());
}

void TestYvdaemon::uploadReplacesAndRestartsTheRuntime()
{
    m_sandbox = std::make_unique<RuntimeSandbox>();
    const QString folder = m_sandbox->path("cwd");
    QVERIFY(writeFile(folder + "/yvcontrol", stubRuntime(folder, "old"), true));
    QVERIFY(startDaemon(folder, folder + "/yvcontrol"));
    LinkPeer peer;
    QVERIFY(peer.connectTo(UploadPort, 10000));
    QVERIFY(peer.send(LinkCommand::KeepAlive));
    QCOMPARE(peer.waitForCommand(LinkCommand::KeepAliveAnswer),
             QByteArray(1, char(LinkCommand::KeepAliveAnswer)));
    const QByteArray script = readFile(folder + "/restart");
    QVERIFY(script.contains(folder.toUtf8() + "/yvcontrol"));

    // Three chunks' worth; the peer calls it after the restart script, which it must not touch.
    const QByteArray program = stubRuntime(folder, "new", 2500);
    QVERIFY(peer.send(LinkCommand::FileStart, bigEndian32(quint32(program.size())) + "../restart"));
    QElapsedTimer clock;
    clock.start();
    const QByteArray goAhead(1, char(LinkCommand::FileDigest));
    QCOMPARE(peer.waitForCommand(LinkCommand::FileDigest), goAhead);
    // Silence: the go-ahead comes again after 2 s (not sooner; later only as far as a busy
    // machine delays a timer, which may be many times that, though not without end).
    QCOMPARE(peer.waitForCommand(LinkCommand::FileDigest), goAhead);
    QVERIFY2(clock.elapsed() >= 1800 && clock.elapsed() < 30000,
             qPrintable(QString::number(clock.elapsed())));

    QByteArray chunks;
    for (int offset = 0; offset < program.size(); offset += 1018)
        chunks += frame(LinkCommand::FileChunk, bigEndian32(quint32(offset)) + program.mid(offset, 1018));
    QVERIFY(peer.write(chunks + frame(LinkCommand::FileRunEnd)));
    const QByteArray md4 = QCryptographicHash::hash(program, QCryptographicHash::Md4);
    QCOMPARE(peer.waitForCommand(LinkCommand::FileDigest), goAhead + md4);
    QVERIFY(peer.send(LinkCommand::FileConfirmation, md4));
    QCOMPARE(peer.waitForCommand(LinkCommand::FileAccepted, 15000),
             QByteArray(1, char(LinkCommand::FileAccepted)));

    QCOMPARE(readFile(folder + "/yvcontrol"), program);
    QCOMPARE(readFile(folder + "/restart"), script);
    QCOMPARE(strayFiles(folder), QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(readFile(folder + "/starts").endsWith("new\n"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(runtimePids().size(), 1, 10000);
    // The restarted runtime has not reported a version.
    QCOMPARE(askVersion(), QByteArray(1, char(VersionCommand::Answer)) + "-1\n");
}

// A controller running another runtime than yvcontrol (the mini edition): the upload takes that
// runtime's name and place, and the one running is ended by its own name.
void TestYvdaemon::uploadReplacesAConfiguredRuntime()
{
    m_sandbox = std::make_unique<RuntimeSandbox>();
    const QString folder = m_sandbox->path("cwd");
    m_stubName = "yvmini";
    QVERIFY(writeFile(folder + "/yvmini", stubRuntime(folder, "old"), true));
    QVERIFY(startDaemon(folder, folder + "/yvmini"));
    // The daemon starts the stub after six silent passes; the upload then replaces it.
    QTRY_VERIFY_WITH_TIMEOUT(readFile(folder + "/starts") == "old\n", PassesWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(livingPids("yvmini").size(), 1, 10000);
    const QList<qint64> old = livingPids("yvmini");
    LinkPeer peer;
    QVERIFY(peer.connectTo(UploadPort, 10000));
    const QByteArray program = stubRuntime(folder, "new");
    // Whatever the peer calls it.
    QVERIFY(uploadWhole(peer, program, "yvcontrol"));
    QCOMPARE(peer.waitForCommand(LinkCommand::FileAccepted, 15000),
             QByteArray(1, char(LinkCommand::FileAccepted)));
    QCOMPARE(readFile(folder + "/yvmini"), program);
    QVERIFY(!QFile::exists(folder + "/yvcontrol"));
    QCOMPARE(strayFiles(folder), QStringList({"yvmini"}));
    QTRY_VERIFY_WITH_TIMEOUT(readFile(folder + "/starts").endsWith("new\n"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(livingPids("yvmini").size(), 1, 10000);
    QVERIFY(livingPids("yvmini") != old);
    QCOMPARE(m_daemon->readAllStandardError(), QByteArray());
}

void TestYvdaemon::uploadWithWrongDigestIsRefusedAndRemoved()
{
    m_sandbox = std::make_unique<RuntimeSandbox>();
    const QString folder = m_sandbox->path("cwd");
    const QByteArray runtime = stubRuntime(folder, "old");
    QVERIFY(writeFile(folder + "/yvcontrol", runtime, true));
    QVERIFY(startDaemon(folder, folder + "/yvcontrol"));
    LinkPeer peer;
    QVERIFY(peer.connectTo(UploadPort, 10000));
    const QByteArray program = "not the file the digest is of";
    QVERIFY(peer.send(LinkCommand::FileStart, bigEndian32(quint32(program.size())) + "yvcontrol"));
    QVERIFY(!peer.waitForCommand(LinkCommand::FileDigest).isEmpty());
    QVERIFY(peer.write(frame(LinkCommand::FileChunk, bigEndian32(0) + program)));
    QVERIFY(
        peer.send(LinkCommand::FileConfirmation, QCryptographicHash::hash("other", QCryptographicHash::Md4)));
    // Refused at once, and said why (in the daemon's catalog's words).
    QCOMPARE(peer.waitForCommand(LinkCommand::FileRefused, 10000),
             QByteArray(1, char(LinkCommand::FileRefused)));
    QByteArray log;
    QTRY_VERIFY_WITH_TIMEOUT(
        (log += m_daemon->readAllStandardError()).contains("上传被拒绝：文件不完整或其摘要不符"), 30000);
    QCOMPARE(strayFiles(folder), QStringList());
    QCOMPARE(readFile(folder + "/yvcontrol"), runtime);
    // The connection goes on: a keep-alive is answered.
    QVERIFY(peer.send(LinkCommand::KeepAlive));
    QVERIFY(!peer.waitForCommand(LinkCommand::KeepAliveAnswer).isEmpty());
}

void TestYvdaemon::uploadOutsideTheRuntimeFolderIsNoSuccess()
{
    m_sandbox = std::make_unique<RuntimeSandbox>();
    const QString runtimeFolder = m_sandbox->path("home");
    const QByteArray runtime = stubRuntime(runtimeFolder, "old");
    QVERIFY(writeFile(runtimeFolder + "/yvcontrol", runtime, true));
    // The daemon works in another folder than the runtime's.
    const QString folder = m_sandbox->path("cwd");
    QVERIFY(startDaemon(folder, runtimeFolder + "/yvcontrol"));
    LinkPeer peer;
    QVERIFY(peer.connectTo(UploadPort, 10000));
    const QByteArray program = "#!/bin/sh\n";
    QVERIFY(peer.send(LinkCommand::FileStart, bigEndian32(quint32(program.size())) + "yvcontrol"));
    QVERIFY(!peer.waitForCommand(LinkCommand::FileDigest).isEmpty());
    QVERIFY(peer.write(frame(LinkCommand::FileChunk, bigEndian32(0) + program)));
    QVERIFY(
        peer.send(LinkCommand::FileConfirmation, QCryptographicHash::hash(program, QCryptographicHash::Md4)));
    QCOMPARE(peer.waitForCommand(LinkCommand::FileRefused, 10000),
             QByteArray(1, char(LinkCommand::FileRefused)));
    // The log names the runtime that was not replaced.
    QByteArray log;
    QTRY_VERIFY_WITH_TIMEOUT((log += m_daemon->readAllStandardError()).contains(runtimeFolder.toUtf8()),
                             10000);
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList({"restart"}));
    QCOMPARE(readFile(runtimeFolder + "/yvcontrol"), runtime);
}

void TestYvdaemon::uploadThatCannotBeKeptIsRefused_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("error");
    // The chunk whose write fails is answered at once, not at the end.
    QTest::addColumn<bool>("atChunk");
    // A chunk's write, the received file's sync before it takes the runtime's name, and the
    // folder's after (the old runtime is put back).
    QTest::newRow("chunk write EIO") << "yvcontrol"
                                     << "write"
                                     << "EIO" << true;
    QTest::newRow("file sync EIO") << "yvcontrol"
                                   << "fsync"
                                   << "EIO" << false;
    QTest::newRow("file sync ENOSPC") << "yvcontrol"
                                      << "fsync"
                                      << "ENOSPC" << false;
    QTest::newRow("folder sync EIO") << "/cwd"
                                     << "fsync"
                                     << "EIO" << false;
}

// A received runtime that is not surely on the disk is no success: the tool is refused, the log
// says why, and once the fault is gone the same upload replaces the runtime.
void TestYvdaemon::uploadThatCannotBeKeptIsRefused()
{
    QFETCH(QString, file);
    QFETCH(QString, op);
    QFETCH(QString, error);
    QFETCH(bool, atChunk);
    m_sandbox = std::make_unique<RuntimeSandbox>();
    const QString folder = m_sandbox->path("cwd");
    const QByteArray runtime = stubRuntime(folder, "old");
    QVERIFY(writeFile(folder + "/yvcontrol", runtime, true));
    FaultPlan fault;
    fault.file = file;
    fault.op = op;
    fault.error = error;
    fault.times = 0;
    fault.switchPath = m_sandbox->path("tmp/switch");
    fault.logPath = m_sandbox->path("tmp/fired");
    QVERIFY(startDaemon(folder, folder + "/yvcontrol", fault));
    LinkPeer peer;
    QVERIFY(peer.connectTo(UploadPort, 10000));
    const QByteArray program = stubRuntime(folder, "new", 1500);

    QVERIFY(writeFile(fault.switchPath, "on"));
    // Refused at the chunk, the end is never answered.
    QCOMPARE(uploadWhole(peer, program, "yvcontrol"), !atChunk);
    QCOMPARE(peer.waitForCommand(LinkCommand::FileRefused, 15000),
             QByteArray(1, char(LinkCommand::FileRefused)));
    QVERIFY(QFile::remove(fault.switchPath));
    QVERIFY2(!injectedFaults(fault.logPath).isEmpty(), "the fault never fired");
    const QByteArray reason = QString::fromLocal8Bit(std::strerror(error == "EIO" ? EIO : ENOSPC)).toUtf8();
    QByteArray log;
    QTRY_VERIFY_WITH_TIMEOUT((log += m_daemon->readAllStandardError()).contains(reason), 10000);
    QCOMPARE(peer.waitForCommand(LinkCommand::FileAccepted, 1000), QByteArray());
    QCOMPARE(readFile(folder + "/yvcontrol"), runtime);
    QVERIFY2(strayFiles(folder).isEmpty(), qPrintable(strayFiles(folder).join(", ")));
    const int starts = readFile(folder + "/starts").count("new\n");
    QCOMPARE(starts, 0);

    QVERIFY(uploadWhole(peer, program, "yvcontrol"));
    QCOMPARE(peer.waitForCommand(LinkCommand::FileAccepted, 15000),
             QByteArray(1, char(LinkCommand::FileAccepted)));
    QCOMPARE(readFile(folder + "/yvcontrol"), program);
    QTRY_VERIFY_WITH_TIMEOUT(readFile(folder + "/starts").count("new\n") > starts, PassesWaitMs);
}

void TestYvdaemon::realRuntimeAnswersAndIsKept()
{
    QVERIFY(startDaemonOverRuntime("DEFINE_START\nI = 1\nDEFINE_PROGRAM\nI = I + 1\n"));
    // Nothing runs: the daemon starts the runtime after 3 s and six failed passes, and the
    // runtime reports its version on the next pass.
    const QByteArray version = QByteArray(1, char(VersionCommand::Answer)) + "2.3.15.008\n";
    QTRY_COMPARE_WITH_TIMEOUT(askVersion(), version, PassesWaitMs);
    const QList<qint64> pids = runtimePids();
    QCOMPARE(pids.size(), 1);
    // Answered, it is left alone well past six passes.
    QTest::qWait(8000);
    QCOMPARE(runtimePids(), pids);
    QCOMPARE(askVersion(), version);
}

void TestYvdaemon::hungRuntimeIsRestarted()
{
    QVERIFY(startDaemonOverRuntime("DEFINE_START\nWHILE (1)\n{\n    I = I + 1\n}\nDEFINE_PROGRAM\nI = 2\n"));
    QTRY_COMPARE_WITH_TIMEOUT(runtimePids().size(), 1, PassesWaitMs);
    const QList<qint64> first = runtimePids();
    // Its program holds the thread that would answer: six silent passes, and it is replaced. The
    // restart starts the next runtime as it orders the one before to end, so both may run for a
    // moment; replaced is the first gone and one other running. Each change of the runtimes
    // running is progress.
    QList<qint64> seen = first;
    int changes = 0;
    const auto replaced = [&] {
        const QList<qint64> now = runtimePids();
        if (now != seen) {
            seen = now;
            ++changes;
        }
        return now.size() == 1 && now != first ? std::numeric_limits<int>::max() : changes;
    };
    QVERIFY2(waitUntilAtLeast(replaced, std::numeric_limits<int>::max(), PassesWaitMs),
             qPrintable(QStringLiteral("%1 changes of the runtimes running, %2 running now")
                            .arg(changes)
                            .arg(runtimePids().size())));
    // What the daemon says of the new runtime's version is not checked: on a loaded machine a
    // pass may reach the runtime before its start section holds the thread, and is answered.
}

void TestYvdaemon::configuredRuntimeIsEndedByItsOwnName_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("another program") << QStringLiteral("yvmini");
    // Cut to 15 bytes by the system; quotes, blanks and pattern characters taken as they are.
    QTest::newRow("name a shell or a pattern would read")
        << QStringLiteral("[yv].mini's $(touch injected) *");
}

void TestYvdaemon::configuredRuntimeIsEndedByItsOwnName()
{
    QFETCH(QString, name);
    m_sandbox = std::make_unique<RuntimeSandbox>();
    const QString folder = m_sandbox->path("cwd");
    const QString runtime = m_sandbox->path("home") + '/' + name;
    m_stubName = name.toUtf8();
    QVERIFY(writeFile(runtime, stubRuntime(folder, "started"), true));
    QVERIFY(startDaemon(folder, runtime));
    // The stub never answers: the daemon restarts it every six passes, ending the one before.
    QTRY_VERIFY_WITH_TIMEOUT(readFile(folder + "/starts").count('\n') >= 2, 2 * PassesWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(livingPids(name.toUtf8()).size(), 1, 10000);
    QVERIFY(!QFile::exists(folder + "/injected"));
}

// Over a thousand connections from one address that never say a word, to a daemon under the stock
// 1,024 descriptors: a tool of another address is answered at once, the silent ones are closed
// as a silent panel of the link is, and a tool of the first address is answered again after.
// Before, they held every descriptor and the daemon stopped taking connections for good.
void TestYvdaemon::silentConnectionsLeaveRoomForTools()
{
    constexpr int StockLimit = 1024;
    constexpr int Silent = 1100;
    m_sandbox = std::make_unique<RuntimeSandbox>();
    const QString folder = m_sandbox->path("cwd");
    QVERIFY(startDaemon(folder, folder + "/yvcontrol"));
    const rlimit stock{StockLimit, StockLimit};
    QVERIFY(::prlimit(pid_t(m_daemon->processId()), RLIMIT_NOFILE, &stock, nullptr) == 0);
    const auto answersKeepAlive = [](int host) {
        LinkPeer tool;
        return tool.connectTo(UploadPort, 10000, QHostAddress(QStringLiteral("127.0.0.%1").arg(host))) &&
               tool.send(LinkCommand::KeepAlive) &&
               !tool.waitForCommand(LinkCommand::KeepAliveAnswer).isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(answersKeepAlive(1), 30000);
    // A tool that keeps its connection alive the while.
    LinkPeer kept;
    QVERIFY(kept.connectTo(UploadPort, 10000));
    QTimer keepingAlive;
    connect(&keepingAlive, &QTimer::timeout, &keepingAlive, [&kept] { kept.send(LinkCommand::KeepAlive); });
    keepingAlive.start(2000);

    PlainConnections silent;
    for (int i = 0; i < Silent; ++i)
        QVERIFY2(silent.open(UploadPort, false, 1), qPrintable(QString::number(i)));
    // Those beyond the first address's share are closed at once (or never had: the system's
    // queue drops what the daemon does not take in time), the rest once their silence is over.
    // A tool of another address finds room meanwhile.
    int closed = 0;
    int unseen = 0;
    const auto gone = [&] {
        closed = silent.closedByPeer(&unseen, {UploadPort});
        return closed + unseen;
    };
    const auto counts = [&] { return QStringLiteral("%1 closed, %2 never taken").arg(closed).arg(unseen); };
    QVERIFY2(waitUntilAtLeast(gone, Silent / 3), qPrintable(counts()));
    QVERIFY(answersKeepAlive(2));
    QVERIFY2(waitUntilAtLeast(gone, Silent), qPrintable(counts()));
    QVERIFY(answersKeepAlive(1));
    // The tool that kept its connection alive still has it.
    keepingAlive.stop();
    while (!kept.waitForCommand(LinkCommand::KeepAliveAnswer, 500).isEmpty()) {
    }
    QVERIFY(kept.send(LinkCommand::KeepAlive));
    QVERIFY(!kept.waitForCommand(LinkCommand::KeepAliveAnswer).isEmpty());
}

QTEST_GUILESS_MAIN(TestYvdaemon)
#include "tst_yvdaemon.moc"
