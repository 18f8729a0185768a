// The daemon's configurable paths and the restart script built from them.

#include "daemon/daemonsettings.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cstring>

// Outside every namespace: the resource's init function is a global one.
static void initDaemonResources()
{
    Q_INIT_RESOURCE(daemon);
}

namespace {

const QString DefaultRuntime = QStringLiteral("/yvcontrol");
const QString DefaultConsole = QStringLiteral("/dev/tty1");

QString setting(const char* key, const QString& fallback)
{
    // Read before the application object exists, so the store is named here.
    const QSettings settings(QStringLiteral("yelvant"), QStringLiteral("master daemon"));
    const QString value = settings.value(QLatin1String(key)).toString();
    return value.isEmpty() ? fallback : value;
}

// A path as one shell word, whatever characters it holds.
QByteArray shellQuoted(const QString& path)
{
    QByteArray quoted = path.toUtf8();
    quoted.replace('\'', "'\\''");
    return '\'' + quoted + '\'';
}

// The system keeps this many bytes of a program's file name as its process name.
constexpr int ProcessNameBytes = 15;

// Text that pkill's extended regular expression takes character for character.
QByteArray literalPattern(const QByteArray& text)
{
    QByteArray pattern;
    for (const char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c))
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

} // namespace

namespace DaemonSettings {

QString runtimePath()
{
    return setting("runtime", DefaultRuntime);
}

QString consolePath()
{
    return setting("console", DefaultConsole);
}

QStringList runtimeKillArguments()
{
    const QString runtime = runtimePath();
    if (runtime == DefaultRuntime)
        return {QStringLiteral("yvcontrol")};
    QByteArray name = QFile::encodeName(QFileInfo(runtime).fileName());
    if (name.size() <= ProcessNameBytes)
        return {QStringLiteral("--"), QFile::decodeName('^' + literalPattern(name) + '$')};
    // The process name is the first bytes of a longer one: matched as its start, cut where no
    // character is split.
    name.truncate(ProcessNameBytes);
    while (!name.isEmpty() && (uchar(name.back()) & 0xC0) == 0x80)
        name.chop(1);
    if (!name.isEmpty() && uchar(name.back()) >= 0xC0)
        name.chop(1);
    return {QStringLiteral("--"), QFile::decodeName('^' + literalPattern(name))};
}

QByteArray restartScript()
{
    initDaemonResources();
    QFile resource(QStringLiteral(":/restart"));
    if (!resource.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray script = resource.readAll();
    const QString runtime = runtimePath();
    const QString console = consolePath();
    if (runtime == DefaultRuntime && console == DefaultConsole)
        return script;
    if (runtime != DefaultRuntime) {
        QByteArray kill = "pkill";
        for (const QString& argument : runtimeKillArguments())
            kill += ' ' + shellQuoted(argument);
        script.replace("pkill yvcontrol", kill);
    }
    script.replace("chmod +x /yvcontrol", "chmod +x " + shellQuoted(runtime));
    script.replace("/yvcontrol > /dev/tty1", shellQuoted(runtime) + " > " + shellQuoted(console));
    return script;
}

bool installRestartScript()
{
    const QString path = QStringLiteral("./restart");
    QFile::remove(path);
    const QByteArray script = restartScript();
    QFile file(path);
    if (script.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(script) != script.size())
        return false;
    file.close();
    return file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                               QFileDevice::ExeOther);
}

} // namespace DaemonSettings
