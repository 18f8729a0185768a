// The source archive of ycc -s, read back by the zip library and by Info-ZIP's unzip: which
// files go in, how they are stored and encrypted, and the failures that must not pass as success.

#include "compileroutput.h"
#include "resources/resources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>

namespace {

const QByteArray Include = "DEFINE_VARIABLE\nINTEGER X = 1\n";
const QByteArray Program = "PROGRAM_NAME = 'Plant'\n#include 'inc.yti'\nDEFINE_PROGRAM\nX = 2\n";

struct Entry
{
    QString name;
    int method = -1;
    bool encrypted = false;
};

// The entries of an archive in the order they were written.
QVector<Entry> entriesOf(const QString& path)
{
    QVector<Entry> entries;
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdUnzip))
        return entries;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info))
            return {};
        entries.append({info.name, info.method, (info.flags & 1) != 0});
    }
    return entries;
}

// One entry's bytes as the zip library decrypts and inflates them; empty and failed when the
// entry does not open or its CRC does not match.
bool readEntry(const QString& path, const QString& name, const QByteArray& password, QByteArray* data)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdUnzip) || !zip.setCurrentFile(name))
        return false;
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::ReadOnly, nullptr, nullptr, false,
                   password.isEmpty() ? nullptr : password.constData()))
        return false;
    *data = file.readAll();
    file.close();
    return file.getZipError() == 0;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestSourceArchive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void packsTheFolderSources();
    void encryption_data();
    void encryption();
    void sourceThatIsNoSource();
    void includesOutsideTheFolder();
    void archiveCannotBeWritten_data();
    void archiveCannotBeWritten();
    void unreadableSourceFailsTheRun();

private:
    Outcome ycc(const QStringList& arguments) const;
    void writeFile(const QString& name, const QByteArray& text) { writeFileIn(m_folder, name, text); }
    QString path(const QString& name) const { return fileIn(m_folder, name); }
    // Info-ZIP's unzip printing one entry to its output; the status is unzip's own.
    Outcome unzip(const QStringList& arguments) const;

    QTranslator m_catalog;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
};

void TestSourceArchive::initTestCase()
{
    QVERIFY(QFileInfo(QStringLiteral(YCC_PATH)).isExecutable());
    QVERIFY2(!QStandardPaths::findExecutable("unzip").isEmpty(), "unzip is missing: bash scripts/yv deps");
    initResources();
    QVERIFY(m_catalog.load(QStringLiteral(":/zh_CN")));
    QCoreApplication::installTranslator(&m_catalog);
}

void TestSourceArchive::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_folder = QFileInfo(m_dir->path()).canonicalFilePath();
}

Outcome TestSourceArchive::ycc(const QStringList& arguments) const
{
    return runIn(m_folder, QStringLiteral(YCC_PATH), arguments);
}

Outcome TestSourceArchive::unzip(const QStringList& arguments) const
{
    return runIn(m_folder, QStandardPaths::findExecutable("unzip"), arguments);
}

void TestSourceArchive::packsTheFolderSources()
{
    writeFile("inc.yti", Include);
    writeFile("plant.main.yts", Program);
    // Taken whether the compilation read them or not, whatever the letter case of the suffix.
    writeFile("lights.YTS", QByteArray(20000, 'L'));
    writeFile("zero.yti", QByteArray());
    writeFile(QStringLiteral("灯光.Yti"), "// 灯光\n");
    // Not sources, not files, or not files of this folder.
    writeFile("notes.txt", "notes\n");
    writeFile("inc.yti.bak", Include);
    writeFile("folder.yts/inner.yts", Program);
    writeFile("sub/deeper.yti", Include);
    QVERIFY(QFile::link(path("plant.main.yts"), path("link.yts")));
    QVERIFY(QFile::link(path("sub/deeper.yti"), path("elsewhere.yti")));
    // A pipe would never end a read.
    QCOMPARE(::mkfifo(QFile::encodeName(path("pipe.yts")).constData(), 0644), 0);
    // What stood there before is replaced, not written over at its start.
    writeFile("plant.src", QByteArray(100000, 'x'));

    const Outcome outcome = ycc({"-s", "plant.main.yts"});
    QCOMPARE(outcome.out, QString());
    QCOMPARE(outcome.err, QString());
    QCOMPARE(outcome.status, 0);
    QVERIFY(QFileInfo::exists(path("plant.yobj")));

    const QVector<Entry> entries = entriesOf(path("plant.src"));
    QStringList names;
    for (const Entry& entry : entries) {
        names << entry.name;
        QCOMPARE(entry.method, 8);
        QVERIFY(!entry.encrypted);
    }
    // In the collation of ycc's Chinese locale Han names come before Latin ones.
    QCOMPARE(names, (QStringList{QStringLiteral("灯光.Yti"), "inc.yti", "lights.YTS", "plant.main.yts",
                                 "zero.yti"}));
    for (const QString& name : qAsConst(names)) {
        QByteArray data;
        QVERIFY2(readEntry(path("plant.src"), name, QByteArray(), &data), qPrintable(name));
        QCOMPARE(data, fileBytes(path(name)));
    }
    // Deflated for real: the long run of one letter takes a few bytes.
    QVERIFY(QFileInfo(path("plant.src")).size() < 2000);

    // Another implementation reads it the same: every entry checks, the names are UTF-8.
    const Outcome test = unzip({"-t", "plant.src"});
    QVERIFY2(test.status == 0, qPrintable(test.out + test.err));
    QVERIFY2(test.out.contains(QStringLiteral("灯光.Yti")), qPrintable(test.out));
    const Outcome piped = unzip({"-p", "plant.src", "plant.main.yts"});
    QCOMPARE(piped.status, 0);
    QCOMPARE(piped.out.toUtf8(), Program);
}

