// webattack: peers that try to keep the runtime's web pages from everyone else, and what the
// pages give meanwhile.
//
//   tests/isolate build/webattack evict [--held 500] [--rate 50] [--rounds 10]
//   tests/isolate build/webattack crowd [--held 500] [--rate 250] [--rounds 5] [--runs 1]
//   tests/isolate build/webattack slowread [--connections 500] [--seconds 60] [--after 130]
//   tests/isolate build/webattack late [--rounds 10]
//   tests/isolate --processes build/webattack package
//   tests/isolate build/webattack storm [--connections 2000] [--rounds 4] [--runs 10] [--servers 3]
//   tests/isolate build/webattack hold [--held 480] [--rounds 5] [--runs 1] [--servers 1]
//
// Every mode but package starts yvcontrol (it binds TCP 80 and 6139, so run this only inside
// tests/isolate) with a small page and a 200 KB page in its web folder, then:
// - evict: holds `held` connections that send nothing, and opens `rate` more a second; clients
//   whose 93-byte request takes 0.5 s, 2 s or 5 s (a slow link), `rounds` of each, then 20 fast
//   ones, each counted answered (200) or not.
// - crowd: 127.0.0.1 holds every handler with `held` requests it never finishes and opens `rate`
//   more a second; meanwhile `rounds` clients of 127.0.0.2 send their request over 2 s, then
//   over 5 s: those answered, and how soon. With YV_BENCH_PEER naming another build folder, its
//   runtime is attacked in turn with this one's, `runs` times.
// - slowread: `connections` peers pipeline requests for the 200 KB page and read 4 KB every
//   20 s, connecting again whenever they are cut; a client asks for the small page every
//   second. Prints the tries answered and refused, the longest time without an answer, and the
//   runtime's memory and threads during the attack and after the peers left.
// - late: `rounds` requests whose last byte comes 9.7 to 9.9 s after their first, within the
//   10 s a request may take; counts those answered and those refused with 408.
// - package: mounts a disk of 131 MiB (so it needs a mount namespace of its own), puts 60 MiB
//   of pages on it, leaving 70.9 MiB free, and adds a 1 KiB web package to them as the runtime
//   does after an upload; prints the free space before, the least seen while it unpacked and
//   after, and the outcome.
// - storm: yvcontrol under the stock 1,024 descriptors (soft and hard); 127.0.0.1 opens
//   `connections` connections at once to the web server (`--servers 1`), the link (2) or both
//   (3), holds them 2 s and closes them, `rounds` times in a row; a run counts as survived when
//   the runtime still runs a second after. With YV_BENCH_PEER naming another build folder, its
//   runtime goes through the same runs in turn with this one's.
// - hold: yvcontrol under the stock 1,024 descriptors; `held` connections take them, silent ones
//   to the web server from 127.0.0.1 (`--servers 1`) or link connections kept alive from
//   127.0.0.1 and 127.0.0.3 (2), and pages of 127.0.0.1 kept open until one is refused; once
//   the runtime's descriptors stop rising, `rounds` times a page and a panel from 127.0.0.2:
//   those served, and how soon. With YV_BENCH_PEER naming another build folder, its runtime goes
//   through the same runs in turn with this one's.

#include "benchruntime.h"
#include "link/webpackage.h"
#include "tests/common/plainconnections.h"
#include "tests/common/processholdings.h"
#include "tests/common/zipwriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr quint16 WebPort = 80;
constexpr quint16 LinkPort = 6139;
constexpr const char* Program = "PROGRAM_NAME = 'Idle'\n"
                                "DEFINE_VARIABLE\n"
                                "LONG TICKS\n"
                                "DEFINE_PROGRAM\n"
                                "TICKS = TICKS + 1\n";
constexpr int PageSize = 200 * 1000;

