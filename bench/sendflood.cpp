// sendflood: a program sending through its UDP clients faster than their threads write, in two
// shapes:
// - relay: four panels push without pause at a handler that relays each push to ten devices,
//   all of them one UDP client of the program (or as many as --clients says, shared in turn);
// - mainline: the mainline sends 20,000 strings a pass to one UDP client.
// - oneshot: the mainline calls tcp_send 2,000 times a pass, 1,000 bytes each, for a server that
//   never takes the connection (each call's task waits 2 s to connect);
// - serial: the mainline sends 20,000 strings a pass to serial port 1, its indicator changes
//   going to an emulator stand-in that reads them.
// - deaf: a press makes 5,000 tcp_send calls for that server, then 8 tcp_send and 8 udp_send
//   calls for live ones: how long those took to arrive, then how long SIGTERM took to end the
//   runtime with sends to the deaf server under way; and in a fresh runtime, after only 100
//   such calls. Each wait gives up after --seconds (default 60).
// Prints the runtime's resident memory before, at its largest during and at the end of the
// flood, and 5 s after its end; for relay also the pushes acknowledged and handled; for
// oneshot and serial the mainline's passes during the flood, the indicator changes a pass
// (serial), and the cost of one call in a handler making 2,000 udp_send calls to a bound port
// (oneshot) or 20,000 serial sends (serial), the median of 20 handler runs. The clients'
// server sockets are bound here and read nothing; with --servers 0 nothing is bound there, and
// every send is refused by the system. With YV_BENCH_PEER naming another build folder
// (its ycc and yvcontrol), that build is measured in turn with this one, round by round. Run
// inside tests/isolate.
//
//   tests/isolate build-bench/sendflood relay [--seconds 90] [--rounds 1] [--servers 1] [--clients 1]
//   tests/isolate build-bench/sendflood mainline [--seconds 40] [--rounds 1] [--servers 1]
//   tests/isolate build-bench/sendflood oneshot|serial [--seconds 30] [--rounds 1]
//   tests/isolate build-bench/sendflood deaf [--seconds 60] [--rounds 1]

#include "bench/benchruntime.h"
#include "tests/common/deafport.h"
#include "tests/common/floodpanel.h"
#include "tests/common/processholdings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QNetworkDatagram>
#include <QMap>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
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
            if (fd < 0 || !bindLoopback(fd, quint16(FirstServerPort + i)))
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

enum class Mode { Relay, Mainline, OneShot, Serial, Deaf };

constexpr quint16 ControlPort = 17320;
constexpr quint16 UdpSinkPort = 17321;
constexpr quint16 DeafServerPort = 17322;
constexpr int OneShotSends = 2000;
constexpr int SerialSends = 20000;
constexpr int TimedRuns = 20;

// The mainline floods while FLOOD is set; the control server answers "passes" with the
// mainline's passes, "flood" and "stop" switch the flood (answered "ok;"), and anything else
// runs the handler whose time is measured, answered "done;". Each question waits for its
// answer, so that no two reach the program as one string.
QByteArray programFlood(Mode mode)
{
    const bool oneShot = mode == Mode::OneShot;
    const QByteArray flood = oneShot ? "FOR (I = 1; I <= " + QByteArray::number(OneShotSends) +
                                           "; I++) tcp_send('127.0.0.1', " + QByteArray::number(DeafServerPort) + ", LINE)\n"
                                     : "FOR (I = 1; I <= " + QByteArray::number(SerialSends) +
                                           "; I++) SEND_STRING OUT, 'STATUS?'\n";
    const QByteArray timed = oneShot ? "FOR (J = 1; J <= " + QByteArray::number(OneShotSends) +
                                           "; J++) udp_send('127.0.0.1', " + QByteArray::number(UdpSinkPort) +
                                           ", 'STATUS?')\n"
                                     : "FOR (J = 1; J <= " + QByteArray::number(SerialSends) +
                                           "; J++) SEND_STRING OUT, 'STATUS?'\n";
    return "PROGRAM_NAME = 'Sender'\nDEFINE_DEVICE\nSRV = 0:5:0\nOUT = 5001:1:0\n"
           "DEFINE_VARIABLE\nLONG I\nLONG J\nLONG PASSES\nINTEGER FLOOD\nCHAR LINE[1000]\n"
           "DEFINE_START\nFOR (I = 1; I <= 1000; I++) LINE = \"LINE, 'x'\"\n"
           "ip_server_open(5, " + QByteArray::number(ControlPort) + ", ip_tcp)\n"
           "DEFINE_EVENT\nDATA_EVENT [SRV] { STRING: {\n"
           "    IF (DATA.TEXT == 'passes') SEND_STRING SRV, \"ITOA(PASSES), ';'\"\n"
           "    ELSE IF (DATA.TEXT == 'flood') { FLOOD = 1\n SEND_STRING SRV, 'ok;' }\n"
           "    ELSE IF (DATA.TEXT == 'stop') { FLOOD = 0\n SEND_STRING SRV, 'ok;' }\n"
           "    ELSE {\n" + timed + "SEND_STRING SRV, 'done;'\n    }\n} }\n"
           "DEFINE_PROGRAM\nPASSES = PASSES + 1\nIF (FLOOD)\n{\n" + flood + "}\n";
}

