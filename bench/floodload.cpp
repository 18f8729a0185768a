// floodload: panels pushing without pause at a program whose push handler is slow, and what the
// runtime does meanwhile. Four phases, each on a fresh runtime, each printing its figures or
// saying why it could not:
// - flood: four panels at a handler of 5,000 steps for a while: resident memory before, at its
//   largest and at the end, the pushes handled and still waiting, how long after the flood's
//   end the mainline's next level came, how long after a reboot order amid the flood the
//   process ended;
// - turns: sixteen panels at a handler of 50,000 steps while four quiet panels press once a
//   second: the quiet presses' worst acknowledgement and handling, the mainline's longest gap;
// - large: sixteen panels keep the program behind while 200 connections send one string of
//   1 MiB each: resident memory before and at its largest;
// - end: a reboot order, SIGTERM and SIGINT amid 32 flooding panels, and amid 500 monitoring
//   tools that never read: how long after each the process ended;
// - crowd, addresses: four quiet panels of 127.0.0.1 beside 200 flooding panels of 127.0.0.2, and
//   beside 400 flooding panels of 400 addresses, at the handler of 50,000 steps: as turns.
// With YV_BENCH_PEER naming another build folder (its ycc and yvcontrol), that build is measured
// in turn with this one, phase by phase; --phase N runs the Nth alone. Run inside tests/isolate.

#include "bench/benchruntime.h"
#include "tests/common/floodpanel.h"
#include "tests/common/pacepanel.h"
#include "tests/common/processholdings.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int FirstQuiet = 10011;
constexpr int FirstFlooder = 10101;
constexpr int WaitMs = 120000;

QByteArray devices(const char* prefix, int count, int first)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += prefix + QByteArray::number(i) + " = " + QByteArray::number(first + i) + ":1:0\n";
    return text;
}

// `flooders` panels whose push runs a loop of `steps` steps and tells the panel the count
// handled; `quiet` panels whose push is answered with "Q"; a mainline that sends panel 10001 a
// level on every pass.
QByteArray floodProgram(int flooders, int steps, int quiet)
{
    QByteArray source = "PROGRAM_NAME = 'Flood'\nDEFINE_DEVICE\nPANEL = 10001:1:0\n" +
                        devices("P", flooders, FirstFlooder) + devices("Q", quiet, FirstQuiet) +
                        "DEFINE_VARIABLE\nLONG HANDLED\nLONG I\nLONG SINK\nLONG TICKS\nDEFINE_EVENT\n";
    for (int i = 0; i < flooders; ++i)
        source += floodHandler("P" + QByteArray::number(i), steps);
    for (int i = 0; i < quiet; ++i) {
        const QByteArray panel = "Q" + QByteArray::number(i);
        source += "BUTTON_EVENT [" + panel + ", 1]\n{\n    PUSH:\n    {\n        SEND_COMMAND " + panel +
                  ", 'Q'\n    }\n}\n";
    }
    source += "DEFINE_PROGRAM\nTICKS = TICKS + 1\nSEND_LEVEL PANEL, 1, TICKS % 200\n";
    return source;
}

// A panel that presses its button once a second, in a thread of its own: how long each press
// took to be acknowledged and to be handled (the program's "Q").
class QuietPanel
{
public:
    explicit QuietPanel(int device, const QHostAddress& from = QHostAddress()) : m_device(device), m_from(from) {}
    ~QuietPanel() { end(); }
    void start(QElapsedTimer* clock)
    {
        m_clock = clock;
        m_thread = std::thread([this] { run(); });
    }
    void end()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool registered() const { return m_registered; }
    struct Figures
    {
        int sent = 0, acknowledged = 0, handled = 0;
        qint64 worstAck = 0, worstHandled = 0;
    };
    // Presses not acknowledged or handled yet count with their age.
    Figures figures()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Figures f = m_figures;
        const qint64 now = m_clock->elapsed();
        for (const auto& press : m_unacknowledged)
            f.worstAck = qMax(f.worstAck, now - press.second);
        for (qint64 sent : m_unhandled)
            f.worstHandled = qMax(f.worstHandled, now - sent);
        return f;
    }

