// The network tester as a process against peers of this test on 127.0.0.1: usage errors and
// exit statuses, UDP and TCP messages, what the peer sends back, a refused or unanswered
// connection, and a TCP peer that goes away and comes back. Runs in tests/isolate: the tester
// sends from its fixed UDP port.

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>

#include <sys/wait.h>

namespace {

const int ExitWaitMs = 30000;
const int PeerWaitMs = 10000;

// One netcheck run; its log (standard error) gathered as it comes.
class Netcheck
{
public:
    explicit Netcheck(const QStringList& arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
        environment.remove(QStringLiteral("QT_LOGGING_RULES"));
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(NETCHECK_PATH), arguments);
    }
    ~Netcheck()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(ExitWaitMs);
        }
    }

    QString log()
    {
        m_log += m_process.readAllStandardError();
        return QString::fromUtf8(m_log);
    }
    QStringList logLines() { return log().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    QString out() { return QString::fromUtf8(m_process.readAllStandardOutput()); }

    // The exit status, or -1 when it did not end in time or crashed.
    int finish()
    {
        if (!m_process.waitForFinished(ExitWaitMs) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_process.exitCode();
    }
    int interrupt()
    {
        ::kill(pid_t(m_process.processId()), SIGINT);
        return finish();
    }
    // SIGINT again and again until the process has ended, as `timeout` sends one to the process
    // and one to its group: the ones that come while it ends must not change how it ends.
    int interruptUntilEnded()
    {
        const pid_t pid = pid_t(m_process.processId());
        QDeadlineTimer deadline(ExitWaitMs);
        while (!deadline.hasExpired() && ::kill(pid, SIGINT) == 0) {
            // Looks without reaping: QProcess collects the status.
            siginfo_t info{};
            if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid)
                break;
        }
        return finish();
    }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
    QByteArray m_log;
};

// A port of 127.0.0.1 that nobody listens on.
quint16 closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 0;
    return server.serverPort();
}

// The numbers a -n run logged as written, in order.
QList<int> writtenNumbers(const QStringList& lines)
{
    QList<int> numbers;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("write data \"")))
            numbers << line.section(QLatin1Char('"'), 1, 1).toInt();
    }
    return numbers;
}

} // namespace

class TestNetcheck : public QObject
{
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
    void udp_data();
    void udp();
    void tcpConnectFails_data();
    void tcpConnectFails();
    void tcpPeerGoesAndComesBack();
    void interruptsWhileEndingKeepStatusZero();
};

void TestNetcheck::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("out");

    const QString usage = QStringLiteral("Wrong usage, use -h for help\n");
    const QString address = QStringLiteral("Wrong destination address specified\n");
    const QString port = QStringLiteral("Wrong destination port specified\n");
    QTest::newRow("nothing") << QStringList{} << 1 << usage << QString();
    QTest::newRow("no message") << QStringList{"127.0.0.1", "6000"} << 1 << usage << QString();
    QTest::newRow("other socket type, still no message")
        << QStringList{"-t", "xyz", "127.0.0.1", "6000"} << 1 << usage << QString();
    QTest::newRow("-n needs a port") << QStringList{"-n", "127.0.0.1"} << 1 << usage << QString();
    QTest::newRow("host name") << QStringList{"localhost", "6000", "x"} << 1 << address << QString();
    QTest::newRow("no address") << QStringList{"127.0.0.256", "6000", "x"} << 1 << address << QString();
    QTest::newRow("port 65536 is 0") << QStringList{"127.0.0.1", "65536", "x"} << 1 << port << QString();
    QTest::newRow("port 0") << QStringList{"-n", "::1", "0"} << 1 << port << QString();
    QTest::newRow("port no number") << QStringList{"127.0.0.1", "http", "x"} << 1 << port << QString();
    QTest::newRow("version") << QStringList{"-v"} << 0 << QString() << QStringLiteral("netcheck 1.0\n");
}

void TestNetcheck::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, log);
    QFETCH(QString, out);

    Netcheck netcheck(arguments);
    QCOMPARE(netcheck.finish(), status);
    QCOMPARE(netcheck.log(), log);
    QCOMPARE(netcheck.out(), out);
}

void TestNetcheck::udp_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<quint16>("peerPort");
    // The port as given on the command line; empty: the peer's own.
    QTest::addColumn<QString>("portArgument");
    QTest::addColumn<QString>("message");

    QTest::newRow("-n counts, its message ignored, -f 5 is 10 ms")
        << QStringList{"-t", "UDP", "-n", "-f", "5"} << quint16(0) << QString() << QStringLiteral("ignored");
    // Port 1 is free in the test's own network namespace.
    QTest::newRow("message, -f text is 10 ms, port 65537 is 1")
        << QStringList{"-t", "Udp", "-f", "abc"} << quint16(1) << QStringLiteral("65537")
        << QStringLiteral("hello");
}

