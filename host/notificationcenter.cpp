#include "notificationcenter.h"

#include <QDebug>
#include <QLoggingCategory>

#include <algorithm>

namespace {

// The text in quotes with its control and unprintable characters escaped as QDebug escapes them.
// A backslash or a quote is left as it is: a text taken from a peer reaches here with its control
// bytes already shown as escapes (a CR as a backslash and an r), and the console must show the
// notice the tools get, not escape those escapes once more.
QString consoleQuoted(const QString& text)
{
    QString escaped;
    QDebug(&escaped).nospace() << text;
    // Every backslash QDebug writes starts an escape; only its escapes of a backslash and of a
    // quote are undone.
    QString line;
    line.reserve(escaped.size());
    for (int i = 0; i < escaped.size(); ++i) {
        const QChar c = escaped.at(i);
        if (c == QLatin1Char('\\') && i + 1 < escaped.size()) {
            const QChar next = escaped.at(++i);
            if (next != QLatin1Char('\\') && next != QLatin1Char('"'))
                line += c;
            line += next;
            continue;
        }
        line += c;
    }
    return line;
}

} // namespace

NotificationCenter* NotificationCenter::instance()
{
    static NotificationCenter center;
    return &center;
}

void NotificationCenter::tellMonitors(int kind, const QByteArray& text)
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
}

void NotificationCenter::notify(int kind, const QByteArray& text)
{
    tellMonitors(kind, text);

    if (!QLoggingCategory::defaultCategory()->isDebugEnabled())
        return;
    // A text whose every character is printable is printed as it is, in quotes; only the others
    // need escaping character by character, where a handler sending thousands of strings would
    // spend a good part of its time.
    const QString decoded = QString::fromUtf8(text);
    const bool plain = std::all_of(decoded.cbegin(), decoded.cend(), [](QChar c) {
        const ushort unicode = c.unicode();
        if (unicode < 0x80)
            return unicode >= 0x20 && unicode < 0x7f;
        return !c.isSurrogate() && c.isPrint();
    });
    if (!plain) {
        qt_message_output(QtDebugMsg, QMessageLogContext(), consoleQuoted(decoded));
        return;
    }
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
