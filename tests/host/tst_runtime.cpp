// The runtime's main loop and exit, run in child processes of this test: the test executable
// starts itself with --scenario NAME, which runs the runtime exactly as yvcontrol's main does
// and drives its loop from inside. Under the sanitizer build every scenario must also end
// without a memory error or leak.

#include "programfile.h"
#include "runtimetestsupport.h"

#include "devices/devicemanager.h"
#include "devices/portmanager.h"
#include "host/execmanager.h"
#include "host/notificationcenter.h"
#include "host/settingmanager.h"
#include "interpreter/ast.h"
#include "resources/resources.h"
#include "runtime/mainapplication.h"
#include "runtime/runtime.h"
#include "tests/common/contextfixture.h"

#include <QTimer>
#include <QTranslator>
#include <QtTest>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {
// Goes through qDebug() like the notices, so both appear in one stream in the order they happened.
// The parent process looks for the "scenario:" prefix.
void say(const QString& text)
{
    qDebug().noquote() << "scenario:" << text;
}

// Gives the function that runRuntime() gets for a scenario. It only sets timers or a relay and
// returns; the work itself waits until the event loop runs. An unknown name gives an empty
// function.
std::function<void()> scenarioHook(const QByteArray& name)
{
    // The first quit() comes without a restart request, so the runtime has to enter its loop
    // again. The request before the second one lets it end.
    if (name == "loop") {
        return []() {
            QTimer::singleShot(0, []() {
                say("first quit");
                QCoreApplication::quit();
                // Set after quit(), this timer can fire only if an event loop runs again, which
                // makes its line the proof.
                QTimer::singleShot(50, []() {
                    say("loop running again");
                    SettingManager::instance()->setRestartRequested(true);
                    QCoreApplication::quit();
                });
            });
        };
    }
    if (name == "restart") {
        return []() {
            QTimer::singleShot(0, []() {
                SettingManager::instance()->setRestartRequested(true);
                QCoreApplication::quit();
            });
        };
    }
    if (name == "reboot") {
        return []() {
            QTimer::singleShot(300, []() {
                // A direct call, so the stopping state is read right after it, before the loop
                // goes on. The cast relies on the runtime having made a MainApplication as its
                // application object.
                static_cast<MainApplication*>(QCoreApplication::instance())->onShouldQuit();
                say(QString("stopping %1").arg(ExecManager::instance()->isStopping()));
            });
        };
    }
    if (name == "signals") {
        // SIGTERM ends the runtime; more follow every 2 ms through the exit steps and after.
        return []() {
            QTimer::singleShot(300, []() {
                // The main thread's timers stop with its loop; a detached thread goes on sending
                // until the process is gone.
                std::thread([] {
                    for (;;) {
                        ::kill(::getpid(), SIGTERM);
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    }
                }).detach();
            });
        };
    }
    if (name == "messages") {
        return []() {
            // The first byte of a notice is its kind, the rest its text. The byte is read as
            // unsigned, since a plain char may be negative from 128 on.
            NotificationCenter::instance()->setMonitorRelay([](const QByteArray& notice) {
                say(QString("relay %1 %2")
                        .arg(int(quint8(notice.at(0))))
                        .arg(QString::fromUtf8(notice.mid(1))));
            });
            QTimer::singleShot(0, []() {
                AST* ast = AST::instance();
                // Without a program the run still has to end: the request keeps the runtime from
                // entering its loop again, and the parent then fails on the lines it misses
                // instead of waiting for its time limit.
                if (!ast) {
                    say("no program");
                    SettingManager::instance()->setRestartRequested(true);
                    QCoreApplication::exit(1);
                    return;
                }
                // Errors and warnings get their kinds, 4 and 5, on the way to the relay; info
                // brings its own. Of 300 one byte is left: 300 - 256 = 44.
                emit ast->error("e1");
                emit ast->warning("w1");
                emit ast->info(13, "i1");
                emit ast->info(300, "k");
                // Notices of the exit steps are not to show up as relay lines.
                NotificationCenter::instance()->setMonitorRelay({});
                SettingManager::instance()->setRestartRequested(true);
                QCoreApplication::quit();
            });
        };
    }
    return {};
}

// argv: self --scenario NAME [runtime arguments...]
int runScenario(int argc, char** argv)
{
    // main() comes here only with at least three arguments, so argv[2] exists.
    const QByteArray name = argv[2];
    // The runtime must see an ordinary command line, so the two scenario arguments are left out:
    // "self --scenario loop p.yobj" becomes "self p.yobj".
    std::vector<char*> arguments{argv[0]};
    for (int i = 3; i < argc; ++i)
        arguments.push_back(argv[i]);
    // An argv array ends with a null pointer that argc does not count, hence the size less one
    // below.
    arguments.push_back(nullptr);
    const int result = runRuntime(int(arguments.size()) - 1, arguments.data(), scenarioHook(name));
    // The last exit steps, which a signal may not cut short either.
    if (name == "signals")
        std::raise(SIGTERM);
    // Printed once runRuntime() has returned, as the last line of the output. The parent checks
    // that nothing follows it.
    std::printf("scenario: exit frames %d, result %d\n",
                DeviceManager::instance()->portManager()->exitFrameRequests(), result);
    std::fflush(stdout);
    return result;
}
} // namespace

class TestRuntime : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void mainLoopAndExit_data();
    void mainLoopAndExit();

private:
    // Builds expected lines from the source text and the installed catalog, so they must be asked
    // for after initTestCase().
    QString translated(const char* context, const char* text) const
    {
        return QCoreApplication::translate(context, text);
    }
    // A member because it has to outlive the tests: a QTranslator takes itself out of the
    // application when it is destroyed.
    QTranslator m_catalog;
};

