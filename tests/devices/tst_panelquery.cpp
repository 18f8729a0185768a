/*
 * Checks the PanelQuery calls, which send a question through the shared DeviceLink, wait for the
 * matching DeviceManager signal and give an empty value when none comes. FakePanel takes over the
 * link's query signals and replies by emitting those DeviceManager signals, inside the send or
 * later from a timer. A test sets the panel's fields first, asks, then compares the result and
 * often the number of sends. Taking over removes the link's own handlers for the rest of the
 * process, so the test that needs them runs first and the last one relies on them being gone.
 */
#include "devices/devicelink.h"
#include "devices/devicemanager.h"
#include "devices/panelquery.h"
#include "host/settingmanager.h"
#include "link/networkmanager.h"
#include "tests/common/contextfixture.h"
#include "tests/common/linkfixture.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {
// Which field of an answer differs from the question.
enum class Mismatch { None, Channel, State, Name, Page };

// Stands in for the panels: counts the queries the link is asked to send and answers each as
// the test says, at once (delay 0), once after a delay, or never (delay -1).
class FakePanel : public QObject
{
public:
    // The receivers stripped here are not put back, whereas the connections made below end with
    // this object.
    FakePanel()
    {
        DeviceLink* link = DeviceManager::instance()->link();
        DeviceManager* devices = DeviceManager::instance();
        // The link answers at once for a device no panel serves; this panel answers instead.
        disconnect(link, &DeviceLink::queryButtonStatus, nullptr, nullptr);
        disconnect(link, &DeviceLink::queryButtonText, nullptr, nullptr);
        disconnect(link, &DeviceLink::queryButtonProperty, nullptr, nullptr);
        disconnect(link, &DeviceLink::queryButtonStateProperty, nullptr, nullptr);
        disconnect(link, &DeviceLink::queryPageProperty, nullptr, nullptr);
        // The lambda copies the arguments and the this pointer, not the fields: status and
        // mismatch are read when the reply runs, so a delayed reply uses the values they have by
        // then.
        connect(link, &DeviceLink::queryButtonStatus, this, [=](int device, int channel) {
            answer(
                [=] { emit devices->gotButtonStatus(device, channel + shift(Mismatch::Channel), status); });
        });
        connect(link, &DeviceLink::queryButtonText, this, [=](int device, int channel, int state) {
            // Runs before the reply, while the asking call is still inside its send. A handler can
            // therefore ask further questions and set value for the answer that follows.
            if (onText)
                onText(device, channel, state);
            answer([=] {
                emit devices->gotButtonText(device, channel + shift(Mismatch::Channel),
                                            state + shift(Mismatch::State), value.toByteArray());
            });
        });
        connect(link, &DeviceLink::queryButtonProperty, this,
                [=](int device, int channel, const QByteArray& name) {
                    answer([=] { emit devices->gotButtonProperty(device, channel, renamed(name), value); });
                });
        connect(link, &DeviceLink::queryButtonStateProperty, this,
                [=](int device, int channel, int state, const QByteArray& name) {
                    answer([=] {
                        emit devices->gotButtonStateProperty(device, channel, state + shift(Mismatch::State),
                                                             renamed(name), value);
                    });
                });
        connect(link, &DeviceLink::queryPageProperty, this,
                [=](int device, const QByteArray& page, const QByteArray& name) {
                    answer([=] {
                        const QByteArray answeredPage = mismatch == Mismatch::Page ? page + "x" : page;
                        emit devices->gotPageProperty(device, answeredPage, renamed(name), value);
                    });
                });
    }

