/*
 * Drives PortManager for the full and the mini edition and compares the byte frames sent to the
 * board, the indicator changes and the log lines with expected lists. A Rig holds one manager and
 * collects all three, with RecordingTransmitter in place of the board link and a process-wide hook
 * for the log. Commands reach the board within the call, but pulse releases and indicators going
 * off come from timers, so the tests wait for them in the event loop. IR code files are written
 * into a temporary home and removed after each row.
 */
#include "devices/boardtransmitter.h"
#include "devices/portmanager.h"
#include "host/edition.h"
#include "host/execmanager.h"
#include "host/notificationcenter.h"
#include "tests/common/contextfixture.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Bytes = QList<QByteArray>;
using Leds = QList<QPair<int, bool>>;

namespace {
const char TooLargeIr[] = "Error: Too large IR number called.";
const char WrongSerialPort[] = "Error: Wrong serial port port number in send_string statement.";
const char WrongPort[] = "Warning: Wrong port number was referred.";
const char WrongStatusQuery[] = "Error: Wrong port status queried.";

// Appends each command to a list it does not own and reports success. PortManager owns the
// transmitter, so the list has to outlive the manager.
class RecordingTransmitter : public BoardTransmitter
{
public:
    explicit RecordingTransmitter(Bytes* sink) : m_sink(sink) {}
    bool transmit(const QByteArray& command) override
    {
        m_sink->append(command);
        return true;
    }

private:
    Bytes* m_sink;
};

// Builds a frame from plain numbers, so 0xFF needs no cast at the call and zero bytes do not end
// the frame as they would in a C string.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int value : values)
        result.append(char(value));
    return result;
}

// One PortManager of the given edition with its board commands, indicator changes (and when
// they came) and log lines collected.
struct Rig
{
    explicit Rig(int edition) : ports(nullptr, edition)
    {
        ports.setTransmitter(std::make_unique<RecordingTransmitter>(&board));
        clock.start();
        QObject::connect(&ports, &PortManager::sendLedInfo, [this](int num, bool open) {
            leds.append(qMakePair(num, open));
            ledTimes.append(clock.elapsed());
        });
        // The hook is one for the whole process, so a second Rig alive at the same time would take
        // the log lines away from the first.
        NotificationCenter::instance()->setMonitorRelay([this](const QByteArray& notice) {
            // A notice is one byte for the kind of line followed by UTF-8 text: byte 4 and an
            // error text become the pair of 4 and that text. It must not be empty, as at(0) needs
            // a byte.
            logs.append(qMakePair(int(uchar(notice.at(0))), QString::fromUtf8(notice.mid(1))));
        });
    }
    // The hook holds a pointer to this Rig and must be gone before the lists are.
    ~Rig() { NotificationCenter::instance()->setMonitorRelay({}); }

    QStringList logTexts() const
    {
        QStringList texts;
        for (const auto& line : logs)
            texts << line.second;
        return texts;
    }

    Bytes board;
    Leds leds;
    QVector<qint64> ledTimes;
    QList<QPair<int, QString>> logs;
    QElapsedTimer clock;
    // Declared last, so it is destroyed first, while the lists its transmitter and signal handler
    // write to still exist.
    PortManager ports;
};

struct IrRecord
{
    qint16 code;
    QByteArray data;
};

// Writes an IR code file as the PC tool does; claimedCount < 0 writes the true count and
// truncateBy cuts bytes off the end.
void writeIrFile(const QString& path, const QString& magic, qint32 version, const QVector<IrRecord>& records,
                 qint32 claimedCount = -1, int truncateBy = 0)
{
    QByteArray content;
    QDataStream out(&content, QIODevice::WriteOnly);
    // Fixes the encoding of strings and byte arrays, whatever Qt version the test is built with.
    out.setVersion(QDataStream::Qt_5_4);
    out << magic << version;
    for (int i = 0; i < 5; ++i)
        out << QStringLiteral("header %1").arg(i);
    // The cast matters: the stream writes as many bytes as the type has, and the count field is
    // four bytes.
    out << (claimedCount < 0 ? qint32(records.size()) : claimedCount);
    for (const IrRecord& record : records) {
        out << QStringLiteral("code %1").arg(record.code) << record.code;
        for (qint16 unused = 1; unused <= 6; ++unused)
            out << unused;
        out << record.data;
    }
    // Cuts after the whole file is built, so lengths and count still describe the uncut data. With
    // truncateBy 2 the record "nine" claims four bytes and has two.
    content.chop(truncateBy);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Builds a record for sendDeviceCommand: a four-byte kind, then whatever the callback streams.
// Integer fields are written with an explicit qint32 to fix their width; a callback that writes
// nothing gives a record with just its kind.
QByteArray portTestRecord(qint32 kind, const std::function<void(QDataStream&)>& fields)
{
    QByteArray record;
    QDataStream out(&record, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_4);
    out << kind;
    fields(out);
    return record;
}
} // namespace

Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(Leds)
Q_DECLARE_METATYPE(QVector<IrRecord>)

class TestPortManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void serialSendsKeepBusyIndicatorUntilLastSend_data();
    void serialSendsKeepBusyIndicatorUntilLastSend();
    void serialSendToWrongPortIsRefused_data();
    void serialSendToWrongPortIsRefused();

    void relayOnOffOnlyStoresState();
    void relayPulseReleasesAfterPulseTime_data();
    void relayPulseReleasesAfterPulseTime();
    void miniEditionRefusesRelayPulseAndStatus();

    void irCodeBytes_data();
    void irCodeBytes();
    void irCodeFile_data();
    void irCodeFile();
    void missingIrFileWarns();

    void ioLines_data();
    void ioLines();
    void flushReleasesEveryQueue_data();
    void flushReleasesEveryQueue();

    void exitFrameGoesThroughTransmitter();
    void queryIrCodeAsksBoard();

    void serialSettings_data();
    void serialSettings();
    void portTestRecords_data();
    void portTestRecords();

private:
    QTemporaryDir m_home;
    std::unique_ptr<ExecManager> m_exec;
};

void TestPortManager::initTestCase()
{
    // The IR code files live in the data folder; keep it inside a throw-away home.
    QVERIFY(m_home.isValid());
    // Set before ExecManager exists, so that a path derived from HOME already lies in the
    // temporary folder.
    qputenv("HOME", m_home.path().toLocal8Bit());
    prepareTestProcess();
    m_exec = std::make_unique<ExecManager>();
    qRegisterMetaType<Bytes>();
}

// Runs after every data row. A file left behind would be found by a later row or by
// missingIrFileWarns, which counts on there being none for port 10. Ports 10 to 17 are the IR
// ports of the full edition.
void TestPortManager::cleanup()
{
    for (int port = 10; port <= 17; ++port)
        QFile::remove(m_exec->irFilePath(port));
}

void TestPortManager::serialSendsKeepBusyIndicatorUntilLastSend_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<int>("firstLed");
    QTest::addColumn<int>("secondLed");
    QTest::addColumn<int>("busyLed");

    // In the full edition the indicator number equals the serial port; in the mini edition port 1
    // has indicator 0 and port 4 has 6, so the rows spell the numbers out.
    QTest::newRow("full") << int(Edition::Full) << 1 << 8 << 1 << 8 << 37;
    QTest::newRow("mini") << int(Edition::Mini) << 1 << 4 << 0 << 6 << 12;
}

void TestPortManager::serialSendsKeepBusyIndicatorUntilLastSend()
{
    QFETCH(int, edition);
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(int, firstLed);
    QFETCH(int, secondLed);
    QFETCH(int, busyLed);

    Rig rig(edition);
    rig.ports.sendSerial(first, "abc");
    qint64 secondSentAt = -1;
    // The second send must fall into the time the first indicator is lit. A precise timer keeps
    // the 10 ms from drifting, and the time is taken before the send so that the measured span is
    // not too short.
    QTimer::singleShot(10, Qt::PreciseTimer, [&]() {
        secondSentAt = rig.clock.elapsed();
        rig.ports.sendSerial(second, bytes({0, 0xFF}));
    });
    QTRY_COMPARE_WITH_TIMEOUT(rig.leds.size(), 6, 10000);

    // The busy indicator goes on once for both sends and off after the second port's indicator.
    // Switching it per send would give two more entries.
    const Leds expected{{busyLed, true},   {firstLed, true},   {secondLed, true},
                        {firstLed, false}, {secondLed, false}, {busyLed, false}};
    QCOMPARE(rig.leds, expected);
    QVERIFY(rig.ledTimes.at(3) >= 40);
    // Checks that the second send extends the busy time. Sent at about 10 ms, it must keep the
    // indicator on until at least 50; an end set by the first send alone, at 40, would leave just
    // 30.
    QVERIFY2(rig.ledTimes.at(5) - secondSentAt >= 40, "busy indicator went off early");
    QCOMPARE(rig.board, Bytes({bytes({21, first, 1}) + "abc", bytes({21, second, 1, 0, 0xFF})}));
    QVERIFY(rig.logs.isEmpty());
}

void TestPortManager::serialSendToWrongPortIsRefused_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<int>("port");

    QTest::newRow("full relay port") << int(Edition::Full) << 9;
    QTest::newRow("full port 0") << int(Edition::Full) << 0;
    QTest::newRow("mini port 5") << int(Edition::Mini) << 5;
}

