// webbench: the runtime's web pages against nginx serving the same folder, with wrk.
//
//   tests/isolate build/webbench [--seconds S] [--rounds R] [--connections C] [--threads T]
//                                [--nginx-workers N]
//
// Runs yvcontrol (it binds TCP 80 and 6139, so run this only inside tests/isolate) with a
// program whose mainline sends a level to a panel on every pass, and nginx on 127.0.0.1:8080
// with the runtime's web folder as its root. In each of R rounds (default 3) wrk loads a small
// page and a 1 MiB file, S seconds each (default 5), over C keep-alive connections (default
// 50) from T threads (default 4): the runtime, then nginx. Prints requests/s, best and median,
// the ratio runtime / nginx, and the gaps between the mainline's levels while wrk loaded the
// runtime, which should stay at 100 ms.

#include "benchruntime.h"
#include "tests/common/pacepanel.h"
#include "tests/common/processholdings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The runtime listens on a fixed port below 1024, while nginx takes a second port so that both
// servers can run at once and be loaded in turn.
constexpr quint16 RuntimePort = 80;
constexpr quint16 NginxPort = 8080;

// Defaults stand for every option the command line leaves out; parse overwrites the rest in place.
struct Options
{
    int seconds = 5;
    int rounds = 3;
    int connections = 50;
    int threads = 4;
    // Kept as text because it goes unchanged into the worker_processes line of the nginx config,
    // so words such as auto work as well as numbers.
    QString nginxWorkers = QStringLiteral("1");
};

// The zero defaults are also what a run reports when wrk gives no usable output.
struct WrkRun
{
    double requestsPerSecond = 0;
    qint64 errors = 0;
};

// Takes a copy, so sorting leaves the caller's list in its own order. An even count gives the
// upper of the two middle values, not their mean: four values yield index 2. An empty list gives
// 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double best(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Writes a private config below the work folder, starts nginx on it and returns true once its port
// answers. The caller owns the process and has to stop it.
bool startNginx(const QTemporaryDir& work, const QString& root, const Options& options, QProcess& nginx)
{
    const QString prefix = work.filePath("nginx");
    // nginx does not create its log folder itself, and the config file written below needs the
    // parent folder too.
    QDir().mkpath(prefix + "/logs");
    // "daemon off" keeps nginx as the very process QProcess started, so terminate() reaches it
    // later. "user root" lets the workers read the temporary folder, which Qt creates for its
    // owner alone. The high keepalive_requests stops nginx from closing connections in mid-run,
    // which would add reconnects to its figures. The two-argument arg() fills %1 and %2 in one
    // pass, then the later calls fill %3 and %4.
    const QString config = QStringLiteral("user root;\n"
                                          "worker_processes %1;\n"
                                          "daemon off;\n"
                                          "pid %2/nginx.pid;\n"
                                          "error_log %2/logs/error.log;\n"
                                          "events { worker_connections 4096; }\n"
                                          "http {\n"
                                          "  access_log off;\n"
                                          "  sendfile on;\n"
                                          "  tcp_nopush on;\n"
                                          "  keepalive_requests 100000000;\n"
                                          "  client_body_temp_path %2/body;\n"
                                          "  proxy_temp_path %2/proxy;\n"
                                          "  fastcgi_temp_path %2/fastcgi;\n"
                                          "  uwsgi_temp_path %2/uwsgi;\n"
                                          "  scgi_temp_path %2/scgi;\n"
                                          "  types { text/html html; application/octet-stream bin; }\n"
                                          "  server { listen 127.0.0.1:%3; root %4; }\n"
                                          "}\n")
                               .arg(options.nginxWorkers, prefix)
                               .arg(NginxPort)
                               .arg(root);
    if (!writeFile(prefix + "/nginx.conf", config.toUtf8()))
        return false;
    nginx.setStandardOutputFile(QProcess::nullDevice());
    nginx.setStandardErrorFile(prefix + "/logs/stderr.log");
    // The -e option covers messages nginx writes before it has read error_log from the config.
    nginx.start(QStringLiteral("nginx"),
                {"-p", prefix, "-c", prefix + "/nginx.conf", "-e", prefix + "/logs/error.log"});
    // A started process may not be listening yet, so the port is awaited as well.
    return nginx.waitForStarted(10000) && waitForPort(NginxPort);
}

