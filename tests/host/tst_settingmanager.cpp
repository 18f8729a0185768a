/*
 * Checks SettingManager from both sides: what the object answers, and what it leaves in the
 * settings store and the MAC file. A typical test prepares those two files, constructs a
 * SettingManager, calls one setter or order, then reads the object and the files back. The files
 * are the only state handed from one object to the next, so init() removes both before every test
 * and data row. The parsers for the route table, resolv.conf, order lines and small files are
 * static and are tested on plain input, without an object.
 */
#include "host/configmanager.h"
#include "host/execmanager.h"
#include "host/settingmanager.h"
#include "host/settingsfile.h"
#include "model/texthelpers.h"

#include <QNetworkInterface>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

// QTest::addColumn and QFETCH carry values in a QVariant, so this type must be declared before
// rebootHookOnlyLogs can use it as a column.
Q_DECLARE_METATYPE(SettingManager::PlatformCommand)

namespace {
QString macFilePath()
{
    return ExecManager::dataFolder() + QStringLiteral("/mac");
}

// A file that cannot be opened reads as "<missing>", so a failed comparison tells an absent file
// from an empty one.
QByteArray macFileContents()
{
    QFile file(macFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The state of a controller that never ran: no settings store, no MAC file.
void forgetEverything()
{
    QFile::remove(SettingsFile::defaultPath());
    QFile::remove(macFilePath());
}

// Tests call this before they construct a SettingManager, so that the object starts from these
// values.
void store(const QVariantMap& values)
{
    QString error;
    QVERIFY2(SettingsFile::write(SettingsFile::defaultPath(), values, &error), qPrintable(error));
}

// The settings file as it is now (QSettings of this process could answer from what it read
// before).
QVariantMap stored()
{
    return SettingsFile::read(SettingsFile::defaultPath()).values;
}

// The folder is made first, as QFile creates files but no folders. The file is opened without text
// mode so that a line end in a test row reaches the disk unchanged, and the QFile closes at the
// end of the scope, so the bytes are there when the caller goes on.
void writeMacFile(const QByteArray& contents)
{
    QDir().mkpath(ExecManager::dataFolder());
    QFile file(macFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

// What the controller's MAC reads as when the stored one is unusable.
QString eth0Mac()
{
    // The text is not trimmed: sysfs ends the address with a line feed, and the comparison expects
    // macAddress() to return it too. On a machine without eth0 both sides must give the all-zero
    // address.
    QFile file("/sys/class/net/eth0/address");
    return file.open(QIODevice::ReadOnly | QIODevice::Text) ? QString::fromLatin1(file.readAll())
                                                            : QStringLiteral("00:00:00:00:00:00");
}

// First line of a table laid out like /proc/net/route. The parser skips the first line whatever it
// holds, so rows put this one in front of the lines they want read.
const char* const RouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
} // namespace

// Qt Test runs the private slots in the order declared here: initTestCase() once, init() before
// each test and again before each data row. A slot ending in _data fills the table for the slot of
// the same name, so the two must be renamed together.
class TestSettingManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void firstStart();
    void storedStaticSettings();
    void systemNumberFromStore_data();
    void systemNumberFromStore();
    void setSystemNumber();
    void generatedMac_data();
    void generatedMac();
    void macFileKeepsTheMacAcrossStarts();
    void unusableStoredMacReadsTheInterface_data();
    void unusableStoredMacReadsTheInterface();
    void setMacAddress_data();
    void setMacAddress();
    void makeStaticIp_data();
    void makeStaticIp();
    void staticOrderThatStrandsIsRefused_data();
    void staticOrderThatStrandsIsRefused();
    void orderLines();
    void makeDhcp();
    void networkInfoWithStaticSettings();
    void liveValuesWithDhcp();
    void gatewayFromRouteTable_data();
    void gatewayFromRouteTable();
    void nameserverFromResolvConf_data();
    void nameserverFromResolvConf();
    void smallFilesAreReadBounded_data();
    void smallFilesAreReadBounded();
    void procFilesAndMissingFiles();
    void requestsAreOneWay();
    void rebootHookOnlyLogs_data();
    void rebootHookOnlyLogs();
};

void TestSettingManager::initTestCase()
{
    // Must come before init() first deletes files: from here on QStandardPaths answers with its
    // test locations instead of the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName("yelvant");
    QCoreApplication::setApplicationName("master");
    // networkInfoWithStaticSettings() expects this version as the second line of the network info,
    // so change both together.
    QCoreApplication::setApplicationVersion("2.3.15.008");
}

void TestSettingManager::init()
{
    forgetEverything();
}

void TestSettingManager::firstStart()
{
    SettingManager settings;
    QVERIFY(settings.isDhcp());
    QCOMPARE(settings.netmask(), QString("255.255.255.0"));
    QCOMPARE(settings.systemNumber(), 1);
    QVERIFY(!settings.rebootRequested());
    QVERIFY(!settings.restartRequested());
    const QString mac = settings.macAddress();
    // The prefix is fixed and the last three pairs vary, so only their form is checked. \z accepts
    // nothing after the last digit, whereas $ would let a final line feed through.
    QVERIFY2(QRegularExpression("\\A08:90:00(:[0-9a-f]{2}){3}\\z").match(mac).hasMatch(), qPrintable(mac));
    // Written at once, without a line end, so the MAC stays the same from the first start on.
    QCOMPARE(macFileContents(), mac.toUtf8());
}

void TestSettingManager::storedStaticSettings()
{
    // Only the mode is stored, so the four addresses below are the defaults that static mode falls
    // back to.
    store({{"dhcp", false}});
    SettingManager settings;
    QVERIFY(!settings.isDhcp());
    QCOMPARE(settings.ipAddress(), QString("192.168.1.2"));
    QCOMPARE(settings.netmask(), QString("255.255.255.0"));
    QCOMPARE(settings.gateway(), QString("192.168.1.1"));
    QCOMPARE(settings.dns(), QString("192.168.1.1"));
}

// The number read is at least 1, and 1 also stands in for whatever is not a whole number: "2.5"
// gives 1, not a rounded 2 or 3. Digits stored as text count as the number.
void TestSettingManager::systemNumberFromStore_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("number");
    QTest::newRow("7") << QVariant(7) << 7;
    QTest::newRow("7 as text") << QVariant("7") << 7;
    QTest::newRow("0") << QVariant(0) << 1;
    QTest::newRow("negative") << QVariant(-12) << 1;
    QTest::newRow("not a number") << QVariant("seven") << 1;
    QTest::newRow("fraction") << QVariant("2.5") << 1;
}

void TestSettingManager::systemNumberFromStore()
{
    // This local hides the helper stored() inside the function, so the result is checked through
    // the object alone.
    QFETCH(QVariant, stored);
    QFETCH(int, number);
    store({{"systemNum", stored}});
    SettingManager settings;
    QCOMPARE(settings.systemNumber(), number);
}

void TestSettingManager::setSystemNumber()
{
    SettingManager settings;
    settings.setSystemNumber(9);
    QCOMPARE(settings.systemNumber(), 9);
    QCOMPARE(stored().value("systemNum").toInt(), 9);
    settings.setSystemNumber(0);
    QCOMPARE(settings.systemNumber(), 1);
    QCOMPARE(stored().value("systemNum").toInt(), 1);
    settings.setSystemNumber(-3);
    // A second object reads the store afresh, so this checks what was kept for -3 and not just
    // what the first object remembers.
    QCOMPARE(SettingManager().systemNumber(), 1);
}

// The low three bytes of the millisecond count become the last three pairs, in hexadecimal with
// two digits each. The last millisecond, 86399999, is 0x5265bff: the leading 5 does not fit and is
// dropped, leaving 26:5b:ff.
void TestSettingManager::generatedMac_data()
{
    QTest::addColumn<int>("msecs");
    QTest::addColumn<QString>("mac");
    QTest::newRow("midnight") << 0 << "08:90:00:00:00:00";
    QTest::newRow("three bytes") << 0x123456 << "08:90:00:12:34:56";
    QTest::newRow("last millisecond of the day") << 86399999 << "08:90:00:26:5b:ff";
    QTest::newRow("single digits padded") << 0x010203 << "08:90:00:01:02:03";
}

void TestSettingManager::generatedMac()
{
    QFETCH(int, msecs);
    QFETCH(QString, mac);
    QCOMPARE(SettingManager::generatedMacAddress(msecs), mac);
}

void TestSettingManager::macFileKeepsTheMacAcrossStarts()
{
    QString first;
    {
        SettingManager settings;
        first = settings.macAddress();
    }
    // Lets the clock move on, so that a MAC generated anew from the time would differ from the
    // first one. Without the wait, two starts in the same millisecond could agree by chance.
    QTest::qWait(5);
    SettingManager again;
    QCOMPARE(again.macAddress(), first);
    QCOMPARE(macFileContents(), first.toUtf8());
}

void TestSettingManager::unusableStoredMacReadsTheInterface_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("all zero") << QByteArray("00:00:00:00:00:00");
    QTest::newRow("not a MAC") << QByteArray("garbage");
    // A well-formed MAC followed by a line feed counts as unusable: the whole contents must match,
    // and nothing is trimmed first.
    QTest::newRow("with a line end") << QByteArray("aa:bb:cc:dd:ee:ff\n");
}

void TestSettingManager::unusableStoredMacReadsTheInterface()
{
    QFETCH(QByteArray, stored);
    writeMacFile(stored);
    SettingManager settings;
    QCOMPARE(settings.macAddress(), eth0Mac());
    // The file's contents are taken as they are, and kept.
    QCOMPARE(macFileContents(), stored);
}

// Taken are exactly six pairs of hexadecimal digits joined by colons, in either case, and the
// letters are kept as given. The "line end" row guards against a pattern closed with $, which
// would match before a final line feed.
void TestSettingManager::setMacAddress_data()
{
    QTest::addColumn<QString>("mac");
    QTest::addColumn<bool>("taken");
    QTest::newRow("mixed case") << "AA:bb:0C:dd:1e:2F" << true;
    QTest::newRow("dashes") << "aa-bb-cc-dd-ee-ff" << false;
    QTest::newRow("five pairs") << "aa:bb:cc:dd:ee" << false;
    QTest::newRow("seven pairs") << "aa:bb:cc:dd:ee:ff:00" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("line end") << "aa:bb:cc:dd:ee:ff\n" << false;
    QTest::newRow("shell text") << "aa:bb:cc:dd:ee:ff;reboot" << false;
}

void TestSettingManager::setMacAddress()
{
    QFETCH(QString, mac);
    QFETCH(bool, taken);
    SettingManager settings;
    // With no MAC file yet, this is the MAC generated at construction. A refused one must leave it
    // in place both in the object and in the file.
    const QString before = settings.macAddress();
    settings.setMacAddress(mac);
    QCOMPARE(settings.macAddress(), taken ? mac : before);
    QCOMPARE(macFileContents(), (taken ? mac : before).toUtf8());
}

void TestSettingManager::makeStaticIp_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("mac");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<bool>("macTaken");
    const QStringList valid{"10.1.2.3", "255.255.0.0", "10.1.0.1", "10.1.0.2"};
    // Copies the valid order and replaces one part, so each row fails or passes because of that
    // part alone. The indexes are 0 address, 1 netmask, 2 gateway, 3 name server.
    auto with = [&valid](int index, const QString& text) {
        QStringList list = valid;
        list[index] = text;
        return list;
    };
    QTest::newRow("valid") << valid << "aa:bb:cc:dd:ee:ff" << true << true;
    QTest::newRow("valid without MAC") << valid << "" << true << false;
    // The MAC is judged apart from the order: a bad one is ignored and the addresses are still
    // stored.
    QTest::newRow("invalid MAC keeps the stored one") << valid << "aa:bb:cc" << true << false;
    // The reverse does not hold: when the order is refused, even a valid MAC is not taken, so a
    // refusal changes nothing.
    QTest::newRow("group above 255") << with(0, "10.1.2.256") << "aa:bb:cc:dd:ee:ff" << false << false;
    QTest::newRow("three groups") << with(0, "10.1.2") << "" << false << false;
    QTest::newRow("leading zero") << with(0, "10.1.2.03") << "" << false << false;
    QTest::newRow("IPv6") << with(0, "fe80::1") << "" << false << false;
    QTest::newRow("netmask no address") << with(1, "255.255.0") << "" << false << false;
    QTest::newRow("netmask with holes") << with(1, "255.0.255.0") << "" << false << false;
    QTest::newRow("gateway with shell text") << with(2, "10.1.0.1; reboot") << "" << false << false;
    // Addresses no host has, and a netmask that leaves no network.
    QTest::newRow("loopback address") << with(0, "127.0.0.1") << "" << false << false;
    QTest::newRow("multicast address") << with(0, "224.0.0.251") << "" << false << false;
    QTest::newRow("netmask 0.0.0.0") << with(1, "0.0.0.0") << "" << false << false;
    QTest::newRow("broadcast gateway") << with(2, "255.255.255.255") << "" << false << false;
    // A name server the controller could not use is left out; the order still stands.
    QTest::newRow("dns empty") << with(3, "") << "" << true << false;
    QTest::newRow("dns no address") << with(3, "notanaddress") << "" << true << false;
    QTest::newRow("dns IPv6") << with(3, "2001:db8::53") << "" << true << false;
}

