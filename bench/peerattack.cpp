// peerattack: single peers that try to take the runtime out, and what the runtime holds meanwhile
// and after.
//
//   tests/isolate build/peerattack linkreset [--resets 300] [--gap-ms 0] [--watch 60]
//   tests/isolate bash -c 'ulimit -n 1024 && build/peerattack linkreset --resets 1000'
//   tests/isolate build/peerattack wsserver [--mib 200]
//   tests/isolate build/peerattack wsclient [--mib 500]
//   tests/isolate build/peerattack kept [--watch 20]
//
// Each starts the yvcontrol beside it (it binds TCP 80 and 6139: run this only inside
// tests/isolate), its log in a file that is read afterwards:
// - linkreset: `resets` connections to TCP 6139, `gap-ms` apart, each reset (SO_LINGER 0) as
//   soon as it is connected; the runtime's threads and descriptors before, then up to `watch` s after, the
//   log lines naming those connections, and whether a new panel then registers and gets the
//   mainline's level and a page is served.
// - wsserver: a client of a program's WebSocket server sends one masked binary frame whose header
//   declares 2,047 MiB, then its payload as fast as it is taken, up to `mib` MiB; the runtime's
//   resident memory as it goes, the close code it sent, its log line, and whether it still
//   answers a new client.
// - wsclient: the same from a server that a program's WebSocket client connects to (the frame
//   unmasked, as a server sends it).
// - kept: a program with a kept CHAR S[20] whose element 3 was set alone runs once; its stored
//   elements entry is then given a length of 2^31 - 1 and the program started again: how long
//   until it answers, the LENGTH_ARRAY it reports, its mainline passes and memory over `watch` s,
//   and what it logged about the entry.

#include "benchruntime.h"
#include "link/linkcommands.h"
#include "tests/common/clientframes.h"
#include "tests/common/linkpeer.h"
#include "tests/common/pacepanel.h"
#include "tests/common/processholdings.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr quint16 WebPort = 80;
constexpr quint16 ControlPort = 17301;
constexpr quint16 ServerPort = 17302;
constexpr quint16 TargetPort = 17303;
constexpr qint64 MiB = 1024 * 1024;

double mebibytes(qint64 kib)
{
    return double(kib) / 1024.0;
}

// Whether the runtime still runs; QProcess notices its end only when asked.
bool alive(QProcess& runtime)
{
    return runtime.state() == QProcess::Running && !runtime.waitForFinished(0);
}

void printEnded(QProcess& runtime)
{
    std::printf("runtime ENDED: %s, status %d\n",
                runtime.exitStatus() == QProcess::CrashExit ? "crashed" : "exited", runtime.exitCode());
}

void printHoldings(const char* when, const Holdings& held)
{
    std::printf("%-34s %4d threads, %5d descriptors, %7.1f MiB resident\n", when, held.threads,
                held.descriptors, mebibytes(held.rssKiB));
    std::fflush(stdout);
}

QByteArray readLog(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The log's lines that contain `text`.
QList<QByteArray> logLines(const QString& path, const QByteArray& text)
{
    QList<QByteArray> found;
    for (const QByteArray& line : readLog(path).split('\n')) {
        if (line.contains(text))
            found.append(line);
    }
    return found;
}

// Connects to the loopback `port` (for up to 20 s while the runtime starts listening).
bool connectWhenListening(QTcpSocket& socket, quint16 port)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(1000))
            return true;
        socket.abort();
        QThread::msleep(100);
    }
    return false;
}

// Reads from `socket` until `text` came or `ms` passed; what came.
QByteArray readUntil(QTcpSocket& socket, const QByteArray& text, int ms)
{
    QElapsedTimer clock;
    clock.start();
    QByteArray got;
    while (!got.contains(text) && clock.elapsed() < ms) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(50) &&
            socket.state() != QAbstractSocket::ConnectedState)
            break;
        got += socket.readAll();
    }
    return got + socket.readAll();
}

int webStatus(const QByteArray& path)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, WebPort);
    if (!client.waitForConnected(5000))
        return 0;
    client.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const QByteArray got = readUntil(client, "\r\n", 5000);
    return got.startsWith("HTTP/1.") ? got.split(' ').value(1).toInt() : 0;
}

