// Running a process under test with yvfaultfs preloaded: which file operation fails, when,
// with what error, and the log of the faults it really made.
#pragma once

#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct FaultPlan
{
    QString file;                          // basename prefix (".NAME…" too), or a path suffix with a "/"
    QString op;                            // open, read, write, fsync (syncfs too), rename, link, close
    int nth = 1;                           // the first matching call that fails, counted from 1
    int times = 1;                         // how many fail from there; 0: every one after
    QString error = QStringLiteral("EIO"); // EIO, ENOSPC, EMFILE, EACCES, EROFS, EDQUOT or SHORT
    QString switchPath;                    // when set, faults only while this file exists
    QString logPath;                       // when set, one line per fault made
    int delayMs = 0;                       // when set, each fault waits this long and succeeds: a slow disk
    bool hold = false;                     // each fault waits until switchPath is gone and succeeds
};

// The environment that preloads yvfaultfs with `plan` into a process started with it.
inline QProcessEnvironment
faultEnvironment(const FaultPlan& plan,
                 QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
{
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(YV_FAULTFS_PATH));
    environment.insert(QStringLiteral("YVFAULT_FILE"), plan.file);
    environment.insert(QStringLiteral("YVFAULT_OP"), plan.op);
    environment.insert(QStringLiteral("YVFAULT_NTH"), QString::number(plan.nth));
    environment.insert(QStringLiteral("YVFAULT_TIMES"), QString::number(plan.times));
    environment.insert(QStringLiteral("YVFAULT_ERRNO"), plan.error);
    if (!plan.switchPath.isEmpty())
        environment.insert(QStringLiteral("YVFAULT_SWITCH"), plan.switchPath);
    if (!plan.logPath.isEmpty())
        environment.insert(QStringLiteral("YVFAULT_LOG"), plan.logPath);
    if (plan.delayMs > 0)
        environment.insert(QStringLiteral("YVFAULT_DELAY_MS"), QString::number(plan.delayMs));
    if (plan.hold)
        environment.insert(QStringLiteral("YVFAULT_HOLD"), QStringLiteral("1"));
    // AddressSanitizer's runtime wants to be loaded first; the preloaded library only sits
    // before it and calls on into it.
    QString options = environment.value(QStringLiteral("ASAN_OPTIONS"));
    if (!options.isEmpty())
        options += QLatin1Char(':');
    environment.insert(QStringLiteral("ASAN_OPTIONS"), options + QStringLiteral("verify_asan_link_order=0"));
    return environment;
}

// The faults yvfaultfs made, one line each: "<op> <path> <error> #<n>".
inline QStringList injectedFaults(const QString& logPath)
{
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
