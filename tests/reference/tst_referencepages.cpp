// The language reference as the viewer carries it: the topic file holds the categories, topics
// and page names in their order, every page has the common layout, and the example of every
// page is, character for character, a marked block of a source under reference/examples that
// ycc compiles without a single message.

#include "resources/reference/referenceresources.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

namespace {

// The directory macro is joined to the rest as adjacent string literals at compile time. The
// examples are read from the source tree, while the pages come from the resources.
const QString examplesDir = QStringLiteral(YV_SOURCE_DIR "/reference/examples");

// One expected category. The two lists run in parallel, topic i opening page i: in the third
// category the title at index 4 is the if statement and the page at index 4 is \"if\". Inserting
// into one list without the other shifts every pair after it.
struct Category
{
    QString title;
    QStringList topics;
    QStringList pages;
};

// The reference as it is meant to be: 7 categories, 49 topics.
const QList<Category> expectedTree = {
    {QStringLiteral("说明"),
     {QStringLiteral("介绍"), QStringLiteral("设备"), QStringLiteral("编程概述")},
     {"intro", "device", "main"}},
    {QStringLiteral("程序段"),
     {"DEFINE_DEVICE", "DEFINE_COMBINE", "DEFINE_CONSTANT", "DEFINE_VARIABLE", "DEFINE_MUTUALLY_EXCLUSIVE",
      "DEFINE_START", "DEFINE_EVENT", "DEFINE_PROGRAM"},
     {"devdef", "combinedef", "constdef", "vardef", "excldef", "startdef", "evtdef", "programdef"}},
    {QStringLiteral("初级编程"),
     {QStringLiteral("注释"), QStringLiteral("ASCII和HEX编码"), QStringLiteral("数据类型"),
      QStringLiteral("基本执行结构"), QStringLiteral("if语句"), QStringLiteral("for语句"),
      QStringLiteral("while语句"), QStringLiteral("on/off语句"), QStringLiteral("send_string语句"),
      QStringLiteral("send_command语句"), QStringLiteral("函数调用"), QStringLiteral("wait语句"),
      QStringLiteral("cancel_wait语句"), QStringLiteral("常用逻辑判断和数值计算")},
     {"comment", "encoding", "datastruct", "basicstruct", "if", "for", "while", "onoff", "sendstring",
      "sendcommand", "funcall", "wait", "cancelwait", "logic"}},
    {QStringLiteral("编程进阶"),
     {QStringLiteral("数组"), QStringLiteral("临时变量"), QStringLiteral("自定义函数"),
      QStringLiteral("自定义call"), QStringLiteral("字符串函数"), QStringLiteral("pulse语句"),
      QStringLiteral("to语句"), "LEVEL_EVENT", QStringLiteral("break, continue语句"),
      QStringLiteral("定时控制")},
     {"array", "temp", "customfun", "customcall", "str", "pulse", "to", "levelevent", "break", "time"}},
    {QStringLiteral("高级编程"),
     {QStringLiteral("switch语句"), QStringLiteral("select语句"), QStringLiteral("时间线"),
      QStringLiteral("get_last函数"), QStringLiteral("自定义类型")},
     {"switch", "select", "timeline", "getlast", "customtype"}},
    {QStringLiteral("编程示例"),
     {QStringLiteral("电源时序器"), QStringLiteral("投影机"), QStringLiteral("网络客户端"),
      QStringLiteral("网络服务器"), QStringLiteral("矩阵"), QStringLiteral("音量拉条"),
      QStringLiteral("DVD或电视机")},
     {"power", "proj", "networkclient", "networkserver", "matrix", "vol", "dvd"}},
    {QStringLiteral("附录"),
     {QStringLiteral("串口接线"), QStringLiteral("iPad/iPhone常见问题")},
     {"serial", "ipad"}},
};

// Flattens the categories into one list in tree order. A fresh list is built on each call, so
// callers may sort it or remove entries without touching expectedTree.
QStringList expectedPages()
{
    QStringList pages;
    for (const Category& category : expectedTree)
        pages += category.pages;
    return pages;
}

// A file that cannot be opened gives an empty string, the same as an empty file, so the caller has
// to judge whether empty is acceptable. Line ends are kept as stored, which matters to the marker
// search and the exact comparison of examples.
QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// The marked blocks of one source: the lines between "// example: <page>" and
// "// end of example", joined by line feeds.
QMap<QString, QString> exampleBlocks(const QString& source, QString* fault)
{
    // The marker must fill the whole line: an indented one, or one followed by a carriage return,
    // counts as ordinary text. \"// example: cancelwait\" captures \"cancelwait\".
    static const QRegularExpression start(QStringLiteral("^// example: (\\w+)$"));
    QMap<QString, QString> blocks;
    // An empty name means the scan is outside a block; this is the state the branches below turn
    // on.
    QString name;
    QStringList lines;
    for (const QString& line : source.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = start.match(line);
        if (match.hasMatch()) {
            // A fault does not stop the scan, and a later one replaces an earlier one. The string
            // is written on faults alone, so the caller must pass it in empty.
            if (!name.isEmpty())
                *fault = QStringLiteral("example %1 starts inside %2").arg(match.captured(1), name);
            name = match.captured(1);
            lines.clear();
        } else if (line == QLatin1String("// end of example")) {
            if (name.isEmpty() || blocks.contains(name))
                *fault = QStringLiteral("stray or repeated end of example %1").arg(name);
            // The join puts a line feed between lines but none after the last: lines a and b
            // become \"a\\nb\". The page's example must therefore end without a line break before
            // its closing tag.
            blocks.insert(name, lines.join(QLatin1Char('\n')));
            name.clear();
        } else if (!name.isEmpty()) {
            lines << line;
        }
    }
    // Catches a block still open at the end of the source, which was not inserted into the map.
    if (!name.isEmpty())
        *fault = QStringLiteral("example %1 has no end").arg(name);
    return blocks;
}

// Turns the five listed entities back into characters and leaves others as they stand. The
// ampersand comes last on purpose: \"&amp;lt;\" must end as the text \"&lt;\", whereas replacing
// it first would go on to make \"<\" of it.
QString htmlUnescaped(QString text)
{
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

} // namespace

// expectedTree is the common yardstick: the topic file, the pages and the marked example blocks
// are compared with it. A new topic therefore needs an entry there, the same entry in the topic
// file, a page, a block in an example source and a new total.
class TestReferencePages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initReferenceResources(); }

    void topicFileIsTheReferenceTree()
    {
        QFile file(QStringLiteral(":/tree.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        // Checked before the content, because a file that fails to parse gives an empty document
        // and would otherwise show up merely as a wrong count.
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QJsonArray categories = document.array();
        // Ends the test on a mismatch, which keeps expectedTree.at(i) in the loop within range.
        QCOMPARE(categories.size(), expectedTree.size());
        for (int i = 0; i < categories.size(); ++i) {
            const QJsonObject category = categories.at(i).toObject();
            QCOMPARE(category.value("category").toString(), expectedTree.at(i).title);
            // The comparison covers order as well as content. A missing key turns into an empty
            // list and so fails against the expected titles.
            QCOMPARE(category.value("funcs").toVariant().toStringList(), expectedTree.at(i).topics);
            QCOMPARE(category.value("files").toVariant().toStringList(), expectedTree.at(i).pages);
        }
        // The categories hold 3 + 8 + 14 + 10 + 5 + 7 + 2 = 49 pages. removeDuplicates returns how
        // many entries it took out, so 0 means no page name occurs twice; the example blocks are
        // keyed by page name and rely on that.
        QCOMPARE(expectedPages().size(), 49);
        QCOMPARE(expectedPages().removeDuplicates(), 0);
    }

    // Every example source compiles with ycc without an error or a warning.
    void examplesCompile()
    {
        const QStringList sources =
            QDir(examplesDir).entryList({QStringLiteral("*.yts")}, QDir::Files, QDir::Name);
        // With no sources found the loop would not run at all and the test would pass without
        // compiling anything.
        QVERIFY(!sources.isEmpty());
        for (const QString& name : sources) {
            // A new folder for each source keeps compiler output out of the source tree and rules
            // out finding an object file left by another example.
            QTemporaryDir folder;
            QVERIFY(folder.isValid());
            QVERIFY(QFile::copy(examplesDir + QLatin1Char('/') + name, folder.filePath(name)));
            QProcess ycc;
            // The source is passed by bare name, so it is resolved against this folder, where the
            // object file is looked for afterwards.
            ycc.setWorkingDirectory(folder.path());
            ycc.start(QStringLiteral(YCC_PATH), {name});
            // Also false when the program could not be started, not just after the 60 seconds have
            // passed.
            QVERIFY2(ycc.waitForFinished(60000), qPrintable(name));
            const QByteArray output = ycc.readAllStandardOutput() + ycc.readAllStandardError();
            // The exit code has no meaning after a crash, so the kind of exit is tested first. The
            // output goes into the failure message.
            QVERIFY2(ycc.exitStatus() == QProcess::NormalExit && ycc.exitCode() == 0,
                     qPrintable(name + QLatin1String(": ") + QString::fromLocal8Bit(output)));
            // A warning may leave the exit code at 0, so blank output on both channels is required
            // as well.
            QVERIFY2(output.trimmed().isEmpty(),
                     qPrintable(name + QLatin1String(": ") + QString::fromLocal8Bit(output)));
            QVERIFY(
                QFile::exists(folder.filePath(QFileInfo(name).completeBaseName() + QLatin1String(".yobj"))));
        }
    }

    void pagesShowTheirCompiledExample()
    {
        QMap<QString, QString> blocks;
        const QStringList sources =
            QDir(examplesDir).entryList({QStringLiteral("*.yts")}, QDir::Files, QDir::Name);
        for (const QString& name : sources) {
            QString fault;
            const QMap<QString, QString> own =
                exampleBlocks(readText(examplesDir + QLatin1Char('/') + name), &fault);
            QVERIFY2(fault.isEmpty(), qPrintable(name + QLatin1String(": ") + fault));
            for (auto it = own.cbegin(); it != own.cend(); ++it) {
                // exampleBlocks notices a repeated name within one source; this check covers the
                // same name in two sources, where the later insert would replace the earlier
                // block.
                QVERIFY2(!blocks.contains(it.key()), qPrintable(it.key()));
                blocks.insert(it.key(), it.value());
            }
        }
        QStringList pages = expectedPages();
        QStringList blockNames = blocks.keys();
        pages.sort();
        blockNames.sort();
        // Both lists are sorted, so the comparison works in both directions: a page without a
        // block fails, and so does a block without a page.
        QCOMPARE(blockNames, pages);

        // The lazy quantifier ends a match at the nearest closing tag, so two examples would count
        // as two. The option lets the dot cross line breaks, without which no example of several
        // lines would match.
        static const QRegularExpression pre(QStringLiteral("<pre>(.*?)</pre>"),
                                            QRegularExpression::DotMatchesEverythingOption);
        for (const QString& page : expectedPages()) {
            const QString html = readText(QStringLiteral(":/files/%1.html").arg(page));
            QVERIFY2(!html.isEmpty(), qPrintable(page));
            QList<QString> examples;
            auto matches = pre.globalMatch(html);
            while (matches.hasNext())
                examples << htmlUnescaped(matches.next().captured(1));
            // Requires one example per page and ends the test otherwise, so first() below is not
            // called on an empty list.
            QCOMPARE(examples.size(), 1);
            QVERIFY2(examples.first() == blocks.value(page),
                     qPrintable(page + QLatin1String(":\n") + examples.first() +
                                QLatin1String("\n--- source:\n") + blocks.value(page)));
        }
    }

    void pagesShareTheirLayout()
    {
        QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
        for (const QString& page : expectedPages()) {
            QFile file(QStringLiteral(":/files/%1.html").arg(page));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            // The state object counts byte sequences that are not valid UTF-8. A plain conversion
            // would put replacement characters in their place and give no sign of it.
            QTextCodec::ConverterState state;
            const QString html = utf8->toUnicode(bytes.constData(), bytes.size(), &state);
            QVERIFY2(state.invalidChars == 0, qPrintable(page));
            QVERIFY2(html.contains(QLatin1String("<meta charset=\"utf-8\">")), qPrintable(page));
            QCOMPARE(html.count(QLatin1String("<h1>")), 1);
            QVERIFY2(html.contains(QLatin1String("font-size: 12pt")), qPrintable(page));
            // These two pages follow another layout: the line height stands on the body and there
            // is no style rule for pre, although they too carry an example.
            const bool plain = page == QLatin1String("intro") || page == QLatin1String("main");
            // The [^}]* keeps the match inside the body's own braces, so the same line height in a
            // later rule, such as the one for p, does not count.
            const bool bodyLineHeight =
                html.contains(QRegularExpression(QStringLiteral("body \\{[^}]*line-height: 30px")));
            // Comparing with the flag tests both directions: a plain page must have the setting
            // and the others must not.
            QCOMPARE(bodyLineHeight, plain);
            QCOMPARE(html.contains(QLatin1String("pre {")), !plain);
            if (!plain) {
                // The rules are looked up as literal text, so a change of spacing or letter case
                // in a page's style fails here even if it would display the same.
                for (const char* rule :
                     {"p { line-height: 30px; }", "border: 1px solid #C0C0C0", "border-radius: 4px",
                      "background-color: #FFFFE0", "padding: 10px", "font-size: 13pt"})
                    QVERIFY2(html.contains(QLatin1String(rule)),
                             qPrintable(page + QLatin1String(": ") + rule));
            }
        }
    }

    void imagesAreWhereThePagesShowThem()
    {
        const QList<QPair<QString, QStringList>> shown = {
            {"intro", {"1", "2"}}, {"power", {"3"}}, {"proj", {"4"}}, {"matrix", {"5"}}, {"vol", {"6"}}};
        for (const auto& entry : shown) {
            const QString html = readText(QStringLiteral(":/files/%1.html").arg(entry.first));
            for (const QString& number : entry.second) {
                // The page has to name the image by its full resource path, for example
                // src=\":/files/3.png\" in the power page. The same path is then loaded, so a
                // resource that is missing or cannot be decoded fails too.
                const QString path = QStringLiteral(":/files/%1.png").arg(number);
                QVERIFY2(html.contains(QStringLiteral("src=\"%1\"").arg(path)), qPrintable(entry.first));
                QVERIFY2(!QImage(path).isNull(), qPrintable(path));
            }
        }
        const QString intro = readText(QStringLiteral(":/files/intro.html"));
        QVERIFY(intro.contains(QLatin1String("VK ZOREL")) && intro.contains(QLatin1String("VK TIVEN")));
        for (const char* icon : {":/icon.png", ":/search.png", ":/clear.png"})
            QVERIFY2(!QImage(QLatin1String(icon)).isNull(), icon);
    }
};

// A QCoreApplication is enough here: files, processes and QImage work without a window system, so
// no platform plugin is needed.
QTEST_GUILESS_MAIN(TestReferencePages)
#include "tst_referencepages.moc"
