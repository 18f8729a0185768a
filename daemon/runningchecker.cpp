// The watchdog of the runtime: its timer, failure count and restarts in the main thread; the
// checks themselves run in the checker thread (CheckWorker).

#include "daemon/runningchecker.h"

#include "daemon/checkworker.h"
#include "daemon/daemonsettings.h"

#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace {
// Set in the main thread, read by the network thread's version responder.
std::atomic<RunningChecker*> theChecker{nullptr};
// pkill is quick; the bound only keeps a stuck one from holding the daemon.
constexpr int KillTimeoutMs = 10000;
} // namespace

struct RunningChecker::RunningCheckedPrivate
{
    QThread thread;
    int failureCount = 0;
    QString programName;
    QTimer* timer = nullptr;
    mutable QMutex versionLock;
    QString version;
    // Set while a pass is asked for and has not begun: ticks meanwhile add nothing.
    std::shared_ptr<std::atomic_bool> passPending = std::make_shared<std::atomic_bool>(false);
};

RunningChecker::RunningChecker(QObject* parent) : QObject(parent), d(new RunningCheckedPrivate)
{
    d->thread.setObjectName(QStringLiteral("checker"));
    auto* worker = new CheckWorker(d->passPending);
    worker->moveToThread(&d->thread);
    connect(&d->thread, &QThread::finished, worker, &QObject::deleteLater);

    connect(this, &RunningChecker::check, worker, &CheckWorker::check);
    connect(this, &RunningChecker::versionCleared, worker, &CheckWorker::setVersion);
    connect(worker, &CheckWorker::checkFailed, this, &RunningChecker::onCheckFailed);
    connect(worker, &CheckWorker::getVersion, this, &RunningChecker::onVersion);
    connect(worker, &CheckWorker::getPong, this, &RunningChecker::onPong);
    d->thread.start(QThread::InheritPriority);

    d->timer = new QTimer(this);
    d->timer->setInterval(IntervalMs);
    connect(d->timer, &QTimer::timeout, this, &RunningChecker::requestPass);
    theChecker = this;
}

RunningChecker::~RunningChecker()
{
    theChecker = nullptr;
    d->thread.quit();
    d->thread.wait();
}

RunningChecker* RunningChecker::instance()
{
    return theChecker;
}

void RunningChecker::start()
{
    requestPass();
    d->timer->start();
}

void RunningChecker::pause()
{
    d->timer->stop();
}

void RunningChecker::requestPass()
{
    // A pass still waiting for a slow runtime takes this tick into the next pass: the passes
    // never pile up behind a silent runtime.
    if (d->passPending->exchange(true))
        return;
    emit check();
}

void RunningChecker::setProgramName(const QString& name)
{
    d->programName = name;
}

QString RunningChecker::programName() const
{
    return d->programName;
}

QString RunningChecker::version() const
{
    QMutexLocker lock(&d->versionLock);
    return d->version;
}

void RunningChecker::onCheckFailed()
{
    if (++d->failureCount <= FailureLimit)
        return;
    d->failureCount = 0;
    restartProgram();
}

void RunningChecker::onVersion(const QString& version)
{
    QMutexLocker lock(&d->versionLock);
    d->version = version;
}

void RunningChecker::onPong()
{
    d->failureCount = 0;
}

void RunningChecker::restartProgram()
{
    if (d->programName.isEmpty())
        return;
    d->failureCount = 0;
    {
        QMutexLocker lock(&d->versionLock);
        d->version.clear();
    }
    // The next pass asks the restarted runtime for its version again.
    emit versionCleared(QString());
    QProcess::startDetached(d->programName, QStringList());
}

void RunningChecker::killProgram()
{
    QProcess pkill;
    pkill.start(QStringLiteral("pkill"), DaemonSettings::runtimeKillArguments());
    pkill.waitForFinished(KillTimeoutMs);
}
