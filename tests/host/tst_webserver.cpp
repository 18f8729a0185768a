// The web pages over the HTTP server, in the test process: which file answers which path,
// ranges, paths that try to leave the web folder, and the server's connections (keep-alive,
// refusals, time-outs, the thread limit, chunked answers, peers that flood or stall, which
// connection makes way for a new one, the pace of answers, idle threads), with a raw client
// and with curl.

#include "host/addressholdings.h"
#include "host/descriptorreserve.h"
#include "host/execmanager.h"
#include "host/filecontoller.h"
#include "host/httplistener.h"
#include "host/httprequest.h"
#include "host/httpresponse.h"
#include "tests/common/floodingpeer.h"
#include "tests/common/httpclient.h"
#include "tests/common/processholdings.h"
#include "tests/common/progresswait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <atomic>
#include <vector>

#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <thread>

namespace {

QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// A handler that answers in two parts of unknown length, for the server's chunked answers.
class TwoPartHandler : public HttpRequestHandler
{
public:
    void service(HttpRequest&, HttpResponse& response) override
    {
        response.setHeader("Content-Type", "text/plain");
        response.write("first part,");
        response.write(" second part");
    }
};

// Another handler's answers, counted: the requests a server took on.
class CountingHandler : public HttpRequestHandler
{
public:
    explicit CountingHandler(HttpRequestHandler* handler) : m_handler(handler) {}
    void service(HttpRequest& request, HttpResponse& response) override
    {
        ++answered;
        m_handler->service(request, response);
    }
    std::atomic<int> answered{0};

private:
    HttpRequestHandler* m_handler;
};

// How long a server with these settings keeps connections that take nothing of their answers or
// send nothing: far longer than a test takes on a machine loaded far past its cores. A client
// behind the pace makes way for others only after a tenth of the window, two minutes.
const QString KeptLong = QStringLiteral("answerWindow=1200000\nreadTimeout=1200000\n");
// How long a test asks again for a page that is refused while it waits for a handler to become
// free: a hang guard, well short of the two minutes after which one would be freed anyway.
constexpr int ServedMs = 90000;
// How long an answer may not come at all: a handler's thread starting on a machine loaded far
// past its cores under the thread checker took longer than the client's usual ten seconds.
constexpr int QuietMs = 30000;

// The status of a request for a small page, asked again while it is 503 for up to `ms`.
int servedWithin(quint16 port, int ms = ServedMs, const QHostAddress& from = QHostAddress())
{
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    while ((status = HttpClient::get(port, "/sub/inner.html", QByteArray(), from).status) == 503 &&
           clock.elapsed() < ms)
        QThread::msleep(20);
    return status;
}

// A client on a raw socket with a small window, so that an answer it does not take stays with
// the server instead of filling the test's memory.
class RawClient
{
public:
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool ask(quint16 port, const QByteArray& path)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int window = 16 * 1024;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return false;
        const QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: controller\r\n\r\n";
        return ::send(m_fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size();
    }

    // Reads until the server ends the connection, within `ms`; `reset` tells whether it ended
    // with a reset rather than a close.
    bool readToEnd(QByteArray* got, bool* reset, int ms)
    {
        char buffer[4096];
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            pollfd state{m_fd, POLLIN, 0};
            if (::poll(&state, 1, 100) <= 0)
                continue;
            const ssize_t size = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (size > 0) {
                got->append(buffer, int(size));
                continue;
            }
            *reset = size < 0;
            return true;
        }
        return false;
    }

    // Waits, taking nothing, until the answer has begun (`events` POLLIN) or the server has reset
    // the connection (0).
    bool waitFor(short events, int ms)
    {
        pollfd state{m_fd, events, 0};
        return ::poll(&state, 1, ms) > 0 && (state.revents & (events ? events : POLLERR | POLLHUP));
    }

    // Takes `chunk` bytes every 20 ms until `wanted` came, the server ended the connection or
    // `ms` passed; the bytes taken.
    qint64 takeSlowly(int chunk, qint64 wanted, int ms)
    {
        QByteArray buffer(chunk, Qt::Uninitialized);
        qint64 taken = 0;
        QElapsedTimer clock;
        clock.start();
        while (taken < wanted && clock.elapsed() < ms) {
            if (!waitFor(POLLIN, 1000))
                continue;
            const ssize_t n = ::recv(m_fd, buffer.data(), size_t(chunk), MSG_DONTWAIT);
            if (n <= 0)
                break;
            taken += n;
            // The client's own pace.
            QThread::msleep(20);
        }
        return taken;
    }

private:
    int m_fd = -1;
};

// What a new client asking for `path` gets until its connection ends; empty when it could not ask
// or the end did not come within 30 s.
QByteArray answerToEnd(quint16 port, const QByteArray& path)
{
    RawClient client;
    QByteArray got;
    bool reset = false;
    if (!client.ask(port, path) || !client.readToEnd(&got, &reset, 30000))
        return QByteArray();
    return got;
}

int threadCount()
{
    return holdingsOf(QCoreApplication::applicationPid()).threads;
}

} // namespace

class TestWebServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fileAnswers_data();
    void fileAnswers();
    void headers();
    void indexAndNotFoundPages();
    void etagFollowsSize();
    void connectionReuse();
    void refusals_data();
    void refusals();
    void readTimeout();
    void threadLimit();
    void refusalIsAnsweredAndClosed();
    void shortOfDescriptorsRefusesInsteadOfMakingWay_data();
    void shortOfDescriptorsRefusesInsteadOfMakingWay();
    void idleHandlersCountTheirConnections();
    void shortOfDescriptorsTheAddressHoldingMostMakesWay();
    void oneAddressCannotHoldEveryHandler();
    void crowdingAddressMakesWayAmongItsOwn();
    void answerHoldsOnePieceUnsent();
    void chunkedAnswers();
    void slowReaderHoldsNobodyElse();
    void floodingClientIsClosed_data();
    void floodingClientIsClosed();
    void requestTimeLimit();
    void requestCompleteJustInTime();
    void waitingConnectionsMakeWay();
    void silentConnectionsMakeWayFirst();
    void answerPace_data();
    void answerPace();
    void slowReadersMakeWay();
    void idleHandlersRetire();
    void curlPeer();

private:
    std::unique_ptr<HttpListener> listen(HttpRequestHandler* handler, const QString& extra = QString());

    QString m_web;
    QTemporaryDir m_settingsFolder;
    FileContoller m_files;
    std::unique_ptr<HttpListener> m_listener;
    quint16 m_port = 0;
};