void TestPortManager::serialSendToWrongPortIsRefused()
{
    QFETCH(int, edition);
    QFETCH(int, port);

    Rig rig(edition);
    rig.ports.sendSerial(port, "abc");
    QCOMPARE(rig.logs, (QList<QPair<int, QString>>{{4, WrongSerialPort}}));
    QVERIFY(rig.board.isEmpty());
    QVERIFY(rig.leds.isEmpty());
}

void TestPortManager::relayOnOffOnlyStoresState()
{
    Rig rig(Edition::Full);
    QSignalSpy status(&rig.ports, &PortManager::gotPortStatus);
    // The arguments are port, action, channel and time. Action 1 sets a relay and 0 clears it;
    // neither produces a frame, unlike the pulse action 2.
    rig.ports.portAction(9, 1, 12, 0);
    rig.ports.portAction(9, 1, 2, 0);
    rig.ports.portAction(9, 0, 2, 0);

    QCOMPARE(rig.ports.relayState(9, 12), 1);
    QCOMPARE(rig.ports.relayState(9, 2), 0);
    QCOMPARE(rig.ports.relayState(9, 5), 0);
    // State is kept per port, so channel 12 of port 10 is untouched; a channel never set reads as
    // 0.
    QCOMPARE(rig.ports.relayState(10, 12), 0);
    rig.ports.queryPortStatus(9, 12);
    rig.ports.queryPortStatus(9, 7);
    rig.ports.queryPortStatus(18, 3);
    QCOMPARE(status.size(), 3);
    QCOMPARE(status.at(0), (QVariantList{9, 12, 1}));
    QCOMPARE(status.at(1), (QVariantList{9, 7, 0}));
    QCOMPARE(status.at(2), (QVariantList{18, 3, 0}));
    rig.ports.queryPortStatus(5, 1);
    QCOMPARE(rig.logTexts(), QStringList{WrongStatusQuery});
    QVERIFY(rig.board.isEmpty());
    QVERIFY(rig.leds.isEmpty());
}

void TestPortManager::relayPulseReleasesAfterPulseTime_data()
{
    QTest::addColumn<int>("time");
    QTest::addColumn<int>("programPulseTime"); // 0: no program loaded
    QTest::addColumn<int>("expectedDelay");

    // A positive time is used as given; 0 and below fall back to the loaded program's pulse time,
    // or to 500 ms without a program.
    QTest::newRow("given time") << 60 << 0 << 60;
    QTest::newRow("default pulse time") << 0 << 0 << 500;
    QTest::newRow("program pulse time") << 0 << 150 << 150;
    QTest::newRow("negative time") << -20 << 150 << 150;
}

void TestPortManager::relayPulseReleasesAfterPulseTime()
{
    QFETCH(int, time);
    QFETCH(int, programPulseTime);
    QFETCH(int, expectedDelay);

    // Stays empty in rows without a program, as building the fixture is what loads one. Declared
    // before the Rig, it outlives it.
    std::unique_ptr<ContextFixture> program;
    if (programPulseTime > 0) {
        program = std::make_unique<ContextFixture>();
        program->ast->setPulseTime(programPulseTime);
    }
    Rig rig(Edition::Full);
    rig.ports.portAction(9, 2, 3, time);
    QCOMPARE(rig.board, Bytes{bytes({22, 3, 1})});
    QTRY_COMPARE_WITH_TIMEOUT(rig.board.size(), 2, 10000);
    const qint64 releasedAt = rig.clock.elapsed();
    QCOMPARE(rig.board.at(1), bytes({22, 3, 0}));
    // The lower bound forgives a timer that fires a little early. The upper one is wide because
    // the wait above polls and the machine may be busy.
    QVERIFY2(releasedAt >= expectedDelay - 5, qPrintable(QString::number(releasedAt)));
    QVERIFY2(releasedAt < expectedDelay + 400, qPrintable(QString::number(releasedAt)));
    QVERIFY(rig.leds.isEmpty());
}

// Five calls give three log lines: pulse and hold are refused as a wrong port and the status query
// as an error. Plain on is accepted and stored without a log line, and the flush finds nothing to
// release.
void TestPortManager::miniEditionRefusesRelayPulseAndStatus()
{
    Rig rig(Edition::Mini);
    QSignalSpy status(&rig.ports, &PortManager::gotPortStatus);
    rig.ports.portAction(9, 2, 1, 10);
    rig.ports.portAction(9, 3, 1, 0);
    rig.ports.portAction(9, 1, 1, 0);
    rig.ports.queryPortStatus(9, 1);
    rig.ports.flushToQueues();

    QCOMPARE(rig.logTexts(), (QStringList{WrongPort, WrongPort, WrongStatusQuery}));
    QCOMPARE(rig.ports.relayState(9, 1), 1);
    QCOMPARE(status.size(), 0);
    QVERIFY(rig.board.isEmpty());
    QVERIFY(rig.leds.isEmpty());
}

