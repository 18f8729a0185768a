#include "resources/resources.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

struct Entry
{
    QString context;
    QString source;
    QString translation;
    bool numerus = false;
};

// The finished translations of resources/zh_CN.ts.
QVector<Entry> finishedEntries(const QString& path)
{
    QVector<Entry> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    QXmlStreamReader xml(&file);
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
            entry = Entry{context, {}, {}, xml.attributes().value("numerus") == QLatin1String("yes")};
        } else if (name == QLatin1String("source")) {
            entry.source = xml.readElementText();
        } else if (name == QLatin1String("translation")) {
            const auto type = xml.attributes().value("type");
            finished = type.isEmpty();
            if (!entry.numerus) {
                entry.translation = xml.readElementText();
                if (finished && !entry.translation.isEmpty())
                    entries.append(entry);
            }
        } else if (name == QLatin1String("numerusform") && entry.translation.isEmpty()) {
            entry.translation = xml.readElementText();
            if (finished && !entry.translation.isEmpty())
                entries.append(entry);
        }
    }
    if (xml.hasError())
        qWarning() << path << xml.errorString();
    return entries;
}

} // namespace

class TestResources : public QObject
{
    Q_OBJECT

private slots:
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
            const QString got = e.numerus ? translator.translate(context, source, nullptr, 1)
                                          : translator.translate(context, source);
            QVERIFY2(got == e.translation,
                     qPrintable(QString("%1: \"%2\" -> \"%3\", want \"%4\"")
                                    .arg(e.context, e.source, got, e.translation)));
        }
    }

    void qtCatalogTranslatesQtErrors()
    {
#ifndef YV_HAVE_QT_CATALOG
        QVERIFY(!QFile::exists(":/qt_zh_CN.qm"));
        QSKIP("Qt's zh_CN catalog was not available at build time");
#else
        QTranslator translator;
        QVERIFY(translator.load(":/qt_zh_CN.qm"));
        QVERIFY(QCoreApplication::installTranslator(&translator));

        // Qt's own error texts now come out in Chinese.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString from = dir.filePath("from"), to = dir.filePath("to");
        for (const QString& path : {from, to}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QFile source(from);
        QVERIFY(!source.copy(to));
        const QString english = QStringLiteral("Destination file exists");
        QVERIFY2(!source.errorString().isEmpty() && source.errorString() != english,
                 qPrintable(source.errorString()));
        QCOMPARE(source.errorString(), QCoreApplication::translate("QFile", "Destination file exists"));
        QCoreApplication::removeTranslator(&translator);
#endif
    }
};

QTEST_GUILESS_MAIN(TestResources)
#include "tst_resources.moc"