// Asks the control server and returns its answer without the ';', empty after 60 s.
QByteArray ask(QTcpSocket& control, const QByteArray& question)
{
    control.write(question);
    control.waitForBytesWritten(10000);
    QByteArray answer;
    QElapsedTimer wait;
    wait.start();
    while (!answer.endsWith(';') && wait.elapsed() < 60000) {
        control.waitForReadyRead(100);
        answer += control.readAll();
    }
    return answer.endsWith(';') ? answer.chopped(1) : QByteArray();
}

struct ProgramFigures
{
    bool ran = false;
    qint64 restKiB = 0, peakKiB = 0, endKiB = 0, afterKiB = 0;
    qint64 passes = 0, indicatorFrames = 0;
    double callMicros = 0;
};

ProgramFigures measureProgram(Mode mode, const QString& folder, int seconds)
{
    ProgramFigures figures;
    const int sink = ::socket(AF_INET, SOCK_DGRAM, 0);
    const auto closeSink = qScopeGuard([=] { ::close(sink); });
    const DeafPort deaf(DeafServerPort);
    if (sink < 0 || !bindLoopback(sink, UdpSinkPort) || !deaf.ok()) {
        std::fprintf(stderr, "cannot bind the bench's ports\n");
        return figures;
    }
    QTemporaryDir work;
    QProcess runtime;
    if (!startRuntime(work, QStringLiteral("sendflood"), programFlood(mode), runtime, QString(), folder) ||
        !waitForPort(ControlPort))
        return figures;
    QLocalServer emulator;
    emulator.listen(work.filePath("tmp/emulator"));
    QLocalSocket* link = nullptr;
    qint64 indicatorBytes = 0;
    // The runtime looks for the emulator once a second; each change is one 11-byte frame.
    auto readIndicators = [&](int ms) {
        if (!link) {
            if (emulator.waitForNewConnection(ms))
                link = emulator.nextPendingConnection();
            return;
        }
        link->waitForReadyRead(ms);
        indicatorBytes += link->readAll().size();
    };
    QTcpSocket control;
    control.connectToHost(QHostAddress::LocalHost, ControlPort);
    if (!control.waitForConnected(10000))
        return figures;

    QVector<double> runs;
    for (int run = 0; run < TimedRuns; ++run) {
        QElapsedTimer took;
        took.start();
        if (ask(control, "time") != "done")
            return figures;
        runs.append(double(took.nsecsElapsed()) / 1000.0 / (mode == Mode::OneShot ? OneShotSends : SerialSends));
        readIndicators(300);
    }
    std::sort(runs.begin(), runs.end());
    figures.callMicros = runs.at(runs.size() / 2);

    QThread::msleep(500);
    figures.restKiB = rssOf(runtime);
    readIndicators(0);
    indicatorBytes = 0;
    const qint64 passesBefore = ask(control, "passes").toLongLong();
    if (ask(control, "flood") != "ok")
        return figures;
    QElapsedTimer flood;
    flood.start();
    while (flood.elapsed() < seconds * 1000) {
        readIndicators(250);
        figures.peakKiB = qMax(figures.peakKiB, rssOf(runtime));
    }
    figures.endKiB = rssOf(runtime);
    figures.passes = ask(control, "passes").toLongLong() - passesBefore;
    figures.indicatorFrames = indicatorBytes / 11;
    if (ask(control, "stop") != "ok")
        return figures;
    QElapsedTimer after;
    after.start();
    while (after.elapsed() < AfterMs)
        readIndicators(250);
    figures.afterKiB = rssOf(runtime);
    runtime.kill();
    runtime.waitForFinished(10000);
    figures.ran = true;
    return figures;
}