// Values below 100 are sent as the code itself, in contrast to irCodeFile. The board number is the
// port less 9, so port 12 is IR 3; its indicator in the full edition is 24 plus that number, 27.
void TestPortManager::irCodeBytes_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("value");
    QTest::addColumn<Bytes>("expectedBoard");
    QTest::addColumn<Leds>("expectedLeds");
    QTest::addColumn<QStringList>("expectedLogs");

    const Leds blink27{{27, true}, {27, false}};
    QTest::newRow("on") << int(Edition::Full) << 12 << 1 << 5 << Bytes{bytes({23, 3, 5})} << blink27
                        << QStringList();
    // Off sends the same frame as on: for IR, actions 0 and 1 both output the code. 99 is the last
    // value sent directly.
    QTest::newRow("off") << int(Edition::Full) << 12 << 0 << 99 << Bytes{bytes({23, 3, 99})} << blink27
                         << QStringList();
    // A pulse is a start frame 37 and a stop frame 38. The third byte of the start frame is 0 for
    // a code byte and 1 for data from a file.
    QTest::newRow("pulse") << int(Edition::Full) << 12 << 2 << 7
                           << Bytes{bytes({37, 3, 0, 7}), bytes({38, 3})} << blink27 << QStringList();
    QTest::newRow("last full port") << int(Edition::Full) << 17 << 1 << 1 << Bytes{bytes({23, 8, 1})}
                                    << Leds{{32, true}, {32, false}} << QStringList();
    // 355, code 255 of the file, is the highest value; 356 is refused before anything is sent.
    QTest::newRow("too large") << int(Edition::Full) << 10 << 1 << 356 << Bytes() << Leds()
                               << QStringList{TooLargeIr};
    QTest::newRow("mini code byte") << int(Edition::Mini) << 10 << 1 << 20 << Bytes() << Leds()
                                    << QStringList();
    QTest::newRow("mini port 14") << int(Edition::Mini) << 14 << 1 << 20 << Bytes() << Leds()
                                  << QStringList{WrongPort};
    QTest::newRow("mini too large") << int(Edition::Mini) << 13 << 2 << 400 << Bytes() << Leds()
                                    << QStringList{TooLargeIr};
}

void TestPortManager::irCodeBytes()
{
    QFETCH(int, edition);
    QFETCH(int, port);
    QFETCH(int, action);
    QFETCH(int, value);
    QFETCH(Bytes, expectedBoard);
    QFETCH(Leds, expectedLeds);
    QFETCH(QStringList, expectedLogs);

    Rig rig(edition);
    rig.ports.portAction(port, action, value, 30);
    QTRY_COMPARE_WITH_TIMEOUT(rig.leds.size(), expectedLeds.size(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.board, expectedBoard, 10000);
    QCOMPARE(rig.leds, expectedLeds);
    // On and off light the indicator for at least 40 ms. A pulse is left out, as it was given just
    // 30 ms.
    if (action < 2 && !expectedLeds.isEmpty())
        QVERIFY(rig.ledTimes.at(1) >= 40);
    QCOMPARE(rig.logTexts(), expectedLogs);
}

void TestPortManager::irCodeFile_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("magic");
    QTest::addColumn<int>("version");
    QTest::addColumn<QVector<IrRecord>>("records");
    QTest::addColumn<int>("claimedCount");
    QTest::addColumn<int>("truncateBy");
    QTest::addColumn<Bytes>("expectedBoard");
    QTest::addColumn<Leds>("expectedLeds");

    // Codes 7 and 50 appear twice with different data to tell first match from every match; 0 and
    // 255 are the ends of the range.
    const QVector<IrRecord> records{{0, "zero"},         {50, "fifty"},  {7, "seven-a"},
                                    {50, "fifty again"}, {7, "seven-b"}, {255, "last"}};
    const int full = Edition::Full;
    const QString ir = QStringLiteral("IR");
    const Leds blink27{{27, true}, {27, false}};

    // From 100 on, a value means code value - 100 in the port's file: 150 is code 50, and the
    // first of its two records is sent.
    QTest::newRow("output uses first match") << full << 12 << 1 << 150 << ir << 1 << records << -1 << 0
                                             << Bytes{bytes({35, 3}) + "fifty"} << blink27;
    QTest::newRow("value 100 is code 0") << full << 12 << 0 << 100 << ir << 1 << records << -1 << 0
                                         << Bytes{bytes({35, 3}) + "zero"} << blink27;
    QTest::newRow("value 355 is code 255") << full << 12 << 1 << 355 << ir << 1 << records << -1 << 0
                                           << Bytes{bytes({35, 3}) + "last"} << blink27;
    // 107 is code 7. Both records are sent, each with its own stop frame and its own pair of
    // indicator changes.
    QTest::newRow("pulse uses every match")
        << full << 12 << 2 << 107 << ir << 1 << records << -1 << 0
        << Bytes{bytes({37, 3, 1}) + "seven-a", bytes({37, 3, 1}) + "seven-b", bytes({38, 3}), bytes({38, 3})}
        << Leds{{27, true}, {27, true}, {27, false}, {27, false}};
    QTest::newRow("mini edition") << int(Edition::Mini) << 13 << 1 << 150 << ir << 1 << records << -1 << 0
                                  << Bytes{bytes({35, 4}) + "fifty"} << Leds{{11, true}, {11, false}};
    QTest::newRow("unknown code") << full << 12 << 1 << 200 << ir << 1 << records << -1 << 0 << Bytes()
                                  << Leds();
    // A different version or magic makes the file count as having no codes, without a log line.
    QTest::newRow("version 2") << full << 12 << 1 << 150 << ir << 2 << records << -1 << 0 << Bytes()
                               << Leds();
    QTest::newRow("wrong magic") << full << 12 << 1 << 150 << QStringLiteral("RI") << 1 << records << -1 << 0
                                 << Bytes() << Leds();
    // Records past the end of the data must not read as code 0 with empty data.
    QTest::newRow("count beyond data") << full << 12 << 1 << 100 << ir << 1 << QVector<IrRecord>{{9, "nine"}}
                                       << 40 << 0 << Bytes() << Leds();
    // The claimed count is far beyond the data, yet code 9 is in the first record and must be
    // found. The count must therefore neither decide how much memory to reserve nor get the file
    // rejected.
    QTest::newRow("huge count") << full << 12 << 1 << 109 << ir << 1 << QVector<IrRecord>{{9, "nine"}}
                                << 0x7FFFFFFF << 0 << Bytes{bytes({35, 3}) + "nine"} << blink27;
    // Two of the four data bytes are missing, so the record must be dropped instead of being sent
    // as "ni".
    QTest::newRow("cut inside record") << full << 12 << 1 << 109 << ir << 1 << QVector<IrRecord>{{9, "nine"}}
                                       << -1 << 2 << Bytes() << Leds();
}

