// Two real controllers listening to each other: yvcontrol as system 1 in the test's namespace
// and yvcontrol as system 2 in a namespace of its own, joined by a veth pair. Each program's
// requests for the other's ports travel over the listened link and show in the other's log.

#include "resources/resources.h"
#include "tests/common/contextfixture.h"
#include "tests/common/linkpeer.h"
#include "tests/common/netnamespace.h"
#include "tests/common/runtimepeer.h"

#include <QDataStream>
#include <QTranslator>
#include <QtTest>

#include <unistd.h>

namespace {
constexpr quint16 LinkPort = 6139;
const char* const FirstAddress = "10.213.9.1";
const char* const SecondAddress = "10.213.9.2";

// System 1. It listens to the second controller once a PC tool tells it to; when the second's
// serial ports come online it sends a string there, switches one of its relays on and, a moment
// later, asks for that relay's state.
const QByteArray FirstProgram = R"(
PROGRAM_NAME = 'First'
DEFINE_DEVICE
SECOND_SERIAL = 5001:1:2
SECOND_RELAYS = 5001:9:2

DEFINE_EVENT
DATA_EVENT [SECOND_SERIAL]
{
    ONLINE:
    {
        SEND_STRING SECOND_SERIAL, 'hello from one'
        ON [SECOND_RELAYS, 3]
        WAIT 5 'ASK'
        {
            IF ([SECOND_RELAYS, 3])
            {
                SEND_STRING SECOND_SERIAL, 'relay 3 is on'
            }
        }
    }
}
)";

// System 2, listening to the first from its start: a push of its panel sends a string to the
// first controller's serial port.
const QByteArray SecondProgram = R"(
PROGRAM_NAME = 'Second'
DEFINE_DEVICE
PANEL = 10002:1:0
FIRST_SERIAL = 5001:1:1

DEFINE_EVENT
BUTTON_EVENT [PANEL, 5]
{
    PUSH:
    {
        SEND_STRING FIRST_SERIAL, 'pushed on two'
    }
}
)";

QString translated(const char* context, const char* text)
{
    return QCoreApplication::translate(context, text);
}

QString serialLog(int port, const QString& data)
{
    return quotedNotice(
        translated("DeviceManager", "send port command: port number is %1 and sended data is %2")
            .arg(port)
            .arg(data));
}

// Collects a runtime's console lines as they come.
class Console
{
public:
    explicit Console(QProcess& process) : m_process(process) {}
    bool waitForLine(const QString& line, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        forever
        {
            m_lines += outputLines(m_process.readAllStandardOutput());
            if (m_lines.contains(line))
                return true;
            if (deadline.hasExpired())
                return false;
            QTest::qWait(20);
        }
    }
    QString tail() const { return m_lines.mid(std::max(0, int(m_lines.size()) - 15)).join('\n'); }

private:
    QProcess& m_process;
    QStringList m_lines;
};

// The listen status map of an answer "listenstatus:" + map.
QMap<QString, qint32> listenStatus(LinkPeer& tool, const QString& address)
{
    QMap<QString, qint32> status;
    tool.send(24, QStringLiteral("listenstatus?\n%1\n").arg(address).toUtf8());
    const QByteArray answer = tool.waitFor([](const QByteArray& p) {
        return LinkPeer::isCommand(p, 46) && p.mid(1).startsWith("listenstatus:");
    });
    QDataStream in(answer.mid(1 + int(qstrlen("listenstatus:"))));
    in >> status;
    return status;
}
} // namespace

class TestListenEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void controllersReachEachOther();

private:
    bool startSecondInItsOwnNamespace();

    QTranslator m_catalog;
    RuntimeSandbox m_firstSandbox;
    RuntimeSandbox m_secondSandbox;
    QProcess m_first;
    QProcess m_second;
};

