// linkload: many simulated panels against one runtime over the controller link.
//
//   tests/isolate build/linkload [--panels N] [--seconds S] [--rate R]
//
// Generates a program with one BUTTON_EVENT per panel (push: a level with the panel's own push
// count, then ON; release: OFF), compiles it with ycc, runs yvcontrol (it binds TCP 6139, so
// run this only inside tests/isolate), and lets every panel push and release R times a second.
// Prints push-to-acknowledgement and push-to-feedback latencies, pushes whose level never came
// or came twice, and the runtime's CPU time and peak memory.

#include "link/linkframe.h"
#include "link/linkframebuffer.h"
#include "link/linkframeparser.h"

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
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {
constexpr quint16 LinkPort = 6139;
constexpr int FirstDevice = 10001;
constexpr int Channel = 5;

QByteArray generatedProgram(int panels)
{
    QByteArray source = "PROGRAM_NAME = 'link load'\nDEFINE_DEVICE\n";
    for (int i = 0; i < panels; ++i)
        source += QStringLiteral("P%1 = %2:1:0\n").arg(i).arg(FirstDevice + i).toUtf8();
    source += "DEFINE_VARIABLE\n";
    for (int i = 0; i < panels; ++i)
        source += QStringLiteral("INTEGER COUNT%1\n").arg(i).toUtf8();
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
    return source;
}

struct Latencies
{
    std::vector<double> ms;
    void add(qint64 ns) { ms.push_back(ns / 1e6); }
    double at(double q)
    {
        if (ms.empty())
            return 0;
        std::sort(ms.begin(), ms.end());
        return ms[std::min(ms.size() - 1, size_t(q * (ms.size() - 1) + 0.5))];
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
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { m_parser.feed(m_socket.readAll()); });
    }

    bool connectAndRegister()
    {
        m_socket.connectToHost(QHostAddress::LocalHost, LinkPort);
        if (!m_socket.waitForConnected(5000))
            return false;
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
                    m_acks->add(m_clock->nsecsElapsed() - push->sentNs);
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
            if (n >= 1 && n <= int(m_pushes.size())) {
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

QString beside(const QString& name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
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
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--panels")
            panels = args[i + 1].toInt();
        else if (args[i] == "--seconds")
            seconds = args[i + 1].toInt();
        else if (args[i] == "--rate")
            rate = args[i + 1].toInt();
    }
    if (panels < 1 || seconds < 1 || rate < 1) {
        std::fprintf(stderr, "usage: linkload [--panels N] [--seconds S] [--rate R]\n");
        return 2;
    }

    QTemporaryDir work;
    const QString home = work.filePath("home");
    for (const char* sub : {"home", "config", "data", "tmp"})
        QDir(work.path()).mkpath(sub);
    QFile source(work.filePath("load.yts"));
    if (!source.open(QIODevice::WriteOnly) || source.write(generatedProgram(panels)) < 0)
        return 1;
    source.close();
    QProcess ycc;
    ycc.setWorkingDirectory(work.path());
    ycc.start(beside("ycc"), {"load.yts"});
    if (!ycc.waitForFinished(120000) || ycc.exitCode() != 0) {
        std::fprintf(stderr, "ycc failed: %s\n", ycc.readAll().constData());
        return 1;
    }
    const QString dataFolder = work.filePath("data/yelvant/master");
    QDir().mkpath(dataFolder);
    QFile::copy(work.filePath("load.yobj"), dataFolder + "/program.yobj");

    QProcess runtime;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", work.filePath("config"));
    env.insert("XDG_DATA_HOME", work.filePath("data"));
    env.insert("TMPDIR", work.filePath("tmp"));
    runtime.setProcessEnvironment(env);
    runtime.setWorkingDirectory(work.path());
    runtime.setStandardOutputFile(QProcess::nullDevice());
    runtime.setStandardErrorFile(QProcess::nullDevice());
    runtime.start(beside("yvcontrol"), QStringList());
    if (!runtime.waitForStarted(10000))
        return 1;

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
