/*
 * Checks how a text travels to the log and to the relay, and what form it takes on the way. Most
 * tests put a collecting message handler in place, call notify() and compare the list it filled;
 * one turns standard output to a file and reads back what the runtime's own handler wrote there.
 * The last follows translated texts while translators come and go. Handler, relay and translators
 * belong to the whole process, so a test takes back what it installs, and does so before comparing
 * where a failed comparison would otherwise return early and leave it in place.
 */
#include "host/messagehandler.h"
#include "host/notificationcenter.h"
#include "host/translationcache.h"
#include "runtimetestsupport.h"

#include <QTranslator>
#include <QtTest>

#include <cstdio>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {
// A Qt message handler is a plain function and carries no state, so collect() finds its list here.
// It points at a local of the running test and must be null again before that local goes.
QStringList* g_messages = nullptr;
void collect(QtMsgType, const QMessageLogContext&, const QString& text)
{
    // Without a list the text is dropped. The append takes no lock, so this handler suits only
    // tests that log from one thread.
    if (g_messages)
        g_messages->append(text);
}
} // namespace

class TestLogging : public QObject
{
    Q_OBJECT
private slots:
    void logLines_data();
    void logLines();
    void noticesGoToTheRelayFirstThenTheLog_data();
    void noticesGoToTheRelayFirstThenTheLog();
    void withoutRelayNoticesAreOnlyPrinted();
    void printedAsQDebugPrintsThem_data();
    void printedAsQDebugPrintsThem();
    void consoleLinesWholeInOrderFromManyThreads();
    void cachedTranslationFollowsTheCatalogues();
};

void TestLogging::logLines_data()
{
    // An empty expected line covers two cases: a text that starts with "http" in any case, and one
    // with nothing left once its line ends are cut. A null and an empty QByteArray compare equal,
    // so the rows do not tell them apart.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("plain") << "\"Network started.\"" << QByteArray("\"Network started.\"");
    QTest::newRow("http kit") << "HttpListener: listening" << QByteArray();
    QTest::newRow("http in capitals") << "HTTP connection closed" << QByteArray();
    QTest::newRow("http lower case") << "httpconnectionhandler: read" << QByteArray();
    // Only the start of the text counts for the http rule.
    QTest::newRow("http later in the text") << "no Http here" << QByteArray("no Http here");
    // All line ends at the end go, in either order and any number: here three characters are cut.
    QTest::newRow("carriage return and two line feeds") << "done\r\n\n" << QByteArray("done");
    QTest::newRow("line feed then carriage return") << "done\n\r" << QByteArray("done");
    QTest::newRow("only line ends") << "\r\n\n" << QByteArray();
    QTest::newRow("empty") << "" << QByteArray();
    QTest::newRow("inner line end kept") << "a\nb\n" << QByteArray("a\nb");
    // Blanks and tabs are not line ends, so a general trim would break this row.
    QTest::newRow("trailing blanks kept") << "a \t" << QByteArray("a \t");
}

void TestLogging::logLines()
{
    QFETCH(QString, message);
    QFETCH(QByteArray, line);
    QCOMPARE(logLineFor(message), line);
}

void TestLogging::noticesGoToTheRelayFirstThenTheLog_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("notice");
    QTest::addColumn<QString>("printed");
    QTest::newRow("online event") << 3 << QByteArray("Online Event: 5001:1:0")
                                  << QByteArray("\x03Online Event: 5001:1:0") << "\"Online Event: 5001:1:0\"";
    // The notice is the kind byte alone, while the console still shows a pair of quotes.
    QTest::newRow("empty text") << 1 << QByteArray() << QByteArray("\x01", 1) << "\"\"";
    // The notice has one byte for the kind and keeps the low one: 300 is 0x12C, so 0x2C goes out.
    // By the same rule -1 becomes 0xFF.
    QTest::newRow("kind beyond a byte") << 300 << QByteArray("x") << QByteArray("\x2Cx") << "\"x\"";
    QTest::newRow("negative kind") << -1 << QByteArray("x") << QByteArray("\xFFx") << "\"x\"";
    // The length is given because a QByteArray made from a plain literal ends at the first zero
    // byte and would be empty here.
    QTest::newRow("zero kind") << 0 << QByteArray("x") << QByteArray("\x00x", 2) << "\"x\"";
    // The relay gets the raw tab and line feed; only the printed text has them escaped. The
    // literal is split because "\x04E" would be read as one escape.
    QTest::newRow("controls escaped, quote kept") << 4 << QByteArray("Error:a\"b\tc\n")
                                                  << QByteArray("\x04"
                                                                "Error:a\"b\tc\n")
                                                  << "\"Error:a\"b\\tc\\n\"";
    // An order's text comes to the notice with its control bytes shown as escapes: the console
    // shows the same text, not the escapes escaped again.
    QTest::newRow("escapes of a peer's text kept")
        << 1 << QByteArray("netmask 255.0.0.0\\r\\x00 refused \\\\")
        << QByteArray("\x01netmask 255.0.0.0\\r\\x00 refused \\\\")
        << "\"netmask 255.0.0.0\\r\\x00 refused \\\\\"";
    QTest::newRow("utf-8 text") << 5 << QByteArray("Warning:\xE9\x94\x99")
                                << QByteArray("\x05Warning:\xE9\x94\x99")
                                << QString::fromUtf8("\"Warning:\xE9\x94\x99\"");
}

