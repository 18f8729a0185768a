#include "notificationcenter.h"

#include <QDebug>
#include <QLoggingCategory>

#include <algorithm>

NotificationCenter* NotificationCenter::instance()
{
    static NotificationCenter center;
    return &center;
}

void NotificationCenter::notify(int kind, const QByteArray& text)
{
    // The relay is called outside the lock: it may take the link's own locks, and a notice
    // raised while it runs must not dead-lock.
    std::shared_ptr<const MonitorRelay> relay;
    {
        std::lock_guard<std::mutex> lock(m_relayMutex);
        relay = m_relay;
    }
    if (relay && *relay) {
        QByteArray notice;
        notice.reserve(text.size() + 1);
        notice.append(static_cast<char>(static_cast<quint8>(kind)));
        notice.append(text);
        (*relay)(notice);
    }

    // QDebug prints a text whose every character is printable, other than a quote or a
    // backslash, as the text in quotes; only the others need its escaping character by character,
    // where a handler sending thousands of strings would spend a good part of its time.
    const QString decoded = QString::fromUtf8(text);
    const bool plain = std::all_of(decoded.cbegin(), decoded.cend(), [](QChar c) {
        const ushort unicode = c.unicode();
        if (unicode < 0x80)
            return unicode >= 0x20 && unicode < 0x7f && unicode != '"' && unicode != '\\';
        return !c.isSurrogate() && c.isPrint();
    });
    if (!plain) {
        qDebug() << decoded;
        return;
    }
    if (!QLoggingCategory::defaultCategory()->isDebugEnabled())
        return;
    QString line;
    line.reserve(decoded.size() + 2);
    line += QLatin1Char('"');
    line += decoded;
    line += QLatin1Char('"');
    qt_message_output(QtDebugMsg, QMessageLogContext(), line);
}

void NotificationCenter::notifyAndKeep(int kind, const QByteArray& text)
{
    {
        std::lock_guard<std::mutex> lock(m_keptMutex);
        if (m_keptBytes + text.size() + 1 <= KeptBytes) {
            QByteArray notice;
            notice.reserve(text.size() + 1);
            notice.append(static_cast<char>(static_cast<quint8>(kind)));
            notice.append(text);
            m_keptBytes += notice.size();
            m_kept.append(notice);
        } else {
            ++m_keptDropped;
        }
    }
    notify(kind, text);
}

QList<QByteArray> NotificationCenter::keptNotices() const
{
    std::lock_guard<std::mutex> lock(m_keptMutex);
    QList<QByteArray> kept = m_kept;
    if (m_keptDropped > 0) {
        constexpr char WarningKind = 5;
        kept.append(WarningKind + tr("%1 more notices of the start are in the console log only")
                                      .arg(m_keptDropped)
                                      .toUtf8());
    }
    return kept;
}

void NotificationCenter::setMonitorRelay(MonitorRelay relay)
{
    auto shared = relay ? std::make_shared<const MonitorRelay>(std::move(relay)) : nullptr;
    std::lock_guard<std::mutex> lock(m_relayMutex);
    m_relay = std::move(shared);
}