int linkReset(qint64 pid, const QString& log, int resets, int gapMs, int watch)
{
    // The runtime is up once a panel gets the mainline's level and the web server answers.
    {
        LinkPeer resident;
        if (!registerPeer(resident, "1:10001:Resident:1.0") ||
            resident.waitForCommand(LinkCommand::Level, 20000).isEmpty()) {
            std::fprintf(stderr, "the first panel was not served\n");
            return 1;
        }
    }
    for (int attempt = 0; attempt < 200 && webStatus("/small.html") != 200; ++attempt)
        QThread::msleep(100);
    QThread::sleep(2);
    const int loggedBefore = logLines(log, "127.0.0.1").size();
    const int linesBefore = readLog(log).count('\n');
    const Holdings baseline = holdingsOf(pid);
    printHoldings("before:", baseline);

    int made = 0;
    for (int i = 0; i < resets; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(LinkPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const linger now{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
            ++made;
        }
        if (fd >= 0)
            ::close(fd);
        if (gapMs > 0)
            QThread::msleep(static_cast<unsigned long>(gapMs));
    }
    std::printf("%d connections to TCP %d, %d ms apart, reset as soon as connected (%d connected)\n", resets,
                LinkPort, gapMs, made);
    QElapsedTimer clock;
    clock.start();
    Holdings most = baseline;
    for (int mark : {1, 5, 10, 30, 60, 120}) {
        if (mark > watch)
            break;
        while (clock.elapsed() < mark * 1000) {
            const Holdings now = holdingsOf(pid);
            most.threads = std::max(most.threads, now.threads);
            most.descriptors = std::max(most.descriptors, now.descriptors);
            QThread::msleep(50);
        }
        printHoldings(qPrintable(QStringLiteral("%1 s after:").arg(mark)), holdingsOf(pid));
    }
    std::printf("most seen: %d threads, %d descriptors\n", most.threads, most.descriptors);
    const QList<QByteArray> lines = logLines(log, "127.0.0.1").mid(loggedBefore);
    std::printf("log lines naming 127.0.0.1 since: %d\n", int(lines.size()));
    for (int i = 0; i < std::min<int>(3, lines.size()); ++i)
        std::printf("  e.g. %s\n", lines.at(i).trimmed().left(160).constData());
    // Every kind of line logged since, numbers left out, with how often it came.
    QMap<QString, int> kinds;
    for (const QByteArray& line : readLog(log).split('\n').mid(linesBefore)) {
        if (!line.trimmed().isEmpty())
            ++kinds[QString::fromUtf8(line.trimmed())
                        .replace(QRegularExpression(QStringLiteral("[0-9]+")), "#")];
    }
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
        std::printf("  %5d x %s\n", it.value(), qPrintable(it.key().left(150)));
    LinkPeer panel;
    const bool registered = registerPeer(panel, "1:10001:After:1.0");
    const bool served = registered && !panel.waitForCommand(LinkCommand::Level, 5000).isEmpty();
    std::printf("a new panel: %s\n", served       ? "registered, gets the mainline's level"
                                     : registered ? "registered, no level within 5 s"
                                                  : "not registered");
    std::printf("a page: status %d\n", webStatus("/small.html"));
    std::fflush(stdout);
    return 0;
}

// The code of a Close frame at the start of `bytes` (masked or not), -1 when there is none.
int closeCode(const QByteArray& bytes)
{
    const int at = bytes.indexOf(char(0x88));
    if (at < 0 || bytes.size() < at + 4)
        return -1;
    const auto byte = [&](int i) { return quint8(bytes.at(at + i)); };
    if ((byte(1) & 0x7f) < 2)
        return -1;
    if (byte(1) & 0x80)
        return bytes.size() < at + 8 ? -1 : ((byte(6) ^ byte(2)) << 8) | (byte(7) ^ byte(3));
    return (byte(2) << 8) | byte(3);
}

// Sends `header`, then payload as fast as the peer takes it, up to `limit` bytes or until the
// peer ends the connection (90 s at most), printing the runtime's memory every 25 MiB. What the
// runtime sent back on the socket goes to `answer`.
void streamFrame(QTcpSocket& socket, qint64 pid, const QByteArray& header, qint64 limit, QByteArray& answer)
{
    const qint64 start = holdingsOf(pid).rssKiB;
    std::printf("resident before the frame: %.1f MiB\n", mebibytes(start));
    socket.write(header);
    const QByteArray chunk(64 * 1024, 'f');
    QElapsedTimer clock;
    clock.start();
    qint64 written = 0;
    qint64 nextMark = 25 * MiB;
    qint64 most = start;
    while (written < limit && clock.elapsed() < 90000 && socket.state() == QAbstractSocket::ConnectedState) {
        if (socket.bytesToWrite() < MiB) {
            socket.write(chunk);
            written += chunk.size();
        }
        socket.waitForBytesWritten(100);
        answer += socket.readAll();
        const qint64 sent = written - socket.bytesToWrite();
        most = std::max(most, holdingsOf(pid).rssKiB);
        if (sent >= nextMark) {
            std::printf("  %4lld MiB sent: %7.1f MiB resident\n", sent / MiB,
                        mebibytes(holdingsOf(pid).rssKiB));
            std::fflush(stdout);
            nextMark += 25 * MiB;
        }
    }
    answer += readUntil(socket, QByteArray(1, char(0x88)), 2000);
    const qint64 sent = written - socket.bytesToWrite();
    std::printf(
        "%s after %.1f MiB of payload in %.1f s; resident now %.1f MiB, at most %.1f MiB\n",
        socket.state() == QAbstractSocket::ConnectedState ? "still connected" : "the runtime ended it",
        double(sent) / MiB, clock.elapsed() / 1000.0, mebibytes(holdingsOf(pid).rssKiB), mebibytes(most));
    std::printf("close code from the runtime: %d\n", closeCode(answer));
    std::fflush(stdout);
}

void printEnd(QProcess& runtime, const QString& log, const QByteArray& warning)
{
    QThread::sleep(2);
    if (alive(runtime))
        std::printf("runtime running, %.1f MiB resident 2 s after the peer left\n",
                    mebibytes(holdingsOf(runtime.processId()).rssKiB));
    else
        printEnded(runtime);
    for (const QByteArray& line : logLines(log, warning))
        std::printf("log: %s\n", line.trimmed().left(200).constData());
    if (runtime.state() != QProcess::Running)
        std::printf("its last log lines:\n%s\n", readLog(log).right(600).constData());
}

// The handshake of a client of the program's WebSocket server on `port`.
bool openWebSocket(QTcpSocket& socket, quint16 port)
{
    if (!connectWhenListening(socket, port))
        return false;
    socket.write(clientHandshake(port));
    return readUntil(socket, "\r\n\r\n", 10000).startsWith("HTTP/1.1 101");
}

int wsServer(QProcess& runtime, const QString& log, int mib)
{
    QTcpSocket client;
    if (!openWebSocket(client, ServerPort)) {
        std::fprintf(stderr, "the program's WebSocket server did not answer the handshake\n");
        return 1;
    }
    QThread::sleep(1);
    std::printf("a client of the program's WebSocket server: one masked binary frame declaring 2,047 MiB, "
                "then up to %d MiB of its payload\n",
                mib);
    QByteArray answer;
    streamFrame(client, runtime.processId(), clientFrameHeader(0x82, 2047ull * MiB), mib * MiB, answer);
    client.abort();
    printEnd(runtime, log, "WebSocket");
    QTcpSocket next;
    const bool echoed =
        alive(runtime) && openWebSocket(next, ServerPort) &&
        (next.write(clientFrame(0x82, "hi")), readUntil(next, "ws:2", 10000).contains("ws:2"));
    std::printf("a new client's message: %s\n", echoed ? "answered" : "not answered");
    return 0;
}

int wsClient(QProcess& runtime, QTcpServer& target, const QString& log, int mib)
{
    if (!target.waitForNewConnection(30000)) {
        std::fprintf(stderr, "the program's WebSocket client did not connect\n");
        return 1;
    }
    std::unique_ptr<QTcpSocket> server(target.nextPendingConnection());
    const QByteArray head = readUntil(*server, "\r\n\r\n", 10000);
    const QRegularExpressionMatch key = QRegularExpression(QStringLiteral("Sec-WebSocket-Key: *([^\r]+)\r\n"),
                                                           QRegularExpression::CaseInsensitiveOption)
                                            .match(QString::fromLatin1(head));
    if (!key.hasMatch()) {
        std::fprintf(stderr, "no WebSocket handshake from the program's client\n");
        return 1;
    }
    const QByteArray accept =
        QCryptographicHash::hash(key.captured(1).toLatin1() + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                 QCryptographicHash::Sha1)
            .toBase64();
    server->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " +
                  accept + "\r\n\r\n");
    server->waitForBytesWritten(5000);
    QThread::sleep(1);
    std::printf("the server of a program's WebSocket client: one binary frame declaring 2,047 MiB, then up "
                "to %d MiB of its payload\n",
                mib);
    QByteArray answer;
    streamFrame(*server, runtime.processId(), clientFrameHeader(0x82, 2047ull * MiB, false), mib * MiB,
                answer);
    server->abort();
    printEnd(runtime, log, "WebSocket");
    return 0;
}

