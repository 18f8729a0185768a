/*
 * Checks the Chinese translation catalogs embedded as Qt resources. One test parses the .ts source
 * into a list of entries and looks each one up in the compiled zh_CN.qm, so the two cannot drift
 * apart unnoticed. Another pins exact wordings row by row through the application-wide lookup, and
 * the last provokes a real QFile error to see Qt's own text come out translated. Resources are
 * initialised once before the tests; each test then loads its own QTranslator.
 */
#include "resources/resources.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// One message from the .ts file, holding the lookup key (context and source) and the text expected
// back.
struct Entry
{
    QString context;
    QString source;
    QString translation;
    // Set for messages with plural forms, which must be looked up with a count.
    bool numerus = false;
};

// The finished translations of resources/zh_CN.ts.
QVector<Entry> finishedEntries(const QString& path)
{
    // Stays empty if the file cannot be opened, so the caller checks that the file exists first.
    QVector<Entry> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    QXmlStreamReader xml(&file);
    // These three outlive a loop pass because the reader is a flat stream: a context name applies
    // to every message after it, and an entry is filled over several start elements.
    QString context;
    Entry entry;
    bool finished = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const auto name = xml.name();
        if (name == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (name == QLatin1String("message")) {
            // Starting afresh clears the previous message's translation, which the numerusform
            // branch relies on being empty.
            entry = Entry{context, {}, {}, xml.attributes().value("numerus") == QLatin1String("yes")};
        } else if (name == QLatin1String("source")) {
            entry.source = xml.readElementText();
        } else if (name == QLatin1String("translation")) {
            const auto type = xml.attributes().value("type");
            // Any type attribute, such as "unfinished" or "vanished", excludes the message. This
            // is read before readElementText(), which moves the reader past the start tag.
            finished = type.isEmpty();
            // A plural translation holds child elements, on which readElementText() would raise an
            // error by default. It is left unread here so that later passes reach its numerusform
            // children.
            if (!entry.numerus) {
                entry.translation = xml.readElementText();
                // Empty texts are left out because a failed QTranslator lookup also gives an empty
                // string, and the comparison could not tell the two apart.
                if (finished && !entry.translation.isEmpty())
                    entries.append(entry);
            }
        } else if (name == QLatin1String("numerusform") && entry.translation.isEmpty()) {
            // Keeps the first non-empty form only; once the translation is set, the condition
            // above skips the remaining forms.
            entry.translation = xml.readElementText();
            if (finished && !entry.translation.isEmpty())
                entries.append(entry);
        }
    }
    // The loop also ends on malformed XML. The entries gathered up to that point are still
    // returned, with a warning.
    if (xml.hasError())
        qWarning() << path << xml.errorString();
    return entries;
}

} // namespace

