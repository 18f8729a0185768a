// Panels that push as fast as they can at a program whose push handler is slow, in yvcontrol:
// what waits for the program's thread stays bounded (counted as pushes acknowledged but not yet
// handled, and as resident memory), and a reboot order still ends the runtime at once.

#include "link/linkcommands.h"
#include "tests/common/floodpanel.h"
#include "tests/common/processholdings.h"
#include "tests/common/runtimepeer.h"

#include <QtTest>

#include <memory>
#include <vector>

namespace {

constexpr int Panels = 4;
constexpr int FirstPanel = 10001;
// Each panel's push handler counts the push, runs a loop of 5,000 steps and tells the panel the
// count so far.
QByteArray slowProgram()
{
    QByteArray source = "PROGRAM_NAME = 'Slow'\nDEFINE_DEVICE\n";
    for (int i = 0; i < Panels; ++i)
        source += "P" + QByteArray::number(i) + " = " + QByteArray::number(FirstPanel + i) + ":1:0\n";
    source += "DEFINE_VARIABLE\nLONG HANDLED\nLONG I\nLONG SINK\nDEFINE_EVENT\n";
    for (int i = 0; i < Panels; ++i) {
        const QByteArray panel = "P" + QByteArray::number(i);
        source += "BUTTON_EVENT [" + panel +
                  ", 1]\n{\n    PUSH:\n    {\n"
                  "        HANDLED = HANDLED + 1\n"
                  "        FOR (I = 1; I <= 5000; I++)\n        {\n            SINK = SINK + I\n        }\n"
                  "        SEND_COMMAND " +
                  panel + ", \"'H', ITOA(HANDLED)\"\n    }\n}\n";
    }
    source += "DEFINE_PROGRAM\nSINK = SINK + 1\n";
    return source;
}

} // namespace

class TestInputFlood : public QObject
{
    Q_OBJECT
private slots:
    void floodingPanelsWaitAndRebootStillEnds();
};

void TestInputFlood::floodingPanelsWaitAndRebootStillEnds()
{
    RuntimeSandbox sandbox;
    const QString installed = installProgram(sandbox, slowProgram());
    QVERIFY2(installed.isEmpty(), qPrintable(installed));
    // Before the runtime: what it prints while it is killed still has somewhere to go.
    QByteArray log;
    StartedRuntime runtime(sandbox, QStringLiteral(YVCONTROL_PATH));
    QVERIFY(runtime.started());
    gatherLog(runtime.process, log, this);
    const qint64 pid = runtime.process.processId();

    std::vector<std::unique_ptr<FloodPanel>> panels;
    for (int i = 0; i < Panels; ++i)
        panels.push_back(std::make_unique<FloodPanel>(FirstPanel + i));
    for (auto& panel : panels)
        panel->start();
    for (auto& panel : panels)
        QTRY_VERIFY_WITH_TIMEOUT(panel->registered(), 30000);
    // The first handled push: the program runs, and the rest is the flood.
    QTRY_VERIFY_WITH_TIMEOUT(panels[0]->handled() > 0, 30000);
    const Holdings before = holdingsOf(pid);

    // Eight seconds of flood. Every push the runtime acknowledged was read and handed to the
    // program, which took at most the handled count of them: the difference waits for it.
    QTest::qWait(8000);
    qint64 acknowledged = 0, handled = 0;
    for (auto& panel : panels) {
        acknowledged += panel->acknowledged();
        handled = qMax(handled, panel->handled());
    }
    const Holdings during = holdingsOf(pid);
    const qint64 waiting = acknowledged - handled;
    qInfo("acknowledged %lld, handled %lld, waiting %lld; resident %lld -> %lld KiB", acknowledged, handled,
          waiting, before.rssKiB, during.rssKiB);
    QVERIFY(handled > 0);
    // Each connection holds back after a few hundred waiting pushes (one read may bring up to
    // about two hundred more).
    QVERIFY2(waiting < 3000, qPrintable(QStringLiteral("%1 pushes waiting").arg(waiting)));
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed memory aside for a while: resident memory says little there.
    QVERIFY2(during.rssKiB - before.rssKiB < 64 * 1024,
             qPrintable(QStringLiteral("%1 KiB more").arg(during.rssKiB - before.rssKiB)));
#endif

    // A reboot order while the flood goes on: the program lets the pushes queued go unrun, and
    // the runtime ends without handling them.
    LinkPeer tool;
    QVERIFY(registerPeer(tool, "2:0:Tool:1.0"));
    QVERIFY(tool.send(LinkCommand::TextCommand, "reboot"));
    const bool ended = runtime.process.waitForFinished(60000);
    for (auto& panel : panels)
        panel->stopFlooding();
    QVERIFY2(ended, "the runtime did not end within 60 s of the reboot order");
    QCOMPARE(runtime.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(runtime.process.exitCode(), 0);
    QVERIFY(log.contains("重启设备"));
    for (auto& panel : panels)
        panel->end();
}

QTEST_GUILESS_MAIN(TestInputFlood)
#include "tst_inputflood.moc"
