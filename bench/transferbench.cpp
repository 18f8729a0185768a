// transferbench: file transfer over the controller link against its own stop-and-wait bound.
//
//   tests/isolate build/transferbench [--mib N] [--rounds R]
//
// Runs yvcontrol (it binds TCP 6139, so run this only inside tests/isolate) with a program
// whose mainline sends a level to a panel on every pass, uploads an N MiB panel file (default
// 16) and downloads it again, R rounds (default 3). The exchange waits for a digest after
// every run of 4096 bytes, so one run per round trip is its bound: the round trip is measured
// with keep-alive frames on the same connection in each round, interleaved with the transfers.
// Prints MB/s of each direction, best and median, and the ratio to the bound; meanwhile a
// panel in a thread of its own times the mainline's levels, which should keep coming every
// 100 ms.
//
//   tests/isolate env YV_BENCH_PEER=/path/to/other/build build/transferbench --web-files N [--rounds R]
//
// Instead: uploads a web package of N small pages (replacing the web folder) and times how long
// after the runtime's "accepted" its last page is served over HTTP; with YV_BENCH_PEER naming
// another build folder, its ycc and yvcontrol are timed in turn, round by round.

#include "benchruntime.h"
#include "link/linkcommands.h"
#include "tests/common/linkpeer.h"
#include "tests/common/pacepanel.h"
#include "tests/common/transferpeer.h"
#include "tests/common/zipwriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QMap>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int RoundTrips = 200;
// The mainline sends a level every 100 ms: none for this long after the transfers is a stall.
constexpr int LevelWaitMs = 5000;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double best(const std::vector<double>& values, bool highest)
{
    if (values.empty())
        return 0;
    return highest ? *std::max_element(values.begin(), values.end())
                   : *std::min_element(values.begin(), values.end());
}

// Median round trip of keep-alive frames, in ms.
double roundTrip(LinkPeer& tool)
{
    std::vector<double> trips;
    QElapsedTimer clock;
    for (int i = 0; i < RoundTrips; ++i) {
        clock.start();
        tool.send(LinkCommand::KeepAlive);
        if (tool.waitForCommand(LinkCommand::KeepAliveAnswer, 5000).isEmpty())
            return 0;
        trips.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return median(trips);
}

} // namespace

// True when the runtime serves `path` on port 80 with status 200.
bool served(const QByteArray& path)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, 80);
    if (!client.waitForConnected(1000))
        return false;
    client.write("GET " + path + " HTTP/1.0\r\n\r\n");
    QByteArray answer;
    while (answer.size() < 12 && client.waitForReadyRead(1000))
        answer += client.readAll();
    return answer.startsWith("HTTP/1.1 200") || answer.startsWith("HTTP/1.0 200");
}

// Seconds from "accepted" to the package's last page served, -1 when it failed or took over 120 s
// (counted as 120 s in the medians).
double webPackageSeconds(const QByteArray& package, int files, const QString& folder)
{
    QTemporaryDir work;
    QProcess runtime;
    if (!startRuntime(work, "bench", PaceProgram, runtime, QString(), folder))
        return -1;
    const auto stop = qScopeGuard([&] {
        runtime.kill();
        runtime.waitForFinished(10000);
    });
    LinkPeer tool;
    if (!registerPeer(tool, "2:10100:Bench:1.0"))
        return -1;
    TransferPeer transfer(tool, 30000);
    if (!transfer.upload("web.zip", 1, package))
        return -1;
    QElapsedTimer clock;
    clock.start();
    const QByteArray last = "/" + QByteArray::number(files) + ".html";
    while (!served(last)) {
        if (clock.elapsed() > 120000)
            return -1;
        QThread::msleep(20);
    }
    return double(clock.nsecsElapsed()) / 1e9;
}

