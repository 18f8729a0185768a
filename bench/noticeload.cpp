// noticeload: many monitoring PC tools taking the runtime's notices, and what the mainline and
// one more tool's requests see meanwhile.
//
//   tests/isolate bash -c 'ulimit -n 20000 && build-bench/noticeload [--tools K] [--burst B]
//                          [--rate R] [--seconds S] [--slow N]'
//
// Generates a program whose mainline sends panel 10001 a level on every pass and, while asked to,
// R / 10 port texts a pass to a device nobody serves (each is only a notice); a push of the
// trigger's button 2 sends B such texts at once. K tools register as monitoring tools (client type
// 2) and read everything as fast as they can; a probe tool (one more, reading too) sends a
// reliable push every 20 ms and times its acknowledgement. The probe's acknowledgement with no
// other tool connected is the peer figure every other is set against.
//
// With --slow N, N more tools read only 512 bytes a second (the rest of their notices wait) while
// the texts flow for S seconds; the tools whose connection the runtime closed are counted.

#include "benchruntime.h"
#include "link/linkcommands.h"
#include "link/linkframe.h"
#include "link/linkframebuffer.h"
#include "link/linkframeparser.h"
#include "tests/common/pacepanel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
constexpr int TriggerDevice = 10003;
constexpr int ProbeDevice = 29999;
constexpr int FirstTool = 30001;
constexpr int ReaderThreads = 4;
// The text of the burst's last notice.
QByteArray g_lastOfBurst;

// Button 2 of the trigger sends `burst` texts at once, button 3 starts `perPass` texts a pass,
// button 4 stops them, button 5 sends one, and button 6 sends 2,000 texts of a kilobyte.
QByteArray program(int burst, int perPass)
{
    return "PROGRAM_NAME = 'Notice load'\n"
           "DEFINE_DEVICE\n"
           "PANEL = 10001:1:0\n"
           "TRIGGER = 10003:1:0\n"
           "LOGGER = 10099:1:0\n"
           "DEFINE_VARIABLE\n"
           "LONG PASSES\n"
           "LONG I\n"
           "LONG J\n"
           "LONG N\n"
           "LONG PER\n"
           "DEFINE_EVENT\n"
           "BUTTON_EVENT [TRIGGER, 2]\n{\n    PUSH:\n    {\n"
           "        FOR (I = 1; I <= " +
           QByteArray::number(burst) +
           "; I++)\n        {\n"
           "            SEND_STRING LOGGER, \"'burst-', ITOA(I)\"\n        }\n    }\n}\n"
           "BUTTON_EVENT [TRIGGER, 3]\n{\n    PUSH:\n    {\n        PER = " +
           QByteArray::number(perPass) +
           "\n    }\n}\n"
           "BUTTON_EVENT [TRIGGER, 4]\n{\n    PUSH:\n    {\n        PER = 0\n    }\n}\n"
           "BUTTON_EVENT [TRIGGER, 5]\n{\n    PUSH:\n    {\n        SEND_STRING LOGGER, 'mark'\n    }\n}\n"
           "BUTTON_EVENT [TRIGGER, 6]\n{\n    PUSH:\n    {\n"
           "        FOR (I = 1; I <= 2000; I++)\n        {\n"
           "            SEND_STRING LOGGER, \"'big-', ITOA(I), ':" +
           QByteArray(1000, 'x') +
           "'\"\n        }\n    }\n}\n"
           "DEFINE_PROGRAM\n"
           "PASSES = PASSES + 1\n"
           "SEND_LEVEL PANEL, 1, PASSES % 200\n"
           "FOR (J = 1; J <= PER; J++)\n{\n    N = N + 1\n    SEND_STRING LOGGER, \"'flow-', ITOA(N)\"\n}\n";
}

QByteArray frame(quint8 command, const QByteArray& data = QByteArray())
{
    LinkFrameBuffer buffer(64);
    buffer.setFrame(command, data);
    buffer.seal();
    return buffer.frame();
}

QByteArray reliableFrame(quint32 id, quint8 command, const QByteArray& data)
{
    LinkFrameBuffer buffer(64);
    buffer.setReliableFrame(id, command, data);
    buffer.seal();
    return buffer.frame();
}

// `receiveBuffer` bytes of the system's buffer for what comes in, when not 0.
int connectedSocket(int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(nextLoopbackSource());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
        ::close(fd);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(LinkPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool sendAll(int fd, const QByteArray& bytes)
{
    return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

double percentile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(q * double(values.size() - 1) + 0.5))];
}