void TestRuntime::initTestCase()
{
    // The catalog is loaded from a resource path, so initResources() has to come before the load.
    prepareTestProcess();
    initResources();
    // The runtime prints its notices in the catalog's words.
    if (m_catalog.load(":/zh_CN"))
        QCoreApplication::installTranslator(&m_catalog);
}

void TestRuntime::mainLoopAndExit_data()
{
    // The expected lines must appear in this order but may have others between them; hookLines is
    // an exact count.
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("withProgram");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("hookLines");

    const QString started = quotedNotice(translated("ExecManager", "Network started."));
    // One exit frame request over two quits: going back into the loop does not add a second.
    QTest::newRow("quit without a request re-enters the loop")
        << "loop" << true
        << QStringList{started, "scenario: first quit", "scenario: loop running again",
                       "scenario: exit frames 1, result 0"}
        << 0;
    QTest::newRow("restart request") << "restart" << true
                                     << QStringList{started, "scenario: exit frames 1, result 0"} << 0;
    QTest::newRow("restart request without program")
        << "restart" << false << QStringList{started, "scenario: exit frames 1, result 0"} << 0;
    // Unlike a restart, this asks for exit frames twice and names the reboot hook in two lines.
    QTest::newRow("reboot request") << "reboot" << true
                                    << QStringList{started, "scenario: stopping 1",
                                                   "scenario: exit frames 2, result 0"}
                                    << 2;
    // However many signals arrive, the run ends with result 0 and one exit frame request, as after
    // a plain restart request.
    QTest::newRow("SIGTERM again and again")
        << "signals" << true
        << QStringList{started,
                       quotedNotice(
                           translated("StopSignals", "%1 received: the runtime ends").arg("SIGTERM")),
                       "scenario: exit frames 1, result 0"}
        << 0;
    const QString error = translated("MainApplication", "Error:%1").arg("e1");
    const QString warning = translated("MainApplication", "Warning:%1").arg("w1");
    // Each message shows first as a relay line with its kind, then as the printed notice.
    QTest::newRow("program messages") << "messages" << true
                                      << QStringList{started,
                                                     "scenario: relay 4 " + error,
                                                     quotedNotice(error),
                                                     "scenario: relay 5 " + warning,
                                                     quotedNotice(warning),
                                                     "scenario: relay 13 i1",
                                                     quotedNotice("i1"),
                                                     "scenario: relay 44 k",
                                                     quotedNotice("k"),
                                                     "scenario: exit frames 1, result 0"}
                                      << 0;
}

void TestRuntime::mainLoopAndExit()
{
    QFETCH(QString, scenario);
    QFETCH(bool, withProgram);
    QFETCH(QStringList, expected);
    QFETCH(int, hookLines);

    RuntimeSandbox sandbox;
    QVERIFY(sandbox.isValid());
    QStringList arguments{"--scenario", scenario};
    if (withProgram) {
        const QString program = sandbox.path("program.yobj");
        QVERIFY(writeProgramObject(program, ProgramSpec{true, false, true}));
        arguments << program;
    }
    QProcess runtime;
    sandbox.prepare(runtime);
    // The test starts its own executable; the --scenario argument makes main() take the other
    // branch.
    runtime.start(QCoreApplication::applicationFilePath(), arguments);
    QVERIFY(runtime.waitForStarted(30000));
    QVERIFY2(runtime.waitForFinished(120000), "the runtime did not end");
    const QStringList lines = outputLines(runtime.readAllStandardOutput());
    const QByteArray errors = runtime.readAllStandardError();
    // A crash and a failure reported by exit code both stop here, with the whole output in the
    // message. The last two texts go into one arg() call, so a percent sign in the log is not
    // taken for a placeholder.
    QVERIFY2(runtime.exitStatus() == QProcess::NormalExit && runtime.exitCode() == 0,
             qPrintable(
                 QString("exit %1\n%2\n%3").arg(runtime.exitCode()).arg(lines.join('\n'), QString(errors))));

    // The expected lines appear in this order; the online notices of the program come between.
    int next = 0;
    // One pass is enough: next moves on only when the line due is found. With A and B expected,
    // the output A, x, B takes it to 2, while B, A leaves it at 1.
    for (const QString& line : lines) {
        if (next < expected.size() && line == expected.at(next))
            ++next;
    }
    // When all lines were found, next equals the size; value() gives an empty string there, where
    // at() would be out of range.
    QVERIFY2(next == expected.size(),
             qPrintable(QString("missing \"%1\" in:\n%2").arg(expected.value(next), lines.join('\n'))));

    // An empty argument leaves the text around the placeholder, and filter() finds it anywhere in
    // a line.
    const QString hookPrefix =
        translated("SettingManager", "Platform reboot hook, not run on this machine: %1").arg(QString());
    QCOMPARE(lines.filter(hookPrefix).size(), hookLines);
    // Exactly one such line also means that the list is not empty, which last() below needs.
    QCOMPARE(lines.filter(QRegularExpression("^scenario: exit frames")).size(), 1);
    QVERIFY2(lines.last().startsWith("scenario: exit frames"), qPrintable(lines.join('\n')));
}

int main(int argc, char** argv)
{
    // Decided before any application object exists: a process may have only one, and in a scenario
    // the runtime makes its own.
    if (argc >= 3 && qstrcmp(argv[1], "--scenario") == 0)
        return runScenario(argc, argv);
    QCoreApplication app(argc, argv);
    TestRuntime test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_runtime.moc"