void TestSourceArchive::encryption_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("password");

    QTest::newRow("password") << QStringList{"-s", "-p", "secret"} << QByteArray("secret");
    QTest::newRow("password beyond ASCII, as UTF-8")
        << QStringList{"-s", "--password", QStringLiteral("密码pw")} << QStringLiteral("密码pw").toUtf8();
    QTest::newRow("empty password: in the clear") << QStringList{"-s", "-p", ""} << QByteArray();
    QTest::newRow("password without -s: no archive") << QStringList{"-p", "secret"} << QByteArray();
}

void TestSourceArchive::encryption()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, password);

    writeFile("inc.yti", Include);
    writeFile("plant.main.yts", Program);
    const Outcome outcome = ycc(options + QStringList{"plant.main.yts"});
    QCOMPARE(outcome.out, QString());
    QCOMPARE(outcome.status, 0);
    if (!options.contains("-s")) {
        QVERIFY(!QFileInfo::exists(path("plant.src")));
        return;
    }

    const QVector<Entry> entries = entriesOf(path("plant.src"));
    QCOMPARE(entries.size(), 2);
    for (const Entry& entry : entries) {
        QCOMPARE(entry.encrypted, !password.isEmpty());
        QCOMPARE(entry.method, 8);
        QByteArray data;
        QVERIFY(readEntry(path("plant.src"), entry.name, password, &data));
        QCOMPARE(data, fileBytes(path(entry.name)));
        if (!password.isEmpty()) {
            for (const QByteArray& other : {QByteArray(), QByteArray("wrong")}) {
                QByteArray unlocked;
                QVERIFY(!readEntry(path("plant.src"), entry.name, other, &unlocked) || unlocked != data);
            }
        }
    }

    // unzip takes the password's bytes as they are given; a wrong one fails every entry.
    const Outcome right = unzip({"-p", "-P", QString::fromUtf8(password), "plant.src", "inc.yti"});
    QCOMPARE(right.status, 0);
    QCOMPARE(right.out.toUtf8(), Include);
    if (!password.isEmpty()) {
        const Outcome wrong = unzip({"-p", "-P", "wrong", "plant.src", "inc.yti"});
        QVERIFY(wrong.status != 0);
        QVERIFY(!wrong.out.contains("INTEGER"));
    }
}

void TestSourceArchive::sourceThatIsNoSource()
{
    // A program compiled from a .txt file: the compile read it, so it is packed after the
    // folder's real sources.
    const QByteArray text = "PROGRAM_NAME = 'Plant'\nDEFINE_PROGRAM\n";
    writeFile("plant.txt", text);
    writeFile("other.yts", Program);
    const Outcome outcome = ycc({"-s", "plant.txt"});
    QCOMPARE(outcome.out, QString());
    QCOMPARE(outcome.status, 0);
    QVERIFY(QFileInfo::exists(path("plant.yobj")));
    const QVector<Entry> entries = entriesOf(path("plant.src"));
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0).name, QStringLiteral("other.yts"));
    QCOMPARE(entries.at(1).name, QStringLiteral("plant.txt"));
    QByteArray data;
    QVERIFY(readEntry(path("plant.src"), "plant.txt", QByteArray(), &data));
    QCOMPARE(data, text);
}

