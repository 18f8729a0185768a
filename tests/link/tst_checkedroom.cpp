// A room under ThreadSanitizer, with the options CI runs it with: checkedroom.yts compiled by ycc
// runs in the checker's build of yvcontrol while every path that crosses threads is busy at
// once: twenty panels hear an exclusive group switched on every pass, kept variables and log
// lines are written by their threads, the program talks over its TCP, UDP and WebSocket peers
// and to itself, a tool speaks on the serial line (a pseudo-terminal), and web pages are fetched
// by clients that come and go or read slowly. Then the program's thread is held while panels,
// peers and the serial line flood it, and let go; then SIGTERM, given again and again, ends the
// runtime in order. The checker ends the runtime at its first report: any report fails the test,
// as does any end but a clean one.

#include "link/linkcommands.h"
#include "link/linkframebuffer.h"
#include "tests/common/checkedruntime.h"
#include "tests/common/floodpanel.h"
#include "tests/common/linkpeer.h"
#include "tests/common/pseudoterminal.h"
#include "tests/common/runtimepeer.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QSettings>
#include <QUdpSocket>
#include <QWebSocket>

#include <atomic>
#include <csignal>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr quint16 TcpPort = 17010;
constexpr quint16 UdpPort = 17011;
constexpr quint16 WebSocketPort = 17012;
constexpr quint16 WebPort = 80;
constexpr int Panels = 20;
constexpr int FloodPanels = 4;
// How long the program runs busy before it is held, and how long it is flooded while held.
constexpr int BusyMs = 8000;
constexpr int HeldMs = 3000;
// A wait fails only when nothing new came for this long.
constexpr int StallMs = 60000;

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool isDeviceCommand(const QByteArray& payload, const QByteArray& text)
{
    return LinkPeer::isCommand(payload, LinkCommand::DeviceCommand) &&
           LinkPeer::reliableText(payload) == text;
}

// Until `done` holds, with the event loop running; false once `progress` stayed the same for
// StallMs or the runtime ended.
bool waitWhileProgressing(const std::function<bool()>& done, const std::function<qint64()>& progress,
                          const QProcess& runtime)
{
    QElapsedTimer still;
    still.start();
    qint64 last = progress();
    while (!done()) {
        if (runtime.state() != QProcess::Running || still.elapsed() > StallMs)
            return false;
        QTest::qWait(20);
        const qint64 now = progress();
        if (now != last) {
            last = now;
            still.restart();
        }
    }
    return true;
}

// Panels of device 10001 and a monitoring tool, in a thread of their own: they read all they
// are sent and say they are alive, until ended.
class PanelCrowd
{
public:
    ~PanelCrowd() { end(); }
    void start()
    {
        m_thread = std::thread([this] { run(); });
    }
    void end()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int registered() const { return m_registered; }
    qint64 bytes() const { return m_bytes; }

private:
    void run()
    {
        std::vector<std::unique_ptr<LinkPeer>> peers;
        for (int i = 0; i <= Panels && !m_stop; ++i) {
            auto peer = std::make_unique<LinkPeer>();
            const QByteArray registration = i < Panels ? "1:10001:Panel:1.0" : "2:10050:Tool:1.0";
            if (!registerPeer(*peer, registration))
                return;
            peers.push_back(std::move(peer));
            ++m_registered;
        }
        QElapsedTimer keepAlive;
        keepAlive.start();
        while (!m_stop) {
            for (const auto& peer : peers) {
                peer->socket().waitForReadyRead(1);
                m_bytes += peer->socket().readAll().size();
            }
            if (keepAlive.elapsed() > 1000) {
                for (const auto& peer : peers)
                    peer->send(LinkCommand::KeepAlive);
                keepAlive.restart();
            }
        }
    }

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_registered{0};
    std::atomic<qint64> m_bytes{0};
};