void TestNetcheck::udp()
{
    QFETCH(QStringList, options);
    QFETCH(quint16, peerPort);
    QFETCH(QString, portArgument);
    QFETCH(QString, message);

    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, peerPort));
    const bool incremental = options.contains("-n");
    const QString portText = portArgument.isEmpty() ? QString::number(peer.localPort()) : portArgument;
    QElapsedTimer clock;
    clock.start();
    Netcheck netcheck(options + QStringList{"127.0.0.1", portText, message});

    // Twenty datagrams: at the default of a second apart they would take twenty seconds.
    const int wanted = 20;
    QList<QNetworkDatagram> received;
    auto collect = [&] {
        while (peer.hasPendingDatagrams())
            received << peer.receiveDatagram();
        return received.size();
    };
    QTRY_VERIFY_WITH_TIMEOUT(collect() >= wanted, PeerWaitMs);
    // Not faster than 10 ms either: the first goes one interval after the start, so twenty
    // take twenty intervals at least, less what a coarse timer may take off each.
    QVERIFY2(clock.elapsed() >= 180, qPrintable(QString::number(clock.elapsed())));
    for (int i = 0; i < wanted; ++i) {
        const QByteArray expected = incremental ? QByteArray::number(i + 1) : message.toUtf8();
        QCOMPARE(received.at(i).data(), expected);
        // Always the tester's own fixed port.
        QCOMPARE(received.at(i).senderPort(), 2);
    }

    // Bytes that do not print are logged escaped, so a peer cannot drive the terminal.
    peer.writeDatagram(QByteArray("pong\x1b[2J"), received.first().senderAddress(),
                       received.first().senderPort());
    QTRY_VERIFY_WITH_TIMEOUT(netcheck.log().contains(QStringLiteral("got data \"pong\\x1B[2J\"\n")),
                             PeerWaitMs);
    QVERIFY(!netcheck.log().contains(QChar(0x1b)));

    QCOMPARE(netcheck.interrupt(), 0);
    const QStringList lines = netcheck.logLines();
    const QString firstLine =
        QStringLiteral("write data \"%1\"").arg(incremental ? QStringLiteral("1") : message);
    QCOMPARE(lines.first(), firstLine);
    if (incremental) {
        const QList<int> numbers = writtenNumbers(lines);
        for (int i = 0; i < numbers.size(); ++i)
            QCOMPARE(numbers.at(i), i + 1);
    }
}

void TestNetcheck::tcpConnectFails_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<quint16>("port");

    QTest::newRow("refused") << QStringLiteral("127.0.0.1") << closedPort();
    // On the namespace's own link, where nobody answers: the tester gives up after its wait.
    QTest::newRow("unanswered") << QStringLiteral("10.213.7.99") << quint16(6139);
}

void TestNetcheck::tcpConnectFails()
{
    QFETCH(QString, address);
    QFETCH(quint16, port);
    QVERIFY(port != 0);
    // Outside tests/isolate that address could lead off this machine.
    if (!address.startsWith(QLatin1String("127.")) &&
        !QNetworkInterface::allAddresses().contains(QHostAddress(QStringLiteral("10.213.7.2"))))
        QSKIP("not inside tests/isolate");

    QElapsedTimer clock;
    clock.start();
    Netcheck netcheck({"-f", "10", address, QString::number(port), "hello"});
    // A tester that reached nobody has failed.
    QCOMPARE(netcheck.finish(), 1);
    // Its own wait of 3 s, not a socket's default of 30 s.
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(netcheck.log(), QStringLiteral("Failed to connect to \"%1\"\n").arg(address));
}

void TestNetcheck::tcpPeerGoesAndComesBack()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    // Any -t value but udp means TCP.
    Netcheck netcheck({"-t", "xyz", "-n", "-f", "20", "127.0.0.1", QString::number(port), "ignored"});

    QVERIFY(server.waitForNewConnection(PeerWaitMs));
    QTcpSocket* first = server.nextPendingConnection();
    QByteArray stream;
    QTRY_VERIFY_WITH_TIMEOUT((stream += first->readAll()).size() >= 3, PeerWaitMs);
    // The messages follow each other with nothing between them.
    QVERIFY2(stream.startsWith("123"), stream.constData());
    first->write("hi\x01");
    QTRY_VERIFY_WITH_TIMEOUT(netcheck.log().contains(QStringLiteral("got data \"hi\\x01\"\n")), PeerWaitMs);

    // The peer goes away altogether: the tester's attempt at once is refused.
    server.close();
    first->close();
    QTRY_VERIFY_WITH_TIMEOUT(netcheck.log().contains(QStringLiteral("tcp disconnected\n")), PeerWaitMs);
    // Some twenty ticks pass with the peer gone; they must neither send nor count.
    QTest::qWait(400);
    QVERIFY(server.listen(QHostAddress::LocalHost, port));
    // The tester finds it again on a tick of its own.
    QVERIFY(server.waitForNewConnection(PeerWaitMs));
    QTcpSocket* second = server.nextPendingConnection();
    QByteArray resumed;
    QTRY_VERIFY_WITH_TIMEOUT((resumed += second->readAll()).size() >= 4, PeerWaitMs);
    QCOMPARE(netcheck.interrupt(), 0);

    const QStringList lines = netcheck.logLines();
    QCOMPARE(lines.count(QStringLiteral("tcp connected")), 2);
    const int drop = lines.indexOf(QStringLiteral("tcp disconnected"));
    QVERIFY(drop > 0);
    QCOMPARE(lines.at(drop + 1), QStringLiteral("tcp connected"));
    const QList<int> before = writtenNumbers(lines.mid(0, drop));
    const QList<int> after = writtenNumbers(lines.mid(drop));
    QVERIFY(!before.isEmpty() && !after.isEmpty());
    QCOMPARE(after.first(), before.last() + 1);
    QVERIFY2(resumed.startsWith(QByteArray::number(before.last() + 1)), resumed.constData());
}

void TestNetcheck::interruptsWhileEndingKeepStatusZero()
{
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress(QHostAddress::LocalHost), 0));
    Netcheck netcheck({"-t", "udp", "-f", "10", "127.0.0.1", QString::number(peer.localPort()), "x"});
    // Sending: the handler is in place and the event loop runs.
    QTRY_VERIFY_WITH_TIMEOUT(netcheck.log().contains(QStringLiteral("write data")), PeerWaitMs);
    QCOMPARE(netcheck.interruptUntilEnded(), 0);
}

QTEST_GUILESS_MAIN(TestNetcheck)
#include "tst_netcheck.moc"
