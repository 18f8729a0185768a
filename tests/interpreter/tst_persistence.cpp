// Stored variables and the named-value store inside one process: save_var, load_var and
// delete_all_vars in programs compiled by the real ycc, stored entries that no longer fit their
// variable, saves that cannot be written, stores cut or damaged anywhere, and what a kill left
// behind.

#include "tests/common/compiledprogram.h"

#include "interpreter/ast.h"
#include "interpreter/storagemanager.h"
#include "model/array.h"
#include "model/controlflow.h"
#include "model/customtypeinfo.h"
#include "model/double.h"
#include "model/statements.h"
#include "model/structtype.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtTest>

#include <functional>

namespace {

// Collects the log lines of the process while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text) { s_lines << text; }
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

Double* storedNumber(AST* ast, const QString& name, int storage, double value)
{
    auto* number = new Double(TypeCode::Integer, value);
    number->setName(name);
    number->setStorage(storage);
    ast->addGlobalSymbol(number);
    return number;
}

Array* integerArray(const QString& name, std::initializer_list<double> values)
{
    auto* array = new Array;
    array->setName(name);
    array->setTypeCode(TypeCode::Integer);
    array->setStorage(StorageClass::Persistent);
    array->setMaxLength(int(values.size()));
    for (double value : values)
        array->appendNumber(value);
    return array;
}

QMap<QString, QByteArray> fileEntries(const QString& path)
{
    StoredValueMap stored(path);
    stored.load();
    return stored.map();
}

void removeStores(StorageManager* storage)
{
    for (const QString& path :
         {storage->nonVolatilePath(), storage->persistentPath(), storage->paramsPath()}) {
        QDir(path).removeRecursively();
        QFile::remove(path);
    }
}

// A store of three numbers and a text as the runtime writes it, and where each entry ends.
QByteArray threeEntryStore(QVector<qint64>* ends)
{
    QMap<QString, QByteArray> map;
    for (const auto& entry : {std::make_pair("ALPHA", 1.0), std::make_pair("BETA", 2.0), std::make_pair("GAMMA", 3.0)}) {
        Double number(TypeCode::Integer, entry.second);
        number.setName(entry.first);
        number.setStorage(StorageClass::Persistent);
        map.insert(entry.first, valueBytes(&number));
    }
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_4);
    out << map;
    // The count, then GAMMA, BETA, ALPHA: each a 4-byte name size, the name in UTF-16 and the
    // value with its 4-byte size.
    qint64 at = 4;
    for (const QString& name : {"GAMMA", "BETA", "ALPHA"}) {
        at += 4 + 2 * name.size() + 4 + map.value(name).size();
        *ends << at;
    }
    return bytes;
}

double numberIn(BasicType* value)
{
    auto* number = qobject_cast<Double*>(value);
    return number ? number->value() : qQNaN();
}

// A PERSISTENT INTEGER V[5] whose elements 3 and 5 were set one by one: its length stays 0.
Array* elementByElement()
{
    auto* array = new Array;
    array->setName("V");
    array->setTypeCode(TypeCode::Integer);
    array->setStorage(StorageClass::Persistent);
    array->setMaxLength(5);
    qobject_cast<Double*>(array->element(3))->setValue(21);
    qobject_cast<Double*>(array->element(5))->setValue(9);
    return array;
}

} // namespace

class TestPersistence : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void namedValueStore();
    void rewrittenStoreIsReadAgain();
    void loadVarWritesTheVariableInScope();
    void storedEntriesThatDoNotFitAreSkipped_data();
    void storedEntriesThatDoNotFitAreSkipped();
    void failedSavesAreLoggedOnceAndKept();
    void elementsPastTheLength_data();
    void elementsPastTheLength();
    void storedStructureWithoutRowsGetsThem();
    void numbersMeasuredByTheirStoredType_data();
    void numbersMeasuredByTheirStoredType();
    void damagedStoreKeepsWhatReadsWhole();
    void damagedStoreMovedAsideAndWrittenAnew();
    void leftoverTemporariesRemoved();
};

