#include "link/webpackage.h"

#include "model/durablefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 CopyBlock = 64 * 1024;
// Disk space an unpacked package leaves free for the runtime's other files.
constexpr qint64 DiskReserve = 32 * 1024 * 1024;

// The entry's path inside the folder, with '/' separators; empty for a name that is absolute,
// has a ".." part or a drive letter.
QString safeRelativePath(QString name)
{
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char(':')))
        return QString();
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.contains(QStringLiteral("..")))
        return QString();
    return parts.join(QLatin1Char('/'));
}

bool isInside(const QString& folder, const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    return clean.startsWith(folder + QLatin1Char('/'));
}

// Copies at most `budget` bytes, and takes what it copied from it; false when `from` holds more.
bool copyStream(QIODevice& from, QIODevice& to, qint64& budget, const std::atomic<bool>* stop)
{
    QByteArray block(int(CopyBlock), Qt::Uninitialized);
    forever
    {
        if (stop && stop->load())
            return false;
        const qint64 read = from.read(block.data(), block.size());
        if (read < 0)
            return false;
        if (read == 0)
            return true;
        if (read > budget)
            return false;
        budget -= read;
        if (to.write(block.constData(), read) != read)
            return false;
    }
}

// A zip without entries is its end record alone, at the start of the file, where the unzip
// library does not look for it.
bool isEmptyZip(const QString& package)
{
    constexpr int EndRecordSize = 22;
    QFile file(package);
    if (!file.open(QIODevice::ReadOnly) || file.size() < EndRecordSize ||
        file.size() > EndRecordSize + 0xffff)
        return false;
    const QByteArray bytes = file.readAll();
    const auto u16 = [&bytes](int at) { return quint8(bytes[at]) | quint8(bytes[at + 1]) << 8; };
    const QByteArray counts = bytes.mid(4, 16);
    return bytes.startsWith("PK\x05\x06") && counts == QByteArray(16, '\0') &&
           u16(20) == bytes.size() - EndRecordSize;
}

// What the package's entries say they unpack to; -1, with the reason in `error`, when the
// package cannot be read.
qint64 unpackedSize(const QString& package, QString* error)
{
    QuaZip zip(package);
    zip.setFileNameCodec("UTF-8");
    if (!zip.open(QuaZip::mdUnzip)) {
        if (isEmptyZip(package))
            return 0;
        *error = QCoreApplication::translate("WebPackage", "Cannot open the package");
        return -1;
    }
    qint64 total = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        total += zip.getCurrentFileInfo(&info) ? qint64(info.uncompressedSize) : -1;
        if (total < 0)
            break;
    }
    if (total < 0 || zip.getZipError() != UNZ_OK) {
        *error = QCoreApplication::translate("WebPackage", "Damaged package");
        return -1;
    }
    return total;
}

// What copyTree copies of `folder`: its files, without symbolic links.
qint64 treeSize(const QString& folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (!it.fileInfo().isSymLink() && it.fileInfo().isFile())
            total += it.fileInfo().size();
    }
    return total;
}

// The old folder's files and folders, without symbolic links.
bool copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink())
            continue;
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        if (info.isDir()) {
            if (!QDir().mkpath(target))
                return false;
        } else if (info.isFile()) {
            if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(source, target))
                return false;
        }
    }
    return true;
}

// Every file and folder of the new tree is on the disk before the tree takes the old one's place.
// They were all written first, and one sync of their file system puts them there together: a
// sync of each, one after another, cost a wait on the disk per file (seconds for a package of a
// few thousand). A sync that fails refuses the package like a write that fails.
bool syncTree(const QString& folder, QString* error)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::syncfs(fd) == 0;
    const int reason = errno;
    if (fd >= 0)
        ::close(fd);
    if (!synced)
        *error = QCoreApplication::translate("WebPackage", "Cannot write %1: %2")
                     .arg(QFileInfo(folder).fileName(), QString::fromLocal8Bit(std::strerror(reason)));
    return synced;
}

bool stopped(const std::atomic<bool>* stop, QString* error)
{
    if (!stop || !stop->load())
        return false;
    *error = QCoreApplication::translate("WebPackage", "The runtime ends");
    return true;
}

