#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

// The runtime's operational log. Every port action, program error and warning, online event
// and connection notice goes through notify(): the monitoring PC tools connected over the
// controller link get it as a notice (the kind byte, then the UTF-8 text), and the console
// gets it as a quoted line.
class NotificationCenter : public QObject
{
    Q_OBJECT
public:
    // Takes one notice (kind byte + text) to every monitoring client; runs in the thread
    // that called notify().
    using MonitorRelay = std::function<void(const QByteArray& notice)>;

    static NotificationCenter* instance();

    // kind 0..13 (only its low 8 bits travel); text in UTF-8, already translated. Any thread.
    void notify(int kind, const QByteArray& text);
    // To the monitoring tools only, for a text the caller has written to the console itself.
    void tellMonitors(int kind, const QByteArray& text);

    // The controller link registers its monitoring clients here once it runs, and clears the
    // relay (an empty function) before it shuts down. Until then notices are only printed.
    void setMonitorRelay(MonitorRelay relay);

    // notify(), and the notice is kept for every monitoring tool that registers later in this
    // run: what the runtime found while it started (a kept value left out, a damaged store) is
    // logged before any tool can be connected. Any thread.
    void notifyAndKeep(int kind, const QByteArray& text);
    // The kept notices (kind byte + text), oldest first; past KeptBytes, a last one tells how
    // many more went to the console only. Any thread.
    QList<QByteArray> keptNotices() const;
    static constexpr int KeptBytes = 64 * 1024;

private:
    NotificationCenter() = default;

    std::mutex m_relayMutex;
    std::shared_ptr<const MonitorRelay> m_relay;

    mutable std::mutex m_keptMutex;
    QList<QByteArray> m_kept;
    int m_keptBytes = 0;
    int m_keptDropped = 0;
};