void TestPersistence::initTestCase()
{
    prepareTestProcess();
    QVERIFY(QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)));
}

// A store rewritten with the same size and time stamp as the one read before (two saves within
// a millisecond) is read again, not taken from what the process parsed earlier: otherwise the
// next save wrote the old value back.
void TestPersistence::rewrittenStoreIsReadAgain()
{
    StorageManager storage;
    storage.deleteParams();
    Double value(TypeCode::Integer, 4);
    Double back(TypeCode::Integer, 0);
    storage.saveParam("level", &value);
    storage.loadParam("level", &back);
    QCOMPARE(back.value(), 4.0);
    const QDateTime stamp = QFileInfo(storage.paramsPath()).lastModified();
    const qint64 size = QFileInfo(storage.paramsPath()).size();

    value.setValue(5);
    storage.saveParam("level", &value);
    QFile store(storage.paramsPath());
    QCOMPARE(store.size(), size);
    QVERIFY(store.open(QIODevice::ReadWrite));
    QVERIFY(store.setFileTime(stamp, QFileDevice::FileModificationTime));
    store.close();

    storage.loadParam("level", &back);
    QCOMPARE(back.value(), 5.0);
    value.setValue(6);
    storage.saveParam("other", &value);
    storage.loadParam("level", &back);
    QCOMPARE(back.value(), 5.0);
    storage.deleteParams();
}

void TestPersistence::namedValueStore()
{
    CompiledProgram program(R"(
DEFINE_VARIABLE
PERSISTENT INTEGER KEPT = 42
CHAR TEXT[20] = 'hello'
INTEGER GRID[3] = {1, 2, 3}
INTEGER TARGET
CHAR TEXT_BACK[20]
INTEGER GRID_BACK[3]
INTEGER SUM_BACK
INTEGER UNTOUCHED = 7
INTEGER ODD_KEY
INTEGER NEXT_KEY

DEFINE_START
save_var('kept', KEPT)
save_var('Text', TEXT)
save_var('grid', GRID)
save_var('sum', KEPT + 1)
load_var('kept', TARGET)
load_var('Text', TEXT_BACK)
load_var('grid', GRID_BACK)
load_var('sum', SUM_BACK)
load_var('text', UNTOUCHED)
load_var('never saved', UNTOUCHED)
save_var('room//level', 4)
save_var('room//level', 5)
save_var('next', 6)
load_var('room//level', ODD_KEY)
load_var('next', NEXT_KEY)
)");
    QVERIFY(program.isLoaded());
    AST* ast = program.ast();
    StorageManager* storage = ast->storageManager();
    removeStores(storage);
    QCOMPARE(ControlFlow::runBody(ast->startList()), ControlFlow::Stray::None);
    QCOMPARE(program.context->errors, QStringList());

    QCOMPARE(program.number("TARGET"), 42.0);
    QCOMPARE(valueToBytes(ast->findGlobal("TEXT_BACK")), QByteArray("hello"));
    auto* grid = qobject_cast<Array*>(ast->findGlobal("GRID_BACK"));
    QCOMPARE(grid->length(), 3);
    QCOMPARE(numberIn(grid->element(3)), 3.0);
    QCOMPARE(program.number("SUM_BACK"), 43.0);
    // Keys are taken exactly as given; a key never saved changes nothing.
    QCOMPARE(program.number("UNTOUCHED"), 7.0);
    // A key QSettings rewrites (it folds the slashes) neither fails nor blocks later saves.
    QCOMPARE(program.number("ODD_KEY"), 5.0);
    QCOMPARE(program.number("NEXT_KEY"), 6.0);

    // The target keeps its own identity: a volatile variable loaded from a persistent one's
    // bytes stays volatile under its own name.
    BasicType* target = ast->findGlobal("TARGET");
    QCOMPARE(target->name(), QString("TARGET"));
    QCOMPARE(target->storage(), int(StorageClass::Volatile));
    QVERIFY(!QFile::exists(storage->persistentPath()));

    // The store outlives the context: a fresh one reads the same keys.
    {
        StorageManager other;
        Double fresh(TypeCode::Integer, 0);
        fresh.setName("FRESH");
        other.loadParam("kept", &fresh);
        QCOMPARE(fresh.value(), 42.0);
        other.loadParam("room//level", &fresh);
        QCOMPARE(fresh.value(), 5.0);
        other.loadParam("next", &fresh);
        QCOMPARE(fresh.value(), 6.0);
    }

    CompiledProgram deleting(R"(
DEFINE_VARIABLE
INTEGER AFTER_DELETE = 3
DEFINE_START
delete_all_vars()
load_var('kept', AFTER_DELETE)
)");
    QVERIFY(deleting.isLoaded());
    QCOMPARE(ControlFlow::runBody(deleting.ast()->startList()), ControlFlow::Stray::None);
    QCOMPARE(deleting.number("AFTER_DELETE"), 3.0);
    QVERIFY(!QFile::exists(storage->paramsPath()));
    QCOMPARE(deleting.context->errors, QStringList());
}