private:
    void run()
    {
        LinkPeer peer;
        if (!registerPeer(peer, "1:" + QByteArray::number(m_device) + ":Quiet:1.0", m_from))
            return;
        m_registered = true;
        QTcpSocket& socket = peer.socket();
        LinkFrameParser parser(LinkFrame::TcpPayloadBound, [&](const QByteArray& frame, int length) {
            const quint8 command = quint8(frame.at(0));
            const qint64 now = m_clock->elapsed();
            std::lock_guard<std::mutex> lock(m_mutex);
            if (command == LinkFrame::AcknowledgementCommand) {
                const auto press = m_unacknowledged.find(LinkPeer::reliableId(frame.left(length)));
                if (press == m_unacknowledged.end())
                    return;
                m_figures.worstAck = qMax(m_figures.worstAck, now - press->second);
                ++m_figures.acknowledged;
                m_unacknowledged.erase(press);
            } else if (command == LinkCommand::DeviceCommand && length > LinkFrame::ReliableHeaderSize) {
                peer.acknowledge(frame.left(length));
                if (m_unhandled.empty())
                    return;
                m_figures.worstHandled = qMax(m_figures.worstHandled, now - m_unhandled.front());
                ++m_figures.handled;
                m_unhandled.erase(m_unhandled.begin());
            }
        });
        const QByteArray push = QByteArray::number(m_device) + ":1:1";
        quint32 id = 1;
        qint64 nextPress = m_clock->elapsed();
        QElapsedTimer keepAlive;
        keepAlive.start();
        while (!m_stop && socket.state() == QAbstractSocket::ConnectedState) {
            if (m_clock->elapsed() >= nextPress) {
                std::lock_guard<std::mutex> lock(m_mutex);
                const qint64 now = m_clock->elapsed();
                m_unacknowledged[id] = now;
                m_unhandled.push_back(now);
                ++m_figures.sent;
                peer.sendReliable(id++, LinkCommand::ButtonPressed, push);
                nextPress += 1000;
            }
            serviceLink(peer, keepAlive, parser);
        }
    }

    const int m_device;
    const QHostAddress m_from;
    QElapsedTimer* m_clock = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_registered{false};
    std::mutex m_mutex;
    Figures m_figures;
    std::map<quint32, qint64> m_unacknowledged;
    std::vector<qint64> m_unhandled;
};

// A fresh runtime with its flooding panels started and handled once, and the pace panel hearing
// the mainline; `failure` says what did not work, empty when all did.
struct FloodedRuntime
{
    // Flooding panel i connects from `flooderAddress(i)` when given.
    FloodedRuntime(const QString& folder, int flooders, int steps, int quiet,
                   const std::function<QHostAddress(int)>& flooderAddress = {})
    {
        if (!startRuntime(work, QStringLiteral("flood"), floodProgram(flooders, steps, quiet), runtime,
                          QString(), folder) ||
            !waitForPort(LinkPort)) {
            failure = QStringLiteral("the runtime did not start");
            return;
        }
        pace.clock.start();
        pace.start();
        for (int i = 0; i < flooders; ++i)
            panels.push_back(std::make_unique<FloodPanel>(
                FirstFlooder + i, flooderAddress ? flooderAddress(i) : QHostAddress()));
        for (auto& panel : panels)
            panel->start();
        QElapsedTimer wait;
        wait.start();
        while (!(pace.registered() && (panels.empty() || panels[0]->handled() > 0)) &&
               wait.elapsed() < WaitMs)
            QThread::msleep(50);
        if (!pace.registered())
            failure = QStringLiteral("the pace panel did not register");
        else if (!panels.empty() && panels[0]->handled() == 0)
            failure = QStringLiteral("no push was handled within 120 s");
    }
    ~FloodedRuntime()
    {
        pace.stop();
        for (auto& panel : panels)
            panel->end();
        runtime.kill();
        runtime.waitForFinished(10000);
    }
    qint64 rssKiB() { return holdingsOf(runtime.processId()).rssKiB; }
    // Sends the order ("reboot", "SIGTERM" or "SIGINT") and waits for the process to end: the
    // milliseconds it took, or -1.
    double endBy(const QByteArray& order)
    {
        QElapsedTimer end;
        if (order == "reboot") {
            LinkPeer tool;
            if (!registerPeer(tool, "2:0:Tool:1.0"))
                return -1;
            end.start();
            if (!tool.send(LinkCommand::TextCommand, "reboot"))
                return -1;
        } else {
            end.start();
            ::kill(pid_t(runtime.processId()), order == "SIGINT" ? SIGINT : SIGTERM);
        }
        return runtime.waitForFinished(WaitMs) ? double(end.elapsed()) : -1;
    }

