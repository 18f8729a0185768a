// The emulator's window offscreen: the log's lines and colours, the canvas's lamps for both
// models, and runtimes played by runtimestub started, stopped, crashing and killed.

#include "emulator/devicecanvas.h"
#include "emulator/execmanager.h"
#include "emulator/mainwindow.h"
#include "emulator/singleapplicationhelper.h"
#include "resources/emulatorresources.h"
#include "resources/resources.h"
#include "tests/emulator/stubruntime.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGraphicsPixmapItem>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QThread>
#include <QTranslator>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <memory>

namespace {

// Each paragraph of the log as "text|colour" ("text|" for an empty one).
QStringList paragraphs(const QPlainTextEdit* log)
{
    // The colour is that of a line's first fragment, so a line counts as having one colour. An
    // empty block has no fragment and leaves the colour name empty, which gives "|".
    QStringList lines;
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next()) {
        QString colour;
        if (block.begin() != block.end())
            colour = block.begin().fragment().charFormat().foreground().color().name();
        lines.append(block.text() + QLatin1Char('|') + colour);
    }
    return lines;
}

QList<int> litSlots(const DeviceCanvas& canvas)
{
    // Slots come out in ascending order, whatever order the lamps were lit in, and the expected
    // lists are written that way.
    QList<int> lit;
    for (int slot = 0; slot < DeviceCanvas::SlotCount; ++slot) {
        if (canvas.isLampOn(slot))
            lit.append(slot);
    }
    return lit;
}

// Counts the pixmap items in the scene, so the expected numbers hold as long as the canvas uses
// pixmaps for its lamps alone.
int lampCount(const DeviceCanvas& canvas)
{
    int lamps = 0;
    const auto items = canvas.scene()->items();
    for (const QGraphicsItem* item : items)
        lamps += item->type() == QGraphicsPixmapItem::Type;
    return lamps;
}

// Signal 0 is not delivered, but the process is still looked up. ESRCH means that not even a
// zombie is left, so the parent has reaped it as well. For pid 0, which stubPid() gives when
// nothing was printed, kill addresses the test's own process group and succeeds, so the answer is
// false.
bool processGone(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == -1 && errno == ESRCH;
}

// In the form QColor::name() returns: lower case, without alpha.
const char Black[] = "#000000";
const char Orange[] = "#ffa500";
const char Red[] = "#ff0000";

// A main window with the parts the tests work on. The window must stay the first member, because
// the initialisers below search it. They hold plain pointers to its children, which dangle once
// the window is reset.
struct Window
{
    std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>();
    QComboBox* model = window->findChild<QComboBox*>(QStringLiteral("model"));
    QPushButton* button = window->findChild<QPushButton*>(QStringLiteral("startStop"));
    QPlainTextEdit* log = window->findChild<QPlainTextEdit*>(QStringLiteral("log"));
    DeviceCanvas* canvas = window->findChild<DeviceCanvas*>(QStringLiteral("canvas"));
    ExecManager* exec = window->findChild<ExecManager*>();

    QString text() const { return log->toPlainText(); }
    // The pid the stub printed on start.
    qint64 stubPid() const
    {
        // Takes the first match in the log, and gives 0 as long as that line has not come in.
        const auto match = QRegularExpression(QStringLiteral("stub \\w+ pid (\\d+)")).match(text());
        return match.hasMatch() ? match.captured(1).toLongLong() : 0;
    }
};

} // namespace

class EmulatorWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void logLines_data();
    void logLines();
    void logColoursOfBothCatalogs_data();
    void logColoursOfBothCatalogs();
    void logKeepsLastThousandParagraphs();

    void lampOfLed_data();
    void lampOfLed();
    void stoppingDarkensDrivenLamps();
    void sameModelKeepsLamps();

    void runtimeStartsAndStops();
    void miniRuntimeLightsItsLamps();
    void runtimeEnds_data();
    void runtimeEnds();
    void missingRuntimeIsReported();
    void closingStopsRuntime_data();
    void closingStopsRuntime();

    void secondInstanceRaisesTheFirst();
};

void EmulatorWindowTest::initTestCase()
{
    // The catalog that logColoursOfBothCatalogs loads from :/zh_CN is a resource, so the resources
    // are set up before the first test.
    initResources();
    initEmulatorResources();
}