// A local or a parameter that hides a global of the same name is the variable loaded; the
// global stays as it was.
void TestPersistence::loadVarWritesTheVariableInScope()
{
    CompiledProgram program(R"(
DEFINE_VARIABLE
INTEGER LEVEL = 1
INTEGER FROM_LOCAL
INTEGER FROM_PARAMETER
INTEGER FROM_BLOCK

DEFINE_FUNCTION INTEGER LOCAL_COPY()
{
    INTEGER LEVEL
    LEVEL = 0
    load_var('level', LEVEL)
    RETURN LEVEL
}

DEFINE_FUNCTION INTEGER PARAMETER_COPY(INTEGER LEVEL)
{
    load_var('level', LEVEL)
    RETURN LEVEL
}

DEFINE_START
save_var('level', 77)
FROM_LOCAL = LOCAL_COPY()
FROM_PARAMETER = PARAMETER_COPY(5)
{
    STACK_VAR INTEGER LEVEL
    load_var('level', LEVEL)
    FROM_BLOCK = LEVEL
}
)");
    QVERIFY(program.isLoaded());
    removeStores(program.ast()->storageManager());
    QCOMPARE(ControlFlow::runBody(program.ast()->startList()), ControlFlow::Stray::None);
    QCOMPARE(program.context->errors, QStringList());
    QCOMPARE(program.number("FROM_LOCAL"), 77.0);
    QCOMPARE(program.number("FROM_PARAMETER"), 77.0);
    QCOMPARE(program.number("FROM_BLOCK"), 77.0);
    QCOMPARE(program.number("LEVEL"), 1.0);
}

// What a PERSISTENT INTEGER V[3] holding 1, 2, 3 does with a stored entry under its name.
void TestPersistence::storedEntriesThatDoNotFitAreSkipped_data()
{
    QTest::addColumn<QByteArray>("entry");

    const std::unique_ptr<Array> stored(integerArray("V", {7, 8, 9}));
    const QByteArray whole = valueBytes(stored.get());
    QByteArray header;
    {
        QDataStream out(&header, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_4);
        stored->writeHeader(out);
    }

    QByteArray absurdLength = whole;
    // Maximum length, then length: the length claims far more elements than follow.
    absurdLength.replace(header.size() + 4, 4, QByteArray("\x7f\xff\xff\xff", 4));
    QTest::newRow("length beyond the bytes") << absurdLength;
    QTest::newRow("cut short") << whole.left(whole.size() - 3);
    QTest::newRow("bytes left over") << whole + QByteArray(4, '\0');

    Double number(TypeCode::Integer, 1.0 / 3);
    number.setName("V");
    number.setStorage(StorageClass::Persistent);
    QTest::newRow("a number's bytes") << valueBytes(&number);
    number.setTypeCode(TypeCode::Long);
    QTest::newRow("another type code") << valueBytes(&number);
    QTest::newRow("empty") << QByteArray();
}

