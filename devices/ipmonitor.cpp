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

void IpMonitor::check()
{
    QList<QHostAddress> addresses = m_reader(WatchedInterface);
    addresses.erase(
        std::remove_if(addresses.begin(), addresses.end(), [](const QHostAddress& a) { return !usable(a); }),
        addresses.end());
    if (addresses.isEmpty())
        return;
    sortAddresses(addresses);
    const bool first = !m_seen;
    if (!first && addresses == m_addresses)
        return;
    m_seen = true;
    m_addresses = addresses;
    // The first addresses found are only taken note of.
    if (!first)
        emit changed();
}
