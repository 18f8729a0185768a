#pragma once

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
