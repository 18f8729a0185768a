// Monitoring PC tools against a real runtime: a program compiled by ycc runs in yvcontrol while
// hundreds of tools take its notices over TCP 6139. A burst of notices reaches every tool whole
// and in order while the mainline keeps its pace and a panel's pushes are acknowledged at once;
// a tool that stops reading loses its oldest notices, once logged, and keeps its connection; so
// does one that reads slowly under a flood, while one that takes and says nothing is closed.

#include "resources/resources.h"
#include "tests/common/contextfixture.h"
#include "tests/common/linkpeer.h"
#include "tests/common/pacepanel.h"
#include "tests/common/progresswait.h"
#include "tests/common/runtimepeer.h"

#include <QRegularExpression>
#include <QTimer>
#include <QTranslator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr int ToolCount = 250;
constexpr int MarkerCount = 2000;
constexpr int BigCount = 12000;
constexpr int ProbeDevice = 10002;
constexpr int TriggerDevice = 10003;
constexpr int FloodCount = 1000;
constexpr int SmallBurstCount = 20000;
constexpr int BacklogCount = 100;
// A wait for what the runtime sends fails only once nothing new came for this long.
constexpr int StillMs = 30000;

// The mainline sends panel 10001 a level on every pass; a push of the trigger's button 2 sends
// MarkerCount port texts to a device nobody serves (each is only a notice), button 3 BigCount
// texts of about a kilobyte each, button 4 FloodCount of them, button 5 SmallBurstCount short ones,
// button 6 BacklogCount texts of about a kilobyte.
QByteArray toolsProgram()
{
    const QByteArray pad(1000, 'x');
    return "PROGRAM_NAME = 'Tools'\n"
           "DEFINE_DEVICE\n"
           "PANEL = 10001:1:0\n"
           "PROBE = 10002:1:0\n"
           "TRIGGER = 10003:1:0\n"
           "LOGGER = 10099:1:0\n"
           "DEFINE_VARIABLE\n"
           "LONG PASSES\n"
           "LONG I\n"
           "DEFINE_EVENT\n"
           "BUTTON_EVENT [TRIGGER, 2]\n{\n    PUSH:\n    {\n"
           "        FOR (I = 1; I <= " +
           QByteArray::number(MarkerCount) +
           "; I++)\n        {\n            SEND_STRING LOGGER, \"'marker-', ITOA(I)\"\n        }\n    }\n}\n"
           "BUTTON_EVENT [TRIGGER, 3]\n{\n    PUSH:\n    {\n"
           "        FOR (I = 1; I <= " +
           QByteArray::number(BigCount) +
           "; I++)\n        {\n            SEND_STRING LOGGER, \"'big-', ITOA(I), ':" + pad +
           "'\"\n        }\n    }\n}\n"
           "BUTTON_EVENT [TRIGGER, 4]\n{\n    PUSH:\n    {\n"
           "        FOR (I = 1; I <= " +
           QByteArray::number(FloodCount) +
           "; I++)\n        {\n            SEND_STRING LOGGER, \"'flood-', ITOA(I), ':" + pad +
           "'\"\n        }\n    }\n}\n"
           "BUTTON_EVENT [TRIGGER, 5]\n{\n    PUSH:\n    {\n"
           "        FOR (I = 1; I <= " +
           QByteArray::number(SmallBurstCount) +
           "; I++)\n        {\n            SEND_STRING LOGGER, \"'small-', ITOA(I)\"\n        }\n    }\n}\n"
           "BUTTON_EVENT [TRIGGER, 6]\n{\n    PUSH:\n    {\n"
           "        FOR (I = 1; I <= " +
           QByteArray::number(BacklogCount) +
           "; I++)\n        {\n            SEND_STRING LOGGER, \"'backlog-', ITOA(I), ':" + pad +
           "'\"\n        }\n    }\n}\n"
           "DEFINE_PROGRAM\n"
           "PASSES = PASSES + 1\n"
           "SEND_LEVEL PANEL, 2, PASSES % 200\n";
}

QByteArray frame(quint8 command, const QByteArray& data = QByteArray())
{
    LinkFrameBuffer buffer(64);
    buffer.setFrame(command, data);
    buffer.seal();
    return buffer.frame();
}

// The number after `prefix` in a notice's text, or 0.
int numberAfter(const QByteArray& text, const QByteArray& prefix)
{
    const int at = text.indexOf(prefix);
    if (at < 0)
        return 0;
    int end = at + prefix.size();
    while (end < text.size() && text.at(end) >= '0' && text.at(end) <= '9')
        ++end;
    return text.mid(at + prefix.size(), end - at - prefix.size()).toInt();
}