// A request of exactly 93 bytes, as a browser behind a slow link might send.
QByteArray slowRequest()
{
    QByteArray request = "GET /small.html HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\nUser-Agent: ";
    const QByteArray end = "\r\n\r\n";
    request += QByteArray(93 - request.size() - end.size(), 'x') + end;
    return request;
}

// The status of one answer on `socket`, or 0 when the connection ended (or `ms` passed) first.
int readStatus(QTcpSocket& socket, int ms)
{
    QElapsedTimer clock;
    clock.start();
    QByteArray got;
    while (!got.contains("\r\n") && clock.elapsed() < ms) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(50) &&
            socket.state() != QAbstractSocket::ConnectedState)
            break;
        got += socket.readAll();
    }
    got += socket.readAll();
    const QList<QByteArray> parts = got.split(' ');
    return got.startsWith("HTTP/1.") && parts.size() > 1 ? parts[1].toInt() : 0;
}

// Writes `request` to `client` in ten pieces, the first at once and the last when `spreadMs`
// are over; false when the server cut the connection before the last.
bool sendSlowly(QTcpSocket& client, const QByteArray& request, int spreadMs)
{
    constexpr int Pieces = 10;
    QElapsedTimer clock;
    clock.start();
    for (int piece = 0; piece < Pieces; ++piece) {
        const int due = spreadMs * piece / (Pieces - 1);
        while (clock.elapsed() < due) {
            client.waitForReadyRead(10);
            if (client.state() != QAbstractSocket::ConnectedState)
                return false;
        }
        const int from = request.size() * piece / Pieces;
        const int to = request.size() * (piece + 1) / Pieces;
        client.write(request.mid(from, to - from));
        client.flush();
    }
    return true;
}

// Puts a small page and a 200 KB page into the web folder of a runtime started in `work`.
bool writePages(const QTemporaryDir& work)
{
    const QString web = work.filePath("data/yelvant/master/web");
    QDir().mkpath(web);
    QByteArray page(PageSize, Qt::Uninitialized);
    for (int i = 0; i < page.size(); ++i)
        page[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return writeFile(web + "/small.html", "<html><body><p>Room 1</p></body></html>\n") &&
           writeFile(web + "/page.html", page);
}

// Runs `body` in an event loop of its own thread until `stop` is set.
class PeerThread : public QThread
{
public:
    explicit PeerThread(std::function<void(QObject* owner)> body) : m_body(std::move(body)) {}
    void run() override
    {
        QObject owner;
        m_body(&owner);
        exec();
        // The peers leave at once, without their handlers running on the way out.
        for (QTcpSocket* socket : owner.findChildren<QTcpSocket*>()) {
            QObject::disconnect(socket, nullptr, nullptr, nullptr);
            socket->abort();
        }
    }

private:
    std::function<void(QObject*)> m_body;
};

int evict(int held, int rate, int rounds)
{
    std::atomic<int> open{0};
    PeerThread attacker([held, rate, &open](QObject* owner) {
        auto connectOne = [owner, &open] {
            auto* socket = new QTcpSocket(owner);
            QObject::connect(socket, &QTcpSocket::connected, [&open] { ++open; });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, &open] {
                --open;
                socket->deleteLater();
            });
            socket->connectToHost(QHostAddress::LocalHost, WebPort);
        };
        for (int i = 0; i < held; ++i)
            connectOne();
        auto* timer = new QTimer(owner);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, connectOne);
        timer->start(1000 / rate);
    });
    attacker.start();
    QThread::sleep(3);
    std::printf("attack: %d idle connections held, %d new ones a second (%d open now)\n", held, rate,
                open.load());

    const QByteArray request = slowRequest();
    for (int spreadMs : {500, 2000, 5000, 0}) {
        const int count = spreadMs == 0 ? 20 : rounds;
        int answered = 0;
        for (int round = 0; round < count; ++round) {
            QTcpSocket client;
            client.connectToHost(QHostAddress::LocalHost, WebPort);
            if (!client.waitForConnected(5000))
                continue;
            if (sendSlowly(client, request, spreadMs) && readStatus(client, 10000) == 200)
                ++answered;
        }
        if (spreadMs == 0)
            std::printf("fast clients:             %2d of %2d answered\n", answered, count);
        else
            std::printf("request spread over %4d ms: %2d of %2d answered\n", spreadMs, answered, count);
        std::fflush(stdout);
    }
    attacker.quit();
    attacker.wait();
    return 0;
}