void TestPortManager::irCodeFile()
{
    QFETCH(int, edition);
    QFETCH(int, port);
    QFETCH(int, action);
    QFETCH(int, value);
    QFETCH(QString, magic);
    QFETCH(int, version);
    QFETCH(QVector<IrRecord>, records);
    QFETCH(int, claimedCount);
    QFETCH(int, truncateBy);
    QFETCH(Bytes, expectedBoard);
    QFETCH(Leds, expectedLeds);

    writeIrFile(m_exec->irFilePath(port), magic, version, records, claimedCount, truncateBy);
    Rig rig(edition);
    rig.ports.portAction(port, action, value, 30);
    QTRY_COMPARE_WITH_TIMEOUT(rig.leds.size(), expectedLeds.size(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.board, expectedBoard, 10000);
    QCOMPARE(rig.leds, expectedLeds);
    QVERIFY(rig.logs.isEmpty());
}

void TestPortManager::missingIrFileWarns()
{
    Rig rig(Edition::Full);
    // Value 120 asks for code 20, which needs the file, and the warning is expected before the
    // call returns.
    rig.ports.portAction(10, 1, 120, 0);
    QCOMPARE(rig.logs, (QList<QPair<int, QString>>{
                           {5, "Warning: Failed to open IR file corresponding with port 10."}}));
    QVERIFY(rig.board.isEmpty());
    QVERIFY(rig.leds.isEmpty());
}

void TestPortManager::ioLines_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("io");
    QTest::addColumn<Bytes>("expectedBoard");

    // An IO frame is 24, the line, two zeros and the state, 1 for active. The highest line is 4 in
    // the full edition and 6 in the mini; the numbers just above are ignored without a log line.
    QTest::newRow("on is active") << int(Edition::Full) << 1 << 2 << Bytes{bytes({24, 2, 0, 0, 1})};
    QTest::newRow("off") << int(Edition::Full) << 0 << 4 << Bytes{bytes({24, 4, 0, 0, 0})};
    QTest::newRow("pulse") << int(Edition::Full) << 2 << 1
                           << Bytes{bytes({24, 1, 0, 0, 1}), bytes({24, 1, 0, 0, 0})};
    QTest::newRow("full io 5") << int(Edition::Full) << 1 << 5 << Bytes();
    QTest::newRow("mini io 6") << int(Edition::Mini) << 1 << 6 << Bytes{bytes({24, 6, 0, 0, 1})};
    QTest::newRow("mini io 7") << int(Edition::Mini) << 1 << 7 << Bytes();
}

void TestPortManager::ioLines()
{
    QFETCH(int, edition);
    QFETCH(int, action);
    QFETCH(int, io);
    QFETCH(Bytes, expectedBoard);

    Rig rig(edition);
    rig.ports.portAction(18, action, io, 20);
    QTRY_COMPARE_WITH_TIMEOUT(rig.board, expectedBoard, 10000);
    QVERIFY(rig.leds.isEmpty());
    QVERIFY(rig.logs.isEmpty());
}

