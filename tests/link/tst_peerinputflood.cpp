// Peers other than panels flooding yvcontrol while the program's thread takes nothing: the
// program's own TCP client and a listened controller are held back by TCP and, once the program
// goes on, every byte and text reaches it in order; the program's UDP client drops what comes
// meanwhile and says so in one counted warning. The program's handler waits for a file the test
// creates, so the thread is held up exactly as long as the test wants, in any build.

#include "link/linkcommands.h"
#include "link/linkframe.h"
#include "link/linkframebuffer.h"
#include "link/linkframeparser.h"
#include "resources/resources.h"
#include "tests/common/contextfixture.h"
#include "tests/common/linkpeer.h"
#include "tests/common/netnamespace.h"
#include "tests/common/pseudoterminal.h"
#include "tests/common/processholdings.h"
#include "tests/common/runtimepeer.h"

#include <QRegularExpression>
#include <QTranslator>
#include <QtTest>

#include <QSettings>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <functional>

namespace {

constexpr quint16 ServerPort = 17101;
constexpr quint16 UdpServerPort = 17102;
constexpr quint16 UdpClientPort = 17103;
constexpr quint16 LinkPort = 6139;
const char* const ControllerAddress = "10.213.19.1";
const char* const RuntimeAddress = "10.213.19.2";
constexpr int PeerSystem = 7;

// What may reach the runtime while its program takes nothing: its share (64 KiB, or 256
// events), what one read brings and the system's socket buffers. A runtime that reads on takes
// the whole flood, which stops at four times this.
constexpr qint64 HeldBytes = 16 * 1024 * 1024;
constexpr qint64 FloodCap = 4 * HeldBytes;
// What the program's UDP client may hand on while its program takes nothing: its share and one
// more read. A client that hands on every read gives the program 64 KiB of each round.
constexpr qint64 HandledBytes = 1024 * 1024;
// Texts of a listened controller the runtime may read (and acknowledge) meanwhile: 256 waiting
// plus what one read of 1 KiB brings.
constexpr int HeldTexts = 1000;
// The controller and the serial tool keep at most this many texts unanswered, and stop after
// TextCap texts.
constexpr int Unanswered = 5000;
constexpr int TextCap = 100000;
// The flood ends once the runtime took nothing more for this long.
constexpr int StallMs = 2000;
// Once the program goes on, what was held comes back; a loaded machine takes long for it, and
// only a while with nothing new fails.
constexpr int DrainStallMs = 30000;
// Resident memory the flood may add; the sanitizer keeps freed memory aside, so not there.
constexpr qint64 GrowthKiB = 64 * 1024;

// The statements that wait until the file at `gate` exists.
QByteArray gateWait(const QString& gate)
{
    const QByteArray path = gate.toUtf8();
    return "        GATE = FILE_OPEN('" + path +
           "', 1)\n"
           "        WHILE (GATE < 0)\n        {\n            GATE = FILE_OPEN('" +
           path + "', 1)\n        }\n        FILE_CLOSE(GATE)\n";
}

bool openGate(const QString& gate)
{
    QFile file(gate);
    return file.open(QIODevice::WriteOnly);
}

// yvcontrol in a sandbox, its console going to a file so that it never waits for the test.
class Runtime
{
public:
    ~Runtime()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    bool start(const QString& program, const QStringList& arguments)
    {
        sandbox.prepare(process);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardOutputFile(sandbox.path("console.log"));
        process.start(program, arguments);
        return process.waitForStarted(30000);
    }
    QString console() const
    {
        QFile file(sandbox.path("console.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    Holdings holdings() const { return holdingsOf(process.processId()); }

    RuntimeSandbox sandbox;
    QProcess process;
};

void checkGrowth(const Holdings& before, const Holdings& during)
{
    qInfo("resident %lld -> %lld KiB", before.rssKiB, during.rssKiB);
#if !defined(__SANITIZE_ADDRESS__)
    QVERIFY2(during.rssKiB - before.rssKiB < GrowthKiB,
             qPrintable(QStringLiteral("%1 KiB more").arg(during.rssKiB - before.rssKiB)));
#else
    Q_UNUSED(before)
    Q_UNUSED(during)
#endif
}

sockaddr_in ipv4(const char* address, quint16 port)
{
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &where.sin_addr);
    return where;
}

// A socket of the test's own, closed when it goes.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

int boundSocket(int type, const char* address, quint16 port)
{
    const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in where = ipv4(address, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 4) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The connection the runtime makes to `listener` within `timeoutMs`, non-blocking; -1 if none.
int acceptWithin(int listener, int timeoutMs)
{
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, timeoutMs) <= 0)
        return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

// Waits up to `timeoutMs` for `events` on the socket; the events that came.
short pollFor(int fd, short events, int timeoutMs)
{
    pollfd waiting{fd, events, 0};
    return ::poll(&waiting, 1, timeoutMs) > 0 ? waiting.revents : 0;
}

// The byte at `offset` of the stream the test's server sends: a loss or a reordering shows as a
// byte that does not match its place.
char patternAt(qint64 offset)
{
    return char(offset % 251);
}

// A controller on the link played by the test on a non-blocking connection: answers keep-alives,
// acknowledges the runtime's texts and counts its acknowledgements of its own.
class Controller
{
public:
    explicit Controller(int fd)
        : m_fd(fd), m_parser(LinkFrame::TcpPayloadBound,
                             [this](const QByteArray& frame, int length) { take(frame.left(length)); })
    {
    }

    void sendText(quint32 id, const QByteArray& text)
    {
        LinkFrameBuffer buffer(64);
        buffer.setReliableFrame(id, LinkCommand::ControllerMessage, text);
        buffer.seal();
        m_unsent += buffer.frame();
    }
    // Writes what the socket takes and reads what came, waiting up to `timeoutMs` for either;
    // false once the connection is gone.
    bool pump(int timeoutMs)
    {
        const short events = pollFor(m_fd.get(), POLLIN | (m_unsent.isEmpty() ? 0 : POLLOUT), timeoutMs);
        if (events & POLLOUT) {
            const ssize_t written =
                ::send(m_fd.get(), m_unsent.constData(), size_t(m_unsent.size()), MSG_NOSIGNAL);
            if (written > 0)
                m_unsent.remove(0, int(written));
        }
        if (events & (POLLIN | POLLHUP | POLLERR)) {
            char chunk[16384];
            const ssize_t count = ::recv(m_fd.get(), chunk, sizeof chunk, 0);
            if (count <= 0)
                return false;
            m_parser.feed(QByteArray(chunk, int(count)));
        }
        return true;
    }
    qint64 unsent() const { return m_unsent.size(); }
    bool acknowledged(quint32 id) const { return m_acknowledged.contains(id); }
    int acknowledgedCount() const { return m_acknowledged.size(); }
    // What the runtime's port texts carried after their last colon, each packet once, in the
    // order they came.
    const QList<QByteArray>& portData() const { return m_portData; }

private:
    void send(quint8 command, const QByteArray& data = QByteArray())
    {
        LinkFrameBuffer buffer(64);
        buffer.setFrame(command, data);
        buffer.seal();
        m_unsent += buffer.frame();
    }
    void take(const QByteArray& payload)
    {
        if (LinkPeer::isCommand(payload, LinkCommand::KeepAlive)) {
            send(LinkCommand::KeepAliveAnswer);
        } else if (LinkPeer::isCommand(payload, LinkCommand::Acknowledgement)) {
            m_acknowledged.insert(LinkPeer::reliableId(payload));
        } else if (LinkPeer::isCommand(payload, LinkCommand::ControllerMessage)) {
            send(LinkCommand::Acknowledgement, payload.mid(1, LinkFrame::PacketIdSize));
            const quint32 id = LinkPeer::reliableId(payload);
            const QByteArray text = LinkPeer::reliableText(payload);
            if (!m_seen.contains(id) && text.startsWith("string:"))
                m_portData << text.mid(text.lastIndexOf(':') + 1);
            m_seen.insert(id);
        }
    }

    Fd m_fd;
    LinkFrameParser m_parser;
    QByteArray m_unsent;
    QSet<quint32> m_acknowledged;
    QSet<quint32> m_seen;
    QList<QByteArray> m_portData;
};

// The PC tool's end of the serial configuration cable, a pseudo-terminal's near end: writes what
// the line takes and keeps the texts the runtime answered.
class SerialTool
{
public:
    SerialTool()
        : m_parser(1 << 20, [this](const QByteArray& frame, int length) {
              if (quint8(frame.at(0)) == LinkCommand::TextAnswer)
                  m_answers << frame.mid(1, length - 1);
          })
    {
        m_fd.reset(openRawPseudoTerminal(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, &m_farEnd));
    }
    QString farEnd() const { return m_farEnd; }

    void text(const QByteArray& command)
    {
        LinkFrameBuffer buffer(64);
        buffer.setFrame(LinkCommand::TextCommand, command);
        buffer.seal();
        m_unsent += buffer.frame();
    }
    // As Controller::pump.
    void pump(int timeoutMs)
    {
        const short events = pollFor(m_fd.get(), POLLIN | (m_unsent.isEmpty() ? 0 : POLLOUT), timeoutMs);
        if (events & POLLOUT) {
            const ssize_t written = ::write(m_fd.get(), m_unsent.constData(), size_t(m_unsent.size()));
            if (written > 0)
                m_unsent.remove(0, int(written));
        }
        if (events & POLLIN) {
            char chunk[16384];
            const ssize_t count = ::read(m_fd.get(), chunk, sizeof chunk);
            if (count > 0)
                m_parser.feed(chunk, int(count));
        }
    }
    qint64 unsent() const { return m_unsent.size(); }
    QList<QByteArray>& answers() { return m_answers; }

private:
    Fd m_fd;
    QString m_farEnd;
    LinkFrameParser m_parser;
    QByteArray m_unsent;
    QList<QByteArray> m_answers;
};

} // namespace

class TestPeerInputFlood : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void programClientIsHeldBackAndLosesNothing();
    void programUdpClientDropsWhatComesMeanwhile();
    void listenedControllerIsHeldBackAndLosesNothing();
    void serialLineIsHeldBackAndLosesNothing();

private:
    bool startInNamespaceOfItsOwn(Runtime& runtime);