void EmulatorWindowTest::logLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    // A CR LF pair ends one line, so two in a row leave a single empty paragraph between a and b.
    QTest::newRow("CR LF pairs") << "a\r\n\r\nb" << QStringList{"a|#000000", "|", "b|#000000"};
    // The quotes are dropped and do not hide the prefix; the newline at the end adds no empty
    // paragraph.
    QTest::newRow("quoted warning") << "\"Warning:disk\"\n"
                                    << QStringList{QStringLiteral("Warning:disk|") + Orange};
    QTest::newRow("warning in any case")
        << "WARNING: x\nwarning: y"
        << QStringList{QStringLiteral("WARNING: x|") + Orange, QStringLiteral("warning: y|") + Orange};
    // The colon belongs to the prefix: "Errors found" starts with the same letters but stays
    // black.
    QTest::newRow("errors") << "\"Error:Undefined device\"\nerror:x\nErrors found"
                            << QStringList{QStringLiteral("Error:Undefined device|") + Red,
                                           QStringLiteral("error:x|") + Red,
                                           QStringLiteral("Errors found|") + Black};
    // At most one quote goes from either end, and each end is treated on its own, so the doubled
    // quotes around "both" leave one pair standing.
    QTest::newRow("one quote at either end")
        << "\"open\nclosed\"\n\"\"both\"\""
        << QStringList{"open|#000000", "closed|#000000", "\"both\"|#000000"};
    // The one character is both first and last, so taking a quote off each end must not run past
    // the line.
    QTest::newRow("a quote alone") << "\"" << QStringList{"|"};
    QTest::newRow("a warning later in a line") << "x Warning: y" << QStringList{"x Warning: y|#000000"};
}

void EmulatorWindowTest::logLines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);

    MainWindow window;
    window.appendLog(text);
    QCOMPARE(paragraphs(window.findChild<QPlainTextEdit*>()), expected);
}

void EmulatorWindowTest::logColoursOfBothCatalogs_data()
{
    QTest::addColumn<bool>("chineseDesktop");
    QTest::newRow("English desktop") << false;
    QTest::newRow("Chinese desktop") << true;
}

// The runtime's errors and warnings, in its source texts and in its catalog's words (an ASCII
// colon after its own, a full-width one after its ports'), whatever the desktop's language.
void EmulatorWindowTest::logColoursOfBothCatalogs()
{
    QFETCH(bool, chineseDesktop);

    QTranslator chinese;
    QVERIFY(chinese.load(QStringLiteral(":/zh_CN")));
    // Installed before the window is made, since that is when its texts are set: the button is
    // checked after the translator has been removed and still has to show the Chinese text.
    if (chineseDesktop)
        QCoreApplication::installTranslator(&chinese);
    MainWindow window;
    window.appendLog(QStringLiteral("\"错误:Undefined device\"\n警告:a\n错误：调用的红外编号过大。\n"
                                    "警告：引用了错误的端口号。\nError:b\nWarning: c\nErrors found\n错误 d"));
    QCoreApplication::removeTranslator(&chinese);
    // One expected list serves both rows, so the desktop's language must have no say in the
    // colours. The last line lacks a colon and stays black.
    QCOMPARE(paragraphs(window.findChild<QPlainTextEdit*>()),
             (QStringList{QStringLiteral("错误:Undefined device|") + Red, QStringLiteral("警告:a|") + Orange,
                          QStringLiteral("错误：调用的红外编号过大。|") + Red,
                          QStringLiteral("警告：引用了错误的端口号。|") + Orange,
                          QStringLiteral("Error:b|") + Red, QStringLiteral("Warning: c|") + Orange,
                          QStringLiteral("Errors found|") + Black, QStringLiteral("错误 d|") + Black}));
    QCOMPARE(window.findChild<QPushButton*>()->text(),
             chineseDesktop ? QStringLiteral("开始(&S)") : QStringLiteral("&Start"));
}

