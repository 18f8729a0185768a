// The example programs of examples/ as an integrator runs them: each compiled with ycc and run
// in yvcontrol with the commands examples/README.md gives, a scripted panel on TCP 6139 and,
// for the switcher, a scripted device server, all inside the isolated namespace.

#include "tests/common/contextfixture.h"
#include "tests/common/linkpeer.h"
#include "tests/host/runtimetestsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

namespace {

constexpr quint16 LinkPort = 6139;
constexpr quint16 SwitcherPort = 5000;
constexpr quint8 ButtonStatus = 27;
constexpr quint8 Level = 29;
constexpr quint8 DeviceCommand = 30;
constexpr quint8 Registration = 31;
constexpr quint8 RegistrationRequest = 25;
constexpr quint8 TextCommand = 24;
constexpr quint8 ButtonPressed = 42;
constexpr quint8 ButtonReleased = 43;
constexpr quint8 LevelChanged = 44;

// Panel 10001 of the examples: registers, pushes, releases, moves levels, and takes what the
// program sends it, acknowledging each.
class ExamplePanel
{
public:
    bool connectAndRegister()
    {
        if (!m_peer.connectTo(LinkPort, 30000) || m_peer.waitForCommand(RegistrationRequest, 10000).isEmpty())
            return false;
        return m_peer.send(Registration, "1:10001:Panel:1.0");
    }
    bool push(int channel) { return input(ButtonPressed, QByteArray::number(channel)); }
    bool release(int channel) { return input(ButtonReleased, QByteArray::number(channel)); }
    bool moveLevel(int level, int value)
    {
        return m_peer.sendReliable(++m_id, LevelChanged,
                                   "10001:0:" + QByteArray::number(level) + ':' + QByteArray::number(value));
    }
    // A lamp set on or off, a level or a command the program sent, within the time.
    bool lamp(int channel, bool on, int timeoutMs = 10000)
    {
        return take(ButtonStatus, QByteArray::number(channel) + (on ? ":1:0-0" : ":0:0-0"), timeoutMs);
    }
    bool level(int level, int value, int timeoutMs = 10000)
    {
        return take(Level, QByteArray::number(level) + ':' + QByteArray::number(value), timeoutMs);
    }
    bool command(const QByteArray& text, int timeoutMs = 10000)
    {
        return take(DeviceCommand, text, timeoutMs);
    }
    bool textCommand(const QByteArray& text) { return m_peer.send(TextCommand, text); }

private:
    bool input(quint8 command, const QByteArray& channel)
    {
        return m_peer.sendReliable(++m_id, command, "10001:" + channel + ":0");
    }
    bool take(quint8 command, const QByteArray& text, int timeoutMs)
    {
        const QByteArray payload = m_peer.waitFor(LinkPeer::reliable(command, text), timeoutMs);
        return !payload.isEmpty() && m_peer.acknowledge(payload);
    }

    LinkPeer m_peer;
    quint32 m_id = 0;
};

// The video switcher of tcpdevice.yts, in a thread of its own so that it answers while the
// panel waits: "STATUS?" and "ROUTE <n> 1" are answered with "OUT1 IN<n>", the route's answer
// in two pieces, as a device on a busy network may send it.
class ScriptedSwitcher : public QObject
{
    Q_OBJECT
public:
    ScriptedSwitcher()
    {
        moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(this, &ScriptedSwitcher::listen, Qt::BlockingQueuedConnection);
    }
    ~ScriptedSwitcher() override
    {
        QMetaObject::invokeMethod(this, &ScriptedSwitcher::stop, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    bool listening() const { return m_listening; }
    int connections() const
    {
        QMutexLocker lock(&m_mutex);
        return m_connections;
    }
    QByteArray received() const
    {
        QMutexLocker lock(&m_mutex);
        return m_received;
    }
    // Hangs up on the program, as a switcher that restarts does.
    void hangUp()
    {
        QMetaObject::invokeMethod(this, &ScriptedSwitcher::closeConnection, Qt::BlockingQueuedConnection);
    }

private:
    void listen()
    {
        m_server = new QTcpServer(this);
        m_listening = m_server->listen(QHostAddress::LocalHost, SwitcherPort);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection()) {
                closeConnection();
                m_socket = socket;
                {
                    QMutexLocker lock(&m_mutex);
                    ++m_connections;
                }
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
            }
        });
    }
    void answer(QTcpSocket* socket)
    {
        m_pending += socket->readAll();
        {
            QMutexLocker lock(&m_mutex);
            m_received += m_pending;
        }
        int end;
        while ((end = m_pending.indexOf('\r')) >= 0) {
            const QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            if (line == "STATUS?") {
                socket->write("OUT1 IN" + QByteArray::number(m_routed) + '\r');
            } else if (line.startsWith("ROUTE ") && line.endsWith(" 1")) {
                m_routed = line.mid(6, line.size() - 8).toInt();
                socket->write("OUT1 ");
                socket->flush();
                socket->waitForBytesWritten(1000);
                QThread::msleep(50);
                socket->write("IN" + QByteArray::number(m_routed) + '\r');
            }
        }
    }
    void closeConnection()
    {
        if (m_socket) {
            m_socket->abort();
            m_socket->deleteLater();
            m_socket = nullptr;
        }
        m_pending.clear();
    }
    void stop()
    {
        closeConnection();
        delete m_server;
        m_server = nullptr;
    }

