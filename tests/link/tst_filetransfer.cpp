// File transfer over the link against a real yvcontrol: a PC tool uploads and downloads files
// of the runtime's store over TCP 6139.

#include "link/linkcommands.h"
#include "resources/resources.h"
#include "tests/common/linkpeer.h"
#include "tests/common/transferpeer.h"
#include "tests/common/uploadfiles.h"
#include "tests/common/zipwriter.h"
#include "tests/host/runtimetestsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTranslator>
#include <QtTest>

namespace {
constexpr quint16 LinkPort = 6139;

const QByteArray OldProgram = "PROGRAM_NAME = 'Old'\n"
                              "DEFINE_VARIABLE\n"
                              "NON_VOLATILE INTEGER COUNT\n"
                              "PERSISTENT INTEGER KEPT\n"
                              "DEFINE_START\n"
                              "COUNT = 5\n"
                              "KEPT = 6\n";
const QByteArray NewProgram = "PROGRAM_NAME = 'New'\n"
                              "DEFINE_VARIABLE\n"
                              "INTEGER OTHER\n"
                              "DEFINE_START\n"
                              "OTHER = 1\n";

// Frames of `command` that arrive within `ms`.
int countFrames(LinkPeer& peer, quint8 command, int ms)
{
    int count = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        if (!peer.waitForCommand(command, int(qMax<qint64>(1, ms - clock.elapsed()))).isEmpty())
            ++count;
    }
    return count;
}
} // namespace

class TestFileTransfer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void panelFileUpload();
    void downloadInRuns();
    void programUploadRestarts();
    void cutUploadKeepsTheProgram();
    void refusedChunks_data();
    void refusedChunks();
    void resendReach_data();
    void resendReach();
    void silentUpload_data();
    void silentUpload();
    void webPackage();

private:
    void startRuntime();
    bool connectTool(LinkPeer& tool);
    // A tool idle for long loses its connection: later uploads come from a new one.
    bool uploadOnNewConnection(const QString& name, quint8 flag, const QByteArray& data);
    QString data(const QString& name) const { return m_sandbox->dataFolder() + "/" + name; }
    // Files of the data folder an upload left beside its target.
    QStringList leftovers() const
    {
        QStringList found;
        for (const QString& name : QDir(m_sandbox->dataFolder()).entryList(QDir::Files | QDir::Hidden)) {
            for (const char* target : {"program.yobj.", "ui.dtp.", "ir1.ir."}) {
                if (name.startsWith(target) || name.startsWith(QLatin1Char('.') + QLatin1String(target)))
                    found << name;
            }
        }
        return found;
    }

    QTranslator m_catalog;
    QByteArray m_old;
    QByteArray m_new;
    std::unique_ptr<RuntimeSandbox> m_sandbox;
    QProcess m_runtime;
};

void TestFileTransfer::initTestCase()
{
    // The runtime logs in the catalog's words.
    initResources();
    QVERIFY(m_catalog.load(":/zh_CN"));
    QCoreApplication::installTranslator(&m_catalog);
    m_old = compiledObject(OldProgram);
    m_new = compiledObject(NewProgram);
    QVERIFY(!m_old.isEmpty());
    QVERIFY(!m_new.isEmpty());
    QVERIFY(m_old != m_new);
}

void TestFileTransfer::init()
{
    m_sandbox = std::make_unique<RuntimeSandbox>();
    QVERIFY(m_sandbox->isValid());
    QVERIFY(QDir().mkpath(m_sandbox->dataFolder()));
    QVERIFY(writeFile(data("program.yobj"), m_old));
}

void TestFileTransfer::startRuntime()
{
    m_sandbox->prepare(m_runtime);
    m_runtime.start(QStringLiteral(YVCONTROL_PATH), QStringList());
    QVERIFY(m_runtime.waitForStarted(30000));
}

