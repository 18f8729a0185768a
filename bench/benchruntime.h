#pragma once

// Starting the runtime for a benchmark: a generated program compiled by the ycc built beside
// the benchmark and run by the yvcontrol beside it, with HOME, XDG folders and TMPDIR of its
// own inside a temporary folder. Run the benchmark inside tests/isolate.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <initializer_list>
#include <utility>

// Reads a benchmark's whole-number options, "--name value", into the variables named with
// them; an option left out keeps its variable's default. False for anything else on the
// command line (an unknown word, a missing or unreadable value), which the caller answers with
// its usage before it starts anything.
inline bool readIntOptions(const QStringList& args,
                           std::initializer_list<std::pair<const char*, int*>> options)
{
    for (int i = 1; i < args.size(); i += 2) {
        const auto option = std::find_if(options.begin(), options.end(),
                                         [&](const auto& known) { return args[i] == QLatin1String(known.first); });
        bool number = false;
        const int value = args.value(i + 1).toInt(&number);
        if (option == options.end() || !number)
            return false;
        *option->second = value;
    }
    return true;
}

// The loopback address the next of many peers connects from: 127.0.0.1 to 127.0.0.16 in turn.
// The runtime lets one address hold only a share of the link's connections (half of what its
// descriptors allow), so a storm of thousands spreads over several, as a room's panels do.
inline quint32 nextLoopbackSource()
{
    static int next = 0;
    return (127u << 24) + 1u + quint32(next++ % 16);
}

// Lets this process, and the runtime it starts, hold a descriptor per peer of a storm: the soft
// limit is raised to the hard one.
inline void raiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 65536);
    setrlimit(RLIMIT_NOFILE, &limit);
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Waits up to some 120 s until `port` on the loopback takes connections.
inline bool waitForPort(quint16 port)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(500))
            return true;
        QThread::msleep(100);
    }
    return false;
}

// A file next to the benchmark's own executable.
inline QString beside(const QString& name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

// Compiles `program` as `<stem>.yts` in `work`, installs the object as the runtime's program
// and starts yvcontrol (its output discarded, or appended to `logPath`): those beside the
// benchmark, or those of the build folder `folder`. False, with a line on stderr, on any
// failure.
inline bool startRuntime(const QTemporaryDir& work, const QString& stem, const QByteArray& program,
                         QProcess& runtime, const QString& logPath = QString(), const QString& folder = QString())
{
    const auto tool = [&folder](const QString& name) {
        return folder.isEmpty() ? beside(name) : QDir(folder).filePath(name);
    };
    for (const char* sub : {"home", "config", "data", "tmp"})
        QDir(work.path()).mkpath(sub);
    QFile source(work.filePath(stem + ".yts"));
    if (!source.open(QIODevice::WriteOnly) || source.write(program) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(source.fileName()));
        return false;
    }
    source.close();
    QProcess ycc;
    ycc.setWorkingDirectory(work.path());
    ycc.start(tool("ycc"), {stem + ".yts"});
    if (!ycc.waitForFinished(120000) || ycc.exitCode() != 0) {
        std::fprintf(stderr, "ycc failed: %s\n", ycc.readAll().constData());
        return false;
    }
    const QString dataFolder = work.filePath("data/yelvant/master");
    QDir().mkpath(dataFolder);
    QFile::copy(work.filePath(stem + ".yobj"), dataFolder + "/program.yobj");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", work.filePath("home"));
    env.insert("XDG_CONFIG_HOME", work.filePath("config"));
    env.insert("XDG_DATA_HOME", work.filePath("data"));
    env.insert("TMPDIR", work.filePath("tmp"));
    runtime.setProcessEnvironment(env);
    runtime.setWorkingDirectory(work.path());
    if (logPath.isEmpty()) {
        runtime.setStandardOutputFile(QProcess::nullDevice());
        runtime.setStandardErrorFile(QProcess::nullDevice());
    } else {
        runtime.setProcessChannelMode(QProcess::MergedChannels);
        runtime.setStandardOutputFile(logPath, QIODevice::Append);
    }
    runtime.start(tool("yvcontrol"), QStringList());
    if (!runtime.waitForStarted(10000)) {
        std::fprintf(stderr, "yvcontrol did not start\n");
        return false;
    }
    return true;
}