// One runtime (that of the build folder `folder`, or the one beside this) under a crowd of one
// address: `held` connections of 127.0.0.1 that send a request's first line and nothing more, and
// `rate` more a second, so that the address holds every handler and its new clients keep taking
// a place; meanwhile `rounds` clients of 127.0.0.2 send their 93-byte request over 2 s, then as
// many over 5 s. One line per spread: the clients answered and how soon after their last byte.
bool crowdRun(const QString& folder, int held, int rate, int rounds)
{
    QTemporaryDir work;
    QProcess runtime;
    if (!writePages(work) || !startRuntime(work, "webattack", Program, runtime, QString(), folder) ||
        !waitForPort(WebPort)) {
        std::fprintf(stderr, "could not start yvcontrol\n");
        return false;
    }
    std::atomic<int> open{0};
    std::atomic<int> cut{0};
    PeerThread attacker([held, rate, &open, &cut](QObject* owner) {
        auto connectOne = [owner, &open, &cut] {
            auto* socket = new QTcpSocket(owner);
            QObject::connect(socket, &QTcpSocket::connected, [socket, &open] {
                ++open;
                socket->write("GET /small.html HTTP/1.1\r\n");
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, &open, &cut] {
                --open;
                ++cut;
                socket->deleteLater();
            });
            socket->connectToHost(QHostAddress::LocalHost, WebPort);
        };
        for (int i = 0; i < held; ++i)
            connectOne();
        // As many as are due by now, whatever the rate.
        auto clock = std::make_shared<QElapsedTimer>();
        auto made = std::make_shared<qint64>(0);
        clock->start();
        auto* timer = new QTimer(owner);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, [=] {
            for (const qint64 due = clock->elapsed() * rate / 1000; *made < due; ++*made)
                connectOne();
        });
        timer->start(2);
    });
    attacker.start();
    QThread::sleep(3);
    std::printf("  crowd of 127.0.0.1: %d connections open after 3 s, %d new ones a second\n", open.load(),
                rate);

    const QByteArray request = slowRequest();
    for (int spreadMs : {2000, 5000}) {
        int answered = 0;
        int cutWhileSending = 0;
        std::vector<qint64> latencies;
        QStringList others;
        for (int round = 0; round < rounds; ++round) {
            QTcpSocket client;
            client.bind(QHostAddress(QStringLiteral("127.0.0.2")));
            client.connectToHost(QHostAddress::LocalHost, WebPort);
            if (!client.waitForConnected(5000)) {
                others << QStringLiteral("no connection");
                continue;
            }
            if (!sendSlowly(client, request, spreadMs)) {
                ++cutWhileSending;
                continue;
            }
            QElapsedTimer clock;
            clock.start();
            const int status = readStatus(client, 10000);
            if (status == 200) {
                ++answered;
                latencies.push_back(clock.elapsed());
            } else {
                others << QString::number(status);
            }
        }
        std::sort(latencies.begin(), latencies.end());
        QString after;
        if (!latencies.empty())
            after = QStringLiteral(", answered %1 ms (median) and %2 ms (worst) after the last byte")
                        .arg(latencies[latencies.size() / 2])
                        .arg(latencies.back());
        std::printf("  127.0.0.2, request spread over %d s: %d of %d answered, %d cut while sending%s%s\n",
                    spreadMs / 1000, answered, rounds, cutWhileSending, qPrintable(after),
                    others.isEmpty() ? "" : qPrintable(", otherwise: " + others.join(' ')));
        std::fflush(stdout);
    }
    std::printf("  crowd: %d connections cut during the run\n", cut.load());
    attacker.quit();
    attacker.wait();
    runtime.kill();
    runtime.waitForFinished(10000);
    return true;
}

