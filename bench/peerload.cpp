// peerload: many TCP clients against a program's own TCP servers, beside a plain echo server.
//
//   tests/isolate build/peerload [--clients N] [--seconds S] [--rate R] [--rounds K]
//
// Generates a program that opens one TCP server per client (device 0:100+i:0, TCP port
// 17100+i) whose STRING handler sends what it got back to its device, compiles it with ycc and
// runs it in yvcontrol (which binds TCP 6139: run this only inside tests/isolate). Each client
// sends a short numbered line R times a second; the round trip is taken from the send to the
// line's return. The peer, measured in the same run and interleaved round by round, is a plain
// Qt echo server in a thread of this process on the same ports (17400+i), answering at once.

#include "benchruntime.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int RuntimeBase = 17100;
constexpr int EchoBase = 17400;

struct Latencies
{
    std::vector<double> ms;
    double at(double q)
    {
        if (ms.empty())
            return 0;
        std::sort(ms.begin(), ms.end());
        return ms[std::min(ms.size() - 1, size_t(q * (ms.size() - 1) + 0.5))];
    }
};

QByteArray generatedProgram(int clients)
{
    QByteArray text = "DEFINE_DEVICE\n";
    for (int i = 0; i < clients; ++i)
        text += QByteArray("S") + QByteArray::number(i) + " = 0:" + QByteArray::number(100 + i) + ":0\n";
    text += "\nDEFINE_START\n";
    for (int i = 0; i < clients; ++i)
        text += "ip_server_open(" + QByteArray::number(100 + i) + ", " + QByteArray::number(RuntimeBase + i) +
                ", ip_tcp)\n";
    text += "\nDEFINE_EVENT\n";
    for (int i = 0; i < clients; ++i)
        text += "DATA_EVENT [S" + QByteArray::number(i) + "]\n{\n    STRING: SEND_STRING S" +
                QByteArray::number(i) + ", DATA.TEXT\n}\n";
    return text;
}

// Answers every connection with what it sent, at once.
class EchoServer : public QTcpServer
{
public:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->write(socket->readAll()); });
    }
};

class Client : public QObject
{
public:
    Client(QElapsedTimer* clock, Latencies* latencies) : m_clock(clock), m_latencies(latencies)
    {
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { onData(); });
    }
    bool connectTo(quint16 port)
    {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!m_socket.waitForConnected(2000))
            return false;
        // Only a connected socket takes options.
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return true;
    }
    void send()
    {
        m_sentAt.push_back(m_clock->nsecsElapsed());
        m_socket.write("seq" + QByteArray::number(qulonglong(m_sentAt.size() - 1)) + '\n');
    }
    int sent() const { return int(m_sentAt.size()); }
    int answered() const { return m_answered; }

private:
    void onData()
    {
        m_pending += m_socket.readAll();
        int end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            bool ok = false;
            const qulonglong seq = line.mid(3).toULongLong(&ok);
            if (!ok || seq >= m_sentAt.size())
                continue;
            m_latencies->ms.push_back((m_clock->nsecsElapsed() - m_sentAt[seq]) / 1e6);
            ++m_answered;
        }
    }

    QTcpSocket m_socket;
    QElapsedTimer* m_clock;
    Latencies* m_latencies;
    std::vector<qint64> m_sentAt;
    QByteArray m_pending;
    int m_answered = 0;
};

struct Round
{
    Latencies latencies;
    int sent = 0;
    int answered = 0;
};

