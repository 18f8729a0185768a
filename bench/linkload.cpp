// linkload: many simulated panels against one runtime over the controller link.
//
//   tests/isolate build/linkload [--panels N] [--seconds S] [--rate R]
//   tests/isolate build/linkload --storm N [--rounds R] [--tools K] [--hold S]
//
// Generates a program with one BUTTON_EVENT per panel (push: a level with the panel's own push
// count, then ON; release: OFF), compiles it with ycc, runs yvcontrol (it binds TCP 6139, so
// run this only inside tests/isolate), and lets every panel push and release R times a second.
// Prints push-to-acknowledgement and push-to-feedback latencies, pushes whose level never came
// or came twice, and the runtime's CPU time and peak memory.
//
// The storm mode connects N panels at once, lets them register and leave, and measures how
// long the runtime takes to take them in and to give back their threads, descriptors and
// memory, while a probe panel in a thread of its own keeps pushing and new panels keep
// arriving, each measuring its worst answer. With --tools K, K of the storm's peers register as
// monitoring PC tools (they get every notice of the runtime) and stay connected for S seconds
// (--hold, default 3) once all are in; the probe's acknowledgements and the gaps between the
// mainline's passes (the program's mainline sends the probe a level on every pass) are given
// for the registration and for that hold apart.

#include "benchruntime.h"
#include "link/linkframe.h"
#include "link/linkframebuffer.h"
#include "link/linkframeparser.h"
#include "tests/common/processholdings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {
constexpr quint16 LinkPort = 6139;
constexpr int FirstDevice = 10001;
constexpr int Channel = 5;

constexpr int CountLevel = 1;
// The level the mainline sends to the probe panel on every pass.
constexpr int MainlineLevel = 2;
constexpr int ToolType = 2;
constexpr int PanelType = 1;

QByteArray generatedProgram(int panels, bool mainline)
{
    QByteArray source = "PROGRAM_NAME = 'link load'\nDEFINE_DEVICE\n";
    for (int i = 0; i < panels; ++i)
        source += QStringLiteral("P%1 = %2:1:0\n").arg(i).arg(FirstDevice + i).toUtf8();
    source += "DEFINE_VARIABLE\n";
    for (int i = 0; i < panels; ++i)
        source += QStringLiteral("INTEGER COUNT%1\n").arg(i).toUtf8();
    if (mainline)
        source += "LONG PASSES\n";
    source += "DEFINE_EVENT\n";
    for (int i = 0; i < panels; ++i) {
        source +=
            QStringLiteral("BUTTON_EVENT [P%1, %2]\n{\n    PUSH:\n    {\n        COUNT%1 = COUNT%1 + 1\n"
                           "        SEND_LEVEL P%1, 1, COUNT%1\n        ON [P%1, %2]\n    }\n"
                           "    RELEASE:\n    {\n        OFF [P%1, %2]\n    }\n}\n")
                .arg(i)
                .arg(Channel)
                .toUtf8();
    }
    if (mainline)
        source += QStringLiteral("DEFINE_PROGRAM\nPASSES = PASSES + 1\nSEND_LEVEL P0, %1, PASSES % 200\n")
                      .arg(MainlineLevel)
                      .toUtf8();
    return source;
}

// Where a round stands: new panels arriving while a storm's panels are connecting and
// registering, and while they leave until the runtime is back at rest, are counted apart.
enum Phase { AtRest, Registering, Holding, Leaving };
std::atomic<int> g_phase{AtRest};

struct Latencies
{
    std::vector<double> ms;
    // When each sample was taken (ns of the shared clock), in the order they were added.
    std::vector<qint64> atNs;
    void add(qint64 ns, qint64 whenNs = 0)
    {
        ms.push_back(ns / 1e6);
        atNs.push_back(whenNs);
    }
    // Those taken within [fromNs, toNs).
    Latencies within(qint64 fromNs, qint64 toNs) const
    {
        Latencies part;
        for (size_t i = 0; i < atNs.size(); ++i) {
            if (atNs[i] >= fromNs && atNs[i] < toNs)
                part.add(qint64(ms[i] * 1e6), atNs[i]);
        }
        return part;
    }
    double at(double q) const
    {
        if (ms.empty())
            return 0;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, size_t(q * (sorted.size() - 1) + 0.5))];
    }
};

