#pragma once

// Finding the peer of the benchmarks: Lua 5.4 on the PATH.

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <initializer_list>

// The first of the candidates on the PATH that says it is Lua 5.4; empty when none does.
inline QString lua54(std::initializer_list<const char*> candidates)
{
    for (const char* candidate : candidates) {
        const QString path = QStandardPaths::findExecutable(QLatin1String(candidate));
        if (path.isEmpty())
            continue;
        QProcess process;
        process.start(path, {QStringLiteral("-v")});
        if (process.waitForFinished(10000) &&
            (process.readAllStandardOutput() + process.readAllStandardError()).contains("Lua 5.4"))
            return path;
    }
    return QString();
}