void EmulatorWindowTest::logKeepsLastThousandParagraphs()
{
    MainWindow window;
    auto* log = window.findChild<QPlainTextEdit*>();
    QStringList lines;
    for (int i = 1; i <= 1003; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    window.appendLog(lines.mid(0, 999).join(QLatin1Char('\n')));
    // A new log already holds one empty paragraph; the first line has to take its place, or there
    // would be 1000 here.
    QCOMPARE(log->document()->blockCount(), 999);
    window.appendLog(lines.mid(999).join(QLatin1Char('\n')));
    QCOMPARE(log->document()->blockCount(), MainWindow::LogBlockLimit);
    QCOMPARE(log->document()->firstBlock().text(), QStringLiteral("line 4"));
    QCOMPARE(log->document()->lastBlock().text(), QStringLiteral("line 1003"));
}

void EmulatorWindowTest::lampOfLed_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("led");
    QTest::addColumn<int>("slot");

    // Model, LED number and slot, with slot -1 for a number that lights nothing. In the full
    // edition the slot is the number less one. In the mini edition an even number below 8 goes to
    // its half (6 to 3), an odd one to 4 plus its half rounded down (7 to 4 + 3 = 7), and 8 and 11
    // keep their number.
    const QList<std::array<int, 3>> rows = {
        // Full edition: TX lamps, relays, IR outputs; nothing reaches the RX lamps.
        {0, 1, 0},
        {0, 8, 7},
        {0, 17, 16},
        {0, 24, 23},
        {0, 25, 24},
        {0, 32, 31},
        {0, 0, -1},
        {0, 9, -1},
        {0, 16, -1},
        {0, 33, -1},
        {0, -1, -1},
        {0, 127, -1},
        // Mini edition: even numbers TX, odd numbers RX, then the IR outputs.
        {1, 0, 0},
        {1, 1, 4},
        {1, 2, 1},
        {1, 6, 3},
        {1, 7, 7},
        {1, 8, 8},
        {1, 11, 11},
        {1, 12, -1},
        {1, 17, -1},
        {1, -1, -1},
    };
    for (const auto& [model, led, slot] : rows)
        QTest::addRow("model %d LED %d", model, led) << model << led << slot;
}

void EmulatorWindowTest::lampOfLed()
{
    QFETCH(int, model);
    QFETCH(int, led);
    QFETCH(int, slot);

    DeviceCanvas canvas;
    canvas.setModel(model);
    QCOMPARE(lampCount(canvas), model == 0 ? 32 : 12);
    canvas.setChannelState(led, true);
    // The whole list is compared, so a second lamp lit by mistake fails too.
    QCOMPARE(litSlots(canvas), slot < 0 ? QList<int>() : QList<int>{slot});
    canvas.setChannelState(led, false);
    QCOMPARE(litSlots(canvas), QList<int>());
}

void EmulatorWindowTest::stoppingDarkensDrivenLamps()
{
    DeviceCanvas canvas;
    for (int led : {1, 17, 32})
        canvas.setChannelState(led, true);
    // Starting must leave alone the lamps that were lit beforehand.
    canvas.setRunning(true);
    QCOMPARE(litSlots(canvas), (QList<int>{0, 16, 31}));
    canvas.setRunning(false);
    QCOMPARE(litSlots(canvas), QList<int>());

    // The mini edition's RX lamps keep their state.
    canvas.setModel(1);
    // These light slots 0, 4, 5 and 8. Stopping clears TX slot 0 and IR slot 8, while 4 and 5
    // stay. The canvas is already stopped from above, so setRunning(false) has to clear lamps even
    // when the running state does not change.
    for (int led : {0, 1, 3, 8})
        canvas.setChannelState(led, true);
    canvas.setRunning(false);
    QCOMPARE(litSlots(canvas), (QList<int>{4, 5}));
}

void EmulatorWindowTest::sameModelKeepsLamps()
{
    DeviceCanvas canvas;
    QCOMPARE(canvas.model(), 0);
    canvas.setChannelState(1, true);
    // Choosing the model already shown keeps its lamps; changing to the other and back leaves them
    // all dark.
    canvas.setModel(0);
    QCOMPARE(litSlots(canvas), QList<int>{0});
    canvas.setModel(1);
    canvas.setModel(0);
    QCOMPARE(litSlots(canvas), QList<int>());
    // A model without a layout draws nothing and lights nothing.
    canvas.setModel(5);
    QCOMPARE(lampCount(canvas), 0);
    canvas.setChannelState(1, true);
    QCOMPARE(litSlots(canvas), QList<int>());
}

