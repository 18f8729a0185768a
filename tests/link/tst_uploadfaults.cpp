// Uploads onto a failing disk: a real yvcontrol with the fault-injection library preloaded, a PC
// tool uploading over the link while one file operation of the upload's store fails. The tool
// is told the refusal, the log says it once, the stored file and the program's stores stay, the
// old program goes on serving, and the same upload succeeds once the fault is gone.

#include "link/linkcommands.h"
#include "resources/resources.h"
#include "tests/common/faultfs.h"
#include "tests/common/linkpeer.h"
#include "tests/common/transferpeer.h"
#include "tests/common/uploadfiles.h"
#include "tests/common/zipwriter.h"
#include "tests/host/runtimetestsupport.h"

#include <QDir>
#include <QProcess>
#include <QTranslator>
#include <QtTest>

#include <csignal>

#include <sys/types.h>

namespace {
constexpr quint16 LinkPort = 6139;
constexpr int Wait = 30000;

const QByteArray OldProgram = "PROGRAM_NAME = 'Old'\n"
                              "DEFINE_DEVICE\n"
                              "PANEL = 10001:1:0\n"
                              "DEFINE_VARIABLE\n"
                              "NON_VOLATILE INTEGER COUNT\n"
                              "PERSISTENT INTEGER KEPT\n"
                              "DEFINE_START\n"
                              "COUNT = 5\n"
                              "KEPT = 6\n"
                              "DEFINE_EVENT\n"
                              "BUTTON_EVENT [PANEL, 1]\n"
                              "{\n"
                              "    PUSH: { SEND_COMMAND PANEL, \"'OLD', ITOA(COUNT)\" }\n"
                              "}\n";
const QByteArray NewProgram = "PROGRAM_NAME = 'New'\n"
                              "DEFINE_VARIABLE\n"
                              "INTEGER OTHER\n"
                              "DEFINE_START\n"
                              "OTHER = 1\n";

QString translated(const char* context, const char* text)
{
    return QCoreApplication::translate(context, text);
}

// The file operation that fails, while the switch file exists: the first one from the nth
// matching call on, `times` calls in a row (0: every one after).
struct Fault
{
    QString file;
    QString op;
    QString error;
    int nth = 1;
    int times = 0;
    // Not a failure but a slow disk: each matching call waits this long.
    int delayMs = 0;
    // Not a failure but a disk the test holds: each matching call waits until the switch is off.
    bool hold = false;
};
} // namespace
Q_DECLARE_METATYPE(Fault)

class TestUploadFaults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void programStoreFails_data();
    void programStoreFails();
    void otherStoreFails_data();
    void otherStoreFails();
    void webPackageUnpackFails();
    void programUploadDoesNotWaitForAnUnpack();
    void acceptedPackageOutlivesAnEnd_data();
    void acceptedPackageOutlivesAnEnd();

private:
    void startRuntime(const Fault& fault);
    bool connectTool(LinkPeer& tool);
    bool connectPanel(LinkPeer& panel);
    // The old program answers a push on the panel with its non-volatile value.
    bool oldProgramServes();
    QString data(const QString& name) const { return m_sandbox->dataFolder() + "/" + name; }
    QString faultPath(const char* name) const { return m_sandbox->path(QString("tmp/") + name); }
    void faultOn() { QVERIFY(writeFile(faultPath("switch"), "on")); }
    void faultOff() { QVERIFY(QFile::remove(faultPath("switch"))); }
    QStringList firedFaults() const { return injectedFaults(faultPath("fired")); }
    // What the runtime printed so far.
    QStringList lines()
    {
        m_output += m_runtime.readAllStandardOutput();
        return outputLines(m_output);
    }
    int linesWith(const QString& text)
    {
        int count = 0;
        for (const QString& line : lines())
            count += line.contains(text) ? 1 : 0;
        return count;
    }
    QString tail()
    {
        const QStringList all = lines();
        return all.mid(qMax(0, all.size() - 15)).join('\n');
    }
    QStringList leftovers(const QString& target) const
    {
        return QDir(m_sandbox->dataFolder())
            .entryList({target + ".*", "." + target + ".*"}, QDir::AllEntries | QDir::Hidden);
    }
    // A refused upload as the tool, the log and the disk see it.
    void checkRefused(TransferPeer::Outcome outcome, const QString& target, const QByteArray& old,
                      LinkPeer& tool);

    QTranslator m_catalog;
    QByteArray m_old;
    QByteArray m_new;
    std::unique_ptr<RuntimeSandbox> m_sandbox;
    QProcess m_runtime;
    QByteArray m_output;
    quint32 m_pushId = 0;
    LinkPeer* m_panel = nullptr;
};