// The runtime of the build in `folder` (this one's when empty) with the pages, under the stock
// 1,024 descriptors, soft and hard.
bool startUnderStockLimit(const QTemporaryDir& work, const QString& folder, QProcess& runtime)
{
    constexpr int StockLimit = 1024;
    if (!writePages(work) || !startRuntime(work, "webattack", Program, runtime, QString(), folder)) {
        std::fprintf(stderr, "could not start yvcontrol\n");
        return false;
    }
    const rlimit stock{StockLimit, StockLimit};
    ::prlimit(pid_t(runtime.processId()), RLIMIT_NOFILE, &stock, nullptr);
    return true;
}

// Storms of connections at the stock descriptor limit; true when the runtime survived them all.
bool stormRun(const QString& folder, int connections, int rounds, int servers)
{
    QTemporaryDir work;
    QProcess runtime;
    if (!startUnderStockLimit(work, folder, runtime))
        return false;
    std::vector<quint16> ports;
    if (servers & 1)
        ports.push_back(WebPort);
    if (servers & 2)
        ports.push_back(LinkPort);
    for (quint16 port : ports) {
        if (!waitForPort(port)) {
            std::fprintf(stderr, "yvcontrol does not listen on %d\n", port);
            return false;
        }
    }
    int round = 0;
    for (; round < rounds && runtime.state() == QProcess::Running; ++round) {
        PlainConnections storm;
        for (int i = 0; i < connections; ++i)
            storm.open(ports[size_t(i) % ports.size()]);
        runtime.waitForFinished(2000);
        storm.closeAll();
        runtime.waitForFinished(300);
    }
    const bool survived = !runtime.waitForFinished(1000);
    if (survived)
        std::printf("  survived %d storms\n", rounds);
    else
        std::printf("  ended in storm %d: %s %d\n", round,
                    runtime.exitStatus() == QProcess::CrashExit ? "signal" : "exit code", runtime.exitCode());
    std::fflush(stdout);
    runtime.kill();
    runtime.waitForFinished(10000);
    return survived;
}