// One round of `clients` clients on ports base..base+clients-1.
bool runRound(QCoreApplication& app, int clients, int base, int seconds, int rate, Round* round)
{
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<Client>> all;
    for (int i = 0; i < clients; ++i) {
        all.push_back(std::make_unique<Client>(&clock, &round->latencies));
        bool connected = false;
        for (int attempt = 0; attempt < 100 && !connected; ++attempt) {
            connected = all.back()->connectTo(quint16(base + i));
            if (!connected)
                QThread::msleep(50);
        }
        if (!connected) {
            std::fprintf(stderr, "client %d could not connect to port %d\n", i, base + i);
            return false;
        }
    }
    const int periodMs = 1000 / rate;
    std::vector<std::unique_ptr<QTimer>> timers;
    for (int i = 0; i < clients; ++i) {
        Client* client = all[size_t(i)].get();
        auto timer = std::make_unique<QTimer>();
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(periodMs);
        QObject::connect(timer.get(), &QTimer::timeout, client, [client] { client->send(); });
        QTimer::singleShot(i * periodMs / clients, Qt::PreciseTimer, timer.get(),
                           [t = timer.get()] { t->start(); });
        timers.push_back(std::move(timer));
    }
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < seconds * 1000)
        app.processEvents(QEventLoop::AllEvents, 50);
    for (auto& timer : timers)
        timer->stop();
    QElapsedTimer drain;
    drain.start();
    while (drain.elapsed() < 1000)
        app.processEvents(QEventLoop::AllEvents, 50);
    for (const auto& client : all) {
        round->sent += client->sent();
        round->answered += client->answered();
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    int clients = 100;
    int seconds = 10;
    int rate = 10;
    int rounds = 3;
    const bool read = readIntOptions(
        app.arguments(),
        {{"--clients", &clients}, {"--seconds", &seconds}, {"--rate", &rate}, {"--rounds", &rounds}});
    if (!read || clients < 1 || clients > 300 || seconds < 1 || rate < 1 || rounds < 1) {
        std::fprintf(stderr,
                     "usage: peerload [--clients N (1..300)] [--seconds S] [--rate R] [--rounds K]\n");
        return 2;
    }

    QTemporaryDir work;
    QProcess runtime;
    if (!startRuntime(work, "peers", generatedProgram(clients), runtime))
        return 1;

    // The echo servers are made, listen and answer in their own thread.
    QThread echoThread;
    echoThread.start();
    QObject echoHost;
    echoHost.moveToThread(&echoThread);
    bool listening = true;
    QMetaObject::invokeMethod(
        &echoHost,
        [&] {
            for (int i = 0; i < clients; ++i) {
                auto* server = new EchoServer;
                server->setParent(&echoHost);
                listening = listening && server->listen(QHostAddress::LocalHost, quint16(EchoBase + i));
            }
        },
        Qt::BlockingQueuedConnection);
    if (!listening)
        return 1;

    Round program, echo;
    int status = 0;
    for (int r = 0; r < rounds && status == 0; ++r) {
        if (!runRound(app, clients, RuntimeBase, seconds, rate, &program) ||
            !runRound(app, clients, EchoBase, seconds, rate, &echo))
            status = 1;
    }
    runtime.kill();
    runtime.waitForFinished(10000);
    QMetaObject::invokeMethod(
        &echoHost, [&] { qDeleteAll(echoHost.children()); }, Qt::BlockingQueuedConnection);
    echoThread.quit();
    echoThread.wait();
    if (status != 0)
        return status;

    std::printf("peerload: %d clients, %d lines/s each, %d rounds of %d s\n", clients, rate, rounds, seconds);
    std::printf("  program's TCP servers  p50 %.3f ms  p99 %.3f ms  max %.3f ms  (target p99 < 5 ms)\n",
                program.latencies.at(0.5), program.latencies.at(0.99), program.latencies.at(1.0));
    std::printf("  plain echo server      p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", echo.latencies.at(0.5),
                echo.latencies.at(0.99), echo.latencies.at(1.0));
    std::printf("  ratio program / echo   p50 %.1fx  p99 %.1fx\n",
                program.latencies.at(0.5) / std::max(echo.latencies.at(0.5), 1e-6),
                program.latencies.at(0.99) / std::max(echo.latencies.at(0.99), 1e-6));
    std::printf("  lines lost: program %d of %d, echo %d of %d\n", program.sent - program.answered,
                program.sent, echo.sent - echo.answered, echo.sent);
    return program.sent == program.answered ? 0 : 1;
}