std::unique_ptr<HttpListener> TestWebServer::listen(HttpRequestHandler* handler, const QString& extra)
{
    static int count = 0;
    const QString path = m_settingsFolder.filePath(QStringLiteral("web%1.ini").arg(++count));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("[listener]\nhost=127.0.0.1\nport=0\nminThreads=2\nmaxThreads=50\nreadTimeout=5000\n" +
               extra.toUtf8());
    file.close();
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup("listener");
    auto listener = std::make_unique<HttpListener>(&settings, handler);
    return listener;
}

void TestWebServer::initTestCase()
{
    QCoreApplication::setOrganizationName("yelvant");
    QCoreApplication::setApplicationName("master");
    m_web = ExecManager::webFolder();
    QDir(m_web).removeRecursively();
    writeFile(m_web + "/index.html", "<p>index html</p>");
    writeFile(m_web + "/index.htm", "<p>index htm</p>");
    writeFile(m_web + "/404.html", "<p>no such page</p>");
    writeFile(m_web + "/data.bin", pattern(1000));
    writeFile(m_web + "/sub/inner.html", "<p>inner</p>");
    writeFile(m_web + "/empty.txt", QByteArray());
    writeFile(ExecManager::dataFolder() + "/secret.txt", "secret");
    QDir(ExecManager::dataFolder()).mkpath("outside");
    writeFile(ExecManager::dataFolder() + "/outside/x.txt", "outside");
    QVERIFY(QFile::link(ExecManager::dataFolder() + "/secret.txt", m_web + "/out.txt"));
    QVERIFY(QFile::link(ExecManager::dataFolder() + "/outside", m_web + "/outdir"));
    QVERIFY(QFile::link(m_web + "/sub/inner.html", m_web + "/inlink.html"));
    QVERIFY(QFile::link(m_web + "/..", m_web + "/up"));

    m_listener = listen(&m_files);
    QVERIFY(m_listener->isListening());
    m_port = m_listener->serverPort();
}

void TestWebServer::fileAnswers_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentRange");

    const QByteArray data = pattern(1000);
    const QByteArray notFound = "<p>no such page</p>";
    QTest::newRow("/ is index.html") << QByteArray("/") << QByteArray() << 200 << QByteArray("OK")
                                     << QByteArray("<p>index html</p>") << QByteArray();
    QTest::newRow("/index.htm is index.html")
        << QByteArray("/index.htm") << QByteArray() << 200 << QByteArray("OK")
        << QByteArray("<p>index html</p>") << QByteArray();
    QTest::newRow("file in a folder") << QByteArray("/sub/inner.html") << QByteArray() << 200
                                      << QByteArray("OK") << QByteArray("<p>inner</p>") << QByteArray();
    QTest::newRow("percent-encoded") << QByteArray("/sub/%69nner.html?x=1#top") << QByteArray() << 200
                                     << QByteArray("OK") << QByteArray("<p>inner</p>") << QByteArray();
    QTest::newRow("link inside the folder") << QByteArray("/inlink.html") << QByteArray() << 200
                                            << QByteArray("OK") << QByteArray("<p>inner</p>") << QByteArray();
    QTest::newRow("missing: 404 page") << QByteArray("/nothing.html") << QByteArray("bytes=0-3") << 404
                                       << QByteArray("OK") << notFound << QByteArray();
    QTest::newRow("a folder is no file")
        << QByteArray("/sub") << QByteArray() << 404 << QByteArray("OK") << notFound << QByteArray();

    // Ways out of the folder: every one is a missing page.
    for (const char* escape :
         {"/../secret.txt", "/%2e%2e/secret.txt", "/sub/../../secret.txt", "//etc/passwd", "/%2Fetc/passwd",
          "/out.txt", "/outdir/x.txt", "/up/secret.txt", "/sub/..%2F..%2Fsecret.txt"})
        QTest::newRow(escape) << QByteArray(escape) << QByteArray() << 404 << QByteArray("OK") << notFound
                              << QByteArray();

    QTest::newRow("bytes=0-") << QByteArray("/data.bin") << QByteArray("bytes=0-") << 206 << QByteArray("OK")
                              << data << QByteArray("bytes 0-999/1000");
    QTest::newRow("bytes=100-199") << QByteArray("/data.bin") << QByteArray(" bytes=100-199 ") << 206
                                   << QByteArray("OK") << data.mid(100, 100)
                                   << QByteArray("bytes 100-199/1000");
    QTest::newRow("bytes=100-") << QByteArray("/data.bin") << QByteArray("bytes=100-") << 206
                                << QByteArray("OK") << data.mid(100) << QByteArray("bytes 100-999/1000");
    QTest::newRow("bytes=-500: the last 500")
        << QByteArray("/data.bin") << QByteArray("bytes=-500") << 206 << QByteArray("OK") << data.mid(500)
        << QByteArray("bytes 500-999/1000");
    QTest::newRow("suffix longer than the file")
        << QByteArray("/data.bin") << QByteArray("bytes=-5000") << 206 << QByteArray("OK") << data
        << QByteArray("bytes 0-999/1000");
    QTest::newRow("end past the file: clamped")
        << QByteArray("/data.bin") << QByteArray("bytes=900-5000") << 206 << QByteArray("OK") << data.mid(900)
        << QByteArray("bytes 900-999/1000");
    QTest::newRow("start past the file: 416")
        << QByteArray("/data.bin") << QByteArray("bytes=1000-") << 416 << QByteArray("Range Not Satisfiable")
        << QByteArray() << QByteArray("bytes */1000");
    QTest::newRow("far past the file: 416")
        << QByteArray("/data.bin") << QByteArray("bytes=99999999999-99999999999") << 416
        << QByteArray("Range Not Satisfiable") << QByteArray() << QByteArray("bytes */1000");
    QTest::newRow("bytes=-0: 416") << QByteArray("/data.bin") << QByteArray("bytes=-0") << 416
                                   << QByteArray("Range Not Satisfiable") << QByteArray()
                                   << QByteArray("bytes */1000");
    QTest::newRow("empty file: 416") << QByteArray("/empty.txt") << QByteArray("bytes=0-") << 416
                                     << QByteArray("Range Not Satisfiable") << QByteArray()
                                     << QByteArray("bytes */0");
    QTest::newRow("start after end: whole file") << QByteArray("/data.bin") << QByteArray("bytes=500-100")
                                                 << 200 << QByteArray("OK") << data << QByteArray();
    QTest::newRow("not bytes=: whole file") << QByteArray("/data.bin") << QByteArray("items=0-10") << 200
                                            << QByteArray("OK") << data << QByteArray();
    QTest::newRow("unreadable numbers read as 0")
        << QByteArray("/data.bin") << QByteArray("bytes=x-y") << 206 << QByteArray("OK") << data
        << QByteArray("bytes 0-999/1000");
}

