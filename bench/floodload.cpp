// floodload: four panels pushing without pause at a program whose push handler is slow (a loop
// of 5,000 steps), for a while; then a reboot order while they go on. Prints the runtime's
// resident memory before, at its largest during and at the end of the flood, the pushes handled
// and still waiting at the end, how long after the flood's end the mainline's next level came,
// and how long after the reboot order the process ended. With YV_BENCH_PEER naming another
// build folder (its ycc and yvcontrol), that build is measured in turn with this one, round by
// round. Run inside tests/isolate.

#include "bench/benchruntime.h"
#include "tests/common/floodpanel.h"
#include "tests/common/pacepanel.h"
#include "tests/common/processholdings.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int Panels = 4;
constexpr int FirstPanel = 10002;
constexpr int RebootWaitMs = 120000;

QByteArray floodProgram()
{
    QByteArray source = "PROGRAM_NAME = 'Flood'\nDEFINE_DEVICE\nPANEL = 10001:1:0\n";
    for (int i = 0; i < Panels; ++i)
        source += "P" + QByteArray::number(i) + " = " + QByteArray::number(FirstPanel + i) + ":1:0\n";
    source += "DEFINE_VARIABLE\nLONG HANDLED\nLONG I\nLONG SINK\nLONG TICKS\nDEFINE_EVENT\n";
    for (int i = 0; i < Panels; ++i) {
        const QByteArray panel = "P" + QByteArray::number(i);
        source += "BUTTON_EVENT [" + panel +
                  ", 1]\n{\n    PUSH:\n    {\n        HANDLED = HANDLED + 1\n"
                  "        FOR (I = 1; I <= 5000; I++)\n        {\n            SINK = SINK + I\n        }\n"
                  "        SEND_COMMAND " +
                  panel + ", \"'H', ITOA(HANDLED)\"\n    }\n}\n";
    }
    source += "DEFINE_PROGRAM\nTICKS = TICKS + 1\nSEND_LEVEL PANEL, 1, TICKS % 200\n";
    return source;
}

struct Figures
{
    bool ran = false;
    qint64 restKiB = 0, peakKiB = 0, endKiB = 0;
    qint64 acknowledged = 0, handled = 0;
    double mainlineBackMs = -1;
    double rebootEndMs = -1;
};

Figures measure(const QString& folder, int seconds)
{
    Figures figures;
    QTemporaryDir work;
    QProcess runtime;
    if (!startRuntime(work, QStringLiteral("flood"), floodProgram(), runtime, QString(), folder) ||
        !waitForPort(LinkPort))
        return figures;
    PacePanel pace;
    pace.clock.start();
    pace.start();
    std::vector<std::unique_ptr<FloodPanel>> panels;
    for (int i = 0; i < Panels; ++i)
        panels.push_back(std::make_unique<FloodPanel>(FirstPanel + i));
    for (auto& panel : panels)
        panel->start();
    QElapsedTimer wait;
    wait.start();
    while (!(pace.registered() && panels[0]->handled() > 0) && wait.elapsed() < 30000)
        QThread::msleep(50);
    figures.restKiB = holdingsOf(runtime.processId()).rssKiB;
    QElapsedTimer flood;
    flood.start();
    while (flood.elapsed() < seconds * 1000) {
        QThread::msleep(250);
        figures.peakKiB = qMax(figures.peakKiB, holdingsOf(runtime.processId()).rssKiB);
    }
    for (auto& panel : panels)
        panel->stopFlooding();
    const qint64 floodEnd = pace.clock.elapsed();
    figures.endKiB = holdingsOf(runtime.processId()).rssKiB;
    for (auto& panel : panels) {
        figures.acknowledged += panel->acknowledged();
        figures.handled = qMax(figures.handled, panel->handled());
    }
    // The mainline's first level after the flood's end.
    while (pace.clock.elapsed() - floodEnd < RebootWaitMs) {
        const qint64 back = pace.firstAfter(floodEnd);
        if (back >= 0) {
            figures.mainlineBackMs = double(back - floodEnd);
            break;
        }
        QThread::msleep(20);
    }
    // The reboot order while the panels flood again.
    for (auto& panel : panels)
        panel->startFlooding();
    QThread::msleep(2000);
    LinkPeer tool;
    if (registerPeer(tool, "2:0:Tool:1.0") && tool.send(LinkCommand::TextCommand, "reboot")) {
        QElapsedTimer end;
        end.start();
        if (runtime.waitForFinished(RebootWaitMs))
            figures.rebootEndMs = double(end.elapsed());
    }
    pace.stop();
    for (auto& panel : panels)
        panel->end();
    runtime.kill();
    runtime.waitForFinished(10000);
    figures.ran = true;
    return figures;
}

void print(const char* side, const Figures& f)
{
    auto mib = [](qint64 kib) { return double(kib) / 1024.0; };
    std::printf("%-6s rest %.1f MiB, peak %.1f MiB (+%.1f), end %.1f MiB; pushes acknowledged %lld, handled "
                "%lld, waiting %lld; mainline back %s; reboot ended %s\n",
                side, mib(f.restKiB), mib(f.peakKiB), mib(f.peakKiB - f.restKiB), mib(f.endKiB), f.acknowledged,
                f.handled, f.acknowledged - f.handled,
                f.mainlineBackMs < 0 ? "not within 120 s" : qPrintable(QStringLiteral("%1 ms").arg(f.mainlineBackMs)),
                f.rebootEndMs < 0 ? "not within 120 s" : qPrintable(QStringLiteral("%1 ms").arg(f.rebootEndMs)));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 15, rounds = 1;
    if (!readIntOptions(app.arguments(), {{"--seconds", &seconds}, {"--rounds", &rounds}})) {
        std::fprintf(stderr, "usage: floodload [--seconds S] [--rounds R]\n");
        return 2;
    }
    const QString peer = qEnvironmentVariable("YV_BENCH_PEER");
    for (int round = 1; round <= rounds; ++round) {
        std::printf("round %d, %d s of flood\n", round, seconds);
        const Figures ours = measure(QString(), seconds);
        if (!ours.ran)
            return 1;
        print("this", ours);
        if (peer.isEmpty())
            continue;
        const Figures theirs = measure(peer, seconds);
        if (!theirs.ran)
            return 1;
        print("peer", theirs);
    }
    return 0;
}