// Matches a log line of `text`, its numbers %1, %2, ... captured as "n1", "n2", ...
QRegularExpression numbersIn(const QString& text)
{
    return QRegularExpression(QRegularExpression::escape(text).replace(
        QRegularExpression(QStringLiteral("\\\\%(\\d)")), QStringLiteral("(?<n\\1>\\d+)")));
}

// A monitoring tool on a plain socket: registers as soon as it is connected and reads (or, while
// held, does not read) the notices. `prefix` names the numbered notices it follows.
class Tool
{
public:
    // `from`: the loopback address the tool connects from.
    Tool(int device, QByteArray prefix, bool smallWindow = false, const char* from = "127.0.0.1")
        : m_device(device), m_prefix(std::move(prefix)), m_fd(::socket(AF_INET, SOCK_STREAM, 0)),
          m_parser(LinkFrame::TcpPayloadBound, [this](const QByteArray& f, int l) { onFrame(f, l); })
    {
        if (smallWindow) {
            const int smallest = 1;
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    }
    ~Tool() { ::close(m_fd); }
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;

    bool connectAndRegister()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(LinkPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return false;
        return send(frame(31, QStringLiteral("2:%1:Tool:1.0").arg(m_device).toUtf8()));
    }
    bool send(const QByteArray& bytes)
    {
        return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // Says it is alive when it last did KeepAliveMs ago or more, as a real tool does whether it
    // reads or not: the runtime closes a tool silent for 11 s.
    static constexpr qint64 KeepAliveMs = 2000;
    bool keepAlive()
    {
        if (m_sinceKeepAlive.isValid() && m_sinceKeepAlive.elapsed() < KeepAliveMs)
            return true;
        m_sinceKeepAlive.start();
        return send(frame(LinkCommand::KeepAlive));
    }
    int fd() const { return m_fd; }
    // Reads what is there without waiting; false once the runtime closed the connection.
    bool readAvailable()
    {
        char buffer[65536];
        for (;;) {
            const ssize_t count = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (count == 0)
                return false;
            if (count < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            m_parser.feed(buffer, int(count));
        }
    }

    // Reads at most `bytes` of what is there; false once the runtime closed the connection.
    bool readSome(int bytes)
    {
        char buffer[4096];
        const ssize_t count = ::recv(m_fd, buffer, size_t(std::min<int>(bytes, sizeof buffer)), MSG_DONTWAIT);
        if (count > 0)
            m_parser.feed(buffer, int(count));
        return count != 0 && (count > 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
    // Whether the connection is still open both ways, as the system sees it: a tool that reads
    // slowly would learn of a close only after all that came before it.
    bool open() const
    {
        tcp_info info{};
        socklen_t size = sizeof info;
        return ::getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
               info.tcpi_state == TCP_ESTABLISHED;
    }

    bool registered() const { return m_notices > 0; }
    // The numbered notices: how many came, the first, the last, and whether each came right
    // after the one before.
    int numbered() const { return m_numbered; }
    int first() const { return m_first; }
    int last() const { return m_last; }
    bool inOrder() const { return m_inOrder; }

private:
    void onFrame(const QByteArray& payload, int length)
    {
        if (quint8(payload.at(0)) != LinkCommand::Notice || length < 2)
            return;
        ++m_notices;
        const int number = numberAfter(payload.left(length), m_prefix);
        if (number == 0)
            return;
        if (m_numbered == 0)
            m_first = number;
        else if (number != m_last + 1)
            m_inOrder = false;
        ++m_numbered;
        m_last = number;
    }

    int m_device;
    QByteArray m_prefix;
    int m_fd;
    LinkFrameParser m_parser;
    QElapsedTimer m_sinceKeepAlive;
    int m_notices = 0;
    int m_numbered = 0;
    int m_first = 0;
    int m_last = 0;
    bool m_inOrder = true;
};

// Many tools in a thread of their own, with a keep-alive every 2 s. They read all that comes,
// or with a small window what came every tenth of a second (as over a slow link), or never.
class ToolCrowd
{
public:
    enum class Reading { All, Slowly, Never };
    // What a slow tool reads every tenth of a second.
    static constexpr int SlowReadBytes = 1024;
    explicit ToolCrowd(int count, Reading reading = Reading::All, int firstDevice = 30001)
        : m_reading(reading)
    {
        for (int i = 0; i < count; ++i)
            m_tools.push_back(std::make_unique<Tool>(firstDevice + i, "marker-", reading != Reading::All));
    }
    ~ToolCrowd() { stop(); }

    void start()
    {
        m_thread = std::thread([this] { run(); });
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int registered()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int(
            std::count_if(m_tools.begin(), m_tools.end(), [](const auto& t) { return t->registered(); }));
    }
    // Those that got every marker up to `last`, in order.
    int complete(int last)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int(std::count_if(m_tools.begin(), m_tools.end(), [last](const auto& t) {
            return t->numbered() == last && t->first() == 1 && t->inOrder();
        }));
    }
    QString faults()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        QStringList lines = m_faults;
        for (const auto& tool : m_tools) {
            if (lines.size() < 5 && (tool->numbered() != MarkerCount || !tool->inOrder()))
                lines << QStringLiteral("a tool got %1 markers, %2 to %3, %4")
                             .arg(tool->numbered())
                             .arg(tool->first())
                             .arg(tool->last())
                             .arg(tool->inOrder() ? "in order" : "out of order");
        }
        return lines.join('\n');
    }

private:
    void run()
    {
        for (auto& tool : m_tools) {
            if (!tool->connectAndRegister()) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_faults << "a tool could not connect";
            }
        }
        std::vector<pollfd> fds;
        for (auto& tool : m_tools)
            fds.push_back(pollfd{tool->fd(), POLLIN, 0});
        QElapsedTimer sinceKeepAlive;
        sinceKeepAlive.start();
        while (!m_stop) {
            if (m_reading == Reading::All)
                ::poll(fds.data(), fds.size(), 20);
            else
                QThread::msleep(m_reading == Reading::Slowly ? 100 : 20);
            std::lock_guard<std::mutex> lock(m_mutex);
            for (size_t i = 0; i < fds.size() && m_reading != Reading::Never; ++i) {
                const bool open = m_reading == Reading::Slowly
                                      ? m_tools[i]->readSome(SlowReadBytes)
                                      : fds[i].revents == 0 || m_tools[i]->readAvailable();
                if (!open && m_faults.size() < 5)
                    m_faults << "the runtime closed a tool's connection";
            }
            if (sinceKeepAlive.elapsed() >= 2000) {
                sinceKeepAlive.restart();
                for (auto& tool : m_tools)
                    tool->send(frame(LinkCommand::KeepAlive));
            }
        }
    }

    const Reading m_reading;
    std::vector<std::unique_ptr<Tool>> m_tools;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    QStringList m_faults;
};

// A panel in a thread of its own that pushes and releases a button every 50 ms and notes how
// long each push took to be acknowledged.
class ProbePanel
{
public:
    ~ProbePanel() { stop(); }
    void start(QElapsedTimer* clock)
    {
        m_thread = std::thread([this, clock] { run(clock); });
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool registered() const { return m_registered; }
    // The worst acknowledgement of the pushes sent within [from, to] of the clock, in ms.
    qint64 worstWithin(qint64 from, qint64 to)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        qint64 worst = 0;
        for (const auto& push : m_pushes) {
            if (push.first >= from && push.first <= to)
                worst = std::max(worst, push.second);
        }
        return worst;
    }

private:
    void run(QElapsedTimer* clock)
    {
        LinkPeer panel;
        if (!registerPeer(panel,
                          QByteArray::number(1) + ":" + QByteArray::number(ProbeDevice) + ":Probe:1.0"))
            return;
        m_registered = true;
        const QByteArray text = QByteArray::number(ProbeDevice) + ":1:0";
        quint32 id = 0;
        while (!m_stop) {
            const quint32 push = ++id;
            const qint64 sent = clock->elapsed();
            panel.sendReliable(push, LinkCommand::ButtonPressed, text);
            const bool answered =
                !panel
                     .waitFor(
                         [push](const QByteArray& payload) {
                             return LinkPeer::isCommand(payload, LinkFrame::AcknowledgementCommand) &&
                                    LinkPeer::reliableId(payload) == push;
                         },
                         30000)
                     .isEmpty();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_pushes.emplace_back(sent, answered ? clock->elapsed() - sent : 30000);
            }
            panel.sendReliable(++id, LinkCommand::ButtonReleased, text);
            panel.received().clear();
            QThread::msleep(50);
        }
    }

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_registered{false};
    std::mutex m_mutex;
    std::vector<std::pair<qint64, qint64>> m_pushes;
};

} // namespace

class TestMonitorsEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void burstReachesEveryToolAndSparesTheMainline();
    void toolsThatKeepUpGetEveryNoticeOfASmallBurst();
    void toolThatStopsReadingLosesTheOldest();
    void slowToolKeepsItsConnection();
    void orderedEndBesideToolsThatDoNotRead_data();
    void orderedEndBesideToolsThatDoNotRead();

private:
    QString output() const;
    // The same, unconverted: a flood prints tens of MiB.
    QByteArray outputBytes() const;
    // Until the runtime's output holds `text`, `tool` kept alive meanwhile (the trigger keeps
    // itself alive); false once the output stopped growing for StillMs without it.
    bool waitForOutput(const QByteArray& text, Tool& tool);
    // Until `tool` has the notice numbered `last`, reading all it can and kept alive; false
    // once the runtime closed it, or no new notice came for StillMs.
    static bool readUntil(Tool& tool, int last, QString* why);
    // Registers the trigger panel: empty when done, else why not, with the runtime's state and
    // its last words.
    QString registerTrigger(LinkPeer& trigger);
    bool pushTrigger(LinkPeer& trigger, int button, quint32 id);

    QTranslator m_catalog;
    std::unique_ptr<RuntimeSandbox> m_sandbox;
    QProcess m_runtime;
};

