// The serial configuration line of yvcontrol, driven through a pseudo-terminal pair: the
// runtime opens the terminal's far end named by its "serialport" setting, the test plays the
// PC tool on the near end.

#include "link/linkcommands.h"
#include "link/linkframe.h"
#include "link/linkframebuffer.h"
#include "link/linkframeparser.h"
#include "resources/resources.h"
#include "tests/common/pseudoterminal.h"
#include "tests/common/runtimepeer.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QSettings>
#include <QTranslator>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {

const QByteArray Program = "DEFINE_DEVICE\nOUT = 5001:1:0\nDEFINE_START\nSEND_STRING OUT, 'first'\n";
const QByteArray NewProgram = "DEFINE_DEVICE\nOUT = 5001:2:0\nDEFINE_START\nSEND_STRING OUT, 'second'\n";

// The PC tool's end of the cable.
class SerialPeer
{
public:
    SerialPeer()
        : m_parser(1 << 20,
                   [this](const QByteArray& frame, int length) { m_received.append(frame.left(length)); })
    {
        m_fd = openRawPseudoTerminal(O_RDWR | O_NOCTTY, &m_farEnd);
    }
    ~SerialPeer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    QString farEnd() const { return m_farEnd; }

    void send(quint8 command, const QByteArray& data = QByteArray(), bool rightSum = true)
    {
        LinkFrameBuffer buffer(64);
        buffer.setFrame(command, data);
        buffer.seal();
        QByteArray frame = buffer.frame();
        if (!rightSum)
            frame[frame.size() - 2] = char(frame.at(frame.size() - 2) + 1);
        for (int done = 0; done < frame.size();) {
            const ssize_t count = ::write(m_fd, frame.constData() + done, size_t(frame.size() - done));
            if (count <= 0)
                return;
            done += int(count);
        }
    }
    void text(const QByteArray& command) { send(LinkCommand::TextCommand, command); }

    // The next frame of the command, or an empty array after the time-out.
    QByteArray waitFor(quint8 command, int timeoutMs = 5000)
    {
        QDeadlineTimer deadline(timeoutMs);
        forever
        {
            for (int i = 0; i < m_received.size(); ++i) {
                if (quint8(m_received.at(i).at(0)) == command)
                    return m_received.takeAt(i);
            }
            if (deadline.hasExpired())
                return QByteArray();
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
                char chunk[4096];
                const ssize_t count = ::read(m_fd, chunk, sizeof chunk);
                if (count > 0)
                    m_parser.feed(chunk, int(count));
            }
        }
    }
    QByteArray answer(int timeoutMs = 5000) { return waitFor(LinkCommand::TextAnswer, timeoutMs).mid(1); }
    // Takes the answers still to come for asks repeated while waiting. The line answers in
    // order, so they have all come once one more ask of another kind is answered; a pause alone
    // proves nothing on a loaded machine.
    bool drainAnswers()
    {
        text("querydatetime");
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            if (answer(int(qMax<qint64>(1, deadline.remainingTime()))).startsWith("datetime:"))
                return true;
        }
        return false;
    }

private:
    int m_fd = -1;
    QString m_farEnd;
    LinkFrameParser m_parser;
    QVector<QByteArray> m_received;
};

QByteArray bigEndian32(quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

QByteArray compiled(const QByteArray& source)
{
    QTemporaryDir work;
    QFile file(work.filePath("n.yts"));
    if (!file.open(QIODevice::WriteOnly))
        return QByteArray();
    file.write(source);
    file.close();
    QProcess ycc;
    ycc.setWorkingDirectory(work.path());
    ycc.start(QStringLiteral(YCC_PATH), {"n.yts"});
    if (!ycc.waitForFinished(60000) || ycc.exitCode() != 0)
        return QByteArray();
    QFile object(work.filePath("n.yobj"));
    return object.open(QIODevice::ReadOnly) ? object.readAll() : QByteArray();
}

} // namespace

class TestSerialLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void textCommandsAndProgramUpload();
    void settingsOrders_data();
    void settingsOrders();

private:
    QTranslator m_catalog;
};

void TestSerialLink::initTestCase()
{
    initResources();
    // The runtime logs and answers in the catalog's words.
    QVERIFY(m_catalog.load(":/zh_CN"));
    QCoreApplication::installTranslator(&m_catalog);
}

