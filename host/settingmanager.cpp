/*
 * Keeps the controller's network settings, system number and MAC address in memory and on disk,
 * and reports them. The constructor loads the settings file and the MAC file; after that a change
 * to these values is written to its file first and reaches memory only if the write succeeded.
 * m_storeMutex puts the writers in a row, while m_mutex guards the values in memory and is
 * released before files or interfaces are touched, so getters do not wait for the disk. Under DHCP
 * the address, gateway and name server are read from the running system, with the stored values as
 * fallback. Platform orders are only logged.
 */
#include "settingmanager.h"

#include "configmanager.h"
#include "execmanager.h"
#include "settingsfile.h"

#include "model/durablefile.h"
#include "model/texthelpers.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QTime>

namespace {
const char* const DhcpKey = "dhcp";
const char* const IpKey = "ip";
const char* const MaskKey = "mask";
const char* const GatewayKey = "gateway";
const char* const DnsKey = "dns";
const char* const SystemNumberKey = "systemNum";

// Stored as the MAC, this counts as having none: liveMacAddress() then asks eth0, and returns this
// text if that fails too.
const char* const NoMac = "00:00:00:00:00:00";
const char* const NoGateway = "0.0.0.0";

// The controller's Linux files; on a PC they are missing (or the host's) and the stored
// values stand in.
const char* const RouteTablePath = "/proc/net/route";
const char* const ResolvConfPath = "/etc/resolv.conf";
const char* const Eth0AddressPath = "/sys/class/net/eth0/address";
const char* const InterfaceName = "eth0";

QByteArray readSystemFile(const char* path, bool* opened = nullptr)
{
    return SettingManager::readSmallFile(QString::fromLatin1(path), opened);
}

// On a failed parse *value keeps what it held, so callers must look at the result first.
bool parseHex(const QString& text, quint32* value)
{
    bool ok = false;
    const uint parsed = text.toUInt(&ok, 16);
    if (ok)
        *value = parsed;
    return ok;
}

// Addresses no host can have: unspecified, limited broadcast, loopback, multicast. A static
// address or gateway among them leaves the controller unreachable after the reboot.
bool isReservedAddress(quint32 address)
{
    constexpr quint32 Unspecified = 0;
    constexpr quint32 Broadcast = 0xFFFFFFFFu;
    constexpr quint32 LoopbackNet = 0x7F000000u, LoopbackMask = 0xFF000000u;
    constexpr quint32 MulticastNet = 0xE0000000u, MulticastMask = 0xF0000000u;
    return address == Unspecified || address == Broadcast || (address & LoopbackMask) == LoopbackNet ||
           (address & MulticastMask) == MulticastNet;
}

// 0.0.0.0/8 names "this network" and 240.0.0.0/4 is held back for later use: neither carries a
// host's traffic.
bool isInThisNetwork(quint32 address)
{
    return (address & 0xFF000000u) == 0;
}

bool isInFutureRange(quint32 address)
{
    return (address & 0xF0000000u) == 0xF0000000u;
}

// What can be wrong with the address or the gateway of a static order, in the words for each.
struct RefusalTexts
{
    const char* notIPv4;
    const char* reserved;
    const char* thisNetwork;
    const char* futureRange;
    // This text and the next take the subnet as %2; the four above have only %1.
    const char* networkAddress;
    const char* broadcastAddress;
};

// The macro only marks the texts for translation. translated() looks them up at use, so its
// context must stay the "SettingManager" named here.
const RefusalTexts AddressTexts = {
    QT_TRANSLATE_NOOP("SettingManager", "Static address refused: %1 is not an IPv4 address"),
    QT_TRANSLATE_NOOP(
        "SettingManager",
        "Static address refused: %1 is no host's address (unspecified, broadcast, loopback or multicast)"),
    QT_TRANSLATE_NOOP("SettingManager",
                      "Static address refused: %1 is in 0.0.0.0/8, which holds no host's address"),
    QT_TRANSLATE_NOOP("SettingManager", "Static address refused: %1 is in the reserved range 240.0.0.0/4"),
    QT_TRANSLATE_NOOP("SettingManager", "Static address refused: %1 is the network address of %2"),
    QT_TRANSLATE_NOOP("SettingManager", "Static address refused: %1 is the broadcast address of %2"),
};

const RefusalTexts GatewayTexts = {
    QT_TRANSLATE_NOOP("SettingManager", "Static address refused: gateway %1 is not an IPv4 address"),
    QT_TRANSLATE_NOOP("SettingManager", "Static address refused: gateway %1 is no host's address "
                                        "(unspecified, broadcast, loopback or multicast)"),
    QT_TRANSLATE_NOOP("SettingManager",
                      "Static address refused: gateway %1 is in 0.0.0.0/8, which holds no host's address"),
    QT_TRANSLATE_NOOP("SettingManager",
                      "Static address refused: gateway %1 is in the reserved range 240.0.0.0/4"),
    QT_TRANSLATE_NOOP("SettingManager", "Static address refused: gateway %1 is the network address of %2"),
    QT_TRANSLATE_NOOP("SettingManager", "Static address refused: gateway %1 is the broadcast address of %2"),
};

QString translated(const char* text)
{
    return QCoreApplication::translate("SettingManager", text);
}

// Why the text cannot be the controller's address or gateway on any network, filled into one of
// the texts; empty when it can. The address read goes to `address`.
QString hostAddressRefusal(const QString& text, const RefusalTexts& texts, quint32* address)
{
    // Text that did not parse can hold anything, so it goes through shownPeerText(); the later
    // refusals insert text that has parsed as an address.
    if (!parseDottedIPv4(text, address))
        return translated(texts.notIPv4).arg(shownPeerText(text));
    if (isReservedAddress(*address))
        return translated(texts.reserved).arg(text);
    if (isInThisNetwork(*address))
        return translated(texts.thisNetwork).arg(text);
    if (isInFutureRange(*address))
        return translated(texts.futureRange).arg(text);
    return QString();
}

// The subnet the address lies on, as "10.0.0.0/24".
QString subnetText(quint32 address, quint32 mask)
{
    return QStringLiteral("%1/%2").arg(QHostAddress(address & mask).toString()).arg(qPopulationCount(mask));
}

// Why the address cannot be a host's on the subnet: its network or broadcast address. A /31
// (two hosts on a point-to-point link) and a /32 have neither.
QString subnetRefusal(const QString& text, quint32 address, quint32 mask, const RefusalTexts& texts)
{
    const quint32 hostBits = ~mask;
    if (hostBits < 3)
        return QString();
    const quint32 network = address & mask;
    if (address == network)
        return translated(texts.networkAddress).arg(text, subnetText(address, mask));
    if (address == (network | hostBits))
        return translated(texts.broadcastAddress).arg(text, subnetText(address, mask));
    return QString();
}
} // namespace