void TestMonitorsEndToEnd::initTestCase()
{
    // Hundreds of tools are held open at once, and the runtime inherits the limit.
    rlimit limits{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &limits) == 0);
    limits.rlim_cur = limits.rlim_max;
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &limits) == 0);
    QVERIFY2(limits.rlim_cur >= 4096, "the test needs more descriptors than its hard limit");
    prepareTestProcess();
    initResources();
    // The runtime logs in the catalog's words.
    QVERIFY(m_catalog.load(":/zh_CN"));
    QCoreApplication::installTranslator(&m_catalog);
}

void TestMonitorsEndToEnd::init()
{
    m_sandbox = std::make_unique<RuntimeSandbox>();
    QVERIFY(m_sandbox->isValid());
    const QString installed = installProgram(*m_sandbox, toolsProgram());
    QVERIFY2(installed.isEmpty(), qPrintable(installed));
    m_sandbox->prepare(m_runtime);
    // A file rather than a pipe: a burst of notices prints more than a pipe holds.
    m_runtime.setStandardOutputFile(m_sandbox->path("output.txt"));
    m_runtime.start(QStringLiteral(YVCONTROL_PATH), QStringList());
    QVERIFY(m_runtime.waitForStarted(30000));
}

void TestMonitorsEndToEnd::cleanup()
{
    if (m_runtime.state() != QProcess::NotRunning) {
        m_runtime.kill();
        m_runtime.waitForFinished(10000);
    }
    m_sandbox.reset();
}

QString TestMonitorsEndToEnd::output() const
{
    return QString::fromUtf8(outputBytes());
}

