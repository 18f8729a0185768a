// A real program through the whole system: tests/fixtures/panel.yts compiled by ycc, run in
// yvcontrol, and scripted panels talking to it over TCP 6139.

#include "tests/common/contextfixture.h"
#include "tests/common/linkpeer.h"
#include "tests/host/runtimetestsupport.h"

#include <QDataStream>
#include <QDir>
#include <QProcess>
#include <QtTest>

namespace {
constexpr quint16 LinkPort = 6139;

bool isCommand(const QByteArray& payload, quint8 command)
{
    return !payload.isEmpty() && quint8(payload.at(0)) == command;
}

// A reliable request with the given text.
std::function<bool(const QByteArray&)> reliable(quint8 command, const QByteArray& text)
{
    return [command, text](const QByteArray& payload) {
        return isCommand(payload, command) && LinkPeer::reliableText(payload) == text;
    };
}

std::function<bool(const QByteArray&)> acknowledgementOf(quint32 id)
{
    return [id](const QByteArray& payload) {
        return isCommand(payload, LinkFrame::AcknowledgementCommand) && LinkPeer::reliableId(payload) == id;
    };
}

void stop(QProcess& runtime)
{
    if (runtime.state() == QProcess::NotRunning)
        return;
    runtime.kill();
    runtime.waitForFinished(10000);
}
} // namespace

class TestLinkEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void panelDrivesTheProgram();
    void registeringAgainGetsSavedStates();
    void rebootWhilePanelsPush();

private:
    bool registerPanel(LinkPeer& panel, int deviceId, int type = 1);

    QString m_object;
    std::unique_ptr<RuntimeSandbox> m_sandbox;
    QProcess m_runtime;
};

void TestLinkEndToEnd::initTestCase()
{
    prepareTestProcess();
    // Compile the fixture once with the real compiler.
    static QTemporaryDir work;
    QVERIFY(work.isValid());
    QVERIFY(
        QFile::copy(QStringLiteral(YV_SOURCE_DIR "/tests/fixtures/panel.yts"), work.filePath("panel.yts")));
    QProcess ycc;
    ycc.setWorkingDirectory(work.path());
    ycc.start(QStringLiteral(YCC_PATH), {"panel.yts"});
    QVERIFY(ycc.waitForFinished(60000));
    QVERIFY2(ycc.exitCode() == 0, ycc.readAllStandardOutput() + ycc.readAllStandardError());
    m_object = work.filePath("panel.yobj");
    QVERIFY(QFile::exists(m_object));
}

void TestLinkEndToEnd::init()
{
    m_sandbox = std::make_unique<RuntimeSandbox>();
    QVERIFY(m_sandbox->isValid());
    QVERIFY(QDir().mkpath(m_sandbox->dataFolder()));
    QVERIFY(QFile::copy(m_object, m_sandbox->dataFolder() + "/program.yobj"));
    m_sandbox->prepare(m_runtime);
    m_runtime.start(QStringLiteral(YVCONTROL_PATH), QStringList());
    QVERIFY(m_runtime.waitForStarted(30000));
}

void TestLinkEndToEnd::cleanup()
{
    stop(m_runtime);
    m_sandbox.reset();
}

bool TestLinkEndToEnd::registerPanel(LinkPeer& panel, int deviceId, int type)
{
    if (!panel.connectTo(LinkPort, 30000))
        return false;
    // The runtime asks first: [25, 1].
    if (panel.waitForCommand(25) != QByteArray("\x19\x01", 2))
        return false;
    return panel.send(31, QStringLiteral("%1:%2:Panel:1.0").arg(type).arg(deviceId).toUtf8());
}