void TestWebServer::fileAnswers()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentRange);

    const HttpAnswer answer =
        HttpClient::get(m_port, path, range.isEmpty() ? QByteArray() : "Range: " + range + "\r\n");
    QVERIFY(answer.complete);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.reason, reason);
    QCOMPARE(answer.body, body);
    QCOMPARE(answer.headers.value("content-range"), contentRange);
    QCOMPARE(answer.headers.value("server"), QByteArray("YVWeb 1.0"));
    QCOMPARE(answer.headers.value("accept-ranges"), QByteArray("bytes"));
}

void TestWebServer::headers()
{
    const HttpAnswer html = HttpClient::get(m_port, "/");
    QCOMPARE(html.headers.value("content-type"), QByteArray("text/html"));
    QCOMPARE(html.headers.value("content-length"), QByteArray("17"));
    QCOMPARE(html.headers.value("etag"), QByteArray("MTc=")); // "17"
    const QRegularExpression httpTime(
        "^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|"
        "Sep|Oct|Nov|Dec) \\d{4} \\d\\d:\\d\\d:\\d\\d GMT$");
    QVERIFY2(httpTime.match(html.headers.value("date")).hasMatch(), html.headers.value("date"));
    QVERIFY2(httpTime.match(html.headers.value("last-modified")).hasMatch(),
             html.headers.value("last-modified"));
    const QDateTime modified = QFileInfo(m_web + "/index.html").lastModified().toUTC();
    QCOMPARE(
        QLocale(QLocale::English)
            .toDateTime(QString(html.headers.value("last-modified")).chopped(4), "ddd, dd MMM yyyy HH:mm:ss"),
        QDateTime(modified.date(),
                  QTime(modified.time().hour(), modified.time().minute(), modified.time().second())));

    QCOMPARE(HttpClient::get(m_port, "/sub/inner.html").headers.value("content-type"),
             QByteArray("text/html"));
    QCOMPARE(FileContoller::mimeType(m_web + "/missing.png"), QByteArray("text/html"));
    QCOMPARE(FileContoller::mimeType(YV_SOURCE_DIR "/tests/fixtures/web/logo.png"), QByteArray("image/png"));
    QCOMPARE(FileContoller::mimeType(YV_SOURCE_DIR "/tests/fixtures/web/style.css"), QByteArray("text/css"));

    const HttpAnswer ranged = HttpClient::get(m_port, "/data.bin", "Range: bytes=10-19\r\n");
    QCOMPARE(ranged.headers.value("content-length"), QByteArray("10"));
    QCOMPARE(ranged.headers.value("etag"), QByteArray("MTAwMA==")); // "1000"
}

void TestWebServer::indexAndNotFoundPages()
{
    QVERIFY(QFile::rename(m_web + "/index.html", m_web + "/index.keep"));
    const HttpAnswer htm = HttpClient::get(m_port, "/");
    QVERIFY(QFile::rename(m_web + "/404.html", m_web + "/404.keep"));
    const HttpAnswer builtIn = HttpClient::get(m_port, "/nothing.html");
    const HttpAnswer escape = HttpClient::get(m_port, "/../secret.txt");
    QVERIFY(QFile::rename(m_web + "/index.htm", m_web + "/index.htm.keep"));
    const HttpAnswer noIndex = HttpClient::get(m_port, "/");
    QVERIFY(QFile::rename(m_web + "/index.keep", m_web + "/index.html"));
    QVERIFY(QFile::rename(m_web + "/404.keep", m_web + "/404.html"));
    QVERIFY(QFile::rename(m_web + "/index.htm.keep", m_web + "/index.htm"));

    QCOMPARE(htm.status, 200);
    QCOMPARE(htm.body, QByteArray("<p>index htm</p>"));
    for (const HttpAnswer& answer : {builtIn, escape, noIndex}) {
        QCOMPARE(answer.status, 404);
        QCOMPARE(answer.reason, QByteArray("Not Found"));
        QCOMPARE(answer.body, QByteArray("<html>404</html>"));
        QCOMPARE(answer.headers.value("content-type"), QByteArray("text/html"));
        QCOMPARE(answer.headers.value("server"), QByteArray("YVWeb 1.0"));
    }
}

void TestWebServer::etagFollowsSize()
{
    const QString path = m_web + "/grows.txt";
    writeFile(path, "12345");
    const QByteArray first = HttpClient::get(m_port, "/grows.txt").headers.value("etag");
    writeFile(path, "abcde");
    const QByteArray sameSize = HttpClient::get(m_port, "/grows.txt").headers.value("etag");
    writeFile(path, "123456");
    const QByteArray grown = HttpClient::get(m_port, "/grows.txt").headers.value("etag");
    QCOMPARE(first, QByteArray("NQ=="));
    QCOMPARE(sameSize, first);
    QCOMPARE(grown, QByteArray("Ng=="));
}