void TestSettingManager::makeStaticIp()
{
    QFETCH(QStringList, addresses);
    QFETCH(QString, mac);
    QFETCH(bool, taken);
    QFETCH(bool, macTaken);
    SettingManager settings;
    const QString macBefore = settings.macAddress();
    // notStored carries the reason for a refusal and is empty when the order was stored.
    QCOMPARE(settings.makeStaticIp(addresses.at(0), addresses.at(1), addresses.at(2), addresses.at(3), mac)
                 .notStored.isEmpty(),
             taken);
    // The static check must reach the same verdict without an object. It takes no name server, as
    // a bad one never refuses an order.
    QCOMPARE(SettingManager::staticIpRefusal(addresses.at(0), addresses.at(1), addresses.at(2)).isEmpty(),
             taken);

    QCOMPARE(settings.isDhcp(), !taken);
    QCOMPARE(settings.macAddress(), macTaken ? mac : macBefore);
    QCOMPARE(macFileContents(), (macTaken ? mac : macBefore).toUtf8());
    const QVariantMap file = stored();
    if (taken) {
        QStringList expected = addresses;
        // Turns the row's input into the expected result: a name server that does not parse, such
        // as "notanaddress" or an IPv6 address, is stored as an empty text.
        if (!parseDottedIPv4(expected.at(3)))
            expected[3].clear();
        QCOMPARE(QStringList({settings.ipAddress(), settings.netmask(), settings.gateway(), settings.dns()}),
                 expected);
        QCOMPARE(file.value("dhcp").toBool(), false);
        QCOMPARE(QStringList({file.value("ip").toString(), file.value("mask").toString(),
                              file.value("gateway").toString(), file.value("dns").toString()}),
                 expected);
        QCOMPARE(file.value("systemNum").toInt(), 1);
    } else {
        // The keys must be absent, not merely false or empty: a refused order writes none of
        // itself to the store.
        QVERIFY(!file.contains("dhcp"));
        QVERIFY(!file.contains("ip"));
    }
}