// A monitoring tool on a plain socket: counts the notices it reads.
struct Tool
{
    explicit Tool(int device, int receiveBuffer = 0)
        : fd(connectedSocket(receiveBuffer)),
          parser(LinkFrame::TcpPayloadBound, [this](const QByteArray& payload, int length) {
              if (length == 0 || quint8(payload.at(0)) != LinkCommand::Notice)
                  return;
              notices.fetch_add(1, std::memory_order_relaxed);
              const QByteArray text = QByteArray::fromRawData(payload.constData(), length);
              if (text.contains("burst-"))
                  burstNotices.fetch_add(1, std::memory_order_relaxed);
              else if (text.contains("flow-"))
                  flowNotices.fetch_add(1, std::memory_order_relaxed);
              if (length >= g_lastOfBurst.size() &&
                  std::equal(g_lastOfBurst.begin(), g_lastOfBurst.end(),
                             payload.constData() + length - g_lastOfBurst.size()))
                  gotLastOfBurst = true;
          })
    {
        if (fd >= 0)
            sendAll(fd,
                    frame(LinkCommand::Registration, QStringLiteral("2:%1:Tool:1.0").arg(device).toUtf8()));
    }
    ~Tool()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
    LinkFrameParser parser;
    std::atomic<qint64> notices{0};
    // Those of the program's burst and of its flow.
    std::atomic<qint64> burstNotices{0};
    std::atomic<qint64> flowNotices{0};
    std::atomic<bool> closed{false};
    std::atomic<bool> gotLastOfBurst{false};
};

// Threads that read the tools' sockets: all they can, or `bytesPerSecond` each (slow tools),
// with a keep-alive every 2 s.
class Readers
{
public:
    Readers(std::vector<std::unique_ptr<Tool>>& tools, int bytesPerSecond)
        : m_tools(tools), m_bytesPerSecond(bytesPerSecond)
    {
        for (int t = 0; t < ReaderThreads; ++t)
            m_threads.emplace_back([this, t] { run(t); });
    }
    ~Readers()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }

private:
    void run(int part)
    {
        std::vector<Tool*> mine;
        for (size_t i = size_t(part); i < m_tools.size(); i += ReaderThreads)
            mine.push_back(m_tools[i].get());
        const int poller = ::epoll_create1(0);
        for (Tool* tool : mine) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.ptr = tool;
            ::epoll_ctl(poller, EPOLL_CTL_ADD, tool->fd, &event);
        }
        QElapsedTimer keepAlive;
        keepAlive.start();
        std::vector<char> buffer(size_t(1) << 16);
        std::vector<epoll_event> events(256);
        const QByteArray alive = frame(LinkCommand::KeepAlive);
        while (!m_stop) {
            if (m_bytesPerSecond > 0) {
                // 1/8 of a second's share each eighth of a second.
                QThread::msleep(125);
                for (Tool* tool : mine)
                    readFrom(tool, buffer.data(), size_t(m_bytesPerSecond / 8));
            } else {
                const int ready = ::epoll_wait(poller, events.data(), int(events.size()), 20);
                for (int i = 0; i < ready; ++i) {
                    auto* tool = static_cast<Tool*>(events[size_t(i)].data.ptr);
                    if (!readFrom(tool, buffer.data(), buffer.size()))
                        ::epoll_ctl(poller, EPOLL_CTL_DEL, tool->fd, nullptr);
                }
            }
            if (keepAlive.elapsed() >= 2000) {
                keepAlive.restart();
                for (Tool* tool : mine) {
                    if (!tool->closed)
                        sendAll(tool->fd, alive);
                }
            }
        }
        ::close(poller);
    }
    // False once the runtime closed the tool's connection.
    static bool readFrom(Tool* tool, char* buffer, size_t size)
    {
        if (tool->closed)
            return false;
        const ssize_t count = ::recv(tool->fd, buffer, size, MSG_DONTWAIT);
        if (count > 0) {
            tool->parser.feed(buffer, int(count));
            return true;
        }
        if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            tool->closed = true;
            return false;
        }
        return true;
    }

    std::vector<std::unique_ptr<Tool>>& m_tools;
    int m_bytesPerSecond;
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// The panel whose buttons start and stop each phase, in a thread of its own that sends its
// keep-alives (a phase may take longer than the runtime waits for a silent peer) and notes the
// runtime's acknowledgements of its pushes.
class TriggerPanel
{
public:
    TriggerPanel() : m_fd(connectedSocket())
    {
        if (m_fd >= 0)
            m_thread = std::thread([this] { run(); });
    }
    ~TriggerPanel()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool registered() const { return m_registered; }
    // Pushes and releases `button`; true once the runtime acknowledged both.
    bool push(int button)
    {
        const QByteArray text = QStringLiteral("%1:%2:0").arg(TriggerDevice).arg(button).toUtf8();
        quint32 release = 0;
        {
            std::lock_guard<std::mutex> lock(m_sendMutex);
            const quint32 press = ++m_id;
            release = ++m_id;
            if (m_fd < 0 || !sendAll(m_fd, reliableFrame(press, LinkCommand::ButtonPressed, text)) ||
                !sendAll(m_fd, reliableFrame(release, LinkCommand::ButtonReleased, text)))
                return false;
        }
        QElapsedTimer waited;
        waited.start();
        while (m_acknowledged < release && !m_closed && waited.elapsed() < 10000)
            QThread::msleep(5);
        return m_acknowledged >= release;
    }

private:
    void run()
    {
        LinkFrameParser parser(LinkFrame::TcpPayloadBound, [this](const QByteArray& payload, int length) {
            quint32 id = 0;
            const quint8 command = quint8(payload.at(0));
            if (command == LinkFrame::AcknowledgementCommand && LinkFrame::readPacketId(payload, length, &id))
                m_acknowledged = std::max(m_acknowledged.load(), id);
            else if (command == LinkCommand::RegistrationRequest && !m_registered)
                m_registered = send(frame(LinkCommand::Registration,
                                          QStringLiteral("1:%1:Trigger:1.0").arg(TriggerDevice).toUtf8()));
        });
        char buffer[4096];
        QElapsedTimer keepAlive;
        keepAlive.start();
        while (!m_stop && !m_closed) {
            pollfd ready{m_fd, POLLIN, 0};
            ::poll(&ready, 1, 50);
            const ssize_t count = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (count > 0)
                parser.feed(buffer, int(count));
            else if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                m_closed = true;
            if (keepAlive.elapsed() >= 2000) {
                keepAlive.restart();
                send(frame(LinkCommand::KeepAlive));
            }
        }
    }
    bool send(const QByteArray& bytes)
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        return sendAll(m_fd, bytes);
    }

    int m_fd;
    std::thread m_thread;
    std::mutex m_sendMutex;
    quint32 m_id = 0;
    std::atomic<quint32> m_acknowledged{0};
    std::atomic<bool> m_registered{false};
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_stop{false};
};

// One more monitoring tool, in a thread of its own: reads its notices and pushes a button every
// 20 ms, timing each push's acknowledgement.
class ProbeTool
{
public:
    explicit ProbeTool(QElapsedTimer* clock) : m_clock(clock)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~ProbeTool()
    {
        m_stop = true;
        m_thread.join();
    }
    bool registered() const { return m_registered; }
    // Acknowledgement times (ms) of the pushes sent within [from, to) of the clock; a push never
    // acknowledged counts as 5000 ms.
    std::vector<double> within(qint64 from, qint64 to)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<double> result;
        for (const auto& push : m_pushes) {
            if (push.first >= from && push.first < to)
                result.push_back(push.second);
        }
        return result;
    }