int webPackageBench(int files, int rounds)
{
    QTemporaryDir work;
    QVector<ZipEntry> entries;
    for (int i = 1; i <= files; ++i)
        entries.append({QString::number(i) + ".html", "<html><body>page " + QByteArray::number(i) + "</body></html>\n"});
    if (!writeZip(work.filePath("web.zip"), entries))
        return 1;
    QFile zip(work.filePath("web.zip"));
    if (!zip.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray package = zip.readAll();
    QStringList folders{QString()};
    const QString peer = qEnvironmentVariable("YV_BENCH_PEER");
    if (!peer.isEmpty())
        folders << peer;
    QMap<QString, std::vector<double>> times;
    for (int round = 1; round <= rounds; ++round) {
        for (const QString& folder : folders) {
            const double seconds = webPackageSeconds(package, files, folder);
            if (seconds < 0) {
                std::printf("round %d, %s: %d pages not served within 120 s of accepted\n", round,
                            folder.isEmpty() ? "this" : "peer", files);
                times[folder].push_back(120);
                continue;
            }
            std::printf("round %d, %s: %d pages served %.2f s after accepted\n", round,
                        folder.isEmpty() ? "this" : "peer", files, seconds);
            std::fflush(stdout);
            times[folder].push_back(seconds);
        }
    }
    std::printf("this: best %.2f s, median %.2f s", best(times[QString()], false), median(times[QString()]));
    if (!peer.isEmpty())
        std::printf("; peer: best %.2f s, median %.2f s; ratio of medians %.2f", best(times[peer], false),
                    median(times[peer]), median(times[QString()]) / median(times[peer]));
    std::printf("\n");
    return 0;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int mib = 16;
    int rounds = 3;
    int webFiles = 0;
    const bool read =
        readIntOptions(app.arguments(), {{"--mib", &mib}, {"--rounds", &rounds}, {"--web-files", &webFiles}});
    if (!read || mib < 1 || rounds < 1 || webFiles < 0) {
        std::fprintf(stderr, "usage: transferbench [--mib N] [--rounds R] [--web-files N]\n");
        return 2;
    }
    if (webFiles > 0)
        return webPackageBench(webFiles, rounds);

    QTemporaryDir work;
    QProcess runtime;
    if (!startRuntime(work, "bench", PaceProgram, runtime))
        return 1;

    PacePanel pace;
    pace.clock.start();
    pace.start();
    LinkPeer tool;
    if (!registerPeer(tool, "2:10100:Bench:1.0")) {
        std::fprintf(stderr, "the tool could not connect\n");
        return 1;
    }
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000 || !pace.registered()) {
        if (settle.elapsed() > 20000) {
            std::fprintf(stderr, "the panel could not connect\n");
            return 1;
        }
        QThread::msleep(20);
    }

    QByteArray file(mib * 1024 * 1024, Qt::Uninitialized);
    for (char& byte : file)
        byte = char(QRandomGenerator::global()->bounded(256));
    const double megabytes = double(file.size()) / 1e6;
    TransferPeer transfer(tool, 10000);
    // The downloads land in memory touched once before: the first touch of each page is not
    // the link's time.
    QByteArray received(file.size(), '\0');
    received.reserve(file.size());
    std::vector<double> trips, bounds, ups, downs;
    const qint64 transfersFrom = pace.clock.elapsed();
    for (int round = 0; round < rounds; ++round) {
        const double trip = roundTrip(tool);
        QElapsedTimer clock;
        clock.start();
        const bool uploaded = transfer.upload("bench.dtp", 0, file);
        const double up = megabytes / (double(clock.nsecsElapsed()) / 1e9);
        clock.start();
        const bool downloaded = transfer.download(1, 0, nullptr, &received) == file;
        const double down = megabytes / (double(clock.nsecsElapsed()) / 1e9);
        if (trip <= 0 || !uploaded || !downloaded) {
            std::fprintf(stderr, "round %d failed: round trip %s, upload %s, download %s\n", round + 1,
                         trip > 0 ? "ok" : "failed", uploaded ? "ok" : "failed",
                         downloaded ? "ok" : "failed");
            return 1;
        }
        // 4096 bytes per round trip.
        const double bound = 4096.0 / 1e6 / (trip / 1e3);
        trips.push_back(trip);
        bounds.push_back(bound);
        ups.push_back(up);
        downs.push_back(down);
        std::printf("round %d: round trip %.3f ms, bound %.1f MB/s, upload %.1f MB/s, download %.1f MB/s\n",
                    round + 1, trip, bound, up, down);
    }
    // A short run may end between two levels: the gap it fell in is measured once the next
    // level has come.
    const qint64 transfersTo = pace.clock.elapsed();
    std::vector<double> gaps;
    QElapsedTimer waited;
    waited.start();
    while ((gaps = pace.gapsAcross(transfersFrom, transfersTo)).empty() && waited.elapsed() < LevelWaitMs)
        QThread::msleep(10);
    pace.stop();
    runtime.kill();
    runtime.waitForFinished(10000);

    const double bound = median(bounds);
    std::printf("\n%d MiB, %d rounds      best        median      median / bound\n", mib, rounds);
    std::printf("round trip (ms)     %-11.3f %-11.3f\n", best(trips, false), median(trips));
    std::printf("bound (MB/s)        %-11.1f %-11.1f\n", best(bounds, true), bound);
    std::printf("upload (MB/s)       %-11.1f %-11.1f %.2f\n", best(ups, true), median(ups),
                median(ups) / bound);
    std::printf("download (MB/s)     %-11.1f %-11.1f %.2f\n", best(downs, true), median(downs),
                median(downs) / bound);
    if (gaps.empty()) {
        std::printf("mainline: no level arrived within %d s after the transfers\n", LevelWaitMs / 1000);
        return 1;
    }
    std::vector<double> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    std::printf("mainline levels around the transfers: %zu, gap median %.0f ms, p99 %.0f ms, max %.0f ms\n",
                gaps.size() + 1, median(gaps), sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)],
                sorted.back());
    return 0;
}
