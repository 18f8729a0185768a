// The daemon's watchdog in-process, with fake runtimes on its local server "check": what it
// asks, when it restarts (a stub restart script counts the restarts), and that its passes do
// not pile up behind silent runtimes.

#include "daemon/runningchecker.h"
#include "daemon/socketmanager.h"
#include "link/linkcommands.h"
#include "link/linkframebuffer.h"
#include "link/linkframeparser.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <unistd.h>

namespace {

// Passes come once a second, and more slowly on a busy machine: a wait for a few of them gets
// a minute.
constexpr int PassesWaitMs = 60000;

QByteArray frame(quint8 command, const QByteArray& data = QByteArray())
{
    LinkFrameBuffer writer(128);
    writer.setFrame(command, data);
    writer.seal();
    return writer.frame();
}

// The responder's answer to a version query, as a UDP datagram would bring it.
QByteArray versionAnswer()
{
    QByteArray answer;
    LinkFrameParser parser(
        99, [&](const QByteArray& f, int length) { answer = SocketManager::versionAnswer(f, length); });
    parser.feed(frame(VersionCommand::Query));
    return answer;
}

// A runtime on "check": records the commands it is sent and, while answering, answers them
// as the runtime does.
class FakeRuntime
{
public:
    explicit FakeRuntime(const QByteArray& version) : m_version(version)
    {
        m_parser.setFrameHandler([this](const QByteArray& f, int length) {
            const quint8 command = quint8(f.at(0));
            received.append(command);
            if (onCommand)
                onCommand();
            if (!answering)
                return;
            if (command == CheckCommand::Ping)
                m_socket.write(frame(CheckCommand::Pong));
            else if (command == CheckCommand::Version)
                m_socket.write(frame(CheckCommand::Version, m_version));
            m_socket.flush();
        });
        QObject::connect(&m_socket, &QLocalSocket::readyRead, [this] { m_parser.feed(m_socket.readAll()); });
    }
    bool connectToDaemon()
    {
        m_socket.connectToServer(QStringLiteral("check"));
        return m_socket.waitForConnected(5000);
    }

    QVector<quint8> received;
    bool answering = true;
    // Called as each command is received: what a test needs to know at that moment.
    std::function<void()> onCommand;

private:
    QByteArray m_version;
    QLocalSocket m_socket;
    LinkFrameParser m_parser{99};
};

} // namespace

class TestWatchdog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void answeringRuntimeIsPingedAndNeverRestarted();
    void silentRuntimeIsRestartedAfterSixPassesAndAskedForItsVersion();
    void missingRuntimeIsStartedEverySixPasses();
    void passesDoNotPileUpBehindSilentRuntimes();
    void killEndsTheConfiguredRuntime_data();
    void killEndsTheConfiguredRuntime();

private:
    int restarts() const;

    QTemporaryDir m_dir;
    std::unique_ptr<RunningChecker> m_checker;
};

void TestWatchdog::init()
{
    QVERIFY(m_dir.isValid());
    QFile::remove(m_dir.filePath("restarts"));
    // The restart script's stand-in: one line per restart.
    const QString script = m_dir.filePath("restart");
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\necho restart >> '" + m_dir.filePath("restarts").toUtf8() + "'\n");
    file.close();
    QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
    m_checker = std::make_unique<RunningChecker>();
    m_checker->setProgramName(script);
}

void TestWatchdog::cleanup()
{
    m_checker.reset();
    QSettings(QStringLiteral("yelvant"), QStringLiteral("master daemon")).remove(QStringLiteral("runtime"));
}

