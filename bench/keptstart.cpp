// keptstart: the runtime starting on a large store of kept values, and what that start reads.
//
//   tests/isolate build-bench/keptstart [--rounds 2] [--numbers 128] [--old DIR] [elements|text]
//
// Two shapes: "elements", PERSISTENT LONG E[100000] with every element set (a store of some
// 3 MB); "text", PERSISTENT CHAR T[1048576] full beside `numbers` PERSISTENT LONG variables (a
// store of some 32.5 MB). Each store is made once by a run of the program with the yvcontrol
// beside keptstart (its start section fills the values while FILLED is 0, and SIGTERM writes
// them); then, in each round, the program starts on a fresh copy of that store, with the ycc and
// yvcontrol of DIR first (a build before a change) and then with those beside keptstart. For
// each start: the CPU time (user and system, /proc/PID/stat) and the wall time until the start
// section reported what came back, what the runtime had read by then (rchar of /proc/PID/io)
// against the store's size, and its peak resident set (VmHWM). Best and median of the rounds,
// and new / old of the medians. Run it inside tests/isolate: the runtime binds TCP 6139.

#include "benchruntime.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

QByteArray program(const QString& shape, int numbers)
{
    QByteArray text = "PROGRAM_NAME = 'Kept start'\nDEFINE_DEVICE\nPORT = 5001:1:0\nDEFINE_VARIABLE\n"
                      "PERSISTENT LONG FILLED\nLONG I\n";
    if (shape == "elements") {
        text += "PERSISTENT LONG E[100000]\nDEFINE_START\nIF (FILLED == 0)\n{\n"
                "    SET_LENGTH_ARRAY(E, 100000)\n"
                "    FOR (I = 1; I <= 100000; I++)\n    {\n        E[I] = I\n    }\n"
                "    FILLED = 1\n}\n"
                "SEND_STRING PORT, \"'back ', ITOA(FILLED), ' ', ITOA(E[100000])\"\n";
        return text;
    }
    text += "PERSISTENT CHAR T[1048576]\n";
    for (int n = 1; n <= numbers; ++n)
        text += "PERSISTENT LONG N" + QByteArray::number(n) + "\n";
    text += "DEFINE_START\nIF (FILLED == 0)\n{\n    SET_LENGTH_STRING(T, 1048576)\n"
            "    FOR (I = 1; I <= 1048576; I++)\n    {\n        T[I] = 65 + I % 26\n    }\n";
    for (int n = 1; n <= numbers; ++n)
        text += "    N" + QByteArray::number(n) + " = " + QByteArray::number(n) + "\n";
    text += "    FILLED = 1\n}\nSEND_STRING PORT, \"'back ', ITOA(FILLED), ' ', ITOA(T[1048576]), ' ', ITOA(N" +
            QByteArray::number(numbers) + ")\"\n";
    return text;
}

struct Start
{
    double cpu = 0;
    double wall = 0;
    qint64 read = 0;
    qint64 peakKiB = 0;
};