void TestListenEndToEnd::initTestCase()
{
    prepareTestProcess();
    initResources();
    // The runtimes log in the catalog's words.
    QVERIFY(m_catalog.load(":/zh_CN"));
    QCoreApplication::installTranslator(&m_catalog);
    QVERIFY(m_firstSandbox.isValid() && m_secondSandbox.isValid());
    QString failure = installProgram(m_firstSandbox, FirstProgram);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    failure = installProgram(m_secondSandbox, SecondProgram);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // The second controller is system 2 and listens to the first from its start.
    QVERIFY(QDir().mkpath(m_secondSandbox.path("config/yelvant")));
    QFile settings(m_secondSandbox.path("config/yelvant/master.conf"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(QStringLiteral("[General]\nsystemNum=2\nlisten=%1\n").arg(FirstAddress).toUtf8());
    settings.close();

    QVERIFY(startSecondInItsOwnNamespace());
    m_firstSandbox.prepare(m_first);
    m_first.start(QStringLiteral(YVCONTROL_PATH), QStringList());
    QVERIFY(m_first.waitForStarted(30000));
}

// The second runtime gets a network namespace of its own, whose one link is the far end of a
// veth pair made here: both controllers bind the link port on every address of their own.
bool TestListenEndToEnd::startSecondInItsOwnNamespace()
{
    const QString setup =
        QStringLiteral(
            "for i in $(seq 1 200); do ip link show yv-second >/dev/null 2>&1 && break; sleep 0.05; done\n"
            "ip link set lo up && ip addr add %1/24 dev yv-second && ip link set yv-second up && exec "
            "\"$1\"\n")
            .arg(SecondAddress);
    m_secondSandbox.prepare(m_second);
    m_second.start(QStringLiteral("unshare"),
                   {"--net", "--", "bash", "-c", setup, "yv-second", QStringLiteral(YVCONTROL_PATH)});
    if (!m_second.waitForStarted(30000))
        return false;
    return joinByVeth(m_second.processId(), QStringLiteral("yv-first"), QStringLiteral("yv-second"),
                      QString::fromLatin1(FirstAddress));
}

void TestListenEndToEnd::cleanupTestCase()
{
    for (QProcess* runtime : {&m_first, &m_second}) {
        if (runtime->state() != QProcess::NotRunning) {
            runtime->kill();
            runtime->waitForFinished(10000);
        }
    }
}

void TestListenEndToEnd::controllersReachEachOther()
{
    Console first(m_first);
    Console second(m_second);

    // A PC tool tells the first controller to listen to the second; the status turns to 1 once
    // the link is up.
    LinkPeer tool;
    QVERIFY(tool.connectTo(LinkPort, 30000));
    QVERIFY(!tool.waitForCommand(25).isEmpty());
    QVERIFY(tool.send(31, "2:10050:Tool:1.0"));
    QDeadlineTimer deadline(60000);
    QMap<QString, qint32> status;
    while (!deadline.hasExpired()) {
        status = listenStatus(tool, SecondAddress);
        if (status.value(SecondAddress) == 1)
            break;
        QTest::qWait(300);
    }
    QCOMPARE(status, (QMap<QString, qint32>{{SecondAddress, 1}}));

    // The second's system number brings its serial ports online in the first's program, whose
    // handler sends a string and a relay action to the second.
    const QString online =
        quotedNotice(translated("NetworkManager", "Online Event: 5001:%1:%2").arg(1).arg(2));
    QVERIFY2(first.waitForLine(online, 60000), qPrintable(first.tail()));
    QVERIFY2(second.waitForLine(serialLog(1, "hello from one"), 60000), qPrintable(second.tail()));
    QVERIFY2(second.waitForLine(quotedNotice(translated("DeviceManager", "On relay: %1").arg(3)), 60000),
             qPrintable(second.tail()));
    // The relay's state, asked for over the link, comes back from the second.
    QVERIFY2(second.waitForLine(serialLog(1, "relay 3 is on"), 60000), qPrintable(second.tail()));

    // A panel push on the second runs its handler, whose string reaches the first's port. The
    // second sends nothing to the first while its own link there is down (a busy first may miss
    // keep-alives and be reconnected), so each push waits for that link to be up.
    LinkPeer secondTool;
    secondTool.socket().connectToHost(QHostAddress(SecondAddress), LinkPort);
    QVERIFY(secondTool.socket().waitForConnected(60000));
    QVERIFY(!secondTool.waitForCommand(25).isEmpty());
    QVERIFY(secondTool.send(31, "2:10051:Tool:1.0"));
    LinkPeer panel;
    panel.socket().connectToHost(QHostAddress(SecondAddress), LinkPort);
    QVERIFY(panel.socket().waitForConnected(60000));
    QVERIFY(!panel.waitForCommand(25).isEmpty());
    QVERIFY(panel.send(31, "1:10002:Panel:1.0"));
    bool pushedArrived = false;
    QDeadlineTimer pushDeadline(120000);
    for (quint32 id = 1; !pushedArrived && !pushDeadline.hasExpired(); id += 2) {
        if (listenStatus(secondTool, FirstAddress).value(FirstAddress) != 1) {
            QTest::qWait(300);
            continue;
        }
        QVERIFY(panel.sendReliable(id, 42, "10002:5:0"));
        pushedArrived = first.waitForLine(serialLog(1, "pushed on two"), 20000);
        QVERIFY(panel.sendReliable(id + 1, 43, "10002:5:0"));
    }
    QVERIFY2(pushedArrived, qPrintable(first.tail()));

    // The relay's state was the second's own news: the first passes it to none of its
    // connections, so it cannot travel back and forth between the two.
    tool.waitFor([](const QByteArray&) { return false; }, 1000);
    for (const QByteArray& frame : qAsConst(tool.received()))
        QVERIFY2(!LinkPeer::isCommand(frame, 63) || !LinkPeer::reliableText(frame).startsWith("query:"),
                 frame.constData());

    QCOMPARE(m_first.state(), QProcess::Running);
    QCOMPARE(m_second.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestListenEndToEnd)
#include "tst_listenend2end.moc"