    QTemporaryDir work;
    QProcess runtime;
    PacePanel pace;
    std::vector<std::unique_ptr<FloodPanel>> panels;
    QString failure;
};

// What one build gave in one phase: its figures as text, or why there are none.
struct Result
{
    QString text;
    bool ok = false;
};

Result fail(const QString& why)
{
    return {QStringLiteral("FAILED: ") + why, false};
}

QString milliseconds(double ms)
{
    return ms < 0 ? QStringLiteral("not within 120 s") : QStringLiteral("%1 ms").arg(ms, 0, 'f', 0);
}

QString mib(qint64 kib)
{
    return QString::number(double(kib) / 1024.0, 'f', 1);
}

Result floodPhase(const QString& folder, int seconds)
{
    FloodedRuntime run(folder, 4, 5000, 0);
    if (!run.failure.isEmpty())
        return fail(run.failure);
    const qint64 rest = run.rssKiB();
    qint64 peak = rest;
    QElapsedTimer flood;
    flood.start();
    while (flood.elapsed() < seconds * 1000) {
        QThread::msleep(250);
        peak = qMax(peak, run.rssKiB());
    }
    for (auto& panel : run.panels)
        panel->stopFlooding();
    const qint64 floodEnd = run.pace.clock.elapsed();
    const qint64 end = run.rssKiB();
    qint64 acknowledged = 0, handled = 0;
    for (auto& panel : run.panels) {
        acknowledged += panel->acknowledged();
        handled = qMax(handled, panel->handled());
    }
    double back = -1;
    while (run.pace.clock.elapsed() - floodEnd < WaitMs) {
        const qint64 first = run.pace.firstAfter(floodEnd);
        if (first >= 0) {
            back = double(first - floodEnd);
            break;
        }
        QThread::msleep(20);
    }
    for (auto& panel : run.panels)
        panel->startFlooding();
    QThread::msleep(2000);
    const double reboot = run.endBy("reboot");
    return {QStringLiteral("rest %1 MiB, peak %2 MiB (+%3), end %4 MiB; pushes acknowledged %5, handled %6, "
                           "waiting %7; mainline back %8; reboot ended %9")
                .arg(mib(rest), mib(peak), mib(peak - rest), mib(end))
                .arg(acknowledged)
                .arg(handled)
                .arg(acknowledged - handled)
                .arg(milliseconds(back), milliseconds(reboot)),
            back >= 0 && reboot >= 0};
}