// Runs wrk to its end, blocking the caller, and picks the figures out of its text report.
WrkRun runWrk(quint16 port, const QString& path, const Options& options)
{
    QProcess wrk;
    wrk.start(QStringLiteral("wrk"),
              {"-t", QString::number(options.threads), "-c", QString::number(options.connections), "-d",
               QStringLiteral("%1s").arg(options.seconds),
               QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)});
    WrkRun run;
    // The limit is the load time plus a minute for start and wind-down: 65 s for the default 5 s
    // run.
    if (!wrk.waitForFinished(options.seconds * 1000 + 60000))
        return run;
    const QString output = QString::fromUtf8(wrk.readAllStandardOutput());
    const QRegularExpressionMatch rate = QRegularExpression("Requests/sec:\\s+([0-9.]+)").match(output);
    run.requestsPerSecond = rate.hasMatch() ? rate.captured(1).toDouble() : 0;
    // wrk prints this line and the socket line below only when there is something to report, so no
    // match means no errors of that kind.
    const QRegularExpressionMatch non2xx =
        QRegularExpression("Non-2xx or 3xx responses: (\\d+)").match(output);
    if (non2xx.hasMatch())
        run.errors += non2xx.captured(1).toLongLong();
    const QRegularExpressionMatch socket =
        QRegularExpression("Socket errors: connect (\\d+), read (\\d+), write (\\d+), timeout (\\d+)")
            .match(output);
    // Group 0 is the whole match, so the four counters are groups 1 to 4. "connect 0, read 3,
    // write 0, timeout 2" adds 5.
    for (int i = 1; socket.hasMatch() && i <= 4; ++i)
        run.errors += socket.captured(i).toLongLong();
    return run;
}

