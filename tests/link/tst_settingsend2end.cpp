// Settings ordered over TCP 6139 to a real yvcontrol: static address orders that are taken
// (stored, then the reboot) or refused (nothing stored, no reboot, the refusal said), the bound
// on listened controllers, and the serial line's missing device in the log. On a failing disk
// (yvfaultfs): saves that fail keep the old settings file and say so, a settings file that
// cannot be read at start is left as it is, the MAC file is never left empty, and settings,
// MAC and program paths that are no regular file neither block nor lead a write elsewhere.

#include "resources/resources.h"
#include "tests/common/contextfixture.h"
#include "tests/common/faultfs.h"
#include "tests/common/linkpeer.h"
#include "tests/common/processholdings.h"
#include "tests/host/runtimetestsupport.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QSettings>
#include <QTranslator>
#include <QtTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr quint16 LinkPort = 6139;
constexpr quint8 NoticeCommand = 20;
constexpr quint8 TextCommand = 24;
constexpr quint8 TextAnswer = 46;
// The runtime's bound on listened controllers.
constexpr int ListenBound = 64;

QString translated(const char* context, const char* text)
{
    return QCoreApplication::translate(context, text);
}

// yvcontrol without a program in a sandbox of its own, its console read line by line.
class Runtime
{
public:
    Runtime() { QDir().mkpath(m_sandbox.path("config/yelvant")); }
    ~Runtime()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    QString settingsPath() const { return m_sandbox.path("config/yelvant/master.conf"); }
    QString macPath() const { return m_sandbox.dataFolder() + "/mac"; }
    bool start(const QStringList& arguments = QStringList())
    {
        m_sandbox.prepare(m_process);
        m_process.start(QStringLiteral(YVCONTROL_PATH), arguments);
        return m_process.waitForStarted(30000);
    }
    // With yvfaultfs preloaded to fail file operations as the plan says.
    bool startWithFaults(const FaultPlan& plan, const QStringList& arguments = QStringList())
    {
        m_sandbox.prepare(m_process);
        m_process.setProcessEnvironment(faultEnvironment(plan, m_sandbox.environment()));
        m_process.start(QStringLiteral(YVCONTROL_PATH), arguments);
        return m_process.waitForStarted(30000);
    }
    // Ends the runtime in order (SIGTERM), for the next start to read what it left.
    bool stop()
    {
        m_process.terminate();
        return m_process.waitForFinished(30000) && m_process.exitCode() == 0;
    }
    QString path(const QString& sub) const { return m_sandbox.path(sub); }
    QString dataFolder() const { return m_sandbox.dataFolder(); }
    QProcess& process() { return m_process; }
    bool waitForLine(const QString& line, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        forever
        {
            readLines();
            if (m_lines.contains(line))
                return true;
            if (deadline.hasExpired())
                return false;
            m_process.waitForReadyRead(20);
        }
    }
    // Every line so far; after the process ended, all of them.
    const QStringList& lines()
    {
        readLines();
        return m_lines;
    }
    QString tail() { return lines().mid(std::max(0, int(m_lines.size()) - 15)).join('\n'); }

private:
    void readLines() { m_lines += outputLines(m_process.readAllStandardOutput()); }

    RuntimeSandbox m_sandbox;
    QProcess m_process;
    QStringList m_lines;
};

QByteArray fileContents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The settings as a file of a controller that has run a while: a static address, system number
// 5, a listened controller, and a serial line.
QByteArray storedSettings(const QString& path)
{
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue("dhcp", false);
        settings.setValue("ip", "10.0.0.5");
        settings.setValue("mask", "255.255.255.0");
        settings.setValue("gateway", "10.0.0.1");
        settings.setValue("dns", "10.0.0.2");
        settings.setValue("systemNum", 5);
        settings.setValue("listen", QStringList{"127.0.0.9"});
        settings.setValue("serialport", "/dev/yv-no-such-serial-line");
    }
    return fileContents(path);
}
const char* const StoredInfo = "staticip_10.0.0.5_255.255.255.0_10.0.0.1_10.0.0.2_";

// Files a write left beside the one it was for (".<name>.yelvant-new-XXXXXX").
QStringList leftovers(const QString& path)
{
    const QFileInfo info(path);
    return QDir(info.absolutePath())
        .entryList({"." + info.fileName() + ".yelvant-*"}, QDir::Files | QDir::System | QDir::Hidden);
}