// Orders every part of which is a host's address, but with which the controller, once rebooted
// onto them, could not be reached: each refused, saying why.
void TestSettingManager::staticOrderThatStrandsIsRefused_data()
{
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<QString>("refusal");
    const auto row = [](const char* name, const QString& ip, const QString& mask, const QString& gateway,
                        const QString& refusal) {
        QTest::newRow(name) << QStringList{ip, mask, gateway} << refusal;
    };
    const QString mask = "255.255.255.0";
    row("taken", "10.0.0.5", mask, "10.0.0.1", QString());
    // A /30 spans four addresses: here .0 is the network, .3 the broadcast address, and .1 and .2
    // are the two hosts.
    row("/30, the two hosts", "10.0.0.1", "255.255.255.252", "10.0.0.2", QString());
    // Two hosts on a point-to-point link: neither is a network or broadcast address.
    row("/31", "10.0.0.4", "255.255.255.254", "10.0.0.5", QString());
    row("class E address", "240.0.0.5", mask, "240.0.0.1",
        "Static address refused: 240.0.0.5 is in the reserved range 240.0.0.0/4");
    row("address in 0/8", "0.1.2.3", mask, "0.1.2.1",
        "Static address refused: 0.1.2.3 is in 0.0.0.0/8, which holds no host's address");
    row("network address", "10.0.0.0", mask, "10.0.0.1",
        "Static address refused: 10.0.0.0 is the network address of 10.0.0.0/24");
    row("broadcast address", "10.0.0.255", mask, "10.0.0.1",
        "Static address refused: 10.0.0.255 is the broadcast address of 10.0.0.0/24");
    row("broadcast address of a /30", "10.0.0.3", "255.255.255.252", "10.0.0.1",
        "Static address refused: 10.0.0.3 is the broadcast address of 10.0.0.0/30");
    row("gateway outside the subnet", "10.0.0.5", mask, "10.0.1.1",
        "Static address refused: gateway 10.0.1.1 is outside the subnet 10.0.0.0/24");
    row("gateway the address itself", "10.0.0.5", mask, "10.0.0.5",
        "Static address refused: gateway 10.0.0.5 is the controller's own address");
    row("gateway the broadcast address", "10.0.0.5", mask, "10.0.0.255",
        "Static address refused: gateway 10.0.0.255 is the broadcast address of 10.0.0.0/24");
    row("gateway the network address", "10.0.0.5", mask, "10.0.0.0",
        "Static address refused: gateway 10.0.0.0 is the network address of 10.0.0.0/24");
    row("/32 with a gateway", "10.0.0.5", "255.255.255.255", "10.0.0.1",
        "Static address refused: gateway 10.0.0.1 is outside the subnet 10.0.0.5/32");
    // In a /32 the address is also the first and last of its range, yet the refusal must name the
    // gateway as the controller's own address, not as a network or broadcast address.
    row("/32 with itself as gateway", "10.0.0.5", "255.255.255.255", "10.0.0.5",
        "Static address refused: gateway 10.0.0.5 is the controller's own address");
    // A /32 reaches everything by its link's routes: no gateway, written either way.
    row("/32 with no gateway", "10.0.0.5", "255.255.255.255", "", QString());
    row("/32 with gateway 0.0.0.0", "10.0.0.5", "255.255.255.255", "0.0.0.0", QString());
    // The two spaces in the expected text are where the empty gateway is inserted. Only a /32 may
    // go without one.
    row("/24 with no gateway", "10.0.0.5", mask, "",
        "Static address refused: gateway  is not an IPv4 address");
    row("/24 with gateway 0.0.0.0", "10.0.0.5", mask, "0.0.0.0",
        "Static address refused: gateway 0.0.0.0 is no host's address (unspecified, broadcast, loopback or "
        "multicast)");
    // This gateway is outside the subnet as well. The expected text fixes which reason is given:
    // the reserved range is reported before the subnet is compared.
    row("class E gateway", "10.0.0.5", mask, "250.1.1.1",
        "Static address refused: gateway 250.1.1.1 is in the reserved range 240.0.0.0/4");
    row("gateway in 0/8", "10.0.0.5", mask, "0.0.0.1",
        "Static address refused: gateway 0.0.0.1 is in 0.0.0.0/8, which holds no host's address");
    // A control character in a part is shown, not passed to the line as it is.
    row("address ending in CR", "10.0.0.5\r", mask, "10.0.0.1",
        "Static address refused: 10.0.0.5\\r is not an IPv4 address");
    // The length of 10 counts the eight characters of the address, the zero byte and the x.
    // Without it the text would end at the zero byte and read as a valid gateway.
    row("gateway holding a zero byte", "10.0.0.5", mask, QString::fromLatin1("10.0.0.1\0x", 10),
        "Static address refused: gateway 10.0.0.1\\x00x is not an IPv4 address");
}

