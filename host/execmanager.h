#pragma once

#include <QObject>

#include <atomic>

// The program host of the runtime. For now it only carries the stop request that long-running
// loops of the program poll; loading, the mainline timer and posted events come with the
// runtime host.
class ExecManager : public QObject
{
    Q_OBJECT
public:
    // The newest ExecManager becomes the process's instance.
    explicit ExecManager(QObject* parent = nullptr);
    ~ExecManager() override;

    // Null before an ExecManager exists and after it is destroyed.
    static ExecManager* instance();

    void stopProgram();
    bool isStopping() const;

private:
    std::atomic<bool> m_stopping{false};
};