    QThread m_thread;
    QTcpServer* m_server = nullptr;
    QTcpSocket* m_socket = nullptr;
    bool m_listening = false;
    int m_routed = 1;
    QByteArray m_pending;
    mutable QMutex m_mutex;
    int m_connections = 0;
    QByteArray m_received;
};

} // namespace

class TestExamples : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void projectorWarmsUpAndCancels();
    void switcherRoutesAndReconnects();
    void lightingSceneRunsOnItsTimeline();
    void presetsSurviveARestart();

private:
    // Runs the example's program object as examples/README.md says: yvcontrol NAME.yobj.
    bool start(const QString& name);
    // Stops the runtime as a PC tool does, with the link's reboot text command.
    bool stopCleanly(ExamplePanel& panel);
    // The runtime's log so far (it logs in Chinese, its catalog is always installed).
    QString log() const;
    int logged(const QString& text) const { return log().count(text); }

    QTemporaryDir m_work;
    std::unique_ptr<RuntimeSandbox> m_sandbox;
    QProcess m_runtime;
    QString m_logFile;
};

void TestExamples::initTestCase()
{
    prepareTestProcess();
    QVERIFY(m_work.isValid());
    // ycc NAME.yts in the example's folder writes NAME.yobj beside it.
    for (const char* name : {"projector", "tcpdevice", "lighting", "presets"}) {
        const QString source = QStringLiteral("%1.yts").arg(QLatin1String(name));
        QVERIFY(QFile::copy(QStringLiteral(YV_SOURCE_DIR "/examples/") + source, m_work.filePath(source)));
        QProcess ycc;
        ycc.setWorkingDirectory(m_work.path());
        ycc.start(QStringLiteral(YCC_PATH), {source});
        QVERIFY(ycc.waitForFinished(60000));
        const QByteArray messages = ycc.readAllStandardOutput() + ycc.readAllStandardError();
        QVERIFY2(ycc.exitCode() == 0 && messages.isEmpty(), messages.constData());
        QVERIFY(QFile::exists(m_work.filePath(QStringLiteral("%1.yobj").arg(QLatin1String(name)))));
    }
}

void TestExamples::cleanup()
{
    if (m_runtime.state() != QProcess::NotRunning) {
        m_runtime.kill();
        m_runtime.waitForFinished(10000);
    }
    m_sandbox.reset();
}

bool TestExamples::start(const QString& name)
{
    if (!m_sandbox) {
        m_sandbox = std::make_unique<RuntimeSandbox>();
        if (!m_sandbox->isValid())
            return false;
    }
    m_sandbox->prepare(m_runtime);
    // Into a file: a log nobody reads while the panel waits would stop the runtime at a full pipe.
    const QString logFile = m_work.filePath(name + QStringLiteral(".log"));
    m_runtime.setStandardOutputFile(logFile, QIODevice::Append);
    m_runtime.setStandardErrorFile(logFile, QIODevice::Append);
    m_runtime.start(QStringLiteral(YVCONTROL_PATH), {m_work.filePath(name + QStringLiteral(".yobj"))});
    m_logFile = logFile;
    return m_runtime.waitForStarted(30000);
}

bool TestExamples::stopCleanly(ExamplePanel& panel)
{
    return panel.textCommand("reboot") && m_runtime.waitForFinished(15000) &&
           m_runtime.exitStatus() == QProcess::NormalExit && m_runtime.exitCode() == 0;
}