void TestSettingManager::staticOrderThatStrandsIsRefused()
{
    QFETCH(QStringList, order);
    QFETCH(QString, refusal);
    QCOMPARE(SettingManager::staticIpRefusal(order.at(0), order.at(1), order.at(2)), refusal);
    SettingManager settings;
    // The order must be refused with the same words as the static check, since callers may show
    // either. The empty MAC leaves the stored one alone.
    QCOMPARE(settings.makeStaticIp(order.at(0), order.at(1), order.at(2), "8.8.8.8", "").notStored, refusal);
    QCOMPARE(stored().contains("ip"), refusal.isEmpty());
}

// CR LF line ends read as LF; a CR anywhere else stays.
void TestSettingManager::orderLines()
{
    // The last line has no LF after it, yet its closing CR goes as well: "x\r" reads as "x".
    QCOMPARE(SettingManager::orderLines("staticip\r\n10.0.0.5\r\n\r\nx\r"),
             QStringList({"staticip", "10.0.0.5", "", "x"}));
    // Split at LF this gives "a\rb", "\r\r" and an empty text. Each line loses one CR at its end
    // at most, so the second keeps one.
    QCOMPARE(SettingManager::orderLines("a\rb\n\r\r\n"), QStringList({"a\rb", "\r", ""}));
}