void TestWebServer::connectionReuse()
{
    HttpClient client;
    QVERIFY(client.connectTo(m_port));
    for (int i = 0; i < 3; ++i) {
        QVERIFY(client.send("GET /sub/inner.html HTTP/1.1\r\nHost: x\r\n\r\n"));
        QCOMPARE(client.read().body, QByteArray("<p>inner</p>"));
    }
    // Pipelined, and a HEAD among them: headers only, and the connection goes on.
    QVERIFY(client.send("HEAD /data.bin HTTP/1.1\r\n\r\nGET /index.html HTTP/1.1\r\n\r\n"
                        "GET /data.bin HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n"));
    const HttpAnswer head = client.read(true);
    QCOMPARE(head.status, 200);
    QCOMPARE(head.headers.value("content-length"), QByteArray("1000"));
    QCOMPARE(client.read().body, QByteArray("<p>index html</p>"));
    QCOMPARE(client.read().body, pattern(10));
    QVERIFY(!client.closed());

    // Asked to close, or HTTP/1.0 without keep-alive: the answer, then the end.
    for (const QByteArray& request :
         {QByteArray("GET / HTTP/1.1\r\nConnection: close\r\n\r\n"), QByteArray("GET / HTTP/1.0\r\n\r\n")}) {
        HttpClient once;
        QVERIFY(once.connectTo(m_port));
        QVERIFY(once.send(request));
        const HttpAnswer answer = once.read();
        QCOMPARE(answer.body, QByteArray("<p>index html</p>"));
        QCOMPARE(answer.headers.value("connection"), QByteArray("close"));
        QVERIFY(once.waitForClose());
    }
    HttpClient kept10;
    QVERIFY(kept10.connectTo(m_port));
    QVERIFY(kept10.send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    QCOMPARE(kept10.read().headers.value("connection"), QByteArray("Keep-Alive"));
    QVERIFY(kept10.send("GET /sub/inner.html HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    QCOMPARE(kept10.read().body, QByteArray("<p>inner</p>"));
}

void TestWebServer::refusals_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");

    QTest::newRow("no HTTP version") << QByteArray("GET /\r\n\r\n") << 400;
    QTest::newRow("not a request") << QByteArray("\x16\x03\x01\x02\x05\x01\r\n\r\n") << 400;
    QTest::newRow("NUL in the path") << QByteArray("GET /index.html%00.png HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("target without /") << QByteArray("GET index.html HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("header without colon") << QByteArray("GET / HTTP/1.1\r\nHost x\r\n\r\n") << 400;
    QTest::newRow("two lengths") << QByteArray(
                                        "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab")
                                 << 400;
    QTest::newRow("chunked request body")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n") << 501;
    QTest::newRow("head too large") << "GET / HTTP/1.1\r\nX-Pad: " + QByteArray(20000, 'x') + "\r\n\r\n"
                                    << 413;
    QTest::newRow("line without end too large") << "GET /" + QByteArray(20000, 'x') << 413;
    QTest::newRow("body too large") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 16001\r\n\r\n") << 413;
    QTest::newRow("multipart too large")
        << QByteArray("POST / HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=x\r\n"
                      "Content-Length: 10000001\r\n\r\n")
        << 413;
}

void TestWebServer::refusals()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    HttpClient client;
    QVERIFY(client.connectTo(m_port));
    client.send(request);
    const HttpAnswer answer = client.read();
    QCOMPARE(answer.status, status);
    QVERIFY(client.waitForClose());
}

void TestWebServer::readTimeout()
{
    auto listener = listen(&m_files, "readTimeout=300\n");
    QVERIFY(listener->isListening());
    HttpClient started;
    HttpClient idle;
    QVERIFY(started.connectTo(listener->serverPort()));
    QVERIFY(idle.connectTo(listener->serverPort()));
    QElapsedTimer clock;
    clock.start();
    started.send("GET / HTTP/1.1\r\nHost:");
    // Closed on the time-out set, not on the default minute: not before 300 ms (less the 5 % a
    // coarse timer may fire early), and well before a minute however busy the machine.
    QCOMPARE(started.read(false, 45000).status, 408);
    QVERIFY2(clock.elapsed() >= 300 * 95 / 100, QByteArray::number(clock.elapsed()));
    QVERIFY(started.waitForClose(45000));
    QVERIFY(idle.waitForClose(45000));

    // A body that stops coming is timed out too; a request that keeps coming is not, though it
    // takes longer than the time-out. A trickle the machine held up for as long as the time-out
    // proves nothing: it is sent again.
    constexpr int Limit = 1000;
    auto trickling = listen(&m_files, "readTimeout=1000\n");
    bool inTime = false;
    for (int attempt = 0; attempt < 5 && !inTime; ++attempt) {
        HttpClient trickle;
        QVERIFY(trickle.connectTo(trickling->serverPort()));
        QElapsedTimer whole;
        whole.start();
        qint64 longestGap = 0;
        for (const char* part :
             {"GET /sub/", "inner", ".html", " HTTP/1.1\r\n", "Host: x\r\n", "X-Part: 1\r\n", "\r\n"}) {
            QElapsedTimer gap;
            gap.start();
            QTest::qWait(Limit / 5);
            trickle.send(part);
            longestGap = std::max(longestGap, gap.elapsed());
        }
        QVERIFY(whole.elapsed() > Limit);
        if (longestGap >= Limit * 4 / 5)
            continue;
        inTime = true;
        QCOMPARE(trickle.read().body, QByteArray("<p>inner</p>"));
    }
    if (!inTime)
        QSKIP("every trickle was held up for as long as the time-out");
}

void TestWebServer::threadLimit()
{
    // Both handlers answer clients that take their large answers slowly: a third client is
    // refused, not queued, and nobody's answer is cut for it.
    constexpr int LargeSize = 32 * 1024 * 1024;
    writeFile(m_web + "/large.bin", pattern(LargeSize));
    // The readers take nothing for a while, well within the pace asked of them; the server keeps
    // them for longer than the test takes on a busy machine.
    auto listener = listen(&m_files, "maxThreads=2\nminThreads=1\n" + KeptLong);
    HttpClient first;
    HttpClient second;
    for (HttpClient* reader : {&first, &second}) {
        QVERIFY(reader->connectTo(listener->serverPort()));
        reader->socket().setReadBufferSize(16 * 1024);
        QVERIFY(reader->send("GET /large.bin HTTP/1.1\r\n\r\n"));
        QVERIFY(reader->socket().waitForReadyRead(30000));
    }
    HttpClient third;
    QVERIFY(third.connectTo(listener->serverPort()));
    QCOMPARE(third.read().status, 503);
    QVERIFY(third.waitForClose());
    second.socket().setReadBufferSize(0);
    const HttpAnswer answer = second.read(false, 60000);
    QVERIFY(answer.complete);
    QCOMPARE(answer.body.size(), LargeSize);
    // Once one leaves, its handler takes the next.
    first.socket().abort();
    QCOMPARE(servedWithin(listener->serverPort()), 200);
    QFile::remove(m_web + "/large.bin");
}

// A refused client reads its 503 and then the end of the connection, also when its request
// came before the refusal: the server shuts its side and reads the request away, where a close
// with the request unread would reset the connection and take the answer with it.
void TestWebServer::refusalIsAnsweredAndClosed()
{
    constexpr int LargeSize = 32 * 1024 * 1024;
    writeFile(m_web + "/large.bin", pattern(LargeSize));
    auto listener = listen(&m_files, "maxThreads=1\nminThreads=1\n" + KeptLong);
    const quint16 port = listener->serverPort();
    RawClient reader;
    QVERIFY(reader.ask(port, "/large.bin"));
    QVERIFY(reader.waitFor(POLLIN, 30000));
    for (int i = 0; i < 20; ++i) {
        RawClient refused;
        QVERIFY(refused.ask(port, "/index.html"));
        QByteArray got;
        bool reset = false;
        QVERIFY2(refused.readToEnd(&got, &reset, 30000), qPrintable(QString::number(i)));
        QVERIFY2(!reset,
                 qPrintable(QStringLiteral("%1: reset after %2").arg(i).arg(QString::fromLatin1(got))));
        QVERIFY2(got.startsWith("HTTP/1.1 503 "), qPrintable(QString::number(i)));
    }
    QFile::remove(m_web + "/large.bin");
}

void TestWebServer::shortOfDescriptorsRefusesInsteadOfMakingWay_data()
{
    QTest::addColumn<int>("handlers");
    QTest::newRow("a handler could still be added") << 2;
    QTest::newRow("every handler is taken") << 1;
}

// With fewer descriptors left than the server keeps free, a new client is refused, and no
// handler makes way for it: until the handler took it over, it would hold a descriptor more,
// and in a storm dozens would, until a new thread could not get its own and ended the process.
void TestWebServer::shortOfDescriptorsRefusesInsteadOfMakingWay()
{
    QFETCH(int, handlers);
    auto listener =
        listen(&m_files, QStringLiteral("maxThreads=%1\nminThreads=1\n").arg(handlers) + KeptLong);
    const quint16 port = listener->serverPort();
    // A client answered once that sends nothing of its next request: a handler holds it, and it
    // is the first to make way.
    HttpClient silent;
    QVERIFY(silent.connectTo(port));
    const QByteArray request = "GET /index.html HTTP/1.1\r\nHost: localhost\r\n\r\n";
    QVERIFY(silent.send(request));
    QCOMPARE(silent.read().status, 200);

    rlimit limits{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limits), 0);
    const rlimit stock = limits;
    const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &stock); });
    // A few above what this process holds, far inside the reserve the server keeps free, so that
    // even its estimate of the last count sees too few left.
    const int open = holdingsOf(QCoreApplication::applicationPid()).descriptors;
    static_assert(DescriptorReserve::Reserve > 16, "the limit below must be inside the reserve");
    limits.rlim_cur = rlim_t(open + 8);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limits), 0);
    HttpClient refused;
    QVERIFY(refused.connectTo(port));
    const HttpAnswer answer = refused.read();
    QCOMPARE(answer.status, 503);
    QVERIFY(refused.waitForClose());

    ::setrlimit(RLIMIT_NOFILE, &stock);
    QVERIFY(silent.send(request));
    QCOMPARE(silent.read().status, 200);
}

