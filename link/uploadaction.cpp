#include "link/uploadaction.h"

#include "host/descriptorreserve.h"
#include "host/execmanager.h"
#include "host/notificationcenter.h"
#include "host/settingmanager.h"
#include "interpreter/ast.h"
#include "interpreter/storagemanager.h"
#include "link/webpackage.h"
#include "model/durablefile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>

#include <atomic>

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

// Packages are unpacked in a thread of their own, one after another: no pool that other work
// shares, and nothing of it an ordered end waits behind.
QThreadPool& unpacking()
{
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool(QCoreApplication::instance());
        made->setMaxThreadCount(1);
        made->setExpiryTimeout(-1);
        return made;
    }();
    return *pool;
}

std::atomic<bool> g_stopUnpacking{false};
// Packages handed to the thread whose unpacking has not ended.
std::atomic<int> g_unpacks{0};

// Beside the package while its pages are not up yet, saying whether they replace the folder: a
// runtime that ended before unpacks it when it starts again.
QString pendingMark(const QString& package)
{
    return package + QStringLiteral(".pending");
}

const QByteArray ReplaceMark = "replace\n";
const QByteArray AddMark = "add\n";

void unpackWebPackage(const QString& path, bool replace)
{
    const qint64 limit = maxUnpackedSize();
    ++g_unpacks;
    // The pool makes its thread for the first package, perhaps amid a storm of connections, and
    // that thread's event loop takes a descriptor as it starts.
    DescriptorReserve::countPoolThreadStart();
    unpacking().start([path, replace, limit] {
        DescriptorReserve::settle(DescriptorReserve::PerThread);
        const auto ended = qScopeGuard([] { --g_unpacks; });
        if (g_stopUnpacking.load())
            return;
        QString error;
        if (!writeFileDurably(pendingMark(path), replace ? ReplaceMark : AddMark, &error))
            qWarning().noquote() << error;
        const bool unpacked =
            ::unpackWebPackage(path, UploadAction::webFolder(), replace, limit, &error, &g_stopUnpacking);
        // Stopped by the end: the mark stays for the next start.
        if (!unpacked && g_stopUnpacking.load())
            return;
        // The tool was told the package arrived; the monitoring tools hear that its pages
        // did not go up, and the old ones stay.
        if (!unpacked)
            NotificationCenter::instance()->notify(
                4,
                QCoreApplication::translate("UploadAction", "Web package refused: %1").arg(error).toUtf8());
        QFile::remove(pendingMark(path));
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

void UploadAction::resumeUnpacking()
{
    const ExecManager* store = ExecManager::instance();
    if (!store)
        return;
    const QString package = store->webPackagePath();
    QFile mark(pendingMark(package));
    if (!mark.exists())
        return;
    if (!QFile::exists(package) || !mark.open(QIODevice::ReadOnly)) {
        QFile::remove(mark.fileName());
        return;
    }
    const bool replace = mark.readAll() == ReplaceMark;
    NotificationCenter::instance()->notify(
        1, QCoreApplication::translate("UploadAction", "Unpacking the web package the runtime did not finish").toUtf8());
    unpackWebPackage(package, replace);
}

void UploadAction::stopUnpacking()
{
    g_stopUnpacking.store(true);
    if (g_unpacks.load() == 0)
        return;
    QThreadPool& pool = unpacking();
    pool.clear();
    pool.waitForDone();
    NotificationCenter::instance()->notify(
        1, QCoreApplication::translate("UploadAction", "The runtime ends before the web package is unpacked: it "
                                                       "is unpacked when the runtime starts again")
               .toUtf8());
}

QString UploadAction::webFolder()
{
    return ExecManager::webFolder();
}