void TestSettingManager::makeDhcp()
{
    SettingManager settings;
    settings.makeStaticIp("10.1.2.3", "255.255.0.0", "10.1.0.1", "10.1.0.2", "");
    // An invalid MAC does not stop the switch to DHCP; it is only left out.
    settings.makeDHCP("not a mac");
    QVERIFY(settings.isDhcp());
    QVERIFY(stored().value("dhcp").toBool());
    // The static settings stay stored for a later switch back.
    QCOMPARE(stored().value("ip").toString(), QString("10.1.2.3"));
    settings.makeDHCP("01:23:45:67:89:ab");
    QCOMPARE(settings.macAddress(), QString("01:23:45:67:89:ab"));
    QCOMPARE(macFileContents(), QByteArray("01:23:45:67:89:ab"));
}

void TestSettingManager::networkInfoWithStaticSettings()
{
    SettingManager settings;
    settings.makeStaticIp("10.0.0.5", "255.255.0.0", "10.0.0.1", "10.0.0.2", "aa:bb:cc:dd:ee:ff");
    settings.setSystemNumber(3);
    // Four lines: mode, addresses and system number joined by underscores, then the version, the
    // model name and the MAC. The model name comes from ConfigManager, so the test does not depend
    // on the configured model.
    QCOMPARE(settings.networkInfo(),
             QString("staticip_10.0.0.5_255.255.0.0_10.0.0.1_10.0.0.2_3\n2.3.15.008\n%1\naa:bb:cc:dd:ee:ff")
                 .arg(ConfigManager::instance()->modelName()));
}