// Web clients in a thread of their own: each comes, asks for the large page and then reads it
// whole, reads a little and leaves, leaves at once, or stays without reading (the slowest few
// kept open, the oldest of them leaving for the next).
class WebChurn
{
public:
    ~WebChurn() { end(); }
    void start()
    {
        m_thread = std::thread([this] { run(); });
    }
    void end()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int whole() const { return m_whole; }
    // The most of the large page one client has read so far: grows while pages come, however
    // slowly, and stops where a server that cuts them all cuts them.
    qint64 mostOfOnePage() const { return m_most; }

private:
    static int connected()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(WebPort);
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    // Reads up to `limit` bytes, until nothing came for `quietMs`; the bytes read.
    qint64 readFor(int fd, int quietMs, qint64 limit)
    {
        char buffer[65536];
        qint64 got = 0;
        QElapsedTimer quiet;
        quiet.start();
        while (got < limit && quiet.elapsed() < quietMs) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
            if (count <= 0)
                break;
            got += count;
            if (limit == LargePage && got > m_most)
                m_most = got;
            quiet.restart();
        }
        return got;
    }

    void run()
    {
        static const char request[] = "GET /large.bin HTTP/1.1\r\nHost: room\r\n\r\n";
        std::deque<int> slow;
        for (int n = 0; !m_stop; ++n) {
            const int fd = connected();
            if (fd < 0) {
                QThread::msleep(20);
                continue;
            }
            if (::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) < 0) {
                ::close(fd);
                continue;
            }
            switch (n % 4) {
            case 0:
                if (readFor(fd, 5000, LargePage) >= LargePage)
                    ++m_whole;
                ::close(fd);
                break;
            case 1:
                readFor(fd, 20, 4096);
                ::close(fd);
                break;
            case 2:
                ::close(fd);
                break;
            default:
                slow.push_back(fd);
                if (slow.size() > 16) {
                    ::close(slow.front());
                    slow.pop_front();
                }
                break;
            }
            QThread::msleep(10);
        }
        for (int fd : slow)
            ::close(fd);
    }

public:
    static constexpr qint64 LargePage = 512 * 1024;

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_whole{0};
    std::atomic<qint64> m_most{0};
};

// The PC tool's end of the serial configuration line: a pseudo-terminal whose far end the
// runtime opens. It writes text commands and reads the answers away.
class SerialTool
{
public:
    SerialTool() { m_fd = openRawPseudoTerminal(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, &m_farEnd); }
    ~SerialTool()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    QString farEnd() const { return m_farEnd; }
    void text(const QByteArray& command)
    {
        LinkFrameBuffer buffer(64);
        buffer.setFrame(LinkCommand::TextCommand, command);
        buffer.seal();
        const QByteArray frame = buffer.frame();
        if (::write(m_fd, frame.constData(), size_t(frame.size())) < 0)
            return;
    }
    // The bytes answered so far.
    qint64 pump()
    {
        char chunk[16384];
        ssize_t count;
        while ((count = ::read(m_fd, chunk, sizeof chunk)) > 0)
            m_answered += count;
        return m_answered;
    }

private:
    int m_fd;
    QString m_farEnd;
    qint64 m_answered = 0;
};

} // namespace

class TestCheckedRoom : public QObject
{
    Q_OBJECT
private slots:
    void roomRunsCleanUnderTheChecker();
};

