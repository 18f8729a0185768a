// Settings ordered over TCP 6139 to a real yvcontrol: static address orders that are taken
// (stored, then the reboot) or refused (nothing stored, no reboot, the refusal said), the bound
// on listened controllers, and the serial line's missing device in the log.

#include "resources/resources.h"
#include "tests/common/contextfixture.h"
#include "tests/common/linkpeer.h"
#include "tests/common/processholdings.h"
#include "tests/host/runtimetestsupport.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QSettings>
#include <QTranslator>
#include <QtTest>

#include <memory>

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
    bool start()
    {
        m_sandbox.prepare(m_process);
        m_process.start(QStringLiteral(YVCONTROL_PATH), QStringList());
        return m_process.waitForStarted(30000);
    }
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

private:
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
    QVERIFY2(runtime.process().waitForFinished(20000), qPrintable(runtime.tail()));
    QCOMPARE(runtime.process().exitCode(), 0);
    const QString refusal =
        translated("SettingManager",
                   "MAC address refused: %1 is not six pairs of hexadecimal digits separated by colons")
            .arg("00:11:22:33:44");
    QVERIFY2(runtime.lines().contains(quotedNotice(refusal)), qPrintable(runtime.tail()));
    QVERIFY2(runtime.lines().contains(quotedNotice(translated("NetworkManager", "Reboot device"))),
             qPrintable(runtime.tail()));
    QCOMPARE(QSettings(runtime.settingsPath(), QSettings::IniFormat).value("dhcp").toString(),
             QString("true"));
    QCOMPARE(fileContents(runtime.macPath()), macBefore);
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

QTEST_GUILESS_MAIN(TestSettingsEndToEnd)
#include "tst_settingsend2end.moc"
