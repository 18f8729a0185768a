#pragma once

// Talking to a program that yvcontrol runs, over its own TCP peers: the program compiled with
// the real ycc (the test defines YCC_PATH) and started in a sandbox, and the test's client side.

#include "tests/common/progresswait.h"
#include "tests/host/runtimetestsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QtTest>

#include <limits>
#include <memory>

// yvcontrol started in the sandbox; killed when this goes out of scope if still running. With a
// memory cap (KiB of address space, as `ulimit -v` takes it, as a user's stock limits would) a
// runtime that grows without bound ends with std::bad_alloc instead of taking the machine's
// memory. The sanitizers reserve far more address space than any cap allows, so there it runs
// without one.
class StartedRuntime
{
public:
    StartedRuntime(const RuntimeSandbox& sandbox, const QString& program, qint64 memoryCapKiB = 0)
    {
        sandbox.prepare(process);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        memoryCapKiB = 0;
#endif
        if (memoryCapKiB > 0)
            process.start(QStringLiteral("/bin/sh"),
                          {"-c", QStringLiteral("ulimit -v %1 && exec \"$0\"").arg(memoryCapKiB), program});
        else
            process.start(program, QStringList());
    }
    ~StartedRuntime()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    bool started() { return process.waitForStarted(30000); }

    QProcess process;
};

// Gathers what the runtime prints into `log` as it comes, while `context` lives: a runtime whose
// log nobody reads stops at its next line.
inline void gatherLog(QProcess& runtime, QByteArray& log, QObject* context)
{
    QProcess* process = &runtime;
    QByteArray* gathered = &log;
    QObject::connect(process, &QProcess::readyReadStandardOutput, context,
                     [process, gathered] { *gathered += process->readAllStandardOutput(); });
    QObject::connect(process, &QProcess::readyReadStandardError, context,
                     [process, gathered] { *gathered += process->readAllStandardError(); });
}

// Waits for a runtime that ends by itself (a reboot, an upload) to end, gathering what it prints
// into `log`: it fails only once the runtime has printed nothing for `stillMs` and still runs,
// so a machine too busy to run it at speed does not fail the wait, a runtime that hangs does.
inline bool waitForEnd(QProcess& runtime, QByteArray& log, int stillMs = 60000)
{
    return waitUntilAtLeast(
        [&runtime, &log] {
            log += runtime.readAllStandardOutput();
            log += runtime.readAllStandardError();
            return runtime.state() == QProcess::NotRunning ? std::numeric_limits<qint64>::max()
                                                           : qint64(log.size());
        },
        std::numeric_limits<qint64>::max(), stillMs);
}

// Compiles the source and puts its program object where the sandbox's runtime loads it; an empty
// text when that worked, else what went wrong.
inline QString installProgram(const RuntimeSandbox& sandbox, const QByteArray& source)
{
    QTemporaryDir work;
    QFile file(work.filePath("p.yts"));
    if (!work.isValid() || !file.open(QIODevice::WriteOnly) || file.write(source) != source.size())
        return QStringLiteral("cannot write the source");
    file.close();
    QProcess ycc;
    ycc.setWorkingDirectory(work.path());
    ycc.start(QStringLiteral(YCC_PATH), {"p.yts"});
    if (!ycc.waitForFinished(60000) || ycc.exitCode() != 0)
        return QString::fromUtf8(ycc.readAllStandardOutput() + ycc.readAllStandardError());
    if (!QDir().mkpath(sandbox.dataFolder()) ||
        !QFile::copy(work.filePath("p.yobj"), sandbox.dataFolder() + "/program.yobj"))
        return QStringLiteral("cannot install the program object");
    return QString();
}

// Connects to a local port, trying again until the runtime listens or a minute passed: a loaded
// machine may take that long to start it, and a runtime that listens is taken at once.
inline bool connectWhenListening(QTcpSocket& client, quint16 port)
{
    QDeadlineTimer deadline(60000);
    do {
        client.abort();
        client.connectToHost(QHostAddress::LocalHost, port);
    } while (!client.waitForConnected(500) && !deadline.hasExpired() && (QTest::qWait(100), true));
    return client.state() == QAbstractSocket::ConnectedState;
}

// Reads from a TCP socket until `expected` bytes arrived, the peer closed, or nothing new came for
// a minute (a peer that stopped sending, not a slow one), running the event loop meanwhile: peers
// that live in the test's own thread go on working.
inline QByteArray readUntil(QTcpSocket& socket, int expected)
{
    QByteArray got;
    QElapsedTimer quiet;
    quiet.start();
    while (got.size() < expected && quiet.elapsed() < 60000) {
        QTest::qWait(5);
        const QByteArray more = socket.readAll();
        if (!more.isEmpty()) {
            got += more;
            quiet.restart();
        } else if (socket.state() == QAbstractSocket::UnconnectedState) {
            break; // closed: nothing more comes
        }
    }
    return got;
}

#ifdef YVCONTROL_PATH
// The source compiled and run by yvcontrol in a sandbox of its own, with a client connected to
// the program's TCP server on the port. failure() says what did not work, empty when all did.
class ProgramOnPort
{
public:
    ProgramOnPort(const QByteArray& source, quint16 port)
    {
        m_failure = installProgram(sandbox, source);
        if (!m_failure.isEmpty())
            return;
        runtime = std::make_unique<StartedRuntime>(sandbox, QStringLiteral(YVCONTROL_PATH));
        if (!runtime->started())
            m_failure = QStringLiteral("yvcontrol did not start");
        else if (!connectWhenListening(client, port))
            m_failure = QStringLiteral("the program does not listen on port %1").arg(port);
    }

    const QString& failure() const { return m_failure; }

    RuntimeSandbox sandbox;
    std::unique_ptr<StartedRuntime> runtime;
    QTcpSocket client;

private:
    QString m_failure;
};
#endif