QByteArray SettingManager::readSmallFile(const QString& path, bool* opened)
{
    QFile file(path);
    const bool ok = file.open(QIODevice::ReadOnly | QIODevice::Text);
    // Contents are empty both for an empty file and for one that did not open; only this flag
    // separates the two.
    if (opened)
        *opened = ok;
    QByteArray contents;
    if (!ok)
        return contents;
    // Files of /proc and /sys say they are empty, so their size cannot size the buffer; they
    // are read in small pieces instead, and a file far larger than expected only up to the cap.
    char chunk[4096];
    while (contents.size() < SmallFileBound) {
        // Asks for no more than is left up to the cap, so the result never exceeds SmallFileBound.
        const qint64 count = file.read(chunk, qMin<qint64>(sizeof chunk, SmallFileBound - contents.size()));
        // Zero is the end and a negative count an error; either way what was read so far is
        // returned.
        if (count <= 0)
            break;
        contents.append(chunk, int(count));
    }
    return contents;
}

SettingManager* SettingManager::instance()
{
    static SettingManager manager;
    return &manager;
}

// Runs without locks: the static in instance() is fully built before any thread gets the pointer.
// The data folder is made before readMacFile(), which may have to write a new MAC into it.
SettingManager::SettingManager() : m_settingsPath(SettingsFile::defaultPath())
{
    m_version = QCoreApplication::applicationVersion();
    // What a kill during a settings order left beside the settings file.
    removeLeftoverTemporaries(QFileInfo(m_settingsPath).absolutePath());
    readSettingsFile();
    QDir().mkpath(ExecManager::dataFolder());
    readMacFile();
}