bool unpackInto(const QString& package, const QString& folder, qint64 budget, const std::atomic<bool>* stop,
                QString* error)
{
    QuaZip zip(package);
    zip.setFileNameCodec("UTF-8");
    if (!zip.open(QuaZip::mdUnzip)) {
        if (isEmptyZip(package))
            return true;
        *error = QCoreApplication::translate("WebPackage", "Cannot open the package");
        return false;
    }
    // Each entry is held to the budget as it unpacks: entries that unpack to more than they
    // declared take no more room than the check before allowed.
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        if (stopped(stop, error))
            return false;
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info)) {
            *error = QCoreApplication::translate("WebPackage", "Damaged package");
            return false;
        }
        const QString relative = safeRelativePath(info.name);
        const QString target = folder + QLatin1Char('/') + relative;
        if (relative.isEmpty() || !isInside(folder, target)) {
            *error =
                QCoreApplication::translate("WebPackage", "Entry outside the web folder: %1").arg(info.name);
            return false;
        }
        if (info.isSymbolicLink()) {
            *error =
                QCoreApplication::translate("WebPackage", "Symbolic link in the package: %1").arg(info.name);
            return false;
        }
        const bool isFolder = info.name.endsWith(QLatin1Char('/')) || info.name.endsWith(QLatin1Char('\\'));
        if (isFolder) {
            if (!QDir().mkpath(target)) {
                *error = QCoreApplication::translate("WebPackage", "Cannot create %1").arg(relative);
                return false;
            }
            continue;
        }
        // A file of the old folder may stand where the package wants a folder, or the other
        // way round: the package wins.
        if (QFileInfo(target).isDir() && !QDir(target).removeRecursively()) {
            *error = QCoreApplication::translate("WebPackage", "Cannot write %1").arg(relative);
            return false;
        }
        QFile out(target);
        QuaZipFile in(&zip);
        if (!QDir().mkpath(QFileInfo(target).path()) ||
            !out.open(QIODevice::WriteOnly | QIODevice::Truncate) || !in.open(QIODevice::ReadOnly)) {
            *error = QCoreApplication::translate("WebPackage", "Cannot write %1").arg(relative);
            return false;
        }
        const bool copied = copyStream(in, out, budget, stop);
        in.close();
        if (stopped(stop, error))
            return false;
        if (!copied || in.getZipError() != UNZ_OK || !out.flush()) {
            *error = QCoreApplication::translate("WebPackage", "Damaged entry %1").arg(info.name);
            return false;
        }
    }
    if (zip.getZipError() != UNZ_OK) {
        *error = QCoreApplication::translate("WebPackage", "Damaged package");
        return false;
    }
    return true;
}

} // namespace

bool unpackWebPackage(const QString& package, const QString& webFolder, bool replace, qint64 maxUnpackedSize,
                      QString* error, const std::atomic<bool>* stop)
{
    static std::mutex oneAtATime;
    std::lock_guard<std::mutex> lock(oneAtATime);

    const QString web = QDir::cleanPath(QFileInfo(webFolder).absoluteFilePath());
    const QString parent = QFileInfo(web).path();
    QString reason;
    if (!error)
        error = &reason;
    if (!QDir().mkpath(parent)) {
        *error = QCoreApplication::translate("WebPackage", "Cannot create %1").arg(parent);
        return false;
    }
    const QFileInfo old(web);
    // A small package may unpack to far more than it is, and the old pages it is added to are
    // copied first: a package is refused before any of that takes room.
    const qint64 declared = unpackedSize(package, error);
    if (declared < 0)
        return false;
    if (declared > maxUnpackedSize) {
        *error = QCoreApplication::translate("WebPackage", "Damaged package");
        return false;
    }
    const qint64 kept = !replace && old.isDir() ? treeSize(web) : 0;
    const QStorageInfo disk(parent);
    const qint64 free = disk.isValid() ? disk.bytesAvailable() : DiskReserve + kept + maxUnpackedSize;
    const qint64 room = free - DiskReserve - kept;
    if (declared > room) {
        const auto mebibytes = [](qint64 bytes) { return QString::number(bytes / 1048576.0, 'f', 1); };
        *error = QCoreApplication::translate("WebPackage", "No room on the disk for the package: it needs %1 "
                                                           "MiB free, %2 MiB are")
                     .arg(mebibytes(declared + kept + DiskReserve), mebibytes(free));
        return false;
    }
    QTemporaryDir staging(web + QStringLiteral(".new-XXXXXX"));
    if (!staging.isValid()) {
        *error = QCoreApplication::translate("WebPackage", "Cannot create %1").arg(staging.path());
        return false;
    }
    const QString folder = QDir::cleanPath(staging.path());
    if (!replace && old.isDir() && !copyTree(web, folder)) {
        *error = QCoreApplication::translate("WebPackage", "Cannot copy the old web folder");
        return false;
    }
    if (!unpackInto(package, folder, std::min(maxUnpackedSize, room), stop, error) || stopped(stop, error) ||
        !syncTree(folder, error) || stopped(stop, error))
        return false;

    // The new folder takes the old one's place; the old one goes only once the new one is in.
    // Its place is made only when there is an old one: the first package leaves nothing beside.
    const bool hadOld = old.exists() || old.isSymLink();
    std::optional<QTemporaryDir> retired;
    if (hadOld) {
        retired.emplace(web + QStringLiteral(".old-XXXXXX"));
        if (!retired->isValid() || !QDir().rmdir(retired->path()) || !QDir().rename(web, retired->path())) {
            *error = QCoreApplication::translate("WebPackage", "Cannot replace the web folder");
            return false;
        }
    }
    if (!QDir().rename(folder, web)) {
        if (retired)
            QDir().rename(retired->path(), web);
        *error = QCoreApplication::translate("WebPackage", "Cannot replace the web folder");
        return false;
    }
    // The new name is kept only once the folder that holds it is synced; otherwise the old
    // pages come back and the new ones go with the staging folder.
    QString syncError;
    if (!syncFolderOf(web, &syncError)) {
        QDir().rename(web, folder);
        if (retired)
            QDir().rename(retired->path(), web);
        *error =
            QCoreApplication::translate("WebPackage", "Cannot replace the web folder: %1").arg(syncError);
        return false;
    }
    staging.setAutoRemove(false);
    if (retired) {
        // A retired symbolic link goes as a link; a retired folder with what it held.
        if (!QFile::remove(retired->path()))
            QDir(retired->path()).removeRecursively();
        retired->setAutoRemove(false);
    }
    // The staging folder was private while it filled; the pages are served to everyone.
    QFile::setPermissions(web, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                   QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                   QFileDevice::ExeOther);
    return true;
}