class TestResources : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this slot once before the test functions, so the ":/" paths are looked up only
    // after initialisation.
    void initTestCase() { initResources(); }

    void ownCatalogMatchesSource()
    {
        QVERIFY(QFile::exists(":/zh_CN.qm"));
        QTranslator translator;
        QVERIFY(translator.load(":/zh_CN.qm"));

        const QString tsPath = QStringLiteral(YV_SOURCE_DIR "/resources/zh_CN.ts");
        QVERIFY(QFile::exists(tsPath));
        for (const Entry& e : finishedEntries(tsPath)) {
            const QByteArray context = e.context.toUtf8();
            const QByteArray source = e.source.toUtf8();
            // Chinese has a single plural form, so a count of 1 selects the same text as any
            // other. Plain messages use the default, which means no count.
            const QString got = e.numerus ? translator.translate(context, source, nullptr, 1)
                                          : translator.translate(context, source);
            // The four-argument arg() substitutes in one pass. Chained calls would also replace a
            // "%1" that is part of a message, as in "File %1 not exist".
            QVERIFY2(got == e.translation,
                     qPrintable(QString("%1: \"%2\" -> \"%3\", want \"%4\"")
                                    .arg(e.context, e.source, got, e.translation)));
        }
    }

    // Translations whose exact wording matters: a built-in's translated name is a
    // second name that programs written in Chinese call it by, and the compiler's
    // messages keep one wording and spacing across all its phases.
    void ownCatalogFixedWording_data()
    {
        QTest::addColumn<QByteArray>("context");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("chinese");
        // The context is part of the row name because the same source occurs under several
        // contexts, for example "Error occured at line %1: %2." in both QObject and AST. The
        // source is the lookup key and must match the catalog character for character.
        const auto row = [](const char* context, const char* source, const char* chinese) {
            QTest::addRow("%s: %s", context, source)
                << QByteArray(context) << QByteArray(source) << QString::fromUtf8(chinese);
        };
        row("QObject", "Programming language compiler for master device of central controller.",
            "中控主机编程语言编译器。");
        row("QObject", "Source file full path.", "源文件完整路径。");
        row("QObject", "only preprocess file", "仅预处理文件");
        row("QObject", "Build with source code", "生成源文件");
        row("QObject", "password", "密码");
        row("QObject", "Build source with password", "源文件启用密码");
        row("QObject", "No file to compile.", "没有要编译的文件。");
        row("QObject", "File %1 not exist", "文件%1不存在");
        row("QObject", "Failed to open file %1.", "无法打开文件%1.");
        row("QObject", "unterminated comment", "未终止的注释");
        row("QObject", "Unterminated string", "字符串未终止");
        row("QObject", "Failed to open %1.", "无法打开%1。");
        row("QObject", "Error occured at line %1: %2.", "第%1行发生错误：%2。");
        // The numbered markers let the Chinese text put the file (%2) before the line (%1) while
        // callers pass arguments in the English order.
        row("QObject", "Error occured at line %1 in file %2: %3.", "文件%2中第%1行发生错误：%3。");
        row("QObject", "Warning at line %1: %2.", "行%1有警告: %2。");
        row("QObject", "Failed to create temporary file.", "无法创建临时文件。");
        row("AST", "Failed to find function %1", "无法找到函数%1");
        row("AST", "Failed to find call %1", "无法找到调用%1");
        row("AST", "Error occured at line %1: %2.", "第%1行发生错误：%2。");
        row("AST", "Error occured at line %1 in file %2: %3.", "文件%2中第%1行发生错误：%3。");
        row("Preprocesser", "Failed to read line %1", "无法读取行%1");
        row("Preprocesser", "Failed to read line %1 in file %2.", "无法读取文件%2中的行%1。");
        row("Preprocesser", "Unterminated comment at line %1.", "行%1处注释未终止。");
        row("Preprocesser", "Unterminated comment in file %1 at line %2.", "文件%1中在行%2处注释未终止。");
        row("Preprocesser", "Unfinished preprocessor conditions", "预处理条件未终止");
        row("Preprocesser", "Wrong directive at line %1.", "行%1处指令有误。");
        row("Preprocesser", "Wrong directive at line %1 in file %2.", "文件%2中行%1处指令有误。");
        row("Preprocesser", "Wrong define directive at line %1.", "行%1处define指令有误。");
        row("Preprocesser", "Wrong define directive at line %1 in file %2.",
            "文件%2中行%1处define指令有误。");
        row("Preprocesser", "Wrong disable_warning directive at line %1.", "行%1处disable_warning指令有误。");
        row("Preprocesser", "Wrong disable_warning directive at line %1 in file %2.",
            "文件%2中行%1处disable_warning指令有误。");
        row("Preprocesser", "Wrong else directive at line %1.", "行%1处else指令有误。");
        row("Preprocesser", "Wrong else directive at line %1 in file %2.", "文件%2中行%1处else指令有误。");
        row("Preprocesser", "Wrong end_if directive at line %1.", "行%1处end_if指令有误。");
        row("Preprocesser", "Wrong end_if directive at line %1 in file %2.",
            "文件%2中行%1处end_if指令有误。");
        row("Preprocesser", "WARNING at line %1: %2", "行%1有警告: %2");
        row("Preprocesser", "WARNING at line %1 in file %2: %3", "文件%2中行%1有警告: %3");
        row("Preprocesser", "Pre-processor syntax error at line %1", "行%1处预处理语法错误");
        row("Preprocesser", "Wrong #include directive at line %1.", "行%1处#include指令有误。");
        row("Preprocesser", "Wrong #include directive at line %1 in file %2.",
            "文件%2中行%1处#include指令有误。");
        row("Preprocesser", "Failed to open include file %1.", "无法打开包含文件%1。");
        row("Preprocesser", "Failed to open include file %1 in file %2.", "文件%2中无法打开包含文件%1。");
        // From here on each built-in has a context of its own, with its English name as the source
        // text.
        row("CombineDeviceFunc", "combine_devices", "绑定设备");
        row("CompareStringFunc", "compare_string", "字符串比较");
        row("DoPushFunc", "do_push", "按压");
        row("FindStringFunc", "find_string", "字符串查找");
        row("IpClientCloseFunc", "ip_client_close", "关闭客户端");
        row("IpServerOpenFunc", "ip_server_open", "打开服务器");
        row("LengthArrayFunc", "length_array", "数组长度");
        row("LengthStringFunc", "length_string", "字符串长度");
        row("LowerStringFunc", "lower_string", "小写字符串");
        row("MaxValueFunc", "max_value", "最大值");
        row("MinValueFunc", "min_value", "最小值");
        row("RebootFunc", "reboot", "重启");
        row("UncombineDeviceFunc", "uncombine_devices", "解绑设备");
        row("UpperStringFunc", "upper_string", "大写字符串");
    }

    void ownCatalogFixedWording()
    {
        QFETCH(QByteArray, context);
        QFETCH(QByteArray, source);
        QFETCH(QString, chinese);

        QTranslator translator;
        QVERIFY(translator.load(":/zh_CN.qm"));
        QVERIFY(QCoreApplication::installTranslator(&translator));
        // Unlike QTranslator::translate(), this returns the source text when nothing is found, so
        // a missing entry shows up as English in the comparison.
        const QString got = QCoreApplication::translate(context.constData(), source.constData());
        // Removed before comparing, since QCOMPARE returns from the function on a mismatch.
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(got, chinese);
    }

    void qtCatalogTranslatesQtErrors()
    {
#ifndef YV_HAVE_QT_CATALOG
        // A build without Qt's catalog must not embed one either; only then is the test skipped.
        QVERIFY(!QFile::exists(":/qt_zh_CN.qm"));
        QSKIP("Qt's zh_CN catalog was not available at build time");
#else
        QTranslator translator;
        QVERIFY(translator.load(":/qt_zh_CN.qm"));
        // Must precede the copy below, because QFile translates its message at the moment the
        // error is set.
        QVERIFY(QCoreApplication::installTranslator(&translator));

        // Qt's own error texts now come out in Chinese.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString from = dir.filePath("from"), to = dir.filePath("to");
        // Both files are created, and closed as f leaves scope, so that the copy fails on an
        // existing destination: QFile::copy() does not overwrite.
        for (const QString& path : {from, to}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QFile source(from);
        QVERIFY(!source.copy(to));
        const QString english = QStringLiteral("Destination file exists");
        // Without this check the next comparison could pass with English on both sides, as
        // translate() falls back to the source text.
        QVERIFY2(!source.errorString().isEmpty() && source.errorString() != english,
                 qPrintable(source.errorString()));
        QCOMPARE(source.errorString(), QCoreApplication::translate("QFile", "Destination file exists"));
        QCoreApplication::removeTranslator(&translator);
#endif
    }
};

QTEST_GUILESS_MAIN(TestResources)
#include "tst_resources.moc"