int TestWatchdog::restarts() const
{
    QFile file(m_dir.filePath("restarts"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
}

void TestWatchdog::answeringRuntimeIsPingedAndNeverRestarted()
{
    // Only the daemon's own user may pose as the runtime.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(QFileInfo(QDir::temp().filePath("check")).permissions() & others, QFile::Permissions());
    FakeRuntime runtime("9.8.7");
    QVERIFY(runtime.connectToDaemon());
    QCOMPARE(versionAnswer(), frame(VersionCommand::Answer, "-1\n"));
    m_checker->start();
    // Eight passes: two more than the failures that would restart it.
    QTRY_VERIFY_WITH_TIMEOUT(runtime.received.size() >= 8, PassesWaitMs);
    QCOMPARE(runtime.received.first(), quint8(CheckCommand::Version));
    QCOMPARE(runtime.received.count(quint8(CheckCommand::Ping)), runtime.received.size() - 1);
    QCOMPARE(m_checker->version(), QStringLiteral("9.8.7"));
    QCOMPARE(versionAnswer(), frame(VersionCommand::Answer, "9.8.7\n"));
    QCOMPARE(restarts(), 0);
}

// Counted in passes, not timed: what a pass asks is recorded as it comes, and a restart shows
// as the question for the version that the next pass asks.
void TestWatchdog::silentRuntimeIsRestartedAfterSixPassesAndAskedForItsVersion()
{
    FakeRuntime runtime("1.2");
    QVERIFY(runtime.connectToDaemon());
    m_checker->start();
    QTRY_COMPARE_WITH_TIMEOUT(runtime.received.size(), 2, PassesWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_checker->version(), QStringLiteral("1.2"), PassesWaitMs);
    runtime.answering = false;
    const int answered = runtime.received.size();
    // Five silent passes are not enough: when the fifth asks, at most four have failed...
    int restartsAtFifth = -1;
    runtime.onCommand = [&] {
        if (runtime.received.size() == answered + 5)
            restartsAtFifth = restarts();
    };
    // ...the sixth restarts it.
    QTRY_COMPARE_WITH_TIMEOUT(restarts(), 1, PassesWaitMs);
    QCOMPARE(restartsAtFifth, 0);
    QCOMPARE(m_checker->version(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(runtime.received.indexOf(quint8(CheckCommand::Version), answered) > 0, PassesWaitMs);
    // Restarted: the version is asked for again, after the six failed pings, or seven when the
    // tick during the sixth had asked for one more pass already.
    const int pings = runtime.received.indexOf(quint8(CheckCommand::Version), answered) - answered;
    QVERIFY2(pings == 6 || pings == 7, qPrintable(QString::number(pings)));
    QCOMPARE(versionAnswer(), frame(VersionCommand::Answer, "-1\n"));
}

// The passes are counted where they are asked for, and each restart where it is made (its
// version forgotten): six passes to each.
void TestWatchdog::missingRuntimeIsStartedEverySixPasses()
{
    QSignalSpy passes(m_checker.get(), &RunningChecker::check);
    QVector<int> passesAtRestart;
    QObject receiver;
    connect(m_checker.get(), &RunningChecker::versionCleared, &receiver,
            [&] { passesAtRestart.append(passes.count()); });
    QElapsedTimer clock;
    clock.start();
    m_checker->start();
    QTRY_COMPARE_WITH_TIMEOUT(restarts(), 1, PassesWaitMs);
    // The first pass counts at once, the sixth comes five seconds later: never sooner.
    QVERIFY2(clock.elapsed() >= 4500, qPrintable(QString::number(clock.elapsed())));
    QTRY_COMPARE_WITH_TIMEOUT(restarts(), 2, PassesWaitMs);
    m_checker->pause();
    QVERIFY(passesAtRestart.size() >= 2);
    // A tick that came between a sixth pass and the count of its failure has asked for the next
    // pass already; the failures after a restart still count from that pass.
    for (int k = 1; k <= 2; ++k) {
        const int at = passesAtRestart.at(k - 1);
        QVERIFY2(at == 6 * k || at == 6 * k + 1, qPrintable(QStringLiteral("restart %1 at pass %2").arg(k).arg(at)));
    }
}

void TestWatchdog::passesDoNotPileUpBehindSilentRuntimes()
{
    // Two silent runtimes make every pass last two seconds, against a tick every second.
    FakeRuntime first("1"), second("1");
    first.answering = second.answering = false;
    QVERIFY(first.connectToDaemon());
    QVERIFY(second.connectToDaemon());
    m_checker->start();
    // Four passes of two seconds each: four ticks found a pass running.
    QTRY_VERIFY_WITH_TIMEOUT(first.received.size() >= 4, PassesWaitMs);
    m_checker->pause();
    const int asked = first.received.size();
    // At most the one pass asked for while the last one ran is still to come: piled up, the
    // ticks would bring one more every two seconds.
    QTest::qWait(4500);
    QVERIFY2(first.received.size() <= asked + 1, qPrintable(QString::number(first.received.size() - asked)));
}

void TestWatchdog::killEndsTheConfiguredRuntime_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("configured");
    QTest::newRow("default") << QStringLiteral("yvcontrol") << false;
    QTest::newRow("another program") << QStringLiteral("yvmini") << true;
    // Cut to 15 bytes by the system; pattern characters taken as they are.
    QTest::newRow("name a pattern would read") << QStringLiteral("[yv].mini (2)+ runtime") << true;
}

void TestWatchdog::killEndsTheConfiguredRuntime()
{
    QFETCH(QString, name);
    QFETCH(bool, configured);
    if (getpid() != 1)
        QSKIP("ends processes by name: needs a PID namespace of its own (tests/isolate --processes)");
    const QString runtime = m_dir.filePath(name);
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::permissions(runtime) | QFileDevice::ExeOwner));
    if (configured)
        QSettings(QStringLiteral("yelvant"), QStringLiteral("master daemon")).setValue(QStringLiteral("runtime"), runtime);
    QProcess running;
    running.start(runtime, {QStringLiteral("60")});
    QVERIFY(running.waitForStarted(10000));
    m_checker->killProgram();
    QVERIFY(running.waitForFinished(10000));
    QCOMPARE(running.exitStatus(), QProcess::CrashExit);
    QFile::remove(runtime);
}

QTEST_GUILESS_MAIN(TestWatchdog)
#include "tst_watchdog.moc"