class Panel : public QObject
{
public:
    Panel(int index, QElapsedTimer* clock, Latencies* acks, Latencies* feedback)
        : m_device(FirstDevice + index), m_clock(clock), m_acks(acks), m_feedback(feedback),
          m_parser(LinkFrame::TcpPayloadBound, [this](const QByteArray& f, int l) { onFrame(f, l); }),
          m_out(64)
    {
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { m_parser.feed(m_socket.readAll()); });
    }

    bool connectAndRegister()
    {
        m_socket.bind(QHostAddress(nextLoopbackSource()), 0);
        m_socket.connectToHost(QHostAddress::LocalHost, LinkPort);
        if (!m_socket.waitForConnected(5000))
            return false;
        // Only a connected socket takes options. Without this a push written while the last
        // acknowledgement is unanswered waits for the runtime's delayed ACK (40 ms), and the
        // latencies would be this panel's own.
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        send(31, QStringLiteral("1:%1:Load:1.0").arg(m_device).toUtf8());
        return true;
    }

    void push()
    {
        const quint32 id = ++m_nextId;
        m_pushes.push_back({id, m_clock->nsecsElapsed(), false, 0});
        sendReliable(id, 42, QStringLiteral("%1:%2:0").arg(m_device).arg(Channel).toUtf8());
    }
    void release()
    {
        sendReliable(++m_nextId, 43, QStringLiteral("%1:%2:0").arg(m_device).arg(Channel).toUtf8());
    }

    // Pushes without a level, and levels beyond one per push.
    int lost() const
    {
        return int(
            std::count_if(m_pushes.begin(), m_pushes.end(), [](const Push& p) { return p.levels == 0; }));
    }
    int doubled() const { return m_doubled; }
    int pushes() const { return int(m_pushes.size()); }
    // When each push that was never acknowledged was sent (ns of the shared clock).
    std::vector<qint64> unacknowledged() const
    {
        std::vector<qint64> sent;
        for (const Push& push : m_pushes) {
            if (!push.acknowledged)
                sent.push_back(push.sentNs);
        }
        return sent;
    }
    // When each of the mainline's levels arrived (ns of the shared clock).
    const std::vector<qint64>& mainlineArrivals() const { return m_mainline; }

private:
    struct Push
    {
        quint32 id;
        qint64 sentNs;
        bool acknowledged;
        int levels;
    };

    void onFrame(const QByteArray& frame, int length)
    {
        const quint8 command = quint8(frame.at(0));
        if (command == LinkFrame::AcknowledgementCommand && length >= 5) {
            quint32 id = 0;
            LinkFrame::readPacketId(frame, length, &id);
            for (auto push = m_pushes.rbegin(); push != m_pushes.rend(); ++push) {
                if (push->id != id)
                    continue;
                if (!push->acknowledged) {
                    push->acknowledged = true;
                    m_acks->add(m_clock->nsecsElapsed() - push->sentNs, push->sentNs);
                }
                break;
            }
            return;
        }
        if (command == 29 && length > 5) {
            // The level carries the program's count of this panel's pushes: push n is the
            // n-th push sent.
            const QList<QByteArray> parts = frame.mid(5, length - 5).split(':');
            const int n = parts.value(1).toInt();
            if (parts.value(0).toInt() == MainlineLevel) {
                m_mainline.push_back(m_clock->nsecsElapsed());
            } else if (parts.value(0).toInt() == CountLevel && n >= 1 && n <= int(m_pushes.size())) {
                Push& push = m_pushes[size_t(n - 1)];
                if (++push.levels == 1)
                    m_feedback->add(m_clock->nsecsElapsed() - push.sentNs);
                else
                    ++m_doubled;
            }
        }
        // Every reliable packet of the runtime is acknowledged, as a panel does.
        if (command != LinkFrame::AcknowledgementCommand && command != 25 && length >= 5)
            sendAck(frame.constData() + 1);
    }

    void send(quint8 command, const QByteArray& data)
    {
        m_out.setFrame(command, data);
        m_out.seal();
        m_socket.write(m_out.frameData(), m_out.frameSize());
    }
    void sendReliable(quint32 id, quint8 command, const QByteArray& data)
    {
        m_out.setReliableFrame(id, command, data);
        m_out.seal();
        m_socket.write(m_out.frameData(), m_out.frameSize());
    }
    void sendAck(const char* idBytes)
    {
        m_out.setAcknowledgementFrame(idBytes);
        m_socket.write(m_out.frameData(), m_out.frameSize());
    }

    int m_device;
    QElapsedTimer* m_clock;
    Latencies* m_acks;
    Latencies* m_feedback;
    QTcpSocket m_socket;
    LinkFrameParser m_parser;
    LinkFrameBuffer m_out;
    quint32 m_nextId = 0;
    std::vector<Push> m_pushes;
    std::vector<qint64> m_mainline;
    int m_doubled = 0;
};

