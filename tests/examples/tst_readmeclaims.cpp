// What README.md and docs/differences.md tell an integrator about programs, each claim shown by
// a few lines of program: compiled by ycc and run in yvcontrol (or yvmini) inside the isolated
// namespace, with the text's claim as the expected result. A change that makes the text false
// fails here; change the text with it.

#include "tests/host/runtimetestsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QProcess>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

namespace {

// What a row needs besides compiling and running its program.
enum class Setup {
    None,
    Mini,              // run in yvmini
    BlockedArchive,    // ycc -s, with a folder where the source archive would go
    DamagedObject,     // the program object cut in half before the run
    RestartAfterSaved, // the runtime stopped (SIGTERM) once the program printed "saved", then started again
    UdpPeersWhileBusy, // once the program printed "ready": datagrams from two peers, then the file "go"
    IncludeFiles,      // the program's lines up to the first "--- PATH" line are p.yts; each such
                       // line starts the file PATH beside it (include files, subfolders made)
};

// Every row's program comes after these two lines, from line 3 on: its output goes to serial
// port 1, whose log line ("发送端口命令：端口号为 1，发送的数据为 …") shows the text.
const QByteArray Prelude = "DEFINE_DEVICE\nOUT = 5001:1:0\n";
const QString OutPrefix = QStringLiteral("发送端口命令：端口号为 1，发送的数据为 ");
constexpr quint16 UdpServerPort = 17004;
constexpr int RowTimeoutMs = 60000;

// The runtime prints most lines as the debug stream quotes a text.
QString unquoted(const QString& line)
{
    if (line.size() >= 2 && line.startsWith(QLatin1Char('"')) && line.endsWith(QLatin1Char('"')))
        return line.mid(1, line.size() - 2);
    return line;
}

// A peer of the program's UDP server: sends one datagram, and says once, to the server, what
// it heard back, so that the program's log shows who got its answer.
class UdpPeer
{
public:
    explicit UdpPeer(const QByteArray& name) : m_name(name)
    {
        m_socket.bind(QHostAddress(QHostAddress::LocalHost), 0);
    }
    void send(const QByteArray& data)
    {
        m_socket.writeDatagram(data, QHostAddress::LocalHost, UdpServerPort);
    }
    void echoOnce()
    {
        while (m_socket.hasPendingDatagrams()) {
            const QByteArray heard = m_socket.receiveDatagram().data();
            if (!m_echoed)
                send(m_name + " heard " + heard);
            m_echoed = true;
        }
    }

private:
    QByteArray m_name;
    QUdpSocket m_socket;
    bool m_echoed = false;
};

// p.yts (the prelude, then the program) in the folder, and for IncludeFiles the files that
// follow the program's "--- PATH" lines.
bool writeSources(const QDir& folder, Setup setup, const QByteArray& program)
{
    QList<QPair<QString, QByteArray>> files{{QStringLiteral("p.yts"), Prelude + program}};
    int mark = 0;
    while (setup == Setup::IncludeFiles && (mark = files.last().second.indexOf("\n--- ")) >= 0) {
        QByteArray& text = files.last().second;
        const int nameEnd = text.indexOf('\n', mark + 5);
        if (nameEnd < 0)
            return false;
        const QString name = QString::fromUtf8(text.mid(mark + 5, nameEnd - mark - 5));
        const QByteArray rest = text.mid(nameEnd + 1);
        text.truncate(mark + 1);
        files.append({name, rest});
    }
    for (const auto& file : files) {
        QFile out(folder.filePath(file.first));
        if (!folder.mkpath(QFileInfo(out).absolutePath()) || !out.open(QIODevice::WriteOnly) ||
            out.write(file.second) != file.second.size())
            return false;
    }
    return true;
}

// One row's run: ycc's messages, then the program's output lines and the runtime's errors and
// warnings in order, and "exit N" when the runtime ended by itself; every line of the log apart.
struct Run
{
    QStringList output;
    QStringList log;
};

} // namespace

Q_DECLARE_METATYPE(Setup)

class TestReadmeClaims : public QObject
{
    Q_OBJECT
private slots:
    void claims_data();
    void claims();

private:
    Run run(Setup setup, const QByteArray& program, int expectedLines, const QStringList& logged);
};

// What the texts claim beyond a few lines of program is shown where a peer can speak it: the
// strict static-address orders, the listen bound and the last notices before a reboot in
// tst_settingsend2end; a given-up or refused upload keeping its connection in tst_filetransfer;
// discovery over IPv6 in tst_discovery; the peers starting again after an address is added and
// the WebSocket message bound in tst_programpeers; a panel query nested too deep in
// tst_panelquery; the web server's pace, request time and order of making way in tst_webserver;
// a web package refused for want of room in tst_webpackage; link connections reset as they are
// made in tst_linkend2end and tst_runtimelimits; the daemon ending its runtime by name in
// tst_yvdaemon; netcheck's status under more interrupts in tst_netcheck; a kept array's
// elements entry noting a length past its size in tst_persistence.