// The tool reads and sets the system number, is refused what the line does not take, then
// uploads a new program object; the runtime stores it and ends with a reboot.
void TestSerialLink::textCommandsAndProgramUpload()
{
    SerialPeer pc;
    QVERIFY(!pc.farEnd().isEmpty());
    RuntimeSandbox sandbox;
    QCOMPARE(installProgram(sandbox, Program), QString());
    {
        QSettings settings(sandbox.path("config/yelvant/master.conf"), QSettings::IniFormat);
        settings.setValue("serialport", pc.farEnd());
    }
    const QByteArray upload = compiled(NewProgram);
    QVERIFY(!upload.isEmpty());

    StartedRuntime yvcontrol(sandbox, QStringLiteral(YVCONTROL_PATH));
    QVERIFY(yvcontrol.started());
    // The line opens once the runtime runs; ask until it answers.
    QByteArray answer;
    for (int attempt = 0; attempt < 50 && answer.isEmpty(); ++attempt) {
        pc.text("querysysnum");
        answer = pc.answer(200);
    }
    QCOMPARE(answer, QByteArray("sysnum:1"));
    // Asks written before the line opened wait in the terminal and are all answered.
    QVERIFY(pc.drainAnswers());

    // Ignored: a wrong sum, a leading blank, a number that is none (a short network setting is
    // refused with its reason, see settingsOrders).
    pc.send(LinkCommand::TextCommand, "querysysnum", false);
    pc.text(" querysysnum");
    pc.text("setsysnumx");
    pc.text("querynetwork and more");
    const QByteArray network = pc.answer();
    QVERIFY2(network.startsWith("network:"), network);
    QCOMPARE(network.split('\n').size(), 5);
    QCOMPARE(network.split('\n').last(), QByteArray("0"));
    QVERIFY(pc.answer(300).isEmpty());

    pc.text("setsysnum12");
    QCOMPARE(pc.answer(), QByteArray("setsysnum"));
    QTRY_COMPARE_WITH_TIMEOUT((pc.text("querysysnum"), pc.answer(200)), QByteArray("sysnum:12"), 60000);
    QVERIFY(pc.drainAnswers());

    pc.text("setdatetime2024-01-01 10:00:00");
    QCOMPARE(pc.answer(), QByteArray("setdatetime"));
    pc.text("querydatetime");
    QVERIFY(pc.answer().startsWith("datetime:"));

    // A download of what does not exist is refused.
    pc.send(LinkCommand::FileRequest, QByteArray("\x05\x00", 2));
    QCOMPARE(pc.waitFor(LinkCommand::FileRefused), QByteArray(1, char(LinkCommand::FileRefused)));

    // The upload, named in capitals, in chunks of 1000 bytes with one digest per run.
    pc.send(LinkCommand::FileStart, QByteArray(1, '\0') + bigEndian32(quint32(upload.size())) + "NEW.YOBJ");
    QCOMPARE(pc.waitFor(LinkCommand::FileDigest), QByteArray(1, char(LinkCommand::FileDigest)));
    for (int offset = 0; offset < upload.size(); offset += 1000)
        pc.send(LinkCommand::FileChunk, bigEndian32(quint32(offset)) + upload.mid(offset, 1000));
    pc.send(LinkCommand::FileRunEnd);
    const QByteArray digest = QCryptographicHash::hash(upload, QCryptographicHash::Md4);
    QCOMPARE(pc.waitFor(LinkCommand::FileDigest).mid(1), digest);
    pc.send(LinkCommand::FileConfirmation, digest);
    QCOMPARE(pc.waitFor(LinkCommand::FileAccepted), QByteArray(1, char(LinkCommand::FileAccepted)));

    QProcess& runtime = yvcontrol.process;
    QVERIFY2(runtime.waitForFinished(10000), "the runtime did not end after the program upload");
    QCOMPARE(runtime.exitStatus(), QProcess::NormalExit);
    QCOMPARE(runtime.exitCode(), 0);
    const QString log = QString::fromUtf8(runtime.readAllStandardOutput());
    QVERIFY2(log.contains(QStringLiteral("平台重启挂钩，本机不执行：")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("平台时钟挂钩，本机不执行：2024-01-01 10:00:00")), qPrintable(log));
    QFile stored(sandbox.dataFolder() + "/program.yobj");
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), upload);
    QCOMPARE(QSettings(sandbox.path("config/yelvant/master.conf"), QSettings::IniFormat)
                 .value("systemNum")
                 .toInt(),
             12);
}

