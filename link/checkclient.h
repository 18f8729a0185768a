#pragma once

#include <QObject>
#include <QString>

#include <memory>

// The runtime's side of the daemon's watchdog: connects to the daemon's local server "check"
// and answers its pings and version queries. It lives in the interpreter's thread, so a
// program that holds that thread (an endless loop) leaves the daemon unanswered, and the
// daemon restarts the runtime. Without a daemon it tries again once a second, quietly.
class CheckClient : public QObject
{
    Q_OBJECT
public:
    static constexpr int RetryMs = 1000;

    // version is the text sent in answer to a version query.
    explicit CheckClient(const QString& version, QObject* parent = nullptr);
    ~CheckClient() override;

    bool isConnected() const;

private:
    void connectToDaemon();
    void readDaemon();
    void handleFrame(const QByteArray& frame, int length);

    struct Private;
    std::unique_ptr<Private> d;
};