QString TestExamples::log() const
{
    QFile file(m_logFile);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Button 1 starts the warm-up: lamp 2 and "Warming up" at once, lamp 1, "On" and the input
// switch three seconds later. Button 3 during a warm-up cancels it: the input is never switched.
void TestExamples::projectorWarmsUpAndCancels()
{
    QVERIFY(start(QStringLiteral("projector")));
    ExamplePanel panel;
    QVERIFY(panel.connectAndRegister());
    QVERIFY(panel.lamp(3, true));
    QVERIFY(panel.command("TEXT1-Off"));

    QElapsedTimer clock;
    clock.start();
    QVERIFY(panel.push(1));
    QVERIFY(panel.lamp(2, true));
    QVERIFY(panel.command("TEXT1-Warming up"));
    QVERIFY(panel.lamp(1, true));
    QVERIFY(panel.command("TEXT1-On"));
    QVERIFY2(clock.elapsed() >= 2500, qPrintable(QString::number(clock.elapsed())));
    QTRY_COMPARE_WITH_TIMEOUT(logged(QStringLiteral("发送的数据为 INPUT HDMI1")), 1, 10000);
    QCOMPARE(logged(QStringLiteral("发送的数据为 PWR ON")), 1);

    QVERIFY(panel.push(3));
    QVERIFY(panel.command("TEXT1-Off"));
    QVERIFY(panel.push(1));
    QVERIFY(panel.command("TEXT1-Warming up"));
    QVERIFY(panel.push(3));
    QVERIFY(panel.command("TEXT1-Off"));
    // The cancelled warm-up would end three seconds after its start.
    QVERIFY(!panel.command("TEXT1-On", 4500));
    QCOMPARE(logged(QStringLiteral("发送的数据为 INPUT HDMI1")), 1);
    QCOMPARE(logged(QStringLiteral("发送的数据为 PWR OFF")), 2);
}

// The program connects to the switcher, asks its status and lights the routed input; a route
// pushed on the panel goes to the switcher and its answer, arriving in two pieces, lights the
// new input. When the switcher hangs up, the program shows it and connects again by itself.
void TestExamples::switcherRoutesAndReconnects()
{
    ScriptedSwitcher switcher;
    QVERIFY(switcher.listening());
    QVERIFY(start(QStringLiteral("tcpdevice")));
    ExamplePanel panel;
    QVERIFY(panel.connectAndRegister());
    QVERIFY(panel.command("TEXT2-Input 1"));
    QVERIFY(switcher.received().startsWith("STATUS?\r"));

    QVERIFY(panel.push(3));
    QVERIFY(panel.lamp(3, true));
    QVERIFY(panel.command("TEXT2-Input 3"));
    QVERIFY(switcher.received().endsWith("ROUTE 3 1\r"));

    switcher.hangUp();
    QVERIFY(panel.lamp(10, false));
    QTRY_COMPARE_WITH_TIMEOUT(switcher.connections(), 2, 15000);
    QVERIFY(panel.lamp(10, true));
    QVERIFY(panel.command("TEXT2-Input 3"));
}

// Button 1 runs the scene: the lights go to 60, 30 and 10 in that order, the screen relay is
// pulsed, "Presentation" comes about four seconds after the push. Button 2 in the middle of a
// scene stops it: the lights are at 100 and the scene's last step never comes.
void TestExamples::lightingSceneRunsOnItsTimeline()
{
    QVERIFY(start(QStringLiteral("lighting")));
    ExamplePanel panel;
    QVERIFY(panel.connectAndRegister());

    QElapsedTimer clock;
    clock.start();
    QVERIFY(panel.push(1));
    QVERIFY(panel.command("TEXT1-Starting"));
    QVERIFY(panel.level(1, 60));
    QVERIFY(panel.level(1, 30));
    QVERIFY(panel.level(1, 10));
    QVERIFY(panel.command("TEXT1-Presentation"));
    QVERIFY2(clock.elapsed() >= 3500, qPrintable(QString::number(clock.elapsed())));
    // The dimmer's strings end in a carriage return, so the log shows their bytes.
    const QString lines = log();
    auto sentToDimmer = [&lines](const QByteArray& text) {
        return lines.indexOf(QStringLiteral("端口号为 2，发送的数据为 ") +
                             QString::fromLatin1(text.toHex(' ').toUpper()));
    };
    QVERIFY2(sentToDimmer("LEVEL 1 60\r") >= 0 &&
                 sentToDimmer("LEVEL 1 60\r") < sentToDimmer("LEVEL 1 30\r") &&
                 sentToDimmer("LEVEL 1 30\r") < sentToDimmer("LEVEL 1 10\r"),
             qPrintable(lines.right(3000)));
    QVERIFY2(lines.contains(QStringLiteral("脉冲继电器：2")), qPrintable(lines.right(3000)));

    QVERIFY(panel.push(1));
    QVERIFY(panel.level(1, 60));
    QVERIFY(panel.push(2));
    QVERIFY(panel.level(1, 100));
    QVERIFY(panel.command("TEXT1-Lights up"));
    QVERIFY(!panel.command("TEXT1-Presentation", 5000));
}

// A preset stored by holding its button comes back after the runtime stopped and started again.
void TestExamples::presetsSurviveARestart()
{
    QVERIFY(start(QStringLiteral("presets")));
    {
        ExamplePanel panel;
        QVERIFY(panel.connectAndRegister());
        QVERIFY(panel.moveLevel(1, 35));
        QVERIFY(panel.level(1, 35));
        QVERIFY(panel.push(2));
        QVERIFY(panel.command("TEXT1-Preset 2 stored: 35"));
        QVERIFY(panel.release(2));
        QVERIFY(panel.moveLevel(1, 80));
        QVERIFY(panel.level(1, 80));
        QVERIFY(panel.push(2));
        QVERIFY(panel.release(2));
        QVERIFY(panel.command("TEXT1-Preset 2 recalled: 35"));
        QVERIFY(stopCleanly(panel));
    }

    QVERIFY(start(QStringLiteral("presets")));
    ExamplePanel panel;
    QVERIFY(panel.connectAndRegister());
    QVERIFY(panel.push(2));
    QVERIFY(panel.release(2));
    QVERIFY(panel.level(1, 35));
    QVERIFY2(panel.command("TEXT1-Preset 2 recalled: 35"), qPrintable(log().right(3000)));
}

QTEST_GUILESS_MAIN(TestExamples)

#include "tst_examples.moc"