// Four quiet panels pressing once a second beside `flooders` panels at a handler of 50,000
// steps; the flooders connect from `flooderAddress(i)` and the quiet panels from 127.0.0.1 when
// it is given.
Result turnsPhase(const QString& folder, int seconds, int flooders = 16,
                  const std::function<QHostAddress(int)>& flooderAddress = {})
{
    constexpr int Quiet = 4;
    FloodedRuntime run(folder, flooders, 50000, Quiet, flooderAddress);
    if (!run.failure.isEmpty())
        return fail(run.failure);
    std::vector<std::unique_ptr<QuietPanel>> quiet;
    for (int i = 0; i < Quiet; ++i)
        quiet.push_back(std::make_unique<QuietPanel>(
            FirstQuiet + i, flooderAddress ? QHostAddress(QStringLiteral("127.0.0.1")) : QHostAddress()));
    for (auto& panel : quiet)
        panel->start(&run.pace.clock);
    QElapsedTimer wait;
    wait.start();
    while (!std::all_of(quiet.begin(), quiet.end(), [](const auto& p) { return p->registered(); }) &&
           wait.elapsed() < WaitMs)
        QThread::msleep(50);
    if (!std::all_of(quiet.begin(), quiet.end(), [](const auto& p) { return p->registered(); }))
        return fail(QStringLiteral("a quiet panel did not register"));
    const qint64 from = run.pace.clock.elapsed();
    QThread::msleep(qint64(seconds) * 1000);
    const qint64 to = run.pace.clock.elapsed();
    QuietPanel::Figures all;
    for (auto& panel : quiet) {
        const QuietPanel::Figures f = panel->figures();
        all.sent += f.sent;
        all.acknowledged += f.acknowledged;
        all.handled += f.handled;
        all.worstAck = qMax(all.worstAck, f.worstAck);
        all.worstHandled = qMax(all.worstHandled, f.worstHandled);
    }
    for (auto& panel : quiet)
        panel->end();
    // The gap the phase's end fell in closes with the next level.
    QElapsedTimer after;
    after.start();
    while (run.pace.firstAfter(to) < 0 && after.elapsed() < WaitMs)
        QThread::msleep(20);
    const std::vector<double> gaps = run.pace.gapsAcross(from, to);
    const double longest = gaps.empty() ? -1 : *std::max_element(gaps.begin(), gaps.end());
    qint64 acknowledged = 0, handled = 0;
    for (auto& panel : run.panels) {
        acknowledged += panel->acknowledged();
        handled = qMax(handled, panel->handled());
    }
    return {QStringLiteral(
                "quiet presses %1, acknowledged %2 (worst %3 ms), handled %4 (worst %5 ms); mainline's "
                "longest gap %6; flood pushes acknowledged %7, handled %8")
                .arg(all.sent)
                .arg(all.acknowledged)
                .arg(all.worstAck)
                .arg(all.handled)
                .arg(all.worstHandled)
                .arg(longest < 0 ? QStringLiteral("no level after the phase") : milliseconds(longest))
                .arg(acknowledged)
                .arg(handled),
            true};
}

Result largePhase(const QString& folder)
{
    constexpr int Senders = 200;
    FloodedRuntime run(folder, 16, 50000, 0);
    if (!run.failure.isEmpty())
        return fail(run.failure);
    QThread::msleep(2000);
    const qint64 rest = run.rssKiB();
    qint64 peak = rest;
    // For another controller's serial port: taken by the link, sent nowhere.
    const QByteArray text = "string:5001:1:77:" + QByteArray(LinkFrame::TcpPayloadBound - 64, 'x');
    std::vector<std::unique_ptr<LinkPeer>> senders;
    for (int i = 0; i < Senders; ++i) {
        auto sender = std::make_unique<LinkPeer>();
        if (!sender->connectTo(LinkPort, 5000, QHostAddress(nextLoopbackSource())))
            return fail(QStringLiteral("connection %1 of %2 failed").arg(i + 1).arg(Senders));
        sender->sendReliable(1, LinkCommand::ControllerMessage, text);
        senders.push_back(std::move(sender));
    }
    std::vector<bool> acked(Senders, false);
    QElapsedTimer wait;
    wait.start();
    int count = 0;
    while (count < Senders && wait.elapsed() < WaitMs) {
        for (int i = 0; i < Senders; ++i) {
            if (acked[size_t(i)])
                continue;
            acked[size_t(i)] = !senders[size_t(i)]
                                    ->waitFor(LinkPeer::reliable(LinkFrame::AcknowledgementCommand, {}), 1)
                                    .isEmpty();
            if (acked[size_t(i)])
                ++count;
        }
        peak = qMax(peak, run.rssKiB());
    }
    const qint64 after = run.rssKiB();
    return {QStringLiteral("rest %1 MiB, peak %2 MiB (+%3), %4 of %5 strings read in %6 ms, then %7 MiB")
                .arg(mib(rest), mib(peak), mib(peak - rest))
                .arg(count)
                .arg(Senders)
                .arg(wait.elapsed())
                .arg(mib(after)),
            true};
}

