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

    // Writes the runtime NAME (yvcontrol or yvmini) as `runtimestub ARGS...`.
    bool addRuntime(const QString& name, const QStringList& args)
    {
        QString line = QStringLiteral("exec '%1'").arg(QStringLiteral(RUNTIME_STUB_PATH));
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