void TestPersistence::storedEntriesThatDoNotFitAreSkipped()
{
    QFETCH(QByteArray, entry);
    ContextFixture context;
    StorageManager* storage = context.ast->storageManager();
    removeStores(storage);
    StoredValueMap file(storage->persistentPath());
    file.map().insert("V", entry);
    QVERIFY(file.save());

    const std::unique_ptr<Array> variable(integerArray("V", {1, 2, 3}));
    {
        // Never in silence.
        LogCapture log;
        storage->restore(variable.get());
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().contains("V"), qPrintable(log.lines().first()));
    }
    QCOMPARE(variable->length(), 3);
    QCOMPARE(variable->maxLength(), 3);
    QCOMPARE(valueBytes(variable.get()),
             valueBytes(std::unique_ptr<Array>(integerArray("V", {1, 2, 3})).get()));

    // The same entry made whole again is taken.
    const std::unique_ptr<Array> fitting(integerArray("V", {7, 8, 9}));
    file.map().insert("V", valueBytes(fitting.get()));
    QVERIFY(file.save());
    storage->restore(variable.get());
    QCOMPARE(numberIn(variable->element(3)), 9.0);
}

// A store that cannot be written (here a folder in the file's place, which stops root too):
// one log line per store, the values stay, and the next save that can write takes them along.
void TestPersistence::failedSavesAreLoggedOnceAndKept()
{
    ContextFixture context;
    AST* ast = context.ast;
    StorageManager* storage = ast->storageManager();
    removeStores(storage);
    Double* p = storedNumber(ast, "P", StorageClass::Persistent, 0);
    Double key(TypeCode::Integer, 5);
    {
        LogCapture log;
        QVERIFY(QDir().mkpath(storage->persistentPath()));
        QVERIFY(QDir().mkpath(storage->paramsPath()));
        for (int i = 1; i <= 20; ++i) {
            p->setValue(i);
            storage->save(p);
            storage->finishWrites();
            storage->saveParam("key", &key);
        }
        QCOMPARE(log.lines().size(), 2);
        QVERIFY2(log.lines().at(0).contains(storage->persistentPath()), qPrintable(log.lines().at(0)));
        QVERIFY2(log.lines().at(1).contains(storage->paramsPath()), qPrintable(log.lines().at(1)));

        // What could not be written is still there for this context.
        Double back(TypeCode::Integer, 0);
        back.setName("P");
        back.setStorage(StorageClass::Persistent);
        storage->restore(&back);
        QCOMPARE(back.value(), 20.0);
        Double param(TypeCode::Integer, 0);
        storage->loadParam("key", &param);
        QCOMPARE(param.value(), 5.0);

        // Writable again: the next save writes what waited, and a later failure is logged anew.
        QVERIFY(QDir(storage->persistentPath()).removeRecursively());
        Double* q = storedNumber(ast, "Q", StorageClass::Persistent, 3);
        storage->save(q);
        storage->finishWrites();
        QCOMPARE(fileEntries(storage->persistentPath()).keys(), QStringList({"P", "Q"}));
        QCOMPARE(log.lines().size(), 2);
        QFile::remove(storage->persistentPath());
        QVERIFY(QDir().mkpath(storage->persistentPath()));
        storage->save(q);
        storage->finishWrites();
        QCOMPARE(log.lines().size(), 3);
        QVERIFY(QDir(storage->persistentPath()).removeRecursively());
        QVERIFY(QDir(storage->paramsPath()).removeRecursively());
    }
}

