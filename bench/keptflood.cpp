// keptflood: one panel pushing at a handler that writes fifty members of kept variables.
//
//   tests/isolate build-bench/keptflood [--rate 100] [--seconds 5] [--old DIR]
//
// Generates a program whose BUTTON_EVENT sets five members of each of ten PERSISTENT zones (fifty
// member writes) and answers with a level carrying its count of pushes, and whose mainline sends
// another level on every pass; compiles it with ycc and runs it in yvcontrol (it binds TCP 6139:
// run this only inside tests/isolate). One panel pushes and releases `rate` times a second for
// `seconds` seconds. Prints the mainline's passes during the flood, the pushes handled by then and
// within 5 s after, the writes of the store (counted as the runtime puts it in place) and the
// bytes they held, and what the runtime wrote in all (/proc/PID/io). Then a quiet program that
// changes one kept value a second runs 10 s, and its store writes are counted.
//
// With --old DIR the same is measured first with the ycc and yvcontrol in DIR (a build before a
// change), then with those beside keptflood, and the ratios new / old are printed.

#include "benchruntime.h"
#include "link/linkframe.h"
#include "link/linkframebuffer.h"
#include "link/linkframeparser.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTcpSocket>

#include <cstdio>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {
constexpr quint16 LinkPort = 6139;
constexpr int Panel = 10001;
constexpr int Channel = 5;
constexpr int CountLevel = 1;
constexpr int PassLevel = 2;
constexpr int AfterMs = 5000;

const char* FloodProgram = R"(PROGRAM_NAME = 'Kept flood'
DEFINE_DEVICE
PANEL = 10001:1:0
DEFINE_TYPE
STRUCTURE ZONE
{
    INTEGER VOL
    INTEGER MUTE
    CHAR NAME[8]
    LONG STAMP
    INTEGER SOURCE
}
DEFINE_VARIABLE
PERSISTENT ZONE ZONES[10]
LONG PUSHES
LONG PASSES
INTEGER I
DEFINE_EVENT
BUTTON_EVENT [PANEL, 5]
{
    PUSH:
    {
        PUSHES = PUSHES + 1
        FOR (I = 1; I <= 10; I++)
        {
            ZONES[I].VOL = PUSHES % 100
            ZONES[I].MUTE = PUSHES % 2
            ZONES[I].NAME = ITOA(PUSHES)
            ZONES[I].STAMP = PUSHES * 1000 + I
            ZONES[I].SOURCE = I
        }
        SEND_LEVEL PANEL, 1, PUSHES
    }
}
DEFINE_PROGRAM
PASSES = PASSES + 1
SEND_LEVEL PANEL, 2, PASSES % 200
)";

const char* QuietProgram = R"(PROGRAM_NAME = 'Kept tick'
DEFINE_VARIABLE
PERSISTENT LONG TICKS
DEFINE_PROGRAM
WAIT 10 'tick'
{
    TICKS = TICKS + 1
}
)";