void TestUploadFaults::initTestCase()
{
    initResources();
    QVERIFY(m_catalog.load(":/zh_CN"));
    QCoreApplication::installTranslator(&m_catalog);
    m_old = compiledObject(OldProgram);
    m_new = compiledObject(NewProgram);
    QVERIFY(!m_old.isEmpty());
    QVERIFY(!m_new.isEmpty());
}

void TestUploadFaults::init()
{
    m_sandbox = std::make_unique<RuntimeSandbox>();
    QVERIFY(m_sandbox->isValid());
    QVERIFY(QDir().mkpath(m_sandbox->dataFolder()));
    QVERIFY(writeFile(data("program.yobj"), m_old));
    m_output.clear();
}

void TestUploadFaults::cleanup()
{
    if (m_runtime.state() != QProcess::NotRunning) {
        m_runtime.kill();
        m_runtime.waitForFinished(10000);
    }
    m_sandbox.reset();
}

void TestUploadFaults::startRuntime(const Fault& fault)
{
    m_sandbox->prepare(m_runtime);
    FaultPlan plan;
    plan.file = fault.file;
    plan.op = fault.op;
    plan.nth = fault.nth;
    plan.times = fault.times;
    plan.error = fault.error;
    plan.switchPath = faultPath("switch");
    plan.logPath = faultPath("fired");
    plan.delayMs = fault.delayMs;
    plan.hold = fault.hold;
    m_runtime.setProcessEnvironment(faultEnvironment(plan, m_sandbox->environment()));
    m_runtime.start(QStringLiteral(YVCONTROL_PATH), QStringList());
    QVERIFY(m_runtime.waitForStarted(Wait));
}

bool TestUploadFaults::connectTool(LinkPeer& tool)
{
    if (!tool.connectTo(LinkPort, Wait) ||
        tool.waitForCommand(LinkCommand::RegistrationRequest, Wait).isEmpty())
        return false;
    return tool.send(LinkCommand::Registration, "2:10100:Tool:1.0");
}

bool TestUploadFaults::connectPanel(LinkPeer& panel)
{
    if (!panel.connectTo(LinkPort, Wait) ||
        panel.waitForCommand(LinkCommand::RegistrationRequest, Wait).isEmpty())
        return false;
    m_panel = &panel;
    return panel.send(LinkCommand::Registration, "1:10001:Panel:1.0");
}

bool TestUploadFaults::oldProgramServes()
{
    if (!m_panel->sendReliable(++m_pushId, LinkCommand::ButtonPressed, "10001:1:0") ||
        !m_panel->sendReliable(++m_pushId, LinkCommand::ButtonReleased, "10001:1:0"))
        return false;
    const QByteArray command = m_panel->waitFor(LinkPeer::reliable(LinkCommand::DeviceCommand, "OLD5"), Wait);
    return !command.isEmpty() && m_panel->acknowledge(command);
}