// Inside tests/isolate eth0 is 10.213.7.2/24 and the namespace has no default route.
void TestSettingManager::liveValuesWithDhcp()
{
    // The presence of veth-peer tells that the test runs inside the prepared namespace; elsewhere
    // eth0 may be missing or hold another address.
    if (!QNetworkInterface::interfaceFromName("veth-peer").isValid())
        QSKIP("needs the network namespace of tests/isolate");
    store({{"dhcp", true}, {"mask", "255.0.0.0"}, {"gateway", "10.9.9.9"}});
    SettingManager settings;
    QCOMPARE(settings.ipAddress(), QString("10.213.7.2"));
    QCOMPARE(settings.netmask(), QString("255.0.0.0"));
    QCOMPARE(settings.gateway(), QString("10.9.9.9"));
    QVERIFY(settings.networkInfo().startsWith("dhcp_10.213.7.2_255.0.0.0_10.9.9.9_"));
}

void TestSettingManager::gatewayFromRouteTable_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QString>("gateway");
    const QByteArray header(RouteHeader);
    // Addresses in the table are hexadecimal with the lowest byte first: 0101A8C0 is read from its
    // end as C0, A8, 01, 01, which is 192.168.1.1. A destination of 00000000 marks the default
    // route.
    QTest::newRow("default route") << header + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                                   << "192.168.1.1";
    QTest::newRow("kernel padding")
        << header + "eth0\t0007D50A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0          \n"
                    "eth0\t00000000\t0107D50A\t0003\t0\t0\t0\t00000000\t0\t0\t0          \n"
        << "10.213.7.1";
    QTest::newRow("header only") << header << "";
    QTest::newRow("no default route")
        << header + "eth0\t0007D50A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        << "";
    QTest::newRow("other interface") << header +
                                            "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                                     << "";
    QTest::newRow("first qualifying line")
        << header + "eth0\t00000000\t0A00000A\t0003\n" + "eth0\t00000000\t0101A8C0\t0003\n"
        << "10.0.0.10";
    // The first line would qualify, but it sits in the header's place and is skipped, so the
    // second one answers. Three columns are enough for a line to count.
    QTest::newRow("header line itself skipped")
        << QByteArray("eth0\t00000000\t0101A8C0\n") + "eth0\t00000000\t0201A8C0\n"
        << "192.168.1.2";
    QTest::newRow("too few parts") << header + "eth0\t00000000\n"
                                   << "";
    QTest::newRow("gateway not hexadecimal") << header + "eth0\t00000000\tXYZ\t0003\n"
                                             << "";
    QTest::newRow("empty file") << QByteArray() << "";
}