// Columns: the setup, the program (after the prelude), the output expected in full and in
// order, and lines the log must hold somewhere ("!" first: must not hold).
void TestReadmeClaims::claims_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QByteArray>("program");
    QTest::addColumn<QStringList>("output");
    QTest::addColumn<QStringList>("logged");
    const auto row = [](const char* name, Setup setup, const char* program, const QStringList& output,
                        const QStringList& logged = QStringList()) {
        QTest::newRow(name) << setup << QByteArray(program) << output << logged;
    };

    // Traps.
    row("INTEGER is unsigned", Setup::None, R"yts(
DEFINE_VARIABLE
INTEGER R
SINTEGER S
DEFINE_START
R = file_open('', 1)
S = file_open('', 1)
SEND_STRING OUT, "'R=', ITOA(R), ' S=', ITOA(S)"
)yts",
        {"R=4294967294 S=-2"});

    row("double quotes look a symbol up", Setup::None, R"yts(
DEFINE_START
SEND_STRING OUT, "PWR"
)yts",
        {"第4行发生错误：符号 [PWR] 未定义。", "ycc exit 1"});

    row("a block's variable is LOCAL_VAR", Setup::None, R"yts(
DEFINE_FUNCTION INTEGER COUNT()
{
    INTEGER N
    N = N + 1
    RETURN N
}
DEFINE_START
COUNT()
COUNT()
SEND_STRING OUT, "'third call ', ITOA(COUNT())"
)yts",
        {"third call 3"});

    // The waits are named: two due at the same tick run in name order.
    row("WAIT copies locals, # takes globals as they were", Setup::None, R"yts(
DEFINE_VARIABLE
INTEGER G = 1
DEFINE_FUNCTION F()
{
    STACK_VAR INTEGER L
    L = 5
    WAIT 3 'W1' #G
    {
        SEND_STRING OUT, "'with #G: G=', ITOA(G), ' L=', ITOA(L)"
    }
    WAIT 3 'W2'
    {
        SEND_STRING OUT, "'without: G=', ITOA(G), ' L=', ITOA(L)"
    }
    L = 6
}
DEFINE_START
F()
G = 2
)yts",
        {"with #G: G=1 L=5", "without: G=2 L=5"});

    row("elements set one by one leave the length", Setup::None, R"yts(
DEFINE_VARIABLE
INTEGER A[5]
INTEGER B[5] = {1, 2}
DEFINE_START
A[1] = 7
A[2] = 8
SEND_STRING OUT, "'A ', ITOA(LENGTH_ARRAY(A)), ', B ', ITOA(LENGTH_ARRAY(B))"
)yts",
        {"A 0, B 2"});

    row("CREATE_BUFFER holds the last STRING event", Setup::None, R"yts(
DEFINE_DEVICE
SRV = 0:2:0
CLI = 0:3:0
DEFINE_VARIABLE
CHAR BUF[100]
DEFINE_START
CREATE_BUFFER SRV, BUF
ip_server_open(2, 17002, ip_tcp)
ip_client_open(3, '127.0.0.1', 17002)
DEFINE_EVENT
DATA_EVENT [SRV]
{
    STRING:
    {
        SEND_STRING OUT, "'buffer ', BUF"
        IF (DATA.TEXT == 'AB') SEND_STRING SRV, 'more'
    }
}
DATA_EVENT [CLI]
{
    ONLINE: SEND_STRING CLI, 'AB'
    STRING: SEND_STRING CLI, 'CD'
}
)yts",
        {"buffer AB", "buffer CD"});

    row("a closed TCP peer gives ONERROR, then OFFLINE", Setup::None, R"yts(
DEFINE_DEVICE
CLI = 0:3:0
DEFINE_START
ip_server_open(2, 17002, ip_tcp)
ip_client_open(3, '127.0.0.1', 17002)
DEFINE_EVENT
DATA_EVENT [CLI]
{
    ONLINE: ip_server_close(2)
    ONERROR: SEND_STRING OUT, "'ONERROR, NUMBER ', ITOA(DATA.NUMBER)"
    OFFLINE: SEND_STRING OUT, 'OFFLINE'
}
)yts",
        {"警告:设备 0:3:0 发生错误事件", "ONERROR, NUMBER 0", "OFFLINE"});

    // Nothing more comes after the ONERROR of a client whose peer was never there: a program
    // that reconnects only in OFFLINE would never connect.
    row("a TCP peer down at the open gives ONERROR alone", Setup::None, R"yts(
DEFINE_DEVICE
CLI = 0:3:0
DEFINE_START
ip_client_open(3, '127.0.0.1', 17003)
WAIT 30 'LATER'
{
    SEND_STRING OUT, 'three seconds on'
}
DEFINE_EVENT
DATA_EVENT [CLI]
{
    ONERROR: SEND_STRING OUT, 'ONERROR'
    OFFLINE: SEND_STRING OUT, 'OFFLINE'
}
)yts",
        {"警告:设备 0:3:0 发生错误事件", "ONERROR", "three seconds on"});

    row("a bare RETURN takes the next line", Setup::None, R"yts(
DEFINE_VARIABLE
INTEGER G = 1
DEFINE_FUNCTION INTEGER F()
{
    IF (G == 1)
        RETURN
    G = 5
    RETURN 9
}
DEFINE_START
SEND_STRING OUT, "'F() ', ITOA(F()), ', G ', ITOA(G)"
)yts",
        {"F() 1, G 1"});

    row("integer literals stop at 2147483647", Setup::None, R"yts(
DEFINE_VARIABLE
SLONG A
SLONG B
SLONG C
DEFINE_START
A = 5000000065
B = 5000000065.0
C = 50000000 * 100 + 65
SEND_STRING OUT, "ITOA(A), ' ', ITOA(B), ' ', ITOA(C)"
)yts",
        {"2147483647 5000000065 5000000065"});

    row("ITOA with two arguments", Setup::None, R"yts(
DEFINE_VARIABLE
CHAR T[10] = 'old'
DEFINE_START
T = ITOA(42, 10)
SEND_STRING OUT, "'length ', ITOA(LENGTH_STRING(T)), ', byte ', ITOA(T[1])"
)yts",
        {"错误:itoa 函数参数太多", "警告:函数 ITOA 没有返回值", "length 1, byte 0"});

    row("FORMAT takes one number", Setup::None, R"yts(
DEFINE_VARIABLE
INTEGER H = 8
INTEGER M = 5
CHAR T[20]
DEFINE_START
T = FORMAT('%02d:%02d', H, M)
T = FORMAT('%02d:%02d', H)
T = "FORMAT('%02d', H), ':', FORMAT('%02d', M)"
SEND_STRING OUT, T
)yts",
        {"错误:format 函数参数太多", "警告:函数 FORMAT 没有返回值", "错误:非法的格式字符串",
         "警告:函数 FORMAT 没有返回值", "08:05"});

    // A built-in's result is kept from its last good call, wherever that was: a failed call
    // gives it again, and only the first call of ITOA ever gives 0.
    row("a failed built-in gives its last good result", Setup::None, R"yts(
DEFINE_VARIABLE
INTEGER PRESETS[4] = {7, 8, 9, 10}
INTEGER I
CHAR T[10]
CHAR S[5] = 'abc'
DEFINE_START
T = ITOA(123)
SEND_STRING OUT, "'ITOA(PRESETS[0]) ', ITOA(PRESETS[0])"
T = ITOA(42, 10)
SEND_STRING OUT, "'ITOA(42, 10) ', T"
T = FORMAT('%d', 5)
T = FORMAT('%02d:%02d', 8, 5)
SEND_STRING OUT, "'FORMAT of two numbers ', T"
SEND_STRING OUT, "'LENGTH_STRING(S) ', ITOA(LENGTH_STRING(S))"
SEND_STRING OUT, "'LENGTH_STRING(5) ', ITOA(LENGTH_STRING(5))"
T = 'none'
I = 0
IF (I >= 1 && I <= MAX_LENGTH_ARRAY(PRESETS)) T = ITOA(PRESETS[I])
SEND_STRING OUT, "'tested first: ', T"
)yts",
        {"ITOA(PRESETS[0]) 123", "错误:itoa 函数参数太多", "ITOA(42, 10) 123", "错误:format 函数参数太多",
         "FORMAT of two numbers 5", "LENGTH_STRING(S) 3", "LENGTH_STRING(5) 3", "tested first: none"});

    row("two devices never compare true", Setup::None, R"yts(
DEFINE_DEVICE
PANEL_A = 10001:1:0
PANEL_B = 10002:1:0
DEFINE_FUNCTION SHOW(DEV D)
{
    IF (D == PANEL_A) SEND_STRING OUT, 'D == PANEL_A'
    IF (D != PANEL_A) SEND_STRING OUT, 'D != PANEL_A'
    IF (D.NUMBER == PANEL_A.NUMBER) SEND_STRING OUT, 'D.NUMBER == PANEL_A.NUMBER'
}
DEFINE_START
SHOW(PANEL_A)
SEND_LEVEL PANEL_B, 1, 5
SEND_STRING OUT, 'end'
DEFINE_EVENT
LEVEL_EVENT [PANEL_B, 1]
{
    IF (LEVEL.SOURCEDEV == PANEL_B) SEND_STRING OUT, 'LEVEL.SOURCEDEV == PANEL_B'
    IF (LEVEL.SOURCEDEV.NUMBER == PANEL_B.NUMBER) SEND_STRING OUT, 'SOURCEDEV.NUMBER == PANEL_B.NUMBER'
}
)yts",
        {"行8有警告: 比较两个设备的结果总是假：请比较它们的 NUMBER 字段。",
         "行9有警告: 比较两个设备的结果总是假：请比较它们的 NUMBER 字段。",
         "行19有警告: 比较两个设备的结果总是假：请比较它们的 NUMBER 字段。", "D.NUMBER == PANEL_A.NUMBER",
         "SOURCEDEV.NUMBER == PANEL_B.NUMBER", "end"});

    // The program's own level runs its handler inside the SEND_LEVEL, so a flag set around the
    // send is seen there.
    row("a level the program sends comes back to its handler", Setup::None, R"yts(
DEFINE_DEVICE
PANEL = 10001:1:0
DEFINE_VARIABLE
INTEGER KEPT = 40
INTEGER FADING
DEFINE_START
SEND_LEVEL PANEL, 1, 10
SEND_STRING OUT, "'kept ', ITOA(KEPT)"
FADING = 1
SEND_LEVEL PANEL, 1, 20
FADING = 0
SEND_STRING OUT, "'with FADING set: kept ', ITOA(KEPT)"
DEFINE_EVENT
LEVEL_EVENT [PANEL, 1]
{
    IF (FADING == 0)
        KEPT = LEVEL.VALUE
}
)yts",
        {"kept 10", "with FADING set: kept 10"});

    row("a send with a byte outside 32..126 is logged as hex", Setup::None, R"yts(
DEFINE_START
SEND_STRING OUT, 'PWR ON'
SEND_STRING OUT, "'PWR ON', 13"
)yts",
        {"PWR ON", "50 57 52 20 4F 4E 0D"});

    row("LEVEL.INPUT.DEVICE against LEVEL.SOURCEDEV", Setup::None, R"yts(
DEFINE_DEVICE
PANEL = 10001:1:0
DEFINE_START
SEND_LEVEL PANEL, 1, 50
DEFINE_EVENT
LEVEL_EVENT [PANEL, 1]
{
    SEND_STRING OUT, "ITOA(LEVEL.INPUT.DEVICE.NUMBER), ':', ITOA(LEVEL.INPUT.DEVICE.PORT), ' ', ITOA(LEVEL.SOURCEDEV.NUMBER), ':', ITOA(LEVEL.SOURCEDEV.PORT)"
}
)yts",
        {"0:1 10001:1"});

    row("a structure copies a member array up to its length, passed to a function too", Setup::None, R"yts(
DEFINE_TYPE
STRUCTURE PRESET
{
    INTEGER VOL
    INTEGER GAINS[4]
}
DEFINE_VARIABLE
PRESET A
PRESET B
DEFINE_FUNCTION SHOW(PRESET P)
{
    SEND_STRING OUT, "'passed: GAINS[1] ', ITOA(P.GAINS[1])"
}
DEFINE_START
A.VOL = 7
A.GAINS[1] = 11
B = A
SEND_STRING OUT, "'VOL ', ITOA(B.VOL), ', GAINS[1] ', ITOA(B.GAINS[1])"
SHOW(A)
SET_LENGTH_ARRAY(A.GAINS, 1)
B = A
SEND_STRING OUT, "'after SET_LENGTH_ARRAY: GAINS[1] ', ITOA(B.GAINS[1])"
SHOW(A)
)yts",
        {"VOL 7, GAINS[1] 0", "passed: GAINS[1] 0", "after SET_LENGTH_ARRAY: GAINS[1] 11",
         "passed: GAINS[1] 11"});

    // Also a difference: the design wrote the answer to an unconnected socket, which sends
    // nothing; here it goes to the sender of the last datagram.
    row("UDP: datagrams together are one event, answered to the last sender", Setup::UdpPeersWhileBusy, R"yts(
DEFINE_DEVICE
U = 0:4:0
DEFINE_VARIABLE
SLONG H = -1
DEFINE_START
ip_server_open(4, 17004, ip_udp)
SEND_STRING OUT, 'ready'
WHILE (H < 0)
    H = file_open('go', 1)
DEFINE_EVENT
DATA_EVENT [U]
{
    STRING:
    {
        SEND_STRING OUT, "'event ', DATA.TEXT"
        SEND_STRING U, "'re:', DATA.TEXT"
    }
}
)yts",
        {"ready", "event abcd", "event B heard re:abcd"});

    row("a DATA_EVENT head takes one device", Setup::None, R"yts(
DEFINE_DEVICE
P2 = 5001:2:0
DEFINE_EVENT
DATA_EVENT [OUT, P2]
{
    ONLINE: SEND_STRING OUT, 'online'
}
)yts",
        {"第6行发生错误：语法错误。", "ycc exit 1"});

    row("a DATA_EVENT head takes no DEV array", Setup::None, R"yts(
DEFINE_DEVICE
P1 = 10001:1:0
P2 = 10002:1:0
DEFINE_VARIABLE
DEV PANELS[] = {P1, P2}
DEFINE_EVENT
DATA_EVENT [PANELS]
{
    ONLINE: SEND_STRING OUT, 'online'
}
)yts",
        {"第9行发生错误：设备定义错误。", "ycc exit 1"});

    row("heads stacked on one body", Setup::None, R"yts(
DEFINE_DEVICE
P2 = 5001:2:0
DEFINE_EVENT
DATA_EVENT [OUT]
DATA_EVENT [P2]
{
    ONLINE: SEND_STRING OUT, "'online ', ITOA(DATA.DEVICE.PORT)"
}
)yts",
        {"online 1", "online 2"});

    row("there is no WAIT_UNTIL", Setup::None, R"yts(
DEFINE_VARIABLE
INTEGER X
DEFINE_START
WAIT_UNTIL (X == 1)
{
    X = 2
}
)yts",
        {"第6行发生错误：无法找到函数WAIT_UNTIL。", "ycc exit 1"});

    row("WAIT_UNTIL with a name is a syntax error", Setup::None, R"yts(
DEFINE_VARIABLE
INTEGER X
DEFINE_START
WAIT_UNTIL (X == 1) 'READY'
{
    X = 2
}
)yts",
        {"第6行发生错误：语法错误。", "ycc exit 1"});

    // TIME stands still while a handler runs: the clock writes it once a second between them.
    row("TIME is a CHAR text, compared whole", Setup::None, R"yts(
DEFINE_VARIABLE
CHAR T[8]
CHAR HM[5]
CHAR C[8]
DEFINE_START
T = TIME
HM = LEFT_STRING(TIME, 5)
IF (TIME == T) SEND_STRING OUT, 'TIME == its copy'
IF (TIME == HM) SEND_STRING OUT, 'TIME == its HH:MM'
IF (TIME == '08:00') SEND_STRING OUT, 'TIME == 08:00'
IF (TIME > HM) SEND_STRING OUT, 'TIME > its HH:MM'
IF (LEFT_STRING(TIME, 5) == HM) SEND_STRING OUT, 'LEFT_STRING(TIME, 5) == its HH:MM'
IF (TIME >= '00:00') SEND_STRING OUT, 'TIME >= 00:00'
C = raw_be(TIME)
IF (C == LEFT_STRING(TIME, 1)) SEND_STRING OUT, "'raw_be(TIME): ', ITOA(LENGTH_STRING(C)), ' byte, its first'"
)yts",
        {"TIME == its copy", "TIME > its HH:MM", "LEFT_STRING(TIME, 5) == its HH:MM", "TIME >= 00:00",
         "raw_be(TIME): 1 byte, its first"});

    row("FILE_READ_LINE: a line per CR, the length left alone", Setup::None, R"yts(
DEFINE_VARIABLE
SLONG H
SLONG R
CHAR LINE[20]
DEFINE_START
H = file_open('lines.txt', 2)
FILE_WRITE_LINE(H, 'one', 3)
FILE_WRITE_LINE(H, 'two', 3)
file_close(H)
H = file_open('lines.txt', 1)
R = FILE_READ_LINE(H, LINE, 20)
SEND_STRING OUT, "'read ', ITOA(R), ', length ', ITOA(LENGTH_STRING(LINE))"
SET_LENGTH_STRING(LINE, R - 1)
SEND_STRING OUT, LINE
R = FILE_READ_LINE(H, LINE, 20)
SEND_STRING OUT, "ITOA(R), ' ', LINE"
)yts",
        {"read 4, length 0", "one", "4 two"});

    row("ITOA of a LONG at or above 2^63", Setup::None, R"yts(
DEFINE_VARIABLE
LONG L
SLONG S
DEFINE_START
L = 9223372036854775808.0
SEND_STRING OUT, ITOA(L)
L = 0
L = L - 1
S = 0
S = S - 1
SEND_STRING OUT, "ITOA(L), ' ', ITOA(S)"
)yts",
        {"-9223372036854775808", "-9223372036854775808 -1"});

    row("& binds below ==", Setup::None, R"yts(
DEFINE_VARIABLE
INTEGER FLAGS = 4
DEFINE_START
IF (FLAGS & 4 == 4)
    SEND_STRING OUT, 'FLAGS & 4 == 4'
ELSE
    SEND_STRING OUT, 'FLAGS & (4 == 4) is 0'
IF ((FLAGS & 4) == 4)
    SEND_STRING OUT, '(FLAGS & 4) == 4'
)yts",
        {"FLAGS & (4 == 4) is 0", "(FLAGS & 4) == 4"});

    row("IF (...); runs the block that follows", Setup::None, R"yts(
DEFINE_VARIABLE
INTEGER X = 1
DEFINE_START
IF (X > 5);
{
    SEND_STRING OUT, 'the block ran'
}
IF (X > 5)
{
    SEND_STRING OUT, 'the block of a false IF ran'
}
SEND_STRING OUT, 'end'
)yts",
        {"the block ran", "end"});

    row("element 0 is ignored without a message", Setup::None, R"yts(
DEFINE_VARIABLE
INTEGER PRESETS[4]
DEFINE_START
PRESETS[0] = 5
SEND_STRING OUT, "ITOA(PRESETS[1]), ' ', ITOA(PRESETS[4]), ' ', ITOA(LENGTH_ARRAY(PRESETS))"
)yts",
        {"0 0 0"});

    row("element 0 reads as no value", Setup::None, R"yts(
DEFINE_VARIABLE
INTEGER PRESETS[4] = {7, 8, 9, 10}
INTEGER X
DEFINE_START
X = 5
X = PRESETS[0]
SEND_STRING OUT, "'X = PRESETS[0] gives ', ITOA(X)"
IF (PRESETS[0] == 0)
    SEND_STRING OUT, 'equal to 0'
IF (PRESETS[0] != 0)
    SEND_STRING OUT, 'not 0'
IF (PRESETS[0] == PRESETS[1])
    SEND_STRING OUT, 'equal to element 1'
SEND_STRING OUT, 'end'
)yts",
        {"X = PRESETS[0] gives 5", "end"});

    row("a text cut to its CHAR array without a message", Setup::None, R"yts(
DEFINE_VARIABLE
CHAR NAME[4]
DEFINE_START
NAME = 'Projector'
SEND_STRING OUT, "NAME, ' ', ITOA(LENGTH_STRING(NAME))"
)yts",
        {"Proj 4"});

    row("a text constant without CHAR keeps its first letter", Setup::None, R"yts(
DEFINE_CONSTANT
GREETING = 'Hello'
CHAR WELCOME[] = 'Welcome'
DEFINE_START
SEND_STRING OUT, "GREETING, ' ', WELCOME"
)yts",
        {"行4有警告: 正在将数组转换为值。", "H Welcome"});

    row("#define replaces inside texts", Setup::None, R"yts(
#define VOL 50
DEFINE_START
SEND_STRING OUT, 'VOL is VOLUME'
)yts",
        {"50 is 50UME"});

    row("#define replaces inside names", Setup::None, R"yts(
#define VOL 50
DEFINE_VARIABLE
INTEGER VOLUME
)yts",
        {"第5行发生错误：语法错误。", "ycc exit 1"});

    // Without sub/b.yti, ycc says it cannot open that file.
    row("after an include from a subfolder, includes are looked for there", Setup::IncludeFiles, R"yts(
#include 'sub/a.yti'
#include 'b.yti'
DEFINE_START
SEND_STRING OUT, "'A ', ITOA(A), ', B ', ITOA(B)"
--- sub/a.yti
DEFINE_VARIABLE
INTEGER A = 1
--- b.yti
DEFINE_VARIABLE
INTEGER B = 2
--- sub/b.yti
DEFINE_VARIABLE
INTEGER B = 3
)yts",
        {"A 1, B 3"});

    row("a warning in an include file names no file", Setup::IncludeFiles, R"yts(
#include 'texts.yti'
DEFINE_START
SEND_STRING OUT, GREETING
--- texts.yti
DEFINE_CONSTANT
GREETING = 'Hello'
)yts",
        {"行2有警告: 正在将数组转换为值。", "H"});

    row("ycc's status counts more errors than it prints", Setup::None, R"yts(
DEFINE_START
SEND_STRING OUT, "'x'
)yts",
        {"第5行发生错误：语法错误。", "ycc exit 2"});

    // Differences from the design.
    row("a condition left open is an error", Setup::None, R"yts(
#if_defined NOPE
DEFINE_START
SEND_STRING OUT, 'compiled'
)yts",
        {"预处理条件未终止", "ycc exit 1"});

    row("level feedback per device and code", Setup::None, R"yts(
DEFINE_DEVICE
PANEL = 10001:1:0
PANEL2 = 10002:1:0
DEFINE_START
SEND_LEVEL PANEL, 1, 50
SEND_LEVEL PANEL, 1, 50
SEND_LEVEL PANEL, 2, 50
SEND_LEVEL PANEL2, 2, 60
SEND_LEVEL PANEL, 7, 1
SEND_STRING OUT, 'end'
DEFINE_EVENT
LEVEL_EVENT [PANEL, 1]
LEVEL_EVENT [PANEL, 2]
LEVEL_EVENT [PANEL, 3]
LEVEL_EVENT [PANEL2, 2]
{
    SEND_STRING OUT, "ITOA(LEVEL.SOURCEDEV.NUMBER), ' level ', ITOA(LEVEL.INPUT.LEVEL), ' = ', ITOA(LEVEL.VALUE)"
}
LEVEL_EVENT [PANEL, 7]
{
    SEND_LEVEL PANEL, 3, 99
}
)yts",
        {"10001 level 1 = 50", "10001 level 2 = 50", "10002 level 2 = 60", "end"},
        {"设置电平值：设备号为 10001，电平代码为 3，电平值为 99"});

    row("set_length above the maximum refused", Setup::None, R"yts(
DEFINE_VARIABLE
CHAR S[5]
INTEGER A[3]
DEFINE_START
SET_LENGTH_STRING(S, 9)
SET_LENGTH_ARRAY(A, 4)
SEND_STRING OUT, "ITOA(LENGTH_STRING(S)), ' ', ITOA(LENGTH_ARRAY(A))"
)yts",
        {"错误:set_length_string 函数的长度超过最大长度", "错误:set_length_array 函数的长度超过最大长度",
         "0 0"});

    row("FILE_WRITE_LINE on a read-only handle", Setup::None, R"yts(
DEFINE_VARIABLE
SLONG H
DEFINE_START
H = file_open('f.txt', 3)
file_close(H)
H = file_open('f.txt', 1)
SEND_STRING OUT, ITOA(FILE_WRITE_LINE(H, 'abc', 3))
)yts",
        {"-1"});

    row("load_var into a hiding parameter", Setup::None, R"yts(
DEFINE_VARIABLE
INTEGER X = 1
DEFINE_FUNCTION SHOW(INTEGER X)
{
    load_var('k', X)
    SEND_STRING OUT, "'parameter ', ITOA(X)"
}
DEFINE_START
save_var('k', 9)
SHOW(3)
SEND_STRING OUT, "'global ', ITOA(X)"
)yts",
        {"parameter 9", "global 1"});

    row("load_var in the target's own type", Setup::None, R"yts(
DEFINE_VARIABLE
INTEGER I
SINTEGER S
DEFINE_START
save_var('v', 3.7)
load_var('v', I)
save_var('s', -5)
load_var('s', S)
SEND_STRING OUT, "ITOA(I), ' ', ITOA(S)"
)yts",
        {"3 -5"});

    row("date_to_day of 02/29/00", Setup::None, R"yts(
DEFINE_START
SEND_STRING OUT, "ITOA(date_to_day('02/29/00')), ' ', ITOA(date_to_month('02/29/00'))"
)yts",
        {"29 2"});

    row("UDP open on a taken port", Setup::None, R"yts(
DEFINE_START
SEND_STRING OUT, "ITOA(ip_server_open(7, 17007, ip_udp)), ' ', ITOA(ip_server_open(8, 17007, ip_udp))"
)yts",
        {"0 -3"});

    row("a source archive that cannot be made", Setup::BlockedArchive, "DEFINE_START\n",
        {"无法创建源文件。", "ycc exit 1"});

    row(";elsewhere is one identifier", Setup::None, R"yts(
DEFINE_VARIABLE
INTEGER G
INTEGER ELSEWHERE
DEFINE_START
G = 1;elsewhere = 2
SEND_STRING OUT, "ITOA(G), ' ', ITOA(ELSEWHERE)"
)yts",
        {"1 2"});

    row("an exclusive group refuses a fractional channel", Setup::None, R"yts(
DEFINE_MUTUALLY_EXCLUSIVE
([OUT, 1] .. [OUT, 3])
([OUT, 1.5])
)yts",
        {"第5行发生错误：按钮通道号无效。", "ycc exit 1"});

    row("a damaged program object is logged", Setup::DamagedObject, "DEFINE_START\nSEND_STRING OUT, 'run'\n",
        {}, {"程序对象已损坏：程序已丢弃"});

    row("FORMAT's conversions take any number", Setup::None, R"yts(
DEFINE_START
SEND_STRING OUT, "FORMAT('%d', 7.9), ' ', FORMAT('%d', 2 + 3), ' ', FORMAT('%#X', 255), ' ', FORMAT('%.2f', 3)"
)yts",
        {"7 5 0XFF 3.00"});

    row("kept array elements set one by one", Setup::RestartAfterSaved, R"yts(
DEFINE_VARIABLE
PERSISTENT INTEGER A[4]
DEFINE_START
SEND_STRING OUT, "ITOA(A[1]), ' ', ITOA(A[2]), ' length ', ITOA(LENGTH_ARRAY(A))"
A[1] = 7
A[2] = 8
SEND_STRING OUT, 'saved'
)yts",
        {"0 0 length 0", "saved", "restart", "7 8 length 0", "saved"});

    // The name is assigned whole first: only the built-in's save keeps it shortened.
    row("a kept structure's member set by itself", Setup::RestartAfterSaved, R"yts(
DEFINE_TYPE
STRUCTURE PRESET
{
    INTEGER VOL
    INTEGER GAINS[2][3]
    CHAR NAME[8]
}
DEFINE_VARIABLE
PERSISTENT PRESET CUR
NON_VOLATILE PRESET PS[2]
DEFINE_START
SEND_STRING OUT, "ITOA(CUR.VOL), ' ', ITOA(CUR.GAINS[2][3]), ' ', ITOA(PS[2].VOL), ' [', PS[1].NAME, ']'"
CUR.VOL = 41
CUR.GAINS[2][3] = 5
PS[2].VOL = 72
PS[2].VOL++
PS[1].NAME = 'hall'
SET_LENGTH_STRING(PS[1].NAME, 2)
SEND_STRING OUT, 'saved'
)yts",
        {"0 0 0 []", "saved", "restart", "41 5 73 [ha]", "saved"});

    row("a structure's two-dimensional member", Setup::None, R"yts(
DEFINE_TYPE
STRUCTURE GRID
{
    INTEGER M[3][4]
}
DEFINE_VARIABLE
GRID G
GRID GS[2]
DEFINE_START
G.M[2][3] = 5
GS[2].M[3][4] = 6
SEND_STRING OUT, "ITOA(G.M[2][3]), ' ', ITOA(G.M[3][4]), ' ', ITOA(GS[2].M[3][4])"
)yts",
        {"5 0 6"});

    row("get_mac_addr(0) gives six numbers", Setup::None, R"yts(
DEFINE_VARIABLE
INTEGER MACS[4][6]
DEFINE_START
MACS = get_mac_addr(0)
SEND_STRING OUT, ITOA(LENGTH_ARRAY(MACS[1]))
)yts",
        {"6"});

    row("acting built-ins do nothing in ycc", Setup::None, R"yts(
DEFINE_VARIABLE
SLONG H = file_open('made.txt', 3)
DEFINE_START
SEND_STRING OUT, "ITOA(H), ' ', ITOA(file_open('made.txt', 1))"
)yts",
        {"行4有警告: 函数 FILE_OPEN 没有返回值。", "0 -5"});

    row("SEND_COMMAND nested 32 deep", Setup::None, R"yts(
DEFINE_DEVICE
PANEL = 10001:1:0
DEFINE_VARIABLE
INTEGER DEPTH
DEFINE_START
SEND_COMMAND PANEL, 'go'
SEND_STRING OUT, "'depth ', ITOA(DEPTH)"
DEFINE_EVENT
DATA_EVENT [PANEL]
{
    COMMAND:
    {
        DEPTH = DEPTH + 1
        SEND_COMMAND PANEL, 'go'
    }
}
)yts",
        {"错误:未执行 SEND_COMMAND：命令处理程序嵌套过深", "depth 32"});

    // How the runtime runs.
    row("reboot(0) ends with status 0", Setup::None, R"yts(
DEFINE_START
SEND_STRING OUT, 'before'
reboot(0)
)yts",
        {"before", "exit 0"}, {"平台重启挂钩，本机不执行：reboot", "!重启设备"});

    row("the mini edition's ports", Setup::Mini, R"yts(
DEFINE_DEVICE
RELAYS = 5001:9:0
P4 = 5001:4:0
P5 = 5001:5:0
IR4 = 5001:13:0
IR5 = 5001:14:0
DEFINE_START
ON [RELAYS, 1]
PULSE [RELAYS, 2]
SEND_STRING P4, 'four'
SEND_STRING P5, 'five'
PULSE [IR4, 1]
PULSE [IR5, 1]
SEND_STRING OUT, 'end'
)yts",
        {"警告：引用了错误的端口号。", "错误：send_string 语句中的串口端口号错误。",
         "警告：引用了错误的端口号。", "end"},
        {"打开继电器：1", "发送端口命令：端口号为 4，发送的数据为 four", "红外4 脉冲红外码 1",
         // A refused action logs its refusal only.
         "!脉冲继电器：2", "!发送端口命令：端口号为 5，发送的数据为 five", "!红外5 脉冲红外码 1"});

    row("no announce without a broadcast route", Setup::None, "DEFINE_START\n", {}, {"通告：没有广播路由"});
}

