#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QVector>

#include <mutex>

// Network and system settings of the controller (DHCP or a static address, system number,
// MAC address), the per-device virtual counts that programs set, and the process's reboot and
// restart requests. Setters are called from the link's threads, getters from everywhere:
// every field is guarded by one lock.
class SettingManager : public QObject
{
    Q_OBJECT
public:
    // A program the platform would run when the controller reboots, with its arguments kept
    // apart (they come from peers and never reach a shell).
    struct PlatformCommand
    {
        QString program;
        QStringList arguments;
        bool operator==(const PlatformCommand& other) const
        {
            return program == other.program && arguments == other.arguments;
        }
    };

    // The process's settings; built on first use, after the identity is set.
    static SettingManager* instance();

    // Reads the settings file and the MAC file (generating and writing a MAC the first time).
    // A file that cannot be read is logged and left as it is: this run uses the defaults. The
    // process uses instance(); tests build their own.
    SettingManager();

    bool isDhcp() const;
    // With DHCP on, the live values of the eth0 interface, the kernel's route table and the
    // resolver configuration where they exist; otherwise (and as fallback) the stored ones.
    QString ipAddress() const;
    QString netmask() const;
    QString gateway() const;
    QString dns() const;
    QString macAddress() const;
    // At least 1.
    int systemNumber() const;
    bool rebootRequested() const;
    bool restartRequested() const;
    // The runtime is to end without a reboot (SIGTERM, SIGINT).
    bool stopRequested() const;
    // Mode and settings, version, model name and MAC on four lines, for the PC tools.
    QString networkInfo() const;

    // What an order stored. Each text says why a part was not stored (the file and the failing
    // step, or the refusal), and is empty once that part is stored or when there was none.
    struct OrderOutcome
    {
        QString notStored;
        // The order's MAC, tried only once its settings were stored.
        QString macNotStored;
    };

    // Settings ordered by peers, each written to its file (synced, renamed into place, the
    // folder synced) before the getters report it: one not stored changes nothing. Only valid
    // addresses are taken: an invalid MAC is left out, a DNS server that is no IPv4 address is
    // stored empty, and a static setting refused by staticIpRefusal() changes nothing (the
    // refusal in notStored).
    OrderOutcome makeDHCP(const QString& mac);
    OrderOutcome makeStaticIp(const QString& ip, const QString& netmask, const QString& gateway,
                              const QString& dns, const QString& mac);
    // Why the MAC was not stored; empty once stored.
    QString setMacAddress(const QString& mac);
    // Why the number was not stored; empty once stored.
    QString setSystemNumber(int number);
    // The listened controllers of the controller link ("listen"); why they were not stored,
    // empty once stored.
    QString storeListenAddresses(const QStringList& addresses);
    // A key of the settings file as it was read at start (the link's "listen", the serial
    // line's "serialport"); `fallback` when the file had none or could not be read.
    QVariant storedValue(const QString& key, const QVariant& fallback = QVariant()) const;
    // The settings file and the MAC file.
    QString settingsPath() const;
    static QString macFilePath();

    // One-way: nothing clears a request. The caller quits the event loop itself.
    void setRebootRequested(bool requested);
    void setRestartRequested(bool requested);
    void setStopRequested(bool requested);

    void setVirtualChannelCount(int device, int count);
    void setVirtualLevelCount(int device, int count);

    // The MAC file in the data folder, the text without a line end, written to a temporary file
    // renamed over it: a failure leaves the old one. Why it was not written, empty once it was.
    static QString writeMacFile(const QString& mac);

    // What the controller runs to apply the stored network settings and restart.
    QVector<PlatformCommand> rebootCommands() const;
    // Called once after the first shutdown frame when a reboot was requested. On these
    // machines it only logs the commands it would run.
    void rebootPlatform();
    // A PC tool's order to set the clock to the date and time text. On these machines the
    // clock is never changed: the log says that it was not.
    void setPlatformClock(const QString& dateTime);

