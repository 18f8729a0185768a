// Unpacking uploaded web packages: what lands in the web folder, empty packages, and packages
// refused whole, those that unpack to too much or find no room on the disk among them.

#include "link/webpackage.h"
#include "tests/common/zipwriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>

Q_DECLARE_METATYPE(QVector<ZipEntry>)

namespace {
constexpr qint64 NoLimit = 1024 * 1024 * 1024;

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every path under `root`, relative, sorted; links shown as "name -> target".
QStringList tree(const QString& root)
{
    QStringList paths;
    // Hidden and System also bring in dot files and broken links. Links to folders are listed but
    // not entered, as FollowSymlinks is not set.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QString line = QDir(root).relativeFilePath(path);
        if (it.fileInfo().isSymLink())
            line += " -> " + it.fileInfo().symLinkTarget();
        paths << line;
    }
    // QDirIterator promises no order, and the callers compare whole lists.
    paths.sort();
    return paths;
}
} // namespace

class TestWebPackage : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void unpacksAndReplaces();
    void emptyPackage();
    void refusedPackageLeavesEverything_data();
    void refusedPackageLeavesEverything();
    void roomCountedBeforeWriting_data();
    void roomCountedBeforeWriting();

private:
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_web;
    QString m_zip;
};

// Runs before every test function and every data row, so each starts with the same two old pages
// and may change the folder freely.
void TestWebPackage::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    // The data folder is a level below the root, so that ".." of the web folder's parent is
    // still watched.
    m_web = m_root->filePath("data/web");
    m_zip = m_root->filePath("data/web.zip");
    QVERIFY(writeFile(m_web + "/old.html", "old"));
    QVERIFY(writeFile(m_web + "/index.html", "old index"));
}