// Every file the compile read is packed, under its path from the source's folder: includes in
// subfolders, an include an include names, and one outside the folder, which goes under a
// name that cannot unpack outside the folder it is unpacked into. Files of subfolders the
// compile did not read stay out.
void TestSourceArchive::includesOutsideTheFolder()
{
    // An include is found from the folder of the file started last: deep/ here.
    const QByteArray funcs = "#include 'deep/more.yti'\n#include '../../../shared/common.yti'\n";
    writeFile("room/lib/funcs.yti", funcs);
    writeFile("room/lib/deep/more.yti", "DEFINE_VARIABLE\nINTEGER X = 1\n");
    writeFile("shared/common.yti", "DEFINE_CONSTANT\nLIMIT = 4\n");
    writeFile("room/lib/unused.yti", Include);
    const QByteArray room = "PROGRAM_NAME = 'Room'\n#include 'lib/funcs.yti'\nDEFINE_PROGRAM\nX = LIMIT\n";
    writeFile("room/room.yts", room);
    const Outcome outcome = runIn(path("room"), QStringLiteral(YCC_PATH), {"-s", "-p", "pw", "room.yts"});
    QCOMPARE(outcome.out, QString());
    QCOMPARE(outcome.status, 0);

    const QString archive = path("room/room.src");
    QStringList names;
    for (const Entry& entry : entriesOf(archive)) {
        names << entry.name;
        QVERIFY(entry.encrypted);
    }
    QCOMPARE(names,
             (QStringList{"room.yts", "lib/funcs.yti", "lib/deep/more.yti", "__parent__/shared/common.yti"}));
    const QStringList files{"room/room.yts", "room/lib/funcs.yti", "room/lib/deep/more.yti",
                            "shared/common.yti"};
    for (int i = 0; i < names.size(); ++i) {
        QByteArray data;
        QVERIFY2(readEntry(archive, names.at(i), "pw", &data), qPrintable(names.at(i)));
        QCOMPARE(data, fileBytes(path(files.at(i))));
    }
    // Info-ZIP unpacks it inside the folder it is given.
    const QString unpacked = path("unpacked");
    QVERIFY(QDir().mkpath(unpacked));
    const Outcome unzipped =
        runIn(unpacked, QStandardPaths::findExecutable("unzip"), {"-P", "pw", "-q", archive});
    QVERIFY2(unzipped.status == 0, qPrintable(unzipped.out + unzipped.err));
    QVERIFY(QFileInfo::exists(unpacked + "/lib/deep/more.yti"));
    QVERIFY(QFileInfo::exists(unpacked + "/__parent__/shared/common.yti"));
}

void TestSourceArchive::archiveCannotBeWritten_data()
{
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<QString>("out");

    QTest::newRow("folder in its place")
        << QString() << translated("QObject", "Failed to create src file.") + "\n";
    // Opens, then refuses every byte: a full disk.
    if (QFileInfo::exists("/dev/full"))
        QTest::newRow("full disk") << QStringLiteral("/dev/full")
                                   << translated("QObject", "Failed to create src file.") + "\n";
}

void TestSourceArchive::archiveCannotBeWritten()
{
    QFETCH(QString, blocker);
    QFETCH(QString, out);

    writeFile("inc.yti", Include);
    writeFile("plant.main.yts", Program);
    if (blocker.isEmpty())
        QVERIFY(QDir(m_folder).mkdir("plant.src"));
    else
        QVERIFY(QFile::link(blocker, path("plant.src")));

    const Outcome outcome = ycc({"-s", "plant.main.yts"});
    QCOMPARE(outcome.out, out);
    QCOMPARE(outcome.err, QString());
    // Asked for the sources and did not get them: not a success.
    QCOMPARE(outcome.status, 1);
    // The program object is complete whatever became of the archive.
    QVERIFY(QFileInfo(path("plant.yobj")).size() > 0);
}

void TestSourceArchive::unreadableSourceFailsTheRun()
{
    // ycc without the capabilities that let root read anything, so that a locked file is
    // locked for it too.
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    if (setpriv.isEmpty())
        QSKIP("setpriv (util-linux) is missing");
    writeFile("inc.yti", Include);
    writeFile("plant.main.yts", Program);
    writeFile("locked.yti", Include);
    QVERIFY(QFile::setPermissions(path("locked.yti"), QFileDevice::Permissions()));

    const Outcome outcome =
        runIn(m_folder, setpriv,
              {"--bounding-set", "-dac_override,-dac_read_search", YCC_PATH, "-s", "plant.main.yts"});
    QCOMPARE(outcome.out, translated("QObject", "Failed to open file %1.").arg("locked.yti") + "\n");
    QCOMPARE(outcome.err, QString());
    QCOMPARE(outcome.status, 1);
    // What came before it is in the archive; nothing after it.
    const QVector<Entry> entries = entriesOf(path("plant.src"));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().name, QStringLiteral("inc.yti"));
}

QTEST_GUILESS_MAIN(TestSourceArchive)
#include "tst_sourcearchive.moc"