void SettingManager::readSettingsFile()
{
    const SettingsFile::Contents stored = SettingsFile::read(m_settingsPath);
    switch (stored.outcome) {
    case KeptRead::Failed:
        // Written over, the file would lose every setting it holds: the static address, the
        // system number, the listened controllers. It stays for a later run to read.
        qWarning().noquote() << tr("Settings file %1 could not be read: this run uses the default settings "
                                   "and leaves the file as it is (%2)")
                                    .arg(m_settingsPath, stored.error);
        // m_knownKeys stays empty on this path, so later orders hand over only the keys they
        // change and not default values for settings that could not be read.
        return;
    case KeptRead::NotRegular:
        qWarning().noquote() << tr("Settings file %1 is not a regular file: it is read as absent, and the "
                                   "next change replaces it")
                                    .arg(m_settingsPath);
        break;
    case KeptRead::Absent:
    case KeptRead::Whole:
        break;
    }
    m_fileValues = stored.values;
    // From here on storeChange() writes all six keys with every order, including those the file
    // did not have.
    m_knownKeys =
        QStringList{QLatin1String(DhcpKey),    QLatin1String(IpKey),  QLatin1String(MaskKey),
                    QLatin1String(GatewayKey), QLatin1String(DnsKey), QLatin1String(SystemNumberKey)};
    m_stored.dhcp = storedValue(QLatin1String(DhcpKey), true).toBool();
    // The fallback is the value m_stored was built with, so a missing key leaves the default
    // standing.
    m_stored.ip = storedValue(QLatin1String(IpKey), m_stored.ip).toString();
    m_stored.netmask = storedValue(QLatin1String(MaskKey), m_stored.netmask).toString();
    m_stored.gateway = storedValue(QLatin1String(GatewayKey), m_stored.gateway).toString();
    m_stored.dns = storedValue(QLatin1String(DnsKey), m_stored.dns).toString();
    bool ok = false;
    // Read by way of text, so a number kept as a string works too. "abc", 0 and -3 all end up as
    // 1.
    const int number = storedValue(QLatin1String(SystemNumberKey), 1).toString().toInt(&ok);
    m_stored.systemNumber = ok && number >= 1 ? number : 1;
}

void SettingManager::readMacFile()
{
    const QString path = macFilePath();
    const KeptFile kept = readKeptFile(path, SmallFileBound);
    switch (kept.outcome) {
    case KeptRead::Whole:
        // Taken without a check of its form: liveMacAddress() decides whether it can be used. An
        // empty file leaves m_mac empty and is handled below like an absent one.
        m_mac = QString::fromUtf8(kept.bytes);
        break;
    case KeptRead::Failed:
        // A MAC made up now would replace the controller's for good: it serves this run only.
        m_mac = generatedMacAddress(QTime::currentTime().msecsSinceStartOfDay());
        qWarning().noquote()
            << tr("MAC file %1 could not be read: this run uses %2 and leaves the file as it is (%3)")
                   .arg(path, m_mac, kept.error);
        return;
    case KeptRead::NotRegular:
        qWarning().noquote()
            << tr("MAC file %1 is not a regular file: it is read as absent and replaced").arg(path);
        break;
    case KeptRead::Absent:
        break;
    }
    if (!m_mac.isEmpty())
        return;
    // A generated MAC stays the same from the first start on.
    m_mac = generatedMacAddress(QTime::currentTime().msecsSinceStartOfDay());
    // A failure is only logged. This run keeps the MAC in memory, but the next start will make up
    // another one.
    const QString error = writeMacFile(m_mac);
    if (!error.isEmpty())
        qWarning().noquote() << tr("MAC file %1 could not be written: %2").arg(path, error);
}

QVariant SettingManager::storedValue(const QString& key, const QVariant& fallback) const
{
    return m_fileValues.value(key, fallback);
}

