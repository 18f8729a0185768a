/*
 * Turns calls of the network built-ins into calls on the NetworkPeers object of the current AST.
 * Each execute() evaluates and checks its arguments, then hands over plain integers, strings and
 * byte arrays; connections are left to NetworkPeers. Client opens, closes and one-shot sends each
 * share a helper that gets its message texts from the caller. Functions with a status code mostly
 * set the failure value first and replace it once the checks have passed. Two number rules are in
 * use and not interchangeable: truncated() stops at the limits of int, while integer() and low16()
 * keep the low bits.
 */
#include "networkfuncs.h"

#include "interpreter/ast.h"
#include "interpreter/networkpeers.h"
#include "model/array.h"
#include "model/double.h"
#include "model/numbers.h"
#include "model/programevents.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Builtins;

namespace {

// Asked for anew at each use instead of being kept, because it belongs to whichever AST is
// current. Null means that there is no AST or that it has no peers, and callers must test for it.
NetworkPeers* peers()
{
    AST* ast = AST::instance();
    return ast ? ast->networkPeers() : nullptr;
}

// A message translated in the context of the built-in's own class.
void reportIn(const BuiltinFunction* function, const char* text)
{
    // The class comes from the meta object, not from the code that calls, so a helper serving
    // several built-ins still finds each one's texts. The text must have been marked with
    // QT_TR_NOOP inside that same class.
    reportError(QCoreApplication::translate(function->metaObject()->className(), text));
}

double numberAt(ExpressionList* arguments, int index)
{
    return evalNumberOrZero(argument(arguments, index));
}

// A number cut toward zero to a 32-bit integer (the ports of the client opens).
int truncated(double x)
{
    // NaN and values outside the range of int are dealt with before the cast, because converting
    // them to int is undefined in C++. Examples: 3.9 gives 3, -0.5 gives 0 and so passes a test
    // for negative ports, and 3e9 gives 2147483647.
    if (std::isnan(x))
        return 0;
    const double cut = std::trunc(x);
    if (cut >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (cut <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(cut);
}

// The language's integer rule, low 32 bits.
int integer(double x)
{
    // The detour through unsigned types makes the cut a plain modulo: 4294967297 becomes 1 and
    // 2147483648 becomes the lowest int, where truncated() would stop at the highest.
    return int(quint32(quint64(toInteger(x))));
}

// Wraps in the same way to 0..65535: 65616 becomes 80 and -1 becomes 65535.
quint16 low16(double x)
{
    return quint16(quint64(toInteger(x)));
}

// The error event of an unusable server address, with DATA naming the device.
void raiseAddressError(int port)
{
    AST* ast = AST::instance();
    if (!ast)
        return;
    // The event is a local object, so the pointer given to dispatchPeerEvent is valid only until
    // that call returns.
    ErrorEvent event(0, port, 0);
    event.errorCode = 4;
    ast->dispatchPeerEvent(&event, QByteArray(), 0);
}

// The messages for one open function, filled by position. localPort may be null for an unbound
// open, since openClient reads it only when bound is true.
struct ClientOpenTexts
{
    const char* devicePort;
    const char* localPort;
    const char* address;
    const char* serverPort;
    const char* protocol;
};

// ip_client_open and ip_bound_client_open: the same checks, the local port only for the bound
// one. Their result is 0 on every path; failures of the connection come later as events.
void openClient(BuiltinFunction* function, ExpressionList* arguments, bool bound,
                const ClientOpenTexts& texts)
{
    // The checks run in argument order and the first failure ends the call, so a program sees one
    // message at most and later arguments are not evaluated.
    if (!arguments)
        return;
    auto fail = [function](const char* text) { reportIn(function, text); };
    // The index of the next argument, counted along because the local port shifts the rest: the
    // address is argument 1 or, when bound, 2; the server port 2 or 3; the protocol 3 or 4.
    int next = 0;
    const int port = truncated(numberAt(arguments, next++));
    if (port < 0)
        return fail(texts.devicePort);
    int localPort = 0;
    if (bound) {
        localPort = truncated(numberAt(arguments, next++));
        // 9 is refused and 10 is the lowest local port accepted.
        if (localPort < 10)
            return fail(texts.localPort);
    }
    const QString address = QString::fromUtf8(bytesArgument(argument(arguments, next++)));
    NetworkPeers* network = peers();
    // A host name is refused here, as only numeric addresses pass. Having no peers object takes
    // the same path; the event is then raised only if there is an AST.
    if (!network || !network->isNumericAddress(address)) {
        raiseAddressError(port);
        return fail(texts.address);
    }
    const int serverPort = truncated(numberAt(arguments, next++));
    if (serverPort == 0)
        return fail(texts.serverPort);
    int protocol = NetworkPeers::Tcp;
    // The protocol may be left out and is then TCP. The range test relies on the protocol
    // constants between Tcp and UdpTwoWay having no gaps.
    if (argumentCount(arguments) > next) {
        protocol = truncated(numberAt(arguments, next));
        if (protocol < NetworkPeers::Tcp || protocol > NetworkPeers::UdpTwoWay)
            return fail(texts.protocol);
    }
    // For an unbound open localPort is still 0 here.
    network->openIpClient(port, address, serverPort, protocol, localPort);
}

// The close built-ins: the device port, cut toward zero, to `close`; -1 is refused with the
// message. Without an argument list nothing happens.
void closePeer(const BuiltinFunction* function, ExpressionList* arguments, void (NetworkPeers::*close)(int),
               const char* wrongPort)
{
    if (!arguments)
        return;
    // The cut comes before the test, so -1.9 is refused as -1, while -0.9 becomes 0 and is passed
    // to close.
    const int port = truncated(numberAt(arguments, 0));
    if (port == -1)
        return reportIn(function, wrongPort);
    if (NetworkPeers* network = peers())
        (network->*close)(port);
}

// tcp_send and udp_send: host, port (low 16 bits) and data; an empty host or data sends nothing.
void sendOnce(const BuiltinFunction* function, ExpressionList* arguments,
              void (NetworkPeers::*send)(const QByteArray&, quint16, const QByteArray&), const char* tooFew)
{
    if (argumentCount(arguments) < 3)
        return reportIn(function, tooFew);
    // The arguments are evaluated one by one: with an empty host neither the port nor the data is
    // evaluated, and no message is given.
    const QByteArray host = bytesArgument(argument(arguments, 0));
    if (host.isEmpty())
        return;
    const quint16 port = low16(numberAt(arguments, 1));
    const QByteArray data = bytesArgument(argument(arguments, 2));
    if (data.isEmpty())
        return;
    if (NetworkPeers* network = peers())
        (network->*send)(host, port, data);
}

// A new array whose elements 1..n are the given arrays.
ValueRef arrayOf(const QVector<Array*>& elements)
{
    // Elements are numbered from 1, hence i + 1. An empty list gives an array with length and
    // maximum length 0, not a missing result.
    auto* result = new Array;
    for (int i = 0; i < elements.size(); ++i)
        result->setElement(i + 1, elements.at(i));
    result->setLength(elements.size());
    result->setMaxLength(elements.size());
    return ValueRef(result);
}

} // namespace

// ---- client opens and closes

void IpClientOpenFunc::execute(ExpressionList* arguments)
{
    // Set before the call because openClient does not touch the result and can return early in
    // several places.
    setNumberResult(TypeCode::SLong, 0);
    openClient(this, arguments, false,
               {QT_TR_NOOP("Wrong ip_client_open function localport"), nullptr,
                QT_TR_NOOP("Wrong ip_client_open function server address"),
                QT_TR_NOOP("Wrong ip_client_open function server port"),
                QT_TR_NOOP("Unknown protocol in ip_client_open function")});
}

void IpBoundClientOpenFunc::execute(ExpressionList* arguments)
{
    setNumberResult(TypeCode::SLong, 0);
    openClient(this, arguments, true,
               {QT_TR_NOOP("Wrong ip_bound_client_open function localport"),
                QT_TR_NOOP("Wrong ip_bound_client_open function local ip port"),
                QT_TR_NOOP("Wrong ip_bound_client_open function server address"),
                QT_TR_NOOP("Wrong ip_bound_client_open function server port"),
                QT_TR_NOOP("Unknown protocol in ip_bound_client_open function")});
}

void IpClientCloseFunc::execute(ExpressionList* arguments)
{
    closePeer(this, arguments, &NetworkPeers::closeIpClient, QT_TR_NOOP("Wrong ip_client_close port"));
}

void WebSocketServerCloseFunc::execute(ExpressionList* arguments)
{
    closePeer(this, arguments, &NetworkPeers::closeWebSocketServer,
              QT_TR_NOOP("Wrong websocket_server_close port"));
}

void WebSocketClientCloseFunc::execute(ExpressionList* arguments)
{
    closePeer(this, arguments, &NetworkPeers::closeWebSocketClient,
              QT_TR_NOOP("Wrong websocket_client_close port"));
}

// ---- servers

void IpServerOpenFunc::execute(ExpressionList* arguments)
{
    // Stands for a missing argument list, a bad device port and a bad listen port, which return
    // without setting another value. A bad protocol replaces it with -2.
    setNumberResult(TypeCode::SLong, -1);
    if (!arguments)
        return;
    const int port = integer(numberAt(arguments, 0));
    if (port < 0)
        return reportError(QT_TR_NOOP("ip_server_open function local port is not valid"));
    // Kept in 64 bits so that the range test sees the whole number. Cut to 16 bits first, 65616
    // would pass as port 80.
    const qint64 listenPort = toInteger(numberAt(arguments, 1));
    if (listenPort < 1 || listenPort > 65535)
        return reportError(QT_TR_NOOP("ip_server_open function server port is not valid"));
    const int protocol = argumentCount(arguments) > 2 ? integer(numberAt(arguments, 2)) : NetworkPeers::Tcp;
    // UdpTwoWay, which the client opens accept, is refused for a server.
    if (protocol != NetworkPeers::Tcp && protocol != NetworkPeers::Udp) {
        setNumberResult(TypeCode::SLong, -2);
        return reportError(QT_TR_NOOP("ip_server_open function protocol is not valid"));
    }
    NetworkPeers* network = peers();
    setNumberResult(TypeCode::SLong, network ? network->openIpServer(port, int(listenPort), protocol)
                                             : NetworkPeers::ListenFailed);
}

void IpServerCloseFunc::execute(ExpressionList* arguments)
{
    // The other three close functions set no result; this one gives 0 whether or not the port is
    // accepted.
    setNumberResult(TypeCode::Integer, 0);
    closePeer(this, arguments, &NetworkPeers::closeIpServer, QT_TR_NOOP("Wrong ip_server_close port"));
}

void WebSocketServerOpenFunc::execute(ExpressionList* arguments)
{
    setNumberResult(TypeCode::SLong, -1);
    if (!arguments)
        return;
    const int port = integer(numberAt(arguments, 0));
    if (port < 0)
        return reportError(QT_TR_NOOP("websocket_server_open function local port is invalid"));
    const qint64 listenPort = toInteger(numberAt(arguments, 1));
    if (listenPort < 1 || listenPort > 65535)
        return reportError(QT_TR_NOOP("websocket_server_open function server port is not valid"));
    const QByteArray name = bytesArgument(argument(arguments, 2));
    NetworkPeers* network = peers();
    setNumberResult(TypeCode::SLong, network ? network->openWebSocketServer(port, int(listenPort), name)
                                             : NetworkPeers::ListenFailed);
}

// Reports by result only, without messages: -3 for too few arguments or a device port of 0 or
// less, -1 for an empty URL, 0 when there is no peers object, and otherwise what
// openWebSocketClient returns. The server opens differ in accepting device port 0.
void WebSocketClientOpenFunc::execute(ExpressionList* arguments)
{
    if (argumentCount(arguments) < 2)
        return setNumberResult(TypeCode::SLong, -3);
    const int port = integer(numberAt(arguments, 0));
    if (port <= 0)
        return setNumberResult(TypeCode::SLong, -3);
    const QByteArray url = bytesArgument(argument(arguments, 1));
    if (url.isEmpty())
        return setNumberResult(TypeCode::SLong, -1);
    NetworkPeers* network = peers();
    setNumberResult(TypeCode::SLong,
                    network ? network->openWebSocketClient(port, QString::fromUtf8(url)) : 0);
}

// ---- addresses

void GetIPFunc::execute(ExpressionList* arguments)
{
    NetworkPeers* network = peers();
    if (!network)
        return;
    // Exactly 1 asks for arrays of four numbers; other values, or no argument list, give dotted
    // text.
    const bool numeric = arguments && integer(numberAt(arguments, 0)) == 1;
    QVector<Array*> elements;
    if (numeric) {
        QList<quint32> addresses = network->ipv4Addresses();
        std::sort(addresses.begin(), addresses.end());
        for (quint32 address : addresses) {
            auto* bytes = new Array;
            // Takes the highest byte first: 0xC0A80102 gives 192, 168, 1, 2.
            for (int shift = 24; shift >= 0; shift -= 8)
                bytes->appendNumber((address >> shift) & 0xFF);
            bytes->setMaxLength(4);
            elements << bytes;
        }
    } else {
        QList<QByteArray> texts;
        for (quint32 address : network->ipv4Addresses()) {
            texts << QByteArray::number(address >> 24) + '.' + QByteArray::number((address >> 16) & 0xFF) +
                         '.' + QByteArray::number((address >> 8) & 0xFF) + '.' +
                         QByteArray::number(address & 0xFF);
        }
        std::sort(texts.begin(), texts.end());
        for (const QByteArray& text : texts)
            elements << Array::fromBytes(text);
    }
    setResult(arrayOf(elements));
}

void GetMACFunc::execute(ExpressionList* arguments)
{
    NetworkPeers* network = peers();
    if (!network)
        return;
    // 0 asks for six numbers per address; another value is the character code to put between the
    // hex pairs, with a hyphen when there is no argument list.
    const int separator = arguments ? integer(numberAt(arguments, 0)) : '-';
    QStringList texts = network->hardwareAddresses();
    std::sort(texts.begin(), texts.end());
    QVector<Array*> elements;
    for (const QString& text : texts) {
        if (separator == 0) {
            const QStringList parts = text.split(QLatin1Char(':'));
            // An address without exactly six parts is left out here but kept in the text form, so
            // the two results can differ in length.
            if (parts.size() != 6)
                continue;
            auto* bytes = new Array;
            // The part is read as hex and then taken as a signed byte: A4 is 164 and becomes -92.
            for (int i = 0; i < parts.size(); ++i)
                bytes->setElement(i + 1, new Double(TypeCode::Char, qint8(parts.at(i).toUInt(nullptr, 16))));
            bytes->setLength(6);
            bytes->setMaxLength(6);
            elements << bytes;
        } else {
            QByteArray bytes = text.toLatin1();
            // Only the low byte of the code counts: 301 gives 45, the hyphen, just as 45 does.
            bytes.replace(':', char(separator & 0xFF));
            elements << Array::fromBytes(bytes);
        }
    }
    setResult(arrayOf(elements));
}

// ---- wake-on-LAN and one-shot sends

QByteArray WakeupOnLanFunc::packet(const QByteArray& hardwareAddress)
{
    // Expects bare hex digits without separators. Longer input is cut to 12, which keeps the
    // padding length below from going negative; shorter input is filled with zeros on the right,
    // so A1B2 gives the bytes A1 B2 00 00 00 00. A pair that is not hex becomes 0.
    QByteArray digits = hardwareAddress.left(12);
    digits.append(QByteArray(12 - digits.size(), '0'));
    QByteArray address;
    for (int i = 0; i < 12; i += 2)
        address.append(char(digits.mid(i, 2).toUInt(nullptr, 16)));
    // The wake-on-LAN magic packet: six FF bytes and the address 16 times, 6 + 16 * 6 = 102 bytes.
    QByteArray packet(6, char(0xFF));
    for (int i = 0; i < 16; ++i)
        packet += address;
    return packet;
}

void WakeupOnLanFunc::execute(ExpressionList* arguments)
{
    NetworkPeers* network = peers();
    if (!network)
        return;
    // The target and the port are evaluated before the hardware address, although that is argument
    // 0. A target that is not a numeric address is passed on as an empty string.
    const QString target = QString::fromUtf8(bytesArgument(argument(arguments, 1)));
    quint16 port = low16(numberAt(arguments, 2));
    // Port 9 stands in for 0, and so also for multiples of 65536, which low16 turns into 0.
    if (port == 0)
        port = 9;
    const QByteArray bytes = packet(bytesArgument(argument(arguments, 0)));
    network->sendWakeOnLan(bytes, network->isNumericAddress(target) ? target : QString(), port);
}

void TcpSendFunc::execute(ExpressionList* arguments)
{
    sendOnce(this, arguments, &NetworkPeers::tcpSend,
             QT_TR_NOOP("Argument of tcp_send function is too less"));
}

// Like tcp_send, sets no result on any path, so the return value does not tell a program whether
// data was handed over.
void UdpSendFunc::execute(ExpressionList* arguments)
{
    sendOnce(this, arguments, &NetworkPeers::udpSend,
             QT_TR_NOOP("Argument of udp_send function is too less"));
}