QByteArray programFor(const QString& mode);

// The stored map of a store file, as the runtime writes it.
QMap<QString, QByteArray> readStore(const QString& path)
{
    QMap<QString, QByteArray> map;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        QDataStream in(&file);
        in.setVersion(QDataStream::Qt_5_4);
        in >> map;
    }
    return map;
}

// Gives the "S elements" entry of the store the length `length` for S itself, its digest kept.
bool setElementsLength(const QString& path, qint32 length)
{
    QMap<QString, QByteArray> map = readStore(path);
    if (!map.contains("S elements"))
        return false;
    QDataStream in(map.value("S elements"));
    in.setVersion(QDataStream::Qt_5_4);
    qint32 format = 0;
    QByteArray digest;
    QByteArray widened;
    QMap<QString, qint32> lengths;
    in >> format >> digest >> widened >> lengths;
    std::printf("elements entry as written: format %d, lengths", format);
    for (auto it = lengths.cbegin(); it != lengths.cend(); ++it)
        std::printf(" \"%s\"=%d", qPrintable(it.key()), it.value());
    std::printf("\n");
    lengths[QString()] = length;
    QByteArray entry;
    QDataStream out(&entry, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_4);
    out << format << digest << widened << lengths;
    map["S elements"] = entry;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream write(&file);
    write.setVersion(QDataStream::Qt_5_4);
    write << map;
    return write.status() == QDataStream::Ok;
}

