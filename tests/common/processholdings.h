#pragma once

#include "tests/common/progresswait.h"

#include <QDir>
#include <QFile>
#include <QString>

// What a process holds, read from /proc/<pid>/status (threads, resident memory and its peak) and
// /proc/<pid>/fd (descriptors); zeros for a process that is gone. Shared by the link's
// end-to-end tests and linkload.
struct Holdings
{
    int threads = 0;
    qint64 rssKiB = 0;
    qint64 peakRssKiB = 0;
    int descriptors = 0;
};

inline Holdings holdingsOf(qint64 pid)
{
    Holdings held;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Threads:"))
                held.threads = line.mid(8).trimmed().toInt();
            else if (line.startsWith("VmRSS:"))
                held.rssKiB = line.mid(6).trimmed().split(' ').value(0).toLongLong();
            else if (line.startsWith("VmHWM:"))
                held.peakRssKiB = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    held.descriptors =
        int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::Files | QDir::System).size());
    return held;
}

// The processor time a process has used so far, in clock ticks; -1 once it is gone. A wait for a
// process that works fails only once this stops growing.
inline qint64 cpuTicksOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // After the name in parentheses, user and system time are the 12th and 13th fields.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return fields.at(11).toLongLong() + fields.at(12).toLongLong();
}

// Waits until the process's `field` (threads, descriptors or resident memory) is at most
// `bound`, and says whether it got there; gives up only once the field stops falling.
template <typename Field>
bool waitForHoldings(qint64 pid, Field Holdings::*field, Field bound, int stillMs = 30000)
{
    return waitUntilAtMost([pid, field] { return holdingsOf(pid).*field; }, bound, stillMs);
}

// What the process holds now against what it held `before`, for a failing check's message.
inline QString holdingsAgainst(qint64 pid, const Holdings& before)
{
    const Holdings now = holdingsOf(pid);
    return QStringLiteral("%1 threads (%2 before), %3 descriptors (%4 before), %5 KiB resident (%6 KiB before)")
        .arg(now.threads)
        .arg(before.threads)
        .arg(now.descriptors)
        .arg(before.descriptors)
        .arg(now.rssKiB)
        .arg(before.rssKiB);
}