void EmulatorWindowTest::runtimeStartsAndStops()
{
    StubRuntimeFolder runtimes;
    // LED 25 goes on and off again, so slot 24 ends dark and slots 0 and 16 remain. The stub still
    // counts it as two of its four reports.
    QVERIFY(runtimes.addRuntime(QStringLiteral("yvcontrol"), {"leds", "1:1", "17:1", "25:1", "25:0"}));
    Window w;
    w.exec->setProgramFolder(runtimes.path());

    w.button->click();
    // The window's thread is held, as on a busy machine, until the stub has printed: its start
    // and its first output then wait on the same pass of the event loop, and the start must
    // still be shown first.
    QDeadlineTimer printed(10000);
    while (!runtimes.printed(QStringLiteral("yvcontrol")).contains("stub reported") && !printed.hasExpired())
        QThread::msleep(20);
    QVERIFY(!printed.hasExpired());
    QTRY_COMPARE_WITH_TIMEOUT(litSlots(*w.canvas), (QList<int>{0, 16}), 10000);
    QCOMPARE(w.button->text(), QStringLiteral("&Stop"));
    // The model must not be changed under a running runtime.
    QVERIFY(!w.model->isEnabled());
    QVERIFY(w.text().startsWith(QStringLiteral("Starting master device program...\n")));
    QTRY_VERIFY2_WITH_TIMEOUT(w.text().contains(QStringLiteral("stub reported 4 leds")), qPrintable(w.text()),
                              10000);
    QVERIFY2(w.text().startsWith(QStringLiteral("Starting master device program...\nMaster device program "
                                                "started.\nstub leds pid ")),
             qPrintable(w.text()));

    w.button->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.button->text(), QStringLiteral("&Start"), 10000);
    QVERIFY(w.model->isEnabled());
    QCOMPARE(litSlots(*w.canvas), QList<int>());
    // The runtime's last output has to be in the log before the exit line, so whatever is still
    // unread when the process ends must be shown first.
    QVERIFY2(w.text().endsWith(QStringLiteral("stub stopping\nMaster device program exited.")),
             qPrintable(w.text()));
    QVERIFY(processGone(w.stubPid()));
}

void EmulatorWindowTest::miniRuntimeLightsItsLamps()
{
    StubRuntimeFolder runtimes;
    QVERIFY(runtimes.addRuntime(QStringLiteral("yvmini"), {"leds", "0:1", "1:1", "11:1"}));
    Window w;
    w.exec->setProgramFolder(runtimes.path());
    // The folder holds yvmini alone, so the start succeeds if index 1 makes the button launch that
    // program.
    w.model->setCurrentIndex(1);
    QCOMPARE(w.canvas->model(), 1);

    w.button->click();
    QTRY_COMPARE_WITH_TIMEOUT(litSlots(*w.canvas), (QList<int>{0, 4, 11}), 10000);
    w.button->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.button->text(), QStringLiteral("&Start"), 10000);
    // LED 1 lit RX slot 4, which a stop leaves as it is; slots 0 and 11 go dark.
    QCOMPARE(litSlots(*w.canvas), QList<int>{4});
}

void EmulatorWindowTest::runtimeEnds_data()
{
    QTest::addColumn<QStringList>("stub");
    QTest::addColumn<QString>("lastLine");

    // A crash has a line of its own, and an exit code is named when it is not 0.
    QTest::newRow("crash") << QStringList{"crash"} << QStringLiteral("Master program crashed.");
    QTest::newRow("exit 0") << QStringList{"exit", "0"} << QStringLiteral("Master device program exited.");
    QTest::newRow("exit 3") << QStringList{"exit", "3"}
                            << QStringLiteral("Master device program exited with code 3.");
}

void EmulatorWindowTest::runtimeEnds()
{
    QFETCH(QStringList, stub);
    QFETCH(QString, lastLine);

    StubRuntimeFolder runtimes;
    QVERIFY(runtimes.addRuntime(QStringLiteral("yvcontrol"), stub));
    Window w;
    w.exec->setProgramFolder(runtimes.path());
    QSignalSpy changes(w.exec, &ExecManager::startedChanged);
    // Lit by hand, as these stubs are given no LED to report. It shows that a runtime ending by
    // itself darkens the canvas just as the Stop button does.
    w.canvas->setChannelState(1, true);

    w.button->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.text().endsWith(lastLine), 10000);
    // Started, then back to stopped, whatever the way the runtime ended.
    QCOMPARE(changes.count(), 2);
    QVERIFY(!w.exec->isStarted());
    QCOMPARE(w.button->text(), QStringLiteral("&Start"));
    QVERIFY(w.model->isEnabled());
    QCOMPARE(litSlots(*w.canvas), QList<int>());
    // QProcess reports a crash twice, as an error and as an end. The extra wait catches a further
    // change of state that arrives late.
    QTest::qWait(100);
    QCOMPARE(changes.count(), 2);
}

