#pragma once

// A process in a network namespace of its own, joined to the test's by a pair of virtual
// links: for a second controller, or a runtime that a test's peer reaches at its own address.
// The process is started as `unshare --net -- bash -c SCRIPT` where the script waits for its
// end of the pair (see vethSetupScript), and the test gives it that end once it has left.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <unistd.h>

// Runs a command to its end; true when it ended normally with status 0.
inline bool runCommand(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// The network namespace of the process `process` ("self" or a pid), as its link names it.
inline QByteArray networkNamespaceOf(const QByteArray& process)
{
    char target[64] = {};
    const ssize_t length = ::readlink("/proc/" + process + "/ns/net", target, sizeof target - 1);
    return length > 0 ? QByteArray(target, int(length)) : QByteArray();
}

// Whether the process `pid` has left this network namespace for one of its own: unshare has
// started before it makes the namespace, and a link given to it before then stays here.
inline bool inNamespaceOfItsOwn(qint64 pid, int timeoutMs)
{
    const QByteArray own = networkNamespaceOf("self");
    QDeadlineTimer deadline(timeoutMs);
    do {
        const QByteArray its = networkNamespaceOf(QByteArray::number(pid));
        if (!its.isEmpty() && its != own)
            return true;
        QThread::msleep(10);
    } while (!deadline.hasExpired());
    return false;
}

// Once the process `pid` is in its own namespace: a pair of links, `ours` here with `address`
// (a /24), `its` given to the process.
inline bool joinByVeth(qint64 pid, const QString& ours, const QString& its, const QString& address)
{
    return inNamespaceOfItsOwn(pid, 10000) &&
           runCommand("ip", {"link", "add", ours, "type", "veth", "peer", "name", its, "netns",
                             QString::number(pid)}) &&
           runCommand("ip", {"addr", "add", address + QStringLiteral("/24"), "dev", ours}) &&
           runCommand("ip", {"link", "set", ours, "up"});
}