bool isRegularFile(const QString& path)
{
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

// A text of the catalog with every argument but the last filled in: the last is a system's
// reason, matched by the text around it.
struct NoticePattern
{
    QString before;
    QString after;
    bool matches(const QString& text) const
    {
        return text.startsWith(before) && text.endsWith(after) && text.size() > before.size() + after.size();
    }
};

NoticePattern patternOf(QString filled)
{
    const QString mark(QChar(1));
    filled = filled.arg(mark);
    const int at = filled.indexOf(mark);
    return {filled.left(at), filled.mid(at + mark.size())};
}

// A PC tool that monitors the runtime (client type 2): it gets the connection notices.
bool connectTool(LinkPeer& tool, int deviceId = 10050)
{
    return tool.connectTo(LinkPort, 30000) && !tool.waitForCommand(25).isEmpty() &&
           tool.send(31, QStringLiteral("2:%1:Tool:1.0").arg(deviceId).toUtf8());
}

// The next text answer that starts with the prefix.
QByteArray answerTo(LinkPeer& tool, const QByteArray& text, const QByteArray& prefix, int timeoutMs = 10000)
{
    tool.send(TextCommand, text);
    return tool.waitFor(
        [&prefix](const QByteArray& p) {
            return LinkPeer::isCommand(p, TextAnswer) && p.mid(1).startsWith(prefix);
        },
        timeoutMs);
}

// Starts the runtime and connects the tool; the MAC file as it is once the runtime answers (it
// is written by then), or an empty array when something failed.
QByteArray startWithTool(Runtime& runtime, LinkPeer& tool)
{
    if (!runtime.start() || !connectTool(tool) || answerTo(tool, "datetime?", "datetime:").isEmpty())
        return QByteArray();
    return fileContents(runtime.macPath());
}

// A refused order: the refusal in the tool's notice and in the log, and the runtime still
// running and answering.
void expectRefused(Runtime& runtime, LinkPeer& tool, const QString& refusal)
{
    // The notice's kind byte, then its text.
    const QByteArray notice = tool.waitFor(
        [&refusal](const QByteArray& p) {
            return LinkPeer::isCommand(p, NoticeCommand) && QString::fromUtf8(p.mid(2)) == refusal;
        },
        10000);
    QVERIFY2(!notice.isEmpty(), qPrintable(runtime.tail()));
    // A refusal shows the bytes that came with their control bytes escaped: the log shows the
    // notice's text as it is, in quotes, not those escapes escaped again.
    QVERIFY2(runtime.waitForLine(QLatin1Char('"') + refusal + QLatin1Char('"'), 10000),
             qPrintable(runtime.tail()));
    QVERIFY(!answerTo(tool, "datetime?", "datetime:").isEmpty());
    QCOMPARE(runtime.process().state(), QProcess::Running);
}

// The notice whose text the pattern matches, waited for; its text, or an empty one.
QString waitForNotice(LinkPeer& tool, const NoticePattern& pattern, int timeoutMs = 20000)
{
    const QByteArray notice = tool.waitFor(
        [&pattern](const QByteArray& p) {
            return LinkPeer::isCommand(p, NoticeCommand) && pattern.matches(QString::fromUtf8(p.mid(2)));
        },
        timeoutMs);
    return QString::fromUtf8(notice.mid(2));
}

// The log lines that say the notice's text.
int linesSaying(Runtime& runtime, const QString& text)
{
    return int(runtime.lines().count(quotedNotice(text)));
}

// The network information the runtime answers a tool with (command 18).
QString networkInfo(LinkPeer& tool)
{
    tool.send(18);
    return QString::fromUtf8(tool.waitForCommand(17, 10000).mid(1));
}

// Faults of the operation on the settings file, logged in the runtime's folders.
FaultPlan settingsFault(Runtime& runtime, const QString& op, const QString& error)
{
    FaultPlan plan;
    plan.file = "master.conf";
    plan.op = op;
    plan.error = error;
    plan.logPath = runtime.path("tmp/faults.log");
    return plan;
}

// The notice that a system number was stored and is in force, waited for.
bool numberAnnounced(LinkPeer& tool)
{
    const QByteArray announced = char(2) + translated("NetworkManager", "Set system number").toUtf8();
    return !tool.waitFor(
                    [&announced](const QByteArray& p) {
                        return LinkPeer::isCommand(p, NoticeCommand) && p.mid(1) == announced;
                    },
                    20000)
                .isEmpty();
}

// An order taken with its MAC refused: the refusal and the reboot in the log, the runtime
// ended, the MAC file as it was.
void expectMacRefusedAndReboot(Runtime& runtime, const QString& refusal, const QByteArray& macBefore)
{
    QVERIFY2(runtime.process().waitForFinished(20000), qPrintable(runtime.tail()));
    QCOMPARE(runtime.process().exitCode(), 0);
    QVERIFY2(runtime.lines().contains(quotedNotice(refusal)), qPrintable(runtime.tail()));
    QVERIFY2(runtime.lines().contains(quotedNotice(translated("NetworkManager", "Reboot device"))),
             qPrintable(runtime.tail()));
    QCOMPARE(fileContents(runtime.macPath()), macBefore);
}

QMap<QString, qint32> listenStatusOf(const QByteArray& answer)
{
    QMap<QString, qint32> status;
    QDataStream in(answer.mid(1 + int(qstrlen("listenstatus:"))));
    in >> status;
    return status;
}

QStringList loopbackAddresses(int first, int count)
{
    QStringList addresses;
    for (int i = first; i < first + count; ++i)
        addresses << QStringLiteral("127.0.%1.%2").arg(1 + i / 250).arg(1 + i % 250);
    return addresses;
}
} // namespace

class TestSettingsEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void staticAddressOrder_data();
    void staticAddressOrder();
    void dhcpOrderWithInvalidMac();
    void orderTextsAreReadAsSent_data();
    void orderTextsAreReadAsSent();
    void rebootNoticeReachesEveryTool_data();
    void rebootNoticeReachesEveryTool();
    void listenedControllersAreBounded();
    void missingSerialDeviceIsLogged();
    void staticOrderWithoutValidMac_data();
    void staticOrderWithoutValidMac();
    void systemNumberNoticeFollowsTheChange();
    void settingsSaveFails_data();
    void settingsSaveFails();
    void settingsFileUnreadableAtStart_data();
    void settingsFileUnreadableAtStart();
    void macFileOnAFailingDisk_data();
    void macFileOnAFailingDisk();
    void orderedMacNotStored();
    void networkOrderNotStored_data();
    void networkOrderNotStored();
    void pathsThatAreNoRegularFile_data();
    void pathsThatAreNoRegularFile();

private:
    void expectNotStored(Runtime& runtime, LinkPeer& tool, const FaultPlan& plan, const QByteArray& before);

    QTranslator m_catalog;
};

void TestSettingsEndToEnd::initTestCase()
{
    prepareTestProcess();
    initResources();
    // The runtime logs in the catalog's words.
    QVERIFY(m_catalog.load(":/zh_CN"));
    QCoreApplication::installTranslator(&m_catalog);
}

