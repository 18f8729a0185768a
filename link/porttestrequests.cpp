// A connection's port-test requests (command 64) and the tools' reports (command 53).

#include "link/socketclient.h"

#include "link/linkcommands.h"
#include "link/porttesttools.h"
#include "link/socketclientprivate.h"

#include <QDataStream>

namespace {

constexpr int MonitoringClient = 2;
constexpr QDataStream::Version StreamVersion = QDataStream::Qt_5_4;

// The first field of a request or report. A plain kind both starts or stops a tool and marks its
// state reports. The Data kinds carry bytes both ways, except UdpServerData, which is only
// reported: as a request it is ignored.
enum Kind : qint32 {
    TcpClient = 51,
    TcpClientDelete = 52,
    TcpClientData = 53,
    TcpServer = 61,
    TcpServerDelete = 62,
    TcpServerData = 63,
    UdpClient = 71,
    UdpClientDelete = 72,
    UdpClientData = 73,
    UdpServer = 81,
    UdpServerDelete = 82,
    UdpServerData = 83,
};

// The kind goes out as a big-endian 32-bit integer, then the value in stream format: a state of
// true for TcpClient gives the five bytes 0 0 0 51 1. A byte array is preceded by its 32-bit
// length.
template <typename Value> QByteArray report(qint32 kind, const Value& value)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(StreamVersion);
    out << kind << value;
    return bytes;
}

// Made on the first start, with its reports wired to the connection.
template <typename Tool, typename StateSignal>
Tool* toolFor(Tool*& tool, SocketClient* client, StateSignal stateChanged, qint32 stateKind, qint32 dataKind)
{
    if (tool)
        return tool;
    // The connection is the tool's parent, so a tool still running goes when the connection does.
    tool = new Tool(client);
    QObject::connect(tool, stateChanged, client, [client, stateKind](bool state) {
        emit client->gotPortTestData(report(stateKind, state));
    });
    QObject::connect(tool, &PortTestTool::gotData, client, [client, dataKind](const QByteArray& data) {
        emit client->gotPortTestData(report(dataKind, data));
    });
    return tool;
}

// The stop of a running tool: the PC hears it stopped, then it goes.
template <typename Tool, typename StateSignal> void stopTool(Tool*& tool, StateSignal stateChanged)
{
    if (!tool)
        return;
    // Emitted on the tool itself, so it takes the same way to the PC as a state change from the
    // worker.
    emit(tool->*stateChanged)(false);
    tool->deleteLater();
    tool = nullptr;
}

// Unlike a stop, this sends no report. The destructor waits for the tool's thread, so the caller
// is held until the worker has finished its current call. A null pointer does no harm.
template <typename Tool> void deleteTool(Tool*& tool)
{
    delete tool;
    tool = nullptr;
}

} // namespace

// Decodes first and acts second: the first switch reads the fields the kind calls for and drops a
// truncated request before a tool is touched, the second works the tools. A stop must also carry a
// non-zero port, and for clients an address, since the checks do not look at `on`.
void SocketClient::startPortTest(const QByteArray& request)
{
    // This runs for every request; without the unique connection a report would go out once per
    // request received so far.
    connect(this, &SocketClient::gotPortTestData, this, &SocketClient::sendPortTestData,
            Qt::UniqueConnection);
    QDataStream in(request);
    in.setVersion(StreamVersion);
    qint32 kind = 0;
    in >> kind;
    if (in.status() != QDataStream::Ok)
        return;
    QString ip;
    qint32 port = 0, on = 0;
    QByteArray data;
    switch (kind) {
    case TcpClient:
    case UdpClient:
        in >> ip >> port >> on;
        if (in.status() != QDataStream::Ok || ip.isEmpty() || port == 0)
            return;
        break;
    case TcpServer:
    case UdpServer:
        in >> port >> on;
        if (in.status() != QDataStream::Ok || port == 0)
            return;
        break;
    case TcpClientData:
    case TcpServerData:
    case UdpClientData:
        in >> data;
        if (in.status() != QDataStream::Ok)
            return;
        break;
    default:
        break;
    }

    switch (kind) {
    case TcpClient:
        if (!on) {
            stopTool(d->tcpClientTest, &PortTestClient::connectedChanged);
            return;
        }
        toolFor(d->tcpClientTest, this, &PortTestClient::connectedChanged, TcpClient, TcpClientData);
        // Both are signals that reach the worker as queued calls in the order sent, so the target
        // is in place when the start runs. Starting a running tool again reconnects it.
        emit d->tcpClientTest->setTarget(ip, port);
        emit d->tcpClientTest->start();
        return;
    case UdpClient:
        if (!on) {
            stopTool(d->udpClientTest, &PortTestClient::connectedChanged);
            return;
        }
        toolFor(d->udpClientTest, this, &PortTestClient::connectedChanged, UdpClient, UdpClientData);
        emit d->udpClientTest->setTarget(ip, port);
        emit d->udpClientTest->start();
        return;
    case TcpServer:
        if (!on) {
            stopTool(d->tcpServerTest, &PortTestTcpServer::listeningChanged);
            return;
        }
        toolFor(d->tcpServerTest, this, &PortTestTcpServer::listeningChanged, TcpServer, TcpServerData);
        emit d->tcpServerTest->listenTo(port);
        return;
    case UdpServer:
        if (!on) {
            stopTool(d->udpServerTest, &PortTestUdpServer::listeningChanged);
            return;
        }
        toolFor(d->udpServerTest, this, &PortTestUdpServer::listeningChanged, UdpServer, UdpServerData);
        emit d->udpServerTest->listenTo(port);
        return;
    case TcpClientDelete:
        deleteTool(d->tcpClientTest);
        return;
    case TcpServerDelete:
        deleteTool(d->tcpServerTest);
        return;
    case UdpClientDelete:
        deleteTool(d->udpClientTest);
        return;
    case UdpServerDelete:
        deleteTool(d->udpServerTest);
        return;
    case TcpClientData:
        if (d->tcpClientTest)
            emit d->tcpClientTest->sendData(data);
        return;
    case TcpServerData:
        if (d->tcpServerTest)
            emit d->tcpServerTest->sendData(data);
        return;
    case UdpClientData:
        if (d->udpClientTest)
            emit d->udpClientTest->sendData(data);
        return;
    default:
        return;
    }
}

// A report that finds the link down or another type of client is dropped, not kept for later.
void SocketClient::sendPortTestData(const QByteArray& data)
{
    if (!d->connected || clientType() != MonitoringClient)
        return;
    if (sendFrame(LinkCommand::PortCommand, data))
        flushSocket();
}
