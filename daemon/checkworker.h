#pragma once

#include <QObject>

#include <atomic>
#include <memory>

class QLocalSocket;

// The checker thread's side of the watchdog: the local server "check" to which the runtime
// connects, and the check passes that ask every connected runtime for a sign of life (0x15)
// or, while its version is unknown, for its version (0x17). Lives in the checker thread.
class CheckWorker : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* ServerName = "check";
    // A pass waits this long for a frame to be written and again for the answer.
    static constexpr int AnswerTimeoutMs = 1000;

    // passPending is set by whoever asks for a pass and cleared when a pass begins, so asks
    // that come while a pass runs make one more pass, not one each.
    explicit CheckWorker(std::shared_ptr<std::atomic_bool> passPending, QObject* parent = nullptr);
    ~CheckWorker() override;

public slots:
    void check();
    void setVersion(const QString& version);

signals:
    void checkFailed();
    void getVersion(const QString& version);
    void getPong();

private:
    void onNewConnection();
    void readClient(QLocalSocket* client);
    void handleFrame(const QByteArray& frame, int length);
    void send(QLocalSocket* client, quint8 command);

    struct CheckWorkerPrivate;
    std::unique_ptr<CheckWorkerPrivate> d;
};