void TestFileTransfer::cleanup()
{
    if (m_runtime.state() != QProcess::NotRunning) {
        m_runtime.kill();
        m_runtime.waitForFinished(10000);
    }
    m_sandbox.reset();
}

bool TestFileTransfer::connectTool(LinkPeer& tool)
{
    if (!tool.connectTo(LinkPort, 30000) || tool.waitForCommand(LinkCommand::RegistrationRequest).isEmpty())
        return false;
    return tool.send(LinkCommand::Registration, "2:10100:Tool:1.0");
}

bool TestFileTransfer::uploadOnNewConnection(const QString& name, quint8 flag, const QByteArray& data)
{
    LinkPeer tool;
    if (!connectTool(tool))
        return false;
    TransferPeer transfer(tool);
    return transfer.upload(name, flag, data);
}

void TestFileTransfer::panelFileUpload()
{
    startRuntime();
    LinkPeer tool;
    QVERIFY(connectTool(tool));
    TransferPeer transfer(tool);
    const QByteArray file = randomBytes(10000);
    QVERIFY(transfer.start("panel.DTP", 0, quint32(file.size())));
    QVERIFY(transfer.sendData(file));
    transfer.confirm(transfer.digest());
    // Accepted, and told three times.
    QCOMPARE(countFrames(tool, LinkCommand::FileAccepted, 1500), 3);
    QCOMPARE(readFile(data("ui.dtp")), file);
    QCOMPARE(leftovers(), QStringList());

    // A name the store does not take gets no answer; the connection goes on.
    tool.send(LinkCommand::FileStart, QByteArray(1, 0) + TransferPeer::bigEndian32(4) + "notes.txt");
    tool.send(LinkCommand::KeepAlive);
    QVERIFY(!tool.waitForCommand(LinkCommand::KeepAliveAnswer).isEmpty());
    for (const QByteArray& payload : tool.received())
        QVERIFY(quint8(payload.at(0)) != LinkCommand::FileDigest);

    // An infrared file for port 10 is stored as ir1.ir.
    QVERIFY(transfer.upload("codes.IR", 10, "ir codes"));
    QCOMPARE(readFile(data("ir1.ir")), QByteArray("ir codes"));
}

void TestFileTransfer::downloadInRuns()
{
    const QByteArray file = randomBytes(10000);
    QVERIFY(writeFile(data("ui.dtp"), file));
    QVERIFY(writeFile(data("ir8.ir"), "port 17"));
    startRuntime();
    LinkPeer tool;
    QVERIFY(connectTool(tool));
    TransferPeer transfer(tool);
    QVector<int> chunks;
    QCOMPARE(transfer.download(1, 0, &chunks), file);
    // Runs of 4096, 4096 and 1808 bytes, a whole run as 4083 and 13.
    QCOMPARE(chunks, QVector<int>({4083, 13, 4083, 13, 1808}));
    QCOMPARE(transfer.download(2, 17), QByteArray("port 17"));
    // Not there: refused at once.
    tool.send(LinkCommand::FileRequest, QByteArray(1, 0) + char(0));
    QCOMPARE(tool.waitForCommand(LinkCommand::FileRefused), QByteArray(1, char(LinkCommand::FileRefused)));
    // The connection serves commands again.
    tool.send(LinkCommand::KeepAlive);
    QVERIFY(!tool.waitForCommand(LinkCommand::KeepAliveAnswer).isEmpty());
}

