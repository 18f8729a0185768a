// sendflood: a program sending through its UDP clients faster than their threads write, in two
// shapes:
// - relay: four panels push without pause at a handler that relays each push to ten devices,
//   all of them one UDP client of the program (or as many as --clients says, shared in turn);
// - mainline: the mainline sends 20,000 strings a pass to one UDP client.
// Prints the runtime's resident memory before, at its largest during and at the end of the
// flood, and 5 s after its end; for relay also the pushes acknowledged and handled. The clients'
// server sockets are bound here and read nothing; with --servers 0 nothing is bound there, and
// every send is refused by the system. With YV_BENCH_PEER naming another build folder
// (its ycc and yvcontrol), that build is measured in turn with this one, round by round. Run
// inside tests/isolate.
//
//   tests/isolate build-bench/sendflood relay [--seconds 90] [--rounds 1] [--servers 1] [--clients 1]
//   tests/isolate build-bench/sendflood mainline [--seconds 40] [--rounds 1] [--servers 1]

#include "bench/benchruntime.h"
#include "tests/common/floodpanel.h"
#include "tests/common/processholdings.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Panels = 4;
constexpr int FirstPanel = 10002;
constexpr int Devices = 10;
constexpr int FirstDevicePort = 11;
constexpr quint16 FirstServerPort = 17311;
constexpr int MainlineSends = 20000;
constexpr int AfterMs = 5000;

QByteArray openClients(int count)
{
    QByteArray lines;
    for (int i = 0; i < count; ++i)
        lines += "IP_CLIENT_OPEN(" + QByteArray::number(FirstDevicePort + i) + ", '127.0.0.1', " +
                 QByteArray::number(FirstServerPort + i) + ", IP_UDP)\n";
    return lines;
}

// Ten sends a push, to `clients` UDP clients in turn.
QByteArray relayProgram(int clients)
{
    QByteArray source = "PROGRAM_NAME = 'Relay'\nDEFINE_DEVICE\n";
    for (int i = 0; i < Panels; ++i)
        source += "P" + QByteArray::number(i) + " = " + QByteArray::number(FirstPanel + i) + ":1:0\n";
    for (int i = 0; i < Devices; ++i)
        source += "D" + QByteArray::number(i) + " = 0:" + QByteArray::number(FirstDevicePort + i % clients) + ":0\n";
    source += "DEFINE_VARIABLE\nLONG HANDLED\nDEFINE_START\n" + openClients(clients) + "DEFINE_EVENT\n";
    for (int i = 0; i < Panels; ++i) {
        const QByteArray panel = "P" + QByteArray::number(i);
        source += "BUTTON_EVENT [" + panel + ", 1]\n{\n    PUSH:\n    {\n        HANDLED = HANDLED + 1\n";
        for (int d = 0; d < Devices; ++d)
            source += "        SEND_STRING D" + QByteArray::number(d) + ", \"'PRESET ', ITOA(HANDLED), 13\"\n";
        source += "        SEND_COMMAND " + panel + ", \"'H', ITOA(HANDLED)\"\n    }\n}\n";
    }
    return source;
}

QByteArray mainlineProgram()
{
    return "PROGRAM_NAME = 'Chatty'\nDEFINE_DEVICE\nD0 = 0:" + QByteArray::number(FirstDevicePort) +
           ":0\nDEFINE_VARIABLE\nLONG I\nDEFINE_START\n" + openClients(1) +
           "DEFINE_PROGRAM\nFOR (I = 1; I <= " + QByteArray::number(MainlineSends) +
           "; I++)\n{\n    SEND_STRING D0, \"'STATUS?', 13\"\n}\n";
}

// UDP sockets bound where the clients send, reading nothing: what they take beyond their
// buffers the system drops, and no client hears of a port that is not bound.
class Sinks
{
public:
    explicit Sinks(int count)
    {
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in where{};
            where.sin_family = AF_INET;
            where.sin_port = htons(quint16(FirstServerPort + i));
            where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0)
                m_ok = false;
            m_fds.push_back(fd);
        }
    }
    ~Sinks()
    {
        for (int fd : m_fds)
            if (fd >= 0)
                ::close(fd);
    }
    bool ok() const { return m_ok; }