void TestSettingsEndToEnd::staticAddressOrder_data()
{
    QTest::addColumn<QStringList>("lines");
    // The address, netmask, gateway and DNS server stored; empty when the order is refused.
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("refusal");
    const QStringList valid{"192.168.1.10", "255.255.255.0", "192.168.1.1", "8.8.8.8"};
    auto with = [&valid](int index, const QString& text) {
        QStringList lines = valid;
        lines[index] = text;
        return lines;
    };
    QTest::newRow("taken") << valid << valid << QString();
    QTest::newRow("unparsable DNS stored empty")
        << with(3, "notanaddress") << with(3, QString()) << QString();
    QTest::newRow("IPv6 address")
        << with(0, "fe80::1") << QStringList()
        << translated("SettingManager", "Static address refused: %1 is not an IPv4 address").arg("fe80::1");
    QTest::newRow("netmask with holes")
        << with(1, "255.0.255.0") << QStringList()
        << translated("SettingManager", "Static address refused: netmask %1 is not an IPv4 netmask")
               .arg("255.0.255.0");
    QTest::newRow("IPv6 gateway") << with(2, "2001:db8::1") << QStringList()
                                  << translated("SettingManager",
                                                "Static address refused: gateway %1 is not an IPv4 address")
                                         .arg("2001:db8::1");
    // Forms other parsers take (octal, short, overflowing, hexadecimal, padded) are no address
    // here: taken, they would be stored as another address than the one typed.
    const char* const notAddress = "Static address refused: %1 is not an IPv4 address";
    for (const char* text :
         {"010.0.0.5", "1.2.3", "10.213.750", "0x0A000005", " 10.0.0.5", "abc", "300.1.1.1"})
        QTest::newRow(qPrintable(QStringLiteral("address '%1'").arg(text)))
            << with(0, text) << QStringList() << translated("SettingManager", notAddress).arg(text);
    const char* const notNetmask = "Static address refused: netmask %1 is not an IPv4 netmask";
    for (const char* text : {"::", "255.255.255.00"})
        QTest::newRow(qPrintable(QStringLiteral("netmask '%1'").arg(text)))
            << with(1, text) << QStringList() << translated("SettingManager", notNetmask).arg(text);
    const char* const notGateway = "Static address refused: gateway %1 is not an IPv4 address";
    for (const char* text : {"10.0.0.01", "abc"})
        QTest::newRow(qPrintable(QStringLiteral("gateway '%1'").arg(text)))
            << with(2, text) << QStringList() << translated("SettingManager", notGateway).arg(text);
    // Addresses no host has: the controller would be unreachable after the reboot.
    const char* const reserved =
        "Static address refused: %1 is no host's address (unspecified, broadcast, loopback or multicast)";
    for (const char* text : {"0.0.0.0", "255.255.255.255", "127.0.0.1", "239.20.1.98"})
        QTest::newRow(qPrintable(QStringLiteral("address %1").arg(text)))
            << with(0, text) << QStringList() << translated("SettingManager", reserved).arg(text);
    const char* const reservedGateway =
        "Static address refused: gateway %1 is no host's address (unspecified, "
        "broadcast, loopback or multicast)";
    for (const char* text : {"127.0.0.1", "230.1.1.1"})
        QTest::newRow(qPrintable(QStringLiteral("gateway %1").arg(text)))
            << with(2, text) << QStringList() << translated("SettingManager", reservedGateway).arg(text);
    QTest::newRow("netmask 0.0.0.0") << with(1, "0.0.0.0") << QStringList()
                                     << translated(
                                            "SettingManager",
                                            "Static address refused: netmask %1 takes in every address")
                                            .arg("0.0.0.0");
    QTest::newRow("octal DNS stored empty") << with(3, "010.0.0.5") << with(3, QString()) << QString();
    // Orders of host addresses that leave the rebooted controller unreachable all the same.
    const QStringList subnet{"10.0.0.5", "255.255.255.0", "10.0.0.1", "8.8.8.8"};
    auto on = [&subnet](int index, const QString& text, const QString& mask = QString()) {
        QStringList lines = subnet;
        lines[index] = text;
        if (!mask.isEmpty())
            lines[1] = mask;
        return lines;
    };
    QTest::newRow("class E address") << on(0, "240.0.0.5") << QStringList()
                                     << translated(
                                            "SettingManager",
                                            "Static address refused: %1 is in the reserved range 240.0.0.0/4")
                                            .arg("240.0.0.5");
    QTest::newRow("network address") << on(0, "10.0.0.0") << QStringList()
                                     << translated("SettingManager",
                                                   "Static address refused: %1 is the network address of %2")
                                            .arg("10.0.0.0", "10.0.0.0/24");
    QTest::newRow("gateway outside the subnet")
        << on(2, "10.0.1.1") << QStringList()
        << translated("SettingManager", "Static address refused: gateway %1 is outside the subnet %2")
               .arg("10.0.1.1", "10.0.0.0/24");
    // A /32 has no other host on its subnet, so no gateway: tools write none or 0.0.0.0.
    QTest::newRow("/32 without a gateway")
        << on(2, "", "255.255.255.255") << on(2, "", "255.255.255.255") << QString();
    QTest::newRow("/32 with gateway 0.0.0.0")
        << on(2, "0.0.0.0", "255.255.255.255") << on(2, "0.0.0.0", "255.255.255.255") << QString();
    QTest::newRow("/32 with a gateway")
        << on(1, "255.255.255.255") << QStringList()
        << translated("SettingManager", "Static address refused: gateway %1 is outside the subnet %2")
               .arg("10.0.0.1", "10.0.0.5/32");
}

// A taken order stores the four texts and the MAC and ends the runtime for the reboot; a
// refused one announces nothing, stores nothing, keeps the runtime running and says why in the
// log and in the tool's notice alike.
void TestSettingsEndToEnd::staticAddressOrder()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, stored);
    QFETCH(QString, refusal);
    const QString mac = "00:11:22:33:44:56";
    Runtime runtime;
    LinkPeer tool;
    const QByteArray macBefore = startWithTool(runtime, tool);
    QVERIFY(!macBefore.isEmpty());

    QVERIFY(tool.send(TextCommand, ("staticip\n" + lines.join('\n') + '\n' + mac).toUtf8()));
    const QString announced = translated("SocketClient", "Set ip address: %1").arg(lines.first());
    const QString reboot = translated("NetworkManager", "Reboot device");
    if (refusal.isEmpty()) {
        QVERIFY2(runtime.process().waitForFinished(20000), qPrintable(runtime.tail()));
        QCOMPARE(runtime.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(runtime.process().exitCode(), 0);
        QVERIFY2(runtime.lines().contains(quotedNotice(announced)), qPrintable(runtime.tail()));
        QVERIFY2(runtime.lines().contains(quotedNotice(reboot)), qPrintable(runtime.tail()));
        QSettings settings(runtime.settingsPath(), QSettings::IniFormat);
        QCOMPARE(settings.value("dhcp").toBool(), false);
        QCOMPARE(QStringList({settings.value("ip").toString(), settings.value("mask").toString(),
                              settings.value("gateway").toString(), settings.value("dns").toString()}),
                 stored);
        QCOMPARE(fileContents(runtime.macPath()), mac.toUtf8());
        return;
    }
    expectRefused(runtime, tool, refusal);
    if (QTest::currentTestFailed())
        return;
    // Nothing announced, nothing stored.
    QVERIFY2(!runtime.lines().contains(quotedNotice(announced)), qPrintable(runtime.tail()));
    QVERIFY2(!runtime.lines().contains(quotedNotice(reboot)), qPrintable(runtime.tail()));
    QSettings settings(runtime.settingsPath(), QSettings::IniFormat);
    QVERIFY(!settings.contains("dhcp"));
    QVERIFY(!settings.contains("ip"));
    QCOMPARE(fileContents(runtime.macPath()), macBefore);
}