// What comes back of V (see elementByElement) from the stores that today's and earlier runtimes
// write: the entry under its name is what every runtime writes and reads; the elements past the
// length come from the entry beside it only when it goes with that very entry and gives lengths
// within the size.
void TestPersistence::elementsPastTheLength_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QList<double>>("numbers");
    // What the log says, when it says anything.
    QTest::addColumn<QString>("logged");

    const QList<double> none{0, 0, 0, 0, 0};
    QTest::newRow("both entries") << QString() << QList<double>{0, 0, 21, 0, 9} << QString();
    QTest::newRow("entry alone, as written before") << "drop" << none << QString();
    QTest::newRow("entry written since without the elements")
        << "rewrite" << QList<double>{4, 0, 0, 0, 0} << QString();
    QTest::newRow("elements entry cut short") << "cut" << none << QString();
    // Lengths no runtime writes, in an entry that goes with the variable's: refused and logged,
    // where a length of 2^31 - 1 once stalled every start filling it in. The widened V holds 5
    // elements, within its size: the noted length is what is wrong.
    const QString notedWrong =
        "The stored elements of V were not taken: the length they note for an array does not go with "
        "the elements they hold";
    QTest::newRow("length as long as the elements") << "length 5" << none << notedWrong;
    QTest::newRow("length one past the size") << "length 6" << none << notedWrong;
    QTest::newRow("largest length") << "length 2147483647" << none << notedWrong;
    QTest::newRow("negative length") << "length -1" << none << notedWrong;
    // The widened copy claims 2^31 - 1 elements and holds five.
    QTest::newRow("elements count past what follows")
        << "count" << none << "The stored elements of V were not taken: they do not read back whole";
}

void TestPersistence::elementsPastTheLength()
{
    QFETCH(QString, change);
    QFETCH(QList<double>, numbers);
    QFETCH(QString, logged);
    ContextFixture context;
    StorageManager* storage = context.ast->storageManager();
    removeStores(storage);

    const std::unique_ptr<Array> saved(elementByElement());
    storage->save(saved.get());
    storage->finishWrites();
    StoredValueMap file(storage->persistentPath());
    file.load();
    // The variable's own entry is the bytes it always was.
    QCOMPARE(file.map().value("V"), valueBytes(saved.get()));
    QVERIFY(file.map().contains("V elements"));
    if (change == "drop") {
        file.map().remove("V elements");
    } else if (change == "rewrite") {
        // A runtime that keeps no elements entry saved V = {4} and left the old one in place.
        const std::unique_ptr<Array> other(integerArray("V", {4}));
        other->setMaxLength(5);
        file.map().insert("V", valueBytes(other.get()));
    } else if (change == "cut") {
        file.map()["V elements"].chop(5);
    } else if (change.startsWith("length ") || change == "count") {
        StoredElements entry;
        QVERIFY(entry.read(file.map().value("V elements")));
        QCOMPARE(entry.lengths, (QMap<QString, qint32>{{QString(), 0}}));
        if (change == "count") {
            // The array's size and length, 5 and 5, as the widened copy writes them.
            const QByteArray sizes("\0\0\0\x05\0\0\0\x05", 8);
            const int at = entry.widened.indexOf(sizes);
            QVERIFY(at > 0);
            entry.widened.replace(at + 4, 4, QByteArray("\x7f\xff\xff\xff", 4));
        } else {
            entry.lengths[QString()] = change.section(' ', 1).toInt();
        }
        file.map()["V elements"] = entry.bytes();
    }
    QVERIFY(file.save());

    const std::unique_ptr<Array> variable(integerArray("V", {}));
    variable->setMaxLength(5);
    LogCapture log;
    storage->restore(variable.get());
    QCOMPARE(variable->length(), change == "rewrite" ? 1 : 0);
    QCOMPARE(variable->maxLength(), 5);
    for (int i = 1; i <= 5; ++i)
        QCOMPARE(numberIn(variable->element(i)), numbers.at(i - 1));
    QCOMPARE(log.lines(), logged.isEmpty() ? QStringList() : QStringList{logged});

    // Once every element lies within the length, the elements entry goes.
    variable->setLength(5);
    storage->save(variable.get());
    storage->finishWrites();
    file.load();
    QVERIFY(file.map().contains("V"));
    QVERIFY(!file.map().contains("V elements"));
}