// Action 3 switches on and holds until flushToQueues releases it, so the rows list the frames for
// holding and for releasing separately.
void TestPortManager::flushReleasesEveryQueue_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<bool>("relays");
    QTest::addColumn<bool>("ir");
    QTest::addColumn<Bytes>("expectedHeld");
    QTest::addColumn<Bytes>("expectedReleased");
    QTest::addColumn<QList<int>>("expectedOffLeds");

    // The same line is held twice on purpose: the queue keeps both entries, and the flush releases
    // each of them.
    const Bytes ioHeld{bytes({24, 3, 0, 0, 1}), bytes({24, 3, 0, 0, 1})};
    const Bytes ioReleased{bytes({24, 3, 0, 0, 0}), bytes({24, 3, 0, 0, 0})};
    // Releasing relays and IR turns off indicators 17 to 32 as a whole, not just those of the
    // relay and the port in use.
    QList<int> relayAndIrLeds;
    for (int led = 17; led <= 32; ++led)
        relayAndIrLeds << led;

    QTest::newRow("only IO") << int(Edition::Full) << false << false << ioHeld << ioReleased << QList<int>();
    QTest::newRow("all full") << int(Edition::Full) << true << true
                              << (Bytes{bytes({22, 4, 1}), bytes({37, 2, 1}) + "x"} + ioHeld)
                              << (Bytes{bytes({22, 4, 0}), bytes({38, 2})} + ioReleased) << relayAndIrLeds;
    // Relays are asked for here too, but the mini edition refuses the hold, so no frame 22
    // appears.
    QTest::newRow("all mini") << int(Edition::Mini) << true << true
                              << (Bytes{bytes({37, 2, 1}) + "x"} + ioHeld)
                              << (Bytes{bytes({38, 2})} + ioReleased) << QList<int>{8, 9, 10, 11};
}

void TestPortManager::flushReleasesEveryQueue()
{
    QFETCH(int, edition);
    QFETCH(bool, relays);
    QFETCH(bool, ir);
    QFETCH(Bytes, expectedHeld);
    QFETCH(Bytes, expectedReleased);
    QFETCH(QList<int>, expectedOffLeds);

    Rig rig(edition);
    if (relays)
        rig.ports.portAction(9, 3, 4, 0);
    if (ir) {
        writeIrFile(m_exec->irFilePath(11), QStringLiteral("IR"), 1, {{9, "x"}});
        rig.ports.portAction(11, 3, 109, 0);
    }
    rig.ports.portAction(18, 3, 3, 0);
    rig.ports.portAction(18, 3, 3, 0);
    QCOMPARE(rig.board, expectedHeld);
    const int heldLeds = rig.leds.size();

    rig.board.clear();
    rig.ports.flushToQueues();
    // Relays are released first, then IR, then IO, all within the call; the indicators may follow
    // later and are awaited below.
    QCOMPARE(rig.board, expectedReleased);
    QTRY_COMPARE_WITH_TIMEOUT(rig.leds.size(), heldLeds + expectedOffLeds.size(), 10000);
    QList<int> offLeds;
    for (int i = heldLeds; i < rig.leds.size(); ++i) {
        QVERIFY(!rig.leds.at(i).second);
        offLeds << rig.leds.at(i).first;
    }
    std::sort(offLeds.begin(), offLeds.end());
    QCOMPARE(offLeds, expectedOffLeds);

    // The queues were emptied: a second flush releases nothing.
    rig.board.clear();
    rig.ports.flushToQueues();
    QVERIFY(rig.board.isEmpty());
}

void TestPortManager::exitFrameGoesThroughTransmitter()
{
    Rig rig(Edition::Full);
    QVERIFY(rig.ports.sendExitFrame());
    QCOMPARE(rig.board, Bytes{bytes({0xCA, 0x00, 0x02, 0x19, 0x00, 0xAC})});

    // The shipped board link never opens the board's port, so the frame cannot leave.
    PortManager shipped(nullptr, Edition::Full);
    QVERIFY(!shipped.sendExitFrame());
    QCOMPARE(shipped.exitFrameRequests(), 1);
}

void TestPortManager::queryIrCodeAsksBoard()
{
    Rig rig(Edition::Full);
    rig.ports.queryIRCode(3);
    QCOMPARE(rig.board, Bytes{bytes({34, 3})});
}