QString SettingManager::settingsPath() const
{
    return m_settingsPath;
}

QString SettingManager::macFilePath()
{
    return ExecManager::dataFolder() + QStringLiteral("/mac");
}

QVariant SettingManager::Stored::value(const QString& key) const
{
    if (key == QLatin1String(DhcpKey))
        return dhcp;
    if (key == QLatin1String(IpKey))
        return ip;
    if (key == QLatin1String(MaskKey))
        return netmask;
    if (key == QLatin1String(GatewayKey))
        return gateway;
    if (key == QLatin1String(DnsKey))
        return dns;
    // Every key other than the five above ends here, so callers must pass only the six known keys.
    return systemNumber;
}

// Uses the low three bytes of the time of day. Noon is 43200000 ms, or 0x02932E00, which gives
// 08:90:00:93:2e:00. The top byte is dropped, so the addresses repeat after 2^24 ms, about 4 hours
// 40 minutes.
QString SettingManager::generatedMacAddress(int msecsSinceMidnight)
{
    const auto ms = static_cast<quint32>(msecsSinceMidnight);
    auto pair = [](quint32 byte) { return QStringLiteral("%1").arg(byte & 0xFF, 2, 16, QLatin1Char('0')); };
    return QStringLiteral("08:90:00:%1:%2:%3").arg(pair(ms >> 16), pair(ms >> 8), pair(ms));
}

bool SettingManager::isNetmask(const QString& text)
{
    quint32 mask = 0;
    if (!parseDottedIPv4(text, &mask))
        return false;
    const quint32 hostBits = ~mask;
    return (hostBits & (hostBits + 1)) == 0;
}

// Returns the first reason found, or an empty text when the order can be accepted. The order of
// the checks matters: the subnet checks need an address and a mask that have already parsed.
QString SettingManager::staticIpRefusal(const QString& ip, const QString& netmask, const QString& gateway)
{
    quint32 address = 0;
    QString refusal = hostAddressRefusal(ip, AddressTexts, &address);
    if (!refusal.isEmpty())
        return refusal;
    quint32 mask = 0;
    // isNetmask() does not hand out the value, so the text is parsed a second time to get it.
    if (!isNetmask(netmask) || !parseDottedIPv4(netmask, &mask))
        return tr("Static address refused: netmask %1 is not an IPv4 netmask").arg(shownPeerText(netmask));
    // It puts every address on the controller's own network: the gateway would never be used.
    if (mask == 0)
        return tr("Static address refused: netmask %1 takes in every address").arg(netmask);
    refusal = subnetRefusal(ip, address, mask, AddressTexts);
    if (!refusal.isEmpty())
        return refusal;
    // A /32 has no other host on its subnet: it reaches everything by its link's routes, with
    // no gateway, which tools write empty or as 0.0.0.0.
    if (mask == 0xFFFFFFFFu && (gateway.isEmpty() || gateway == QLatin1String(NoGateway)))
        return QString();
    // Everything off the subnet goes through the gateway, so the controller must reach it
    // directly: on the subnet, and another host than itself.
    quint32 router = 0;
    refusal = hostAddressRefusal(gateway, GatewayTexts, &router);
    if (!refusal.isEmpty())
        return refusal;
    if ((router & mask) != (address & mask)) {
        return tr("Static address refused: gateway %1 is outside the subnet %2")
            .arg(gateway, subnetText(address, mask));
    }
    if (router == address)
        return tr("Static address refused: gateway %1 is the controller's own address").arg(gateway);
    return subnetRefusal(gateway, router, mask, GatewayTexts);
}

