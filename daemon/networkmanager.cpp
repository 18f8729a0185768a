// The daemon's network thread and the replacement of the runtime.

#include "daemon/networkmanager.h"

#include "daemon/daemonsettings.h"
#include "daemon/runningchecker.h"
#include "daemon/socketmanager.h"
#include "model/durablefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

struct NetworkManager::NetworkManagerPrivate
{
    QThread thread;
};

NetworkManager::NetworkManager(QObject* parent) : QObject(parent), d(new NetworkManagerPrivate)
{
    d->thread.setObjectName(QStringLiteral("network"));
    auto* sockets = new SocketManager;
    sockets->moveToThread(&d->thread);
    connect(&d->thread, &QThread::finished, sockets, &QObject::deleteLater);
    connect(&d->thread, &QThread::started, sockets, &SocketManager::listenForUploads);
    connect(this, &NetworkManager::startMonitor, sockets, &SocketManager::startMonitor);
    connect(this, &NetworkManager::replacementDone, sockets, &SocketManager::replacementDone);
    connect(sockets, &SocketManager::transferFinished, this, &NetworkManager::replaceProgram);
    connect(sockets, &SocketManager::errorOccured, this, &NetworkManager::errorOccured);
    d->thread.start(QThread::InheritPriority);
}

NetworkManager::~NetworkManager()
{
    d->thread.quit();
    d->thread.wait();
}

bool NetworkManager::workingFolderHoldsRuntime() const
{
    const QFileInfo runtime(DaemonSettings::runtimePath());
    return QFileInfo(runtime.absolutePath()).canonicalFilePath() == QDir::current().canonicalPath();
}

void NetworkManager::replaceProgram(const QString& fileName)
{
    const QString runtime = DaemonSettings::runtimePath();
    const auto refuse = [this, &fileName](const QString& reason) {
        QFile::remove(fileName);
        emit errorOccured(reason);
        emit replacementDone(fileName, false);
    };
    RunningChecker* checker = RunningChecker::instance();
    if (!checker) {
        refuse(tr("Failed to replace the runtime %1.").arg(runtime));
        return;
    }
    // The restart script starts the runtime from its configured path: a file put anywhere else
    // would never run, and the peer must not be told that it replaced anything.
    if (!workingFolderHoldsRuntime()) {
        refuse(tr("The runtime %1 is not in the working folder %2: the uploaded file replaces nothing.")
                   .arg(runtime, QDir::currentPath()));
        return;
    }
    checker->pause();
    checker->killProgram();
    // One rename takes the runtime's place, under the runtime's own name whatever it is: the
    // old runtime stays whole until then, and under a second name until the folder is synced,
    // so that a folder that fails its sync gets it back and the peer is refused truly.
    const QString target = QDir::current().absoluteFilePath(QFileInfo(runtime).fileName());
    const QByteArray targetName = QFile::encodeName(target);
    QByteArray kept;
    if (QFileInfo(target).isFile() && !QFileInfo(target).isSymLink()) {
        const QString tag = QStringLiteral("%1")
                                .arg(QRandomGenerator::global()->bounded(1u << 30), 6, 36, QLatin1Char('0'))
                                .right(6);
        kept = QFile::encodeName(markedTemporaryName(target, "old", tag));
        if (::link(targetName.constData(), kept.constData()) != 0)
            kept.clear();
    }
    bool replaced = std::rename(QFile::encodeName(fileName).constData(), targetName.constData()) == 0;
    if (!replaced) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(fileName);
        emit errorOccured(tr("Failed to replace the runtime %1: %2").arg(target, reason));
    }
    // The new name lasts a power cut only once the folder is synced: until then the peer is
    // not told it is done.
    QString unsynced;
    if (replaced && !syncFolderOf(target, &unsynced)) {
        replaced = false;
        const bool putBack = !kept.isEmpty() && std::rename(kept.constData(), targetName.constData()) == 0;
        if (putBack)
            kept.clear();
        emit errorOccured(
            putBack
                ? tr("The runtime %1 was not replaced: its folder could not be synced (%2); the old runtime "
                     "is put back")
                      .arg(target, unsynced)
                : tr("The runtime %1 was replaced, but its folder could not be synced: %2")
                      .arg(target, unsynced));
    }
    if (!kept.isEmpty())
        ::unlink(kept.constData());
    checker->restartProgram();
    checker->start();
    emit replacementDone(fileName, replaced);
}
