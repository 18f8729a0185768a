// Port-test tools of yvcontrol started by PC tools over the link: a TCP server on a free port
// and a UDP client, with their reports (command 53) going to registered PC tools only.

#include "link/linkcommands.h"
#include "tests/common/linkpeer.h"
#include "tests/common/runtimepeer.h"

#include <QDataStream>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QUdpSocket>
#include <QtTest>

namespace {

constexpr quint16 LinkPort = 6139;
const QByteArray Program = "DEFINE_DEVICE\nOUT = 5001:1:0\nDEFINE_START\nSEND_STRING OUT, 'up'\n";

template <typename... Fields> QByteArray request(qint32 kind, const Fields&... fields)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_4);
    out << kind;
    (void)std::initializer_list<int>{(out << fields, 0)...};
    return bytes;
}

// A report's kind and its value (a bool, or data).
struct Report
{
    qint32 kind = 0;
    bool state = false;
    QByteArray data;
};

Report readReport(const QByteArray& payload)
{
    Report report;
    QDataStream in(payload.mid(1));
    in.setVersion(QDataStream::Qt_5_4);
    in >> report.kind;
    if (report.kind % 10 == 1)
        in >> report.state;
    else
        in >> report.data;
    return report;
}

Report nextReport(LinkPeer& peer, int timeoutMs = 5000)
{
    const QByteArray payload = peer.waitForCommand(LinkCommand::PortCommand, timeoutMs);
    return payload.isEmpty() ? Report{} : readReport(payload);
}

quint16 freeTcpPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool connectAs(LinkPeer& peer, const QByteArray& registration)
{
    return peer.connectTo(LinkPort, 30000) &&
           !peer.waitForCommand(LinkCommand::RegistrationRequest).isEmpty() &&
           peer.send(LinkCommand::Registration, registration);
}

} // namespace

class TestPortTest : public QObject
{
    Q_OBJECT

private slots:
    void toolsReportToPcTools();
};

void TestPortTest::toolsReportToPcTools()
{
    RuntimeSandbox sandbox;
    QCOMPARE(installProgram(sandbox, Program), QString());
    StartedRuntime yvcontrol(sandbox, QStringLiteral(YVCONTROL_PATH));
    QVERIFY(yvcontrol.started());
    LinkPeer tool, panel;
    QVERIFY(connectAs(tool, "2:10100:Tool:1.0"));
    QVERIFY(connectAs(panel, "0:10001:Panel:1.0"));

    // Requests that are no requests: nothing happens, nothing is answered.
    tool.send(LinkCommand::PortTestRequest);
    tool.send(LinkCommand::PortTestRequest, request(99, qint32(5)));
    tool.send(LinkCommand::PortTestRequest, request(53, QByteArray("nobody")));
    tool.send(LinkCommand::PortTestRequest, request(61, qint32(0), qint32(1)));

    // A TCP server on a free port: listening, then data from two clients arrives as reports.
    const quint16 port = freeTcpPort();
    QVERIFY(port != 0);
    tool.send(LinkCommand::PortTestRequest, request(61, qint32(port), qint32(1)));
    Report report = nextReport(tool);
    QCOMPARE(report.kind, 61);
    QVERIFY(report.state);
    QTcpSocket first, second;
    QVERIFY(connectWhenListening(first, port));
    QVERIFY(connectWhenListening(second, port));
    first.write("hello ");
    first.flush();
    report = nextReport(tool);
    QCOMPARE(report.kind, 63);
    QCOMPARE(report.data, QByteArray("hello "));
    second.write("world");
    second.flush();
    report = nextReport(tool);
    QCOMPARE(report.kind, 63);
    QCOMPARE(report.data, QByteArray("world"));
    // Kind 63 goes to every client of the server.
    tool.send(LinkCommand::PortTestRequest, request(63, QByteArray("to all")));
    QCOMPARE(readUntil(first, 6), QByteArray("to all"));
    QCOMPARE(readUntil(second, 6), QByteArray("to all"));

    // A steady stream is reported in bounded pieces.
    const QByteArray stream(300 * 1024, 'z');
    first.write(stream);
    first.flush();
    int reported = 0;
    while (reported < stream.size()) {
        report = nextReport(tool);
        QCOMPARE(report.kind, 63);
        QVERIFY(report.data.size() <= 128 * 1024);
        reported += report.data.size();
    }
    QCOMPARE(reported, stream.size());

    // A UDP client toward a socket of the test: connected at once, and its datagram arrives.
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress(QHostAddress::LocalHost), 0));
    tool.send(LinkCommand::PortTestRequest,
              request(71, QString("127.0.0.1"), qint32(receiver.localPort()), qint32(1)));
    report = nextReport(tool);
    QCOMPARE(report.kind, 71);
    QVERIFY(report.state);
    tool.send(LinkCommand::PortTestRequest, request(73, QByteArray("datagram")));
    QTRY_VERIFY_WITH_TIMEOUT(receiver.hasPendingDatagrams(), 10000);
    const QNetworkDatagram datagram = receiver.receiveDatagram();
    QCOMPARE(datagram.data(), QByteArray("datagram"));
    // The answer comes back as a report.
    receiver.writeDatagram("echo", datagram.senderAddress(), quint16(datagram.senderPort()));
    report = nextReport(tool);
    QCOMPARE(report.kind, 73);
    QCOMPARE(report.data, QByteArray("echo"));

    // Stopping reports the end; the stopped tool is gone.
    tool.send(LinkCommand::PortTestRequest, request(61, qint32(port), qint32(0)));
    report = nextReport(tool);
    QCOMPARE(report.kind, 61);
    QVERIFY(!report.state);
    QVERIFY(first.state() == QAbstractSocket::UnconnectedState || first.waitForDisconnected(60000));

    // A peer that is no PC tool runs tools but hears none of their reports.
    const quint16 panelPort = freeTcpPort();
    panel.send(LinkCommand::PortTestRequest, request(61, qint32(panelPort), qint32(1)));
    QTcpSocket probe;
    QVERIFY(connectWhenListening(probe, panelPort));
    probe.write("unheard");
    probe.flush();
    QVERIFY(panel.waitForCommand(LinkCommand::PortCommand, 1000).isEmpty());
    QVERIFY(tool.waitForCommand(LinkCommand::PortCommand, 300).isEmpty());
}

QTEST_GUILESS_MAIN(TestPortTest)

#include "tst_porttest.moc"