void TestUploadFaults::checkRefused(TransferPeer::Outcome outcome, const QString& target,
                                    const QByteArray& old, LinkPeer& tool)
{
    QVERIFY2(!firedFaults().isEmpty(), "the fault never fired");
    QVERIFY2(outcome == TransferPeer::Outcome::Refused, qPrintable(tail()));
    // One line says why; nothing says it was stored.
    const QString refused =
        translated("SocketClient", "Upload refused: %1 could not be stored: %2").section("%1", 0, 0);
    QTRY_COMPARE_WITH_TIMEOUT(linesWith(refused), 1, Wait);
    // The tool hears it too: the file, the step and the reason.
    const QByteArray said = char(4) + refused.toUtf8() + target.toUtf8() + ' ';
    const QByteArray notice = tool.waitFor(
        [&said](const QByteArray& p) {
            return LinkPeer::isCommand(p, LinkCommand::Notice) && p.mid(1).startsWith(said);
        },
        Wait);
    QVERIFY2(!notice.isEmpty(), qPrintable(tail()));
    QVERIFY2(notice.contains(": ") && notice.size() > said.size() + 8, notice.constData());
    QCOMPARE(linesWith(translated("SocketClient", "File has been transfered successfully.")), 0);
    QCOMPARE(readFile(data(target)), old);
    QCOMPARE(leftovers(target), QStringList());
    QCOMPARE(m_runtime.state(), QProcess::Running);
}

void TestUploadFaults::programStoreFails_data()
{
    QTest::addColumn<Fault>("fault");
    // Each step of storing the program fails in turn: the temporary file's open (the tool is
    // refused before it sends anything), its writes, its sync, the rename over the program and
    // the sync of the folder after it.
    // EMFILE is what a descriptor flood gives an open, ENOSPC a full disk a write or a sync.
    const std::pair<const char*, const char*> steps[] = {
        {"open", "EMFILE"}, {"open", "EIO"},     {"write", "EIO"},  {"write", "ENOSPC"},
        {"fsync", "EIO"},   {"fsync", "ENOSPC"}, {"rename", "EIO"}, {"rename", "EMFILE"},
    };
    for (const auto& step : steps)
        QTest::addRow("%s %s", step.first, step.second) << Fault{"program.yobj", step.first, step.second};
    QTest::newRow("folder sync EIO") << Fault{"yelvant/master", "fsync", "EIO"};
}

// The old program stays byte for byte with its non-volatile store and keeps running; the retry
// stores the new one, which the runtime restarts with after saying so to the monitoring tools.
void TestUploadFaults::programStoreFails()
{
    QFETCH(Fault, fault);
    startRuntime(fault);
    LinkPeer tool;
    LinkPeer panel;
    QVERIFY(connectTool(tool));
    QVERIFY(connectPanel(panel));
    QVERIFY(oldProgramServes());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(data("nonvolatile")) && QFile::exists(data("persistent")), Wait);
    const QByteArray nonvolatile = readFile(data("nonvolatile"));
    TransferPeer transfer(tool, Wait);

    faultOn();
    const TransferPeer::Outcome outcome = transfer.tryUpload("room.yobj", 0, m_new);
    faultOff();
    // A target that cannot be opened is refused at the start, before the tool sends anything; a
    // folder that fails its sync after the rename gets the old file back.
    checkRefused(outcome, "program.yobj", m_old, tool);
    // Nothing restarts: an accepted program would end the runtime two seconds later.
    QTest::qWait(2500);
    QCOMPARE(m_runtime.state(), QProcess::Running);
    QCOMPARE(readFile(data("nonvolatile")), nonvolatile);
    QVERIFY(oldProgramServes());
    tool.send(LinkCommand::KeepAlive);
    QVERIFY(!tool.waitForCommand(LinkCommand::KeepAliveAnswer, Wait).isEmpty());

    const int fired = firedFaults().size();
    QCOMPARE(transfer.tryUpload("room.yobj", 0, m_new), TransferPeer::Outcome::Accepted);
    QCOMPARE(firedFaults().size(), fired);
    QCOMPARE(readFile(data("program.yobj")), m_new);
    // Told like a reboot order before the runtime ends for the new program.
    const QByteArray reboot = char(1) + translated("UploadAction", "Reboot device").toUtf8();
    const QByteArray notice = tool.waitFor(
        [&reboot](const QByteArray& p) {
            return LinkPeer::isCommand(p, LinkCommand::Notice) && p.mid(1) == reboot;
        },
        Wait);
    QVERIFY2(!notice.isEmpty(), qPrintable(tail()));
    QVERIFY2(m_runtime.waitForFinished(Wait), qPrintable(tail()));
    QCOMPARE(m_runtime.exitCode(), 0);
    const QString reason = translated("UploadAction", "New program %1 uploaded: the runtime restarts with it")
                               .arg("program.yobj");
    QCOMPARE(linesWith(reason), 1);
}