// Asks the program for "LENGTH_ARRAY(S) PASSES;" on a new connection; empty when no answer
// came within `ms`.
QByteArray askKept(int ms)
{
    QTcpSocket control;
    control.connectToHost(QHostAddress::LocalHost, ControlPort);
    if (!control.waitForConnected(std::min(ms, 5000)))
        return QByteArray();
    control.write("ask");
    const QByteArray got = readUntil(control, ";", ms);
    return got.contains(';') ? got.left(got.indexOf(';')) : QByteArray();
}

int kept(const QTemporaryDir& work, const QString& log, int watch)
{
    const QString store = work.filePath("data/yelvant/master/persistent");
    if (!setElementsLength(store, 2147483647)) {
        std::fprintf(stderr, "no elements entry for S in %s\n", qPrintable(store));
        return 1;
    }
    std::printf("its length for S set to 2147483647, the digest kept; the runtime started again\n");
    std::fflush(stdout);
    QProcess runtime;
    QElapsedTimer clock;
    clock.start();
    if (!startRuntime(work, "kept", programFor("kept"), runtime, log)) {
        std::fprintf(stderr, "could not start yvcontrol again\n");
        return 1;
    }
    QByteArray first;
    while (first.isEmpty() && clock.elapsed() < watch * 1000 && alive(runtime))
        first = askKept(1000);
    if (first.isEmpty())
        std::printf("no answer from the program within %d s\n", watch);
    else
        std::printf("first answer %.1f s after the start: LENGTH_ARRAY(S), passes = %s\n",
                    clock.elapsed() / 1000.0, first.constData());
    std::fflush(stdout);
    // The passes while the program is asked every 5 s: none when its mainline is stuck.
    for (int mark = 5; mark <= watch && alive(runtime); mark += 5) {
        while (clock.elapsed() < mark * 1000)
            QThread::msleep(100);
        if (!alive(runtime))
            break;
        const QByteArray now = askKept(1000);
        std::printf("%3d s: LENGTH_ARRAY(S), passes = %s; %.1f MiB resident\n", mark,
                    now.isEmpty() ? "(no answer within 1 s)" : now.constData(),
                    mebibytes(holdingsOf(runtime.processId()).rssKiB));
        std::fflush(stdout);
    }
    if (alive(runtime))
        std::printf("runtime running\n");
    else
        printEnded(runtime);
    const QList<QByteArray> lines = logLines(log, " S ");
    for (const QByteArray& line : lines)
        std::printf("log: %s\n", line.trimmed().left(200).constData());
    if (lines.isEmpty())
        std::printf("nothing logged about S\n");
    runtime.kill();
    runtime.waitForFinished(10000);
    return 0;
}