// A PERSISTENT LINE { CHAR LABEL[4]; INTEGER M[3][4] } stored while the rows of M were not made
// with the structure (M of length 0, holding nothing) gets its rows back when it is restored.
void TestPersistence::storedStructureWithoutRowsGetsThem()
{
    ContextFixture context;
    StorageManager* storage = context.ast->storageManager();
    removeStores(storage);
    auto* line = new CustomTypeInfo;
    line->setName("LINE");
    auto* label = new TypeDecl;
    label->setName("LABEL");
    label->setType(TypeCode::Char);
    label->setDimensions({4});
    line->addMember(label);
    auto* grid = new TypeDecl;
    grid->setName("M");
    grid->setType(TypeCode::Integer);
    grid->setDimensions({3, 4});
    line->addMember(grid);
    const int lineId = context.ast->registerCustomType(line);

    StructType old;
    old.setTypeCode(lineId);
    old.setName("PL");
    old.setStorage(StorageClass::Persistent);
    auto* oldLabel = new Array;
    oldLabel->setTypeCode(TypeCode::Char);
    oldLabel->setMaxLength(4);
    oldLabel->appendBytes("ab");
    old.addMember("LABEL", oldLabel);
    auto* oldGrid = new Array;
    oldGrid->setTypeCode(TypeCode::Integer);
    oldGrid->setMaxLength(3);
    old.addMember("M", oldGrid);
    StoredValueMap file(storage->persistentPath());
    file.map().insert("PL", valueBytes(&old));
    QVERIFY(file.save());

    std::unique_ptr<StructType> variable(line->createInstance());
    variable->setTypeCode(lineId);
    variable->setName("PL");
    variable->setStorage(StorageClass::Persistent);
    storage->restore(variable.get());
    QCOMPARE(qobject_cast<Array*>(variable->member("LABEL"))->length(), 2);
    auto* m = qobject_cast<Array*>(variable->member("M"));
    QVERIFY(m);
    QCOMPARE(m->length(), 1);
    auto* row = qobject_cast<Array*>(m->element(2));
    QVERIFY(row);
    QCOMPARE(row->maxLength(), 4);
    QCOMPARE(numberIn(row->element(3)), 0.0);
    QCOMPARE(context.errors, QStringList());
}

void TestPersistence::numbersMeasuredByTheirStoredType_data()
{
    QTest::addColumn<int>("storedCode");
    QTest::addColumn<double>("stored");
    QTest::addColumn<int>("declaredCode");
    // NaN: left out, the declared 0 stays.
    QTest::addColumn<double>("expected");
    const double leftOut = qQNaN();
    QTest::newRow("LONG 6000000000 into INTEGER") << int(TypeCode::Long) << 6e9 << int(TypeCode::Integer) << leftOut;
    QTest::newRow("INTEGER 4000000000 into SINTEGER")
        << int(TypeCode::Integer) << 4e9 << int(TypeCode::SInteger) << leftOut;
    QTest::newRow("SINTEGER -5 into INTEGER") << int(TypeCode::SInteger) << -5.0 << int(TypeCode::Integer) << leftOut;
    QTest::newRow("INTEGER 300 into CHAR") << int(TypeCode::Integer) << 300.0 << int(TypeCode::Char) << leftOut;
    QTest::newRow("DOUBLE 3.5 into INTEGER") << int(TypeCode::Double) << 3.5 << int(TypeCode::Integer) << leftOut;
    QTest::newRow("DOUBLE 1e300 into FLOAT") << int(TypeCode::Double) << 1e300 << int(TypeCode::Float) << leftOut;
    QTest::newRow("INTEGER 200 into CHAR") << int(TypeCode::Integer) << 200.0 << int(TypeCode::Char) << 200.0;
    QTest::newRow("SINTEGER 5 into LONG") << int(TypeCode::SInteger) << 5.0 << int(TypeCode::Long) << 5.0;
    // What an INTEGER holding -1 read: 4294967295, which a LONG holds.
    QTest::newRow("INTEGER -1 into LONG") << int(TypeCode::Integer) << -1.0 << int(TypeCode::Long) << 4294967295.0;
    QTest::newRow("DOUBLE 3.7 into FLOAT") << int(TypeCode::Double) << 3.7 << int(TypeCode::Float)
                                           << double(3.7f);
}