QString translated(const char* text)
{
    return QCoreApplication::translate("SettingManager", text);
}

// The runtime's console so far, read until it holds the line or 10 s passed.
QString outputWith(QProcess& runtime, const QString& line)
{
    QString output;
    QDeadlineTimer deadline(10000);
    while (!output.contains(line) && !deadline.hasExpired()) {
        runtime.waitForReadyRead(20);
        output += QString::fromUtf8(runtime.readAllStandardOutput());
    }
    return output;
}

void TestSerialLink::settingsOrders_data()
{
    QTest::addColumn<QByteArray>("order");
    QTest::addColumn<QString>("answer");
    // The settings expected after a taken order (dhcp, ip, mask, gateway, dns, or the MAC file's
    // contents after a MAC order); empty for a refused order, which changes nothing.
    QTest::addColumn<QStringList>("stored");
    QTest::newRow("static address")
        << QByteArray("setnetwork192.168.1.10\n255.255.255.0\n192.168.1.1\n8.8.4.4\n1") << "setnetwork"
        << QStringList{"false", "192.168.1.10", "255.255.255.0", "192.168.1.1", "8.8.4.4"};
    QTest::newRow("unparsable DNS stored empty")
        << QByteArray("setnetwork192.168.1.10\n255.255.255.0\n192.168.1.1\nnotanaddress\n1") << "setnetwork"
        << QStringList{"false", "192.168.1.10", "255.255.255.0", "192.168.1.1", ""};
    QTest::newRow("dhcp") << QByteArray("setnetwork\n\n\n\n0") << "setnetwork"
                          << QStringList{"true", "192.168.1.2", "255.255.255.0", "192.168.1.1",
                                         "192.168.1.1"};
    QTest::newRow("IPv6 address")
        << QByteArray("setnetworkfe80::1\n255.255.255.0\n192.168.1.1\n8.8.4.4\n1")
        << translated("Static address refused: %1 is not an IPv4 address").arg("fe80::1") << QStringList();
    QTest::newRow("netmask with holes")
        << QByteArray("setnetwork192.168.1.10\n255.0.255.0\n192.168.1.1\n8.8.4.4\n1")
        << translated("Static address refused: netmask %1 is not an IPv4 netmask").arg("255.0.255.0")
        << QStringList();
    QTest::newRow("gateway with a command")
        << QByteArray("setnetwork192.168.1.10\n255.255.255.0\n192.168.1.1; reboot\n8.8.4.4\n1")
        << translated("Static address refused: gateway %1 is not an IPv4 address").arg("192.168.1.1; reboot")
        << QStringList();
    // Refused as on TCP 6139: addresses no host has, a netmask that leaves no network.
    QTest::newRow("loopback address")
        << QByteArray("setnetwork127.0.0.1\n255.255.255.0\n192.168.1.1\n8.8.4.4\n1")
        << translated("Static address refused: %1 is no host's address (unspecified, broadcast, loopback or "
                      "multicast)")
               .arg("127.0.0.1")
        << QStringList();
    QTest::newRow("netmask 0.0.0.0")
        << QByteArray("setnetwork192.168.1.10\n0.0.0.0\n192.168.1.1\n8.8.4.4\n1")
        << translated("Static address refused: netmask %1 takes in every address").arg("0.0.0.0")
        << QStringList();
    // Orders with which the rebooted controller could not be reached.
    QTest::newRow("gateway outside the subnet")
        << QByteArray("setnetwork10.0.0.5\n255.255.255.0\n10.0.1.1\n8.8.4.4\n1")
        << translated("Static address refused: gateway %1 is outside the subnet %2")
               .arg("10.0.1.1", "10.0.0.0/24")
        << QStringList();
    QTest::newRow("broadcast address")
        << QByteArray("setnetwork10.0.0.255\n255.255.255.0\n10.0.0.1\n8.8.4.4\n1")
        << translated("Static address refused: %1 is the broadcast address of %2")
               .arg("10.0.0.255", "10.0.0.0/24")
        << QStringList();
    // A line too few is said, as every other refusal; CR LF line ends are line ends; a zero byte
    // is shown.
    QTest::newRow("four lines") << QByteArray("setnetwork10.0.0.5\n255.255.255.0\n10.0.0.1\n1")
                                << QCoreApplication::translate(
                                       "SerialPortWorker", "Network settings refused: the order has %1 lines "
                                                           "where %2 are needed (address, netmask, gateway, "
                                                           "DNS server, mode)")
                                       .arg(4)
                                       .arg(5)
                                << QStringList();
    QTest::newRow("CR LF line ends")
        << QByteArray("setnetwork192.168.1.10\r\n255.255.255.0\r\n192.168.1.1\r\n8.8.4.4\r\n1")
        << "setnetwork" << QStringList{"false", "192.168.1.10", "255.255.255.0", "192.168.1.1", "8.8.4.4"};
    QTest::newRow("zero byte")
        << QByteArray("setnetwork10.0.0.5\0\n255.255.255.0\n10.0.0.1\n8.8.4.4\n1", 52)
        << translated("Static address refused: %1 is not an IPv4 address").arg("10.0.0.5\\x00")
        << QStringList();
    QTest::newRow("MAC") << QByteArray("setmac00:11:22:33:44:57") << "setmac"
                         << QStringList{"00:11:22:33:44:57"};
    QTest::newRow("MAC of five pairs")
        << QByteArray("setmac00:11:22:33:44")
        << translated("MAC address refused: %1 is not six pairs of hexadecimal digits separated by colons")
               .arg("00:11:22:33:44")
        << QStringList();
}