// Takes off one carriage return per line and keeps empty lines, so a line's position still tells
// which field it is: "a\r\n\r\nb" gives "a", "" and "b".
QStringList SettingManager::orderLines(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

QString SettingManager::macRefusal(const QString& mac)
{
    if (isMacAddress(mac))
        return QString();
    // Has a text of its own, since the general one would show nothing where the address belongs.
    if (mac.isEmpty())
        return tr("MAC address refused: the MAC line is empty");
    return tr("MAC address refused: %1 is not six pairs of hexadecimal digits separated by colons")
        .arg(shownPeerText(mac));
}

QString SettingManager::gatewayFromRouteTable(const QByteArray& table)
{
    const QStringList lines = QString::fromLatin1(table).split(QLatin1Char('\n'));
    // Row 0 holds the column titles. In the others the first three columns are interface,
    // destination and gateway.
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList parts = lines.at(i).split(QLatin1Char('\t'), Qt::SkipEmptyParts);
        if (parts.size() <= 2 || !parts.at(0).contains(QLatin1String(InterfaceName)))
            continue;
        quint32 destination = 0;
        quint32 gateway = 0;
        // Destination 0 marks the default route; other routes are passed over. A gateway column of
        // 0101A8C0 has 0xC0 as its lowest byte and so reads 192.168.1.1.
        if (!parseHex(parts.at(1), &destination) || destination != 0 || !parseHex(parts.at(2), &gateway))
            continue;
        // The kernel writes the address in host order: its lowest byte is the first group.
        return QStringLiteral("%1.%2.%3.%4")
            .arg(gateway & 0xFF)
            .arg((gateway >> 8) & 0xFF)
            .arg((gateway >> 16) & 0xFF)
            .arg((gateway >> 24) & 0xFF);
    }
    return QString();
}

QString SettingManager::nameserverFromResolvConf(const QByteArray& contents)
{
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    const QStringList lines = QString::fromLatin1(contents).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QStringList parts = line.split(blanks, Qt::SkipEmptyParts);
        // The first entry with a value wins; a bare keyword has one part only and is skipped.
        if (parts.size() > 1 && parts.at(0).contains(QLatin1String("nameserver")))
            return parts.at(1).trimmed();
    }
    return QString();
}

bool SettingManager::isDhcp() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stored.dhcp;
}

QString SettingManager::ipAddress() const
{
    QString stored;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A static address is what was ordered, so the stored one is the answer. Under DHCP it is
        // only copied here, and the system is asked after the lock is gone. gateway() and dns()
        // work the same way.
        if (!m_stored.dhcp)
            return m_stored.ip;
        stored = m_stored.ip;
    }
    return liveIpAddress(stored);
}

QString SettingManager::liveIpAddress(const QString& stored)
{
    const QNetworkInterface eth0 = QNetworkInterface::interfaceFromName(QLatin1String(InterfaceName));
    if (eth0.isValid()) {
        const QHostAddress loopback(QHostAddress::LocalHost);
        for (const QNetworkAddressEntry& entry : eth0.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (address.protocol() == QAbstractSocket::IPv4Protocol && address != loopback)
                return address.toString();
        }
    }
    return stored;
}

// Returns the stored mask under DHCP as well; unlike the address, it is not looked up on the
// interface.
QString SettingManager::netmask() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stored.netmask;
}

QString SettingManager::gateway() const
{
    QString stored;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_stored.dhcp)
            return m_stored.gateway;
        stored = m_stored.gateway;
    }
    return liveGateway(stored);
}

QString SettingManager::liveGateway(const QString& stored)
{
    // A missing route table reads as empty and yields no gateway, so the stored one is used.
    // liveDns() relies on the same chain.
    return storedOr(gatewayFromRouteTable(readSystemFile(RouteTablePath)), stored);
}

QString SettingManager::dns() const
{
    QString stored;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_stored.dhcp)
            return m_stored.dns;
        stored = m_stored.dns;
    }
    return liveDns(stored);
}

QString SettingManager::liveDns(const QString& stored)
{
    return storedOr(nameserverFromResolvConf(readSystemFile(ResolvConfPath)), stored);
}

QString SettingManager::storedOr(const QString& live, const QString& stored)
{
    return live.isEmpty() ? stored : live;
}

QString SettingManager::macAddress() const
{
    QString stored;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stored = m_mac;
    }
    return liveMacAddress(stored);
}