// utime + stime in seconds and the peak resident size in KiB of a process.
void processUsage(qint64 pid, double* cpuSeconds, qint64* peakKiB)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        const double ticks = double(sysconf(_SC_CLK_TCK));
        *cpuSeconds = (fields.value(11).toLongLong() + fields.value(12).toLongLong()) / ticks;
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                *peakKiB = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
}

// CPU seconds (user + system) of one thread of a process, found by its name, or of the whole
// process (dead threads included) when `name` is empty.
double cpuSeconds(qint64 pid, const QByteArray& name = QByteArray())
{
    auto fromStat = [](const QString& path) {
        QFile stat(path);
        if (!stat.open(QIODevice::ReadOnly))
            return -1.0;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        return (fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
    };
    if (name.isEmpty())
        return fromStat(QStringLiteral("/proc/%1/stat").arg(pid));
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + "/" + tid + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            return fromStat(tasks + "/" + tid + "/stat");
    }
    return -1;
}

// One short-lived panel of the storm (or a new panel arriving meanwhile): connects without
// blocking, registers, pushes once, and reports the time from the start of its connect to
// the acknowledgement of that push, which the runtime sends only after the registration.
class StormPanel : public QObject
{
public:
    StormPanel(int device, QElapsedTimer* clock, std::function<void(qint64)> answered, int type = PanelType)
        : m_device(device), m_type(type), m_clock(clock), m_answered(std::move(answered)),
          m_parser(LinkFrame::TcpPayloadBound, [this](const QByteArray& f, int l) { onFrame(f, l); }),
          m_out(64)
    {
        connect(&m_socket, &QTcpSocket::connected, this, [this] {
            m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
            send(false, 31, QStringLiteral("%1:%2:Storm:1.0").arg(m_type).arg(m_device).toUtf8());
            send(true, 42, QStringLiteral("%1:1:0").arg(m_device).toUtf8());
        });
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { m_parser.feed(m_socket.readAll()); });
    }

    void start()
    {
        m_startNs = m_clock->nsecsElapsed();
        m_socket.bind(QHostAddress(nextLoopbackSource()), 0);
        m_socket.connectToHost(QHostAddress::LocalHost, LinkPort);
    }
    void leave() { m_socket.disconnectFromHost(); }
    void keepAlive()
    {
        if (m_socket.state() == QAbstractSocket::ConnectedState)
            send(false, 21, QByteArray());
    }
    bool answered() const { return m_done; }
    // Notices received (a monitoring tool's).
    qint64 notices() const { return m_notices; }