// A kept number, alone and as an array's element, that a new version declares with another
// number type: taken as the old type read it when the new one reads the same, else left out
// with one line and the declared value kept.
void TestPersistence::numbersMeasuredByTheirStoredType()
{
    QFETCH(int, storedCode);
    QFETCH(double, stored);
    QFETCH(int, declaredCode);
    QFETCH(double, expected);
    ContextFixture context;
    StorageManager* storage = context.ast->storageManager();
    removeStores(storage);
    // Named, of the type code, PERSISTENT; an array of two.
    auto kept = [](BasicType& value, const char* name, int code) {
        value.setName(name);
        value.setTypeCode(code);
        value.setStorage(StorageClass::Persistent);
        if (auto* array = qobject_cast<Array*>(&value))
            array->setMaxLength(2);
    };
    {
        Double number(storedCode, stored);
        kept(number, "N", storedCode);
        Array array;
        kept(array, "A", storedCode);
        array.appendNumber(stored);
        array.appendNumber(1);
        StoredValueMap file(storage->persistentPath());
        file.map().insert("N", valueBytes(&number));
        file.map().insert("A", valueBytes(&array));
        QVERIFY(file.save());
    }
    Double number(declaredCode, 0);
    kept(number, "N", declaredCode);
    Array array;
    kept(array, "A", declaredCode);
    LogCapture log;
    storage->restore(&number);
    storage->restore(&array);
    const double first = numberIn(array.element(1));
    if (qIsNaN(expected)) {
        QCOMPARE(number.value(), 0.0);
        QCOMPARE(first, 0.0);
        QCOMPARE(log.lines().filter("N").size(), 1);
        QCOMPARE(log.lines().filter("A[1]").size(), 1);
    } else {
        QCOMPARE(number.value(), expected);
        QCOMPARE(first, expected);
        QCOMPARE(log.lines(), QStringList());
    }
    QCOMPARE(numberIn(array.element(2)), 1.0);
    storage->finishWrites();
}

// A store cut at any byte, or whose count or any size field has a bit flipped, is not taken as
// whole; what reads whole before the damage is kept, and nothing after it.
void TestPersistence::damagedStoreKeepsWhatReadsWhole()
{
    QVector<qint64> ends;
    const QByteArray whole = threeEntryStore(&ends);
    const QStringList inFileOrder{"GAMMA", "BETA", "ALPHA"};
    StoredValueMap stored(QString{});
    QVERIFY(stored.read(whole));
    QCOMPARE(stored.map().size(), 3);
    for (int cut = 0; cut < whole.size(); ++cut) {
        QVERIFY2(!stored.read(whole.left(cut)), qPrintable(QString::number(cut)));
        QStringList kept;
        for (int i = 0; i < ends.size() && ends.at(i) <= cut; ++i)
            kept << inFileOrder.at(i);
        QStringList read = stored.map().keys();
        std::sort(read.begin(), read.end(), std::greater<QString>());
        QVERIFY2(read == kept, qPrintable(QString("cut at %1: %2").arg(cut).arg(read.join(' '))));
        QCOMPARE(stored.damage().readUpTo, kept.isEmpty() ? qMin<qint64>(cut, 4) / 4 * 4 : ends.at(kept.size() - 1));
        QVERIFY(!stored.damage().reason.isEmpty());
    }
    // The count, and each entry's name size and value size.
    QVector<qint64> fields{0};
    for (int i = 0; i < ends.size(); ++i) {
        const qint64 start = i == 0 ? 4 : ends.at(i - 1);
        fields << start << start + 4 + 2 * inFileOrder.at(i).size();
    }
    for (qint64 field : fields) {
        for (int bit = 0; bit < 32; ++bit) {
            QByteArray flipped = whole;
            flipped[int(field + bit / 8)] = char(flipped.at(int(field + bit / 8)) ^ (1 << (bit % 8)));
            QVERIFY2(!stored.read(flipped), qPrintable(QString("field at %1, bit %2").arg(field).arg(bit)));
        }
    }
    QVERIFY(!stored.read(QByteArray(whole.size(), '\0')));
    QVERIFY(stored.map().isEmpty());
}