void TestPortManager::serialSettings_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Bytes>("expectedBoard");
    QTest::addColumn<QStringList>("expectedLogs");

    // A settings frame is 21, the port, 0, a protocol byte (0 with 485 enabled, 1 for RS232), a
    // byte for the line format (0 for n,8,1) and the baud rate in four bytes, high byte first:
    // 9600 is 0x2580, hence 0, 0, 0x25, 0x80.
    const QByteArray rs232At9600 = bytes({21, 1, 0, 1, 0, 0, 0, 0x25, 0x80});
    QTest::newRow("upper case rs485") << 2 << QByteArray("SET BAUD 19200,E,8,2 485 ENABLE")
                                      << Bytes{bytes({21, 2, 0, 0, 14, 0, 0, 0x4B, 0x00})} << QStringList();
    QTest::newRow("odd parity") << 3 << QByteArray("set baud 115200,o,8,1 485 disable")
                                << Bytes{bytes({21, 3, 0, 1, 9, 0, 0x01, 0xC2, 0x00})} << QStringList();
    QTest::newRow("protocol unset") << 1 << QByteArray("set baud 9600,n,8,1") << Bytes{rs232At9600}
                                    << QStringList{"Warning: Serial port protocol unset. Default to RS232."};
    // A bad rate falls back to 9600 and a bad parity to none; the frame still goes out, with a log
    // line.
    QTest::newRow("bad baud") << 1 << QByteArray("set baud fast,n,8,1 485 disable") << Bytes{rs232At9600}
                              << QStringList{"Error: Wrong serial port baudrate setting."};
    QTest::newRow("bad parity") << 1 << QByteArray("set baud 9600,x,8,1 485 disable") << Bytes{rs232At9600}
                                << QStringList{"Warning: Wrong serial port parity setting."};
    // Three stop bits become one, here without a log line.
    QTest::newRow("bad stop bits") << 1 << QByteArray("set baud 9600,n,8,3 485 disable") << Bytes{rs232At9600}
                                   << QStringList();
    // Empty fields are dropped before counting, so this still has the four fields that are
    // required.
    QTest::newRow("empty field dropped")
        << 1 << QByteArray("set baud 9600,n,,8,1 485 disable") << Bytes{rs232At9600} << QStringList();
    QTest::newRow("three fields") << 1 << QByteArray("set baud 9600,n,8 485 disable") << Bytes()
                                  << QStringList{"Error: Wrong serial port setting command."};
    QTest::newRow("five fields") << 1 << QByteArray("set baud 9600,n,8,1,1 485 disable") << Bytes()
                                 << QStringList{"Error: Wrong serial port setting command."};
    QTest::newRow("mode ir") << 1 << QByteArray("set mode ir") << Bytes() << QStringList();
    // The mode command is recognised first: it ends the handling even with an unknown mode, and
    // the baud part is not read.
    QTest::newRow("mode wins over baud")
        << 1 << QByteArray("set mode xyz set baud 9600,n,8,1") << Bytes() << QStringList();
    // The text is lower-cased before it is looked at, which is why the log shows "reboot".
    QTest::newRow("unknown") << 1 << QByteArray("REBOOT") << Bytes()
                             << QStringList{"Error: Unknown command \"reboot\""};
}

void TestPortManager::serialSettings()
{
    QFETCH(int, port);
    QFETCH(QByteArray, text);
    QFETCH(Bytes, expectedBoard);
    QFETCH(QStringList, expectedLogs);

    Rig rig(Edition::Full);
    rig.ports.setupPort(port, text);
    QCOMPARE(rig.board, expectedBoard);
    QCOMPARE(rig.logTexts(), expectedLogs);
    QVERIFY(rig.leds.isEmpty());
}