private:
    void onFrame(const QByteArray& frame, int length)
    {
        const quint8 command = quint8(frame.at(0));
        if (command == NoticeCommand) {
            ++m_notices;
            return;
        }
        if (command == LinkFrame::AcknowledgementCommand) {
            quint32 id = 0;
            if (!m_done && LinkFrame::readPacketId(frame, length, &id) && id == 1) {
                m_done = true;
                m_answered(m_clock->nsecsElapsed() - m_startNs);
            }
            return;
        }
        if (command != 25 && length >= 5) {
            m_out.setAcknowledgementFrame(frame.constData() + 1);
            m_socket.write(m_out.frameData(), m_out.frameSize());
        }
    }
    void send(bool reliable, quint8 command, const QByteArray& data)
    {
        if (reliable)
            m_out.setReliableFrame(1, command, data);
        else
            m_out.setFrame(command, data);
        m_out.seal();
        m_socket.write(m_out.frameData(), m_out.frameSize());
    }

    static constexpr quint8 NoticeCommand = 20;

    int m_device;
    int m_type;
    qint64 m_notices = 0;
    QElapsedTimer* m_clock;
    std::function<void(qint64)> m_answered;
    QTcpSocket m_socket;
    LinkFrameParser m_parser;
    LinkFrameBuffer m_out;
    qint64 m_startNs = 0;
    bool m_done = false;
};

// Runs in a thread of its own for the whole storm: a registered panel that pushes and releases
// every 20 ms (worst push -> acknowledgement and push -> level), and a new panel every 100 ms
// that connects, registers and pushes (worst connect -> acknowledgement).
class Probe : public QObject
{
public:
    explicit Probe(QElapsedTimer* clock)
        : m_clock(clock), m_pushTimer(new QTimer(this)), m_newTimer(new QTimer(this))
    {
    }

    bool begin()
    {
        // The runtime may still be starting.
        bool connected = false;
        for (int attempt = 0; attempt < 100 && !connected; ++attempt) {
            m_panel = std::make_unique<Panel>(0, m_clock, &m_acks, &m_levels);
            connected = m_panel->connectAndRegister();
            if (!connected)
                QThread::msleep(50);
        }
        if (!connected)
            return false;
        m_pushTimer->setTimerType(Qt::PreciseTimer);
        m_pushTimer->setInterval(20);
        connect(m_pushTimer, &QTimer::timeout, this, [this] {
            m_panel->push();
            QTimer::singleShot(10, Qt::PreciseTimer, m_panel.get(), [p = m_panel.get()] { p->release(); });
        });
        m_newTimer->setInterval(100);
        connect(m_newTimer, &QTimer::timeout, this, [this] {
            const size_t index = m_arrivals.size();
            const int phase = g_phase.load();
            m_arrivals.push_back(
                std::make_unique<StormPanel>(FirstDevice + 1, m_clock, [this, index, phase](qint64 ns) {
                    m_newWorstNs = std::max(m_newWorstNs, ns);
                    if (phase == Registering)
                        m_duringStorm.add(ns);
                    else if (phase == Leaving)
                        m_whileLeaving.add(ns);
                    ++newAnswered;
                    m_arrivals[index]->leave();
                }));
            m_arrivals.back()->start();
        });
        m_pushTimer->start();
        m_newTimer->start();
        return true;
    }

    void finish()
    {
        m_pushTimer->stop();
        m_newTimer->stop();
        // Answers still on their way count: every new panel gets 5 s to be answered.
        const qint64 stoppedNs = m_clock->nsecsElapsed();
        auto unanswered = [&] {
            return int(std::count_if(m_arrivals.begin(), m_arrivals.end(),
                                     [](const std::unique_ptr<StormPanel>& a) { return !a->answered(); }));
        };
        QElapsedTimer drain;
        drain.start();
        while (drain.elapsed() < 500 ||
               (unanswered() > 0 && m_clock->nsecsElapsed() - stoppedNs < 5000 * 1000000LL))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        newUnanswered = unanswered();
        pushes = m_panel->pushes();
        lost = m_panel->lost();
        acks = m_acks;
        mainline = m_panel->mainlineArrivals();
        unacknowledged = m_panel->unacknowledged();
        worstAckMs = m_acks.at(1.0);
        worstLevelMs = m_levels.at(1.0);
        p99LevelMs = m_levels.at(0.99);
        worstNewMs = m_newWorstNs / 1e6;
        duringStorm = int(m_duringStorm.ms.size());
        duringStormP50Ms = m_duringStorm.at(0.5);
        duringStormP90Ms = m_duringStorm.at(0.9);
        whileLeaving = int(m_whileLeaving.ms.size());
        whileLeavingP50Ms = m_whileLeaving.at(0.5);
        whileLeavingWorstMs = m_whileLeaving.at(1.0);
        duringStormWorstMs = m_duringStorm.at(1.0);
        m_arrivals.clear();
        m_panel.reset();
    }