// Handlers left idle by a crowd take the next crowd: each new connection holds a descriptor
// however it is served, and is refused once the reserve would be touched. Before, those handed
// to idle handlers were not counted until the next count of the process's descriptors, and a
// crowd of them ate the reserve that new threads need (a thread without its descriptor ends
// the process).
void TestWebServer::idleHandlersCountTheirConnections()
{
    constexpr int Connections = 40;
    constexpr int Room = 16;
    auto listener = listen(&m_files, "maxThreads=60\nminThreads=1\n" + KeptLong);
    const quint16 port = listener->serverPort();
    const QByteArray request = "GET /index.html HTTP/1.1\r\nHost: localhost\r\n\r\n";
    const auto openNow = [] { return holdingsOf(QCoreApplication::applicationPid()).descriptors; };
    const int before = openNow();
    {
        std::vector<std::unique_ptr<HttpClient>> crowd;
        for (int i = 0; i < Connections; ++i) {
            crowd.push_back(std::make_unique<HttpClient>());
            QVERIFY(crowd.back()->connectTo(port));
            QVERIFY(crowd.back()->send(request));
            QCOMPARE(crowd.back()->read().status, 200);
        }
    }
    // Their handlers let go of the connections and wait, one descriptor each for their threads
    // (and the MIME database keeps its files).
    QVERIFY2(waitUntilAtMost(openNow, before + Connections + 4),
             qPrintable(QStringLiteral("%1 open, %2 before").arg(openNow()).arg(before)));

    rlimit limits{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limits), 0);
    const rlimit stock = limits;
    const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &stock); });
    // This side's sockets are made in places held open now, so that the server's estimate,
    // which starts from what is open now, counts them.
    std::vector<int> places;
    const auto freePlaces = qScopeGuard([&places] {
        for (int fd : places)
            ::close(fd);
    });
    for (int i = 0; i < Connections; ++i)
        places.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // Room for `Room` more connections beside the reserve.
    const int limit = openNow() + DescriptorReserve::Reserve + Room;
    limits.rlim_cur = rlim_t(limit);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limits), 0);
    // The server's estimate starts again from a count of what is open now. Counts take at most
    // a tenth of the time: one the crowd's connections made on a loaded machine (30-110 ms,
    // nearly all of it waiting for a core) holds the next off for ten times as long, and until
    // then the estimate is that count plus all admitted since, above the new limit.
    QVERIFY2(waitUntilAtLeast([] { return int(DescriptorReserve::take(0)); }, 1),
             "the server's estimate was not counted again");

    std::vector<std::unique_ptr<HttpClient>> next;
    int served = 0;
    int refused = 0;
    for (int i = 0; i < Connections; ++i) {
        ::close(places.back());
        places.pop_back();
        next.push_back(std::make_unique<HttpClient>());
        QVERIFY(next.back()->connectTo(port));
        QVERIFY(next.back()->send(request));
        const int status = next.back()->read().status;
        QVERIFY2(status == 200 || status == 503, qPrintable(QString::number(status)));
        ++(status == 200 ? served : refused);
    }
    // About `Room` served, and the reserve still free once the last refused connection is
    // closed: the server sends the refusal before it closes its end.
    QVERIFY2(refused > 0 && waitUntilAtMost(openNow, limit - DescriptorReserve::Reserve + 1),
             qPrintable(QStringLiteral("%1 served, %2 refused; %3 of %4 open")
                            .arg(served)
                            .arg(refused)
                            .arg(openNow())
                            .arg(limit)));
}

// Descriptors run short while one address holds the handlers with connections that say nothing:
// a client of another address takes the place of the idlest of them and is answered; another
// client of the holding address is still refused. Before, the client of the other address was
// refused too, as long as the holding address kept its connections.
void TestWebServer::shortOfDescriptorsTheAddressHoldingMostMakesWay()
{
    constexpr int Held = 4;
    auto listener = listen(&m_files, "maxThreads=8\nminThreads=1\n" + KeptLong);
    const quint16 port = listener->serverPort();
    const QByteArray request = "GET /index.html HTTP/1.1\r\nHost: localhost\r\n\r\n";
    std::vector<std::unique_ptr<HttpClient>> silent;
    for (int i = 0; i < Held; ++i) {
        silent.push_back(std::make_unique<HttpClient>());
        QVERIFY(silent.back()->connectTo(port));
        QVERIFY(silent.back()->send(request));
        QCOMPARE(silent.back()->read(false, QuietMs).status, 200);
    }

    rlimit limits{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limits), 0);
    const rlimit stock = limits;
    const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &stock); });
    // Just inside the reserve: no connection is admitted as it would be with room to spare.
    const int open = holdingsOf(QCoreApplication::applicationPid()).descriptors;
    limits.rlim_cur = rlim_t(open + DescriptorReserve::Reserve - 8);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limits), 0);
    // The newcomer is served out of the overdraft once the silent one is gone. A count of the
    // process's descriptors that a loaded machine made slow holds the next off for ten times as
    // long, and until then the server's estimate is that count plus all admitted since: waited
    // for until it leaves the newcomer's socket and thread room in the overdraft.
    QVERIFY2(
        waitUntilAtLeast([] { return int(DescriptorReserve::take(0, 0, WaitingForRoom::Overdraft - 2)); }, 1),
        "the server's estimate was not counted again");

    HttpClient other;
    QVERIFY(other.connectTo(port, 5000, QHostAddress(QStringLiteral("127.0.0.2"))));
    QVERIFY(other.send(request));
    QCOMPARE(other.read(false, QuietMs).status, 200);
    // The first of the silent ones made way.
    QVERIFY(silent.front()->waitForClose());
    HttpClient same;
    QVERIFY(same.connectTo(port));
    QCOMPARE(same.read(false, QuietMs).status, 503);
}

