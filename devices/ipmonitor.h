#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// Watches the controller's Ethernet interface "eth0" every 2 s and says when its addresses
// change, so that the program's peers can reconnect and listen again.
class IpMonitor : public QObject
{
    Q_OBJECT
public:
    // The usable addresses of the interface of that name (loopback and link-local left out),
    // read afresh at every check; tests put their own reader in.
    using AddressReader = std::function<QList<QHostAddress>(const QString& interfaceName)>;

    // Takes note of the interface's addresses as they are now.
    explicit IpMonitor(QObject* parent = nullptr, AddressReader reader = {});

    // One check, as the timer makes it.
    void check();

signals:
    void changed();

private:
    static QList<QHostAddress> readInterface(const QString& interfaceName);
    // The watched interface's usable addresses, sorted.
    QList<QHostAddress> usableAddresses() const;

    AddressReader m_reader;
    QTimer m_timer;
    // Compared as a set: a dual-stack interface does not count as changing on every check.
    QList<QHostAddress> m_addresses;
};