Result endPhase(const QString& folder)
{
    QStringList figures;
    bool ok = true;
    for (const QByteArray order : {QByteArray("reboot"), QByteArray("SIGTERM"), QByteArray("SIGINT")}) {
        FloodedRuntime run(folder, 32, 5000, 0);
        if (!run.failure.isEmpty())
            return fail(run.failure);
        QThread::msleep(3000);
        const double ended = run.endBy(order);
        ok = ok && ended >= 0;
        figures << QStringLiteral("32 panels, %1 %2").arg(QString::fromLatin1(order), milliseconds(ended));
    }
    for (const QByteArray order : {QByteArray("reboot"), QByteArray("SIGTERM"), QByteArray("SIGINT")}) {
        // Four panels make the notices that the tools never take.
        FloodedRuntime run(folder, 4, 5000, 0);
        if (!run.failure.isEmpty())
            return fail(run.failure);
        std::vector<std::unique_ptr<LinkPeer>> tools;
        for (int i = 0; i < 500; ++i) {
            auto tool = std::make_unique<LinkPeer>();
            if (!tool->connectTo(LinkPort, 5000, QHostAddress(nextLoopbackSource())) ||
                !tool->send(LinkCommand::Registration, "2:0:Tool:1.0"))
                return fail(QStringLiteral("tool %1 of 500 did not connect").arg(i + 1));
            tools.push_back(std::move(tool));
        }
        QThread::msleep(3000);
        const double ended = run.endBy(order);
        ok = ok && ended >= 0;
        figures << QStringLiteral("500 tools, %1 %2").arg(QString::fromLatin1(order), milliseconds(ended));
    }
    return {figures.join(QStringLiteral("; ")), ok};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    raiseDescriptorLimit();
    int seconds = 15, rounds = 1, only = 0;
    if (!readIntOptions(app.arguments(),
                        {{"--seconds", &seconds}, {"--rounds", &rounds}, {"--phase", &only}}) ||
        only < 0 || only > 6) {
        std::fprintf(stderr, "usage: floodload [--seconds S] [--rounds R] [--phase 1-6]\n");
        return 2;
    }
    const QString peer = qEnvironmentVariable("YV_BENCH_PEER");
    const std::vector<std::pair<const char*, std::function<Result(const QString&)>>> phases = {
        {"flood", [seconds](const QString& folder) { return floodPhase(folder, seconds); }},
        {"turns", [seconds](const QString& folder) { return turnsPhase(folder, seconds); }},
        {"large", largePhase},
        {"end", endPhase},
        {"crowd", [seconds](const QString& folder) {
             // 200 connections of 127.0.0.2.
             return turnsPhase(folder, seconds, 200, [](int) { return QHostAddress(QStringLiteral("127.0.0.2")); });
         }},
        {"addresses", [seconds](const QString& folder) {
             // 400 connections, each of an address of its own from 127.0.1.1.
             return turnsPhase(folder, seconds, 400,
                               [](int i) { return QHostAddress((127u << 24) + (1u << 8) + 1u + quint32(i)); });
         }},
    };
    QStringList folders{QString()};
    if (!peer.isEmpty())
        folders << peer;
    bool ok = true;
    for (int round = 1; round <= rounds; ++round) {
        std::printf("round %d, %d s of flood\n", round, seconds);
        for (size_t index = 0; index < phases.size(); ++index) {
            const auto& phase = phases[index];
            if (only != 0 && size_t(only) != index + 1)
                continue;
            for (const QString& folder : folders) {
                const Result result = phase.second(folder);
                ok = ok && result.ok;
                std::printf("%-5s %-4s %s\n", phase.first, folder.isEmpty() ? "this" : "peer",
                            qPrintable(result.text));
                std::fflush(stdout);
            }
        }
    }
    return ok ? 0 : 1;
}
