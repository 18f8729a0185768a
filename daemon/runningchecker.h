#pragma once

#include <QObject>
#include <QString>

#include <memory>

// The watchdog of the runtime, in the main thread: once a second it has the checker thread ask
// the runtime over the local server "check" whether it is alive, keeps the version the runtime
// reported, and starts the restart script when six passes in a row went without a pong.
class RunningChecker : public QObject
{
    Q_OBJECT
public:
    static constexpr int IntervalMs = 1000;
    // Failed passes in a row above this restart the runtime.
    static constexpr int FailureLimit = 5;

    explicit RunningChecker(QObject* parent = nullptr);
    ~RunningChecker() override;

    static RunningChecker* instance();

    // A pass at once, then one a second.
    void start();
    // No more passes are asked for; one already asked for still runs.
    void pause();

    void setProgramName(const QString& name);
    QString programName() const;

    // The version the runtime last reported; empty while none is known. Any thread.
    QString version() const;

    // Forgets the version and starts the restart script, detached.
    void restartProgram();
    // Ends every running copy of the configured runtime and waits until that is done.
    void killProgram();

signals:
    void check();
    // For the checker thread: the worker's copy of the version.
    void versionCleared(const QString& empty);

private:
    void requestPass();
    void onCheckFailed();
    void onVersion(const QString& version);
    void onPong();

    struct RunningCheckedPrivate;
    std::unique_ptr<RunningCheckedPrivate> d;
};