    QTranslator m_catalog;
};

void TestPeerInputFlood::initTestCase()
{
    prepareTestProcess();
    initResources();
    // The runtime logs in the catalog's words.
    QVERIFY(m_catalog.load(":/zh_CN"));
    QCoreApplication::installTranslator(&m_catalog);
}

// The program's TCP client echoes what its server sends; the server floods it while the handler
// of the first piece waits.
void TestPeerInputFlood::programClientIsHeldBackAndLosesNothing()
{
    Fd listener(boundSocket(SOCK_STREAM, "127.0.0.1", ServerPort));
    QVERIFY(listener.get() >= 0);
    Runtime runtime;
    const QString gate = runtime.sandbox.path("gate");
    const QByteArray source = "PROGRAM_NAME = 'Held client'\nDEFINE_DEVICE\nCLIENT = 0:3:0\n"
                              "DEFINE_VARIABLE\nSLONG GATE\n"
                              "DEFINE_START\nIP_CLIENT_OPEN(CLIENT.PORT, '127.0.0.1', " +
                              QByteArray::number(ServerPort) +
                              ", IP_TCP)\n"
                              "DEFINE_EVENT\nDATA_EVENT [CLIENT]\n{\n    STRING:\n    {\n" +
                              gateWait(gate) + "        SEND_STRING CLIENT, DATA.TEXT\n    }\n}\n";
    const QString installed = installProgram(runtime.sandbox, source);
    QVERIFY2(installed.isEmpty(), qPrintable(installed));
    QVERIFY(runtime.start(QStringLiteral(YVCONTROL_PATH), {}));
    Fd server(acceptWithin(listener.get(), 30000));
    QVERIFY2(server.get() >= 0, qPrintable(runtime.console()));
    const Holdings before = runtime.holdings();

    // The flood, until the runtime takes no more (or it took far more than it may).
    qint64 written = 0, echoed = 0, firstMismatch = -1;
    QByteArray chunk(16384, Qt::Uninitialized);
    auto readEchoes = [&] {
        char got[65536];
        ssize_t count;
        while ((count = ::recv(server.get(), got, sizeof got, 0)) > 0) {
            for (ssize_t i = 0; i < count; ++i, ++echoed) {
                if (firstMismatch < 0 && got[i] != patternAt(echoed))
                    firstMismatch = echoed;
            }
        }
    };
    QElapsedTimer sinceProgress, total;
    sinceProgress.start();
    total.start();
    while (written < FloodCap && sinceProgress.elapsed() < StallMs && total.elapsed() < 60000) {
        if (!(pollFor(server.get(), POLLOUT, 50) & POLLOUT))
            continue;
        for (int i = 0; i < chunk.size(); ++i)
            chunk[i] = patternAt(written + i);
        const ssize_t sent = ::send(server.get(), chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
        QVERIFY(sent > 0 || errno == EAGAIN);
        if (sent > 0) {
            written += sent;
            sinceProgress.restart();
        }
        readEchoes();
    }
    const Holdings during = runtime.holdings();
    qInfo("written %lld bytes while the program waited", written);
    QCOMPARE(echoed, 0);
    QVERIFY2(written < HeldBytes, qPrintable(QStringLiteral("%1 bytes taken in").arg(written)));
    checkGrowth(before, during);

    // The program goes on: every byte comes back, in the order sent.
    QVERIFY(openGate(gate));
    sinceProgress.restart();
    while (echoed < written && sinceProgress.elapsed() < DrainStallMs) {
        pollFor(server.get(), POLLIN, 50);
        const qint64 before = echoed;
        readEchoes();
        if (echoed > before)
            sinceProgress.restart();
    }
    QCOMPARE(echoed, written);
    QCOMPARE(firstMismatch, -1);
    QCOMPARE(runtime.process.state(), QProcess::Running);
}

// The program's UDP client counts the bytes it got; its server floods it while the handler of
// the first datagrams waits. What came meanwhile beyond the bound is dropped and said once.
void TestPeerInputFlood::programUdpClientDropsWhatComesMeanwhile()
{
    Fd server(boundSocket(SOCK_DGRAM, "127.0.0.1", UdpServerPort));
    QVERIFY(server.get() >= 0);
    const sockaddr_in client = ipv4("127.0.0.1", UdpClientPort);
    Runtime runtime;
    const QString gate = runtime.sandbox.path("gate");
    const QByteArray source =
        "PROGRAM_NAME = 'Dropping client'\nDEFINE_DEVICE\nCLIENT = 0:4:0\n"
        "DEFINE_VARIABLE\nSLONG GATE\nLONG TOTAL\n"
        "DEFINE_START\nIP_BOUND_CLIENT_OPEN(CLIENT.PORT, " +
        QByteArray::number(UdpClientPort) + ", '127.0.0.1', " + QByteArray::number(UdpServerPort) +
        ", 3)\n"
        "DEFINE_EVENT\nDATA_EVENT [CLIENT]\n{\n    ONLINE: SEND_STRING CLIENT, 'ready'\n"
        "    STRING:\n    {\n" +
        gateWait(gate) +
        "        IF (DATA.TEXT == 'END')\n        {\n"
        "            SEND_STRING CLIENT, \"'DONE ', ITOA(TOTAL)\"\n        }\n"
        "        ELSE\n        {\n            TOTAL = TOTAL + LENGTH_STRING(DATA.TEXT)\n        }\n"
        "    }\n}\n";
    const QString installed = installProgram(runtime.sandbox, source);
    QVERIFY2(installed.isEmpty(), qPrintable(installed));
    QVERIFY(runtime.start(QStringLiteral(YVCONTROL_PATH), {}));

    auto nextDatagram = [&](int timeoutMs) {
        if (!(pollFor(server.get(), POLLIN, timeoutMs) & POLLIN))
            return QByteArray();
        char got[2048];
        const ssize_t count = ::recv(server.get(), got, sizeof got, 0);
        return count > 0 ? QByteArray(got, int(count)) : QByteArray();
    };
    QDeadlineTimer ready(30000);
    QByteArray first;
    while (first != "ready" && !ready.hasExpired())
        first = nextDatagram(100);
    QCOMPARE(first, QByteArray("ready"));
    const Holdings before = runtime.holdings();

    // 8 MiB in datagrams of 512 bytes, in rounds of 128 KiB as fast as the system sends them,
    // with a pause after each: the runtime's reads come apart, and all but the first find the
    // program behind.
    const QByteArray datagram(512, 'x');
    qint64 sent = 0;
    for (int round = 0; round < 64; ++round) {
        for (int i = 0; i < 256; ++i) {
            const ssize_t count = ::sendto(server.get(), datagram.constData(), size_t(datagram.size()), 0,
                                           reinterpret_cast<const sockaddr*>(&client), sizeof client);
            if (count > 0)
                sent += count;
        }
        QCOMPARE(nextDatagram(20), QByteArray());
    }
    const Holdings during = runtime.holdings();
    checkGrowth(before, during);

    // The program goes on and tells what it got once the rest is through.
    QVERIFY(openGate(gate));
    QDeadlineTimer deadline(60000);
    QByteArray done;
    qint64 markers = 0;
    while (!done.startsWith("DONE ") && !deadline.hasExpired()) {
        ::sendto(server.get(), "END", 3, 0, reinterpret_cast<const sockaddr*>(&client), sizeof client);
        ++markers;
        done = nextDatagram(300);
    }
    QVERIFY2(done.startsWith("DONE "), qPrintable(runtime.console().right(3000)));
    const qint64 handled = done.mid(5).toLongLong();
    qInfo("sent %lld bytes, the program got %lld", sent, handled);
    QVERIFY(handled > 0);
    QVERIFY2(handled < HandledBytes, qPrintable(QStringLiteral("%1 bytes handed on").arg(handled)));

    // One warning counts what was dropped while the program was behind.
    const QString text = QCoreApplication::translate(
        "AST", "Device 0:%1:0: the program was behind; %2 datagrams (%3 bytes) were dropped");
    const QString pattern = QRegularExpression::escape(text.arg(4).arg("DATAGRAMS").arg("BYTES"))
                                .replace("DATAGRAMS", "(\\d+)")
                                .replace("BYTES", "(\\d+)");
    const QRegularExpression behind(pattern);
    QRegularExpressionMatch said;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (said = behind.match(runtime.console())).hasMatch(),
        qPrintable(runtime.console().replace(QRegularExpression("x{20,}"), "x…").right(3000)), 30000);
    const qint64 datagrams = said.captured(1).toLongLong();
    const qint64 bytes = said.captured(2).toLongLong();
    qInfo("%lld datagrams (%lld bytes) dropped while the program was behind", datagrams, bytes);
    QVERIFY(datagrams > 0);
    QVERIFY(bytes >= datagrams * 3 && bytes <= datagrams * datagram.size());
    QVERIFY2(handled + bytes <= sent + 3 * markers,
             qPrintable(QStringLiteral("%1 handled and %2 dropped of %3").arg(handled).arg(bytes).arg(sent)));
    QCOMPARE(runtime.process.state(), QProcess::Running);
}

// The runtime gets a network namespace of its own, joined to the test's by a veth pair: it
// binds the link port on every address there, and the test's controller binds it here.
bool TestPeerInputFlood::startInNamespaceOfItsOwn(Runtime& runtime)
{
    const QString setup =
        QStringLiteral(
            "for i in $(seq 1 200); do ip link show yv-held >/dev/null 2>&1 && break; sleep 0.05; done\n"
            "ip link set lo up && ip addr add %1/24 dev yv-held && ip link set yv-held up && exec \"$1\"\n")
            .arg(RuntimeAddress);
    if (!runtime.start(QStringLiteral("unshare"),
                       {"--net", "--", "bash", "-c", setup, "yv-held", QStringLiteral(YVCONTROL_PATH)}))
        return false;
    return joinByVeth(runtime.process.processId(), QStringLiteral("yv-ctl"), QStringLiteral("yv-held"),
                      QString::fromLatin1(ControllerAddress));
}

// A controller the runtime listens to floods the program's port with texts, which the program
// echoes, while the handler of the first waits.
void TestPeerInputFlood::listenedControllerIsHeldBackAndLosesNothing()
{
    Runtime runtime;
    const QString gate = runtime.sandbox.path("gate");
    const QByteArray source =
        "PROGRAM_NAME = 'Held listener'\nDEFINE_DEVICE\nPEER = 5001:3:" + QByteArray::number(PeerSystem) +
        "\nDEFINE_VARIABLE\nSLONG GATE\n"
        "DEFINE_EVENT\nDATA_EVENT [PEER]\n{\n    STRING:\n    {\n" +
        gateWait(gate) + "        SEND_STRING PEER, DATA.TEXT\n    }\n}\n";
    const QString installed = installProgram(runtime.sandbox, source);
    QVERIFY2(installed.isEmpty(), qPrintable(installed));
    QVERIFY(QDir().mkpath(runtime.sandbox.path("config/yelvant")));
    QFile settings(runtime.sandbox.path("config/yelvant/master.conf"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(QStringLiteral("[General]\nlisten=%1\n").arg(ControllerAddress).toUtf8());
    settings.close();
    QVERIFY(startInNamespaceOfItsOwn(runtime));

    Fd listener(boundSocket(SOCK_STREAM, ControllerAddress, LinkPort));
    QVERIFY(listener.get() >= 0);
    Controller controller(acceptWithin(listener.get(), 30000));
    // The runtime asks for the controller's system number until it has it.
    constexpr quint32 SystemAnswer = 1;
    controller.sendText(SystemAnswer, "sys:" + QByteArray::number(PeerSystem));
    QDeadlineTimer answered(30000);
    while (!controller.acknowledged(SystemAnswer) && !answered.hasExpired())
        QVERIFY2(controller.pump(50), qPrintable(runtime.console()));
    QVERIFY2(controller.acknowledged(SystemAnswer), qPrintable(runtime.console()));
    const Holdings before = runtime.holdings();

    // The flood, with at most Unanswered texts unacknowledged at a time, until the runtime
    // acknowledges no more (or it took far more than it may).
    constexpr quint32 FirstId = 1000;
    int sent = 0;
    QElapsedTimer sinceProgress, total;
    sinceProgress.start();
    total.start();
    int acknowledged = 0;
    while (sent < TextCap && sinceProgress.elapsed() < StallMs && total.elapsed() < 60000) {
        while (controller.unsent() < 16384 && sent < TextCap && sent - acknowledged < Unanswered) {
            ++sent;
            controller.sendText(FirstId + quint32(sent), "string:" + QByteArray::number(PeerSystem) +
                                                             ":3:" + QByteArray::number(sent));
        }
        QVERIFY2(controller.pump(50), qPrintable(runtime.console()));
        if (controller.acknowledgedCount() - 1 != acknowledged) {
            acknowledged = controller.acknowledgedCount() - 1;
            sinceProgress.restart();
        }
    }
    const Holdings during = runtime.holdings();
    qInfo("sent %d texts, %d acknowledged while the program waited", sent, acknowledged);
    QVERIFY(controller.portData().isEmpty());
    QVERIFY2(acknowledged < HeldTexts, qPrintable(QStringLiteral("%1 texts taken in").arg(acknowledged)));
    checkGrowth(before, during);

    // The program goes on: every text comes back, in the order sent.
    QVERIFY(openGate(gate));
    sinceProgress.restart();
    while (controller.portData().size() < sent && sinceProgress.elapsed() < DrainStallMs) {
        const int before = controller.portData().size();
        QVERIFY2(controller.pump(50), qPrintable(runtime.console()));
        if (controller.portData().size() > before)
            sinceProgress.restart();
    }
    const QList<QByteArray>& back = controller.portData();
    QCOMPARE(back.size(), sent);
    for (int i = 0; i < sent; ++i)
        QCOMPARE(back.at(i), QByteArray::number(i + 1));
    QCOMPARE(runtime.process.state(), QProcess::Running);
}

// The tool orders system numbers over the serial line while the program's start section waits:
// the line answers each order as it reads it and hands it to the program's thread to apply.
void TestPeerInputFlood::serialLineIsHeldBackAndLosesNothing()
{
    SerialTool tool;
    QVERIFY(!tool.farEnd().isEmpty());
    Runtime runtime;
    const QString gate = runtime.sandbox.path("gate");
    const QByteArray source =
        "PROGRAM_NAME = 'Held line'\nDEFINE_VARIABLE\nSLONG GATE\nDEFINE_START\n" + gateWait(gate);
    const QString installed = installProgram(runtime.sandbox, source);
    QVERIFY2(installed.isEmpty(), qPrintable(installed));
    QSettings(runtime.sandbox.path("config/yelvant/master.conf"), QSettings::IniFormat)
        .setValue("serialport", tool.farEnd());
    QVERIFY(runtime.start(QStringLiteral(YVCONTROL_PATH), {}));
    // The line opens once the runtime runs; ask until it answers.
    QDeadlineTimer open(30000);
    while (tool.answers().isEmpty() && !open.hasExpired()) {
        if (tool.unsent() == 0)
            tool.text("querysysnum");
        tool.pump(100);
    }
    QVERIFY2(!tool.answers().isEmpty(), qPrintable(runtime.console()));
    const Holdings before = runtime.holdings();

    // Orders for the numbers 2 to 51 in turn, with at most Unanswered unanswered at a time,
    // until the line answers no more (or it took far more than it may).
    auto ordersAnswered = [&] { return int(tool.answers().count("setsysnum")); };
    int sent = 0;
    QElapsedTimer sinceProgress, total;
    sinceProgress.start();
    total.start();
    while (sent < TextCap && sinceProgress.elapsed() < StallMs && total.elapsed() < 60000) {
        while (tool.unsent() < 4096 && sent - ordersAnswered() < Unanswered && sent < TextCap)
            tool.text("setsysnum" + QByteArray::number(2 + sent++ % 50));
        const int answeredBefore = tool.answers().size();
        tool.pump(50);
        if (tool.answers().size() != answeredBefore)
            sinceProgress.restart();
    }
    const Holdings during = runtime.holdings();
    const int answered = ordersAnswered();
    qInfo("sent %d orders, %d answered while the program waited", sent, answered);
    QVERIFY2(answered < HeldTexts, qPrintable(QStringLiteral("%1 orders taken in").arg(answered)));
    checkGrowth(before, during);

    // The program goes on: every order is answered, and the last one holds.
    QVERIFY(openGate(gate));
    sinceProgress.restart();
    while (ordersAnswered() < sent && sinceProgress.elapsed() < DrainStallMs) {
        const int before = ordersAnswered();
        tool.pump(50);
        if (ordersAnswered() > before)
            sinceProgress.restart();
    }
    QCOMPARE(ordersAnswered(), sent);
    const QByteArray last = "sysnum:" + QByteArray::number(2 + (sent - 1) % 50);
    QDeadlineTimer applied(30000);
    bool lastHolds = false;
    while (!lastHolds && !applied.hasExpired()) {
        tool.answers().clear();
        tool.text("querysysnum");
        QDeadlineTimer asked(2000);
        while (tool.answers().isEmpty() && !asked.hasExpired())
            tool.pump(50);
        lastHolds = tool.answers().value(0) == last;
    }
    QVERIFY2(lastHolds, tool.answers().value(0).constData());
    QCOMPARE(runtime.process.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestPeerInputFlood)
#include "tst_peerinputflood.moc"