// A taken order is answered, stored and ends the runtime for the reboot; a refused one is
// answered with the refusal that the log shows too, stores nothing and the runtime goes on.
void TestSerialLink::settingsOrders()
{
    QFETCH(QByteArray, order);
    QFETCH(QString, answer);
    QFETCH(QStringList, stored);
    SerialPeer pc;
    QVERIFY(!pc.farEnd().isEmpty());
    RuntimeSandbox sandbox;
    const QString settingsPath = sandbox.path("config/yelvant/master.conf");
    QSettings(settingsPath, QSettings::IniFormat).setValue("serialport", pc.farEnd());
    StartedRuntime yvcontrol(sandbox, QStringLiteral(YVCONTROL_PATH));
    QVERIFY(yvcontrol.started());
    QByteArray first;
    for (int attempt = 0; attempt < 50 && first.isEmpty(); ++attempt) {
        pc.text("querymac");
        first = pc.answer(200);
    }
    QVERIFY2(first.startsWith("mac:"), first);
    QVERIFY(pc.drainAnswers());
    QFile macFile(sandbox.dataFolder() + "/mac");
    QVERIFY(macFile.open(QIODevice::ReadOnly));
    const QByteArray macBefore = macFile.readAll();
    macFile.close();

    pc.text(order);
    QCOMPARE(QString::fromUtf8(pc.answer()), answer);
    QProcess& runtime = yvcontrol.process;
    QSettings settings(settingsPath, QSettings::IniFormat);
    if (stored.isEmpty()) {
        // Still running: the next ask is answered, and nothing was stored.
        pc.text("querysysnum");
        QCOMPARE(pc.answer(), QByteArray("sysnum:1"));
        QCOMPARE(runtime.state(), QProcess::Running);
        const QString log = outputWith(runtime, quotedNotice(answer));
        QVERIFY2(log.contains(quotedNotice(answer)), qPrintable(log));
        QVERIFY2(!log.contains(quotedNotice(QCoreApplication::translate("NetworkManager", "Reboot device"))),
                 qPrintable(log));
        settings.sync();
        QVERIFY(!settings.contains("dhcp"));
        QVERIFY(!settings.contains("ip"));
        QVERIFY(macFile.open(QIODevice::ReadOnly));
        QCOMPARE(macFile.readAll(), macBefore);
        return;
    }
    QVERIFY2(runtime.waitForFinished(10000), "the runtime did not end for the reboot");
    QCOMPARE(runtime.exitStatus(), QProcess::NormalExit);
    QCOMPARE(runtime.exitCode(), 0);
    const QString log = QString::fromUtf8(runtime.readAllStandardOutput());
    QVERIFY2(log.contains(quotedNotice(QCoreApplication::translate("NetworkManager", "Reboot device"))),
             qPrintable(log));
    settings.sync();
    if (stored.size() == 1) {
        QVERIFY(macFile.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(macFile.readAll()), stored.first());
        return;
    }
    QCOMPARE(QStringList({settings.value("dhcp").toString(), settings.value("ip").toString(),
                          settings.value("mask").toString(), settings.value("gateway").toString(),
                          settings.value("dns").toString()}),
             stored);
}

QTEST_GUILESS_MAIN(TestSerialLink)

#include "tst_seriallink.moc"