void TestCheckedRoom::roomRunsCleanUnderTheChecker()
{
#if !defined(__SANITIZE_THREAD__)
    QSKIP("meaningful only in the ThreadSanitizer build");
#endif
    RuntimeSandbox sandbox;
    const QString failure =
        installProgram(sandbox, readFile(QStringLiteral(YV_SOURCE_DIR "/tests/fixtures/checkedroom.yts")));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString web = sandbox.dataFolder() + "/web";
    QVERIFY(QDir().mkpath(web));
    QFile large(web + "/large.bin");
    QVERIFY(large.open(QIODevice::WriteOnly));
    QVERIFY(large.write(QByteArray(WebChurn::LargePage, 'w')) == WebChurn::LargePage);
    large.close();
    SerialTool serial;
    QVERIFY(!serial.farEnd().isEmpty());
    QVERIFY(QDir().mkpath(sandbox.path("config/yelvant")));
    QSettings(sandbox.path("config/yelvant/master.conf"), QSettings::IniFormat)
        .setValue("serialport", serial.farEnd());

    QProcess runtime;
    sandbox.prepare(runtime);
    runtime.setProcessEnvironment(checkerEnvironment(runtime.processEnvironment()));
    // The log storm goes to a file, so that the runtime never waits for the test to read it.
    const QString console = sandbox.path("console.log");
    runtime.setProcessChannelMode(QProcess::MergedChannels);
    runtime.setStandardOutputFile(console);
    runtime.start(QStringLiteral(YVCONTROL_PATH), QStringList());
    QVERIFY(runtime.waitForStarted(30000));
    const auto alive = [&runtime] { return runtime.state() == QProcess::Running; };
    // The checker's whole report when there is one, else the end of the log.
    const auto tail = [&console] {
        const QByteArray log = readFile(console);
        const int report = log.indexOf("WARNING: ThreadSanitizer");
        return QString::fromUtf8(report >= 0 ? log.mid(report, 20000) : log.right(6000));
    };
    PanelCrowd crowd;
    WebChurn churn;
    std::vector<std::unique_ptr<FloodPanel>> floods;
    const auto end = qScopeGuard([&] {
        for (auto& flood : floods)
            flood->end();
        churn.end();
        crowd.end();
        if (QTest::currentTestFailed()) {
            runtime.waitForFinished(2000);
            qWarning().noquote() << tail();
        }
        runtime.kill();
        runtime.waitForFinished(30000);
    });

    // The controlling panel, then the crowd of panels that hear the group.
    LinkPeer panel;
    QVERIFY2(registerPeer(panel, "1:10001:Control:1.0"), qPrintable(tail()));
    crowd.start();
    QTcpSocket tcp;
    QVERIFY2(connectWhenListening(tcp, TcpPort), qPrintable(tail()));
    QUdpSocket udp;
    QVERIFY(udp.bind(QHostAddress(QHostAddress::LocalHost), 0));
    QWebSocket ws;
    QByteArray wsGot;
    connect(&ws, &QWebSocket::textMessageReceived, &ws,
            [&wsGot](const QString& text) { wsGot += text.toUtf8(); });
    connect(&ws, &QWebSocket::binaryMessageReceived, &ws,
            [&wsGot](const QByteArray& data) { wsGot += data; });
    // The start section opens the WebSocket server after the TCP one: asked again until it listens.
    const QUrl wsUrl(QStringLiteral("ws://127.0.0.1:%1").arg(WebSocketPort));
    QElapsedTimer wsWait;
    wsWait.start();
    while (ws.state() != QAbstractSocket::ConnectedState && alive() && wsWait.elapsed() < StallMs) {
        if (ws.state() == QAbstractSocket::UnconnectedState)
            ws.open(wsUrl);
        QTest::qWait(100);
    }
    QVERIFY2(ws.state() == QAbstractSocket::ConnectedState, qPrintable(tail()));
    QVERIFY2(waitWhileProgressing([&] { return crowd.registered() == Panels + 1; },
                                  [&] { return qint64(crowd.registered()); }, runtime),
             qPrintable(tail()));
    QVERIFY2(alive(), qPrintable(tail()));
    churn.start();

    QByteArray tcpGot, udpGot;
    const auto gather = [&] {
        tcpGot += tcp.readAll();
        while (udp.hasPendingDatagrams()) {
            QByteArray datagram(int(udp.pendingDatagramSize()), Qt::Uninitialized);
            udp.readDatagram(datagram.data(), datagram.size());
            udpGot += datagram;
        }
        panel.waitFor([](const QByteArray&) { return false; }, 0);
        panel.received().clear();
        serial.pump();
    };
    const auto talk = [&](const QByteArray& text) {
        tcp.write(text);
        udp.writeDatagram(text, QHostAddress::LocalHost, UdpPort);
        ws.sendTextMessage(QString::fromLatin1(text));
    };
    // Until each peer's answer holding `token` came back (the program may take several texts as
    // one); UDP's is asked again, as datagrams may go.
    const auto answered = [&](const QByteArray& token) {
        QElapsedTimer again;
        again.start();
        return waitWhileProgressing(
            [&] {
                gather();
                if (!udpGot.contains(token) && again.elapsed() > 500) {
                    udp.writeDatagram(token, QHostAddress(QHostAddress::LocalHost), UdpPort);
                    again.restart();
                }
                return tcpGot.contains(token) && udpGot.contains(token) && wsGot.contains(token);
            },
            [&] { return tcpGot.size() + udpGot.size() + wsGot.size(); }, runtime);
    };

    // Busy: all of it at once, the log storm now and then.
    quint32 id = 0;
    QElapsedTimer busy;
    busy.start();
    for (int round = 0; busy.elapsed() < BusyMs; ++round) {
        const QByteArray text = "<r" + QByteArray::number(round) + ">";
        talk(text);
        serial.text("querysysnum");
        if (round % 5 == 0) {
            QVERIFY(panel.sendReliable(++id, LinkCommand::ButtonPressed, "10001:22:0"));
            QVERIFY(panel.sendReliable(++id, LinkCommand::ButtonReleased, "10001:22:0"));
        }
        QVERIFY2(answered(text), qPrintable(tail()));
    }
    // Some client of the churn took the large page whole (its bytes come slowly on a busy machine).
    QVERIFY2(waitWhileProgressing([&] { return churn.whole() > 0; }, [&] { return churn.mostOfOnePage(); },
                                  runtime),
             qPrintable(tail()));

    // Held: the program's thread waits for the gate while panels, peers and the line flood it.
    QVERIFY(panel.sendReliable(++id, LinkCommand::ButtonPressed, "10001:20:0"));
    QVERIFY2(
        !panel.waitFor([](const QByteArray& p) { return isDeviceCommand(p, "HELD"); }, StallMs).isEmpty(),
        qPrintable(tail()));
    for (int i = 0; i < FloodPanels; ++i) {
        floods.push_back(std::make_unique<FloodPanel>(10002));
        floods.back()->start();
    }
    QElapsedTimer held;
    held.start();
    for (int n = 0; held.elapsed() < HeldMs; ++n) {
        talk("<h" + QByteArray::number(n) + ">");
        serial.text("setsysnum" + QByteArray::number(2 + n % 50));
        gather();
        QTest::qWait(5);
    }
    for (auto& flood : floods)
        flood->stopFlooding();
    QVERIFY(QFile(sandbox.path("cwd/gate")).open(QIODevice::WriteOnly));
    // The group's lists of the flood come to the panels before it: the controlling panel's own
    // bytes are the progress (the crowd's would go on after it was closed).
    bool going = false;
    QVERIFY2(waitWhileProgressing(
                 [&] {
                     going =
                         going ||
                         !panel.waitFor([](const QByteArray& p) { return isDeviceCommand(p, "GOING"); }, 20)
                              .isEmpty();
                     panel.received().clear();
                     return going;
                 },
                 [&] { return panel.bytesReceived(); }, runtime),
             qPrintable(tail()));
    QVERIFY(panel.sendReliable(++id, LinkCommand::ButtonReleased, "10001:20:0"));
    // What was held is handled: each flooding panel hears its last push handled, and the
    // peers answer what came after the flood.
    const auto handled = [&] {
        qint64 sum = 0;
        for (const auto& flood : floods)
            sum += flood->handled();
        return sum;
    };
    QVERIFY2(waitWhileProgressing(
                 [&] {
                     gather();
                     return std::all_of(floods.begin(), floods.end(), [](const auto& flood) {
                         return flood->registered() && flood->handled() > 0;
                     });
                 },
                 handled, runtime),
             qPrintable(tail()));
    talk("<last>");
    QVERIFY2(answered("<last>"), qPrintable(tail()));

    // SIGTERM while all of it goes on, and again every 5 ms until the runtime has ended.
    for (auto& flood : floods)
        flood->startFlooding();
    QTest::qWait(500);
    QVERIFY2(alive(), qPrintable(tail()));
    const pid_t pid = pid_t(runtime.processId());
    QElapsedTimer ending;
    ending.start();
    while (!runtime.waitForFinished(5) && ending.elapsed() < StallMs)
        ::kill(pid, SIGTERM);
    QVERIFY2(runtime.state() == QProcess::NotRunning, "the runtime did not end");
    const QByteArray log = readFile(console);
    QVERIFY2(!log.contains("ThreadSanitizer"), qPrintable(tail()));
    QVERIFY2(runtime.exitStatus() == QProcess::NormalExit, qPrintable(tail()));
    QCOMPARE(runtime.exitCode(), 0);
    // The ordered end wrote the last kept values.
    QVERIFY(QFile::exists(sandbox.dataFolder() + "/persistent"));
}

QTEST_GUILESS_MAIN(TestCheckedRoom)
#include "tst_checkedroom.moc"