// A restore that finds its store damaged logs it once, with the file and what was kept and lost,
// moves the file aside as it was, and writes the store anew with what read whole, before any
// save; a later restore finds it whole.
void TestPersistence::damagedStoreMovedAsideAndWrittenAnew()
{
    QVector<qint64> ends;
    const QByteArray whole = threeEntryStore(&ends);
    // Cut inside BETA: GAMMA reads whole, BETA and ALPHA are lost.
    const QByteArray damaged = whole.left(int(ends.at(0)) + 6);
    QString path;
    {
        ContextFixture context;
        StorageManager* storage = context.ast->storageManager();
        removeStores(storage);
        path = storage->persistentPath();
        const QDir folder = QFileInfo(path).dir();
        for (const QString& aside : folder.entryList({"persistent.damaged-*"}))
            QVERIFY(QFile::remove(folder.filePath(aside)));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(damaged), qint64(damaged.size()));
        file.close();

        LogCapture log;
        Double* gamma = storedNumber(context.ast, "GAMMA", StorageClass::Persistent, 0);
        Double* beta = storedNumber(context.ast, "BETA", StorageClass::Persistent, 20);
        storage->restore(gamma);
        storage->restore(beta);
        storage->finishWrites();
        QCOMPARE(gamma->value(), 3.0);
        QCOMPARE(beta->value(), 20.0);

        const QStringList asides = folder.entryList({"persistent.damaged-*"});
        QCOMPARE(asides.size(), 1);
        QFile aside(folder.filePath(asides.first()));
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), damaged);
        const QStringList lines = log.lines().filter(path);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(aside.fileName()) && lines.first().contains("GAMMA") &&
                     lines.first().contains(QString::number(damaged.size() - 1)),
                 qPrintable(lines.first()));
        QCOMPARE(fileEntries(path).keys(), QStringList{"GAMMA"});
    }
    ContextFixture context;
    LogCapture log;
    Double* gamma = storedNumber(context.ast, "GAMMA", StorageClass::Persistent, 0);
    context.ast->storageManager()->restore(gamma);
    QCOMPARE(gamma->value(), 3.0);
    QCOMPARE(log.lines(), QStringList());
}

// What a write cut short by a kill leaves beside the stores is gone once a store manager starts;
// the stores, and files that only look alike, stay.
void TestPersistence::leftoverTemporariesRemoved()
{
    const QDir folder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    const QStringList leftovers{".persistent.yelvant-new-Ab12Cd",
                                ".nonvolatile.yelvant-new-x9Y8z7",
                                ".vars_storage.ini.yelvant-scratch-00000c.Qw3Er4",
                                ".vars_storage.ini.yelvant-check-00000d",
                                ".vars_storage.ini.yelvant-read-00000e",
                                ".persistent.yelvant-old-Zz11Yy"};
    // A person's copies, and what an earlier version named its temporaries: nobody can tell them
    // apart.
    const QStringList kept{"persistent",
                           "persistent.damaged-20260101-000000",
                           "persistent.old",
                           "notes.Ab12Cd",
                           "persistent.Ab12Cd",
                           "nonvolatile.x9Y8z7",
                           "persistent.new-Qw3Er4",
                           "vars_storage.ini.new",
                           "vars_storage.ini.check12",
                           "vars_storage.ini.read3",
                           "persistent.backup"};
    for (const QString& name : leftovers + kept) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    {
        StorageManager storage;
    }
    for (const QString& name : leftovers)
        QVERIFY2(!folder.exists(name), qPrintable(name));
    for (const QString& name : kept) {
        QVERIFY2(folder.exists(name), qPrintable(name));
        QFile::remove(folder.filePath(name));
    }
}

QTEST_GUILESS_MAIN(TestPersistence)
#include "tst_persistence.moc"