void TestUploadFaults::otherStoreFails_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("flag");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("size");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("refused");
    // A panel design of some 300 KiB goes to the disk in several writes while it arrives: the
    // first, the second, the last and every one fail in turn.
    for (int nth : {1, 2, 4})
        QTest::addRow("panel design, write %d EIO", nth)
            << "panel.dtp" << 0 << "ui.dtp" << 300000 << Fault{"ui.dtp", "write", "EIO", nth, 1} << true;
    QTest::newRow("panel design, every write ENOSPC")
        << "panel.dtp" << 0 << "ui.dtp" << 300000 << Fault{"ui.dtp", "write", "ENOSPC"} << true;
    // A write the disk takes only half of is written on, never stored short.
    QTest::newRow("panel design, a short write")
        << "panel.dtp" << 0 << "ui.dtp" << 300000 << Fault{"ui.dtp", "write", "SHORT", 2, 1} << false;
    QTest::newRow("source archive, fsync EIO")
        << "room.src" << 0 << "source.src" << 5000 << Fault{"source.src", "fsync", "EIO"} << true;
    QTest::newRow("IR file, write ENOSPC")
        << "codes.ir" << 10 << "ir1.ir" << 900 << Fault{"ir1.ir", "write", "ENOSPC"} << true;
    QTest::newRow("IR file, rename EIO")
        << "codes.ir" << 17 << "ir8.ir" << 900 << Fault{"ir8.ir", "rename", "EIO"} << true;
    QTest::newRow("web package, fsync ENOSPC")
        << "site.zip" << 1 << "web.zip" << 0 << Fault{"web.zip", "fsync", "ENOSPC"} << true;
}