void TestSettingsEndToEnd::orderTextsAreReadAsSent_data()
{
    QTest::addColumn<QByteArray>("order");
    // The refusal in the log and the tool's notice; empty when the order is taken.
    QTest::addColumn<QString>("refusal");
    QTest::newRow("CR LF line ends")
        << QByteArray(
               "staticip\r\n192.168.1.10\r\n255.255.255.0\r\n192.168.1.1\r\n8.8.8.8\r\n00:11:22:33:44:56")
        << QString();
    QTest::newRow("the MAC line left out")
        << QByteArray("staticip\n192.168.1.10\n255.255.255.0\n192.168.1.1\n8.8.8.8")
        << translated("SocketClient", "Static address refused: the order has %1 lines where %2 are needed "
                                      "(staticip, address, netmask, gateway, DNS server, MAC)")
               .arg(5)
               .arg(6);
    QTest::newRow("a zero byte")
        << QByteArray("staticip\n192.168.1.10\n255.255.255.0\n192.168.1.1\0\n8.8.8.8\n00:11:22:33:44:56", 74)
        << translated("SettingManager", "Static address refused: gateway %1 is not an IPv4 address")
               .arg("192.168.1.1\\x00");
    QTest::newRow("a CR inside a line")
        << QByteArray("staticip\n192.168.1.10\n255.255.255.0\r\r\n192.168.1.1\n8.8.8.8\n00:11:22:33:44:56")
        << translated("SettingManager", "Static address refused: netmask %1 is not an IPv4 netmask")
               .arg("255.255.255.0\\r");
}

// Orders as tools write them: CR LF lines are taken; a wrong count of lines and a hidden byte
// are refused with a reason that shows what came.
void TestSettingsEndToEnd::orderTextsAreReadAsSent()
{
    QFETCH(QByteArray, order);
    QFETCH(QString, refusal);
    Runtime runtime;
    LinkPeer tool;
    QVERIFY(!startWithTool(runtime, tool).isEmpty());
    QVERIFY(tool.send(TextCommand, order));
    if (refusal.isEmpty()) {
        QVERIFY2(runtime.process().waitForFinished(20000), qPrintable(runtime.tail()));
        QSettings settings(runtime.settingsPath(), QSettings::IniFormat);
        QCOMPARE(QStringList({settings.value("ip").toString(), settings.value("mask").toString(),
                              settings.value("gateway").toString(), settings.value("dns").toString()}),
                 QStringList({"192.168.1.10", "255.255.255.0", "192.168.1.1", "8.8.8.8"}));
        QCOMPARE(fileContents(runtime.macPath()), QByteArray("00:11:22:33:44:56"));
        return;
    }
    expectRefused(runtime, tool, refusal);
    QVERIFY(!QSettings(runtime.settingsPath(), QSettings::IniFormat).contains("ip"));
}

// DHCP is taken and the runtime reboots for it; the MAC that is none is left out and logged.
void TestSettingsEndToEnd::dhcpOrderWithInvalidMac()
{
    Runtime runtime;
    LinkPeer tool;
    const QByteArray macBefore = startWithTool(runtime, tool);
    QVERIFY(!macBefore.isEmpty());

    QVERIFY(tool.send(TextCommand, "dhcp\n00:11:22:33:44"));
    expectMacRefusedAndReboot(runtime,
                              translated("SettingManager", "MAC address refused: %1 is not six pairs of "
                                                           "hexadecimal digits separated by colons")
                                  .arg("00:11:22:33:44"),
                              macBefore);
    QCOMPARE(QSettings(runtime.settingsPath(), QSettings::IniFormat).value("dhcp").toString(),
             QString("true"));
}

void TestSettingsEndToEnd::rebootNoticeReachesEveryTool_data()
{
    QTest::addColumn<QByteArray>("order");
    // The notice's kind and the context of its text.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("context");
    QTest::newRow("static address")
        << QByteArray("staticip\n192.168.1.10\n255.255.255.0\n192.168.1.1\n8.8.8.8\n00:11:22:33:44:56") << 1
        << "NetworkManager";
    QTest::newRow("DHCP") << QByteArray("dhcp") << 1 << "NetworkManager";
    QTest::newRow("reboot") << QByteArray("reboot") << 2 << "SocketClient";
}

// The runtime ends for the reboot only after every monitoring tool has the notice that says
// so, the tool that gave the order and the others alike.
void TestSettingsEndToEnd::rebootNoticeReachesEveryTool()
{
    QFETCH(QByteArray, order);
    QFETCH(int, kind);
    QFETCH(QString, context);
    Runtime runtime;
    LinkPeer tools[4];
    QVERIFY(!startWithTool(runtime, tools[0]).isEmpty());
    for (int i = 1; i < 4; ++i) {
        QVERIFY(connectTool(tools[i], 10050 + i));
        QVERIFY(!answerTo(tools[i], "datetime?", "datetime:").isEmpty());
    }

    QVERIFY(tools[0].send(TextCommand, order));
    const QByteArray reboot = char(kind) + translated(qPrintable(context), "Reboot device").toUtf8();
    for (LinkPeer* peer : {&tools[0], &tools[1], &tools[2], &tools[3]}) {
        const QByteArray notice = peer->waitFor(
            [&reboot](const QByteArray& p) {
                return LinkPeer::isCommand(p, NoticeCommand) && p.mid(1) == reboot;
            },
            20000);
        QVERIFY2(!notice.isEmpty(), qPrintable(runtime.tail()));
    }
    QVERIFY2(runtime.process().waitForFinished(20000), qPrintable(runtime.tail()));
    QCOMPARE(runtime.process().exitCode(), 0);
}

