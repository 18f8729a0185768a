// The wipe that goes with a program upload, made with the rename that puts the program in place.

#include "programreplacement.h"

#include "execmanager.h"

#include "model/durablefile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtDebug>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <unistd.h>

namespace {
// Held through the whole of replace() and complete(), since both read the note and then rewrite
// it. The commit runs under it too and must call neither: the mutex is not recursive.
std::mutex g_replacing;

QString translated(const char* text)
{
    return QCoreApplication::translate("ProgramReplacement", text);
}

// One line a replacement noted and not yet honoured: "<SHA-256 in hex> <path>".
// A note that cannot be read is kept, and said: *unreadable is set.
QList<QByteArray> notedLines(bool* unreadable = nullptr)
{
    const KeptFile note = readKeptFile(ProgramReplacement::notePath(), 1024 * 1024);
    QList<QByteArray> lines;
    if (note.outcome == KeptRead::Failed) {
        qWarning().noquote() << translated("Could not read %1: %2; looked at again at the next start")
                                    .arg(QDir::toNativeSeparators(ProgramReplacement::notePath()),
                                         note.error);
        if (unreadable)
            *unreadable = true;
    }
    // An absent note and one that failed to read both come out as an empty list; only *unreadable
    // tells them apart.
    if (note.outcome != KeptRead::Whole)
        return lines;
    for (const QByteArray& line : note.bytes.split('\n')) {
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

bool writeNote(const QList<QByteArray>& lines, QString* error)
{
    // No lines means no file. One already gone counts as removed, and the folder is synced either
    // way, or a power cut could bring the name back.
    if (lines.isEmpty()) {
        if (::unlink(QFile::encodeName(ProgramReplacement::notePath()).constData()) != 0 && errno != ENOENT) {
            *error = QStringLiteral("unlink: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        return syncFolderOf(ProgramReplacement::notePath(), error);
    }
    QByteArray bytes;
    for (const QByteArray& line : lines)
        bytes += line + '\n';
    return writeFileDurably(ProgramReplacement::notePath(), bytes, error);
}

// The hex digest holds no space, so the first space ends it and the path may contain more of them.
QByteArray lineFor(const QString& path, const QByteArray& digest)
{
    return digest.toHex() + ' ' + QFile::encodeName(path);
}

// The SHA-256 of the file now at path; empty when it cannot be read.
QByteArray digestOf(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QByteArray();
    return hash.result();
}

// Removes a store of the old program; false when it is still there.
bool wipe(const QString& path)
{
    if (::unlink(QFile::encodeName(path).constData()) == 0) {
        qInfo().noquote() << translated("Removed %1: it belonged to the program an upload replaced")
                                 .arg(QDir::toNativeSeparators(path));
        return true;
    }
    // Already absent counts as wiped, so a pass cut short after the first store can simply be run
    // again.
    if (errno == ENOENT)
        return true;
    qWarning().noquote() << translated("Could not remove %1, which belonged to the program an upload "
                                       "replaced: %2; tried again at the next start")
                                .arg(QDir::toNativeSeparators(path),
                                     QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}
} // namespace

namespace ProgramReplacement {

QString notePath()
{
    return ExecManager::dataFolder() + QStringLiteral("/.yelvant-program-replaced");
}

bool replace(const QString& path, const QByteArray& digest, const std::function<bool()>& commit,
             QString* error)
{
    std::lock_guard<std::mutex> lock(g_replacing);
    QDir().mkpath(ExecManager::dataFolder());
    bool unreadable = false;
    const QList<QByteArray> before = notedLines(&unreadable);
    // Going on would rewrite the note without the lines it may still hold, so the upload is
    // refused before anything changes.
    if (unreadable) {
        *error = translated("the note of an earlier program upload (%1) cannot be read")
                     .arg(QDir::toNativeSeparators(notePath()));
        return false;
    }
    QList<QByteArray> noted = before;
    // Added behind the earlier lines, not in their place: if the run is killed before this commit,
    // a line for the program still in place must go on matching.
    noted.append(lineFor(path, digest));
    if (!writeNote(noted, error))
        return false;
    if (commit())
        return true;
    // Put back as it was, or the old program would lose its values to a program that never
    // came. Should that fail too, the note names bytes no program in place has.
    QString ignored;
    writeNote(before, &ignored);
    return false;
}

void complete()
{
    std::lock_guard<std::mutex> lock(g_replacing);
    bool unreadable = false;
    const QList<QByteArray> noted = notedLines(&unreadable);
    if (unreadable)
        return;
    if (noted.isEmpty()) {
        // No usable line, but something bears the note's name. exists() follows links, so a
        // dangling one is found by isSymLink().
        if (QFile::exists(notePath()) || QFileInfo(notePath()).isSymLink())
            ::unlink(QFile::encodeName(notePath()).constData());
        return;
    }
    bool replaced = false;
    QHash<QString, QByteArray> inPlace;
    for (const QByteArray& line : noted) {
        const int space = line.indexOf(' ');
        const QString path = QFile::decodeName(line.mid(space + 1));
        // Each path is hashed once, however many lines name it.
        if (!inPlace.contains(path))
            inPlace.insert(path, digestOf(path).toHex());
        // One match among the lines is enough. Without a space the index is -1, and `space > 0`
        // rejects the line; it also keeps an empty digest from equalling that of an unreadable
        // program.
        replaced = replaced || (space > 0 && line.left(space) == inPlace.value(path));
    }
    if (replaced) {
        const QString folder = ExecManager::dataFolder();
        bool wiped = wipe(folder + QStringLiteral("/nonvolatile"));
        // The call stands before `&& wiped`, so the second store is tried even when the first
        // could not be removed.
        wiped = wipe(folder + QStringLiteral("/vars_storage.ini")) && wiped;
        QString error;
        // The note stays until both stores are gone and the folder, which holds them and the note,
        // is synced. After a failed wipe the sync is skipped and `error` is empty: wipe() has
        // logged the reason.
        if (!wiped || !syncFolderOf(notePath(), &error)) {
            if (!error.isEmpty())
                qWarning().noquote() << translated(
                                            "The removal of the replaced program's stores could not be "
                                            "synced: %1; tried again at the next start")
                                            .arg(error);
            return;
        }
    }
    QString error;
    if (!writeNote({}, &error))
        qWarning().noquote()
            << translated("Could not remove %1: %2").arg(QDir::toNativeSeparators(notePath()), error);
}

} // namespace ProgramReplacement