void TestReadmeClaims::claims()
{
    QFETCH(Setup, setup);
    QFETCH(QByteArray, program);
    QFETCH(QStringList, output);
    QFETCH(QStringList, logged);

    const Run result = run(setup, program, output.size(), logged);
    const QString log = result.log.join(QLatin1Char('\n'));
    QVERIFY2(result.output == output, qPrintable(QStringLiteral("expected:\n%1\noutput:\n%2\nlog:\n%3")
                                                     .arg(output.join(QLatin1Char('\n')),
                                                          result.output.join(QLatin1Char('\n')), log)));
    for (const QString& line : logged) {
        if (line.startsWith(QLatin1Char('!')))
            QVERIFY2(!result.log.contains(line.mid(1)), qPrintable(log));
        else
            QVERIFY2(result.log.contains(line), qPrintable(log));
    }
}

Run TestReadmeClaims::run(Setup setup, const QByteArray& program, int expectedLines,
                          const QStringList& logged)
{
    Run result;
    RuntimeSandbox sandbox;
    // ycc runs where the runtime will: a file that ycc made would be seen by the program.
    const QDir folder(sandbox.path("cwd"));
    if (!sandbox.isValid() ||
        !writeSources(folder, setup, program.startsWith('\n') ? program.mid(1) : program)) {
        result.output << QStringLiteral("cannot write the source");
        return result;
    }
    if (setup == Setup::BlockedArchive)
        folder.mkdir("p.src");

    QProcess ycc;
    sandbox.prepare(ycc);
    ycc.setProcessChannelMode(QProcess::MergedChannels);
    ycc.start(QStringLiteral(YCC_PATH),
              setup == Setup::BlockedArchive ? QStringList{"-s", "p.yts"} : QStringList{"p.yts"});
    if (!ycc.waitForFinished(60000)) {
        result.output << QStringLiteral("ycc did not end");
        return result;
    }
    result.output << outputLines(ycc.readAll());
    if (ycc.exitCode() != 0) {
        result.output << QStringLiteral("ycc exit %1").arg(ycc.exitCode());
        return result;
    }

    const QString object = folder.filePath("p.yobj");
    if (setup == Setup::DamagedObject) {
        QFile file(object);
        if (file.open(QIODevice::ReadWrite))
            file.resize(file.size() / 2);
    }
    const QString runtimePath = QString::fromUtf8(setup == Setup::Mini ? YVMINI_PATH : YVCONTROL_PATH);
    auto runtime = std::make_unique<QProcess>();
    auto start = [&] {
        sandbox.prepare(*runtime);
        runtime->setProcessChannelMode(QProcess::MergedChannels);
        runtime->start(runtimePath, {object});
        return runtime->waitForStarted(30000);
    };
    if (!start()) {
        result.output << QStringLiteral("the runtime did not start");
        return result;
    }

    UdpPeer peerA("A");
    UdpPeer peerB("B");
    bool restarted = false;
    bool peersSent = false;
    QByteArray pending;
    auto allLogged = [&] {
        return std::all_of(logged.cbegin(), logged.cend(), [&](const QString& line) {
            return line.startsWith(QLatin1Char('!')) || result.log.contains(line);
        });
    };
    QDeadlineTimer deadline(RowTimeoutMs);
    while (!deadline.hasExpired()) {
        runtime->waitForReadyRead(20);
        pending += runtime->readAll();
        const int end = pending.lastIndexOf('\n');
        if (end >= 0) {
            for (const QString& raw : outputLines(pending.left(end + 1))) {
                const QString line = unquoted(raw);
                result.log << line;
                if (line.startsWith(OutPrefix))
                    result.output << line.mid(OutPrefix.size());
                else if (line.startsWith(QStringLiteral("错误")) || line.startsWith(QStringLiteral("警告")))
                    result.output << line;
            }
            pending.remove(0, end + 1);
        }
        if (setup == Setup::RestartAfterSaved && !restarted &&
            result.output.contains(QStringLiteral("saved"))) {
            // Stopped as a service manager stops it: the pass's kept values are written on the
            // way out (a kill may take the runtime before the writer has put them in place).
            runtime->terminate();
            runtime->waitForFinished(10000);
            restarted = true;
            result.output << QStringLiteral("restart");
            runtime = std::make_unique<QProcess>();
            if (!start())
                break;
            continue;
        }
        if (setup == Setup::UdpPeersWhileBusy) {
            if (!peersSent && result.output.contains(QStringLiteral("ready"))) {
                // The program waits for "go" and reads nothing meanwhile: both datagrams are
                // queued for its socket when it comes back.
                peerA.send("ab");
                peerB.send("cd");
                QFile go(folder.filePath("go"));
                go.open(QIODevice::WriteOnly);
                peersSent = true;
            }
            peerA.echoOnce();
            peerB.echoOnce();
        }
        if (runtime->state() == QProcess::NotRunning && runtime->bytesAvailable() == 0) {
            result.output << QStringLiteral("exit %1").arg(runtime->exitCode());
            break;
        }
        if (result.output.size() >= expectedLines && allLogged())
            break;
    }
    if (runtime->state() != QProcess::NotRunning) {
        runtime->kill();
        runtime->waitForFinished(10000);
    }
    return result;
}

QTEST_GUILESS_MAIN(TestReadmeClaims)

#include "tst_readmeclaims.moc"