    // Reads a small text file (settings, /proc and /sys entries): at most SmallFileBound bytes,
    // in pieces of 4 KiB. Empty when the file cannot be opened (`opened` tells it apart).
    static QByteArray readSmallFile(const QString& path, bool* opened = nullptr);
    static constexpr int SmallFileBound = 64 * 1024;

    // The kernel's route table (/proc/net/route): the default route's gateway of eth0 as a
    // dotted text, or an empty text.
    static QString gatewayFromRouteTable(const QByteArray& table);
    // The resolver configuration (/etc/resolv.conf): the first nameserver, or an empty text.
    static QString nameserverFromResolvConf(const QByteArray& contents);
    // The MAC made on the first start from the milliseconds since midnight.
    static QString generatedMacAddress(int msecsSinceMidnight);
    // A dotted IPv4 address (parseDottedIPv4) whose one-bits are contiguous from the top.
    static bool isNetmask(const QString& text);
    // Why a static address order is refused, translated for the log and the tool's answer; empty
    // when it is taken. The platform applies the texts as they are at the next start, and a wrong
    // one leaves the controller unreachable: the address and the gateway must be dotted IPv4
    // texts (parseDottedIPv4) that a host can have (not unspecified, broadcast, loopback,
    // multicast, in 0.0.0.0/8 or in 240.0.0.0/4), the netmask a dotted netmask other than
    // 0.0.0.0; the address is neither the network nor the broadcast address of its subnet, and
    // the gateway is another host on that subnet; a /32, which has no other host, takes no gateway
    // (an empty one or 0.0.0.0). Both the link and the serial line ask it with the texts as they
    // came, before they announce the order, so that a refused one neither shows nor reboots.
    static QString staticIpRefusal(const QString& ip, const QString& netmask, const QString& gateway);
    // The lines of a settings order, empty ones kept. A line may end in CR LF as well as LF: the
    // CR before each line feed, and one at the very end, is taken off, as tools on PCs write
    // them; any other control character stays, to be refused and shown.
    static QStringList orderLines(const QString& text);
    // Why a MAC text is refused, translated; empty for a valid MAC.
    static QString macRefusal(const QString& mac);
    // What a DHCP order without a MAC of its own carries: no valid MAC, so the stored one stays.
    static constexpr const char* NoMacGiven = "00:00:00:00:00";

private:
    // The settings the file holds (never the live values).
    struct Stored
    {
        // The defaults, for keys the file does not hold.
        bool dhcp = true;
        QString ip = QStringLiteral("192.168.1.2");
        QString netmask = QStringLiteral("255.255.255.0");
        QString gateway = QStringLiteral("192.168.1.1");
        QString dns = QStringLiteral("192.168.1.1");
        int systemNumber = 1;
        QVariant value(const QString& key) const;
    };
    void readSettingsFile();
    void readMacFile();
    // Writes the keys changed and those read from the file, from the settings `change` makes
    // of the stored ones, and takes them once they are stored. Why they were not, or empty.
    template <class Change> QString storeChange(const QStringList& keys, Change&& change);
    QString storeMac(const QString& mac);
    static QString storedOr(const QString& live, const QString& stored);
    // The live values behind the getters under DHCP, each falling back to the stored one.
    static QString liveIpAddress(const QString& stored);
    static QString liveGateway(const QString& stored);
    static QString liveDns(const QString& stored);
    static QString liveMacAddress(const QString& stored);

    // A standard lock, which thread checkers see.
    mutable std::mutex m_mutex;
    QMap<int, int> m_virtualChannelCounts;
    bool m_rebootRequested = false;
    bool m_restartRequested = false;
    bool m_stopRequested = false;
    Stored m_stored;
    QString m_mac;
    QString m_version;
    // Set once at construction.
    QString m_settingsPath;
    QVariantMap m_fileValues;
    // Taken by each order for the whole of its write, before m_mutex: orders are stored one at
    // a time, and the getters never wait for a disk.
    std::mutex m_storeMutex;
    // The keys whose stored values are the file's (all of them unless the file could not be
    // read at start); guarded by m_storeMutex.
    QStringList m_knownKeys;
    QMap<int, int> m_virtualLevelCounts;
};
