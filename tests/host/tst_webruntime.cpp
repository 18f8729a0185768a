// The web pages served by yvcontrol itself, on port 80 from its built-in listener settings,
// with a program compiled by ycc running: the pages, the 404 answers and escapes over the
// network, and many slow clients at once while the mainline keeps its 100 ms pace. Also the
// runtime that cannot listen on port 80: it says so once and serves the link all the same.
// And peers that send without ever reading, under a memory cap: they cost bounded memory.

#include "tests/common/floodingpeer.h"
#include "tests/common/httpclient.h"
#include "tests/common/pacepanel.h"
#include "tests/common/processholdings.h"
#include "tests/common/runtimepeer.h"

#include <QSettings>
#include <QTcpServer>

#include <memory>
#include <thread>

namespace {

constexpr quint16 WebPort = 80;
constexpr int TrickleClients = 200;
constexpr int SlowReaders = 10;
constexpr int BigFileSize = 4 * 1024 * 1024;
// What a slow reader takes at a time.
constexpr int ReaderSip = 16 * 1024;

QByteArray readFixture(const QString& name)
{
    QFile file(QStringLiteral(YV_SOURCE_DIR "/tests/fixtures/web/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool copyWebPackage(const QString& webFolder)
{
    QDir().mkpath(webFolder);
    for (const char* name : {"index.html", "style.css", "app.js", "logo.png", "tone.wav"}) {
        if (!QFile::copy(QStringLiteral(YV_SOURCE_DIR "/tests/fixtures/web/") + name, webFolder + "/" + name))
            return false;
    }
    QFile big(webFolder + "/big.bin");
    return big.open(QIODevice::WriteOnly) && big.write(QByteArray(BigFileSize, 'b')) == BigFileSize;
}

bool waitForWeb()
{
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        HttpClient probe;
        if (probe.connectTo(WebPort, 500))
            return true;
        QThread::msleep(100);
    }
    return false;
}

// What the load thread saw.
struct LoadResult
{
    int answered = 0;
    // Trickling clients whose request the server cut at its limit: a round of sends took longer.
    int outlasted = 0;
    qint64 longestRequestMs = 0;
    QStringList faults;
};

// The server's limit on a whole request, from the settings built into the runtime.
qint64 requestLimitMs()
{
    const QSettings web(QStringLiteral(YV_SOURCE_DIR "/resources/web.ini"), QSettings::IniFormat);
    return web.value(QStringLiteral("listener/requestTimeout")).toLongLong();
}

// Clients that send their request a byte at a time, 20 ms apart (for a fifth of the server's
// request limit), and clients that take a large file through a small window, a sip between each step of the
// others: all at once, from one thread of blocking sockets. The readers sip steadily, however long a step
// takes on a busy machine, as the server cuts a client that takes nothing for long while its answer waits.
LoadResult runSlowClients()
{
    LoadResult result;
    const QByteArray request = "GET /tone.wav HTTP/1.1\r\nHost: controller\r\nAccept: */*\r\n\r\n";
    const QByteArray tone = readFixture("tone.wav");
    std::vector<std::unique_ptr<HttpClient>> trickling;
    std::vector<std::unique_ptr<HttpClient>> readers;
    for (int i = 0; i < SlowReaders; ++i) {
        readers.push_back(std::make_unique<HttpClient>());
        if (!readers.back()->connectTo(WebPort))
            result.faults << "a reader could not connect";
        readers.back()->socket().setReadBufferSize(16 * 1024);
        readers.back()->send("GET /big.bin HTTP/1.1\r\n\r\n");
    }
    for (int i = 0; i < TrickleClients; ++i) {
        trickling.push_back(std::make_unique<HttpClient>());
        if (!trickling.back()->connectTo(WebPort))
            result.faults << "a trickling client could not connect";
    }
    const auto sipReaders = [&readers] {
        for (auto& reader : readers)
            reader->sip(ReaderSip);
    };
    // The server gives a whole request a limit (its built-in "requestTimeout"), counted from the
    // first byte it reads. Each client trickles for a fifth of it by its own clock, then sends the
    // rest at once: its request is whole well within the limit, however long a round of 200 sends
    // takes on a busy machine. Only a round that took the rest of the limit (four fifths) could
    // leave a request short when the limit came: that client is then answered 408, or has it cut
    // by the reset its last bytes met, and the test says how many.
    const qint64 limitMs = requestLimitMs();
    const qint64 trickleMs = limitMs / 5;
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> firstSent(trickling.size(), -1), lastSent(trickling.size(), -1);
    std::vector<int> sent(trickling.size(), 0);
    for (bool more = true; more;) {
        more = false;
        for (size_t i = 0; i < trickling.size(); ++i) {
            if (sent[i] == request.size())
                continue;
            // Cut at the limit already: nothing more goes, and the request was short until now.
            if (trickling[i]->socket().state() != QAbstractSocket::ConnectedState) {
                sent[i] = request.size();
                lastSent[i] = clock.elapsed();
                continue;
            }
            // Taken before the first byte goes and after the last: the request took no longer.
            if (firstSent[i] < 0)
                firstSent[i] = clock.elapsed();
            const int piece = clock.elapsed() - firstSent[i] < trickleMs ? 1 : int(request.size()) - sent[i];
            trickling[i]->send(request.mid(sent[i], piece));
            sent[i] += piece;
            lastSent[i] = clock.elapsed();
            more = more || sent[i] < request.size();
        }
        sipReaders();
        QThread::msleep(20);
    }
    for (size_t i = 0; i < trickling.size(); ++i) {
        sipReaders();
        const qint64 asked = clock.elapsed();
        // The answer is on its way: a machine loaded far past its cores is given a minute of
        // quiet for it.
        const HttpAnswer answer = trickling[i]->read(false, 60000);
        const bool page = answer.status == 200 && answer.body == tone;
        const bool outlasted = lastSent[i] - firstSent[i] >= limitMs;
        if (page) {
            ++result.answered;
        } else if (outlasted && (answer.status == 408 || (answer.status == 0 && trickling[i]->closed()))) {
            ++result.answered;
            ++result.outlasted;
        } else {
            result.faults << QStringLiteral(
                                 "trickling client %1: status %2, %3 bytes; request sent from %4 to %5 "
                                 "ms (limit %6 ms), read from %7 to %8 ms; %9")
                                 .arg(i)
                                 .arg(answer.status)
                                 .arg(answer.body.size())
                                 .arg(firstSent[i])
                                 .arg(lastSent[i])
                                 .arg(limitMs)
                                 .arg(asked)
                                 .arg(clock.elapsed())
                                 .arg(trickling[i]->socket().errorString());
        }
        result.longestRequestMs = std::max(result.longestRequestMs, lastSent[i] - firstSent[i]);
    }
    // The readers go on together, so that none waits for the others to be done.
    QDeadlineTimer deadline(120000);
    const auto allTaken = [&readers] {
        for (auto& reader : readers) {
            if (reader->buffered() < BigFileSize && !reader->closed())
                return false;
        }
        return true;
    };
    while (!allTaken() && !deadline.hasExpired()) {
        sipReaders();
        QThread::msleep(1);
    }
    for (auto& client : readers) {
        client->socket().setReadBufferSize(0);
        const HttpAnswer answer = client->read(false, 10000);
        if (answer.status == 200 && answer.body.size() == BigFileSize)
            ++result.answered;
        else
            result.faults
                << QStringLiteral("reader: status %1, %2 bytes").arg(answer.status).arg(answer.body.size());
    }
    return result;
}

} // namespace

class TestWebRuntime : public QObject
{
    Q_OBJECT

private slots:
    void pagesAndSlowClients();
    void portTaken();
    void floodingPeerCostsBoundedMemory_data();
    void floodingPeerCostsBoundedMemory();
};

void TestWebRuntime::pagesAndSlowClients()
{
    QVERIFY(requestLimitMs() > 0);
    RuntimeSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString installed = installProgram(sandbox, PaceProgram);
    QVERIFY2(installed.isEmpty(), qPrintable(installed));
    QVERIFY(copyWebPackage(sandbox.dataFolder() + "/web"));
    StartedRuntime runtime(sandbox, QStringLiteral(YVCONTROL_PATH));
    QVERIFY(runtime.started());
    QVERIFY(waitForWeb());

    const HttpAnswer index = HttpClient::get(WebPort, "/");
    QCOMPARE(index.status, 200);
    QCOMPARE(index.headers.value("server"), QByteArray("YVWeb 1.0"));
    QCOMPARE(index.body, readFixture("index.html"));
    QCOMPARE(index.headers.value("content-length"), QByteArray::number(index.body.size()));
    QCOMPARE(index.headers.value("etag"), QByteArray::number(index.body.size()).toBase64());
    QCOMPARE(HttpClient::get(WebPort, "/app.js").body, readFixture("app.js"));
    const HttpAnswer ranged = HttpClient::get(WebPort, "/tone.wav", "Range: bytes=-500\r\n");
    QCOMPARE(ranged.status, 206);
    QCOMPARE(ranged.headers.value("content-range"), "bytes 15544-16043/16044");
    QCOMPARE(ranged.body, readFixture("tone.wav").right(500));
    for (const QByteArray& path :
         {QByteArray("/nothing.html"), QByteArray("//etc/passwd"), QByteArray("/../program.yobj")}) {
        const HttpAnswer missing = HttpClient::get(WebPort, path);
        QCOMPARE(missing.status, 404);
        QCOMPARE(missing.body, QByteArray("<html>404</html>"));
    }

    PacePanel pace;
    pace.clock.start();
    pace.start();
    QTRY_VERIFY_WITH_TIMEOUT(pace.registered(), 20000);
    QTest::qWait(1000);
    const qint64 from = pace.clock.elapsed();
    LoadResult load;
    std::thread loader([&load] { load = runSlowClients(); });
    loader.join();
    const qint64 to = pace.clock.elapsed();
    std::vector<double> gaps = pace.gaps(from, to);
    pace.stop();

    QVERIFY2(load.faults.isEmpty(), qPrintable(load.faults.mid(0, 5).join('\n')));
    QCOMPARE(load.answered, TrickleClients + SlowReaders);
    QVERIFY2(gaps.size() >= 10, qPrintable(QString::number(gaps.size())));
    std::sort(gaps.begin(), gaps.end());
    const double median = gaps[gaps.size() / 2];
    const double p99 = gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
    qInfo(
        "%zu mainline passes over %lld ms of load: gap median %.0f ms, p99 %.0f ms; longest request %lld ms, "
        "%d cut at the limit",
        gaps.size() + 1, to - from, median, p99, load.longestRequestMs, load.outlasted);
    // The pace holds. A web server that answered on the mainline's thread would hold it for a
    // slow reader's answer, seconds at a time; a busy machine alone delays a pass a few hundred
    // ms now and then, which the bound leaves room for.
    QVERIFY2(median >= 90 && median <= 130, qPrintable(QString::number(median)));
    QVERIFY2(p99 < 1500, qPrintable(QString::number(p99)));
}

void TestWebRuntime::portTaken()
{
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::Any, WebPort));
    RuntimeSandbox sandbox;
    StartedRuntime runtime(sandbox, QStringLiteral(YVCONTROL_PATH));
    QVERIFY(runtime.started());
    // The runtime speaks Chinese: "Failed to listen on port 80".
    const QString failure = QStringLiteral("无法监听 80 端口");
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += runtime.process.readAllStandardOutput()).contains(failure.toUtf8()),
                             20000);
    LinkPeer tool;
    QVERIFY(registerPeer(tool, "2:10100:Tool:1.0"));
    runtime.process.kill();
    runtime.process.waitForFinished(10000);
    const QStringList lines = outputLines(output + runtime.process.readAllStandardOutput());
    QVERIFY2(lines.count(failure) == 1, qPrintable(lines.join('\n')));
}

