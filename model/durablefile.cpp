// Files the system keeps, written whole and durably, and read without following links.

#include "durablefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QtDebug>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString stepError(const char* step, int error)
{
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(step),
                                        QString::fromLocal8Bit(std::strerror(error)));
}

QString temporaryName(const QString& path, const char* kind = "new")
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString tag;
    for (int i = 0; i < 6; ++i)
        tag += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]);
    return markedTemporaryName(path, kind, tag);
}

// Our temporaries beside a target "NAME": ".NAME.yelvant-KIND-XXXXXX", where QSaveFile (which
// QSettings writes through) may add its own ".XXXXXX" where the file system makes no unnamed
// files. Nobody names a file so: hidden, with the system's name and six letters or digits.
const QRegularExpression& leftoverShape()
{
    static const QRegularExpression shape(QStringLiteral(
        R"(\A\.(.+)\.yelvant-(new|old|scratch|check|read)-[A-Za-z0-9]{6}(?:\.[A-Za-z0-9]{6})?\z)"));
    return shape;
}

// Names of targets this system writes, as earlier versions named their temporaries beside them:
// "NAME.new-XXXXXX", "NAME.old-XXXXXX" and QSaveFile's "NAME.XXXXXX", and the named-value store's
// scratch, check and read copies. People name their copies so too: these are kept, and said.
const QRegularExpression& earlierShape()
{
    static const QRegularExpression shape(QStringLiteral(
        R"(\A(?:(?:program\.yobj|source\.src|ui\.dtp|web\.zip|ir[1-8]\.ir|mac|master\.conf|nonvolatile|persistent|vars_storage\.ini)\.(?:(?:new|old)-)?[A-Za-z0-9]{6}|vars_storage\.ini\.(?:new|check\d+|read\d+))\z)"));
    return shape;
}

int closeChecked(int fd)
{
    // close(2) may report a write that failed late; EINTR leaves the descriptor closed on Linux.
    const int result = ::close(fd);
    return result == 0 || errno == EINTR ? 0 : errno;
}

// The descriptor of a regular file opened for reading, or -1 with the outcome and reason.
int openRegular(const QString& path, KeptRead* outcome, QString* error, qint64* size)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT) {
            *outcome = KeptRead::Absent;
        } else {
            *outcome = code == ELOOP ? KeptRead::NotRegular : KeptRead::Failed;
            *error = stepError(code == ELOOP ? "open (a link)" : "open", code);
        }
        return -1;
    }
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0) {
        *outcome = KeptRead::Failed;
        *error = stepError("fstat", errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        *outcome = KeptRead::NotRegular;
        *error = QStringLiteral("not a regular file");
        ::close(fd);
        return -1;
    }
    *outcome = KeptRead::Whole;
    *size = status.st_size;
    return fd;
}
} // namespace

KeptRead openKeptFile(const QString& path, QFile* file, qint64* size, QString* error)
{
    KeptRead outcome = KeptRead::Absent;
    const int fd = openRegular(path, &outcome, error, size);
    if (fd < 0)
        return outcome;
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        *error = file->errorString();
        ::close(fd);
        return KeptRead::Failed;
    }
    return KeptRead::Whole;
}

KeptFile readKeptFile(const QString& path, qint64 maxBytes)
{
    KeptFile file;
    maxBytes = std::min(maxBytes, LargestWholeFile);
    qint64 size = 0;
    const int fd = openRegular(path, &file.outcome, &file.error, &size);
    if (fd < 0)
        return file;
    if (size > maxBytes) {
        file.outcome = KeptRead::Failed;
        file.error = QStringLiteral("larger than %1 bytes").arg(maxBytes);
        ::close(fd);
        return file;
    }
    file.bytes.reserve(int(size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            file.outcome = KeptRead::Failed;
            file.error = stepError("read", errno);
            file.bytes.clear();
            ::close(fd);
            return file;
        }
        if (got == 0)
            break;
        if (file.bytes.size() + got > maxBytes) {
            file.outcome = KeptRead::Failed;
            file.error = QStringLiteral("larger than %1 bytes").arg(maxBytes);
            file.bytes.clear();
            ::close(fd);
            return file;
        }
        file.bytes.append(buffer, int(got));
    }
    ::close(fd);
    file.outcome = KeptRead::Whole;
    return file;
}

DurableFile::DurableFile(const QString& path) : m_path(path) {}

DurableFile::~DurableFile()
{
    cancel();
}

bool DurableFile::fail(const char* step, int error)
{
    m_error = stepError(step, error);
    cancel();
    return false;
}

bool DurableFile::open()
{
    cancel();
    m_error.clear();
    m_size = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        m_temporary = temporaryName(m_path);
        m_fd = ::open(QFile::encodeName(m_temporary).constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_fd >= 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    const int error = errno;
    m_temporary.clear();
    return fail("open", error);
}

bool DurableFile::write(const char* data, qint64 size)
{
    if (m_fd < 0) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("write: not open");
        return false;
    }
    // A short count is not a failure: the rest is written by the next call, and only an error
    // (a full disk among them) fails the file.
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return fail("write", written < 0 ? errno : ENOSPC);
        data += written;
        size -= written;
        m_size += written;
    }
    return true;
}

