#include "notificationcenter.h"

#include <QDebug>

NotificationCenter* NotificationCenter::instance()
{
    static NotificationCenter center;
    return &center;
}

void NotificationCenter::notify(int kind, const QByteArray& text)
{
    QByteArray notice;
    notice.reserve(text.size() + 1);
    notice.append(static_cast<char>(static_cast<quint8>(kind)));
    notice.append(text);

    // The relay is called outside the lock: it may take the link's own locks, and a notice
    // raised while it runs must not dead-lock.
    std::shared_ptr<const MonitorRelay> relay;
    {
        std::lock_guard<std::mutex> lock(m_relayMutex);
        relay = m_relay;
    }
    if (relay && *relay)
        (*relay)(notice);

    qDebug() << QString::fromUtf8(text);
}

void NotificationCenter::setMonitorRelay(MonitorRelay relay)
{
    auto shared = relay ? std::make_shared<const MonitorRelay>(std::move(relay)) : nullptr;
    std::lock_guard<std::mutex> lock(m_relayMutex);
    m_relay = std::move(shared);
}