private:
    void run()
    {
        const int fd = connectedSocket();
        if (fd < 0)
            return;
        quint32 acknowledged = 0;
        LinkFrameParser parser(LinkFrame::TcpPayloadBound, [&](const QByteArray& payload, int length) {
            quint32 id = 0;
            if (quint8(payload.at(0)) == LinkFrame::AcknowledgementCommand &&
                LinkFrame::readPacketId(payload, length, &id))
                acknowledged = std::max(acknowledged, id);
        });
        sendAll(fd,
                frame(LinkCommand::Registration, QStringLiteral("2:%1:Probe:1.0").arg(ProbeDevice).toUtf8()));
        const QByteArray text = QByteArray::number(ProbeDevice) + ":1:0";
        char buffer[65536];
        // Reads until the push `id` is acknowledged or `ms` pass; false when not.
        auto await = [&](quint32 id, int ms) {
            QElapsedTimer waited;
            waited.start();
            while (acknowledged < id && waited.elapsed() < ms) {
                pollfd ready{fd, POLLIN, 0};
                ::poll(&ready, 1, 5);
                ssize_t count;
                while ((count = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
                    parser.feed(buffer, int(count));
            }
            return acknowledged >= id;
        };
        quint32 id = 0;
        QElapsedTimer keepAlive;
        keepAlive.start();
        while (!m_stop) {
            const quint32 push = ++id;
            const qint64 sent = m_clock->nsecsElapsed();
            sendAll(fd, reliableFrame(push, LinkCommand::ButtonPressed, text));
            const bool answered = await(push, 5000);
            const double ms = answered ? (m_clock->nsecsElapsed() - sent) / 1e6 : 5000.0;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_pushes.emplace_back(sent / 1000000, ms);
            }
            m_registered = true;
            sendAll(fd, reliableFrame(++id, LinkCommand::ButtonReleased, text));
            if (keepAlive.elapsed() >= 2000) {
                keepAlive.restart();
                sendAll(fd, frame(LinkCommand::KeepAlive));
            }
            await(id, 20);
            QThread::msleep(20);
        }
        ::close(fd);
    }

    QElapsedTimer* m_clock;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_registered{false};
    std::mutex m_mutex;
    std::vector<std::pair<qint64, double>> m_pushes;
};

void wait(int ms)
{
    QThread::msleep(ulong(ms));
}

// Until `done` or `ms` pass; false on the time-out.
template <typename Done> bool waitUntil(Done done, int ms)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > ms)
            return false;
        wait(20);
    }
    return true;
}

void printAcks(const char* what, const std::vector<double>& acks, double peer)
{
    const double p50 = percentile(acks, 0.5), p99 = percentile(acks, 0.99), worst = percentile(acks, 1.0);
    std::printf("  probe tool %s: %zu pushes, acknowledgement p50 %.1f ms, p99 %.1f ms, worst %.1f ms "
                "(target: under 50 ms); worst / alone %.0fx\n",
                what, acks.size(), p50, p99, worst, peer > 0 ? worst / peer : 0.0);
}

double widestGap(PacePanel& pace, qint64 from, qint64 to)
{
    // The first pass after `to` closes the span.
    waitUntil([&] { return !pace.gapsAcross(from, to).empty(); }, 5000);
    const std::vector<double> gaps = pace.gapsAcross(from, to);
    return gaps.empty() ? -1 : *std::max_element(gaps.begin(), gaps.end());
}

// The runtime's main thread: nanoseconds on a core and waiting for one (/proc schedstat).
struct MainThreadTimes
{
    qint64 runNs = 0;
    qint64 waitNs = 0;
};
MainThreadTimes mainThreadTimes(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/task/%1/schedstat").arg(pid));
    MainThreadTimes times;
    if (file.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
        times.runNs = fields.value(0).toLongLong();
        times.waitNs = fields.value(1).toLongLong();
    }
    return times;
}

// Where the main thread's time went between `before` and now, over `wallMs`, as a line to print.
QByteArray mainThreadLine(qint64 pid, const MainThreadTimes& before, qint64 wallMs)
{
    const MainThreadTimes after = mainThreadTimes(pid);
    const double runMs = (after.runNs - before.runNs) / 1e6, waitMs = (after.waitNs - before.waitNs) / 1e6;
    return QByteArray("  main thread: ") + QByteArray::number(runMs, 'f', 0) + " ms on a core, " +
           QByteArray::number(waitMs, 'f', 0) + " ms waiting for one, " +
           QByteArray::number(double(wallMs) - runMs - waitMs, 'f', 0) + " ms asleep or blocked, of " +
           QByteArray::number(wallMs) + " ms\n";
}

// A phase that did not run as it should has no figures: says why, for the exit status 1.
int phaseFailed(const char* phase, const char* why)
{
    std::fflush(stdout);
    std::fprintf(stderr, "noticeload: %s: %s; no figures\n", phase, why);
    return 1;
}
} // namespace