void TestWebPackage::unpacksAndReplaces()
{
    // Besides a name that already exists and a folder entry with a file in it, there is a
    // backslash name whose folder has no entry and must be made from the path.
    QVERIFY(writeZip(
        m_zip,
        {{"index.html", "new index"}, {"css/", {}}, {"css/site.css", "body{}"}, {"img\\logo.txt", "logo"}}));
    QString error;
    // Added to the old files: same names overwritten, the rest kept.
    QVERIFY2(unpackWebPackage(m_zip, m_web, false, NoLimit, &error), qPrintable(error));
    QCOMPARE(tree(m_web),
             QStringList({"css", "css/site.css", "img", "img/logo.txt", "index.html", "old.html"}));
    QCOMPARE(readFile(m_web + "/index.html"), QByteArray("new index"));
    QCOMPARE(readFile(m_web + "/old.html"), QByteArray("old"));
    // Replacing: only the package's files remain; nothing is left beside the folder.
    QVERIFY2(unpackWebPackage(m_zip, m_web, true, NoLimit, &error), qPrintable(error));
    QCOMPARE(tree(m_web), QStringList({"css", "css/site.css", "img", "img/logo.txt", "index.html"}));
    QCOMPARE(QDir(m_root->filePath("data")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList({"web", "web.zip"}));
    // Without an old folder: nothing is left beside the new one either.
    QVERIFY(QDir(m_web).removeRecursively());
    QVERIFY2(unpackWebPackage(m_zip, m_web, false, NoLimit, &error), qPrintable(error));
    QCOMPARE(readFile(m_web + "/css/site.css"), QByteArray("body{}"));
    // Hidden names are listed too, so a dot-named leftover would also fail here.
    QCOMPARE(QDir(m_root->filePath("data")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList({"web", "web.zip"}));
}

void TestWebPackage::emptyPackage()
{
    // An empty package is valid: added, it changes nothing; replacing, it empties the folder.
    QVERIFY(writeZip(m_zip, {}));
    QString error;
    QVERIFY2(unpackWebPackage(m_zip, m_web, false, NoLimit, &error), qPrintable(error));
    QCOMPARE(tree(m_web), QStringList({"index.html", "old.html"}));
    QVERIFY2(unpackWebPackage(m_zip, m_web, true, NoLimit, &error), qPrintable(error));
    // tree() gives an empty list for a missing folder as well, so the folder's existence is
    // checked on its own.
    QVERIFY(QFileInfo(m_web).isDir());
    QCOMPARE(tree(m_web), QStringList());
}

// Each row gives a package, its size limit and the exact error text. The harmless entry comes
// before the bad one in some rows and after it in others.
void TestWebPackage::refusedPackageLeavesEverything_data()
{
    QTest::addColumn<QVector<ZipEntry>>("entries");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("reason");
    const ZipEntry good{"index.html", "new"};
    const QString outside = "Entry outside the web folder: ";
    QTest::newRow("parent") << QVector<ZipEntry>{good, {"../x", "x"}} << NoLimit << outside + "../x";
    // Two levels down and three up, so the path ends at ../x although it starts inside the folder.
    QTest::newRow("deeper parent") << QVector<ZipEntry>{{"a/b/../../../x", "x"}, good} << NoLimit
                                   << outside + "a/b/../../../x";
    // Backslashes count as separators here too: one level down, two up. The reason quotes the name
    // as it is stored in the package.
    QTest::newRow("backslash parent")
        << QVector<ZipEntry>{good, {"a\\..\\..\\x", "x"}} << NoLimit << outside + "a\\..\\..\\x";
    QTest::newRow("absolute") << QVector<ZipEntry>{good, {"/tmp/yv-web-absolute-x", "x"}} << NoLimit
                              << outside + "/tmp/yv-web-absolute-x";
    QTest::newRow("drive") << QVector<ZipEntry>{good, {"C:/x", "x"}} << NoLimit << outside + "C:/x";
    QTest::newRow("symlink out") << QVector<ZipEntry>{good, {"link", "/etc", true}} << NoLimit
                                 << "Symbolic link in the package: link";
    // The target would stay within the web folder, yet the link is refused: what counts is the
    // kind of entry, not where it points.
    QTest::newRow("symlink inside") << QVector<ZipEntry>{{"link", "index.html", true}, good} << NoLimit
                                    << "Symbolic link in the package: link";
    QTest::newRow("parent folder") << QVector<ZipEntry>{good, {"../", {}}} << NoLimit << outside + "../";
    // A few KiB of package that unpacks to MiBs, with the limit below that.
    const QByteArray zeros(3 * 1024 * 1024, '\0');
    QTest::newRow("one entry past the limit")
        << QVector<ZipEntry>{good, {"zeros.bin", zeros}} << qint64(1024 * 1024) << "Damaged package";
    // Each 3 MiB file fits the 5 MiB limit, but together they make 6 MiB, so the limit has to
    // apply to the sum.
    QTest::newRow("entries together past the limit")
        << QVector<ZipEntry>{{"a.bin", zeros}, {"b.bin", zeros}, good} << qint64(5 * 1024 * 1024)
        << "Damaged package";
}

void TestWebPackage::refusedPackageLeavesEverything()
{
    QFETCH(QVector<ZipEntry>, entries);
    QFETCH(qint64, limit);
    QFETCH(QString, reason);
    QVERIFY(writeZip(m_zip, entries));
    // Taken after the package is written and from the temporary root, so the list holds web.zip
    // and would show a file that escaped into a parent folder.
    const QStringList before = tree(m_root->path());
    for (bool replace : {false, true}) {
        QString error;
        QVERIFY(!unpackWebPackage(m_zip, m_web, replace, limit, &error));
        QCOMPARE(error, reason);
        QCOMPARE(tree(m_root->path()), before);
        // The tree compares names only; the contents show whether the harmless entry overwrote the
        // old page.
        QCOMPARE(readFile(m_web + "/index.html"), QByteArray("old index"));
    }
    // This path is outside the watched root, so it needs a check of its own.
    QVERIFY(!QFile::exists("/tmp/yv-web-absolute-x"));
}

void TestWebPackage::roomCountedBeforeWriting_data()
{
    QTest::addColumn<bool>("replace");
    QTest::addColumn<int>("diskMiB");
    QTest::addColumn<bool>("accepted");
    // 20 MiB of old pages, a 1 KiB package, and 32 MiB the disk keeps free: a package added to
    // the old pages needs room for their copy too.
    QTest::newRow("added, room for the copy") << false << 100 << true;
    // 68 MiB less 20 of old pages and 32 kept free leaves about 16, too little for a 20 MiB copy
    // but plenty for 1 KiB when replacing. At 100 MiB about 48 remain.
    QTest::newRow("added, no room for the copy") << false << 68 << false;
    QTest::newRow("replacing: nothing copied") << true << 68 << true;
}

void TestWebPackage::roomCountedBeforeWriting()
{
    QFETCH(bool, replace);
    QFETCH(int, diskMiB);
    QFETCH(bool, accepted);
    const QByteArray disk = QFile::encodeName(m_root->filePath("disk"));
    QVERIFY(QDir().mkpath(disk));
    const QByteArray size = "size=" + QByteArray::number(diskMiB) + "m";
    // Once mounted, the folder is a disk of diskMiB, so the old pages must be written after this.
    if (::mount("tmpfs", disk.constData(), "tmpfs", 0, size.constData()) != 0)
        QSKIP("a small disk needs root in a mount namespace of its own");
    // Failed checks return early, so the guard unmounts on every way out, before the temporary
    // folder is deleted. MNT_DETACH works even while the disk is in use.
    const auto unmount = qScopeGuard([&disk] { ::umount2(disk.constData(), MNT_DETACH); });
    const QString web = QFile::decodeName(disk) + "/web";
    QVERIFY(writeFile(web + "/index.html", "old index"));
    QVERIFY(writeFile(web + "/media.bin", QByteArray(20 * 1024 * 1024, 'm')));
    const QByteArray page(1024, 'n');
    // The package stays in the data folder, off the small disk, and takes none of its room.
    QVERIFY(writeZip(m_zip, {{"index.html", page}}));
    const qint64 free = QStorageInfo(web).bytesAvailable();

    QString error;
    QCOMPARE(unpackWebPackage(m_zip, web, replace, NoLimit, &error), accepted);
    QCOMPARE(readFile(web + "/index.html"), accepted ? page : QByteArray("old index"));
    if (accepted) {
        QCOMPARE(QFile::exists(web + "/media.bin"), !replace);
        return;
    }
    QVERIFY2(error.startsWith("No room on the disk for the package"), qPrintable(error));
    QCOMPARE(tree(QFile::decodeName(disk)), QStringList({"web", "web/index.html", "web/media.bin"}));
    // Free space equal to that measured before the call shows that no partly written data was left
    // on the disk.
    QCOMPARE(QStorageInfo(web).bytesAvailable(), free);
}

QTEST_GUILESS_MAIN(TestWebPackage)
#include "tst_webpackage.moc"