// Clients of one address take every handler with answers they read at pace; a client of another
// address is served all the same, in place of one of them, as often as it asks.
void TestWebServer::oneAddressCannotHoldEveryHandler()
{
    constexpr int Handlers = 4;
    constexpr int LargeSize = 32 * 1024 * 1024;
    writeFile(m_web + "/large.bin", pattern(LargeSize));
    auto listener = listen(&m_files, "maxThreads=4\nminThreads=1\n" + KeptLong);
    const quint16 port = listener->serverPort();
    std::vector<std::unique_ptr<RawClient>> readers;
    for (int i = 0; i < Handlers; ++i) {
        readers.push_back(std::make_unique<RawClient>());
        QVERIFY(readers.back()->ask(port, "/large.bin"));
        QVERIFY(readers.back()->waitFor(POLLIN, 30000));
    }
    // Every handler answers one of them: one more of that address is refused.
    const QByteArray got = answerToEnd(port, "/large.bin");
    QVERIFY2(got.startsWith("HTTP/1.1 503 "), got.left(100).constData());
    const QHostAddress other(QStringLiteral("127.0.0.2"));
    // A refusal may come while a handler changes hands, as in any burst.
    for (int i = 0; i < 3 * Handlers; ++i)
        QCOMPARE(servedWithin(port, ServedMs, other), 200);
    QFile::remove(m_web + "/large.bin");
}

// An address holding more than half of the handlers asks for more: its new clients take the
// place of none but its own connections, so another address's client that is sending its request
// slowly keeps its handler and is answered.
void TestWebServer::crowdingAddressMakesWayAmongItsOwn()
{
    constexpr int Handlers = 4;
    constexpr int LargeSize = 32 * 1024 * 1024;
    writeFile(m_web + "/large.bin", pattern(LargeSize));
    auto listener = listen(&m_files, "maxThreads=4\nminThreads=1\nrequestTimeout=1200000\n" + KeptLong);
    const quint16 port = listener->serverPort();
    HttpClient slow;
    QVERIFY(slow.connectTo(port, 5000, QHostAddress(QStringLiteral("127.0.0.2"))));
    QVERIFY(slow.send("GET /sub/inner.html HTTP/1.1\r\n"));
    // The other handlers answer clients of one address, which read at pace.
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (int i = 1; i < Handlers; ++i) {
        crowd.push_back(std::make_unique<RawClient>());
        QVERIFY(crowd.back()->ask(port, "/large.bin"));
        QVERIFY(crowd.back()->waitFor(POLLIN, 30000));
    }
    // More of that address: refused, again and again, and the slow client is not cut.
    for (int i = 0; i < Handlers; ++i) {
        const QByteArray got = answerToEnd(port, "/large.bin");
        QVERIFY2(got.startsWith("HTTP/1.1 503 "), got.left(100).constData());
    }
    QVERIFY(slow.send("Host: controller\r\n\r\n"));
    const HttpAnswer answer = slow.read();
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body, QByteArray("<p>inner</p>"));
    QFile::remove(m_web + "/large.bin");
}

// An answer waiting for its client holds no more than the part being written in the process: the
// rest of a large file waits in the file, not in memory.
void TestWebServer::answerHoldsOnePieceUnsent()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // A peer with a small window, and the kernel's unsent bytes bounded as the server's
    // connections have them: the system's buffers fill after a few hundred KiB.
    const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(peer >= 0);
    const auto closePeer = qScopeGuard([peer] { ::close(peer); });
    const int window = 16 * 1024;
    ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.serverPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QVERIFY(server.waitForNewConnection(10000));
    QTcpSocket* socket = server.nextPendingConnection();
    QVERIFY(socket);
    const int unsentLimit = 128 * 1024;
    ::setsockopt(int(socket->socketDescriptor()), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsentLimit,
                 sizeof unsentLimit);
    const std::atomic<bool> stopping{false};
    constexpr int Piece = 64 * 1024;
    // The peer takes nothing: the system's buffers fill, then every piece written waits.
    HttpResponse response(socket, false, false, true, 500, &stopping);
    response.setHeader("Content-Length", qint64(64) * Piece);
    qint64 most = 0;
    for (int i = 0; i < 64 && !response.hasFailed(); ++i) {
        response.write(QByteArray(Piece, 'x'));
        most = std::max(most, socket->bytesToWrite());
    }
    QVERIFY(response.hasFailed());
    QVERIFY2(most <= Piece, qPrintable(QString::number(most)));
}

void TestWebServer::chunkedAnswers()
{
    TwoPartHandler twoParts;
    auto listener = listen(&twoParts);
    HttpClient client;
    QVERIFY(client.connectTo(listener->serverPort()));
    client.send("GET / HTTP/1.1\r\n\r\n");
    const HttpAnswer chunked = client.read();
    QCOMPARE(chunked.headers.value("transfer-encoding"), QByteArray("chunked"));
    QCOMPARE(chunked.body, QByteArray("first part, second part"));
    QVERIFY(chunked.complete);
    client.send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    const HttpAnswer closing = client.read();
    QVERIFY(!closing.headers.contains("transfer-encoding"));
    QCOMPARE(closing.body, QByteArray("first part, second part"));
    QVERIFY(closing.complete);
}

void TestWebServer::slowReaderHoldsNobodyElse()
{
    writeFile(m_web + "/big.bin", pattern(16 * 1024 * 1024));
    // The slow reader is kept however long the others take on a busy machine.
    auto listener = listen(&m_files, KeptLong);
    const quint16 port = listener->serverPort();
    HttpClient slow;
    QVERIFY(slow.connectTo(port));
    slow.socket().setReadBufferSize(64 * 1024);
    slow.send("GET /big.bin HTTP/1.1\r\n\r\n");
    QVERIFY(slow.socket().waitForReadyRead(30000));
    // The slow reader's connection waits; others are answered meanwhile (held behind it, each
    // would wait for an answer that never comes while it reads nothing).
    for (int i = 0; i < 20; ++i)
        QCOMPARE(HttpClient::get(port, "/sub/inner.html").status, 200);
    slow.socket().setReadBufferSize(0);
    const HttpAnswer answer = slow.read(false, 30000);
    QVERIFY(answer.complete);
    QCOMPARE(answer.body, pattern(16 * 1024 * 1024));
    QFile::remove(m_web + "/big.bin");
}