// The phases, each printing its figures only once it ran: returns the exit status.
int runPhases(int tools, int burst, int rate, int seconds, int slow, int slowBuffer, QProcess& runtime,
              PacePanel& pace)
{
    TriggerPanel trigger;
    if (!waitUntil([&] { return trigger.registered() && pace.registered(); }, 30000))
        return phaseFailed("start", "the panels could not register");
    ProbeTool probe(&pace.clock);
    if (!waitUntil([&] { return probe.registered(); }, 30000))
        return phaseFailed("start", "the probe tool could not register");
    // The peer figure: the probe alone.
    qint64 from = pace.clock.elapsed();
    wait(2000);
    const std::vector<double> alone = probe.within(from, pace.clock.elapsed());
    const double aloneGap = widestGap(pace, from, pace.clock.elapsed());
    if (alone.empty() || aloneGap < 0)
        return phaseFailed("alone", "no push of the probe or no mainline pass came through");
    const double peer = percentile(alone, 1.0);
    std::printf("noticeload: %d tools, burst %d, %d notices/s for %d s, %d slow tools\n", tools, burst, rate,
                seconds, slow);
    printAcks("alone", alone, peer);
    std::printf("  mainline alone: longest gap %.0f ms\n", aloneGap);

    if (burst > 0 && tools > 0) {
        // The program's own burst, no tool connected but the probe.
        from = pace.clock.elapsed();
        const MainThreadTimes mainBefore = mainThreadTimes(runtime.processId());
        if (!trigger.push(2))
            return phaseFailed("burst without tools", "the runtime did not take the trigger's push");
        wait(1000);
        const QByteArray mainThread =
            mainThreadLine(runtime.processId(), mainBefore, pace.clock.elapsed() - from);
        const double gap = widestGap(pace, from, pace.clock.elapsed());
        if (gap < 0)
            return phaseFailed("burst without tools", "no mainline pass came after it");
        std::fputs(mainThread.constData(), stdout);
        std::printf("  mainline during the burst, no tools: longest gap %.0f ms\n", gap);
    }

    std::vector<std::unique_ptr<Tool>> crowd;
    QElapsedTimer connecting;
    connecting.start();
    for (int i = 0; i < tools; ++i) {
        crowd.push_back(std::make_unique<Tool>(FirstTool + i));
        if (crowd.back()->fd < 0)
            return phaseFailed(
                "tools", QByteArray("tool " + QByteArray::number(i) + " could not connect").constData());
    }
    auto readers = std::make_unique<Readers>(crowd, 0);
    // Registered once a notice came (those of the tools after it, or the marks below).
    QElapsedTimer sinceMark;
    const bool allIn = waitUntil(
        [&] {
            if (!sinceMark.isValid() || sinceMark.elapsed() >= 500) {
                sinceMark.start();
                trigger.push(5);
            }
            return std::all_of(crowd.begin(), crowd.end(), [](const auto& t) { return t->notices > 0; });
        },
        120000);
    if (!allIn)
        return phaseFailed("tools", "not every tool registered within 120 s");
    std::printf("  %d tools connected and registered in %lld ms\n", tools, connecting.elapsed());
    wait(1000);

    if (burst > 0 && tools > 0) {
        std::vector<qint64> before;
        for (const auto& tool : crowd)
            before.push_back(tool->burstNotices);
        from = pace.clock.elapsed();
        const MainThreadTimes mainBefore = mainThreadTimes(runtime.processId());
        if (!trigger.push(2))
            return phaseFailed("burst", "the runtime did not take the trigger's push");
        // Until every tool has the burst's last notice (those that fell behind lost the oldest).
        const bool all = waitUntil(
            [&] {
                return std::all_of(crowd.begin(), crowd.end(),
                                   [](const auto& t) { return t->gotLastOfBurst.load(); });
            },
            120000);
        const qint64 to = pace.clock.elapsed();
        if (!all)
            return phaseFailed("burst", "not every tool got the burst's last notice within 120 s");
        const QByteArray mainThread = mainThreadLine(runtime.processId(), mainBefore, to - from);
        qint64 fewest = -1, most = 0;
        int whole = 0;
        for (size_t i = 0; i < crowd.size(); ++i) {
            const qint64 got = crowd[i]->burstNotices - before[i];
            fewest = fewest < 0 ? got : std::min(fewest, got);
            most = std::max(most, got);
            whole += got == burst ? 1 : 0;
        }
        std::printf(
            "burst of %d notices to %d tools, taken within %lld ms; each tool got %lld to %lld of them, "
            "%d tools all\n",
            burst, tools, to - from, fewest, most, whole);
        std::fputs(mainThread.constData(), stdout);
        std::printf("  mainline: longest gap %.0f ms (target: under 150 ms)\n", widestGap(pace, from, to));
        printAcks("during the burst", probe.within(from, to), peer);
    }

    if (rate > 0 && tools > 0) {
        if (!trigger.push(3))
            return phaseFailed("flow", "the runtime did not take the trigger's push");
        wait(1000);
        std::vector<qint64> before;
        for (const auto& tool : crowd)
            before.push_back(tool->flowNotices);
        from = pace.clock.elapsed();
        wait(seconds * 1000);
        const qint64 to = pace.clock.elapsed();
        qint64 fewest = -1, most = 0;
        for (size_t i = 0; i < crowd.size(); ++i) {
            const qint64 got = crowd[i]->flowNotices - before[i];
            fewest = fewest < 0 ? got : std::min(fewest, got);
            most = std::max(most, got);
        }
        if (!trigger.push(4))
            return phaseFailed("flow", "the runtime did not take the trigger's push to stop");
        if (fewest <= 0)
            return phaseFailed("flow", "a tool got none of the flow's notices");
        std::printf("%d notices/s to %d tools for %d s: each tool got %lld to %lld\n", rate, tools, seconds,
                    fewest, most);
        std::printf("  mainline: longest gap %.0f ms (target: under 150 ms)\n", widestGap(pace, from, to));
        printAcks("meanwhile", probe.within(from, to), peer);
    }
    readers.reset();
    crowd.clear();

    if (slow > 0) {
        std::vector<std::unique_ptr<Tool>> slowTools;
        for (int i = 0; i < slow; ++i)
            slowTools.push_back(std::make_unique<Tool>(FirstTool + tools + i, slowBuffer));
        Readers slowReaders(slowTools, 512);
        wait(1000);
        if (!trigger.push(3))
            return phaseFailed("slow tools", "the runtime did not take the trigger's push");
        QElapsedTimer flowing;
        flowing.start();
        // 2,000 notices of a kilobyte every 10 s on top.
        while (flowing.elapsed() < seconds * 1000) {
            if (!trigger.push(6))
                return phaseFailed("slow tools", "the runtime did not take the trigger's push");
            wait(int(std::min<qint64>(10000, seconds * 1000 - flowing.elapsed())));
        }
        if (!trigger.push(4))
            return phaseFailed("slow tools", "the runtime did not take the trigger's push to stop");
        // A slow tool sees the runtime's close only once it has read what came before it; the
        // system knows at once.
        const auto closed = std::count_if(slowTools.begin(), slowTools.end(), [](const auto& t) {
            tcp_info info{};
            socklen_t size = sizeof info;
            return t->closed.load() || ::getsockopt(t->fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
                   info.tcpi_state != TCP_ESTABLISHED;
        });
        qint64 fewest = -1;
        for (const auto& tool : slowTools)
            fewest = fewest < 0 ? tool->notices.load() : std::min<qint64>(fewest, tool->notices);
        if (fewest <= 0)
            return phaseFailed("slow tools", "a slow tool got no notice");
        const int perPass = std::max(rate, 100) / 10;
        std::printf(
            "%d slow tools (512 bytes/s) under %d notices/s and 2,000 of a kilobyte every 10 s for %lld ms: "
            "%d closed by the runtime (target: none); the slowest got %lld notices\n",
            slow, perPass * 10, flowing.elapsed(), int(closed), fewest);
    }
    return 0;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int tools = 2000, burst = 20000, rate = 100, seconds = 10, slow = 0, slowBuffer = 0;
    const bool read = readIntOptions(app.arguments(), {{"--tools", &tools},
                                                       {"--burst", &burst},
                                                       {"--rate", &rate},
                                                       {"--seconds", &seconds},
                                                       {"--slow", &slow},
                                                       {"--slow-buffer", &slowBuffer}});
    if (!read || tools < 0 || burst < 0 || rate < 0 || seconds < 1 || slow < 0) {
        std::fprintf(stderr,
                     "usage: noticeload [--tools K] [--burst B] [--rate R] [--seconds S] [--slow N]\n");
        return 2;
    }
    raiseDescriptorLimit();
    g_lastOfBurst = "burst-" + QByteArray::number(burst);
    QTemporaryDir work;
    QProcess runtime;
    const int perPass = std::max(rate, slow > 0 ? 100 : 0) / 10;
    if (!startRuntime(work, "notices", program(burst, perPass), runtime) || !waitForPort(LinkPort))
        return 1;

    PacePanel pace;
    pace.clock.start();
    pace.start();
    const int status = runPhases(tools, burst, rate, seconds, slow, slowBuffer, runtime, pace);
    pace.stop();
    runtime.kill();
    runtime.waitForFinished(10000);
    return status;
}