// Reads the arguments as name and value pairs; an unknown name ends the parse with false.
bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray name = argv[i];
        // Text that is not a number becomes 0, which the range check at the end rejects.
        const int value = QByteArray(argv[i + 1]).toInt();
        if (name == "--seconds")
            options.seconds = value;
        else if (name == "--rounds")
            options.rounds = value;
        else if (name == "--connections")
            options.connections = value;
        else if (name == "--threads")
            options.threads = value;
        else if (name == "--nginx-workers")
            options.nginxWorkers = QString::fromLatin1(argv[i + 1]);
        else
            return false;
    }
    // The program name plus whole pairs makes argc odd. With a name lacking its value argc is
    // even, and the loop never looks at that last name, so it is caught here.
    return (argc % 2) == 1 && options.seconds > 0 && options.rounds > 0 && options.connections > 0 &&
           options.threads > 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: webbench [--seconds S] [--rounds R] [--connections C] [--threads T] "
                             "[--nginx-workers N]\n");
        return 2;
    }
    for (const char* tool : {"wrk", "nginx"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            std::fprintf(stderr, "%s is not installed (apt-get install -y wrk nginx)\n", tool);
            return 2;
        }
    }
    // Declared before the two processes, so it is destroyed after them: on an early return the
    // QProcess destructors kill the servers before the folder goes.
    QTemporaryDir work;
    const QString web = work.filePath("data/yelvant/master/web");
    QDir().mkpath(web);
    // 59 bytes of head and 20 paragraphs of 48 bytes reach 1019, and the closing tags bring the
    // page to 1034 bytes.
    QByteArray page = "<!DOCTYPE html><html><head><title>Room</title></head><body>";
    while (page.size() < 1000)
        page += "<p>Projector on, screen down, lights at 40%.</p>";
    page += "</body></html>\n";
    QByteArray big(1024 * 1024, Qt::Uninitialized);
    // Fills every byte of the uninitialized buffer. The first term alone repeats every 256 bytes;
    // the second shifts the pattern every 4093 bytes.
    for (int i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 131 + i / 4093);
    if (!writeFile(web + "/small.html", page) || !writeFile(web + "/big.bin", big))
        return 1;

    QProcess runtime;
    QProcess nginx;
    // The order matters: each step runs only if the one before it succeeded.
    if (!startRuntime(work, "webbench", PaceProgram, runtime) || !waitForPort(RuntimePort) ||
        !startNginx(work, web, options, nginx)) {
        std::fprintf(stderr, "could not start yvcontrol and nginx\n");
        return 1;
    }
    PacePanel pace;
    // The measuring windows below are read from this clock, so it has to run before the first of
    // them.
    pace.clock.start();
    pace.start();
    QThread::sleep(1);

    // Collects one kind of request over all rounds: a rate per round for each server, the gaps
    // from the runtime's runs only, and the errors of both servers together.
    struct Shape
    {
        std::string name;
        const char* path;
        std::vector<double> ours, theirs, gaps;
        qint64 errors = 0;
    };
    std::vector<Shape> shapes = {
        {"small page (" + std::to_string(page.size()) + " B)", "/small.html", {}, {}, {}},
        {"1 MiB file", "/big.bin", {}, {}, {}}};
    for (int round = 0; round < options.rounds; ++round) {
        // The servers are loaded back to back for each file, so a slow change in the machine's
        // speed affects both alike.
        for (Shape& shape : shapes) {
            const qint64 from = pace.clock.elapsed();
            const WrkRun ours = runWrk(RuntimePort, shape.path, options);
            // The window closes before nginx is loaded, which keeps the gaps of that run out of
            // the figures.
            const std::vector<double> gaps = pace.gaps(from, pace.clock.elapsed());
            shape.gaps.insert(shape.gaps.end(), gaps.begin(), gaps.end());
            const WrkRun theirs = runWrk(NginxPort, shape.path, options);
            shape.ours.push_back(ours.requestsPerSecond);
            shape.theirs.push_back(theirs.requestsPerSecond);
            shape.errors += ours.errors + theirs.errors;
            std::printf("round %d, %-22s runtime %9.0f req/s, nginx %9.0f req/s\n", round + 1,
                        shape.name.c_str(), ours.requestsPerSecond, theirs.requestsPerSecond);
            std::fflush(stdout);
        }
    }
    const bool paced = pace.registered();
    pace.stop();
    // What the answers held at the worst moment: the runtime's peak resident memory.
    const qint64 runtimePeakKiB = holdingsOf(runtime.processId()).peakRssKiB;
    // The servers stop only now because the memory reading above looks the runtime up by its
    // process id.
    nginx.terminate();
    nginx.waitForFinished(10000);
    runtime.kill();
    runtime.waitForFinished(10000);

    std::printf("\nwrk: %d connections, %d threads, %d s per run, %d rounds; nginx: %s worker(s)\n",
                options.connections, options.threads, options.seconds, options.rounds,
                qPrintable(options.nginxWorkers));
    std::printf("%-22s %21s %21s %15s %28s\n", "", "runtime best / median", "nginx best / median",
                "ratio med (best)", "mainline gap med / p99 / max");
    // Only errors or an unregistered panel change the exit status; a poor ratio or long gaps do
    // not.
    int status = 0;
    for (Shape& shape : shapes) {
        // Sorting serves both the p99 index and back(), which is then the largest gap.
        std::sort(shape.gaps.begin(), shape.gaps.end());
        // 200 gaps give index 198; with 100 or fewer the p99 is the maximum itself.
        const double p99 = shape.gaps.empty()
                               ? 0
                               : shape.gaps[std::min(shape.gaps.size() - 1, shape.gaps.size() * 99 / 100)];
        // Above 1 the runtime is faster: 90000 against 120000 gives 0.75. Without an nginx rate
        // the ratio shows as 0 instead of dividing by zero.
        const double ratio = median(shape.theirs) > 0 ? median(shape.ours) / median(shape.theirs) : 0;
        const double bestRatio = best(shape.theirs) > 0 ? best(shape.ours) / best(shape.theirs) : 0;
        std::printf("%-22s %10.0f / %8.0f %10.0f / %8.0f %6.2f (%5.2f) %12.0f / %4.0f / %4.0f ms\n",
                    shape.name.c_str(), best(shape.ours), median(shape.ours), best(shape.theirs),
                    median(shape.theirs), ratio, bestRatio, median(shape.gaps), p99,
                    shape.gaps.empty() ? 0 : shape.gaps.back());
        if (shape.errors > 0) {
            std::printf("%-22s %lld failed requests or socket errors\n", shape.name.c_str(), shape.errors);
            status = 1;
        }
    }
    std::printf("runtime peak resident memory %.1f MiB\n", runtimePeakKiB / 1024.0);
    if (!paced) {
        std::printf("the pace panel never registered: no mainline figures\n");
        status = 1;
    }
    return status;
}