void TestWebServer::floodingClientIsClosed_data()
{
    addFloodingRows("/sub/inner.html", "/large.bin");
}

void TestWebServer::floodingClientIsClosed()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, filler);
    // What the server may take from a peer that reads nothing: its read-ahead and the kernel's
    // buffers of the connection, a few MiB; the loopback carries that much in milliseconds.
    constexpr qint64 TakenLimit = 32 * 1024 * 1024;
    // What it may answer such a peer: the answers it keeps unsent, in its own buffer and the
    // kernel's, a few hundred KiB of small pages. Counted, not timed: whatever the machine's
    // speed, it closes the peer after that many answers and the time-outs.
    constexpr int AnswerLimit = 4000;
    writeFile(m_web + "/large.bin", QByteArray(32 * 1024 * 1024, 'l'));
    CountingHandler counting(&m_files);
    auto listener = listen(&counting, "readTimeout=400\n");
    FloodingPeer peer;
    QVERIFY(peer.connectTo(listener->serverPort()));
    // The answers go unread: the peer is closed once it has taken nothing for the read
    // time-out, and its unsent answer for as long again.
    const qint64 taken = peer.flood(head, filler, 120000);
    qInfo("%d requests answered, %lld bytes taken", counting.answered.load(), taken);
    QVERIFY(peer.closed());
    QVERIFY2(taken < TakenLimit, qPrintable(QStringLiteral("%1 bytes taken").arg(taken)));
    QVERIFY2(counting.answered <= AnswerLimit, qPrintable(QString::number(counting.answered)));
    QCOMPARE(HttpClient::get(listener->serverPort(), "/sub/inner.html").body, QByteArray("<p>inner</p>"));
    QFile::remove(m_web + "/large.bin");
}

void TestWebServer::requestTimeLimit()
{
    auto listener = listen(&m_files, "requestTimeout=600\n");
    // A header line every 100 ms keeps the read time-out away, not the request's own. A client
    // of a server that allows a minute, begun before and fed alike, is still waiting when the
    // 600 ms are up: the limit set, not the default ten seconds (which would end the other
    // first), however long a busy machine takes.
    auto patient = listen(&m_files, "requestTimeout=60000\n");
    HttpClient other;
    QVERIFY(other.connectTo(patient->serverPort()));
    HttpClient slow;
    QVERIFY(slow.connectTo(listener->serverPort()));
    other.send("GET / HTTP/1.1\r\n");
    QElapsedTimer clock;
    clock.start();
    slow.send("GET / HTTP/1.1\r\n");
    while (slow.socket().bytesAvailable() == 0 && !slow.closed() && clock.elapsed() < 50000) {
        other.send("X-Line: more\r\n");
        slow.send("X-Line: more\r\n");
        slow.socket().waitForReadyRead(100);
    }
    const HttpAnswer answer = slow.read();
    QCOMPARE(answer.status, 408);
    // Not before the limit, less what a coarse timer may fire early.
    QVERIFY2(clock.elapsed() >= 600 * 95 / 100, QByteArray::number(clock.elapsed()));
    QVERIFY(slow.waitForClose());
    QVERIFY(!other.socket().waitForReadyRead(0));
    QCOMPARE(other.socket().bytesAvailable(), qint64(0));
    QVERIFY(!other.closed());

    // The limit counts from the first byte of each request, not of the connection.
    HttpClient kept;
    QVERIFY(kept.connectTo(listener->serverPort()));
    QVERIFY(kept.send("GET /sub/inner.html HTTP/1.1\r\n\r\n"));
    QCOMPARE(kept.read().status, 200);
    QTest::qWait(800);
    QVERIFY(kept.send("GET /sub/inner.html HTTP/1.1\r\n\r\n"));
    QCOMPARE(kept.read().status, 200);
}

void TestWebServer::requestCompleteJustInTime()
{
    // Requests whose last bytes go out just before the limit, their first bytes spread over a
    // second so that the limit ends at every part of one: each is answered.
    constexpr int Limit = 4000;
    constexpr int Clients = 10;
    auto listener = listen(&m_files, "requestTimeout=4000\nreadTimeout=60000\n");
    const quint16 port = listener->serverPort();
    std::atomic<int> inTime{0};
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < Clients; ++i) {
        clients.emplace_back([port, i, &inTime, &answered] {
            // The clients' own schedule.
            QThread::msleep(100 * i);
            HttpClient client;
            if (!client.connectTo(port))
                return;
            QElapsedTimer clock;
            clock.start();
            client.send("GET /sub/inner.html HTTP/1.1\r\n");
            QThread::msleep(static_cast<unsigned long>(std::max<qint64>(0, Limit - 40 - clock.elapsed())));
            client.send("Host: controller\r\n\r\n");
            // Counted from before the first bytes to after the last: a client that was held up
            // past the limit proves nothing.
            if (clock.elapsed() >= Limit)
                return;
            ++inTime;
            if (client.read(false, 30000).status == 200)
                ++answered;
        });
    }
    for (std::thread& client : clients)
        client.join();
    if (inTime.load() == 0)
        QSKIP("every client was held up past the limit");
    QCOMPARE(answered.load(), inTime.load());
}

void TestWebServer::waitingConnectionsMakeWay()
{
    // Every handler is taken by clients that send their heads slowly, one of them by a client
    // whose large answer is being taken slowly; the limit of a request's time is far away.
    constexpr int Handlers = 4;
    // The reader takes nothing while the test goes on: kept for longer than that takes.
    auto listener = listen(&m_files, "maxThreads=4\nminThreads=1\nrequestTimeout=1200000\n" + KeptLong);
    const quint16 port = listener->serverPort();
    // Larger than the kernel holds for a connection, so that its answer waits for the reader.
    constexpr int LargeSize = 32 * 1024 * 1024;
    writeFile(m_web + "/large.bin", pattern(LargeSize));
    HttpClient reader;
    QVERIFY(reader.connectTo(port));
    reader.socket().setReadBufferSize(16 * 1024);
    QVERIFY(reader.send("GET /large.bin HTTP/1.1\r\n\r\n"));
    QVERIFY(reader.socket().waitForReadyRead(30000));
    std::vector<std::unique_ptr<HttpClient>> slow;
    for (int i = 0; i < 3 * Handlers; ++i) {
        slow.push_back(std::make_unique<HttpClient>());
        QVERIFY(slow.back()->connectTo(port));
        QVERIFY(slow.back()->send("GET / HTTP/1.1\r\nX-Line: 1\r\n"));
    }

    // Each new client is served, in place of the connection that waited longest. In a burst of
    // connections some are refused while the handlers they would take change hands.
    for (int i = 0; i < Handlers; ++i)
        QCOMPARE(servedWithin(port), 200);
    QVERIFY(slow.front()->waitForClose());
    // The connection being answered was not cut.
    reader.socket().setReadBufferSize(0);
    const HttpAnswer large = reader.read(false, 60000);
    QVERIFY(large.complete);
    QCOMPARE(large.body, pattern(LargeSize));
    QFile::remove(m_web + "/large.bin");
}