QString listenCut(int refused, const QString& first)
{
    return quotedNotice(
        translated("NetworkManager",
                   "Listened controllers are limited to %1: %2 more addresses refused, from %3 on")
            .arg(ListenBound)
            .arg(refused)
            .arg(first));
}

QStringList listening(LinkPeer& tool)
{
    const QByteArray answer = answerTo(tool, "listening?", "listening:");
    return QString::fromUtf8(answer.mid(1 + int(qstrlen("listening:")))).split('\n');
}

// An order carrying a thousand addresses makes no more listeners than the bound allows: the
// rest is refused, logged and not stored; a stored list longer than the bound is cut at start.
// The listened addresses are on the loopback, where the runtime's own server answers them.
void TestSettingsEndToEnd::listenedControllersAreBounded()
{
    auto runtime = std::make_unique<Runtime>();
    QVERIFY(runtime->start());
    auto tool = std::make_unique<LinkPeer>();
    QVERIFY(connectTool(*tool));
    QVERIFY(!answerTo(*tool, "datetime?", "datetime:").isEmpty());
    const qint64 pid = runtime->process().processId();
    const int threadsBefore = holdingsOf(pid).threads;

    // Texts that are no address first (they take no place), then each address twice and once
    // more written otherwise: one listener per address, and only for the first ones.
    const QStringList addresses = loopbackAddresses(0, 1000);
    QStringList ordered;
    for (int i = 0; i < 100; ++i)
        ordered << QStringLiteral("controller-%1").arg(i) << "0" + addresses.at(i);
    ordered += addresses;
    ordered += addresses;
    ordered << "::ffff:" + addresses.first();
    const QByteArray answer =
        answerTo(*tool, ("listenstatus?\n" + ordered.join('\n')).toUtf8(), "listenstatus:");
    QVERIFY(!answer.isEmpty());
    const QString junkRefused =
        translated("NetworkManager",
                   "Listened controllers: %1 texts that are no IPv4 or IPv6 address refused, "
                   "from %2 on")
            .arg(200)
            .arg("controller-0");
    QVERIFY2(runtime->waitForLine(quotedNotice(junkRefused), 10000), qPrintable(runtime->tail()));
    QVERIFY2(runtime->waitForLine(listenCut(1000 - ListenBound, addresses.at(ListenBound)), 10000),
             qPrintable(runtime->tail()));
    // Each listener has a thread, and its connection to this runtime one more here.
    QTRY_VERIFY2_WITH_TIMEOUT(
        holdingsOf(pid).threads <= threadsBefore + 2 * ListenBound + 8,
        qPrintable(
            QStringLiteral("%1 threads before, %2 after").arg(threadsBefore).arg(holdingsOf(pid).threads)),
        15000);
    // The status comes back for the addresses taken only.
    QStringList taken = addresses.mid(0, ListenBound);
    std::sort(taken.begin(), taken.end());
    QCOMPARE(listenStatusOf(answer).keys(), taken);
    QCOMPARE(listening(*tool), addresses.mid(0, ListenBound));
    QCOMPARE(QSettings(runtime->settingsPath(), QSettings::IniFormat).value("listen").toStringList(),
             addresses.mid(0, ListenBound));
    QCOMPARE(runtime->process().state(), QProcess::Running);
    tool.reset();
    runtime.reset();

    // A store written before the bound, with more entries than it allows.
    runtime = std::make_unique<Runtime>();
    const QStringList stored = loopbackAddresses(2000, ListenBound + 36);
    QSettings(runtime->settingsPath(), QSettings::IniFormat).setValue("listen", stored);
    QVERIFY(runtime->start());
    QVERIFY2(runtime->waitForLine(listenCut(36, stored.at(ListenBound)), 20000), qPrintable(runtime->tail()));
    tool = std::make_unique<LinkPeer>();
    QVERIFY(connectTool(*tool));
    QCOMPARE(listening(*tool), stored.mid(0, ListenBound));
    QCOMPARE(QSettings(runtime->settingsPath(), QSettings::IniFormat).value("listen").toStringList(),
             stored.mid(0, ListenBound));
}

void TestSettingsEndToEnd::missingSerialDeviceIsLogged()
{
    Runtime runtime;
    const QString device = "/dev/yv-no-such-serial-line";
    QSettings(runtime.settingsPath(), QSettings::IniFormat).setValue("serialport", device);
    QVERIFY(runtime.start());
    const QString line =
        translated("SerialPortWorker", "serial configuration line: cannot open %1").arg(device);
    QVERIFY2(runtime.waitForLine(line, 20000), qPrintable(runtime.tail()));
}

void TestSettingsEndToEnd::staticOrderWithoutValidMac_data()
{
    QTest::addColumn<QByteArray>("macLine");
    QTest::addColumn<QString>("shown");
    QTest::newRow("five pairs") << QByteArray("00:11:22:33:44") << "00:11:22:33:44";
    QTest::newRow("a zero byte") << QByteArray("00:11:22:33:44:55\0", 18) << "00:11:22:33:44:55\\x00";
    QTest::newRow("empty") << QByteArray() << QString();
}

// The static order is taken and the old MAC kept, as for DHCP: the MAC line that is none is
// refused in the log and the tools' notice.
void TestSettingsEndToEnd::staticOrderWithoutValidMac()
{
    QFETCH(QByteArray, macLine);
    QFETCH(QString, shown);
    Runtime runtime;
    LinkPeer tool;
    const QByteArray macBefore = startWithTool(runtime, tool);
    QVERIFY(!macBefore.isEmpty());

    QVERIFY(
        tool.send(TextCommand, "staticip\n192.168.1.10\n255.255.255.0\n192.168.1.1\n8.8.8.8\n" + macLine));
    const QString refusal =
        shown.isEmpty()
            ? translated("SettingManager", "MAC address refused: the MAC line is empty")
            : translated("SettingManager",
                         "MAC address refused: %1 is not six pairs of hexadecimal digits separated by colons")
                  .arg(shown);
    expectMacRefusedAndReboot(runtime, refusal, macBefore);
    QCOMPARE(QSettings(runtime.settingsPath(), QSettings::IniFormat).value("ip").toString(),
             QString("192.168.1.10"));
}