QString SettingManager::liveMacAddress(const QString& stored)
{
    // A well-formed stored MAC goes before the hardware's, so an address that was set is reported
    // even where eth0 has another.
    if (isMacAddress(stored) && stored != QLatin1String(NoMac))
        return stored;
    bool opened = false;
    const QByteArray contents = readSystemFile(Eth0AddressPath, &opened);
    return opened ? QString::fromLatin1(contents) : QString::fromLatin1(NoMac);
}

int SettingManager::systemNumber() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stored.systemNumber;
}

bool SettingManager::rebootRequested() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rebootRequested;
}

bool SettingManager::restartRequested() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_restartRequested;
}

bool SettingManager::stopRequested() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopRequested;
}

QString SettingManager::networkInfo() const
{
    bool dhcp = true;
    QString ip, mask, gateway, dns, mac, version;
    int number = 1;
    {
        // All values are copied under one lock, so the answer cannot mix settings from before and
        // after a change.
        std::lock_guard<std::mutex> lock(m_mutex);
        dhcp = m_stored.dhcp;
        ip = m_stored.ip;
        mask = m_stored.netmask;
        gateway = m_stored.gateway;
        dns = m_stored.dns;
        mac = m_mac;
        version = m_version;
        number = m_stored.systemNumber;
    }
    // One snapshot of the settings, and each system file read once.
    if (dhcp) {
        ip = liveIpAddress(ip);
        gateway = liveGateway(gateway);
        dns = liveDns(dns);
    }
    QString text = dhcp ? QStringLiteral("dhcp_") : QStringLiteral("staticip_");
    text += QStringLiteral("%1_%2_%3_%4_%5\n").arg(ip, mask, gateway, dns, QString::number(number));
    text += version;
    text += QLatin1Char('\n') + ConfigManager::instance()->modelName();
    text += QLatin1Char('\n') + liveMacAddress(mac);
    return text;
}

// Changes a copy, writes it and only then puts it into memory; returns an empty text or the error.
// `change` runs with m_storeMutex held, so it must not call a method that stores.
template <class Change> QString SettingManager::storeChange(const QStringList& keys, Change&& change)
{
    // Held from the copy to the end. Otherwise two orders could start from the same values and the
    // later one would undo the earlier.
    std::lock_guard<std::mutex> storing(m_storeMutex);
    Stored next;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        next = m_stored;
    }
    change(next);
    // Guarded by m_storeMutex, not m_mutex. It is copied so that a failed write does not leave
    // keys marked as known that never reached the file.
    QStringList known = m_knownKeys;
    for (const QString& key : keys) {
        if (!known.contains(key))
            known.append(key);
    }
    QVariantMap values;
    for (const QString& key : known)
        values.insert(key, next.value(key));
    QString error;
    // On failure memory keeps the old values, in step with what was last stored.
    if (!SettingsFile::write(m_settingsPath, values, &error))
        return error;
    m_knownKeys = known;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stored = next;
    return QString();
}

// Does not check the form: its callers do so first. The file comes before memory, as in
// storeChange().
QString SettingManager::storeMac(const QString& mac)
{
    std::lock_guard<std::mutex> storing(m_storeMutex);
    const QString error = writeMacFile(mac);
    if (!error.isEmpty())
        return error;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mac = mac;
    return QString();
}

SettingManager::OrderOutcome SettingManager::makeDHCP(const QString& mac)
{
    OrderOutcome outcome;
    // Only the mode changes. The static address, gateway and name server stay stored and serve as
    // fallback while the system has none to report.
    outcome.notStored = storeChange({QLatin1String(DhcpKey)}, [](Stored& next) { next.dhcp = true; });
    // The MAC is optional: one that is empty or malformed is passed over without an error. The two
    // files are written separately, so the mode can be stored while macNotStored reports a
    // failure.
    if (outcome.notStored.isEmpty() && isMacAddress(mac))
        outcome.macNotStored = storeMac(mac);
    return outcome;
}