// A client from 127.0.0.2 of `port`: how many ms until the runtime said its first bytes (a
// page's status line, a panel's registration request), -1 when it closed or said nothing
// within 10 s.
qint64 servedFromAnotherAddress(quint16 port)
{
    QTcpSocket client;
    client.bind(QHostAddress(QStringLiteral("127.0.0.2")));
    QElapsedTimer clock;
    clock.start();
    client.connectToHost(QHostAddress::LocalHost, port);
    if (!client.waitForConnected(5000))
        return -1;
    if (port == WebPort) {
        client.write("GET /small.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        return readStatus(client, 10000) == 200 ? clock.elapsed() : -1;
    }
    while (client.bytesAvailable() == 0 && clock.elapsed() < 10000) {
        if (!client.waitForReadyRead(50) && client.state() != QAbstractSocket::ConnectedState)
            return -1;
    }
    return client.bytesAvailable() > 0 ? clock.elapsed() : -1;
}

// A crowd holding the descriptors, then pages and panels of another address.
bool holdRun(const QString& folder, int held, int rounds, int servers)
{
    QTemporaryDir work;
    QProcess runtime;
    if (!startUnderStockLimit(work, folder, runtime))
        return false;
    if (!waitForPort(WebPort) || !waitForPort(LinkPort)) {
        std::fprintf(stderr, "yvcontrol does not listen\n");
        return false;
    }
    const bool link = servers == 2;
    // A keep-alive frame: magic, length 1, command 21, its sum, the end byte.
    const QByteArray keepAlive("YV\x00\x00\x00\x01\x15\x15\xac", 9);
    PlainConnections crowd;
    for (int i = 0; i < held; ++i) {
        crowd.open(link ? LinkPort : WebPort, true, link && i % 2 ? 3 : 1);
        if (link)
            crowd.sendToLast(keepAlive);
    }
    // Until the runtime has taken in what its descriptors allow: its descriptors stop rising for
    // 2 s, the crowd kept alive.
    QElapsedTimer filling;
    filling.start();
    int most = 0;
    QElapsedTimer still;
    still.start();
    while (still.elapsed() < 2000 && filling.elapsed() < 60000) {
        QThread::msleep(250);
        if (link)
            crowd.sendToAll(keepAlive);
        const int open = holdingsOf(runtime.processId()).descriptors;
        if (open > most) {
            most = open;
            still.restart();
        }
    }
    // What the link's share per address leaves over is taken by pages of 127.0.0.1 that stay
    // open, until one of them is refused.
    std::vector<std::unique_ptr<QTcpSocket>> pagesKept;
    while (link && pagesKept.size() < 100) {
        pagesKept.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket& page = *pagesKept.back();
        page.bind(QHostAddress(QStringLiteral("127.0.0.1")));
        page.connectToHost(QHostAddress::LocalHost, WebPort);
        if (!page.waitForConnected(5000))
            break;
        page.write("GET /small.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        if (readStatus(page, 10000) != 200)
            break;
    }
    std::printf("  crowd taken in after %.1f s: %d descriptors open, %zu pages kept\n",
                filling.elapsed() / 1000.0, holdingsOf(runtime.processId()).descriptors,
                pagesKept.empty() ? size_t(0) : pagesKept.size() - 1);
    std::vector<qint64> pages, panels;
    for (int round = 0; round < rounds; ++round) {
        for (quint16 port : {WebPort, LinkPort}) {
            const qint64 ms = servedFromAnotherAddress(port);
            if (ms >= 0)
                (port == WebPort ? pages : panels).push_back(ms);
            if (link)
                crowd.sendToAll(keepAlive);
        }
    }
    const auto report = [rounds](const char* what, std::vector<qint64>& times) {
        std::sort(times.begin(), times.end());
        std::printf("  %s of 127.0.0.2: %zu of %d served", what, times.size(), rounds);
        if (!times.empty())
            std::printf(", within %lld ms (median %lld)", static_cast<long long>(times.back()),
                        static_cast<long long>(times[times.size() / 2]));
        std::printf("\n");
    };
    report("pages", pages);
    report("panels", panels);
    std::printf("  crowd: %d of %d closed by the runtime; runtime %s\n", crowd.closedByPeer(), held,
                runtime.state() == QProcess::Running ? "running" : "ended");
    std::fflush(stdout);
    runtime.kill();
    runtime.waitForFinished(10000);
    return true;
}

int slowRead(qint64 pid, int connections, int seconds, int after)
{
    // Requests queued on each connection: far more than the kernel's buffers hold.
    constexpr int Pipelined = 50;
    constexpr int ReadEveryMs = 20000;
    constexpr int ReadBytes = 4096;
    std::atomic<int> reconnects{0};
    PeerThread attacker([connections, &reconnects](QObject* owner) {
        QByteArray requests;
        for (int i = 0; i < Pipelined; ++i)
            requests += "GET /page.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        auto* sockets = new std::vector<QTcpSocket*>(connections, nullptr);
        auto* connectOne = new std::function<void(int)>;
        *connectOne = [=, &reconnects](int index) {
            auto* socket = new QTcpSocket(owner);
            socket->setReadBufferSize(ReadBytes);
            (*sockets)[index] = socket;
            QObject::connect(socket, &QTcpSocket::connected, socket,
                             [socket, requests] { socket->write(requests); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [=, &reconnects] {
                (*sockets)[index] = nullptr;
                socket->deleteLater();
                ++reconnects;
                QTimer::singleShot(100, owner, [=] { (*connectOne)(index); });
            });
            socket->connectToHost(QHostAddress::LocalHost, WebPort);
        };
        for (int i = 0; i < connections; ++i)
            (*connectOne)(i);
        // Each connection takes 4 KB every 20 s, the connections spread over those 20 s.
        auto* timer = new QTimer(owner);
        auto* tick = new int(0);
        QObject::connect(timer, &QTimer::timeout, [=] {
            const int steps = ReadEveryMs / 100;
            for (int i = *tick % steps; i < connections; i += steps) {
                if (QTcpSocket* socket = (*sockets)[i])
                    socket->read(ReadBytes);
            }
            ++*tick;
            // A connection the server cut is seen at once, though its socket holds unread bytes
            // (Qt would notice only once they are read), and is made again.
            for (int i = 0; i < connections; ++i) {
                QTcpSocket* socket = (*sockets)[i];
                if (!socket || socket->state() != QAbstractSocket::ConnectedState)
                    continue;
                pollfd state{static_cast<int>(socket->socketDescriptor()), 0, 0};
                if (::poll(&state, 1, 0) > 0 && (state.revents & (POLLERR | POLLHUP)))
                    socket->abort();
            }
        });
        timer->start(100);
    });
    attacker.start();

    QElapsedTimer clock;
    clock.start();
    int tries = 0;
    int answered = 0;
    int refused = 0;
    int failed = 0;
    qint64 lastAnswer = 0;
    qint64 longestGap = 0;
    // Status (0: reset or no answer) and second of each try not answered.
    QString failures;
    Holdings most;
    const auto megabytes = [](qint64 kib) { return kib / 1024.0; };
    while (clock.elapsed() < seconds * 1000) {
        const qint64 started = clock.elapsed();
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, WebPort);
        int status = 0;
        if (client.waitForConnected(2000)) {
            client.write("GET /small.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            status = readStatus(client, 2000);
        }
        ++tries;
        if (status == 200) {
            ++answered;
            longestGap = std::max(longestGap, clock.elapsed() - lastAnswer);
            lastAnswer = clock.elapsed();
        } else {
            failures += QStringLiteral(" %1@%2s").arg(status).arg(started / 1000);
            ++(status == 503 ? refused : failed);
        }
        const Holdings now = holdingsOf(pid);
        most.rssKiB = std::max(most.rssKiB, now.rssKiB);
        most.threads = std::max(most.threads, now.threads);
        const qint64 rest = 1000 - (clock.elapsed() - started);
        if (rest > 0)
            QThread::msleep(static_cast<unsigned long>(rest));
    }
    longestGap = std::max(longestGap, clock.elapsed() - lastAnswer);
    std::printf("attack: %d connections pipelining %d requests for a %d-byte page, reading %d bytes every "
                "%d s, for %d s (%d reconnections)\n",
                connections, Pipelined, PageSize, ReadBytes, ReadEveryMs / 1000, seconds, reconnects.load());
    std::printf("small page asked %d times: %d answered, %d refused with 503, %d reset or timed out; longest "
                "without an answer %.1f s\n",
                tries, answered, refused, failed, longestGap / 1000.0);
    if (!failures.isEmpty())
        std::printf("not answered:%s\n", qPrintable(failures.left(300)));
    std::printf("during the attack: at most %.0f MiB resident, %d threads\n", megabytes(most.rssKiB),
                most.threads);
    std::fflush(stdout);
    attacker.quit();
    attacker.wait();

    clock.restart();
    for (int mark : {5, 10, 30, 70, 130, 190}) {
        if (mark > after)
            break;
        while (clock.elapsed() < mark * 1000)
            QThread::msleep(100);
        const Holdings now = holdingsOf(pid);
        std::printf("%3d s after the peers left: %.0f MiB resident, %d threads\n", mark,
                    megabytes(now.rssKiB), now.threads);
        std::fflush(stdout);
    }
    return 0;
}

int late(int rounds)
{
    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    std::atomic<int> timedOut{0};
    for (int round = 0; round < rounds; ++round) {
        const int lastMs = 9700 + 200 * round / std::max(1, rounds - 1);
        // First bytes spread over a second: a time limit may end at any point of one.
        const int startMs = 1000 * round / std::max(1, rounds);
        clients.emplace_back([lastMs, startMs, &answered, &timedOut] {
            QThread::msleep(static_cast<unsigned long>(startMs));
            QTcpSocket client;
            client.connectToHost(QHostAddress::LocalHost, WebPort);
            if (!client.waitForConnected(5000))
                return;
            QElapsedTimer clock;
            clock.start();
            client.write("GET /small.html HTTP/1.1\r\n");
            client.flush();
            // A header line a second keeps the connection's read time-out away.
            for (int line = 1; clock.elapsed() < lastMs; ++line) {
                const qint64 next = std::min<qint64>(line * 1000, lastMs);
                while (clock.elapsed() < next)
                    QThread::usleep(200);
                client.write(clock.elapsed() >= lastMs ? QByteArray("\r\n") : QByteArray("X-Slow: 1\r\n"));
                client.waitForBytesWritten(1000);
            }
            const int status = readStatus(client, 5000);
            if (status == 200)
                ++answered;
            else if (status == 408)
                ++timedOut;
        });
    }
    for (std::thread& client : clients)
        client.join();
    std::printf(
        "requests complete 9.7-9.9 s after their first byte: %d of %d answered, %d refused with 408\n",
        answered.load(), rounds, timedOut.load());
    return 0;
}

qint64 freeBytes(const QByteArray& path)
{
    struct statvfs disk
    {
    };
    return ::statvfs(path.constData(), &disk) == 0 ? qint64(disk.f_bavail) * qint64(disk.f_frsize) : -1;
}

int package(const QTemporaryDir& work)
{
    constexpr qint64 MiB = 1024 * 1024;
    const QByteArray disk = QFile::encodeName(work.filePath("disk"));
    QDir().mkpath(work.filePath("disk"));
    const QByteArray size = "size=" + QByteArray::number(60 * MiB + qint64(70.9 * MiB));
    if (::mount("tmpfs", disk.constData(), "tmpfs", 0, size.constData()) != 0) {
        std::fprintf(stderr, "cannot mount a small disk: run this under tests/isolate --processes\n");
        return 1;
    }
    const QString web = QFile::decodeName(disk) + "/web";
    QDir().mkpath(web);
    for (int i = 0; i < 6; ++i) {
        if (!writeFile(QStringLiteral("%1/media%2.bin").arg(web).arg(i), QByteArray(10 * MiB, 'm')))
            return 1;
    }
    const QString zip = work.filePath("web.zip");
    if (!writeZip(zip, {{"index.html", QByteArray(1024, 'n')}}))
        return 1;
    const qint64 before = freeBytes(disk);
    std::atomic<bool> done{false};
    std::atomic<qint64> least{before};
    std::thread watch([&] {
        while (!done.load()) {
            least.store(std::min(least.load(), freeBytes(disk)));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    QString error;
    const bool unpacked = unpackWebPackage(zip, web, false, 256 * MiB, &error);
    done.store(true);
    watch.join();
    std::printf("60 MiB of pages, a 1 KiB package added to them: %s\n",
                unpacked ? "unpacked" : qPrintable("refused: " + error));
    std::printf("free: %.1f MiB before, at least %.1f MiB while it unpacked, %.1f MiB after\n",
                double(before) / MiB, double(least.load()) / MiB, double(freeBytes(disk)) / MiB);
    ::umount2(disk.constData(), MNT_DETACH);
    return 0;
}

// This build (an empty folder) and, with YV_BENCH_PEER naming another build folder, that one:
// the runtimes a mode runs in turn.
QStringList buildsToRun()
{
    QStringList folders{QString()};
    if (!qEnvironmentVariableIsEmpty("YV_BENCH_PEER"))
        folders << qEnvironmentVariable("YV_BENCH_PEER");
    return folders;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    int held = 500, rate = 50, rounds = 10, connections = 500, seconds = 60, after = 130, runs = 1,
        servers = 3;
    if (mode == "crowd") {
        rate = 250;
        rounds = 5;
    }
    if (mode == "storm") {
        connections = 2000;
        rounds = 4;
        runs = 10;
    }
    if (mode == "hold") {
        held = 480;
        rounds = 5;
        servers = 1;
    }
    const bool read = readIntOptions(args.mid(1), {{"--held", &held},
                                                   {"--rate", &rate},
                                                   {"--rounds", &rounds},
                                                   {"--runs", &runs},
                                                   {"--connections", &connections},
                                                   {"--seconds", &seconds},
                                                   {"--after", &after},
                                                   {"--servers", &servers}});
    if (!read || (mode != "evict" && mode != "crowd" && mode != "slowread" && mode != "late" &&
                  mode != "package" && mode != "storm" && mode != "hold")) {
        std::fprintf(stderr, "usage: webattack evict|crowd|slowread|late|package|storm|hold [options]\n");
        return 2;
    }
    QTemporaryDir work;
    if (mode == "package")
        return package(work);
    if (mode == "crowd") {
        // With YV_BENCH_PEER naming another build folder, its runtime is attacked after this
        // one's, run by run.
        const QStringList folders = buildsToRun();
        for (int run = 1; run <= runs; ++run) {
            for (const QString& folder : folders) {
                std::printf("run %d, %s\n", run, folder.isEmpty() ? "this build" : qPrintable(folder));
                if (!crowdRun(folder, held, std::max(1, rate), rounds))
                    return 1;
            }
        }
        return 0;
    }
    if (mode == "storm") {
        // This side holds every connection of a storm at once.
        rlimit own{};
        ::getrlimit(RLIMIT_NOFILE, &own);
        own.rlim_cur = own.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &own);
        const QStringList folders = buildsToRun();
        QVector<int> survived(folders.size());
        for (int run = 1; run <= runs; ++run) {
            for (int i = 0; i < folders.size(); ++i) {
                std::printf("run %d, %s\n", run,
                            folders[i].isEmpty() ? "this build" : qPrintable(folders[i]));
                survived[i] += stormRun(folders[i], connections, rounds, servers) ? 1 : 0;
            }
        }
        for (int i = 0; i < folders.size(); ++i)
            std::printf("%s: survived %d of %d runs\n",
                        folders[i].isEmpty() ? "this build" : qPrintable(folders[i]), survived[i], runs);
        return 0;
    }
    if (mode == "hold") {
        raiseDescriptorLimit();
        const QStringList folders = buildsToRun();
        for (int run = 1; run <= runs; ++run) {
            for (const QString& folder : folders) {
                std::printf("run %d, %s\n", run, folder.isEmpty() ? "this build" : qPrintable(folder));
                if (!holdRun(folder, held, rounds, servers))
                    return 1;
            }
        }
        return 0;
    }
    if (!writePages(work))
        return 1;
    QProcess runtime;
    if (!startRuntime(work, "webattack", Program, runtime) || !waitForPort(WebPort)) {
        std::fprintf(stderr, "could not start yvcontrol\n");
        return 1;
    }
    int status = 0;
    if (mode == "evict")
        status = evict(held, std::max(1, rate), rounds);
    else if (mode == "slowread")
        status = slowRead(runtime.processId(), connections, seconds, after);
    else
        status = late(rounds);
    runtime.kill();
    runtime.waitForFinished(10000);
    return status;
}