// A number after `key` in a /proc file of the process.
qint64 procField(qint64 pid, const char* file, const char* key)
{
    QFile proc(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!proc.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : proc.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// User and system CPU seconds of the process so far.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The fields after the command, which may hold spaces, in parentheses.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (fields.value(11).toLongLong() + fields.value(12).toLongLong()) / ticks;
}

// The runtime of `bin` started on the program and the store in `work`, until its start section
// reported (a line with "back 1"); its figures then. The runtime is killed after.
bool startOnce(const QString& bin, const QTemporaryDir& work, const QString& object, const QString& store,
               Start* figures, QByteArray* back)
{
    const QString data = work.filePath("data/yelvant/master");
    QDir(data).removeRecursively();
    QDir().mkpath(data);
    for (const char* sub : {"home", "config", "tmp"})
        QDir(work.path()).mkpath(sub);
    if (!QFile::copy(object, data + "/program.yobj") || (!store.isEmpty() && !QFile::copy(store, data + "/persistent")))
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", work.filePath("home"));
    env.insert("XDG_CONFIG_HOME", work.filePath("config"));
    env.insert("XDG_DATA_HOME", work.filePath("data"));
    env.insert("TMPDIR", work.filePath("tmp"));
    QProcess runtime;
    runtime.setProcessEnvironment(env);
    runtime.setWorkingDirectory(work.path());
    runtime.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    runtime.start(QDir(bin).filePath("yvcontrol"), QStringList());
    QByteArray output;
    QDeadlineTimer deadline(600000);
    int at = -1;
    while ((at = output.indexOf("back 1")) < 0 && !deadline.hasExpired() && runtime.state() != QProcess::NotRunning) {
        runtime.waitForReadyRead(20);
        output += runtime.readAllStandardOutput();
    }
    if (at < 0) {
        std::fprintf(stderr, "%s did not report at its start:\n%s\n", qPrintable(bin), output.right(2000).constData());
        return false;
    }
    const qint64 pid = runtime.processId();
    figures->wall = clock.nsecsElapsed() / 1e9;
    figures->cpu = cpuSeconds(pid);
    figures->read = procField(pid, "io", "rchar:");
    figures->peakKiB = procField(pid, "status", "VmHWM:");
    *back = output.mid(at, output.indexOf('\n', at) - at).trimmed();
    if (store.isEmpty()) {
        // The run that fills: an ordered end writes what the start section set.
        runtime.terminate();
        runtime.waitForFinished(600000);
        return QFile::copy(data + "/persistent", work.filePath("store"));
    }
    runtime.kill();
    runtime.waitForFinished(10000);
    return true;
}

// The program compiled by the ycc of `bin` into `work`.
QString compile(const QString& bin, const QTemporaryDir& work, const QByteArray& text)
{
    QFile source(work.filePath("kept.yts"));
    if (!source.open(QIODevice::WriteOnly) || source.write(text) != text.size())
        return QString();
    source.close();
    QProcess ycc;
    ycc.setWorkingDirectory(work.path());
    ycc.start(QDir(bin).filePath("ycc"), {"kept.yts"});
    if (!ycc.waitForFinished(120000) || ycc.exitCode() != 0) {
        std::fprintf(stderr, "ycc of %s failed: %s\n", qPrintable(bin), ycc.readAll().constData());
        return QString();
    }
    return work.filePath("kept.yobj");
}

template <class Field> void summary(const char* label, std::vector<Start> starts, Field field, double* median)
{
    std::vector<double> values;
    for (const Start& start : starts)
        values.push_back(field(start));
    std::sort(values.begin(), values.end());
    *median = values[values.size() / 2];
    std::printf("  %-4s best %.2f, median %.2f\n", label, values.front(), *median);
}

bool measureShape(const QString& shape, int rounds, int numbers, const QString& old)
{
    const QByteArray text = program(shape, numbers);
    QTemporaryDir fill;
    const QString here = QCoreApplication::applicationDirPath();
    const QString object = compile(here, fill, text);
    Start made;
    QByteArray back;
    if (object.isEmpty() || !startOnce(here, fill, object, QString(), &made, &back))
        return false;
    const QString store = fill.filePath("store");
    const qint64 size = QFileInfo(store).size();
    std::printf("%s: a store of %.1f MB (%s)\n", qPrintable(shape), size / 1e6, back.constData());

    QStringList sides;
    if (!old.isEmpty())
        sides << old;
    sides << here;
    std::vector<QString> objects;
    std::vector<std::unique_ptr<QTemporaryDir>> works;
    for (const QString& side : sides) {
        works.push_back(std::make_unique<QTemporaryDir>());
        objects.push_back(compile(side, *works.back(), text));
        if (objects.back().isEmpty())
            return false;
    }
    std::vector<std::vector<Start>> starts(size_t(sides.size()));
    for (int round = 0; round < rounds; ++round) {
        for (int side = 0; side < sides.size(); ++side) {
            Start start;
            QByteArray seen;
            if (!startOnce(sides[side], *works[size_t(side)], objects[size_t(side)], store, &start, &seen))
                return false;
            if (seen != back) {
                std::fprintf(stderr, "%s reported \"%s\", not \"%s\"\n", qPrintable(sides[side]), seen.constData(),
                             back.constData());
                return false;
            }
            starts[size_t(side)].push_back(start);
            std::printf("  round %d %s: CPU %.2f s, wall %.2f s, read %.1f MB (%.2f x the store), peak RSS %.0f MiB\n",
                        round + 1, side + 1 < sides.size() ? "old" : "new", start.cpu, start.wall, start.read / 1e6,
                        double(start.read) / size, start.peakKiB / 1024.0);
        }
    }
    std::vector<std::vector<double>> medians(size_t(sides.size()), std::vector<double>(4));
    for (int side = 0; side < sides.size(); ++side) {
        std::printf(" %s:\n", side + 1 < sides.size() ? "old" : "new");
        auto& m = medians[size_t(side)];
        summary("CPU", starts[size_t(side)], [](const Start& s) { return s.cpu; }, &m[0]);
        summary("wall", starts[size_t(side)], [](const Start& s) { return s.wall; }, &m[1]);
        summary("read", starts[size_t(side)], [size](const Start& s) { return double(s.read) / size; }, &m[2]);
        summary("MiB", starts[size_t(side)], [](const Start& s) { return s.peakKiB / 1024.0; }, &m[3]);
    }
    if (sides.size() == 2)
        std::printf(" new / old of the medians: CPU %.3f, wall %.3f, read %.3f, peak RSS %.3f\n",
                    medians[1][0] / medians[0][0], medians[1][1] / medians[0][1], medians[1][2] / medians[0][2],
                    medians[1][3] / medians[0][3]);
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    QString old;
    const int oldAt = args.indexOf("--old");
    if (oldAt > 0) {
        old = args.value(oldAt + 1);
        args.removeAt(oldAt);
        args.removeAt(oldAt);
    }
    QStringList shapes{"elements", "text"};
    if (args.size() % 2 == 0 && shapes.contains(args.last()))
        shapes = QStringList{args.takeLast()};
    int rounds = 2;
    int numbers = 128;
    if ((oldAt > 0 && old.isEmpty()) || !readIntOptions(args, {{"--rounds", &rounds}, {"--numbers", &numbers}}) ||
        rounds <= 0 || numbers <= 0) {
        std::fprintf(stderr, "usage: keptstart [--rounds 2] [--numbers 128] [--old DIR] [elements|text]\n");
        return 2;
    }
    for (const QString& shape : shapes) {
        if (!measureShape(shape, rounds, numbers, old))
            return 1;
    }
    return 0;
}