QByteArray programFor(const QString& mode)
{
    if (mode == "linkreset")
        return PaceProgram;
    if (mode == "kept")
        return QStringLiteral("PROGRAM_NAME = 'Kept'\nDEFINE_DEVICE\nCTL = 0:5:0\n"
                              "DEFINE_VARIABLE\nPERSISTENT CHAR S[20]\nCHAR COPY[20]\nLONG PASSES\n"
                              "DEFINE_START\nip_server_open(5, %1, ip_tcp)\n"
                              "IF (S[3] <> 'k') S[3] = 'k'\n"
                              "DEFINE_EVENT\n"
                              "DATA_EVENT [CTL] { STRING: SEND_STRING CTL, "
                              "\"ITOA(LENGTH_ARRAY(S)), ' ', ITOA(PASSES), ';'\" }\n"
                              "DEFINE_PROGRAM\nPASSES = PASSES + 1\nCOPY = S\n")
            .arg(ControlPort)
            .toLatin1();
    // A WebSocket server answering each message with its length, and a client to the tool.
    return QStringLiteral(
               "PROGRAM_NAME = 'Sockets'\nDEFINE_DEVICE\nWSS = 0:8:0\nWSC = 0:9:0\n"
               "DEFINE_START\nwebsocket_server_open(8, %1)\n%2"
               "DEFINE_EVENT\n"
               "DATA_EVENT [WSS] { STRING: SEND_STRING WSS, \"'ws:', ITOA(LENGTH_STRING(DATA.TEXT))\" }\n")
        .arg(ServerPort)
        .arg(mode == "wsclient"
                 ? QStringLiteral("websocket_client_open(9, 'ws://127.0.0.1:%1')\n").arg(TargetPort)
                 : QString())
        .toLatin1();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    int resets = 300, gapMs = 0, watch = 60, mib = mode == "wsclient" ? 500 : 200;
    const bool read = readIntOptions(args.mid(1),
                   {{"--resets", &resets}, {"--gap-ms", &gapMs}, {"--watch", &watch}, {"--mib", &mib}});
    if (!read || (mode != "linkreset" && mode != "wsserver" && mode != "wsclient" && mode != "kept")) {
        std::fprintf(stderr, "usage: peerattack linkreset|wsserver|wsclient|kept [options]\n");
        return 2;
    }
    QTemporaryDir work;
    const QString log = work.filePath("runtime.log");
    const QString web = work.filePath("data/yelvant/master/web");
    QDir().mkpath(web);
    if (!writeFile(web + "/small.html", "<html><body><p>Room 1</p></body></html>\n"))
        return 1;
    QTcpServer target;
    if (mode == "wsclient" && !target.listen(QHostAddress::LocalHost, TargetPort)) {
        std::fprintf(stderr, "cannot listen on %d\n", TargetPort);
        return 1;
    }
    QProcess runtime;
    if (!startRuntime(work, mode == "kept" ? "kept" : "peerattack", programFor(mode), runtime, log)) {
        std::fprintf(stderr, "could not start yvcontrol\n");
        return 1;
    }
    int status = 0;
    if (mode == "linkreset") {
        status = linkReset(runtime.processId(), log, resets, gapMs, watch);
    } else if (mode == "wsserver") {
        status = wsServer(runtime, log, mib);
    } else if (mode == "wsclient") {
        status = wsClient(runtime, target, log, mib);
    } else {
        QByteArray first;
        QElapsedTimer clock;
        clock.start();
        while (first.isEmpty() && clock.elapsed() < 30000)
            first = askKept(1000);
        std::printf("first run: LENGTH_ARRAY(S), passes = %s\n",
                    first.isEmpty() ? "(no answer)" : first.constData());
        runtime.terminate();
        runtime.waitForFinished(10000);
        status = first.isEmpty() ? 1 : kept(work, log, watch);
    }
    runtime.kill();
    runtime.waitForFinished(10000);
    return status;
}