void TestFileTransfer::programUploadRestarts()
{
    startRuntime();
    // The old program's start section stores both variables.
    QElapsedTimer clock;
    clock.start();
    while ((!QFile::exists(data("nonvolatile")) || !QFile::exists(data("persistent"))) &&
           clock.elapsed() < 20000)
        QTest::qWait(50);
    QVERIFY(QFile::exists(data("nonvolatile")));
    QVERIFY(QFile::exists(data("persistent")));

    LinkPeer tool;
    QVERIFY(connectTool(tool));
    TransferPeer transfer(tool);
    QVERIFY(transfer.upload("room.yobj", 0, m_new));
    clock.restart();
    // The monitoring tool is told why, as for a reboot order, before the runtime ends.
    const QByteArray reboot = char(1) + QCoreApplication::translate("UploadAction", "Reboot device").toUtf8();
    QVERIFY(!tool.waitFor(
                     [&reboot](const QByteArray& p) {
                         return LinkPeer::isCommand(p, LinkCommand::Notice) && p.mid(1) == reboot;
                     },
                     10000)
                 .isEmpty());
    QVERIFY(m_runtime.waitForFinished(10000));
    const QString reason =
        QCoreApplication::translate("UploadAction", "New program %1 uploaded: the runtime restarts with it")
            .arg("program.yobj");
    QCOMPARE(outputLines(m_runtime.readAllStandardOutput()).count(quotedNotice(reason)), 1);
    // About two seconds after the acceptance, on its own, with a restart.
    QVERIFY2(clock.elapsed() > 1500, QByteArray::number(clock.elapsed()));
    QCOMPARE(m_runtime.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_runtime.exitCode(), 0);
    QCOMPARE(readFile(data("program.yobj")), m_new);
    QVERIFY(!QFile::exists(data("nonvolatile")));
    QVERIFY(QFile::exists(data("persistent")));
}

void TestFileTransfer::cutUploadKeepsTheProgram()
{
    startRuntime();
    {
        LinkPeer tool;
        QVERIFY(connectTool(tool));
        TransferPeer transfer(tool);
        const QByteArray big = m_new + randomBytes(20000);
        QVERIFY(transfer.start("program.yobj", 0, quint32(big.size())));
        QVERIFY(transfer.sendData(big, 0, big.size() / 2));
        // Written beside the program, which stays as it is.
        QCOMPARE(readFile(data("program.yobj")), m_old);
        tool.socket().abort();
    }
    // The runtime goes on with the old program, and nothing of the upload is left.
    QTest::qWait(3000);
    QCOMPARE(m_runtime.state(), QProcess::Running);
    QCOMPARE(readFile(data("program.yobj")), m_old);
    QCOMPARE(leftovers(), QStringList());
}

void TestFileTransfer::refusedChunks_data()
{
    QTest::addColumn<int>("announced");
    QTest::addColumn<int>("secondOffset");
    QTest::addColumn<int>("secondSize");
    QTest::addColumn<bool>("wrongDigest");
    QTest::addColumn<QString>("reason");
    const QString failed = QCoreApplication::translate("SocketClient", "Failed to receive file");
    // The digest of what arrived would match: the gap alone refuses it.
    QTest::newRow("gap") << 8000 << 4100 << 3900 << false << failed;
    QTest::newRow("beyond the size") << 5000 << 4083 << 1000 << false << failed;
    QTest::newRow("confirmed with another digest")
        << 5000 << 4083 << 917 << true
        << QCoreApplication::translate("SocketClient",
                                       "Upload refused: the file is incomplete or its digest does not match");
}

