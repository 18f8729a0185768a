// The daemon's configurable paths and the restart script built from them.

#include "daemon/daemonsettings.h"

#include <QFile>
#include <QSettings>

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
