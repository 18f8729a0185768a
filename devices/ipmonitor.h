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

    explicit IpMonitor(QObject* parent = nullptr, AddressReader reader = {});

    // One check, as the timer makes it.
    void check();

signals:
    void changed();

private:
    static QList<QHostAddress> readInterface(const QString& interfaceName);

    AddressReader m_reader;
    QTimer m_timer;
    bool m_seen = false;
    // Compared as a set: a dual-stack interface does not count as changing on every check.
    QList<QHostAddress> m_addresses;
};