SettingManager::OrderOutcome SettingManager::makeStaticIp(const QString& ip, const QString& netmask,
                                                          const QString& gateway, const QString& dns,
                                                          const QString& mac)
{
    OrderOutcome outcome;
    // Checked before anything is written, so a refused order leaves both the settings and the MAC
    // as they were.
    outcome.notStored = staticIpRefusal(ip, netmask, gateway);
    if (!outcome.notStored.isEmpty())
        return outcome;
    const QStringList keys{QLatin1String(DhcpKey), QLatin1String(IpKey), QLatin1String(MaskKey),
                           QLatin1String(GatewayKey), QLatin1String(DnsKey)};
    // Capturing by reference is fine here, as storeChange() runs the function before it returns
    // and does not keep it.
    outcome.notStored = storeChange(keys, [&](Stored& next) {
        next.dhcp = false;
        next.ip = ip;
        next.netmask = netmask;
        next.gateway = gateway;
        // The controller works without a name server: one it could not use is left out.
        next.dns = parseDottedIPv4(dns) ? dns : QString();
    });
    if (outcome.notStored.isEmpty() && isMacAddress(mac))
        outcome.macNotStored = storeMac(mac);
    return outcome;
}

QString SettingManager::setMacAddress(const QString& mac)
{
    const QString refusal = macRefusal(mac);
    return refusal.isEmpty() ? storeMac(mac) : refusal;
}

QString SettingManager::setSystemNumber(int number)
{
    // Numbers below 1 become 1, the same rule readSettingsFile() applies on loading.
    return storeChange({QLatin1String(SystemNumberKey)},
                       [number](Stored& next) { next.systemNumber = number >= 1 ? number : 1; });
}

QString SettingManager::storeListenAddresses(const QStringList& addresses)
{
    // Shares the settings file with storeChange(), so it takes its turn under the same mutex. The
    // list goes to the file only; no member is updated.
    std::lock_guard<std::mutex> storing(m_storeMutex);
    QString error;
    SettingsFile::write(m_settingsPath, {{QStringLiteral("listen"), addresses}}, &error);
    return error;
}

void SettingManager::setRebootRequested(bool requested)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Once set, a request stays for the rest of the run: a later false does not take it back. The
    // restart and stop requests follow the same rule.
    m_rebootRequested = m_rebootRequested || requested;
}

void SettingManager::setRestartRequested(bool requested)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_restartRequested = m_restartRequested || requested;
}

void SettingManager::setStopRequested(bool requested)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopRequested = m_stopRequested || requested;
}

void SettingManager::setVirtualChannelCount(int device, int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second count for the same device replaces the first.
    m_virtualChannelCounts.insert(device, count);
}

void SettingManager::setVirtualLevelCount(int device, int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_virtualLevelCounts.insert(device, count);
}

QString SettingManager::writeMacFile(const QString& mac)
{
    // Made again here because the folder may have been removed since the constructor created it.
    QDir().mkpath(ExecManager::dataFolder());
    QString error;
    writeFileDurably(macFilePath(), mac.toUtf8(), &error);
    return error;
}

QVector<SettingManager::PlatformCommand> SettingManager::rebootCommands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QVector<PlatformCommand> commands;
    // The network command comes first and the reboot last, so the new settings are in place when
    // the machine goes down.
    if (m_stored.dhcp)
        commands.append({QStringLiteral("dhcp"), {}});
    else
        commands.append(
            {QStringLiteral("staticip"), {m_stored.ip, m_stored.netmask, m_stored.gateway, m_stored.dns}});
    // In the static case the four arguments go by position: address, mask, gateway, name server.
    // An empty name server is still passed, as an empty last argument.
    commands.append({QStringLiteral("reboot"), {}});
    return commands;
}

void SettingManager::rebootPlatform()
{
    // Nothing here may restart the machine it runs on: the log says what the controller
    // would do, argument by argument.
    for (const PlatformCommand& command : rebootCommands()) {
        QStringList words{command.program};
        words += command.arguments;
        const QString line = words.join(QLatin1Char(' '));
        qDebug().noquote() << tr("Platform reboot hook, not run on this machine: %1").arg(line);
    }
}

void SettingManager::setPlatformClock(const QString& dateTime)
{
    // simplified() turns line breaks into blanks, so the text received stays on one line of the
    // log.
    qDebug().noquote() << tr("Platform clock hook, not run on this machine: %1").arg(dateTime.simplified());
}