constexpr quint16 LiveTcpPort = 17323;
constexpr quint16 LiveUdpPort = 17324;
constexpr int LiveSends = 8;

QByteArray deafProgram()
{
    const QByteArray deaf = "tcp_send('127.0.0.1', " + QByteArray::number(DeafServerPort) + ", 'POWER ON')\n";
    return "PROGRAM_NAME = 'Deaf'\nDEFINE_DEVICE\nSRV = 0:5:0\n"
           "DEFINE_VARIABLE\nLONG I\n"
           "DEFINE_START\nip_server_open(5, " + QByteArray::number(ControlPort) + ", ip_tcp)\n"
           "DEFINE_EVENT\nDATA_EVENT [SRV] { STRING: {\n"
           "    IF (DATA.TEXT == 'deaf') { FOR (I = 1; I <= 5000; I++) " + deaf + " }\n"
           "    IF (DATA.TEXT == 'deaf100') { FOR (I = 1; I <= 100; I++) " + deaf + " }\n"
           "    IF (DATA.TEXT == 'live') { FOR (I = 1; I <= " + QByteArray::number(LiveSends) + "; I++) {\n"
           "        tcp_send('127.0.0.1', " + QByteArray::number(LiveTcpPort) + ", 'live;')\n"
           "        udp_send('127.0.0.1', " + QByteArray::number(LiveUdpPort) + ", 'live;')\n"
           "    } }\n"
           "    SEND_STRING SRV, 'done;'\n} }\n";
}

struct DeafFigures
{
    bool ran = false;
    double liveSeconds = -1, sigtermSeconds = -1, sigterm100Seconds = -1;
    int liveArrived = 0;
};