    int delayMs = 0;
    int status = 0;
    QVariant value;
    Mismatch mismatch = Mismatch::None;
    int sends = 0;
    std::function<void(int, int, int)> onText;

private:
    // Moves the chosen field by one so that the reply fits a different question: with
    // Mismatch::Channel a query for channel 7 is answered for channel 8.
    int shift(Mismatch field) const { return mismatch == field ? 1 : 0; }
    QByteArray renamed(const QByteArray& name) const
    {
        return mismatch == Mismatch::Name ? name + "x" : name;
    }
    // Counts first, so sends == 1 marks the first send. With delay 0 every send, re-sends
    // included, is answered within the signal itself; with a positive delay only the first one is,
    // and the timer is dropped if the panel is destroyed before it fires.
    void answer(std::function<void()> reply)
    {
        ++sends;
        if (delayMs == 0)
            reply();
        else if (delayMs > 0 && sends == 1)
            QTimer::singleShot(delayMs, this, reply);
    }
};
} // namespace

Q_DECLARE_METATYPE(Mismatch)
Q_DECLARE_METATYPE(DeviceAddress)

class TestPanelQuery : public QObject
{
    Q_OBJECT
private slots:
    // System number 1 makes addresses with system 1 this controller's own in portStatus, next to
    // those with system 0, while 2 and 3 belong to others.
    void initTestCase()
    {
        prepareLinkTestProcess();
        SettingManager::instance()->setSystemNumber(1);
    }

    // Qt Test runs these slots in the order they are declared. This one has to stay ahead of any
    // test that builds a FakePanel, and nestedWaitsKeepTheirAnswers behind one.
    void noPanelAnswersAtOnce();
    void buttonStatus_data();
    void buttonStatus();
    void answers_data();
    void answers();
    void portStatus_data();
    void portStatus();
    void nestingIsBounded();
    void nestedWaitsKeepTheirAnswers();
};

// Runs first, while the link still serves the queries itself.
void TestPanelQuery::noPanelAnswersAtOnce()
{
    // A query that waited would take its 600 ms of re-sends, which no load makes shorter; each
    // of these takes microseconds, so half a second holds on a machine far slower than this.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(PanelQuery::buttonText(10001, 1, 1), QByteArray());
    QVERIFY2(clock.restart() < 500, "waited for a panel");
    QCOMPARE(PanelQuery::buttonStatus(10001, 1), false);
    QVERIFY2(clock.restart() < 500, "waited for a panel");
    QCOMPARE(PanelQuery::pageProperty(10001, "Main", "name", true), QVariant(QByteArray()));
    QVERIFY2(clock.restart() < 500, "waited for a panel");
}

void TestPanelQuery::buttonStatus_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("status");
    QTest::addColumn<Mismatch>("mismatch");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("minSends");
    QTest::addColumn<int>("maxSends");

    // The panel's status is 1, so false can only come from giving up: one send and six re-sends
    // without an answer.
    QTest::newRow("silent panel") << -1 << 1 << Mismatch::None << false << 7 << 7;
    QTest::newRow("no panel: empty at once") << 0 << 0 << Mismatch::None << false << 1 << 1;
    QTest::newRow("on at once") << 0 << 1 << Mismatch::None << true << 1 << 1;
    // The reply belongs to the first send and comes 250 ms later. At least one re-send must have
    // gone out by then, while a seventh send would mean that the query had nearly run its course.
    QTest::newRow("on within 300 ms") << 250 << 1 << Mismatch::None << true << 2 << 6;
    QTest::newRow("other channel ignored") << 0 << 1 << Mismatch::Channel << false << 7 << 7;
}

void TestPanelQuery::buttonStatus()
{
    QFETCH(int, delayMs);
    QFETCH(int, status);
    QFETCH(Mismatch, mismatch);
    QFETCH(bool, expected);
    QFETCH(int, minSends);
    QFETCH(int, maxSends);
    FakePanel panel;
    panel.delayMs = delayMs;
    panel.status = status;
    panel.mismatch = mismatch;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(PanelQuery::buttonStatus(10001, 7), expected);
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(panel.sends >= minSends && panel.sends <= maxSends, qPrintable(QString::number(panel.sends)));
    if (panel.sends == 7)
        QVERIFY2(elapsed >= 500, qPrintable(QString::number(elapsed)));
    QCOMPARE(PanelQuery::activeWaits(), 0);
}

