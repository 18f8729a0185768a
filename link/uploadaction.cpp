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
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <unistd.h>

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

// Beside the package while its pages are not up yet: one line for each package accepted whose
// unpacking has not ended, saying whether it replaces the folder. A runtime that ended before
// unpacks the package when it starts again, as the newest line says.
QString pendingMark(const QString& package)
{
    return package + QStringLiteral(".pending");
}

const QByteArray ReplaceMark = "replace";
const QByteArray AddMark = "add";

// Uploads (link threads) and unpackings (the unpacking thread) change the mark one at a time.
std::mutex g_marking;

// The lines of the mark; *unreadable when it is there but cannot be read whole.
QList<QByteArray> markedLines(const QString& package, bool* unreadable)
{
    const KeptFile mark = readKeptFile(pendingMark(package), 1024 * 1024);
    *unreadable = mark.outcome == KeptRead::Failed || mark.outcome == KeptRead::NotRegular;
    QList<QByteArray> lines;
    if (mark.outcome != KeptRead::Whole)
        return lines;
    for (const QByteArray& line : mark.bytes.split('\n')) {
        if (!line.trimmed().isEmpty())
            lines.append(line.trimmed());
    }
    return lines;
}

bool writeMarkedLines(const QString& package, const QList<QByteArray>& lines, QString* error)
{
    const QString path = pendingMark(package);
    if (lines.isEmpty()) {
        if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
            *error = QStringLiteral("unlink %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        return true;
    }
    QByteArray bytes;
    for (const QByteArray& line : lines)
        bytes += line + '\n';
    return writeFileDurably(path, bytes, error);
}

// An unpacking that ended, whole or refused, takes back the lines it was started for; the
// lines of packages accepted since stay.
void unmark(const QString& package, const QList<QByteArray>& covered)
{
    std::lock_guard<std::mutex> lock(g_marking);
    bool unreadable = false;
    QList<QByteArray> lines = markedLines(package, &unreadable);
    if (unreadable)
        return;
    for (const QByteArray& line : covered)
        lines.removeOne(line);
    QString error;
    if (!writeMarkedLines(package, lines, &error))
        qWarning().noquote() << error;
}

void unpackWebPackage(const QString& path, bool replace, const QList<QByteArray>& covered)
{
    const qint64 limit = maxUnpackedSize();
    ++g_unpacks;
    // The pool makes its thread for the first package, perhaps amid a storm of connections, and
    // that thread's event loop takes a descriptor as it starts.
    DescriptorReserve::countPoolThreadStart();
    unpacking().start([path, replace, covered, limit] {
        DescriptorReserve::settle(DescriptorReserve::PerThread);
        const auto ended = qScopeGuard([] { --g_unpacks; });
        if (g_stopUnpacking.load())
            return;
        QString error;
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
        unmark(path, covered);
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
        unpackWebPackage(path, replaceWebFolder, {replaceWebFolder ? ReplaceMark : AddMark});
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

bool UploadAction::notePendingPackage(const QString& package, bool replaceWebFolder, QString* error)
{
    std::lock_guard<std::mutex> lock(g_marking);
    bool unreadable = false;
    QList<QByteArray> lines = markedLines(package, &unreadable);
    if (unreadable) {
        *error = QCoreApplication::translate("UploadAction",
                                             "the note of an earlier web package (%1) cannot be read")
                     .arg(QDir::toNativeSeparators(pendingMark(package)));
        return false;
    }
    lines.append(replaceWebFolder ? ReplaceMark : AddMark);
    return writeMarkedLines(package, lines, error);
}

void UploadAction::resumeUnpacking()
{
    const ExecManager* store = ExecManager::instance();
    if (!store)
        return;
    const QString package = store->webPackagePath();
    QList<QByteArray> lines;
    {
        std::lock_guard<std::mutex> lock(g_marking);
        bool unreadable = false;
        lines = markedLines(package, &unreadable);
        if (unreadable)
            qWarning().noquote() << QCoreApplication::translate("UploadAction",
                                                                "Removed %1: it cannot be read")
                                        .arg(QDir::toNativeSeparators(pendingMark(package)));
        if (lines.isEmpty() || !QFile::exists(package)) {
            QFile::remove(pendingMark(package));
            return;
        }
    }
    // The package in place is the newest one accepted: its pages go up as it asked.
    const bool replace = lines.last() == ReplaceMark;
    NotificationCenter::instance()->notify(
        1, QCoreApplication::translate("UploadAction", "Unpacking the web package the runtime did not finish")
               .toUtf8());
    unpackWebPackage(package, replace, lines);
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
        1,
        QCoreApplication::translate("UploadAction", "The runtime ends before the web package is unpacked: it "
                                                    "is unpacked when the runtime starts again")
            .toUtf8());
}

QString UploadAction::webFolder()
{
    return ExecManager::webFolder();
}
