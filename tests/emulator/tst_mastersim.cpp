// mastersim as a process, offscreen: one instance at a time, and a second start leaves the
// running instance and its emulator link alone.

#include "tests/emulator/stubruntime.h"

#include <QLocalSocket>
#include <QProcess>
#include <QtTest>

#include <memory>

namespace {

// Connects and hangs up again on return. True means that a process is listening; a leftover name
// with nobody behind it gives false.
bool serverAnswers(const QString& name)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    return socket.waitForConnected(1000);
}

// Returns without waiting for the start, so callers wait themselves, and they finish with
// endMastersim().
std::unique_ptr<QProcess> startMastersim()
{
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(QStringLiteral(MASTERSIM_PATH), QStringList());
    return process;
}

void endMastersim(QProcess* process)
{
    // A kill gives mastersim no chance to tidy up, so its socket names can stay behind for the
    // next start to take over.
    process->kill();
    process->waitForFinished(5000);
}

} // namespace

class MastersimTest : public QObject
{
    Q_OBJECT

private slots:
    void secondStartEndsAndLeavesTheFirstAlone();
    void nameLeftByACrashIsTakenOver();
};

void MastersimTest::secondStartEndsAndLeavesTheFirstAlone()
{
    auto first = startMastersim();
    QVERIFY(first->waitForStarted(5000));
    // The link's server is made after the instance check.
    QTRY_VERIFY_WITH_TIMEOUT(serverAnswers(QStringLiteral("emulator")), 10000);

    auto second = startMastersim();
    QVERIFY(second->waitForFinished(10000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);
    // Had the second start taken over either name, that name would have gone silent when the
    // process ended.
    QVERIFY(serverAnswers(QStringLiteral("emulator")));
    QVERIFY(serverAnswers(QStringLiteral("emulatersingle")));
    endMastersim(first.get());
}

void MastersimTest::nameLeftByACrashIsTakenOver()
{
    QProcess stale;
    stale.start(QStringLiteral(RUNTIME_STUB_PATH),
                {QStringLiteral("stale"), QStringLiteral("emulatersingle")});
    QVERIFY(stale.waitForFinished(5000));
    QCOMPARE(stale.exitCode(), 0);
    // Makes sure that the name is dead before the start: with a live one, mastersim would end as a
    // second instance.
    QVERIFY(!serverAnswers(QStringLiteral("emulatersingle")));

    auto instance = startMastersim();
    QVERIFY(instance->waitForStarted(5000));
    // Nobody but the instance just started can be answering now.
    QTRY_VERIFY_WITH_TIMEOUT(serverAnswers(QStringLiteral("emulatersingle")), 10000);
    QCOMPARE(instance->state(), QProcess::Running);
    endMastersim(instance.get());
}

QTEST_MAIN(MastersimTest)
#include "tst_mastersim.moc"