void EmulatorWindowTest::missingRuntimeIsReported()
{
    StubRuntimeFolder runtimes;
    Window w;
    w.exec->setProgramFolder(runtimes.path());
    w.model->setCurrentIndex(1);
    w.window->show();

    QString shown;
    // The message box holds up click() until it is closed, so the test cannot answer it after the
    // click. The timer, started beforehand, fires while the box is open, notes its title and text
    // and accepts it. Ticks that find no message box do nothing.
    QTimer closer;
    connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->windowTitle() + QLatin1Char('|') + box->text();
            box->accept();
        }
    });
    closer.start(20);
    w.button->click();
    QCOMPARE(shown, QStringLiteral("Error|Failed to find program %1/yvmini.").arg(runtimes.path()));
    // A failed start leaves no trace in the log, not even the "Starting" line.
    QCOMPARE(w.text(), QString());
    QCOMPARE(w.button->text(), QStringLiteral("&Start"));
}

void EmulatorWindowTest::closingStopsRuntime_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("printed");
    QTest::addColumn<int>("fromMs");

    // Told apart by what the stub printed, not by how soon it ended.
    QTest::newRow("obeys the stop frame") << QStringLiteral("leds") << QByteArray("stub stopping\n") << 0;
    // The lower bound lies 50 ms under the 1.2 s of the row's name. There is no upper bound, so a
    // slow machine does not fail the row.
    QTest::newRow("ignores it, killed after 1.2 s")
        << QStringLiteral("deaf") << QByteArray("stub ignores stop\n") << 1150;
}

void EmulatorWindowTest::closingStopsRuntime()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, printed);
    QFETCH(int, fromMs);

    StubRuntimeFolder runtimes;
    QVERIFY(runtimes.addRuntime(QStringLiteral("yvcontrol"), {mode, "1:1"}));
    Window w;
    w.exec->setProgramFolder(runtimes.path());
    w.button->click();
    // The lamp is lit once the runtime is connected and started.
    QTRY_COMPARE_WITH_TIMEOUT(litSlots(*w.canvas), QList<int>{0}, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(w.exec->isStarted(), 10000);
    // Printed before the stub connected, but read from its output, which is not ordered against
    // the link.
    QTRY_VERIFY_WITH_TIMEOUT(w.stubPid() > 0, 10000);
    // Taken now, because the log it is read from goes away with the window.
    const qint64 pid = w.stubPid();

    QElapsedTimer closing;
    closing.start();
    // Destroying the window has to block until the runtime is gone: the pid is looked up right
    // after, without a retry. From here on the other pointers in w dangle, so the stub's output is
    // read through its folder.
    w.window.reset();
    const qint64 took = closing.elapsed();
    QVERIFY2(took >= fromMs, qPrintable(QString::number(took)));
    QVERIFY(processGone(pid));
    QVERIFY2(runtimes.printed(QStringLiteral("yvcontrol")).endsWith(printed),
             runtimes.printed(QStringLiteral("yvcontrol")).constData());
}

void EmulatorWindowTest::secondInstanceRaisesTheFirst()
{
    QElapsedTimer probing;
    probing.start();
    // The clock starts before the constructor, so that probing done there is timed as well.
    SingleApplicationHelper first;
    QVERIFY(first.isFirstInstance());
    // Nobody answered: the probe gave up after its half second at most, not a default wait of
    // half a minute (a bound that holds on a machine ten times slower).
    QVERIFY2(probing.elapsed() < 5000, qPrintable(QString::number(probing.elapsed())));
    MainWindow window;
    // Tells the first instance which window to bring up when another one calls.
    first.setWindow(&window);
    window.showMinimized();
    QVERIFY(window.isMinimized());

    // Both helpers live in this thread. The second must know right away that it is not the first,
    // but the window may come up later, once the retry loop below has run the first one's events.
    SingleApplicationHelper second;
    QVERIFY(!second.isFirstInstance());
    QTRY_VERIFY_WITH_TIMEOUT(!window.isMinimized(), 10000);
    QVERIFY(window.isVisible());
}

QTEST_MAIN(EmulatorWindowTest)
#include "tst_emulatorwindow.moc"
