#include "settingsfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <mutex>

namespace {
// Far more than any settings file holds; a larger one is not ours to parse.
constexpr qint64 SettingsBound = 4 * 1024 * 1024;

QString translated(const char* text)
{
    return QCoreApplication::translate("SettingsFile", text);
}

QString located(const QString& path, const QString& reason)
{
    return QStringLiteral("%1: %2").arg(path, reason);
}

// QSettings parses and writes its format only through files, and keeps what it parsed of a file
// for the whole process under the file's name, taking it again while the file's size and time
// look the same: every copy it sees gets a folder of its own.
class WorkingCopy
{
public:
    explicit WorkingCopy(const QByteArray& bytes)
    {
        QFile file(path());
        m_ready = m_folder.isValid() && file.open(QIODevice::WriteOnly) &&
                  file.write(bytes) == bytes.size() && file.flush();
    }
    bool isReady() const { return m_ready; }
    QString path() const { return m_folder.filePath(QStringLiteral("settings.ini")); }
    QString failure() const
    {
        return translated("no working copy could be made in the temporary folder %1").arg(QDir::tempPath());
    }

private:
    QTemporaryDir m_folder;
    bool m_ready = false;
};

struct ReadBytes
{
    SettingsFile::Contents contents;
    QByteArray bytes;
};

ReadBytes readWithBytes(const QString& path)
{
    ReadBytes read;
    SettingsFile::Contents& contents = read.contents;
    const KeptFile kept = readKeptFile(path, SettingsBound);
    contents.outcome = kept.outcome;
    if (kept.outcome == KeptRead::Failed)
        contents.error = located(path, kept.error);
    if (kept.outcome != KeptRead::Whole)
        return read;
    const WorkingCopy copy(kept.bytes);
    if (!copy.isReady()) {
        contents.outcome = KeptRead::Failed;
        contents.error = located(path, copy.failure());
        return read;
    }
    const QSettings settings(copy.path(), QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        contents.outcome = KeptRead::Failed;
        contents.error = located(path, translated("not in the settings format"));
        return read;
    }
    for (const QString& key : settings.allKeys())
        contents.values.insert(key, settings.value(key));
    read.bytes = kept.bytes;
    return read;
}
} // namespace

namespace SettingsFile {

QString defaultPath()
{
    // QSettings' own rule for the user's native settings on Linux.
    const QString organization = QCoreApplication::organizationName().isEmpty()
                                     ? QStringLiteral("Unknown Organization")
                                     : QCoreApplication::organizationName();
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
           organization + QLatin1Char('/') + QCoreApplication::applicationName() + QStringLiteral(".conf");
}

Contents read(const QString& path)
{
    return readWithBytes(path).contents;
}

bool write(const QString& path, const QVariantMap& changes, QString* error)
{
    // Orders come from the link's and the serial line's threads: one change at a time, each
    // over the file the one before left.
    static std::mutex writing;
    std::lock_guard<std::mutex> lock(writing);
    const ReadBytes now = readWithBytes(path);
    if (now.contents.outcome == KeptRead::Failed) {
        *error = now.contents.error;
        return false;
    }
    const WorkingCopy copy(now.bytes);
    if (!copy.isReady()) {
        *error = located(path, copy.failure());
        return false;
    }
    {
        QSettings settings(copy.path(), QSettings::IniFormat);
        for (auto it = changes.cbegin(); it != changes.cend(); ++it)
            settings.setValue(it.key(), it.value());
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            *error = located(path, copy.failure());
            return false;
        }
    }
    QFile written(copy.path());
    if (!written.open(QIODevice::ReadOnly)) {
        *error = located(path, copy.failure());
        return false;
    }
    const QByteArray bytes = written.readAll();
    if (bytes.size() != written.size()) {
        *error = located(path, copy.failure());
        return false;
    }
    // QSettings made the folder on the first save; so does this.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString why;
    if (!writeFileDurably(path, bytes, &why)) {
        *error = located(path, why);
        return false;
    }
    return true;
}

} // namespace SettingsFile