private:
    std::vector<int> m_fds;
    bool m_ok = true;
};

struct Figures
{
    bool ran = false;
    qint64 restKiB = 0, peakKiB = 0, endKiB = 0, afterKiB = 0;
    qint64 acknowledged = 0, handled = 0;
};

qint64 rssOf(const QProcess& runtime)
{
    return holdingsOf(runtime.processId()).rssKiB;
}

Figures measure(bool relay, int clients, bool servers, const QString& folder, int seconds)
{
    Figures figures;
    Sinks sinks(servers ? (relay ? clients : 1) : 0);
    if (!sinks.ok()) {
        std::fprintf(stderr, "cannot bind the clients' server ports\n");
        return figures;
    }
    QTemporaryDir work;
    QProcess runtime;
    if (!startRuntime(work, QStringLiteral("sendflood"), relay ? relayProgram(clients) : mainlineProgram(), runtime,
                      QString(), folder) ||
        !waitForPort(LinkPort))
        return figures;
    std::vector<std::unique_ptr<FloodPanel>> panels;
    if (relay) {
        for (int i = 0; i < Panels; ++i)
            panels.push_back(std::make_unique<FloodPanel>(FirstPanel + i));
        for (auto& panel : panels)
            panel->start();
        QElapsedTimer wait;
        wait.start();
        while (panels[0]->handled() == 0 && wait.elapsed() < 30000)
            QThread::msleep(50);
    } else {
        // The mainline's first passes.
        QThread::msleep(500);
    }
    figures.restKiB = rssOf(runtime);
    QElapsedTimer flood;
    flood.start();
    while (flood.elapsed() < seconds * 1000) {
        QThread::msleep(250);
        figures.peakKiB = qMax(figures.peakKiB, rssOf(runtime));
    }
    figures.endKiB = rssOf(runtime);
    if (relay) {
        for (auto& panel : panels)
            panel->stopFlooding();
        for (auto& panel : panels) {
            figures.acknowledged += panel->acknowledged();
            figures.handled = qMax(figures.handled, panel->handled());
        }
        QThread::msleep(AfterMs);
        figures.afterKiB = rssOf(runtime);
        for (auto& panel : panels)
            panel->end();
    }
    runtime.kill();
    runtime.waitForFinished(10000);
    figures.ran = true;
    return figures;
}

void print(const char* side, bool relay, const Figures& f)
{
    auto mib = [](qint64 kib) { return double(kib) / 1024.0; };
    std::printf("%-6s rest %.1f MiB, peak %.1f MiB (+%.1f), end %.1f MiB", side, mib(f.restKiB), mib(f.peakKiB),
                mib(f.peakKiB - f.restKiB), mib(f.endKiB));
    if (relay)
        std::printf(", %d s after %.1f MiB (+%.1f); pushes acknowledged %lld, handled %lld", AfterMs / 1000,
                    mib(f.afterKiB), mib(f.afterKiB - f.restKiB), f.acknowledged, f.handled);
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    const bool relay = mode == QLatin1String("relay");
    int seconds = relay ? 90 : 40, rounds = 1, servers = 1, clients = 1;
    if ((!relay && mode != QLatin1String("mainline")) ||
        !readIntOptions(args.mid(1), {{"--seconds", &seconds}, {"--rounds", &rounds}, {"--servers", &servers}, {"--clients", &clients}}) ||
        clients < 1 || clients > Devices) {
        std::fprintf(stderr, "usage: sendflood relay|mainline [--seconds S] [--rounds R] [--servers 0|1] [--clients 1-10]\n");
        return 2;
    }
    const QString peer = qEnvironmentVariable("YV_BENCH_PEER");
    for (int round = 1; round <= rounds; ++round) {
        std::printf("round %d, %s, %d s of flood\n", round, qPrintable(mode), seconds);
        const Figures ours = measure(relay, clients, servers != 0, QString(), seconds);
        if (!ours.ran)
            return 1;
        print("this", relay, ours);
        if (peer.isEmpty())
            continue;
        const Figures theirs = measure(relay, clients, servers != 0, peer, seconds);
        if (!theirs.ran)
            return 1;
        print("peer", relay, theirs);
    }
    return 0;
}
