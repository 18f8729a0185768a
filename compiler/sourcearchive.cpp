#include "compiler/sourcearchive.h"

#include "model/texthelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPair>
#include <QRegularExpression>
#include <QSet>
#include <QVector>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <iostream>

namespace {

constexpr qint64 CopyPiece = 4096;

// The archive writer's parameters: deflate at the default level, raw stream without zlib
// header, zlib's default memory level and strategy.
constexpr int Deflated = 8;
constexpr int DefaultLevel = -1;
constexpr int WindowBits = -15;
constexpr int MemoryLevel = 8;
constexpr int DefaultStrategy = 0;

int fail(const QString& message)
{
    streamQString(std::cout, message);
    std::cout << std::endl;
    return 1;
}

int failToCreate()
{
    return fail(QObject::tr("Failed to create src file."));
}

// Puts one source into the open archive as the entry `name`.
int archiveFile(QuaZip& zip, const QString& name, const QFileInfo& source, const QByteArray& password)
{
    QFile input(source.absoluteFilePath());
    if (!input.open(QIODevice::ReadOnly))
        return fail(QObject::tr("Failed to open file %1.").arg(name));
    const QString archiveFailed = QObject::tr("Failed to archive file %1.").arg(name);
    QuaZipFile entry(&zip);
    const QuaZipNewInfo info(name, source.absoluteFilePath());
    if (!entry.open(QIODevice::WriteOnly, info, password.isEmpty() ? nullptr : password.constData(), 0,
                    Deflated, DefaultLevel, false, WindowBits, MemoryLevel, DefaultStrategy))
        return fail(archiveFailed);
    if (!copyDevice(input, entry) || entry.getZipError() != 0)
        return fail(archiveFailed);
    entry.close();
    if (entry.getZipError() != 0)
        return fail(archiveFailed);
    return 0;
}

} // namespace

QFileInfoList SourceArchive::sourceFiles(const QString& folder)
{
    // Name filters match without regard to letter case unless asked otherwise. System entries
    // (pipes, sockets, devices) are left out with the folders: reading one could block forever.
    // A source that cannot be read stays in the list, so that the run fails on it rather than
    // leave it out of the archive without a word.
    return QDir(folder).entryInfoList({QStringLiteral("*.yts"), QStringLiteral("*.yti")},
                                      QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                                      QDir::Name | QDir::LocaleAware);
}

QString SourceArchive::entryName(const QString& folder, const QString& path)
{
    QString relative = QDir(folder).relativeFilePath(QDir::cleanPath(QDir::fromNativeSeparators(path)));
    if (QDir::isAbsolutePath(relative)) {
        // Another drive: its path without the drive, under a folder of its own.
        relative.remove(QRegularExpression(QStringLiteral("\\A(?:[A-Za-z]:)?/+")));
        relative.prepend(QStringLiteral("__root__/"));
    }
    QStringList steps = relative.split(QLatin1Char('/'));
    for (QString& step : steps) {
        if (step == QLatin1String(".."))
            step = QStringLiteral("__parent__");
    }
    return steps.join(QLatin1Char('/'));
}

int SourceArchive::write(const QString& sourcePath, const QString& archivePath, const QString& password,
                         const QStringList& filesRead)
{
    const QString folder = QFileInfo(sourcePath).absolutePath();
    QVector<QPair<QString, QFileInfo>> files;
    // Entry names and the files behind them, so that a file named two ways goes in once.
    QSet<QString> taken;
    for (const QFileInfo& source : sourceFiles(folder)) {
        files.append(qMakePair(source.fileName(), source));
        taken << source.fileName() << source.canonicalFilePath();
    }
    // What the compile read besides: without it the archive would not compile again.
    for (const QString& path : filesRead) {
        const QFileInfo source(path);
        const QString name = entryName(folder, path);
        if (taken.contains(name) || taken.contains(source.canonicalFilePath()))
            continue;
        taken << name << source.canonicalFilePath();
        files.append(qMakePair(name, source));
    }
    if (files.isEmpty())
        return 0;

    // The file is ours so that its error can be read after the zip writer has closed it: the
    // last of the data, the central directory among it, only reaches the disk then.
    QFile file(archivePath);
    QuaZip zip(&file);
    // Source names are often Chinese: stored as flagged UTF-8 they read back the same
    // whatever the locale of the machine that packs or unpacks them.
    zip.setUtf8Enabled(true);
    // A run that asked for the sources and got none must not end as a success.
    if (!zip.open(QuaZip::mdCreate))
        return failToCreate();
    const QByteArray secret = password.toUtf8();
    for (const auto& file : files) {
        // On failure the archive closes as it goes, keeping the entries completed before.
        if (const int status = archiveFile(zip, file.first, file.second, secret))
            return status;
    }
    // An archive without its central directory holds nothing readable.
    zip.close();
    if (zip.getZipError() != 0 || file.error() != QFileDevice::NoError)
        return failToCreate();
    return 0;
}

bool copyDevice(QIODevice& source, QIODevice& target)
{
    char piece[CopyPiece];
    while (!source.atEnd()) {
        const qint64 read = source.read(piece, CopyPiece);
        if (read <= 0)
            return false;
        if (target.write(piece, read) < read)
            return false;
    }
    return true;
}
