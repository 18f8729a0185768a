/*
 * Checks what the application says of itself (names, version, edition and model) and that start-up
 * announces as many ports as the edition has. Expected values that differ between editions follow
 * from ExpectedEdition, so the same tests serve both builds. ConfigManager is one object for the
 * whole process, and one test deletes it and has it made again.
 */
#include "host/configmanager.h"
#include "host/edition.h"
#include "host/execmanager.h"
#include "host/notificationcenter.h"
#include "host/settingmanager.h"
#include "tests/common/contextfixture.h"

#include <QtTest>

// Built twice: as the full edition from the host library alone, and with edition.cpp compiled
// in as YV_EDITION=1, the way yvmini is built.
#ifdef YV_EDITION
constexpr int ExpectedEdition = YV_EDITION;
#else
constexpr int ExpectedEdition = Edition::Full;
#endif

class TestIdentity : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void identity();
    void oneObjectUntilItDies();
    void networkInfoCarriesTheModel();
    void startUpOnlineEventsCoverTheEditionsPorts();
};

void TestIdentity::initTestCase()
{
    prepareTestProcess();
}

void TestIdentity::identity()
{
    ConfigManager* config = ConfigManager::instance();
    QCOMPARE(config->applicationName(), QString("master"));
    QCOMPARE(config->applicationVersion(), QString("2.3.15.008"));
    QCOMPARE(config->organizationName(), QString("yelvant"));
    QCOMPARE(config->organizationDomain(), QString("com.yelvant.yvcontrol"));
    QCOMPARE(config->edition(), ExpectedEdition);
    QCOMPARE(config->modelName(), QString(ExpectedEdition == Edition::Mini ? "VK TIVEN" : "VK ZOREL"));
}

void TestIdentity::oneObjectUntilItDies()
{
    QPointer<ConfigManager> first = ConfigManager::instance();
    QCOMPARE(ConfigManager::instance(), first.data());
    QCOMPARE(first->parent(), QCoreApplication::instance());
    delete first.data();
    ConfigManager* next = ConfigManager::instance();
    QVERIFY(next);
    // The QPointer turned null when the object died. The addresses are not compared, as the new
    // object may lie where the old one did.
    QVERIFY(!first);
    QCOMPARE(next->modelName(), QString(ExpectedEdition == Edition::Mini ? "VK TIVEN" : "VK ZOREL"));
}

void TestIdentity::networkInfoCarriesTheModel()
{
    const QStringList lines = SettingManager().networkInfo().split('\n');
    // The size is checked first, so that index 2, the third line, exists.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.at(2), ConfigManager::instance()->modelName());
}

void TestIdentity::startUpOnlineEventsCoverTheEditionsPorts()
{
    ContextFixture context;
    ExecManager host;
    QList<QByteArray> notices;
    NotificationCenter::instance()->setMonitorRelay(
        [&notices](const QByteArray& notice) { notices.append(notice); });
    host.runStartup();
    // The relay refers to the local list and must not outlive it.
    NotificationCenter::instance()->setMonitorRelay({});
    const int ports = ExpectedEdition == Edition::Mini ? 4 : 8;
    // Ports count from 1 and the list from 0: port 4 is at index 3, as byte 3 and "Online Event:
    // 5001:4:0". A differing size ends the test before an index can run past the list.
    QCOMPARE(notices.size(), ports);
    for (int port = 1; port <= ports; ++port)
        QCOMPARE(notices.at(port - 1),
                 QByteArray("\x03") + QString("Online Event: 5001:%1:0").arg(port).toUtf8());
}

QTEST_GUILESS_MAIN(TestIdentity)
#include "tst_identity.moc"