// Milliseconds until `done()` holds, events processed meanwhile; -1 after `limitMs`.
template <typename Done> qint64 waitFor(Done done, int limitMs)
{
    QElapsedTimer took;
    took.start();
    while (!done()) {
        if (took.elapsed() > limitMs)
            return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return took.elapsed();
}

// SIGTERM to the runtime: seconds until it ended, -1 when it did not within the limit (it is
// killed then).
double endBySigterm(QProcess& runtime, int limitMs)
{
    QElapsedTimer took;
    took.start();
    ::kill(pid_t(runtime.processId()), SIGTERM);
    const bool ended = runtime.waitForFinished(limitMs);
    const double seconds = double(took.elapsed()) / 1000.0;
    if (!ended) {
        runtime.kill();
        runtime.waitForFinished(10000);
    }
    return ended ? seconds : -1;
}

DeafFigures measureDeaf(const QString& folder, int seconds)
{
    DeafFigures figures;
    const DeafPort deaf(DeafServerPort);
    QTcpServer liveTcp;
    QUdpSocket liveUdp;
    if (!deaf.ok() || !liveTcp.listen(QHostAddress::LocalHost, LiveTcpPort) ||
        !liveUdp.bind(QHostAddress::LocalHost, LiveUdpPort)) {
        std::fprintf(stderr, "cannot bind the bench's ports\n");
        return figures;
    }
    int arrived = 0;
    QObject::connect(&liveTcp, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = liveTcp.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, [&, socket] { arrived += socket->readAll().count(';'); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    QObject::connect(&liveUdp, &QUdpSocket::readyRead, [&] {
        while (liveUdp.hasPendingDatagrams())
            arrived += liveUdp.receiveDatagram().data().count(';');
    });
    const int limitMs = seconds * 1000;
    for (const bool full : {true, false}) {
        QTemporaryDir work;
        QProcess runtime;
        if (!startRuntime(work, QStringLiteral("sendflood"), deafProgram(), runtime, QString(), folder) ||
            !waitForPort(ControlPort))
            return figures;
        QTcpSocket control;
        control.connectToHost(QHostAddress::LocalHost, ControlPort);
        if (!control.waitForConnected(10000))
            return figures;
        if (!full) {
            if (ask(control, "deaf100") != "done")
                return figures;
            figures.sigterm100Seconds = endBySigterm(runtime, limitMs);
            continue;
        }
        if (ask(control, "deaf") != "done" || ask(control, "live") != "done")
            return figures;
        arrived = 0;
        const qint64 liveMs = waitFor([&] { return arrived >= 2 * LiveSends; }, limitMs);
        figures.liveSeconds = liveMs < 0 ? -1 : double(liveMs) / 1000.0;
        figures.liveArrived = arrived;
        if (ask(control, "deaf") != "done")
            return figures;
        figures.sigtermSeconds = endBySigterm(runtime, limitMs);
    }
    figures.ran = true;
    return figures;
}

void printDeaf(const char* side, const DeafFigures& f, int seconds)
{
    const auto figure = [seconds](double value) {
        return value < 0 ? QStringLiteral("over %1 s").arg(seconds) : QStringLiteral("%1 s").arg(value, 0, 'f', 2);
    };
    std::printf("%-6s live sends after 5,000 deaf calls: %d of %d in %s; SIGTERM then %s; after 100 deaf calls "
                "alone %s\n",
                side, f.liveArrived, 2 * LiveSends, qPrintable(figure(f.liveSeconds)),
                qPrintable(figure(f.sigtermSeconds)), qPrintable(figure(f.sigterm100Seconds)));
    std::fflush(stdout);
}

void printProgram(const char* side, Mode mode, const ProgramFigures& f)
{
    auto mib = [](qint64 kib) { return double(kib) / 1024.0; };
    std::printf("%-6s rest %.1f MiB, peak %.1f MiB (%+.1f), end %.1f MiB, %d s after %.1f MiB (%+.1f); "
                "mainline passes %lld",
                side, mib(f.restKiB), mib(f.peakKiB), mib(f.peakKiB - f.restKiB), mib(f.endKiB), AfterMs / 1000,
                mib(f.afterKiB), mib(f.afterKiB - f.restKiB), f.passes);
    if (mode == Mode::Serial)
        std::printf(", indicator changes %lld (%.1f a pass)", f.indicatorFrames,
                    f.passes > 0 ? double(f.indicatorFrames) / double(f.passes) : 0.0);
    std::printf("; %s %.2f us a call\n", mode == Mode::Serial ? "serial send" : "udp_send", f.callMicros);
    std::fflush(stdout);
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
    const QString name = args.value(1);
    const QMap<QString, Mode> modes{{"relay", Mode::Relay},
                                    {"mainline", Mode::Mainline},
                                    {"oneshot", Mode::OneShot},
                                    {"serial", Mode::Serial},
                                    {"deaf", Mode::Deaf}};
    const Mode mode = modes.value(name, Mode::Relay);
    const bool relay = mode == Mode::Relay;
    const bool program = mode == Mode::OneShot || mode == Mode::Serial;
    int seconds = relay ? 90 : program ? 30 : mode == Mode::Deaf ? 60 : 40, rounds = 1, servers = 1, clients = 1;
    if (!modes.contains(name) ||
        !readIntOptions(args.mid(1), {{"--seconds", &seconds}, {"--rounds", &rounds}, {"--servers", &servers}, {"--clients", &clients}}) ||
        clients < 1 || clients > Devices) {
        std::fprintf(stderr, "usage: sendflood relay|mainline|oneshot|serial|deaf [--seconds S] [--rounds R] [--servers 0|1] [--clients 1-10]\n");
        return 2;
    }
    const QString peer = qEnvironmentVariable("YV_BENCH_PEER");
    QStringList folders{QString()};
    if (!peer.isEmpty())
        folders << peer;
    for (int round = 1; round <= rounds; ++round) {
        std::printf("round %d, %s, %d s of flood\n", round, qPrintable(name), seconds);
        for (const QString& folder : folders) {
            const char* side = folder.isEmpty() ? "this" : "peer";
            if (mode == Mode::Deaf) {
                const DeafFigures figures = measureDeaf(folder, seconds);
                if (!figures.ran)
                    return 1;
                printDeaf(side, figures, seconds);
                continue;
            }
            if (program) {
                const ProgramFigures figures = measureProgram(mode, folder, seconds);
                if (!figures.ran)
                    return 1;
                printProgram(side, mode, figures);
                continue;
            }
            const Figures figures = measure(relay, clients, servers != 0, folder, seconds);
            if (!figures.ran)
                return 1;
            print(side, relay, figures);
        }
    }
    return 0;
}