    int pushes = 0;
    int lost = 0;
    // Every push's acknowledgement, by when it was sent, and when each mainline level came.
    Latencies acks;
    std::vector<qint64> mainline;
    std::vector<qint64> unacknowledged;
    double worstAckMs = 0;
    double worstLevelMs = 0;
    double p99LevelMs = 0;
    int newAnswered = 0;
    int newUnanswered = 0;
    double worstNewMs = 0;
    // Those that arrived while a storm was registering.
    int duringStorm = 0;
    double duringStormP50Ms = 0;
    double duringStormP90Ms = 0;
    double duringStormWorstMs = 0;
    // Those that arrived while the storm's panels left, until threads and descriptors were back.
    int whileLeaving = 0;
    double whileLeavingP50Ms = 0;
    double whileLeavingWorstMs = 0;

private:
    QElapsedTimer* m_clock;
    Latencies m_acks, m_levels, m_duringStorm, m_whileLeaving;
    std::unique_ptr<Panel> m_panel;
    // Children, so that they move into the probe's thread with it.
    QTimer* m_pushTimer;
    QTimer* m_newTimer;
    std::vector<std::unique_ptr<StormPanel>> m_arrivals;
    qint64 m_newWorstNs = 0;
};

// Processes events until `done` holds or `timeoutMs` passes; the elapsed milliseconds, or -1.
qint64 runUntil(const std::function<bool()>& done, qint64 timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > timeoutMs)
            return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return waited.elapsed();
}

QString printedMs(qint64 ms)
{
    return ms < 0 ? QStringLiteral("not within the time-out") : QStringLiteral("%1 ms").arg(ms);
}

// A stretch of a round, in ns of the shared clock.
struct Window
{
    qint64 fromNs = 0;
    qint64 toNs = 0;
};

// The mainline's passes within a window and the longest time without one, the window's edges
// counting as passes (a mainline that stalled for the whole window shows as one long gap).
void printMainline(const char* what, const std::vector<qint64>& arrivals, Window window)
{
    int passes = 0;
    qint64 last = window.fromNs;
    qint64 widest = 0;
    for (qint64 at : arrivals) {
        if (at < window.fromNs || at >= window.toNs)
            continue;
        ++passes;
        widest = std::max(widest, at - last);
        last = at;
    }
    widest = std::max(widest, window.toNs - last);
    std::printf("  mainline %s: %d passes in %.2f s, longest gap %.0f ms (target: under 150 ms)\n", what,
                passes, (window.toNs - window.fromNs) / 1e9, widest / 1e6);
}

void printProbe(const char* what, const Latencies& acks, const std::vector<qint64>& unacknowledged,
                Window window)
{
    const Latencies part = acks.within(window.fromNs, window.toNs);
    const auto never = std::count_if(unacknowledged.begin(), unacknowledged.end(),
                                     [&](qint64 at) { return at >= window.fromNs && at < window.toNs; });
    std::printf("  probe panel %s: %zu pushes acknowledged, %d never; push -> acknowledgement p50 %.1f ms, "
                "p99 %.1f ms, worst %.1f ms (target: within 50 ms)\n",
                what, part.ms.size(), int(never), part.at(0.5), part.at(0.99), part.at(1.0));
}