// A tool that asks for the settings on the notice hears the number the notice announced.
void TestSettingsEndToEnd::systemNumberNoticeFollowsTheChange()
{
    Runtime runtime;
    LinkPeer tool;
    QVERIFY(!startWithTool(runtime, tool).isEmpty());
    for (int number = 2; number < 22; ++number) {
        QVERIFY(tool.send(TextCommand, "sysnum\n" + QByteArray::number(number)));
        QVERIFY2(numberAnnounced(tool), qPrintable(runtime.tail()));
        const QString info = networkInfo(tool);
        QVERIFY2(info.startsWith(QStringLiteral("dhcp_")) &&
                     info.contains(QStringLiteral("_%1\n").arg(number)),
                 qPrintable(info));
    }
    QCOMPARE(QSettings(runtime.settingsPath(), QSettings::IniFormat).value("systemNum").toInt(), 21);
}

void TestSettingsEndToEnd::settingsSaveFails_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("nth");
    QTest::addColumn<int>("times");
    QTest::addColumn<QString>("error");
    // Every call of the operation from the first fails while the fault is on; the second open
    // of a save is its temporary file's (the first reads the file it replaces).
    for (const char* op : {"open", "read", "write", "fsync", "rename"}) {
        for (const char* error : {"EIO", "ENOSPC", "EMFILE"})
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(op, error))) << op << 1 << 0 << error;
    }
    // Half of each write is written and the rest after it.
    QTest::newRow("write SHORT") << "write" << 1 << 0 << "SHORT";
    QTest::newRow("second open EIO") << "open" << 2 << 1 << "EIO";
    QTest::newRow("second open EMFILE") << "open" << 2 << 1 << "EMFILE";
}

// A sysnum order whose save fails at any step: the tool and the log are told it was not
// stored, the settings file stays byte for byte, nothing is left beside it, the runtime goes on
// with the old number; once the fault stops the same order is stored, and a restart reads it
// with every other setting.
void TestSettingsEndToEnd::settingsSaveFails()
{
    QFETCH(QString, op);
    QFETCH(int, nth);
    QFETCH(int, times);
    QFETCH(QString, error);
    Runtime runtime;
    const QByteArray before = storedSettings(runtime.settingsPath());
    FaultPlan plan = settingsFault(runtime, op, error);
    plan.nth = nth;
    plan.times = times;
    plan.switchPath = runtime.path("tmp/fault-on");
    QVERIFY(runtime.startWithFaults(plan));
    LinkPeer tool;
    QVERIFY(connectTool(tool));
    QVERIFY2(networkInfo(tool).startsWith(QString(StoredInfo) + "5\n"), qPrintable(runtime.tail()));

    QVERIFY(writeFile(plan.switchPath, QByteArray()));
    QVERIFY(tool.send(TextCommand, "sysnum\n9"));
    if (error == "SHORT") {
        // A short count is no failure: the rest is written on, and the order stored whole.
        QVERIFY2(numberAnnounced(tool), qPrintable(runtime.tail()));
        QFile::remove(plan.switchPath);
        QVERIFY(!injectedFaults(plan.logPath).isEmpty());
    } else {
        expectNotStored(runtime, tool, plan, before);
        if (QTest::currentTestFailed())
            return;
        // The fault has stopped: the order is stored, announced and in force.
        QVERIFY(tool.send(TextCommand, "sysnum\n9"));
        QVERIFY2(numberAnnounced(tool), qPrintable(runtime.tail()));
    }
    QVERIFY(networkInfo(tool).startsWith(QString(StoredInfo) + "9\n"));
    QVERIFY(runtime.stop());
    QCOMPARE(leftovers(runtime.settingsPath()), QStringList());

    QVERIFY(runtime.start());
    LinkPeer again;
    QVERIFY(connectTool(again));
    QVERIFY2(networkInfo(again).startsWith(QString(StoredInfo) + "9\n"), qPrintable(runtime.tail()));
    QCOMPARE(listening(again), QStringList{"127.0.0.9"});
    const QSettings stored(runtime.settingsPath(), QSettings::IniFormat);
    QCOMPARE(stored.value("serialport").toString(), QString("/dev/yv-no-such-serial-line"));
}

// The save failed: the tool and the log told once, the file byte for byte as it was with
// nothing left beside it, the old number in force.
void TestSettingsEndToEnd::expectNotStored(Runtime& runtime, LinkPeer& tool, const FaultPlan& plan,
                                           const QByteArray& before)
{
    const NoticePattern notStored = patternOf(
        translated("NetworkManager", "System number %1 not stored: the controller keeps number %2 (%3)")
            .arg(9)
            .arg(5));
    const QString notice = waitForNotice(tool, notStored);
    QFile::remove(plan.switchPath);
    QVERIFY2(!notice.isEmpty(), qPrintable(runtime.tail()));
    QVERIFY2(notice.contains(runtime.settingsPath()), qPrintable(notice));
    const QStringList faults = injectedFaults(plan.logPath);
    QVERIFY(!faults.isEmpty());
    for (const QString& fault : faults)
        QVERIFY2(fault.startsWith(plan.op + ' ') && fault.contains("master.conf"), qPrintable(fault));
    QCOMPARE(fileContents(runtime.settingsPath()), before);
    QCOMPARE(leftovers(runtime.settingsPath()), QStringList());
    QVERIFY2(networkInfo(tool).startsWith(QString(StoredInfo) + "5\n"), qPrintable(runtime.tail()));
    QVERIFY(runtime.waitForLine(quotedNotice(notice), 10000));
    QCOMPARE(linesSaying(runtime, notice), 1);
    QVERIFY(!runtime.lines().contains(quotedNotice(translated("NetworkManager", "Set system number"))));
}

void TestSettingsEndToEnd::settingsFileUnreadableAtStart_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("error");
    QTest::newRow("read EIO") << "read"
                              << "EIO";
    QTest::newRow("open EIO") << "open"
                              << "EIO";
    QTest::newRow("open EMFILE") << "open"
                                 << "EMFILE";
}

