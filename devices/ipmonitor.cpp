// The address monitor of the program's network peers.
#include "ipmonitor.h"

#include <QNetworkInterface>

#include <algorithm>

namespace {
const QString WatchedInterface = QStringLiteral("eth0");

bool usable(const QHostAddress& address)
{
    return !address.isNull() && !address.isLoopback() &&
           !address.toString().startsWith(QLatin1String("fe80"), Qt::CaseInsensitive);
}

void sortAddresses(QList<QHostAddress>& addresses)
{
    std::sort(addresses.begin(), addresses.end(),
              [](const QHostAddress& a, const QHostAddress& b) { return a.toString() < b.toString(); });
}
} // namespace

IpMonitor::IpMonitor(QObject* parent, AddressReader reader)
    : QObject(parent), m_reader(reader ? std::move(reader) : AddressReader(&IpMonitor::readInterface))
{
    // The addresses the peers start with: one added before the first check (as the runtime
    // starts, when the program opens its peers) is a change as much as one added later.
    m_addresses = usableAddresses();
    m_timer.setInterval(2000);
    connect(&m_timer, &QTimer::timeout, this, &IpMonitor::check);
    m_timer.start();
}

QList<QHostAddress> IpMonitor::readInterface(const QString& interfaceName)
{
    QList<QHostAddress> addresses;
    const QNetworkInterface interface = QNetworkInterface::interfaceFromName(interfaceName);
    if (!interface.isValid())
        return addresses;
    for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
        if (usable(entry.ip()))
            addresses << entry.ip();
    }
    return addresses;
}

QList<QHostAddress> IpMonitor::usableAddresses() const
{
    QList<QHostAddress> addresses = m_reader(WatchedInterface);
    addresses.erase(
        std::remove_if(addresses.begin(), addresses.end(), [](const QHostAddress& a) { return !usable(a); }),
        addresses.end());
    sortAddresses(addresses);
    return addresses;
}

void IpMonitor::check()
{
    const QList<QHostAddress> addresses = usableAddresses();
    // Losing every address is no change: the peers could not reconnect anyway.
    if (addresses.isEmpty() || addresses == m_addresses)
        return;
    m_addresses = addresses;
    emit changed();
}