void TestFileTransfer::refusedChunks()
{
    QFETCH(int, announced);
    QFETCH(int, secondOffset);
    QFETCH(int, secondSize);
    QFETCH(bool, wrongDigest);
    QFETCH(QString, reason);
    QVERIFY(writeFile(data("ui.dtp"), "old panel"));
    startRuntime();
    LinkPeer tool;
    QVERIFY(connectTool(tool));
    TransferPeer transfer(tool);
    QVERIFY(transfer.start("ui.dtp", 0, quint32(announced)));
    transfer.sendChunk(0, randomBytes(4083));
    transfer.sendChunk(quint32(secondOffset), randomBytes(secondSize));
    tool.send(LinkCommand::FileRunEnd);
    QByteArray digest = transfer.digest();
    if (wrongDigest) {
        // The whole file arrived and its run was answered.
        QCOMPARE(tool.waitForCommand(LinkCommand::FileDigest).mid(1), digest);
        digest[0] = char(digest.at(0) ^ 1);
    }
    transfer.confirm(digest);
    // Refused at once, and said why in one line.
    QCOMPARE(tool.waitForCommand(LinkCommand::FileRefused, 10000),
             QByteArray(1, char(LinkCommand::FileRefused)));
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT(outputLines(output += m_runtime.readAllStandardOutput()).contains(reason),
                             10000);
    QCOMPARE(outputLines(output).count(reason), 1);
    QCOMPARE(countFrames(tool, LinkCommand::FileAccepted, 1500), 0);
    QCOMPARE(readFile(data("ui.dtp")), QByteArray("old panel"));
    QCOMPARE(leftovers(), QStringList());
    // Back to commands on the same connection.
    tool.send(LinkCommand::KeepAlive);
    QVERIFY(!tool.waitForCommand(LinkCommand::KeepAliveAnswer).isEmpty());
}

void TestFileTransfer::resendReach_data()
{
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("back");
    QTest::addColumn<bool>("taken");
    // What the runtime holds of an upload, sent in runs of 4096 bytes: the last 64 KiB just
    // after it wrote out what lay before, growing run by run to under 128 KiB until the next
    // write.
    QTest::newRow("64 KiB back, just after a write") << 262144 << 65536 << true;
    QTest::newRow("a run further back, just after a write") << 262144 << 69632 << false;
    QTest::newRow("96,000 bytes back, 100 KiB held") << 299008 << 96000 << true;
    QTest::newRow("126,976 bytes back, as much held") << 323584 << 126976 << true;
    QTest::newRow("128 KiB back") << 323584 << 131072 << false;
}

// A chunk may go back over what the runtime still holds of an upload. Taken, the upload goes
// on from there, and the digest of each run and of the confirmation covers the file from the
// resent chunk on; further back, the upload is refused and the old file stays.
void TestFileTransfer::resendReach()
{
    QFETCH(int, sent);
    QFETCH(int, back);
    QFETCH(bool, taken);
    QVERIFY(writeFile(data("ui.dtp"), "old panel"));
    startRuntime();
    LinkPeer tool;
    QVERIFY(connectTool(tool));
    TransferPeer transfer(tool, 30000);
    const QByteArray file = randomBytes(340000);
    QVERIFY(transfer.start("ui.dtp", 0, quint32(file.size())));
    QVERIFY(transfer.sendData(file, 0, sent));
    const int from = sent - back;
    if (!taken) {
        transfer.sendChunk(quint32(from), file.mid(from, 4083));
        QCOMPARE(tool.waitForCommand(LinkCommand::FileRefused, 30000),
                 QByteArray(1, char(LinkCommand::FileRefused)));
        QCOMPARE(readFile(data("ui.dtp")), QByteArray("old panel"));
        return;
    }
    QVERIFY(transfer.sendData(file, from));
    QCOMPARE(transfer.digest(), TransferPeer::md4(file.mid(from)));
    transfer.confirm(transfer.digest());
    QVERIFY(!tool.waitForCommand(LinkCommand::FileAccepted, 30000).isEmpty());
    QCOMPARE(readFile(data("ui.dtp")), file);
}

void TestFileTransfer::silentUpload_data()
{
    QTest::addColumn<bool>("chunkSent");
    QTest::newRow("silent after the start") << false;
    QTest::newRow("silent after a chunk") << true;
}