void TestSettingManager::gatewayFromRouteTable()
{
    QFETCH(QByteArray, table);
    QFETCH(QString, gateway);
    QCOMPARE(SettingManager::gatewayFromRouteTable(table), gateway);
}

void TestSettingManager::nameserverFromResolvConf_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("dns");
    QTest::newRow("one") << QByteArray("nameserver 8.8.8.8\n") << "8.8.8.8";
    QTest::newRow("blanks before the address")
        << QByteArray("search lan\nnameserver      1.1.1.1\n") << "1.1.1.1";
    QTest::newRow("first wins") << QByteArray("nameserver 9.9.9.9\nnameserver 1.1.1.1\n") << "9.9.9.9";
    // A keyword without an address is passed over and the search goes on. The last line counts
    // even without a line feed.
    QTest::newRow("keyword alone") << QByteArray("nameserver\nnameserver 4.4.4.4") << "4.4.4.4";
    QTest::newRow("none") << QByteArray("search lan\noptions ndots:1\n") << "";
}

void TestSettingManager::nameserverFromResolvConf()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, dns);
    QCOMPARE(SettingManager::nameserverFromResolvConf(contents), dns);
}

void TestSettingManager::requestsAreOneWay()
{
    SettingManager settings;
    // Once set, a request cannot be withdrawn: the false that follows has no effect. The two flags
    // are separate, so asking for a reboot does not ask for a restart.
    settings.setRebootRequested(true);
    settings.setRebootRequested(false);
    settings.setRestartRequested(false);
    QVERIFY(settings.rebootRequested());
    QVERIFY(!settings.restartRequested());
    settings.setRestartRequested(true);
    settings.setRestartRequested(false);
    QVERIFY(settings.restartRequested());
}