void TestPanelQuery::answers_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("textProperty");
    QTest::addColumn<QVariant>("answer");
    QTest::addColumn<Mismatch>("mismatch");
    QTest::addColumn<QVariant>("expected");

    // The two empty answers differ in type: text queries give an empty byte array, number queries
    // a qlonglong 0. textProperty selects between them.
    const QVariant none = QVariant(QByteArray());
    const QVariant zero = QVariant(qlonglong(0));
    QTest::newRow("text") << "text" << true << QVariant(QByteArray("Hi")) << Mismatch::None
                          << QVariant(QByteArray("Hi"));
    QTest::newRow("text of another state")
        << "text" << true << QVariant(QByteArray("Hi")) << Mismatch::State << none;
    QTest::newRow("number") << "button" << false << QVariant(qlonglong(42)) << Mismatch::None
                            << QVariant(qlonglong(42));
    QTest::newRow("number without value") << "button" << false << QVariant() << Mismatch::None << zero;
    // A number sent for a text property counts as the answer, since one send is enough, but it is
    // not turned into "5"; the result is the empty text.
    QTest::newRow("text property as number")
        << "button" << true << QVariant(qlonglong(5)) << Mismatch::None << none;
    QTest::newRow("text property") << "button" << true << QVariant(QByteArray("abc")) << Mismatch::None
                                   << QVariant(QByteArray("abc"));
    QTest::newRow("other property ignored")
        << "button" << false << QVariant(qlonglong(42)) << Mismatch::Name << zero;
    QTest::newRow("state property") << "state" << true << QVariant(QByteArray("x")) << Mismatch::None
                                    << QVariant(QByteArray("x"));
    QTest::newRow("state property of another state")
        << "state" << false << QVariant(qlonglong(3)) << Mismatch::State << zero;
    QTest::newRow("page property") << "page" << false << QVariant(qlonglong(800)) << Mismatch::None
                                   << QVariant(qlonglong(800));
    QTest::newRow("other page ignored")
        << "page" << false << QVariant(qlonglong(800)) << Mismatch::Page << zero;
}

void TestPanelQuery::answers()
{
    QFETCH(QString, query);
    QFETCH(bool, textProperty);
    QFETCH(QVariant, answer);
    QFETCH(Mismatch, mismatch);
    QFETCH(QVariant, expected);
    FakePanel panel;
    panel.value = answer;
    panel.mismatch = mismatch;
    QVariant result;
    if (query == "text")
        result = PanelQuery::buttonText(10001, 3, 2);
    else if (query == "button")
        result = PanelQuery::buttonProperty(10001, 3, "width", textProperty);
    else if (query == "state")
        result = PanelQuery::buttonStateProperty(10001, 3, 2, "text", textProperty);
    else
        result = PanelQuery::pageProperty(10001, "Main", "width", textProperty);
    // Compares the types first because QVariant equality can convert between them: an int 42 would
    // pass as a qlonglong 42.
    QCOMPARE(result.userType(), expected.userType());
    QCOMPARE(result, expected);
    QCOMPARE(panel.sends, mismatch == Mismatch::None ? 1 : 7);
}

void TestPanelQuery::portStatus_data()
{
    QTest::addColumn<DeviceAddress>("address");
    QTest::addColumn<int>("answerSystem");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");

    // Relay 4 of this controller is on, relay 5 off: they answer while the query is sent.
    QTest::newRow("own relay on") << DeviceAddress(5001, 9, 0) << -1 << true << 0 << 90;
    QTest::newRow("own relay off, own number") << DeviceAddress(5001, 9, 1) << -1 << false << 0 << 90;
    // Another controller is asked five times over about 400 ms.
    QTest::newRow("silent controller") << DeviceAddress(5001, 9, 2) << -1 << false << 350 << 5000;
    QTest::newRow("other controller answers") << DeviceAddress(5001, 9, 2) << 2 << true << 0 << 5000;
    // Port and channel fit and the status is 1, but the system is 3 instead of 2, so the query
    // must wait to its end and return false.
    QTest::newRow("answer of a third controller") << DeviceAddress(5001, 9, 2) << 3 << false << 350 << 5000;
}