// An upload whose tool falls silent is given up with a log line after its time-outs; the old
// file stays, and the tool keeps its connection for what it sends next.
void TestFileTransfer::silentUpload()
{
    QFETCH(bool, chunkSent);
    startRuntime();
    LinkPeer tool;
    QVERIFY(connectTool(tool));
    TransferPeer transfer(tool);
    QVERIFY(transfer.start("program.yobj", 0, 100000));
    if (chunkSent)
        transfer.sendChunk(0, randomBytes(1000));
    const QString failed = QCoreApplication::translate("SocketClient", "Failed to receive file");
    QStringList lines;
    QDeadlineTimer deadline(30000);
    while (!lines.contains(failed) && !deadline.hasExpired()) {
        m_runtime.waitForReadyRead(20);
        lines += outputLines(m_runtime.readAllStandardOutput());
    }
    QVERIFY2(lines.contains(failed), qPrintable(lines.mid(qMax(0, lines.size() - 10)).join('\n')));
    tool.send(LinkCommand::KeepAlive);
    QVERIFY(!tool.waitForCommand(LinkCommand::KeepAliveAnswer, 10000).isEmpty());
    QCOMPARE(tool.socket().state(), QAbstractSocket::ConnectedState);
    QCOMPARE(readFile(data("program.yobj")), m_old);
    QCOMPARE(m_runtime.state(), QProcess::Running);
}

void TestFileTransfer::webPackage()
{
    const QString web = data("web");
    QVERIFY(QDir().mkpath(web));
    QVERIFY(writeFile(web + "/index.html", "old"));
    startRuntime();
    LinkPeer tool;
    QVERIFY(connectTool(tool));
    TransferPeer transfer(tool);
    QTemporaryDir work;
    const QString zip = work.filePath("web.zip");

    // Refused whole: nothing outside the folder, the old page stays.
    QVERIFY(writeZip(zip, {{"index.html", "new"}, {"../x", "escaped"}}));
    QVERIFY(transfer.upload("web.zip", 1, readFile(zip)));
    QTest::qWait(3500);
    QVERIFY(!QFile::exists(data("x")));
    QVERIFY(!QFile::exists(m_sandbox->dataFolder() + "/../x"));
    QCOMPARE(readFile(web + "/index.html"), QByteArray("old"));

    // A good one replaces the folder (flag 1) about two seconds after it was accepted.
    QVERIFY(writeZip(zip, {{"index.html", "new"}, {"css/site.css", "body{}"}}));
    QVERIFY(transfer.upload("web.zip", 1, readFile(zip)));
    QElapsedTimer clock;
    clock.start();
    while (readFile(web + "/index.html") != "new" && clock.elapsed() < 10000)
        QTest::qWait(50);
    QCOMPARE(readFile(web + "/index.html"), QByteArray("new"));
    QCOMPARE(readFile(web + "/css/site.css"), QByteArray("body{}"));
    QCOMPARE(readFile(data("web.zip")), readFile(zip));

    // Some 300 KiB that unpack to 300 MiB, past the runtime's limit: refused as damaged
    // ("Web package refused: Damaged package"), before any of it lands.
    QVERIFY(writeZip(zip, {{"index.html", "bomb"}, {"zeros.bin", QByteArray(300 * 1024 * 1024, '\0')}}));
    QVERIFY(uploadOnNewConnection("web.zip", 1, readFile(zip)));
    const QByteArray refusal = QStringLiteral("网页包被拒绝：网页包已损坏").toUtf8();
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += m_runtime.readAllStandardOutput()).contains(refusal), 20000);
    QCOMPARE(readFile(web + "/index.html"), QByteArray("new"));
    QVERIFY(!QFile::exists(web + "/zeros.bin"));

    // An empty package is a valid one: replacing, it leaves the folder empty.
    QVERIFY(writeZip(zip, {}));
    QVERIFY(uploadOnNewConnection("web.zip", 1, readFile(zip)));
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(web + "/index.html"), 10000);
    QCOMPARE(QDir(web).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(!m_runtime.readAllStandardOutput().contains(QStringLiteral("网页包被拒绝").toUtf8()));
}

QTEST_GUILESS_MAIN(TestFileTransfer)
#include "tst_filetransfer.moc"