void TestUploadFaults::otherStoreFails()
{
    QFETCH(QString, name);
    QFETCH(int, flag);
    QFETCH(QString, target);
    QFETCH(int, size);
    QFETCH(Fault, fault);
    QFETCH(bool, refused);
    QTemporaryDir work;
    QByteArray file = randomBytes(size);
    if (target == "web.zip") {
        QVERIFY(writeZip(work.filePath("web.zip"), {{"index.html", "new"}}));
        file = readFile(work.filePath("web.zip"));
        QVERIFY(QDir().mkpath(data("web")));
        QVERIFY(writeFile(data("web/index.html"), "old"));
    }
    const QByteArray old = "old " + target.toUtf8();
    QVERIFY(writeFile(data(target), old));
    startRuntime(fault);
    LinkPeer tool;
    LinkPeer panel;
    QVERIFY(connectTool(tool));
    QVERIFY(connectPanel(panel));
    TransferPeer transfer(tool, Wait);

    faultOn();
    const TransferPeer::Outcome outcome = transfer.tryUpload(name, quint8(flag), file);
    faultOff();
    if (!refused) {
        QVERIFY2(!firedFaults().isEmpty(), "the fault never fired");
        QCOMPARE(outcome, TransferPeer::Outcome::Accepted);
        QCOMPARE(readFile(data(target)), file);
        return;
    }
    checkRefused(outcome, target, old, tool);
    QVERIFY(oldProgramServes());

    QCOMPARE(transfer.tryUpload(name, quint8(flag), file), TransferPeer::Outcome::Accepted);
    QCOMPARE(readFile(data(target)), file);
    // An accepted package is noted beside it until its pages are up.
    if (target == "web.zip")
        QTRY_COMPARE_WITH_TIMEOUT(readFile(data("web/index.html")), QByteArray("new"), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(leftovers(target), QStringList(), Wait);
    QVERIFY(oldProgramServes());
}

// The package arrived whole, but its pages cannot be synced: the monitoring tools hear it was
// refused, the old pages stay, and the next upload puts the new ones up.
void TestUploadFaults::webPackageUnpackFails()
{
    QVERIFY(QDir().mkpath(data("web")));
    QVERIFY(writeFile(data("web/index.html"), "old"));
    startRuntime(Fault{"web.new-", "fsync", "EIO"});
    LinkPeer tool;
    QVERIFY(connectTool(tool));
    TransferPeer transfer(tool, Wait);
    QTemporaryDir work;
    QVERIFY(writeZip(work.filePath("web.zip"), {{"index.html", "new"}, {"css/site.css", "body{}"}}));
    const QByteArray package = readFile(work.filePath("web.zip"));

    faultOn();
    QCOMPARE(transfer.tryUpload("web.zip", 1, package), TransferPeer::Outcome::Accepted);
    const QByteArray refused = char(4) + translated("UploadAction", "Web package refused: %1")
                                             .arg(translated("WebPackage", "Cannot write %1: %2"))
                                             .section("%1", 0, 0)
                                             .toUtf8();
    const QByteArray notice = tool.waitFor(
        [&refused](const QByteArray& p) {
            return LinkPeer::isCommand(p, LinkCommand::Notice) && p.mid(1).startsWith(refused);
        },
        Wait);
    faultOff();
    QVERIFY2(!notice.isEmpty(), qPrintable(tail()));
    QVERIFY(!firedFaults().isEmpty());
    QCOMPARE(readFile(data("web/index.html")), QByteArray("old"));
    QVERIFY(!QFile::exists(data("web/css")));
    QCOMPARE(QDir(m_sandbox->dataFolder()).entryList({"web.*"}, QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList());

    QCOMPARE(transfer.tryUpload("web.zip", 1, package), TransferPeer::Outcome::Accepted);
    QTRY_COMPARE_WITH_TIMEOUT(readFile(data("web/index.html")), QByteArray("new"), Wait);
    QCOMPARE(readFile(data("web/css/site.css")), QByteArray("body{}"));
}

// A program is uploaded while a web package of many pages unpacks onto a slow disk (each page
// takes 100 ms to write): the runtime ends for its restart without waiting for the pages, says
// the package is left for the next start, and leaves the old pages whole and nothing of the
// unpacking behind; started again, it puts the package's pages up.
void TestUploadFaults::programUploadDoesNotWaitForAnUnpack()
{
    constexpr int Pages = 400;
    QVERIFY(QDir().mkpath(data("web")));
    QVERIFY(writeFile(data("web/index.html"), "old"));
    startRuntime(Fault{"page", "write", "EIO", 1, 0, 100});
    LinkPeer tool;
    QVERIFY(connectTool(tool));
    TransferPeer transfer(tool, Wait);
    QTemporaryDir work;
    QVector<ZipEntry> entries{{"index.html", "new"}};
    for (int page = 1; page <= Pages; ++page)
        entries.append({QString::asprintf("page%04d.html", page), "page " + QByteArray::number(page)});
    QVERIFY(writeZip(work.filePath("web.zip"), entries));

    faultOn();
    QCOMPARE(transfer.tryUpload("web.zip", 1, readFile(work.filePath("web.zip"))),
             TransferPeer::Outcome::Accepted);
    QTRY_VERIFY_WITH_TIMEOUT(!firedFaults().isEmpty(), Wait);
    QCOMPARE(transfer.tryUpload("room.yobj", 0, m_new), TransferPeer::Outcome::Accepted);
    // The guard is for a machine loaded far past its cores.
    QVERIFY2(m_runtime.waitForFinished(120000), qPrintable(tail()));
    QCOMPARE(m_runtime.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_runtime.exitCode(), 0);
    const int written = firedFaults().size();
    QVERIFY2(written < Pages, qPrintable(QStringLiteral("the end waited for all %1 pages").arg(written)));
    QCOMPARE(
        linesWith(translated("UploadAction", "The runtime ends before the web package is unpacked: it is "
                                             "unpacked when the runtime starts again")),
        1);
    QCOMPARE(readFile(data("web/index.html")), QByteArray("old"));
    QCOMPARE(QDir(data("web")).entryList(QDir::Files), QStringList{"index.html"});
    QCOMPARE(QDir(m_sandbox->dataFolder()).entryList({"web.*"}, QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList());

    faultOff();
    m_output.clear();
    startRuntime(Fault{"page", "write", "EIO", 1, 0, 100});
    QTRY_COMPARE_WITH_TIMEOUT(readFile(data("web/index.html")), QByteArray("new"), Wait);
    QCOMPARE(QDir(data("web")).entryList({"page*"}, QDir::Files).size(), Pages);
    QCOMPARE(readFile(data(QString::asprintf("web/page%04d.html", Pages))),
             "page " + QByteArray::number(Pages));
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(data("web.zip.pending")), Wait);
    QCOMPARE(linesWith(translated("UploadAction", "Unpacking the web package the runtime did not finish")),
             1);
}

void TestUploadFaults::acceptedPackageOutlivesAnEnd_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGKILL") << int(SIGKILL);
}

// A package added to the pages unpacks until its pages are about to take the folder's place,
// where the disk holds it; a package that replaces the folder is accepted meanwhile and waits
// behind it. The runtime ends there: by SIGTERM (the first package let go once the end has
// begun) or by SIGKILL. Started again, it serves the second package's pages and only those.
void TestUploadFaults::acceptedPackageOutlivesAnEnd()
{
    QFETCH(int, signal);
    QVERIFY(QDir().mkpath(data("web")));
    QVERIFY(writeFile(data("web/index.html"), "old"));
    QVERIFY(writeFile(data("web/old.html"), "old"));
    Fault swap{"web.old-", "rename"};
    swap.hold = true;
    startRuntime(swap);
    LinkPeer tool;
    QVERIFY(connectTool(tool));
    TransferPeer transfer(tool, Wait);
    QTemporaryDir work;
    QVERIFY(writeZip(work.filePath("added.zip"), {{"index.html", "added"}, {"added.html", "added"}}));
    QVERIFY(writeZip(work.filePath("replacing.zip"), {{"index.html", "new"}, {"new.html", "new"}}));

    faultOn();
    QCOMPARE(transfer.tryUpload("web.zip", 0, readFile(work.filePath("added.zip"))),
             TransferPeer::Outcome::Accepted);
    QTRY_VERIFY_WITH_TIMEOUT(!firedFaults().isEmpty(), Wait);
    QCOMPARE(transfer.tryUpload("web.zip", 1, readFile(work.filePath("replacing.zip"))),
             TransferPeer::Outcome::Accepted);
    QVERIFY(::kill(pid_t(m_runtime.processId()), signal) == 0);
    if (signal == SIGTERM) {
        const QString ends = translated("StopSignals", "%1 received: the runtime ends").arg("SIGTERM");
        QTRY_COMPARE_WITH_TIMEOUT(linesWith(ends), 1, Wait);
    }
    faultOff();
    // The guard is for a machine loaded far past its cores.
    QVERIFY2(m_runtime.waitForFinished(120000), qPrintable(tail()));
    QCOMPARE(firedFaults().size(), 1);
    if (signal == SIGTERM)
        QCOMPARE(m_runtime.exitCode(), 0);

    m_output.clear();
    startRuntime(Fault{});
    QTRY_VERIFY2_WITH_TIMEOUT(readFile(data("web/index.html")) == "new", qPrintable(tail()), Wait);
    QCOMPARE(QDir(data("web")).entryList(QDir::Files), (QStringList{"index.html", "new.html"}));
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(data("web.zip.pending")), Wait);
}

QTEST_GUILESS_MAIN(TestUploadFaults)
#include "tst_uploadfaults.moc"
