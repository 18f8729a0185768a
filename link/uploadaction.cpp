#include "link/uploadaction.h"

#include "host/execmanager.h"
#include "host/notificationcenter.h"
#include "host/settingmanager.h"
#include "interpreter/ast.h"
#include "interpreter/storagemanager.h"
#include "link/webpackage.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>
#include <QtConcurrent>

namespace {

constexpr int DelayMs = 2000;
constexpr qint64 DefaultMaxUnpackedSize = 256 * 1024 * 1024;

// The most a web package may unpack to: "maxUnpackedSize" of the group "package" in the web
// settings.
qint64 maxUnpackedSize()
{
    const QSettings settings(QStringLiteral(":/web.ini"), QSettings::IniFormat);
    return settings.value(QStringLiteral("package/maxUnpackedSize"), DefaultMaxUnpackedSize).toLongLong();
}

void restartWithNewProgram(const QString& path)
{
    UploadAction::announceRestart(path);
    // The loop is left later, from the event loop: the old program's values are gone first.
    ExecManager::endRuntime(ExecManager::Ending::Restart);
    if (AST* ast = AST::instance()) {
        if (StorageManager* storage = ast->storageManager())
            storage->reloadVariables();
    }
}

void unpackWebPackage(const QString& path, bool replace)
{
    // Off the main thread: a large package must not hold up the program.
    const qint64 limit = maxUnpackedSize();
    QtConcurrent::run([path, replace, limit] {
        QString error;
        // The tool was told the package arrived; the monitoring tools hear that its pages
        // did not go up, and the old ones stay.
        if (!::unpackWebPackage(path, UploadAction::webFolder(), replace, limit, &error))
            NotificationCenter::instance()->notify(
                4,
                QCoreApplication::translate("UploadAction", "Web package refused: %1").arg(error).toUtf8());
    });
}

void run(const QString& path, bool replaceWebFolder)
{
    const ExecManager* store = ExecManager::instance();
    if (!store)
        return;
    if (path == store->fileName())
        restartWithNewProgram(path);
    else if (path == store->webPackagePath())
        unpackWebPackage(path, replaceWebFolder);
}

} // namespace

void UploadAction::schedule(const QString& path, bool replaceWebFolder)
{
    QTimer::singleShot(DelayMs, QCoreApplication::instance(),
                       [path, replaceWebFolder] { run(path, replaceWebFolder); });
}

void UploadAction::announceRestart(const QString& path)
{
    NotificationCenter* notices = NotificationCenter::instance();
    notices->notify(1, QCoreApplication::translate("UploadAction",
                                                   "New program %1 uploaded: the runtime restarts with it")
                           .arg(QFileInfo(path).fileName())
                           .toUtf8());
    notices->notify(1, QCoreApplication::translate("UploadAction", "Reboot device").toUtf8());
}

QString UploadAction::webFolder()
{
    return ExecManager::webFolder();
}
