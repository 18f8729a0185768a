#pragma once

#include "tests/common/contextfixture.h"
#include "tests/common/processholdings.h"
#include "tests/common/progresswait.h"

#include "model/double.h"

#include <QDataStream>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtDebug>

#include <limits>
#include <memory>

// A source compiled by the real ycc (the test defines YCC_PATH) and loaded into a fresh
// current context in this process, for tests that drive a program from outside.
class CompiledProgram
{
public:
    explicit CompiledProgram(const QByteArray& source)
    {
        if (!m_folder.isValid())
            return;
        QFile file(m_folder.filePath("p.yts"));
        if (!file.open(QIODevice::WriteOnly) || file.write(source) != source.size())
            return;
        file.close();
        QProcess ycc;
        ycc.setWorkingDirectory(m_folder.path());
        ycc.start(QStringLiteral(YCC_PATH), {"p.yts"});
        // Waited for while it works: a compiler given little of a loaded machine's time (the
        // thread checker's build) may take minutes, so only one that stops using time fails.
        const qint64 pid = ycc.processId();
        const bool finished = pid > 0 && waitUntilAtLeast(
                                             [&] {
                                                 return ycc.state() == QProcess::NotRunning
                                                            ? std::numeric_limits<qint64>::max()
                                                            : cpuTicksOf(pid);
                                             },
                                             std::numeric_limits<qint64>::max());
        if (!finished || ycc.exitStatus() != QProcess::NormalExit || ycc.exitCode() != 0) {
            qWarning().noquote() << "ycc:" << ycc.readAllStandardOutput() << ycc.readAllStandardError();
            return;
        }
        QFile object(m_folder.filePath("p.yobj"));
        if (!object.open(QIODevice::ReadOnly))
            return;
        context = std::make_unique<ContextFixture>();
        QDataStream in(&object);
        in.setVersion(QDataStream::Qt_5_4);
        context->ast->load(in);
        m_loaded = in.status() == QDataStream::Ok && context->errors.isEmpty();
    }

    bool isLoaded() const { return m_loaded; }
    AST* ast() const { return context ? context->ast : nullptr; }
    double number(const QString& name) const
    {
        auto* value = ast() ? qobject_cast<Double*>(ast()->findGlobal(name)) : nullptr;
        return value ? value->value() : qQNaN();
    }

    std::unique_ptr<ContextFixture> context;

private:
    QTemporaryDir m_folder;
    bool m_loaded = false;
};