void TestWebServer::silentConnectionsMakeWayFirst()
{
    // Every handler is taken: by a client whose request is coming slowly, connected before all
    // others, and by three that have sent nothing. Each new connection takes the place of the
    // one that has sent nothing for longest; the sending one is answered once its request is.
    constexpr int Handlers = 4;
    auto listener = listen(&m_files, "maxThreads=4\nminThreads=1\nrequestTimeout=60000\nreadTimeout=60000\n");
    const quint16 port = listener->serverPort();
    HttpClient sending;
    QVERIFY(sending.connectTo(port));
    // Its second request begins in the bytes of the first, so it is known to be under way
    // once the first is answered.
    QVERIFY(sending.send("GET /sub/inner.html HTTP/1.1\r\n\r\nGET /index.html HTTP/1.1\r\n"));
    QCOMPARE(sending.read().status, 200);
    std::vector<std::unique_ptr<HttpClient>> silent;
    for (int i = 0; i < 2 * Handlers; ++i) {
        silent.push_back(std::make_unique<HttpClient>());
        QVERIFY(silent.back()->connectTo(port));
        // Once all are taken, the silent one that came first of those still open goes.
        if (i >= Handlers - 1)
            QVERIFY2(silent[size_t(i - Handlers + 1)]->waitForClose(20000), qPrintable(QString::number(i)));
    }
    QVERIFY(sending.send("Host: controller\r\n\r\n"));
    const HttpAnswer answer = sending.read();
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body, QByteArray("<p>index html</p>"));
}

void TestWebServer::answerPace_data()
{
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("cut");
    // Far more than the connection's buffers hold, so that the answer waits for the client.
    QTest::newRow("takes nothing: cut") << 0 << 32 * 1024 * 1024 << true;
    QTest::newRow("takes 32 KiB every 20 ms: answered") << 32 * 1024 << 2 * 1024 * 1024 << false;
}

void TestWebServer::answerPace()
{
    QFETCH(int, chunk);
    QFETCH(int, size);
    QFETCH(bool, cut);
    // Any byte taken keeps the read time-out away; the pace asks for 16 KiB in every 3 s.
    writeFile(m_web + "/paced.bin", QByteArray(size, 'p'));
    auto listener = listen(&m_files, "readTimeout=60000\nanswerWindow=3000\nanswerMinBytes=16384\n");
    RawClient client;
    QVERIFY(client.ask(listener->serverPort(), "/paced.bin"));
    if (cut)
        QVERIFY(client.waitFor(0, 30000));
    else
        QVERIFY(client.takeSlowly(chunk, size, 60000) >= size);
    QFile::remove(m_web + "/paced.bin");
}

void TestWebServer::slowReadersMakeWay()
{
    // Every handler answers a client that takes nothing of its answer; the pace would cut them
    // only after a minute. A new client is served well before, in place of one of them, once
    // it has been behind for a tenth of that.
    constexpr int Handlers = 3;
    writeFile(m_web + "/large.bin", QByteArray(32 * 1024 * 1024, 'l'));
    auto listener = listen(&m_files, "maxThreads=3\nminThreads=1\nreadTimeout=1200000\nanswerWindow=60000\n");
    const quint16 port = listener->serverPort();
    RawClient readers[Handlers];
    for (RawClient& reader : readers) {
        QVERIFY(reader.ask(port, "/large.bin"));
        QVERIFY(reader.waitFor(POLLIN, 30000));
    }
    QCOMPARE(servedWithin(port, 50000), 200);
    QFile::remove(m_web + "/large.bin");
}

void TestWebServer::idleHandlersRetire()
{
    // Connections that came in numbers leave: the threads that served them go at the next
    // clean-up, not one per clean-up.
    constexpr int Connections = 40;
    auto listener = listen(&m_files, "maxThreads=60\nminThreads=1\ncleanupInterval=500\n");
    const int before = threadCount();
    {
        std::vector<std::unique_ptr<HttpClient>> clients;
        for (int i = 0; i < Connections; ++i) {
            clients.push_back(std::make_unique<HttpClient>());
            QVERIFY(clients.back()->connectTo(listener->serverPort()));
        }
        // Each connection has a thread of its own once it is taken (a few threads of the other
        // listeners may end meanwhile, and come again).
        QVERIFY2(waitUntilAtLeast(threadCount, before + Connections - 4),
                 qPrintable(QStringLiteral("%1 threads, %2 before").arg(threadCount()).arg(before)));
    }
    QVERIFY2(waitUntilAtMost(threadCount, before + 1),
             qPrintable(QStringLiteral("%1 threads, %2 before").arg(threadCount()).arg(before)));
}

void TestWebServer::curlPeer()
{
    if (QStandardPaths::findExecutable("curl").isEmpty())
        QSKIP("curl is not installed");
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(m_port);
    QProcess curl;
    curl.start("curl",
               {"-sS", "-v", "-o", "/dev/null", base + "/", "-o", "/dev/null", base + "/sub/inner.html"});
    QVERIFY(curl.waitForFinished(20000));
    const QByteArray trace = curl.readAllStandardError();
    QCOMPARE(curl.exitCode(), 0);
    QVERIFY2(trace.contains("< Server: YVWeb 1.0"), trace);
    QVERIFY2(trace.contains("Re-using existing connection") || trace.contains("Reusing existing connection"),
             trace);

    curl.start("curl", {"-sS", "-i", "-r", "100-199", base + "/data.bin"});
    QVERIFY(curl.waitForFinished(20000));
    const QByteArray ranged = curl.readAllStandardOutput();
    QVERIFY2(ranged.startsWith("HTTP/1.1 206 OK\r\n"), ranged);
    QVERIFY2(ranged.contains("Content-Range: bytes 100-199/1000\r\n"), ranged);
    QVERIFY(ranged.endsWith("\r\n\r\n" + pattern(1000).mid(100, 100)));
}

QTEST_GUILESS_MAIN(TestWebServer)
#include "tst_webserver.moc"