int runStorm(qint64 pid, int stormPanels, int rounds, int tools, int holdSeconds)
{
    QElapsedTimer clock;
    clock.start();
    QThread probeThread;
    probeThread.setObjectName("probe");
    Probe probe(&clock);
    probe.moveToThread(&probeThread);
    probeThread.start();
    bool probing = false;
    QMetaObject::invokeMethod(
        &probe, [&] { probing = probe.begin(); }, Qt::BlockingQueuedConnection);
    if (!probing) {
        std::fprintf(stderr, "the probe panel could not connect\n");
        probeThread.quit();
        probeThread.wait();
        return 1;
    }
    runUntil([] { return false; }, 1000);
    const Holdings baseline = holdingsOf(pid);
    std::printf("linkload --storm %d: runtime at rest: %d threads, %d descriptors, %.1f MiB resident\n",
                stormPanels, baseline.threads, baseline.descriptors, baseline.rssKiB / 1024.0);

    bool allRegistered = true;
    std::vector<std::pair<Window, Window>> windows;
    std::vector<QString> toolLines;
    for (int round = 1; round <= rounds; ++round) {
        int registered = 0;
        Latencies registration;
        Holdings peak;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            const Holdings now = holdingsOf(pid);
            peak.threads = std::max(peak.threads, now.threads);
            peak.descriptors = std::max(peak.descriptors, now.descriptors);
            peak.rssKiB = std::max(peak.rssKiB, now.rssKiB);
        });
        sampler.start(20);
        // Registered panels send keep-alives, or the runtime drops them after 11 s.
        QTimer keepAlive;

        const double cpuBefore = cpuSeconds(pid);
        const double mainBefore = cpuSeconds(pid, "yvcontrol");
        const double serverBefore = cpuSeconds(pid, "link server");
        std::vector<std::unique_ptr<StormPanel>> storm;
        for (int i = 0; i < stormPanels; ++i)
            storm.push_back(std::make_unique<StormPanel>(
                20001 + i, &clock,
                [&](qint64 ns) {
                    ++registered;
                    registration.add(ns);
                },
                i < tools ? ToolType : PanelType));
        Window registering, holding;
        registering.fromNs = clock.nsecsElapsed();
        g_phase.store(Registering);
        for (auto& panel : storm)
            panel->start();
        QObject::connect(&keepAlive, &QTimer::timeout, [&] {
            for (auto& panel : storm)
                panel->keepAlive();
        });
        keepAlive.start(2000);
        const qint64 registeredMs = runUntil([&] { return registered == stormPanels; }, 60000);
        registering.toNs = holding.fromNs = clock.nsecsElapsed();
        if (registeredMs < 0)
            allRegistered = false;
        if (holdSeconds > 0) {
            // The tools' notices while they are all in: the probe's pushes and the mainline go on.
            g_phase.store(Holding);
            std::vector<qint64> before;
            for (int i = 0; i < tools; ++i)
                before.push_back(storm[size_t(i)]->notices());
            runUntil([] { return false; }, holdSeconds * 1000);
            qint64 fewest = -1, most = 0;
            for (int i = 0; i < tools; ++i) {
                const qint64 got = storm[size_t(i)]->notices() - before[size_t(i)];
                fewest = fewest < 0 ? got : std::min(fewest, got);
                most = std::max(most, got);
            }
            if (tools > 0)
                toolLines.push_back(
                    QStringLiteral("round %1: each of the %2 tools got %3 to %4 notices in the %5 s "
                                   "they were all in (%6 to %7 a second)")
                        .arg(round)
                        .arg(tools)
                        .arg(fewest)
                        .arg(most)
                        .arg(holdSeconds)
                        .arg(double(fewest) / holdSeconds, 0, 'f', 1)
                        .arg(double(most) / holdSeconds, 0, 'f', 1));
        }
        holding.toNs = clock.nsecsElapsed();
        windows.push_back({registering, holding});
        g_phase.store(Leaving);

        keepAlive.stop();
        QElapsedTimer left;
        left.start();
        for (auto& panel : storm)
            panel->leave();
        runUntil([] { return false; }, 20);
        storm.clear();
        // Back at rest, give or take the one new panel that may be on its way in or out (a thread,
        // its socket and its dispatcher's descriptor).
        qint64 threadsMs = -1, descriptorsMs = -1;
        runUntil(
            [&] {
                const Holdings now = holdingsOf(pid);
                if (threadsMs < 0 && now.threads <= baseline.threads + 1)
                    threadsMs = left.elapsed();
                if (descriptorsMs < 0 && now.descriptors <= baseline.descriptors + 2)
                    descriptorsMs = left.elapsed();
                return threadsMs >= 0 && descriptorsMs >= 0;
            },
            20000);
        g_phase.store(AtRest);
        // Memory: resident size 2 s after the panels left.
        runUntil([] { return false; }, std::max<qint64>(0, 2000 - left.elapsed()));
        sampler.stop();
        const Holdings after = holdingsOf(pid);
        const double cpu = cpuSeconds(pid) - cpuBefore;
        const double mainCpu = cpuSeconds(pid, "yvcontrol") - mainBefore;
        const double serverCpu = cpuSeconds(pid, "link server") - serverBefore;
        std::printf(
            "round %d: %d of %d registered in %s (each: p50 %.0f ms, p90 %.0f ms); at most %d threads, "
            "%d descriptors, %.1f MiB\n",
            round, registered, stormPanels, qPrintable(printedMs(registeredMs)), registration.at(0.5),
            registration.at(0.9), peak.threads, peak.descriptors, peak.rssKiB / 1024.0);
        std::printf("  after they left: threads back to %d in %s, descriptors back to %d in %s;\n"
                    "  2 s after: %d threads, %d descriptors, %.1f MiB resident (%+.1f MiB)\n",
                    baseline.threads, qPrintable(printedMs(threadsMs)), baseline.descriptors,
                    qPrintable(printedMs(descriptorsMs)), after.threads, after.descriptors,
                    after.rssKiB / 1024.0, (after.rssKiB - baseline.rssKiB) / 1024.0);
        std::printf("  runtime CPU for the round %.2f s: main thread %.2f s, link server thread %.2f s, "
                    "connections %.2f s\n",
                    cpu, mainCpu, serverCpu, cpu - mainCpu - serverCpu);
        runUntil([] { return false; }, 500);
    }

    QMetaObject::invokeMethod(
        &probe, [&] { probe.finish(); }, Qt::BlockingQueuedConnection);
    probeThread.quit();
    probeThread.wait();
    std::printf("probe panel: %d pushes, %d without their level; worst push -> acknowledgement %.1f ms, "
                "push -> level p99 %.1f ms, worst %.1f ms\n",
                probe.pushes, probe.lost, probe.worstAckMs, probe.p99LevelMs, probe.worstLevelMs);
    std::printf("new panels: %d answered, %d not within 5 s; worst connect -> acknowledgement %.1f ms "
                "(target: registered within 2 s, back within 2 s, answers within 50 ms)\n",
                probe.newAnswered, probe.newUnanswered, probe.worstNewMs);
    std::printf(
        "  of them arriving while a storm registered: %d answered, connect -> acknowledgement p50 %.1f ms, "
        "p90 %.1f ms, worst %.1f ms\n",
        probe.duringStorm, probe.duringStormP50Ms, probe.duringStormP90Ms, probe.duringStormWorstMs);
    std::printf(
        "  while its panels left, until the runtime was back at rest: %d answered, p50 %.1f ms, worst %.1f "
        "ms\n",
        probe.whileLeaving, probe.whileLeavingP50Ms, probe.whileLeavingWorstMs);
    for (size_t round = 0; round < windows.size(); ++round) {
        std::printf("round %zu:\n", round + 1);
        printProbe("while the storm registered", probe.acks, probe.unacknowledged, windows[round].first);
        printMainline("while the storm registered", probe.mainline, windows[round].first);
        if (holdSeconds > 0) {
            printProbe("while all were in", probe.acks, probe.unacknowledged, windows[round].second);
            printMainline("while all were in", probe.mainline, windows[round].second);
        }
    }
    for (const QString& line : toolLines)
        std::printf("%s\n", qPrintable(line));
    return allRegistered ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // The same dispatcher as the runtime's: the panels' side should not be the bottleneck.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    int panels = 200;
    int seconds = 30;
    int rate = 10;
    int storm = 0;
    int rounds = 3;
    int tools = 0;
    int hold = -1;
    const bool read = readIntOptions(app.arguments(), {{"--panels", &panels},
                                     {"--seconds", &seconds},
                                     {"--rate", &rate},
                                     {"--storm", &storm},
                                     {"--rounds", &rounds},
                                     {"--tools", &tools},
                                     {"--hold", &hold}});
    if (hold < 0)
        hold = tools > 0 ? 3 : 0;
    if (!read || panels < 1 || seconds < 1 || rate < 1 || storm < 0 || rounds < 1 || tools < 0 || tools > storm) {
        std::fprintf(stderr, "usage: linkload [--panels N] [--seconds S] [--rate R]\n"
                             "       linkload --storm N [--rounds R] [--tools K] [--hold S]\n");
        return 2;
    }
    raiseDescriptorLimit();
    // The storm's probe panel and the new panels arriving meanwhile (devices 10001, 10002).
    if (storm > 0)
        panels = 2;

    QTemporaryDir work;
    QProcess runtime;
    if (!startRuntime(work, "load", generatedProgram(panels, storm > 0), runtime))
        return 1;

    if (storm > 0) {
        const int status = runStorm(runtime.processId(), storm, rounds, tools, hold);
        runtime.kill();
        runtime.waitForFinished(10000);
        return status;
    }

    QElapsedTimer clock;
    clock.start();
    Latencies acks, feedback;
    std::vector<std::unique_ptr<Panel>> all;
    for (int i = 0; i < panels; ++i) {
        all.push_back(std::make_unique<Panel>(i, &clock, &acks, &feedback));
        bool connected = false;
        for (int attempt = 0; attempt < 100 && !connected; ++attempt) {
            connected = all.back()->connectAndRegister();
            if (!connected)
                QThread::msleep(50);
        }
        if (!connected) {
            std::fprintf(stderr, "panel %d could not connect\n", i);
            return 1;
        }
    }
    // Let the registrations and online events settle before measuring.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000)
        app.processEvents(QEventLoop::AllEvents, 50);
    const double cpuBefore = [&] {
        double cpu = 0;
        qint64 peak = 0;
        processUsage(runtime.processId(), &cpu, &peak);
        return cpu;
    }();

    // Each panel pushes and, half a period later, releases, spread evenly over the period.
    const int periodMs = 1000 / rate;
    std::vector<std::unique_ptr<QTimer>> timers;
    for (int i = 0; i < panels; ++i) {
        Panel* panel = all[size_t(i)].get();
        auto timer = std::make_unique<QTimer>();
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(periodMs);
        QObject::connect(timer.get(), &QTimer::timeout, panel, [panel, periodMs] {
            panel->push();
            QTimer::singleShot(periodMs / 2, Qt::PreciseTimer, panel, [panel] { panel->release(); });
        });
        QTimer::singleShot(i * periodMs / panels, Qt::PreciseTimer, timer.get(),
                           [t = timer.get()] { t->start(); });
        timers.push_back(std::move(timer));
    }
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < seconds * 1000)
        app.processEvents(QEventLoop::AllEvents, 50);
    for (auto& timer : timers)
        timer->stop();
    // Late answers still count.
    QElapsedTimer drain;
    drain.start();
    while (drain.elapsed() < 2000)
        app.processEvents(QEventLoop::AllEvents, 50);

    double cpuAfter = 0;
    qint64 peakKiB = 0;
    processUsage(runtime.processId(), &cpuAfter, &peakKiB);
    runtime.kill();
    runtime.waitForFinished(10000);

    int pushes = 0, lost = 0, doubled = 0;
    for (const auto& panel : all) {
        pushes += panel->pushes();
        lost += panel->lost();
        doubled += panel->doubled();
    }
    std::printf("linkload: %d panels, %d pushes/s each, %d s: %d pushes\n", panels, rate, seconds, pushes);
    std::printf("  push -> acknowledgement  p50 %.3f ms  p99 %.3f ms  max %.3f ms  (target p99 < 2 ms)\n",
                acks.at(0.5), acks.at(0.99), acks.at(1.0));
    std::printf("  push -> feedback level   p50 %.3f ms  p99 %.3f ms  max %.3f ms  (target p99 < 5 ms)\n",
                feedback.at(0.5), feedback.at(0.99), feedback.at(1.0));
    std::printf("  events lost %d, doubled %d\n", lost, doubled);
    std::printf("  runtime CPU %.1f%% of one core, peak memory %.1f MiB\n",
                100.0 * (cpuAfter - cpuBefore) / seconds, peakKiB / 1024.0);
    return lost == 0 && doubled == 0 ? 0 : 1;
}