void TestSettingManager::rebootHookOnlyLogs_data()
{
    QTest::addColumn<bool>("dhcp");
    QTest::addColumn<SettingManager::PlatformCommand>("apply");
    QTest::newRow("dhcp") << true << SettingManager::PlatformCommand{"dhcp", {}};
    QTest::newRow("static") << false
                            << SettingManager::PlatformCommand{
                                   "staticip", {"10.1.2.3", "255.255.0.0", "10.1.0.1", "10.1.0.2"}};
}

void TestSettingManager::rebootHookOnlyLogs()
{
    QFETCH(bool, dhcp);
    QFETCH(SettingManager::PlatformCommand, apply);
    SettingManager settings;
    if (!dhcp)
        settings.makeStaticIp("10.1.2.3", "255.255.0.0", "10.1.0.1", "10.1.0.2", "");
    // The order matters: the network settings are applied first, as nothing could follow the
    // reboot.
    const QVector<SettingManager::PlatformCommand> expected{apply, {"reboot", {}}};
    QCOMPARE(settings.rebootCommands(), expected);

    // A message handler is a plain function pointer, so the lambda cannot capture anything; it
    // reaches the list through this static pointer instead.
    static QStringList* lines = nullptr;
    QStringList logged;
    lines = &logged;
    QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { lines->append(text); });
    settings.rebootPlatform();
    // The former handler goes back before the checks, so that the list holds only what
    // rebootPlatform() logged and later messages do not reach a list that is gone.
    qInstallMessageHandler(previous);
    lines = nullptr;
    QCOMPARE(logged.size(), 2);
    QVERIFY2(logged.at(0).endsWith((QStringList{apply.program} + apply.arguments).join(' ')),
             qPrintable(logged.at(0)));
    QVERIFY2(logged.at(1).endsWith("reboot"), qPrintable(logged.at(1)));
}

// Provides main() with a QCoreApplication and no GUI. The tests defined after it run all the same,
// since moc takes the slots from the class declaration.
QTEST_GUILESS_MAIN(TestSettingManager)
void TestSettingManager::smallFilesAreReadBounded_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QByteArray>("read");
    const QByteArray line = "nameserver 10.0.0.53\n";
    QTest::newRow("a few lines") << line << line;
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // Several pieces of 4 KiB, the last one partial.
    const QByteArray table = QByteArray("Iface\tDestination\n").repeated(1000);
    // 1000 lines of 18 bytes are 18000 bytes: four full pieces and a rest of 1616.
    QTest::newRow("several pieces") << table << table;
    // A file over the cap is cut to SmallFileBound bytes, not refused, and still counts as opened.
    QTest::newRow("larger than the cap") << QByteArray(3 * SettingManager::SmallFileBound, 'x')
                                         << QByteArray(SettingManager::SmallFileBound, 'x');
    // Text mode: line ends come back as the controller writes them.
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QByteArray("a\nb\n");
}

void TestSettingManager::smallFilesAreReadBounded()
{
    QFETCH(QByteArray, contents);
    QFETCH(QByteArray, read);
    QTemporaryDir folder;
    QFile file(folder.filePath("file"));
    // Written without text mode, so the CR LF row reaches the disk as it is and only the reading
    // converts it. The close below flushes the buffer before the file is read again.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size());
    file.close();
    bool opened = false;
    QCOMPARE(SettingManager::readSmallFile(file.fileName(), &opened), read);
    QVERIFY(opened);
}

// Files of /proc say they are empty; their contents are read all the same.
void TestSettingManager::procFilesAndMissingFiles()
{
    bool opened = false;
    const QByteArray status = SettingManager::readSmallFile("/proc/self/status", &opened);
    QVERIFY(opened);
    QVERIFY(status.startsWith("Name:"));
    // This line stands further down the file, so finding it shows that reading went on past the
    // first line, though the reported size is 0.
    QVERIFY(status.contains("\nThreads:"));
    // opened is still true from the read above, so a failed open must set it to false and not just
    // leave it alone.
    QCOMPARE(SettingManager::readSmallFile("/nonexistent/file", &opened), QByteArray());
    QVERIFY(!opened);
}

#include "tst_settingmanager.moc"