void TestWebRuntime::floodingPeerCostsBoundedMemory_data()
{
    addFloodingRows("/small.html", "/large.bin");
}

void TestWebRuntime::floodingPeerCostsBoundedMemory()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, filler);
    // Well above what the runtime reserves at rest (thread stacks and allocator arenas, mostly
    // unused); a peer that fills memory at the speed of the loopback passes it within seconds.
    constexpr qint64 CapKiB = 1024 * 1024;
    constexpr qint64 FloodMs = 4000;
    // What a peer may make the runtime take: its own buffers and the kernel's for the one
    // connection, a few MiB, far below what flows in the time given.
    constexpr qint64 TakenLimit = 32 * 1024 * 1024;
    constexpr qint64 GrowthLimitKiB = 48 * 1024;

    RuntimeSandbox sandbox;
    QVERIFY(sandbox.isValid());
    QVERIFY(copyWebPackage(sandbox.dataFolder() + "/web"));
    QFile small(sandbox.dataFolder() + "/web/small.html");
    QVERIFY(small.open(QIODevice::WriteOnly) && small.write("<p>small page</p>\n") == 18);
    small.close();
    // Larger than what the kernel holds for a connection, so that its answer must wait.
    QFile large(sandbox.dataFolder() + "/web/large.bin");
    QVERIFY(large.open(QIODevice::WriteOnly) && large.resize(32 * 1024 * 1024));
    large.close();
    StartedRuntime runtime(sandbox, QStringLiteral(YVCONTROL_PATH), CapKiB);
    QVERIFY(runtime.process.waitForStarted(30000));
    QVERIFY(waitForWeb());
    QCOMPARE(HttpClient::get(WebPort, "/small.html").status, 200);
    const Holdings before = holdingsOf(runtime.process.processId());

    FloodingPeer flooder;
    QVERIFY(flooder.connectTo(WebPort));
    const qint64 taken = flooder.flood(head, filler, FloodMs);
    QVERIFY2(runtime.process.state() == QProcess::Running,
             runtime.process.readAllStandardError().right(2000).constData());
    QVERIFY2(taken < TakenLimit, qPrintable(QStringLiteral("%1 bytes taken").arg(taken)));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const Holdings after = holdingsOf(runtime.process.processId());
    QVERIFY2(
        after.rssKiB - before.rssKiB < GrowthLimitKiB,
        qPrintable(QStringLiteral("%1 KiB resident, %2 KiB before").arg(after.rssKiB).arg(before.rssKiB)));
#else
    Q_UNUSED(before);
#endif
    // The flooding peer holds its own connection only.
    const HttpAnswer answer = HttpClient::get(WebPort, "/small.html");
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body, QByteArray("<p>small page</p>\n"));
    QVERIFY(runtime.process.state() == QProcess::Running);
}

QTEST_GUILESS_MAIN(TestWebRuntime)
#include "tst_webruntime.moc"