void TestLogging::noticesGoToTheRelayFirstThenTheLog()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, notice);
    QFETCH(QString, printed);

    // Relay and handler write to the same list, so its order shows which was served first.
    // Comparing the whole list also proves that each was served once.
    QStringList events;
    g_messages = &events;
    QtMessageHandler previous = qInstallMessageHandler(collect);
    // The bytes are kept as hex, so zero and control bytes compare and read well: kind 3 starts
    // with "relay:03". The function holds a reference to events and has to be cleared before that
    // list goes.
    NotificationCenter::instance()->setMonitorRelay(
        [&events](const QByteArray& sent) { events.append(QStringLiteral("relay:") + sent.toHex()); });
    NotificationCenter::instance()->notify(kind, text);
    NotificationCenter::instance()->setMonitorRelay({});
    qInstallMessageHandler(previous);
    g_messages = nullptr;

    QCOMPARE(events, QStringList({QStringLiteral("relay:") + notice.toHex(), printed}));
}

void TestLogging::withoutRelayNoticesAreOnlyPrinted()
{
    int relayed = 0;
    // A relay is set and then cleared, which shows that an empty function really takes a relay
    // away; the counter would betray a call to the old one.
    NotificationCenter::instance()->setMonitorRelay([&relayed](const QByteArray&) { ++relayed; });
    NotificationCenter::instance()->setMonitorRelay({});
    QStringList events;
    g_messages = &events;
    QtMessageHandler previous = qInstallMessageHandler(collect);
    NotificationCenter::instance()->notify(1, "Network started.");
    qInstallMessageHandler(previous);
    g_messages = nullptr;
    QCOMPARE(relayed, 0);
    QCOMPARE(events, QStringList{"\"Network started.\""});
}

// Printable texts are quoted without QDebug's help; the line must be the one QDebug prints, for
// those and for every text that needs its escaping, but for a backslash or a quote, kept as they
// are.
void TestLogging::printedAsQDebugPrintsThem_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain ascii") << "send port command: port number is 1 and sended data is x";
    QTest::newRow("chinese") << QString::fromUtf8(
        "\xE5\x8F\x91\xE9\x80\x81\xE7\xAB\xAF\xE5\x8F\xA3\xE5\x91\xBD\xE4\xBB\xA4: 1");
    QTest::newRow("latin-1 letters and no-break space") << QString::fromUtf8("caf\xC3\xA9\xC2\xA0"
                                                                             "ok");
    // The literal is split after the escape because "b" is a hex digit and would be drawn into it.
    // The rows below do the same.
    QTest::newRow("soft hyphen") << QString::fromUtf8("a\xC2\xAD"
                                                      "b");
    QTest::newRow("zero-width space") << QString::fromUtf8("a\xE2\x80\x8B"
                                                           "b");
    QTest::newRow("private use") << QString::fromUtf8("a\xEE\x80\x80"
                                                      "b");
    // One character, U+1F600, but two UTF-16 units in the QString: code that judges unit by unit
    // sees a surrogate pair.
    QTest::newRow("outside the basic plane") << QString::fromUtf8("a\xF0\x9F\x98\x80"
                                                                  "b");
    // These bytes would encode U+D800, which is not valid UTF-8. fromUtf8() puts replacement
    // characters in their place, so no surrogate reaches notify().
    QTest::newRow("lone surrogate from bad utf-8") << QString::fromUtf8("a\xED\xA0\x80"
                                                                        "b");
    QTest::newRow("quote and backslash") << "a\"b\\c";
    QTest::newRow("delete and escape") << "a\x7F"
                                          "b\x1B"
                                          "c";
    QTest::newRow("hex digit after an escape") << "\x01"
                                                  "1f";
}

void TestLogging::printedAsQDebugPrintsThem()
{
    QFETCH(QString, text);
    QStringList events;
    g_messages = &events;
    QtMessageHandler previous = qInstallMessageHandler(collect);
    NotificationCenter::instance()->notify(6, text.toUtf8());
    qInstallMessageHandler(previous);
    g_messages = nullptr;
    // The expected text makes the same trip to UTF-8 and back as the notice, so only the quoting
    // is compared.
    QCOMPARE(events, QStringList{quotedNotice(QString::fromUtf8(text.toUtf8()))});
}