void TestLinkEndToEnd::panelDrivesTheProgram()
{
    LinkPeer panel;
    QVERIFY(registerPanel(panel, 10002));

    // The ONLINE handler's page command arrives as a reliable packet 30.
    QByteArray command = panel.waitFor(reliable(30, "PAGE-Main"));
    QVERIFY2(!command.isEmpty(), "no page command after registering");
    QVERIFY(panel.acknowledge(command));

    // Push: acknowledged, then the level and the button's feedback.
    QVERIFY(panel.sendReliable(7, 42, "10002:5:0"));
    QVERIFY(!panel.waitFor(acknowledgementOf(7)).isEmpty());
    const QByteArray level = panel.waitFor(reliable(29, "1:71"));
    QVERIFY2(!level.isEmpty(), "no level after the push");
    const QByteArray on = panel.waitFor(reliable(27, "5:1:0-0"));
    QVERIFY2(!on.isEmpty(), "no button status after the push");
    QVERIFY(panel.acknowledge(level));
    QVERIFY(panel.acknowledge(on));

    // The same packet again is acknowledged again and not handled twice: the next push gives 72.
    QVERIFY(panel.sendReliable(7, 42, "10002:5:0"));
    QVERIFY(!panel.waitFor(acknowledgementOf(7)).isEmpty());
    QVERIFY(panel.sendReliable(8, 43, "10002:5:0"));
    QVERIFY(!panel.waitFor(reliable(27, "5:0:0-0")).isEmpty());
    QVERIFY(panel.sendReliable(9, 42, "10002:5:0"));
    QVERIFY(!panel.waitFor(reliable(29, "1:72")).isEmpty());

    // A level from the panel comes back on code 3.
    QVERIFY(panel.sendReliable(10, 44, "10002:0:2:55"));
    QVERIFY(!panel.waitFor(reliable(29, "3:55")).isEmpty());

    // Keep-alive.
    QVERIFY(panel.send(21));
    QCOMPARE(panel.waitForCommand(22), QByteArray("\x16", 1));
}

void TestLinkEndToEnd::registeringAgainGetsSavedStates()
{
    {
        LinkPeer panel;
        QVERIFY(registerPanel(panel, 10002));
        QVERIFY(panel.sendReliable(1, 42, "10002:5:0"));
        QVERIFY(!panel.waitFor(reliable(27, "5:1:0-0")).isEmpty());
        // A panel that has nothing saved yet got no saved states.
        QVERIFY(panel.received().isEmpty() || !isCommand(panel.received().first(), 52));
    }
    LinkPeer again;
    QVERIFY(registerPanel(again, 10002));
    const QByteArray saved = again.waitForCommand(52);
    QVERIFY2(!saved.isEmpty(), "no saved states for a panel that registers again");

    // Format 1, then the records: button 5 on (a single record) and level 1 at 71.
    QDataStream in(saved.mid(1));
    qint32 format = 0, count = 0;
    in >> format >> count;
    QCOMPARE(format, 1);
    QCOMPARE(count, 2);
    QVector<QVector<qint32>> records;
    for (int i = 0; i < count; ++i) {
        QVector<qint32> record(5);
        for (qint32& field : record)
            in >> field;
        records << record;
    }
    QCOMPARE(in.status(), QDataStream::Ok);
    QVERIFY(records.contains(QVector<qint32>{0, 5, 1, 0, 0}));
    QVERIFY(records.contains(QVector<qint32>{0, 0, 0, 1, 71}));
}

void TestLinkEndToEnd::rebootWhilePanelsPush()
{
    QVector<LinkPeer*> panels;
    for (int i = 0; i < 4; ++i) {
        panels << new LinkPeer;
        QVERIFY(registerPanel(*panels.last(), 10002));
    }
    LinkPeer tool;
    QVERIFY(registerPanel(tool, 10050, 2));

    // Every panel keeps pushing while the tool asks for a reboot; the runtime must end on its
    // own, cleanly, with its link threads joined before the program goes.
    quint32 id = 100;
    QDeadlineTimer deadline(20000);
    bool asked = false;
    while (m_runtime.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        for (LinkPeer* panel : panels) {
            if (panel->socket().state() != QAbstractSocket::ConnectedState)
                continue;
            panel->sendReliable(++id, 42, "10002:5:0");
            panel->sendReliable(++id, 43, "10002:5:0");
            panel->socket().waitForBytesWritten(10);
            panel->socket().readAll();
        }
        if (!asked && id > 400) {
            QVERIFY(tool.send(24, "reboot now"));
            asked = true;
        }
        m_runtime.waitForFinished(5);
    }
    qDeleteAll(panels);
    QVERIFY2(m_runtime.state() == QProcess::NotRunning, "the runtime did not end after the reboot command");
    QCOMPARE(m_runtime.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_runtime.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestLinkEndToEnd)
#include "tst_linkend2end.moc"
