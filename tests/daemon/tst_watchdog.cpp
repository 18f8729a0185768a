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
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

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
    QTRY_VERIFY_WITH_TIMEOUT(runtime.received.size() >= 8, 15000);
    QCOMPARE(runtime.received.first(), quint8(CheckCommand::Version));
    QCOMPARE(runtime.received.count(quint8(CheckCommand::Ping)), runtime.received.size() - 1);
    QCOMPARE(m_checker->version(), QStringLiteral("9.8.7"));
    QCOMPARE(versionAnswer(), frame(VersionCommand::Answer, "9.8.7\n"));
    QCOMPARE(restarts(), 0);
}

void TestWatchdog::silentRuntimeIsRestartedAfterSixPassesAndAskedForItsVersion()
{
    FakeRuntime runtime("1.2");
    QVERIFY(runtime.connectToDaemon());
    m_checker->start();
    QTRY_COMPARE_WITH_TIMEOUT(runtime.received.size(), 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(m_checker->version(), QStringLiteral("1.2"), 2000);
    runtime.answering = false;
    const int answered = runtime.received.size();
    // Five silent passes are not enough...
    QTRY_VERIFY_WITH_TIMEOUT(runtime.received.size() >= answered + 5, 10000);
    QCOMPARE(restarts(), 0);
    // ...the sixth restarts it.
    QTRY_COMPARE_WITH_TIMEOUT(restarts(), 1, 5000);
    QCOMPARE(m_checker->version(), QString());
    const int atRestart = runtime.received.size();
    QVERIFY2(atRestart <= answered + 7, qPrintable(QString::number(atRestart - answered)));
    QTRY_VERIFY_WITH_TIMEOUT(runtime.received.size() > atRestart, 5000);
    // Restarted: the version is asked for again, first (the last one may already be a later pass's
    // ping).
    QCOMPARE(runtime.received.at(atRestart), quint8(CheckCommand::Version));
    QCOMPARE(versionAnswer(), frame(VersionCommand::Answer, "-1\n"));
}

void TestWatchdog::missingRuntimeIsStartedEverySixPasses()
{
    QElapsedTimer clock;
    clock.start();
    m_checker->start();
    QTRY_COMPARE_WITH_TIMEOUT(restarts(), 1, 10000);
    const qint64 first = clock.elapsed();
    // The first pass counts at once, the sixth comes five seconds later.
    QVERIFY2(first >= 4500, qPrintable(QString::number(first)));
    QTRY_COMPARE_WITH_TIMEOUT(restarts(), 2, 10000);
    const qint64 second = clock.elapsed() - first;
    QVERIFY2(second >= 5500 && second < 7500, qPrintable(QString::number(second)));
}

void TestWatchdog::passesDoNotPileUpBehindSilentRuntimes()
{
    // Two silent runtimes make every pass last two seconds, against a tick every second.
    FakeRuntime first("1"), second("1");
    first.answering = second.answering = false;
    QVERIFY(first.connectToDaemon());
    QVERIFY(second.connectToDaemon());
    m_checker->start();
    QTest::qWait(7000);
    m_checker->pause();
    const int asked = first.received.size();
    QVERIFY2(asked >= 3 && asked <= 5, qPrintable(QString::number(asked)));
    // At most the one pass asked for while the last one ran is still to come.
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