// Places of the stores in the data folder (a link or a rename into it), and the bytes each held.
class StoreWatch
{
public:
    explicit StoreWatch(const QString& folder)
        : m_folder(folder), m_watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        QDir().mkpath(folder);
        inotify_add_watch(m_watch, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO);
    }
    ~StoreWatch() { close(m_watch); }
    void take()
    {
        alignas(inotify_event) char buffer[4096];
        ssize_t size = 0;
        while ((size = read(m_watch, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const QString name = event->len ? QFile::decodeName(event->name) : QString();
                if (name == QLatin1String("persistent") || name == QLatin1String("nonvolatile")) {
                    ++writes;
                    bytes += QFileInfo(m_folder + "/" + name).size();
                }
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }
    int writes = 0;
    qint64 bytes = 0;

private:
    QString m_folder;
    int m_watch;
};

// wchar (everything written) and write_bytes (what reached the storage layer) of a process.
QPair<qint64, qint64> processWrites(qint64 pid)
{
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    qint64 wchar = -1;
    qint64 written = -1;
    if (io.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : io.readAll().split('\n')) {
            if (line.startsWith("wchar:"))
                wchar = line.mid(6).trimmed().toLongLong();
            else if (line.startsWith("write_bytes:"))
                written = line.mid(12).trimmed().toLongLong();
        }
    }
    return {wchar, written};
}

// Compiles and starts a program with the ycc and yvcontrol of `bin`, in a sandbox of its own.
bool start(const QString& bin, const QTemporaryDir& work, const char* program, QProcess& runtime)
{
    return startRuntime(work, QStringLiteral("p"), program, runtime, QString(), bin);
}

// The panel: registers, pushes and releases, acknowledges what the runtime sends reliably and
// notes the levels.
class FloodPanel
{
public:
    FloodPanel()
        : m_parser(LinkFrame::TcpPayloadBound, [this](const QByteArray& f, int l) { onFrame(f, l); }),
          m_out(64)
    {
    }
    bool connectAndRegister()
    {
        for (int attempt = 0; attempt < 200; ++attempt) {
            m_socket.connectToHost(QHostAddress::LocalHost, LinkPort);
            if (m_socket.waitForConnected(500))
                break;
            m_socket.abort();
            QThread::msleep(100);
        }
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            return false;
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        send(31, QByteArray::number(1) + ":" + QByteArray::number(Panel) + ":Flood:1.0");
        return true;
    }
    void push()
    {
        const QByteArray button = QByteArray::number(Panel) + ":" + QByteArray::number(Channel) + ":0";
        sendReliable(++m_id, 42, button);
        sendReliable(++m_id, 43, button);
    }
    // Reads what came for up to `ms`.
    void pump(int ms)
    {
        if (m_socket.bytesAvailable() > 0 || m_socket.waitForReadyRead(ms))
            m_parser.feed(m_socket.readAll());
    }
    qint64 handled = 0;
    int passes = 0;

private:
    void onFrame(const QByteArray& frame, int length)
    {
        const quint8 command = quint8(frame.at(0));
        if (command == 29 && length > 5) {
            const QList<QByteArray> parts = frame.mid(5, length - 5).split(':');
            if (parts.value(0).toInt() == CountLevel)
                handled = std::max(handled, parts.value(1).toLongLong());
            else if (parts.value(0).toInt() == PassLevel)
                ++passes;
        }
        if (command != LinkFrame::AcknowledgementCommand && command != 25 && length >= 5) {
            m_out.setAcknowledgementFrame(frame.constData() + 1);
            m_socket.write(m_out.frameData(), m_out.frameSize());
        }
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

    QTcpSocket m_socket;
    LinkFrameParser m_parser;
    LinkFrameBuffer m_out;
    quint32 m_id = 0;
};

struct Figures
{
    int passes = 0;
    int pushes = 0;
    qint64 handledInFlood = 0;
    qint64 handledAfter = 0;
    int writes = 0;
    qint64 storeBytes = 0;
    qint64 wchar = 0;
    qint64 writeBytes = 0;
    int quietWrites = 0;
};

bool measure(const QString& bin, int rate, int seconds, Figures* figures)
{
    {
        QTemporaryDir work;
        QProcess runtime;
        StoreWatch stores(work.filePath("data/yelvant/master"));
        if (!start(bin, work, FloodProgram, runtime))
            return false;
        FloodPanel panel;
        if (!panel.connectAndRegister()) {
            std::fprintf(stderr, "the panel could not register\n");
            return false;
        }
        // Settled: the mainline's levels come.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 2000)
            panel.pump(50);
        stores.take();
        const int writesBefore = stores.writes;
        const qint64 bytesBefore = stores.bytes;
        const QPair<qint64, qint64> ioBefore = processWrites(runtime.processId());
        const int passesBefore = panel.passes;
        QElapsedTimer clock;
        clock.start();
        const qint64 floodNs = qint64(seconds) * 1000000000;
        const qint64 stepNs = 1000000000 / std::max(1, rate);
        while (clock.nsecsElapsed() < floodNs) {
            if (clock.nsecsElapsed() >= figures->pushes * stepNs) {
                panel.push();
                ++figures->pushes;
            }
            panel.pump(1);
        }
        figures->passes = panel.passes - passesBefore;
        figures->handledInFlood = panel.handled;
        QDeadlineTimer after(AfterMs);
        while (!after.hasExpired() && panel.handled < figures->pushes)
            panel.pump(20);
        figures->handledAfter = panel.handled;
        stores.take();
        figures->writes = stores.writes - writesBefore;
        figures->storeBytes = stores.bytes - bytesBefore;
        const QPair<qint64, qint64> ioAfter = processWrites(runtime.processId());
        figures->wchar = ioAfter.first - ioBefore.first;
        figures->writeBytes = ioAfter.second - ioBefore.second;
        runtime.kill();
        runtime.waitForFinished(10000);
    }
    QTemporaryDir work;
    QProcess runtime;
    StoreWatch stores(work.filePath("data/yelvant/master"));
    if (!start(bin, work, QuietProgram, runtime))
        return false;
    QThread::sleep(10);
    stores.take();
    figures->quietWrites = stores.writes;
    runtime.kill();
    runtime.waitForFinished(10000);
    return true;
}

double mib(qint64 bytes)
{
    return bytes / 1048576.0;
}

void print(const char* label, const Figures& f, int seconds)
{
    std::printf("%s: %d mainline passes in the %d s flood; pushes handled %lld of %d by its end, %lld within "
                "%d s after; %d store writes holding %.2f MiB; written in all %.2f MiB (wchar), %.2f MiB "
                "(write_bytes); one kept value a second: %d store writes in 10 s\n",
                label, f.passes, seconds, f.handledInFlood, f.pushes, f.handledAfter, AfterMs / 1000,
                f.writes, mib(f.storeBytes), mib(f.wchar), mib(f.writeBytes), f.quietWrites);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int rate = 100;
    int seconds = 5;
    QString old;
    QStringList args = app.arguments();
    const int oldAt = args.indexOf("--old");
    if (oldAt > 0) {
        old = args.value(oldAt + 1);
        args.removeAt(oldAt);
        args.removeAt(oldAt);
    }
    if ((oldAt > 0 && old.isEmpty()) || !readIntOptions(args, {{"--rate", &rate}, {"--seconds", &seconds}}) ||
        rate <= 0 || seconds <= 0) {
        std::fprintf(stderr, "usage: keptflood [--rate 100] [--seconds 5] [--old DIR]\n");
        return 2;
    }
    Figures before;
    if (!old.isEmpty()) {
        if (!measure(old, rate, seconds, &before))
            return 1;
        print("old", before, seconds);
    }
    Figures now;
    if (!measure(QCoreApplication::applicationDirPath(), rate, seconds, &now))
        return 1;
    print("new", now, seconds);
    if (!old.isEmpty())
        std::printf(
            "new / old: passes %.2f, handled within %d s after %.2f, store bytes %.3f, written %.3f\n",
            double(now.passes) / std::max(1, before.passes), AfterMs / 1000,
            double(now.handledAfter) / std::max<qint64>(1, before.handledAfter),
            double(now.storeBytes) / std::max<qint64>(1, before.storeBytes),
            double(now.wchar) / std::max<qint64>(1, before.wchar));
    return 0;
}
