#pragma once

#include <QByteArray>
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

    // The controller link registers its monitoring clients here once it runs, and clears the
    // relay (an empty function) before it shuts down. Until then notices are only printed.
    void setMonitorRelay(MonitorRelay relay);

private:
    NotificationCenter() = default;

    std::mutex m_relayMutex;
    std::shared_ptr<const MonitorRelay> m_relay;
};
