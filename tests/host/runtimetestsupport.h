#pragma once

#include <QByteArray>
#include <QDebug>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// What the runtime prints for a notice: the text as the debug stream quotes it, but for a
// backslash or a quote, which stay as they are.
inline QString quotedNotice(const QString& text)
{
    QString escaped;
    QDebug(&escaped).nospace() << text;
    QString line;
    for (int i = 0; i < escaped.size(); ++i) {
        if (escaped.at(i) == QLatin1Char('\\') && i + 1 < escaped.size() &&
            (escaped.at(i + 1) == QLatin1Char('\\') || escaped.at(i + 1) == QLatin1Char('"')))
            ++i;
        line += escaped.at(i);
    }
    return line;
}

// A runtime process with files of its own: settings, data folder, temporary folder and working
// directory all in one fresh folder, and UTF-8 console output.
class RuntimeSandbox
{
public:
    RuntimeSandbox()
    {
        for (const char* sub : {"config", "data", "tmp", "cwd", "home"})
            QDir(m_root.path()).mkpath(sub);
    }

    bool isValid() const { return m_root.isValid(); }
    QString path(const QString& sub) const { return m_root.filePath(sub); }
    // The runtime's data folder under this sandbox (the application "master" of "yelvant").
    QString dataFolder() const { return path("data/yelvant/master"); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", path("home"));
        env.insert("XDG_CONFIG_HOME", path("config"));
        env.insert("XDG_DATA_HOME", path("data"));
        env.insert("TMPDIR", path("tmp"));
        env.insert("LC_ALL", "C.UTF-8");
        env.remove("QT_LOGGING_RULES");
        return env;
    }

    void prepare(QProcess& process) const
    {
        process.setProcessEnvironment(environment());
        process.setWorkingDirectory(path("cwd"));
        process.setProcessChannelMode(QProcess::SeparateChannels);
    }

private:
    QTemporaryDir m_root;
};

inline QStringList outputLines(const QByteArray& output)
{
    QStringList lines = QString::fromUtf8(output).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}
