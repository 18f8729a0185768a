// Settings of a real yvcontrol and what it logs for them: the serial line's missing device.

#include "resources/resources.h"
#include "tests/common/contextfixture.h"
#include "tests/host/runtimetestsupport.h"

#include <QDeadlineTimer>
#include <QSettings>
#include <QTranslator>
#include <QtTest>

namespace {

QString translated(const char* context, const char* text)
{
    return QCoreApplication::translate(context, text);
}

// yvcontrol without a program in a sandbox of its own, its console read line by line.
class Runtime
{
public:
    Runtime() { QDir().mkpath(m_sandbox.path("config/yelvant")); }
    ~Runtime()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    QString settingsPath() const { return m_sandbox.path("config/yelvant/master.conf"); }
    QString macPath() const { return m_sandbox.dataFolder() + "/mac"; }
    bool start()
    {
        m_sandbox.prepare(m_process);
        m_process.start(QStringLiteral(YVCONTROL_PATH), QStringList());
        return m_process.waitForStarted(30000);
    }
    QProcess& process() { return m_process; }
    bool waitForLine(const QString& line, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        forever
        {
            readLines();
            if (m_lines.contains(line))
                return true;
            if (deadline.hasExpired())
                return false;
            m_process.waitForReadyRead(20);
        }
    }
    // Every line so far; after the process ended, all of them.
    const QStringList& lines()
    {
        readLines();
        return m_lines;
    }
    QString tail() { return lines().mid(std::max(0, int(m_lines.size()) - 15)).join('\n'); }

private:
    void readLines() { m_lines += outputLines(m_process.readAllStandardOutput()); }

    RuntimeSandbox m_sandbox;
    QProcess m_process;
    QStringList m_lines;
};

} // namespace

class TestSettingsEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void missingSerialDeviceIsLogged();

private:
    QTranslator m_catalog;
};

void TestSettingsEndToEnd::initTestCase()
{
    prepareTestProcess();
    initResources();
    // The runtime logs in the catalog's words.
    QVERIFY(m_catalog.load(":/zh_CN"));
    QCoreApplication::installTranslator(&m_catalog);
}

void TestSettingsEndToEnd::missingSerialDeviceIsLogged()
{
    Runtime runtime;
    const QString device = "/dev/yv-no-such-serial-line";
    QSettings(runtime.settingsPath(), QSettings::IniFormat).setValue("serialport", device);
    QVERIFY(runtime.start());
    const QString line =
        translated("SerialPortWorker", "serial configuration line: cannot open %1").arg(device);
    QVERIFY2(runtime.waitForLine(line, 20000), qPrintable(runtime.tail()));
}

QTEST_GUILESS_MAIN(TestSettingsEndToEnd)
#include "tst_settingsend2end.moc"