QByteArray TestMonitorsEndToEnd::outputBytes() const
{
    QFile file(m_sandbox->path("output.txt"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool TestMonitorsEndToEnd::waitForOutput(const QByteArray& text, Tool& tool)
{
    QElapsedTimer still;
    still.start();
    int looked = 0;
    forever
    {
        tool.keepAlive();
        const QByteArray out = outputBytes();
        if (out.indexOf(text, qMax(0, looked - text.size())) >= 0)
            return true;
        if (out.size() != looked) {
            looked = out.size();
            still.restart();
        } else if (still.elapsed() > StillMs) {
            return false;
        }
        QTest::qWait(200);
    }
}

bool TestMonitorsEndToEnd::readUntil(Tool& tool, int last, QString* why)
{
    QElapsedTimer still;
    still.start();
    int numbered = tool.numbered();
    while (tool.last() != last) {
        if (!tool.keepAlive() || !tool.readAvailable()) {
            *why = QStringLiteral("the runtime closed the tool after notice %1").arg(tool.last());
            return false;
        }
        if (tool.numbered() != numbered) {
            numbered = tool.numbered();
            still.restart();
        } else if (still.elapsed() > StillMs) {
            *why = QStringLiteral("no notice came for %1 ms after notice %2").arg(StillMs).arg(tool.last());
            return false;
        }
        pollfd fd{tool.fd(), POLLIN, 0};
        ::poll(&fd, 1, 20);
        // The trigger's keep-alives come from its timer.
        QCoreApplication::processEvents();
    }
    return true;
}

QString TestMonitorsEndToEnd::registerTrigger(LinkPeer& trigger)
{
    const QByteArray registration =
        QByteArray::number(1) + ":" + QByteArray::number(TriggerDevice) + ":Trigger:1.0";
    if (registerPeer(trigger, registration))
        return QString();
    // Its end is seen only once looked for: the waits above process no events.
    QString runtime = QStringLiteral("running");
    if (m_runtime.waitForFinished(0) || m_runtime.state() != QProcess::Running)
        runtime = m_runtime.exitStatus() == QProcess::NormalExit
                      ? QStringLiteral("ended with exit code %1").arg(m_runtime.exitCode())
                      : QStringLiteral("ended by a signal");
    return QStringLiteral("the trigger was not registered (%1; the runtime %2); its output ends with\n%3\n"
                          "and its errors with\n%4")
        .arg(trigger.socket().state() == QAbstractSocket::ConnectedState
                 ? "connected, no registration request"
                 : "not connected",
             runtime, QString::fromUtf8(outputBytes().right(2000)),
             QString::fromUtf8(m_runtime.readAllStandardError().right(2000)));
}

bool TestMonitorsEndToEnd::pushTrigger(LinkPeer& trigger, int button, quint32 id)
{
    return trigger.sendReliable(id, LinkCommand::ButtonPressed,
                                QStringLiteral("%1:%2:0").arg(TriggerDevice).arg(button).toUtf8()) &&
           trigger.sendReliable(id + 1, LinkCommand::ButtonReleased,
                                QStringLiteral("%1:%2:0").arg(TriggerDevice).arg(button).toUtf8());
}

void TestMonitorsEndToEnd::burstReachesEveryToolAndSparesTheMainline()
{
    PacePanel pace;
    pace.clock.start();
    pace.start();
    QTRY_VERIFY_WITH_TIMEOUT(pace.registered(), 30000);
    ProbePanel probe;
    probe.start(&pace.clock);
    QTRY_VERIFY_WITH_TIMEOUT(probe.registered(), 30000);
    LinkPeer trigger;
    const QString unregistered = registerTrigger(trigger);
    QVERIFY2(unregistered.isEmpty(), qPrintable(unregistered));

    ToolCrowd crowd(ToolCount);
    crowd.start();
    QTRY_COMPARE_WITH_TIMEOUT(crowd.registered(), ToolCount, 60000);
    // Idle tools connected, as between bursts.
    QTest::qWait(1000);

    const qint64 from = pace.clock.elapsed();
    QVERIFY(pushTrigger(trigger, 2, 1));
    QTRY_COMPARE_WITH_TIMEOUT(crowd.complete(MarkerCount), ToolCount, 60000);
    const qint64 to = pace.clock.elapsed();
    // The mainline's pass after the burst, and the probe's push after it.
    QTest::qWait(500);
    probe.stop();
    pace.stop();
    crowd.stop();
    QVERIFY2(crowd.faults().isEmpty(), qPrintable(crowd.faults()));

    // From the last pass before the burst to the first after it.
    std::vector<double> gaps = pace.gaps(from - 500, to + 500);
    QVERIFY2(!gaps.empty(), "no mainline pass around the burst");
    const double widest = *std::max_element(gaps.begin(), gaps.end());
    const qint64 worstAck = probe.worstWithin(from, to);
    qInfo("%d notices to %d tools in %lld ms: widest mainline gap %.0f ms, worst acknowledgement %lld ms",
          MarkerCount, ToolCount, to - from, widest, worstAck);
    // A hand-over per notice and tool took the tools many seconds to work through. The
    // mainline waits for the program's own burst, and for nothing else.
    QVERIFY2(to - from < 10000, qPrintable(QString::number(to - from)));
    QVERIFY2(widest < 3000, qPrintable(QString::number(widest)));
    QVERIFY2(worstAck < 3000, qPrintable(QString::number(worstAck)));
}

void TestMonitorsEndToEnd::toolsThatKeepUpGetEveryNoticeOfASmallBurst()
{
    LinkPeer trigger;
    const QString unregistered = registerTrigger(trigger);
    QVERIFY2(unregistered.isEmpty(), qPrintable(unregistered));
    // One reads all it gets at once; the other, with the smallest window, is busy while the
    // burst comes and reads only then, so the runtime must keep nearly all of it meanwhile.
    Tool fast(30001, "small-");
    Tool late(30002, "small-", true, "127.0.0.2");
    QVERIFY(fast.connectAndRegister());
    QVERIFY(late.connectAndRegister());
    QTRY_VERIFY_WITH_TIMEOUT(output().contains("30001") && output().contains("30002"), 30000);

    // Many more notices than a count would let a queue keep, but only a megabyte or two: well
    // within the bytes the runtime keeps for a tool behind.
    QVERIFY(pushTrigger(trigger, 5, 1));
    const QString last = QStringLiteral("small-%1").arg(SmallBurstCount);
    QElapsedTimer reading, sinceKeepAlive, sinceLook;
    reading.start();
    sinceKeepAlive.start();
    bool burstDone = false, open = true;
    while (open && (fast.last() != SmallBurstCount || late.last() != SmallBurstCount) &&
           reading.elapsed() < 120000) {
        pollfd fds[2] = {{fast.fd(), POLLIN, 0}, {late.fd(), POLLIN, 0}};
        ::poll(fds, burstDone ? 2 : 1, 20);
        open = fast.readAvailable() && (!burstDone || late.readAvailable());
        if (!burstDone && (!sinceLook.isValid() || sinceLook.elapsed() >= 200)) {
            sinceLook.start();
            burstDone = output().contains(last);
        }
        if (sinceKeepAlive.elapsed() >= 2000) {
            sinceKeepAlive.restart();
            QVERIFY(fast.send(frame(LinkCommand::KeepAlive)));
            QVERIFY(late.send(frame(LinkCommand::KeepAlive)));
            QVERIFY(trigger.send(LinkCommand::KeepAlive));
            trigger.received().clear();
        }
    }
    QVERIFY2(open, "the runtime closed a tool");
    for (const Tool* tool : {&fast, &late})
        QVERIFY2(tool->numbered() == SmallBurstCount && tool->first() == 1 && tool->inOrder(),
                 qPrintable(QStringLiteral("%1 notices, %2 to %3, %4")
                                .arg(tool->numbered())
                                .arg(tool->first())
                                .arg(tool->last())
                                .arg(tool->inOrder() ? "in order" : "out of order")));
    // Nothing dropped, so nothing to say about it.
    const QString dropped =
        QCoreApplication::translate("SocketClient", "%1 took its notices too slowly: %2 of "
                                                    "them were dropped");
    const int after = dropped.indexOf("%1") + 2;
    QVERIFY(!output().contains(dropped.mid(after, dropped.indexOf("%2") - after)));
}

void TestMonitorsEndToEnd::toolThatStopsReadingLosesTheOldest()
{
    LinkPeer trigger;
    const QString unregistered = registerTrigger(trigger);
    QVERIFY2(unregistered.isEmpty(), qPrintable(unregistered));
    Tool silent(30001, "big-", true);
    QVERIFY(silent.connectAndRegister());
    // Registered once the runtime said so: it prints its connection notice.
    QTRY_VERIFY_WITH_TIMEOUT(output().contains("30001"), 30000);

    // Far more than the notices kept for a tool (a few MiB), the socket's buffers and the
    // system's together; the tool reads nothing meanwhile.
    QVERIFY(pushTrigger(trigger, 3, 1));
    QVERIFY2(waitForOutput(QStringLiteral("big-%1:").arg(BigCount).toUtf8(), silent), "the burst stalled");

    // Now it reads: the newest notices come, the oldest are gone, the connection stays.
    QString why;
    QVERIFY2(readUntil(silent, BigCount, &why), qPrintable(why));
    QVERIFY2(silent.numbered() < BigCount && !silent.inOrder(),
             qPrintable(QStringLiteral("%1 notices from %2").arg(silent.numbered()).arg(silent.first())));
    QVERIFY(silent.send(frame(LinkCommand::KeepAlive)));

    // Said once, with the count.
    const QString dropped =
        QCoreApplication::translate("SocketClient", "%1 took its notices too slowly: %2 of "
                                                    "them were dropped")
            .arg("127.0.0.1");
    const QString prefix = dropped.left(dropped.indexOf("%2"));
    QTRY_VERIFY_WITH_TIMEOUT(output().contains(prefix), 10000);
    const QString log = output();
    QCOMPARE(log.count(prefix), 1);
    const int count = numberAfter(log.mid(log.indexOf(prefix)).toUtf8(), prefix.toUtf8());
    // Those it missed, give or take the few other notices of the burst's time.
    const int missed = BigCount - silent.numbered();
    QVERIFY2(count >= missed && count <= missed + 20,
             qPrintable(QStringLiteral("%1 dropped, %2 missed").arg(count).arg(missed)));
}

void TestMonitorsEndToEnd::slowToolKeepsItsConnection()
{
    LinkPeer trigger;
    const QString unregistered = registerTrigger(trigger);
    QVERIFY2(unregistered.isEmpty(), qPrintable(unregistered));
    // Reads 512 bytes a second and keeps its connection alive: it falls behind, as a tool on a
    // slow link does. Its system opens its window again only once a good part of its buffer is
    // free, so for many seconds at a time the runtime sees nothing taken.
    Tool slow(30001, "flood-");
    QVERIFY(slow.connectAndRegister());
    // Takes nothing and says nothing, from an address of its own.
    Tool silent(30002, "flood-", false, "127.0.0.2");
    QVERIFY(silent.connectAndRegister());
    QTRY_VERIFY_WITH_TIMEOUT(outputBytes().contains("30001") && outputBytes().contains("30002"), 30000);
    // Whatever the test waits for, the slow tool says it is alive.
    QTimer keepSlowAlive;
    connect(&keepSlowAlive, &QTimer::timeout, this, [&slow] { slow.keepAlive(); });
    keepSlowAlive.start(Tool::KeepAliveMs / 4);

    // A flood of a megabyte of notices a second, for longer than anything could wait for a
    // window to open.
    constexpr qint64 FloodMs = 32000;
    QElapsedTimer flooding;
    flooding.start();
    QElapsedTimer sinceFlood, sinceRead, sinceKeepAlive;
    sinceKeepAlive.start();
    quint32 id = 1;
    bool slowOpen = true;
    while (slowOpen && flooding.elapsed() < FloodMs) {
        if (!sinceFlood.isValid() || sinceFlood.elapsed() >= 1000) {
            sinceFlood.start();
            QVERIFY(pushTrigger(trigger, 4, id));
            id += 2;
        }
        if (!sinceRead.isValid() || sinceRead.elapsed() >= 125) {
            sinceRead.start();
            slowOpen = slow.readSome(64) && slow.open();
        }
        QVERIFY(slow.keepAlive());
        if (sinceKeepAlive.elapsed() >= 2000) {
            sinceKeepAlive.restart();
            QVERIFY(trigger.send(LinkCommand::KeepAlive));
            trigger.received().clear();
        }
        QThread::msleep(20);
    }
    QVERIFY2(slowOpen,
             qPrintable(QStringLiteral("the slow tool was closed after %1 ms").arg(flooding.elapsed())));
    QVERIFY(slow.numbered() > 0);
    // The silent one was closed when its keep-alives did not come: what was sent before the
    // close comes first, then the end.
    QTRY_VERIFY_WITH_TIMEOUT(!silent.readAvailable(), 30000);
    const QByteArray noKeepAlive =
        QCoreApplication::translate("SocketClient", "%1 sent no keep-alive for %2 s: connection closed")
            .arg("127.0.0.2")
            .arg(11)
            .toUtf8();
    QTRY_VERIFY_WITH_TIMEOUT(outputBytes().contains(noKeepAlive), 10000);

    // Now it reads all it can: it catches up with the newest, and the log says how many it lost.
    QString why;
    QVERIFY2(readUntil(slow, FloodCount, &why), qPrintable(why));
    const QByteArray dropped =
        QCoreApplication::translate("SocketClient", "%1 took its notices too slowly: %2 of "
                                                    "them were dropped")
            .arg("127.0.0.1")
            .toUtf8();
    const QByteArray prefix = dropped.left(dropped.indexOf("%2"));
    QTRY_VERIFY_WITH_TIMEOUT(outputBytes().contains(prefix), 30000);
    const QByteArray log = outputBytes();
    QVERIFY2(numberAfter(log.mid(log.indexOf(prefix)), prefix) > 0,
             log.mid(log.indexOf(prefix), 200).constData());
    const QByteArray closed =
        QCoreApplication::translate("SocketClient", "%1 took nothing sent to it for %2 s: "
                                                    "connection closed")
            .arg("127.0.0.1")
            .toUtf8();
    QVERIFY2(!log.contains(closed.left(closed.indexOf("%2"))), "the slow tool counted as taking nothing");
}

void TestMonitorsEndToEnd::orderedEndBesideToolsThatDoNotRead_data()
{
    QTest::addColumn<QByteArray>("order");
    QTest::newRow("reboot order") << QByteArray("reboot");
    QTest::newRow("SIGTERM") << QByteArray("SIGTERM");
}

// 500 tools that never read, their windows full, and four that read slowly, still taking notices
// when the end comes: the runtime ends within its 2 s all the same, giving them up, while a tool
// that reads gets the notice of the end.
//
// What the test holds the runtime to is the deadline it keeps, not the machine's speed: the wait
// for the tools ends 1 s after the order, counted from the order, whatever they do. The steps
// after it (closing 505 connections and joining their threads) take the second left of the 2 s
// on a machine that runs the runtime at all (0.1-0.3 s at load 60-75 on 8 cores), but 1.7-2.5 s
// with 24 busy loops beside a whole test suite: that figure is the bench's (floodload's end
// phase), printed here. A wait counted from its own start instead gives up 2 s or more after the
// order, however fast the machine.
void TestMonitorsEndToEnd::orderedEndBesideToolsThatDoNotRead()
{
    QFETCH(QByteArray, order);
    constexpr int Silent = 500;
    constexpr int Slow = 4;
    LinkPeer trigger;
    const QString unregistered = registerTrigger(trigger);
    QVERIFY2(unregistered.isEmpty(), qPrintable(unregistered));
    LinkPeer reader;
    QVERIFY(registerPeer(reader, "2:30000:Reader:1.0"));
    ToolCrowd slow(Slow, ToolCrowd::Reading::Slowly, 30001);
    slow.start();
    ToolCrowd silent(Silent, ToolCrowd::Reading::Never, 31001);
    silent.start();
    const QString connected =
        QCoreApplication::translate("SocketClient", "Connected with device: %1, version %2, id %3")
            .arg("Tool", "1.0", QString());
    QVERIFY2(waitUntilAtLeast([&] { return outputBytes().count(connected.toUtf8()); }, Silent + Slow),
             "not every tool registered");

    // A hundred kilobytes of notices: the silent tools' windows are full long before, the slow
    // ones take seconds over them, the reader takes them at once.
    QVERIFY(pushTrigger(trigger, 6, 1));
    const QByteArray last = "backlog-" + QByteArray::number(BacklogCount) + ":";
    QVERIFY2(!reader
                  .waitFor([&last](const QByteArray& p) {
                      return LinkPeer::isCommand(p, LinkCommand::Notice) && p.contains(last);
                  })
                  .isEmpty(),
             "the reader did not get the backlog");

    QElapsedTimer sinceOrder;
    sinceOrder.start();
    QByteArray endNotice;
    if (order == "reboot") {
        QVERIFY(reader.send(LinkCommand::TextCommand, "reboot"));
        endNotice = QCoreApplication::translate("SocketClient", "Reboot device").toUtf8();
    } else {
        ::kill(pid_t(m_runtime.processId()), SIGTERM);
        endNotice = QCoreApplication::translate("StopSignals", "%1 received: the runtime ends")
                        .arg("SIGTERM")
                        .toUtf8();
    }
    const QByteArray told = reader.waitFor([&endNotice](const QByteArray& p) {
        return LinkPeer::isCommand(p, LinkCommand::Notice) && p.mid(2) == endNotice;
    });
    QVERIFY2(m_runtime.waitForFinished(60000), "the runtime did not end within 60 s of the order");
    qInfo("the runtime was gone %lld ms after the order, as this side saw it", sinceOrder.elapsed());
    QCOMPARE(m_runtime.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_runtime.exitCode(), 0);
    QVERIFY2(!told.isEmpty(), "the reader did not get the notice of the end");

    const QString log = output();
    const QRegularExpressionMatch tools =
        numbersIn(QCoreApplication::translate("NetworkManager",
                                              "%1 of %2 monitoring tools had not taken their "
                                              "last notices %3 ms after the order to end: given up"))
            .match(log);
    QVERIFY2(tools.hasMatch(), qPrintable(log.right(300)));
    qInfo("%s", qPrintable(tools.captured(0)));
    // The silent ones and perhaps the slow ones; never the reader.
    QCOMPARE(tools.captured("n2").toInt(), Silent + Slow + 1);
    QVERIFY(tools.captured("n1").toInt() >= Silent && tools.captured("n1").toInt() <= Silent + Slow);
    // Given up at the deadline counted from the order: the wait's wake-up may come late on a
    // loaded machine, but not by the second a wait counted from its own start adds.
    QVERIFY2(tools.captured("n3").toInt() < 2000, qPrintable(tools.captured(0)));
    const QRegularExpressionMatch took =
        numbersIn(QCoreApplication::translate("MainApplication", "Ended in order %1 ms after the order"))
            .match(log);
    QVERIFY2(took.hasMatch(), qPrintable(log.right(300)));
    qInfo("%s", qPrintable(took.captured(0)));
}

QTEST_GUILESS_MAIN(TestMonitorsEndToEnd)
#include "tst_monitorsend2end.moc"