bool DurableFile::commit()
{
    if (m_fd < 0) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("commit: not open");
        return false;
    }
    if (::fdatasync(m_fd) != 0)
        return fail("fdatasync", errno);
    const int fd = m_fd;
    m_fd = -1;
    if (const int error = closeChecked(fd))
        return fail("close", error);
    // The old file stays under a second name until the folder is synced: a folder that fails its
    // sync gets it back, so a failed write never leaves the new file in place.
    const QByteArray target = QFile::encodeName(m_path);
    QByteArray kept;
    struct stat old
    {
    };
    if (::lstat(target.constData(), &old) == 0 && S_ISREG(old.st_mode)) {
        kept = QFile::encodeName(temporaryName(m_path, "old"));
        if (::link(target.constData(), kept.constData()) != 0)
            kept.clear();
    }
    // rename(2) replaces whatever is at the target, a link included, never what a link points to.
    if (std::rename(QFile::encodeName(m_temporary).constData(), target.constData()) != 0) {
        const int error = errno;
        if (!kept.isEmpty())
            ::unlink(kept.constData());
        return fail("rename", error);
    }
    m_temporary.clear();
    QString error;
    if (!syncFolderOf(m_path, &error)) {
        if (!kept.isEmpty())
            std::rename(kept.constData(), target.constData());
        m_error = error;
        return false;
    }
    if (!kept.isEmpty())
        ::unlink(kept.constData());
    return true;
}

void DurableFile::cancel()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.isEmpty()) {
        ::unlink(QFile::encodeName(m_temporary).constData());
        m_temporary.clear();
    }
}

bool writeFileDurably(const QString& path, const QByteArray& bytes, QString* error)
{
    DurableFile file(path);
    const bool written = file.open() && file.write(bytes) && file.commit();
    if (!written && error)
        *error = file.errorString();
    return written;
}

bool syncFolderOf(const QString& path, QString* error)
{
    const QString folder = QFileInfo(path).absolutePath();
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = stepError("open folder", errno);
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    const int syncError = errno;
    ::close(fd);
    if (!synced && error)
        *error = stepError("fsync folder", syncError);
    return synced;
}

QString markedTemporaryName(const QString& path, const char* kind, const QString& tag)
{
    const QFileInfo target(path);
    return target.dir().filePath(
        QStringLiteral(".%1.yelvant-%2-%3").arg(target.fileName(), QString::fromLatin1(kind), tag));
}

QStringList removeLeftoverTemporaries(const QString& folder)
{
    const QDir dir(folder);
    QStringList removed;
    QStringList earlier;
    for (const QString& name : dir.entryList(QDir::Files | QDir::System | QDir::Hidden)) {
        const QRegularExpressionMatch ours = leftoverShape().match(name);
        if (!ours.hasMatch()) {
            if (earlierShape().match(name).hasMatch())
                earlier.append(name);
            continue;
        }
        const QString path = dir.filePath(name);
        struct stat status
        {
        };
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        // The old file kept aside while a new one took its place is a leftover only beside the
        // file it was kept for.
        if (ours.captured(2) == QLatin1String("old") && !QFileInfo::exists(dir.filePath(ours.captured(1)))) {
            qWarning().noquote() << QCoreApplication::translate(
                                        "DurableFile",
                                        "%1 is left as it is: %2, which it was kept for, is missing")
                                        .arg(QDir::toNativeSeparators(path), ours.captured(1));
            continue;
        }
        if (::unlink(QFile::encodeName(path).constData()) != 0) {
            qWarning().noquote() << QCoreApplication::translate("DurableFile",
                                                                "Could not remove %1, left by an "
                                                                "unfinished write: %2")
                                        .arg(QDir::toNativeSeparators(path),
                                             QString::fromLocal8Bit(std::strerror(errno)));
            continue;
        }
        removed.append(name);
        qInfo().noquote() << QCoreApplication::translate("DurableFile",
                                                         "Removed %1, left by an unfinished write")
                                 .arg(QDir::toNativeSeparators(path));
    }
    // Once a folder and run: every start of the stores and the host looks at the data folder.
    static QMutex saidMutex;
    static QSet<QString> said;
    {
        QMutexLocker lock(&saidMutex);
        if (said.contains(dir.absolutePath()))
            earlier.clear();
        else if (!earlier.isEmpty())
            said.insert(dir.absolutePath());
    }
    if (!earlier.isEmpty())
        qInfo().noquote() << QCoreApplication::translate(
                                 "DurableFile",
                                 "Left as they are in %1: %2 (an earlier version named its "
                                 "temporary files so, and so may a person; remove them by hand "
                                 "if they are not yours)")
                                 .arg(QDir::toNativeSeparators(folder), earlier.join(QStringLiteral(", ")));
    return removed;
}