void TestPortManager::portTestRecords_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<Bytes>("expectedBoard");
    QTest::addColumn<QList<QPair<int, QString>>>("expectedLogs");
    QTest::addColumn<int>("relay1State");

    using Logs = QList<QPair<int, QString>>;
    // Streams the port first, the rate third, the data bits fourth and the data last. For port 2
    // with eight data bits the fixed numbers lead to the frame in settings, which goes out ahead
    // of the data.
    const auto serial = [](qint32 port, qint32 dataBits, const QByteArray& data) {
        return portTestRecord(11, [=](QDataStream& out) {
            out << port << qint32(1) << qint32(19200) << dataBits << qint32(2) << qint32(2) << data;
        });
    };
    const QByteArray settings = bytes({21, 2, 0, 1, 14, 0, 0, 0x4B, 0x00});

    QTest::newRow("serial send") << int(Edition::Full) << serial(2, 8, "hi")
                                 << Bytes{settings, bytes({21, 2, 1}) + "hi"}
                                 << Logs{{6, "send port command: port number is 2 and sended data is hi"}}
                                 << 0;
    QTest::newRow("serial send hex") << int(Edition::Full) << serial(2, 8, bytes({1, 0xAB}))
                                     << Bytes{settings, bytes({21, 2, 1, 1, 0xAB})}
                                     << Logs{{6,
                                              "send port command: port number is 2 and sended data is 01 AB"}}
                                     << 0;
    QTest::newRow("seven data bits") << int(Edition::Full) << serial(2, 7, "hi") << Bytes() << Logs() << 0;
    QTest::newRow("empty data") << int(Edition::Full) << serial(2, 8, QByteArray()) << Bytes() << Logs() << 0;
    // Settings are sent for port 6, but the send itself goes through the mini edition's port
    // check, which ends at port 4, and is refused.
    QTest::newRow("mini serial port 6")
        << int(Edition::Mini) << serial(6, 8, "x") << Bytes{bytes({21, 6, 0, 1, 14, 0, 0, 0x4B, 0x00})}
        << Logs{{6, "send port command: port number is 6 and sended data is x"}, {4, WrongSerialPort}} << 0;
    QTest::newRow("relay on") << int(Edition::Full)
                              << portTestRecord(21, [](QDataStream& out) { out << qint32(1) << true; })
                              << Bytes() << Logs{{10, "On relay: 1"}} << 1;
    QTest::newRow("relay 9 only logs")
        << int(Edition::Full) << portTestRecord(21, [](QDataStream& out) { out << qint32(9) << true; })
        << Bytes() << Logs{{10, "On relay: 9"}} << 0;
    QTest::newRow("relay pulse") << int(Edition::Full)
                                 << portTestRecord(22,
                                                   [](QDataStream& out) { out << qint32(5) << qint32(20); })
                                 << Bytes{bytes({22, 5, 1}), bytes({22, 5, 0})} << Logs{{9, "Pulse relay: 5"}}
                                 << 0;
    QTest::newRow("relay to") << int(Edition::Full)
                              << portTestRecord(23, [](QDataStream& out) { out << qint32(5) << qint32(1); })
                              << Bytes{bytes({22, 5, 1})} << Logs{{12, "To relay: 5"}} << 0;
    QTest::newRow("IR output") << int(Edition::Full)
                               << portTestRecord(31, [](QDataStream& out) { out << qint32(2) << qint32(44); })
                               << Bytes{bytes({23, 2, 44})} << Logs{{11, "IR2 output ir code 44"}} << 0;
    // Unlike the relay pulse, this record starts with the time: 20 ms, IR 3, code 45.
    QTest::newRow("IR pulse time first")
        << int(Edition::Full)
        << portTestRecord(32, [](QDataStream& out) { out << qint32(20) << qint32(3) << qint32(45); })
        << Bytes{bytes({37, 3, 0, 45}), bytes({38, 3})} << Logs{{9, "IR3 pulse ir code 45"}} << 0;
    QTest::newRow("IR output 9") << int(Edition::Full) << portTestRecord(31, [](QDataStream& out) {
        out << qint32(9) << qint32(44);
    }) << Bytes() << Logs() << 0;
    QTest::newRow("IO 6 in full edition")
        << int(Edition::Full) << portTestRecord(41, [](QDataStream& out) { out << qint32(6) << false; })
        << Bytes() << Logs{{11, "IO 6 output high"}} << 0;
    QTest::newRow("IO low") << int(Edition::Full)
                            << portTestRecord(41, [](QDataStream& out) { out << qint32(2) << true; })
                            << Bytes{bytes({24, 2, 0, 0, 1})} << Logs{{10, "IO 2 output low"}} << 0;
    QTest::newRow("IO to") << int(Edition::Full)
                           << portTestRecord(43, [](QDataStream& out) { out << qint32(2) << qint32(1); })
                           << Bytes{bytes({24, 2, 0, 0, 1})} << Logs{{12, "To IO 2"}} << 0;
    QTest::newRow("unknown kind") << int(Edition::Full)
                                  << portTestRecord(99, [](QDataStream& out) { out << qint32(1); }) << Bytes()
                                  << Logs() << 0;
    // The relay and the time are missing; such a record must be dropped rather than read as zeros.
    QTest::newRow("short record") << int(Edition::Full) << portTestRecord(22, [](QDataStream&) {}) << Bytes()
                                  << Logs() << 0;
    QTest::newRow("empty record") << int(Edition::Full) << QByteArray() << Bytes() << Logs() << 0;
}

void TestPortManager::portTestRecords()
{
    using Logs = QList<QPair<int, QString>>;
    QFETCH(int, edition);
    QFETCH(QByteArray, record);
    QFETCH(Bytes, expectedBoard);
    QFETCH(Logs, expectedLogs);
    QFETCH(int, relay1State);

    Rig rig(edition);
    rig.ports.sendDeviceCommand(record);
    QTRY_COMPARE_WITH_TIMEOUT(rig.board, expectedBoard, 10000);
    QCOMPARE(rig.logs, expectedLogs);
    QCOMPARE(rig.ports.relayState(9, 1), relay1State);
}

QTEST_MAIN(TestPortManager)
#include "tst_portmanager.moc"
