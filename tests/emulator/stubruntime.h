#pragma once

// A folder holding runtimes played by runtimestub: scripts named like the runtimes that start
// the stub with the arguments of a test case.

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

class StubRuntimeFolder
{
public:
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }

    // What the stub of runtime NAME printed, kept in a file: the window's log goes with it.
    QByteArray printed(const QString& name) const
    {
        QFile log(m_dir.filePath(name + QStringLiteral(".log")));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    // Writes the runtime NAME (yvcontrol or yvmini) as `runtimestub ARGS...`.
    bool addRuntime(const QString& name, const QStringList& args)
    {
        QString line = QStringLiteral("YV_STUB_LOG='%1.log' exec '%2'")
                           .arg(m_dir.filePath(name), QStringLiteral(RUNTIME_STUB_PATH));
        for (const QString& arg : args)
            line += QStringLiteral(" '%1'").arg(arg);
        QFile script(m_dir.filePath(name));
        if (!script.open(QIODevice::WriteOnly))
            return false;
        script.write("#!/bin/sh\n" + line.toUtf8() + "\n");
        script.close();
        return script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                     QFileDevice::ExeOwner);
    }

private:
    QTemporaryDir m_dir;
};