// The console's writer thread takes lines from every thread: each line whole, each thread's
// lines in their order, all of them on the console once flushConsoleLog() returns.
void TestLogging::consoleLinesWholeInOrderFromManyThreads()
{
    QTemporaryFile console;
    QVERIFY(console.open());
    // Text still in the stdio buffer has to leave before descriptor 1 is switched, or it would
    // land in the file and upset the line count.
    std::fflush(stdout);
    const int savedStdout = ::dup(STDOUT_FILENO);
    QVERIFY(savedStdout >= 0);
    QVERIFY(::dup2(console.handle(), STDOUT_FILENO) >= 0);
    QtMessageHandler previous = qInstallMessageHandler(runtimeMessageHandler);

    constexpr int Threads = 4;
    constexpr int Lines = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back(
            [t] {
                // The filler grows from 0 to 96 characters and starts again, so a line cut short
                // or mixed with another shows by its length.
                for (int i = 0; i < Lines; ++i)
                    qDebug().noquote()
                        << QStringLiteral("thread %1 line %2 %3").arg(t).arg(i).arg(QString(i % 97, 'x'));
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Logged after all threads are joined, so it must be the last line.
    qDebug().noquote() << "last";
    flushConsoleLog();

    qInstallMessageHandler(previous);
    // Again before the switch: whatever stdio still holds belongs to the file.
    std::fflush(stdout);
    QVERIFY(::dup2(savedStdout, STDOUT_FILENO) >= 0);
    ::close(savedStdout);

    QFile written(console.fileName());
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = written.readAll().split('\n');
    // 4 * 5000 lines, then "last", then the empty piece that split() leaves after the final line
    // feed: 20002.
    QCOMPARE(lines.size(), Threads * Lines + 2);
    QCOMPARE(lines.at(lines.size() - 2), QByteArray("last"));
    QCOMPARE(lines.last(), QByteArray());
    // The line number due next from each thread. Lines of different threads may mix freely, but
    // within one thread a lost, doubled or swapped line breaks the count.
    std::vector<int> next(Threads, 0);
    for (int i = 0; i < lines.size() - 2; ++i) {
        const QList<QByteArray> words = lines.at(i).split(' ');
        QCOMPARE(words.size(), 5);
        const int t = words.at(1).toInt();
        QVERIFY(t >= 0 && t < Threads);
        QCOMPARE(words.at(3).toInt(), next[size_t(t)]);
        QCOMPARE(words.at(4), QByteArray(next[size_t(t)] % 97, 'x'));
        ++next[size_t(t)];
    }
}

namespace {
// A catalogue that marks every text it translates.
class MarkingCatalogue : public QTranslator
{
public:
    explicit MarkingCatalogue(QString mark) : m_mark(std::move(mark)) {}
    // A QTranslator without a loaded file calls itself empty, and installTranslator() then returns
    // false.
    bool isEmpty() const override { return false; }
    QString translate(const char*, const char* text, const char*, int) const override
    {
        return m_mark + QLatin1String(text);
    }

private:
    QString m_mark;
};
const char* const CachedText = "send port command: port number is %1";
} // namespace

// Answers kept for the log's texts change with the catalogues, in every thread.
void TestLogging::cachedTranslationFollowsTheCatalogues()
{
    // Asked before any translator is installed: if this answer were kept for good, the next
    // comparison would fail.
    QCOMPARE(cachedTranslation("DeviceManager", CachedText), QString::fromLatin1(CachedText));
    MarkingCatalogue first(QStringLiteral("1:"));
    QVERIFY(QCoreApplication::installTranslator(&first));
    QCOMPARE(cachedTranslation("DeviceManager", CachedText), QStringLiteral("1:") + CachedText);
    {
        // The translator installed last is asked first, so its mark replaces "1:" although the
        // first one stays installed.
        MarkingCatalogue second(QStringLiteral("2:"));
        QVERIFY(QCoreApplication::installTranslator(&second));
        QCOMPARE(cachedTranslation("DeviceManager", CachedText), QStringLiteral("2:") + CachedText);
        QString elsewhere;
        // A new thread must see the change too. It is joined at once, so its answer can be read
        // without a lock.
        std::thread([&elsewhere] { elsewhere = cachedTranslation("DeviceManager", CachedText); }).join();
        QCOMPARE(elsewhere, QStringLiteral("2:") + CachedText);
    }
    // The second catalogue went with its object.
    QCOMPARE(cachedTranslation("DeviceManager", CachedText), QStringLiteral("1:") + CachedText);
    QVERIFY(QCoreApplication::removeTranslator(&first));
    QCOMPARE(cachedTranslation("DeviceManager", CachedText), QString::fromLatin1(CachedText));
}

// Gives the tests a QCoreApplication without a GUI, which installTranslator() needs.
QTEST_GUILESS_MAIN(TestLogging)
#include "tst_logging.moc"