void TestPanelQuery::portStatus()
{
    QFETCH(DeviceAddress, address);
    QFETCH(int, answerSystem);
    QFETCH(bool, expected);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    DeviceManager* devices = DeviceManager::instance();
    devices->portAction(DeviceAddress(5001, 9, 0), 1, 4);
    devices->portAction(DeviceAddress(5001, 9, 0), 0, 5);
    // Channel 4 is used just for the own relay that is on. When system 2 answers, channel 5 is
    // asked, which is off here, so true can only have come from the reply.
    const int channel = expected && answerSystem < 0 ? 4 : 5;
    if (answerSystem >= 0)
        QTimer::singleShot(150, devices, [=] { emit devices->gotPortStatus(answerSystem, 9, channel, 1); });
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(PanelQuery::portStatus(address, channel), expected);
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed >= minMs && elapsed < maxMs, qPrintable(QString::number(elapsed)));
}

// Each query's handler asks again before it answers; past the bound the query is not sent,
// and the log says so.
void TestPanelQuery::nestingIsBounded()
{
    // The test fails if this line is not logged. The escaped quotes belong to it, as qDebug puts
    // quotes around a QString.
    QTest::ignoreMessage(QtDebugMsg,
                         qPrintable(QStringLiteral("\"A panel query nested %1 deep was not sent and "
                                                   "gives its empty answer: at most %2 queries "
                                                   "wait inside one another\"")
                                        .arg(PanelQuery::MaxNesting + 1)
                                        .arg(PanelQuery::MaxNesting)));
    FakePanel panel;
    QMap<int, QByteArray> innerResults;
    QMap<int, int> depths;
    // Each handler asks for the next channel from inside its own send: channel 1 asks 2 and so on
    // to 16, whose question for 17 is refused. The replies then unwind from t16 back to t1.
    panel.onText = [&](int device, int channel, int state) {
        panel.value = QByteArray("t") + QByteArray::number(channel + 1);
        depths[channel] = PanelQuery::activeWaits();
        innerResults[channel] = PanelQuery::buttonText(device, channel + 1, state);
        panel.value = QByteArray("t") + QByteArray::number(channel);
    };
    QCOMPARE(PanelQuery::buttonText(10001, 1, 1), QByteArray("t1"));
    QCOMPARE(panel.sends, PanelQuery::MaxNesting);
    QCOMPARE(depths.value(PanelQuery::MaxNesting), PanelQuery::MaxNesting);
    QCOMPARE(innerResults.value(PanelQuery::MaxNesting), QByteArray());
    // The entry under MaxNesting - 1 holds the text of channel MaxNesting; the literal t16 ties
    // this test to a bound of 16.
    QCOMPARE(innerResults.value(PanelQuery::MaxNesting - 1), QByteArray("t16"));
    QCOMPARE(PanelQuery::activeWaits(), 0);
}

// A handler that runs during a wait may wait itself; the outer answer arriving meanwhile is
// kept for the outer wait.
void TestPanelQuery::nestedWaitsKeepTheirAnswers()
{
    DeviceManager* devices = DeviceManager::instance();
    QByteArray inner;
    // Starts inside the outer wait at 50 ms and asks for channel 2. The outer reply comes at about
    // 150 ms and the inner one at about 300. The inner call returns first, and only then can the
    // outer one return the text kept for it. Capturing inner by reference works because this
    // function is still waiting.
    QTimer::singleShot(50, devices, [&] {
        QTimer::singleShot(100, devices, [=] { emit devices->gotButtonText(10001, 1, 1, "outer"); });
        QTimer::singleShot(250, devices, [=] { emit devices->gotButtonText(10001, 2, 1, "inner"); });
        inner = PanelQuery::buttonText(10001, 2, 1);
    });
    QCOMPARE(PanelQuery::buttonText(10001, 1, 1), QByteArray("outer"));
    QCOMPARE(inner, QByteArray("inner"));
}

QTEST_GUILESS_MAIN(TestPanelQuery)
#include "tst_panelquery.moc"