// One failed read at start: the runtime runs on the defaults, says so once, and leaves the
// file byte for byte (the listened controllers it could not read are not written back); an
// order later changes only its own key in it.
void TestSettingsEndToEnd::settingsFileUnreadableAtStart()
{
    QFETCH(QString, op);
    QFETCH(QString, error);
    Runtime runtime;
    const QByteArray before = storedSettings(runtime.settingsPath());
    const FaultPlan plan = settingsFault(runtime, op, error);
    QVERIFY(runtime.startWithFaults(plan));
    LinkPeer tool;
    QVERIFY(connectTool(tool));
    const QString info = networkInfo(tool);
    QVERIFY2(info.startsWith("dhcp_") && info.contains("_1\n"), qPrintable(info));
    QCOMPARE(injectedFaults(plan.logPath).size(), 1);
    const NoticePattern unread = patternOf(
        translated("SettingManager", "Settings file %1 could not be read: this run uses the default settings "
                                     "and leaves the file as it is (%2)")
            .arg(runtime.settingsPath()));
    const QStringList said = runtime.lines().filter(unread.before);
    QCOMPARE(said.size(), 1);
    QVERIFY(unread.matches(said.first()));
    QVERIFY(!answerTo(tool, "datetime?", "datetime:").isEmpty());
    QCOMPARE(fileContents(runtime.settingsPath()), before);

    // The disk reads again: an order changes its own key over what the file holds.
    QVERIFY(tool.send(TextCommand, "sysnum\n9"));
    QVERIFY2(numberAnnounced(tool), qPrintable(runtime.tail()));
    QVERIFY(runtime.stop());
    const QSettings stored(runtime.settingsPath(), QSettings::IniFormat);
    QCOMPARE(stored.value("systemNum").toInt(), 9);
    QCOMPARE(stored.value("ip").toString(), QString("10.0.0.5"));
    QCOMPARE(stored.value("dhcp").toBool(), false);
    QCOMPARE(stored.value("listen").toStringList(), QStringList{"127.0.0.9"});
}

void TestSettingsEndToEnd::macFileOnAFailingDisk_data()
{
    QTest::addColumn<QByteArray>("kept");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("error");
    // The start of the log line it gives; none for a kept file, which a start never writes.
    QTest::addColumn<QString>("said");
    const QString unwritten = "MAC file %1 could not be written: %2";
    QTest::newRow("first start, write ENOSPC") << QByteArray() << "write"
                                               << "ENOSPC" << unwritten;
    QTest::newRow("first start, fsync EIO") << QByteArray() << "fsync"
                                            << "EIO" << unwritten;
    QTest::newRow("first start, rename ENOSPC") << QByteArray() << "rename"
                                                << "ENOSPC" << unwritten;
    QTest::newRow("kept, write ENOSPC") << QByteArray("00:11:22:33:44:55") << "write"
                                        << "ENOSPC" << QString();
    QTest::newRow("kept, read EIO")
        << QByteArray("00:11:22:33:44:55") << "read"
        << "EIO"
        << "MAC file %1 could not be read: this run uses %2 and leaves the file as it is (%3)";
}

// A MAC file that cannot be written at start is never left empty (the next start makes one),
// and one that cannot be read is left as it is.
void TestSettingsEndToEnd::macFileOnAFailingDisk()
{
    QFETCH(QByteArray, kept);
    QFETCH(QString, op);
    QFETCH(QString, error);
    QFETCH(QString, said);
    Runtime runtime;
    if (!kept.isEmpty())
        QVERIFY(writeFile(runtime.macPath(), kept));
    FaultPlan plan;
    plan.file = "mac";
    plan.op = op;
    plan.times = 0;
    plan.error = error;
    plan.logPath = runtime.path("tmp/faults.log");
    QVERIFY(runtime.startWithFaults(plan));
    LinkPeer tool;
    QVERIFY(connectTool(tool));
    QVERIFY(!answerTo(tool, "datetime?", "datetime:").isEmpty());
    QVERIFY(runtime.stop());
    if (kept.isEmpty())
        QVERIFY2(!QFileInfo::exists(runtime.macPath()), fileContents(runtime.macPath()).constData());
    else
        QCOMPARE(fileContents(runtime.macPath()), kept);
    QCOMPARE(leftovers(runtime.macPath()), QStringList());
    if (!said.isEmpty()) {
        QVERIFY(!injectedFaults(plan.logPath).isEmpty());
        const QString start = translated("SettingManager", qPrintable(said)).arg(runtime.macPath());
        QCOMPARE(runtime.lines().filter(start.left(start.indexOf("%"))).size(), 1);
    }
    if (!kept.isEmpty())
        return;
    // The next start, on a sound disk, makes the MAC and keeps it.
    QVERIFY(runtime.start());
    LinkPeer again;
    QVERIFY(connectTool(again));
    QVERIFY(!answerTo(again, "datetime?", "datetime:").isEmpty());
    QCOMPARE(fileContents(runtime.macPath()).left(9), QByteArray("08:90:00:"));
}

// A static order whose MAC cannot be written is stored and reboots with the old MAC, said so.
void TestSettingsEndToEnd::orderedMacNotStored()
{
    Runtime runtime;
    LinkPeer tool;
    FaultPlan plan;
    plan.file = "mac";
    plan.op = "fsync";
    plan.times = 0;
    plan.switchPath = runtime.path("tmp/fault-on");
    plan.logPath = runtime.path("tmp/faults.log");
    QVERIFY(runtime.startWithFaults(plan));
    QVERIFY(connectTool(tool));
    QVERIFY(!answerTo(tool, "datetime?", "datetime:").isEmpty());
    const QByteArray macBefore = fileContents(runtime.macPath());
    QVERIFY(!macBefore.isEmpty());

    QVERIFY(writeFile(plan.switchPath, QByteArray()));
    QVERIFY(tool.send(TextCommand,
                      "staticip\n192.168.1.10\n255.255.255.0\n192.168.1.1\n8.8.8.8\n00:11:22:33:44:56"));
    const QString notice = waitForNotice(
        tool,
        patternOf(translated("NetworkManager", "MAC address %1 not stored: the controller keeps its MAC (%2)")
                      .arg("00:11:22:33:44:56")));
    QVERIFY2(!notice.isEmpty(), qPrintable(runtime.tail()));
    QVERIFY2(runtime.process().waitForFinished(20000), qPrintable(runtime.tail()));
    QVERIFY(runtime.waitForLine(quotedNotice(notice), 10000));
    QCOMPARE(linesSaying(runtime, notice), 1);
    QVERIFY(runtime.lines().contains(quotedNotice(translated("NetworkManager", "Reboot device"))));
    QVERIFY(!injectedFaults(plan.logPath).isEmpty());
    QCOMPARE(fileContents(runtime.macPath()), macBefore);
    QCOMPARE(QSettings(runtime.settingsPath(), QSettings::IniFormat).value("ip").toString(),
             QString("192.168.1.10"));
}

