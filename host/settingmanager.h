#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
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

    // Reads the stored settings and the MAC file (generating and writing a MAC the first
    // time). The process uses instance(); tests build their own.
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

    // Settings ordered by peers. Only valid addresses are taken: an invalid MAC is ignored,
    // a DNS server that is no IPv4 address is stored empty, and a static setting refused by
    // staticIpRefusal() changes nothing (false).
    void makeDHCP(const QString& mac);
    bool makeStaticIp(const QString& ip, const QString& netmask, const QString& gateway, const QString& dns,
                      const QString& mac);
    void setMacAddress(const QString& mac);
    void setSystemNumber(int number);

    // One-way: nothing clears a request. The caller quits the event loop itself.
    void setRebootRequested(bool requested);
    void setRestartRequested(bool requested);
    void setStopRequested(bool requested);

    void setVirtualChannelCount(int device, int count);
    void setVirtualLevelCount(int device, int count);

    // Writes the stored (never the live) settings.
    void save();
    // The MAC file in the data folder, the text without a line end; skipped silently when it
    // cannot be written.
    void writeMacFile(const QString& mac);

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
    // the gateway is another host on that subnet (so a /32 has none). Both the link and the
    // serial line ask it with the texts as they came, before they announce the order, so that a
    // refused one neither shows nor reboots.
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
    void saveLocked();
    void storeMacLocked(const QString& mac);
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
    bool m_dhcp = true;
    QString m_ip;
    QString m_netmask;
    QString m_gateway;
    QString m_dns;
    QString m_mac;
    int m_systemNumber = 1;
    QString m_version;
    QMap<int, int> m_virtualLevelCounts;
};
