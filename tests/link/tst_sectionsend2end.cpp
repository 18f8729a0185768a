// The start section and the mainline through the whole system: tests/fixtures/sections.yts,
// whose statements ycc writes ahead one by one as it reads them, compiled by ycc, run in
// yvcontrol, and a scripted panel hearing what they did over TCP 6139.

#include "tests/common/contextfixture.h"
#include "tests/common/linkpeer.h"
#include "tests/host/runtimetestsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

namespace {
constexpr quint16 LinkPort = 6139;
} // namespace

class TestSectionsEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void sectionsRunAsWritten();

private:
    QTemporaryDir m_work;
    RuntimeSandbox m_sandbox;
    QProcess m_runtime;
};

void TestSectionsEndToEnd::initTestCase()
{
    prepareTestProcess();
    QVERIFY(m_work.isValid());
    QVERIFY(m_sandbox.isValid());
    // The include comes from the folder of the source.
    for (const QString& name : {QStringLiteral("sections.yts"), QStringLiteral("sections.yti")})
        QVERIFY(QFile::copy(QStringLiteral(YV_SOURCE_DIR "/tests/fixtures/") + name, m_work.filePath(name)));
    QProcess ycc;
    ycc.setWorkingDirectory(m_work.path());
    ycc.start(QStringLiteral(YCC_PATH), {"sections.yts"});
    QVERIFY(ycc.waitForFinished(60000));
    QVERIFY2(ycc.exitCode() == 0, ycc.readAllStandardOutput() + ycc.readAllStandardError());
    QVERIFY(QDir().mkpath(m_sandbox.dataFolder()));
    QVERIFY(QFile::copy(m_work.filePath("sections.yobj"), m_sandbox.dataFolder() + "/program.yobj"));
}

void TestSectionsEndToEnd::cleanup()
{
    if (m_runtime.state() != QProcess::NotRunning) {
        m_runtime.kill();
        m_runtime.waitForFinished(10000);
    }
}

// What the start section computed (the block's own variables, the include's statements, the
// device's number and port, the start section's wait) comes out in the mainline's commands,
// sent once the panel is online through a local device variable and a literal device; the
// mainline's wait then speaks and sets a channel of the panel.
void TestSectionsEndToEnd::sectionsRunAsWritten()
{
    m_sandbox.prepare(m_runtime);
    m_runtime.start(QStringLiteral(YVCONTROL_PATH), QStringList());
    QVERIFY(m_runtime.waitForStarted(30000));

    LinkPeer panel;
    QVERIFY(panel.connectTo(LinkPort, 30000));
    QCOMPARE(panel.waitForCommand(25), QByteArray("\x19\x01", 2));
    QVERIFY(panel.send(31, "1:10002:Panel:1.0"));

    QElapsedTimer clock;
    const QByteArray start = panel.waitFor(LinkPeer::reliable(30, "START-S369-1-10006"), 10000);
    clock.start();
    QVERIFY2(!start.isEmpty(), "no command from the mainline once the panel was online");
    QVERIFY(panel.acknowledge(start));
    const QByteArray ticked = panel.waitFor(LinkPeer::reliable(30, "TICKED-1"));
    QVERIFY2(!ticked.isEmpty(), "no command to the literal device");
    QVERIFY(panel.acknowledge(ticked));

    // The wait is 2 s from the mainline's pass that sent START; the command may reach the panel
    // late on a loaded machine, so only half of it is asked for.
    const QByteArray waited = panel.waitFor(LinkPeer::reliable(30, "WAITED-1"), 15000);
    QVERIFY2(!waited.isEmpty(), "no command from the mainline's wait");
    QVERIFY2(clock.elapsed() >= 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(panel.acknowledge(waited));
    const QByteArray on = panel.waitFor(LinkPeer::reliable(27, "7:1:0-0"));
    QVERIFY2(!on.isEmpty(), "no channel set by the mainline's wait");
    QVERIFY(panel.acknowledge(on));
}

QTEST_GUILESS_MAIN(TestSectionsEndToEnd)

#include "tst_sectionsend2end.moc"