void TestSettingsEndToEnd::networkOrderNotStored_data()
{
    QTest::addColumn<QByteArray>("order");
    // What the order would have said once stored.
    QTest::addColumn<QString>("taken");
    QTest::newRow("static address")
        << QByteArray("staticip\n192.168.1.10\n255.255.255.0\n192.168.1.1\n8.8.8.8\n00:11:22:33:44:56")
        << translated("SocketClient", "Set ip address: %1").arg("192.168.1.10");
    QTest::newRow("DHCP") << QByteArray("dhcp\n00:11:22:33:44:56")
                          << translated("SocketClient", "Change to DHCP mode");
    QTest::newRow("listened controllers") << QByteArray("listenstatus?\n127.0.0.7\n127.0.0.8") << QString();
}

// A network order whose settings cannot be stored changes nothing and reboots nothing: the
// tools are told, the runtime serves on with the old settings, the files stay as they were.
void TestSettingsEndToEnd::networkOrderNotStored()
{
    QFETCH(QByteArray, order);
    QFETCH(QString, taken);
    Runtime runtime;
    const QByteArray before = storedSettings(runtime.settingsPath());
    FaultPlan plan = settingsFault(runtime, "rename", "ENOSPC");
    plan.times = 0;
    QVERIFY(runtime.startWithFaults(plan));
    LinkPeer tool;
    QVERIFY(connectTool(tool));
    QVERIFY(!answerTo(tool, "datetime?", "datetime:").isEmpty());
    const QByteArray macBefore = fileContents(runtime.macPath());

    QVERIFY(tool.send(TextCommand, order));
    const bool listen = order.startsWith("listenstatus?");
    const QString notice = waitForNotice(
        tool,
        patternOf(listen
                      ? translated("NetworkManager", "Listened controllers not stored: nothing changes (%1)")
                      : translated("NetworkManager", "Network settings not stored: nothing changes and "
                                                     "the controller does not reboot (%1)")));
    QVERIFY2(!notice.isEmpty(), qPrintable(runtime.tail()));
    QVERIFY2(notice.contains(runtime.settingsPath()), qPrintable(notice));
    QVERIFY(runtime.waitForLine(quotedNotice(notice), 10000));
    QCOMPARE(linesSaying(runtime, notice), 1);
    QVERIFY(!injectedFaults(plan.logPath).isEmpty());
    QVERIFY2(networkInfo(tool).startsWith(QString(StoredInfo) + "5\n"), qPrintable(runtime.tail()));
    QCOMPARE(runtime.process().state(), QProcess::Running);
    QVERIFY(!runtime.lines().contains(quotedNotice(translated("NetworkManager", "Reboot device"))));
    QCOMPARE(fileContents(runtime.settingsPath()), before);
    QCOMPARE(fileContents(runtime.macPath()), macBefore);
    QCOMPARE(leftovers(runtime.settingsPath()), QStringList());
    // Nothing said the order was taken, and the listened controllers are the stored ones.
    if (!taken.isEmpty())
        QVERIFY2(!runtime.lines().contains(quotedNotice(taken)), qPrintable(runtime.tail()));
    QCOMPARE(listening(tool), QStringList{"127.0.0.9"});
}

void TestSettingsEndToEnd::pathsThatAreNoRegularFile_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("kind");
    for (const char* which : {"settings", "mac", "program", "program argument"}) {
        for (const char* kind : {"fifo", "link"}) {
            if (QString(which) == "program argument" && QString(kind) == "link")
                continue;
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(which, kind))) << which << kind;
        }
    }
}

// A FIFO or a link where the settings, the MAC or the program should be: the runtime starts
// without waiting on it, says so, and a write replaces the link or FIFO itself, never what a
// link points to.
void TestSettingsEndToEnd::pathsThatAreNoRegularFile()
{
    QFETCH(QString, which);
    QFETCH(QString, kind);
    Runtime runtime;
    const QString outside = runtime.path("home/outside");
    const QByteArray outsideBytes = storedSettings(outside);
    QString path = runtime.settingsPath();
    QString said =
        translated("SettingManager", "Settings file %1 is not a regular file: it is read as absent, "
                                     "and the next change replaces it");
    QStringList arguments;
    if (which == "mac") {
        path = runtime.macPath();
        said = translated("SettingManager",
                          "MAC file %1 is not a regular file: it is read as absent and replaced");
    } else if (which.startsWith("program")) {
        path = which == "program" ? runtime.dataFolder() + "/program.yobj" : runtime.path("cwd/room.yobj");
        if (which != "program")
            arguments << path;
        said = translated("ExecManager",
                          "Program object %1 is not a regular file: the runtime runs without a program");
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QFile::link(outside, path));
    QVERIFY(runtime.start(arguments));
    QVERIFY2(runtime.waitForLine(said.arg(path), 30000), qPrintable(runtime.tail()));
    LinkPeer tool;
    QVERIFY(connectTool(tool));
    QVERIFY(!answerTo(tool, "datetime?", "datetime:").isEmpty());
    QCOMPARE(runtime.lines().count(said.arg(path)), 1);
    if (which == "settings") {
        QVERIFY2(networkInfo(tool).startsWith("dhcp_"), qPrintable(runtime.tail()));
        QVERIFY(tool.send(TextCommand, "sysnum\n9"));
        QVERIFY2(numberAnnounced(tool), qPrintable(runtime.tail()));
    }
    QVERIFY(runtime.stop());
    QCOMPARE(fileContents(outside), outsideBytes);
    if (which == "settings") {
        QVERIFY(isRegularFile(path));
        QCOMPARE(QSettings(path, QSettings::IniFormat).value("systemNum").toInt(), 9);
    } else if (which == "mac") {
        QVERIFY(isRegularFile(path));
        QCOMPARE(fileContents(path).left(9), QByteArray("08:90:00:"));
    }
}

QTEST_GUILESS_MAIN(TestSettingsEndToEnd)
#include "tst_settingsend2end.moc"
