// The compiler end to end: real sources compiled by the real ycc, the program objects loaded
// back into a fresh runtime context and run there, and the messages and exit statuses of
// programs that the compiler refuses.

#include "compileroutput.h"
#include "compiler/nestingcheck.h"
#include "interpreter/ast.h"
#include "interpreter/controllerservices.h"
#include "interpreter/devicecombinemanager.h"
#include "interpreter/scopeguards.h"
#include "model/array.h"
#include "model/controlflow.h"
#include "model/controlstatements.h"
#include "model/customtypeinfo.h"
#include "model/device.h"
#include "model/devicestatements.h"
#include "model/double.h"
#include "model/eventhandlers.h"
#include "model/eventrecords.h"
#include "model/exclusive.h"
#include "model/function.h"
#include "model/keptparts.h"
#include "model/programevents.h"
#include "model/statements.h"
#include "model/structtype.h"
#include "model/subeventhandlers.h"
#include "resources/resources.h"
#include "tests/common/contextfixture.h"

#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(DeviceAddress)

// Failure messages show the address.
char* toString(const DeviceAddress& address)
{
    return QTest::toString(QStringLiteral("%1:%2:%3").arg(address.device).arg(address.port).arg(address.system));
}

namespace {



QString linkError(int line, const QString& message)
{
    return translated("AST", "Error occured at line %1: %2.").arg(QString::number(line), message) + "\n";
}


// A QString as the data stream writes it: its length in bytes, then UTF-16, big-endian.
QByteArray streamed(const QString& text)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_4);
    out << text;
    return bytes;
}

// The bytes the program's functions, call routines and event handlers write, in a fixed order.
QByteArray routinesAndHandlers(const AST* ast)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_4);
    for (const Function* function : ast->functions()) {
        if (!function->body())
            continue;
        function->write(out);
    }
    for (const CallRoutine* routine : ast->callRoutines())
        routine->write(out);
    for (const EventHandler* handler : ast->eventHandlers())
        handler->write(out);
    return bytes;
}

// Writes down every string the program sends, with its device.
class SentStrings : public ControllerServices
{
public:
    SentStrings() { ControllerServices::install(this); }
    ~SentStrings() override { ControllerServices::install(nullptr); }

    void sendString(const DeviceAddress& address, const QByteArray& data) override
    {
        sent << QStringLiteral("%1:%2:%3 %4")
                    .arg(address.device)
                    .arg(address.port)
                    .arg(address.system)
                    .arg(QString::fromLatin1(data));
    }

    QStringList sent;
};

double numberOf(BasicType* value)
{
    auto* number = qobject_cast<Double*>(value);
    return number ? number->value() : qQNaN();
}

// A loaded program in a runtime context of its own.
struct Program
{
    std::unique_ptr<ContextFixture> context;
    // ycc accepted the source silently and the object loaded.
    bool compiled = false;

    AST* ast() const { return context->ast; }
    BasicType* global(const QString& name) const { return ast()->findGlobal(name); }
    double number(const QString& name) const { return numberOf(global(name)); }
    double element(const QString& name, int index) const
    {
        auto* array = qobject_cast<Array*>(global(name));
        return array ? numberOf(array->element(index)) : qQNaN();
    }
    QByteArray text(const QString& name) const { return valueToBytes(global(name)); }
    void runStart() const { QCOMPARE(ControlFlow::runBody(ast()->startList()), ControlFlow::Stray::None); }
    void runMainline() const { QCOMPARE(ControlFlow::runBody(ast()->mainLine()), ControlFlow::Stray::None); }
};

// The two ways the runtime loads a program: every routine and clause read whole, or kept as
// bytes until it first runs; a test given these rows runs the same program both ways.
void addKeepRows()
{
    QTest::addColumn<bool>("keep");
    QTest::newRow("read whole") << false;
    QTest::newRow("parts kept until they run") << true;
}

} // namespace

class TestCompile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void emptyProgramObject_data();
    void emptyProgramObject();
    void programNameAtItsOffset();
    void globalsInNameOrder();
    void builtinsNeverWrittenAsUserFunctions();

    void roomFixtureRuns_data();
    void roomFixtureRuns();
    void keptPartsReadAsLoaded_data();
    void keptPartsReadAsLoaded();
    void chineseKeywordsGiveTheSameObject();
    void compileTimeExpressions_data();
    void compileTimeExpressions();
    void statementShapes();
    void deviceDefinitions_data();
    void deviceDefinitions();
    void declarationsAndTypes();
    void deepNesting();
    void eventsRegisteredAndDropped();
    void handlerTargetsFollowVariables();
    void namesFollowTheSymbolTables();
    void keptGlobalsFollowTheTables_data();
    void keptGlobalsFollowTheTables();
    void stringsIntoArrays();
    void callsAndResults_data();
    void callsAndResults();
    void controlFlow_data();
    void controlFlow();
    void textResults_data();
    void textResults();
    void comparisons_data();
    void comparisons();
    void actingBuiltinInInitialValue();
    void deviceComparisonsWarned_data();
    void deviceComparisonsWarned();
    void userFunctionsInInitialValues();
    void parameterValuesKeptFromTheSecondCall();

    void refusedPrograms_data();
    void refusedPrograms();
    void messagesAtTheirConstruct_data();
    void messagesAtTheirConstruct();
    void nestingRefused_data();
    void nestingRefused();
    void nestingUnderTheBoundLoads_data();
    void nestingUnderTheBoundLoads();

private:
    Outcome compile(const QString& source, const QByteArray& text, const QString& include = QString(),
                    const QByteArray& includeText = QByteArray());
    Outcome runYcc(const QStringList& arguments);
    // `keep`: routine bodies and event clauses kept as bytes until they first run, as the
    // runtime loads a program.
    Program load(const QString& objectName, bool keep = false);
    Program compileAndLoad(const QByteArray& text);
    void runStartOfRow(Program& program);
    void writeFile(const QString& name, const QByteArray& text);
    QByteArray readFile(const QString& name) const;
    QString path(const QString& name) const;
    QStringList eFiles() const;

    QTranslator m_catalog;
    QHash<QString, QString> m_parserTexts;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
};

void TestCompile::initTestCase()
{
    prepareTestProcess();
    QVERIFY(QFileInfo(QStringLiteral(YCC_PATH)).isExecutable());
    initResources();
    // ycc always speaks with its catalog; expected texts go through the same one.
    QVERIFY(m_catalog.load(QStringLiteral(":/zh_CN")));
    QCoreApplication::installTranslator(&m_catalog);
    QFile keywords(QStringLiteral(":/keywords.json"));
    QVERIFY(keywords.open(QIODevice::ReadOnly));
    const QJsonArray entries = QJsonDocument::fromJson(keywords.readAll()).array();
    for (const QJsonValue& entry : entries)
        m_parserTexts.insert(entry.toObject().value("en").toString(), entry.toObject().value("zh_CN").toString());
    QVERIFY(m_parserTexts.contains("syntax error"));
}

void TestCompile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_folder = QFileInfo(m_dir->path()).canonicalFilePath();
}

Outcome TestCompile::runYcc(const QStringList& arguments)
{
    return runIn(m_folder, QStringLiteral(YCC_PATH), arguments);
}

Outcome TestCompile::compile(const QString& source, const QByteArray& text, const QString& include,
                             const QByteArray& includeText)
{
    writeFile(source, text);
    if (!include.isEmpty())
        writeFile(include, includeText);
    return runYcc({source});
}

Program TestCompile::load(const QString& objectName, bool keep)
{
    Program program;
    program.context = std::make_unique<ContextFixture>();
    QFile file(path(objectName));
    if (!file.open(QIODevice::ReadOnly))
        return program;
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_5_4);
    std::unique_ptr<KeptParts::Keeping> keeping(keep ? new KeptParts::Keeping(in) : nullptr);
    program.ast()->load(in);
    return program;
}

Program TestCompile::compileAndLoad(const QByteArray& text)
{
    const Outcome outcome = compile("p.yts", text);
    if (outcome.status != 0 || !outcome.out.isEmpty())
        qWarning().noquote() << "ycc:" << outcome.status << outcome.out << outcome.err;
    Program program = load("p.yobj");
    program.compiled = outcome.status == 0 && outcome.out.isEmpty() && program.context->errors.isEmpty();
    return program;
}

void TestCompile::writeFile(const QString& name, const QByteArray& text)
{
    writeFileIn(m_folder, name, text);
}

QByteArray TestCompile::readFile(const QString& name) const
{
    QFile file(path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString TestCompile::path(const QString& name) const
{
    return fileIn(m_folder, name);
}

QStringList TestCompile::eFiles() const
{
    return eFilesIn(m_folder);
}

// ---------------------------------------------------------------- the program object's bytes

void TestCompile::emptyProgramObject_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("only comments") << QByteArray("// nothing here\n(* nor (* here *) *)\n/* nor here */\n");
    QTest::newRow("sections without entries")
        << QByteArray("DEFINE_DEVICE\nDEFINE_VARIABLE\n;\nDEFINE_START\nDEFINE_EVENT\nDEFINE_PROGRAM\n"
                      "DEFINE_LATCHING\nDEFINE_CONNECT_LEVEL ()\nDEFINE_COMBINE ()\nDEFINE_TYPE\n");
}

void TestCompile::emptyProgramObject()
{
    QFETCH(QByteArray, source);
    const Outcome outcome = compile("empty.yts", source);
    QCOMPARE(outcome.out, QString());
    QCOMPARE(outcome.status, 0);
    const QByteArray expected = QByteArray::fromHex("CEFB2EF200000141FFFFFFFF") + QByteArray(20, '\0')
        + QByteArray(2, '\0') + QByteArray(12, '\0') + QByteArray::fromHex("0000AA55");
    QCOMPARE(expected.size(), 50);
    QCOMPARE(readFile("empty.yobj").toHex(), expected.toHex());
    QCOMPARE(eFiles(), QStringList());
}

void TestCompile::programNameAtItsOffset()
{
    // A later name leaves the first in place.
    const Outcome outcome = compile("name.yts", "PROGRAM_NAME = 'ab'\nPROGRAM_NAME = 'cd'\n");
    QCOMPARE(outcome.status, 0);
    const QByteArray object = readFile("name.yobj");
    QCOMPARE(object.mid(8, 8).toHex(), QByteArray::fromHex("0000000400610062").toHex());
    QCOMPARE(object.size(), 50 - 4 + 8);
}

void TestCompile::globalsInNameOrder()
{
    const Outcome outcome = compile("order.yts", "DEFINE_VARIABLE\nINTEGER ZETA_VALUE\nINTEGER alpha_value\n"
                                                 "DEFINE_CONSTANT\nMID_VALUE = 3\n"
                                                 "DEFINE_DEVICE\nBETA_DEVICE = 10001\n");
    QCOMPARE(outcome.status, 0);
    const QByteArray object = readFile("order.yobj");
    const QStringList names{"ALPHA_VALUE", "BETA_DEVICE", "MID_VALUE", "ZETA_VALUE"};
    int previous = -1;
    for (const QString& name : names) {
        const int at = object.indexOf(streamed(name));
        QVERIFY2(at > previous, qPrintable(name));
        previous = at;
    }
    // The count in front of them: four values, none of the built-in symbols.
    QCOMPARE(object.mid(16, 4).toHex(), QByteArray("00000004"));
}

void TestCompile::builtinsNeverWrittenAsUserFunctions()
{
    const Outcome outcome = compile("calls.yts", "DEFINE_FUNCTION DOUBLE HALF(DOUBLE V)\n{\n    RETURN V / 2\n}\n"
                                                 "DEFINE_PROGRAM\nHALF(ABS_VALUE(-3))\n");
    QCOMPARE(outcome.out, QString());
    QCOMPARE(outcome.status, 0);
    const QByteArray object = readFile("calls.yobj");
    // No name, types, globals or groups in front: the function count is at offset 24.
    QCOMPARE(object.mid(24, 4).toHex(), QByteArray("00000001"));
    QCOMPARE(object.mid(28, streamed("HALF").size()), streamed("HALF"));

    Program program = load("calls.yobj");
    QVERIFY(program.ast()->findFunction("HALF"));
    QVERIFY(program.ast()->findFunction("ABS_VALUE"));
    QVERIFY(program.context->errors.isEmpty());
}

// ---------------------------------------------------------------- programs that run

void TestCompile::roomFixtureRuns_data()
{
    addKeepRows();
}

void TestCompile::roomFixtureRuns()
{
    QFETCH(bool, keep);
    const QDir fixtures(QStringLiteral(YV_SOURCE_DIR "/tests/fixtures"));
    for (const QString& name : {QStringLiteral("room.yts"), QStringLiteral("room.yti")}) {
        QFile source(fixtures.absoluteFilePath(name));
        QVERIFY(source.open(QIODevice::ReadOnly));
        writeFile(name, source.readAll());
    }
    const Outcome outcome = runYcc({"room.yts"});
    QCOMPARE(outcome.out, QString());
    QCOMPARE(outcome.status, 0);
    QCOMPARE(eFiles(), QStringList());

    // What the routines and handlers of the program read whole write again.
    QByteArray written;
    {
        const Program whole = load("room.yobj");
        written = routinesAndHandlers(whole.ast());
        QVERIFY(written.size() > 1000);
    }
    Program program = load("room.yobj", keep);
    AST* ast = program.ast();
    QCOMPARE(program.context->errors, QStringList());
    QCOMPARE(ast->programName(), QStringLiteral("Meeting room"));
    // Kept parts write the same bytes before they run.
    QCOMPARE(dynamic_cast<KeptBody*>(ast->findFunction("CLAMP")->body()) != nullptr, keep);
    QCOMPARE(routinesAndHandlers(ast), written);
    // From the include: the constant, the structure type and the function.
    QCOMPARE(program.number("LEVEL_MAX"), 100.0);
    QVERIFY(program.global("LEVEL_MAX")->isConstant());
    QVERIFY(ast->customTypeId("PRESET") >= 200);
    QVERIFY(ast->findFunction("CLAMP"));
    QVERIFY(ast->findCallRoutine("RESET"));
    // Initial values computed by the compiler.
    QCOMPARE(program.number("VOLUME"), 50.0);
    auto* grid = qobject_cast<Array*>(program.global("GRID"));
    QVERIFY(grid);
    QCOMPARE(numberOf(qobject_cast<Array*>(grid->element(2))->element(3)), 6.0);
    auto* panel = qobject_cast<Device*>(program.global("PANEL"));
    QVERIFY(panel);
    QCOMPARE(panel->address(), DeviceAddress(10001, 1, 0));
    QVERIFY(panel->isConstant());

    // Combine group with the virtual device first; the exclusive groups in source order.
    QCOMPARE(ast->deviceCombineManager()->groups().size(), 1);
    QCOMPARE(ast->deviceCombineManager()->groups().first(),
             (QVector<DeviceAddress>{DeviceAddress(33001, 1, 0), DeviceAddress(10002, 1, 0)}));
    QCOMPARE(ast->exclusiveGroups().size(), 2);
    auto* range = qobject_cast<RangeExclusive*>(ast->exclusiveGroups().at(0));
    QVERIFY(range);
    QCOMPARE(range->first(), 1);
    QCOMPARE(range->last(), 4);
    auto* buttons = qobject_cast<ButtonsExclusive*>(ast->exclusiveGroups().at(1));
    QVERIFY(buttons);
    QCOMPARE(buttons->channels(), (QVector<int>{11, 12}));
    QCOMPARE(ast->eventHandlers().size(), 3);

    program.runStart();
    QCOMPARE(program.context->errors, QStringList());
    QCOMPARE(program.number("TOTAL"), 612.0);
    auto* current = qobject_cast<StructType*>(program.global("CURRENT"));
    QVERIFY(current);
    QCOMPARE(numberOf(current->member("LEVEL")), 100.0);
    QCOMPARE(valueToBytes(current->member("NAME")), QByteArray("Default"));
    QCOMPARE(program.element("LOG", 1), 1.0);
    QCOMPARE(program.element("LOG", 2), 50.0);
    QCOMPARE(program.element("LOG", 3), 8.0);
    QCOMPARE(program.element("LOG", 5), 16.0);

    // Handlers fed with events. A press comes the way the link delivers it, with the BUTTON
    // record filled.
    ast->doPush(10001, 1, 2, true);
    QCOMPARE(program.element("LOG", 4), 2.0);
    ast->doPush(10001, 1, 1, true);
    QCOMPARE(program.number("PRESSES"), 2.0);
    QCOMPARE(program.number("VOLUME"), 50.0);
    QCOMPARE(program.element("LOG", 4), 1.0);
    PushEvent push(10001, 1, 0);
    push.channel = 2;
    ast->dispatchEvent(&push);
    // The third press called RESET with 120, clamped.
    QCOMPARE(program.number("PRESSES"), 0.0);
    QCOMPARE(program.number("VOLUME"), 100.0);
    ReleaseEvent release(10001, 1, 0);
    release.channel = 2;
    ast->dispatchEvent(&release);
    QCOMPARE(program.element("LOG", 4), 12.0);
    PushEvent elsewhere(10001, 1, 0);
    elsewhere.channel = 3;
    ast->dispatchEvent(&elsewhere);
    QCOMPARE(program.number("PRESSES"), 0.0);
    QCOMPARE(program.context->errors, QStringList());

    OnlineEvent online(10001, 1, 0);
    ast->dispatchEvent(&online);
    QCOMPARE(program.number("ONLINE_COUNT"), 1.0);
    {
        // The device layer fills the DATA record of a string and shows it to the handlers.
        DataEvent* record = ast->dataEventData();
        record->text()->appendBytes("hello");
        record->device()->setAddress(DeviceAddress(10001, 1, 0));
        StringEvent text(10001, 1, 0);
        text.text = "hello";
        {
            EventScopeGuard scope;
            scope.add(record);
            ast->dispatchEvent(&text);
        }
        delete record;
    }
    QCOMPARE(program.text("LAST_TEXT"), QByteArray("hello"));
    ast->handleLevel(10001, 1, -20);
    QCOMPARE(program.number("VOLUME"), 0.0);
    ast->handleLevel(10001, 2, 70);
    QCOMPARE(program.number("VOLUME"), 0.0);
    ast->handleLevel(10001, 1, 70);
    QCOMPARE(program.number("VOLUME"), 70.0);

    program.runMainline();
    program.runMainline();
    QCOMPARE(program.element("LOG", 6), 2.0);
    QCOMPARE(program.context->errors, QStringList());
    // Every part has run, read back where kept: the program is what it was.
    QVERIFY(ast->findFunction("CLAMP")->body()->list());
    QCOMPARE(routinesAndHandlers(ast), written);
}

void TestCompile::keptPartsReadAsLoaded_data()
{
    addKeepRows();
}

void TestCompile::keptPartsReadAsLoaded()
{
    // A kept part is read back the first time it runs, whatever runs then: it must come out as
    // the load would have read it. Literal devices in clauses and routines, the program's
    // devices by name, and a first run while a wait body's value stands over a global of the
    // same name.
    QFETCH(bool, keep);
    const Outcome outcome = compile("kept.yts",
                                    "DEFINE_DEVICE\nPANEL = 10001:1:0\nPROJ = 5001:1:0\n"
                                    "DEFINE_VARIABLE\nINTEGER N\n"
                                    "DEFINE_CALL 'SEND' (INTEGER V)\n{\n"
                                    "    SEND_STRING PROJ, \"'V', ITOA(V)\"\n"
                                    "    SEND_STRING 5001:2:0, 'literal'\n    N = N + V\n}\n"
                                    "DEFINE_FUNCTION INTEGER TWICE(INTEGER V)\n{\n"
                                    "    SEND_STRING 5001:3:0, ITOA(V)\n    RETURN V * 2\n}\n"
                                    "DEFINE_EVENT\nBUTTON_EVENT [PANEL, 1]\n{\n"
                                    "    PUSH: CALL 'SEND' (TWICE(1))\n"
                                    "    RELEASE:\n    {\n        SEND_STRING 5001:4:0, 'up'\n"
                                    "        SEND_STRING PROJ, 'released'\n        N = N + 10\n    }\n}\n");
    QCOMPARE(outcome.out, QString());
    QCOMPARE(outcome.status, 0);
    Program program = load("kept.yobj", keep);
    QVERIFY(program.context->errors.isEmpty());
    AST* ast = program.ast();
    SentStrings services;

    // The first push runs the clause, the call routine and the function while a wait body's
    // value named PROJ stands.
    BasicType* projector = program.global("PROJ");
    QVERIFY(projector);
    auto* stranger = new Device;
    stranger->setName(QStringLiteral("PROJ"));
    stranger->setAddress(DeviceAddress(7001, 1, 0));
    {
        GlobalScopeGuard waitBody;
        waitBody.add(stranger);
        QCOMPARE(program.global("PROJ"), stranger);
        QCOMPARE(GlobalScopeGuard::programGlobal(QStringLiteral("PROJ")), projector);
        ast->doPush(10001, 1, 1, false);
    }
    delete stranger;
    ReleaseEvent release(10001, 1, 0);
    release.channel = 1;
    ast->dispatchEvent(&release);
    ast->doPush(10001, 1, 1, false);
    QCOMPARE(program.context->errors, QStringList());
    QCOMPARE(program.number("N"), 14.0);
    // Identical in both rows: the name PROJ is looked up when the statement runs.
    QCOMPARE(services.sent, (QStringList{"5001:3:0 1", "7001:1:0 V2", "5001:2:0 literal", "5001:4:0 up",
                                         "5001:1:0 released", "5001:3:0 1", "5001:1:0 V2",
                                         "5001:2:0 literal"}));

    // A part cut short refuses the whole program at the load, kept or not.
    const QByteArray object = readFile("kept.yobj");
    for (int cut = object.size() / 2; cut < object.size(); cut += 7) {
        writeFile("cut.yobj", object.left(cut));
        const Program damaged = load("cut.yobj", keep);
        QVERIFY2(damaged.ast()->eventHandlers().isEmpty() && !damaged.ast()->findCallRoutine("SEND"),
                 qPrintable(QString::number(cut)));
    }
}

void TestCompile::chineseKeywordsGiveTheSameObject()
{
    const QByteArray english = "PROGRAM_NAME = 'zh'\n"
                               "DEFINE_DEVICE\nTP = 10001:1:0\n"
                               "DEFINE_CONSTANT\nLIMIT = 3\n"
                               "DEFINE_VARIABLE\nINTEGER COUNT\nCHAR TEXT[10]\n"
                               "DEFINE_FUNCTION INTEGER TWICE(INTEGER V)\n{\n    RETURN V * 2\n}\n"
                               "DEFINE_START\n"
                               "COUNT = TWICE(LIMIT)\n"
                               "WHILE (COUNT > 10 AND COUNT < 20 OR COUNT = 0)\n    COUNT--\n"
                               "IF (COUNT = 6)\n    TEXT = 'six'\nELSE\n    TEXT = 'other'\n"
                               "DEFINE_EVENT\n"
                               "BUTTON_EVENT [TP, 1]\n{\n    PUSH: ON [TP, 1]\n    RELEASE: OFF [TP, 1]\n}\n"
                               "DEFINE_PROGRAM\nWAIT 10 SEND_STRING TP, 'x'\n";
    const QByteArray chinese = "程序名称 = 'zh'\n"
                               "设备\nTP = 10001:1:0\n"
                               "常量\nLIMIT = 3\n"
                               "变量\n整数 COUNT\n字符 TEXT[10]\n"
                               "函数 整数 TWICE（整数 V）\n{\n    返回 V * 2\n}\n"
                               "启动\n"
                               "COUNT = TWICE（LIMIT）\n"
                               "循环 (COUNT > 10 且 COUNT < 20 或 COUNT = 0)\n    COUNT--\n"
                               "如果 （COUNT = 6）\n    TEXT = 'six'\n然后\n    TEXT = 'other'\n"
                               "事件\n"
                               "按键 [TP， 1]\n{\n    按下： 开 [TP, 1]\n    释放: 关 [TP, 1]\n}\n"
                               "程序\n延时 10 发送 TP, 'x'\n";
    QCOMPARE(compile("en.yts", english).status, 0);
    QCOMPARE(compile("zh.yts", chinese).status, 0);
    const QByteArray a = readFile("en.yobj");
    QVERIFY(a.size() > 50);
    QCOMPARE(readFile("zh.yobj").toHex(), a.toHex());

    Program program = load("zh.yobj");
    program.runStart();
    QCOMPARE(program.number("COUNT"), 6.0);
    QCOMPARE(program.text("TEXT"), QByteArray("six"));
}

void TestCompile::compileTimeExpressions_data()
{
    QTest::addColumn<QByteArray>("expression");
    QTest::addColumn<double>("value");

    // A = 1, B = 8. Each row tells its grouping from the other candidate.
    QTest::newRow("shift binds to its operand") << QByteArray("A + B >> 2") << 3.0;
    QTest::newRow("shift before a sum") << QByteArray("B >> 1 + 1") << 5.0;
    QTest::newRow("left shift") << QByteArray("A << 4 - 1") << 15.0;
    QTest::newRow("logic loosest") << QByteArray("A < B AND B & 1") << 0.0;
    QTest::newRow("comparison above bitwise") << QByteArray("A & B = 8") << 1.0;
    QTest::newRow("comparisons from the left") << QByteArray("3 = 3 = 1") << 1.0;
    QTest::newRow("logic from the left") << QByteArray("A OR 0 XOR 1") << 0.0;
    QTest::newRow("difference from the left") << QByteArray("B - A - A") << 6.0;
    QTest::newRow("quotient from the left") << QByteArray("B / 2 * 4") << 16.0;
    QTest::newRow("product above sum") << QByteArray("B % 3 + 2 * 3") << 8.0;
    QTest::newRow("NOT takes one operand") << QByteArray("NOT A AND 0") << 0.0;
    QTest::newRow("unary minus") << QByteArray("-A * 3") << -3.0;
    QTest::newRow("parentheses") << QByteArray("(A + B) * 2") << 18.0;
    QTest::newRow("real literal") << QByteArray("1.5 + 2") << 3.5;
    QTest::newRow("hexadecimal literal") << QByteArray("$10 | 1") << 17.0;
    QTest::newRow("not equal") << QByteArray("A <> B") << 1.0;
    QTest::newRow("double equals") << QByteArray("A == 1") << 1.0;
    QTest::newRow("function of the library") << QByteArray("ABS_VALUE(-B) + 1") << 9.0;
    QTest::newRow("user function") << QByteArray("TRIPLE(B)") << 24.0;
}

void TestCompile::compileTimeExpressions()
{
    QFETCH(QByteArray, expression);
    QFETCH(double, value);

    Program program = compileAndLoad("DEFINE_FUNCTION INTEGER TRIPLE(INTEGER X)\n{\n    RETURN X * 3\n}\n"
                                     "DEFINE_VARIABLE\nINTEGER A = 1\nINTEGER B = 8\nDOUBLE R = "
                                     + expression + "\n");
    QVERIFY(program.compiled);
    QCOMPARE(program.number("R"), value);
}

void TestCompile::statementShapes()
{
    Program program = compileAndLoad(
        "DEFINE_DEVICE\nTP = 10001\n"
        "DEFINE_CONSTANT\nFIVE = 5\n"
        "DEFINE_VARIABLE\nINTEGER A = 1\nINTEGER B\nINTEGER X\nINTEGER Y = 7\nINTEGER I\nINTEGER J\n"
        "INTEGER N\nINTEGER K\nINTEGER M\nINTEGER Z\nCHAR S[20]\nCHAR PARTS[8]\n"
        // Parameter lists may start with a comma; block variables may stand before the body.
        "DEFINE_CALL 'SETZ' (, V)\n{\n    Z = Z + V\n}\n"
        "DEFINE_CALL 'TENZ'\n{\n    Z = Z + 10\n}\n"
        "DEFINE_FUNCTION INTEGER PLUS_ONE(A) INTEGER B INTEGER C\n{\n    B = A + 1\n    RETURN B\n}\n"
        "DEFINE_START\n"
        "CALL 'SETZ' (, 5)\nCALL 'SETZ' (PLUS_ONE(1))\nCALL 'TENZ'\nCALL 'TENZ' ()\n"
        // ELSE goes to the nearest IF.
        "IF (A) IF (B) X = 1 ELSE X = 2\n"
        "IF (B) IF (A) Y = 1 ELSE Y = 2\n"
        "FOR (I = 1, J = 10; I < J; I++, J--) N++\n"
        "FOR (; K < 3;) K++\n"
        "SWITCH (5)\n{\n    CASE 5.0: M = M + 1\n    CASE FIVE: M = M + 10\n    DEFAULT:\n}\n"
        "SWITCH ('b')\n{\n    CASE 'a': S = 'no'\n    CASE 'b': S = \"'y', 'e', 115\"\n}\n"
        "PARTS = \"\"\n"
        "SEND_LEVEL TP, 1\n"
        "SEND_LEVEL TP, 1, 2\n"
        "CANCEL_WAIT 'w'\n"
        "CANCEL_ALL_WAIT\n"
        "{\n    ;\n    INTEGER LOCAL\n    LOCAL = 4\n    N = N + LOCAL\n}\n"
        // A second DEFINE_START goes on where the first ended.
        "DEFINE_PROGRAM\nN = N\nDEFINE_START\nX = X + 100\n"
        // Outside statement sections no ";" comes before a line that starts with "[": after a
        // literal the bracket starts the next statement all the same.
        "DEFINE_EVENT\nBUTTON_EVENT [TP, 5]\n{\n    PUSH: { X = 1\n    [TP, 2] = 1 }\n}\n");
    QVERIFY(program.compiled);
    program.runStart();
    QCOMPARE(program.number("X"), 102.0);
    QCOMPARE(program.number("Y"), 7.0);
    QCOMPARE(program.number("N"), 9.0);
    QCOMPARE(program.number("K"), 3.0);
    QCOMPARE(program.number("Z"), 27.0);
    // The definitions between ")" and the block stand first in the body, in source order.
    StatementList* body = program.ast()->findFunction("PLUS_ONE")->body()->list();
    QCOMPARE(body->size(), 4);
    QVERIFY(nodeCast<BlockItemDefStatement*>(body->at(0)));
    QVERIFY(nodeCast<BlockItemDefStatement*>(body->at(1)));
    QVERIFY(nodeCast<AssignStatement*>(body->at(2)));
    QCOMPARE(program.number("M"), 1.0);
    QCOMPARE(program.text("S"), QByteArray("yes"));
    QCOMPARE(program.text("PARTS"), QByteArray());

    // The two SEND_LEVEL forms: one and two values after the device.
    QVector<int> values;
    for (Statement* statement : program.ast()->startList()->statements()) {
        if (auto* send = nodeCast<SendLevelStatement*>(statement))
            values << send->values().size();
    }
    QCOMPARE(values, (QVector<int>{1, 2}));
}

void TestCompile::deviceDefinitions_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<DeviceAddress>("address");
    QTest::addColumn<QString>("message");

    const auto ok = [](const char* entry, DeviceAddress address) {
        QTest::newRow(entry) << QByteArray(entry) << address << QString();
    };
    const auto refused = [](const char* entry, const QString& message) {
        QTest::newRow(entry) << QByteArray(entry) << DeviceAddress() << message;
    };
    ok("D = 5001:1:0", DeviceAddress(5001, 1, 0));
    ok("DEV DEV D = 5001:2:3", DeviceAddress(5001, 2, 3));
    ok("D = 10001", DeviceAddress(10001, 1, 0));
    ok("D = +5:1:0", DeviceAddress(5, 1, 0));
    ok("D = (-7 % 3) + 2 + 10000", DeviceAddress(10001, 1, 0));
    ok("D = 6.00000001 % 4 + 10", DeviceAddress(12, 1, 0));
    ok("D = 1.00000001", DeviceAddress(1, 1, 0));
    ok("D = 2 * 3 + 4 / 2:1 + 1:0", DeviceAddress(8, 2, 0));
    ok("D = -2 * -3", DeviceAddress(6, 1, 0));
    // The smallest 64-bit integer by -1: every remainder by -1 is 0.
    ok("D = (-$7FFFFFFFFFFFFFFF - 1) % -1", DeviceAddress(0, 1, 0));
    ok("D = OTHER", DeviceAddress(10002, 1, 0));
    refused("D = 7 % 0", translated("QObject", "Mod by zero"));
    refused("D = 7.5 % 2", translated("QObject", "Wrong mod calculation"));
    refused("D = 1e30 % 3", translated("QObject", "Wrong mod calculation"));
    refused("D = $7FFFFFFFFFFFFFFF % 2", translated("QObject", "Wrong mod calculation"));
    refused("D = 3 % 1e30", translated("QObject", "Wrong mod calculation"));
    refused("D = $12A05F200", translated("QObject", "Wrong device definition"));
    refused("D = 1:$100000000:0", translated("QObject", "Wrong device definition"));
    refused("D = 1e30", translated("QObject", "Wrong device definition"));
    refused("D = 5 / 0", translated("QObject", "Wrong device definition"));
    refused("D = -1", translated("Device", "Device id cannot be less than 0"));
    refused("D = 47000", translated("AST", "Device id cannot be greater than 46999"));
    refused("DEV ;", translated("QObject", "Wrong device defination"));
    refused("D = NOWHERE", translated("DeviceExpr", "Symbol [%1] not defined").arg("NOWHERE"));
}

void TestCompile::deviceDefinitions()
{
    QFETCH(QByteArray, entry);
    QFETCH(DeviceAddress, address);
    QFETCH(QString, message);

    // The ";" after the entry is the token that ends it, on the entry's own line.
    const Outcome outcome = compile("dev.yts", "DEFINE_DEVICE\nOTHER = 10002\n" + entry + " ;\n");
    if (!message.isEmpty()) {
        QCOMPARE(outcome.out, mainError(3, message));
        QCOMPARE(outcome.status, 1);
        QVERIFY(!QFile::exists(path("dev.yobj")));
        return;
    }
    QCOMPARE(outcome.out, QString());
    QCOMPARE(outcome.status, 0);
    Program program = load("dev.yobj");
    auto* device = qobject_cast<Device*>(program.global("D"));
    QVERIFY(device);
    QCOMPARE(device->address(), address);
    QVERIFY(device->isConstant());
}

void TestCompile::declarationsAndTypes()
{
    Program program = compileAndLoad("DEFINE_TYPE\n"
                                     "STRUCT POINT { INTEGER X; INTEGER Y }\n"
                                     "STRUCTURE LINE { POINT FROM POINT TO_POINT CHAR LABEL[4] }\n"
                                     "DEFINE_CONSTANT\nCONSTANT INTEGER LIMIT = 4\nINTEGER CONSTANT TOP = LIMIT * 2, LOW = 1\n"
                                     "DEFINE_VARIABLE\n"
                                     "INTEGER LIST[] = {1, 2, 3,}\n"
                                     "PERSISTENT DOUBLE RATIO = 0.5\n"
                                     "INTEGER CONSTANT FIXED = 9\n"
                                     "NAME[] = 'abc'\n"
                                     "INTEGER M[3][4]\n"
                                     "LINE EDGE\n"
                                     "DEV PANEL = 10001:2:0\n"
                                     "PLAIN, WORD[5]\n"
                                     "DEFINE_START\n"
                                     "EDGE.FROM.X = TOP\nEDGE.TO_POINT.Y = LIST[3]\n"
                                     "M[2][3] = 7\n");
    QVERIFY(program.compiled);
    AST* ast = program.ast();
    QCOMPARE(program.number("TOP"), 8.0);
    QVERIFY(program.global("TOP")->isConstant());
    auto* list = qobject_cast<Array*>(program.global("LIST"));
    QVERIFY(list);
    QCOMPARE(list->length(), 3);
    QCOMPARE(numberOf(list->element(3)), 3.0);
    QCOMPARE(program.global("RATIO")->storage(), int(StorageClass::Persistent));
    QCOMPARE(program.global("RATIO")->typeCode(), int(TypeCode::Double));
    QVERIFY(program.global("FIXED")->isConstant());
    QCOMPARE(program.text("NAME"), QByteArray("abc"));
    QCOMPARE(program.global("NAME")->typeCode(), int(TypeCode::Char));
    QCOMPARE(program.global("PLAIN")->typeCode(), int(TypeCode::Integer));
    QCOMPARE(program.global("WORD")->typeCode(), int(TypeCode::Char));
    QCOMPARE(qobject_cast<Device*>(program.global("PANEL"))->address(), DeviceAddress(10001, 2, 0));
    const int lineType = ast->customTypeId("LINE");
    QVERIFY(lineType > ast->customTypeId("POINT"));
    QCOMPARE(ast->customType(lineType)->memberCount(), 3);
    QCOMPARE(ast->customType(lineType)->member(2)->dimensions(), QList<int>{4});

    program.runStart();
    QCOMPARE(program.context->errors, QStringList());
    auto* edge = qobject_cast<StructType*>(program.global("EDGE"));
    QVERIFY(edge);
    QCOMPARE(numberOf(qobject_cast<StructType*>(edge->member("FROM"))->member("X")), 8.0);
    QCOMPARE(numberOf(qobject_cast<StructType*>(edge->member("TO_POINT"))->member("Y")), 3.0);
    auto* grid = qobject_cast<Array*>(program.global("M"));
    QCOMPARE(numberOf(qobject_cast<Array*>(grid->element(2))->element(3)), 7.0);
}

void TestCompile::deepNesting()
{
    // Beyond the 200 entries the stacks start with.
    Program program = compileAndLoad("DEFINE_VARIABLE\nINTEGER R = " + QByteArray(3000, '(') + "7" +
                                     QByteArray(3000, ')') + " + 1\n");
    QVERIFY(program.compiled);
    QCOMPARE(program.number("R"), 8.0);
}

void TestCompile::eventsRegisteredAndDropped()
{
    Program program = compileAndLoad("DEFINE_DEVICE\nD = 10001\nE = 10002\n"
                                     "DEFINE_VARIABLE\nINTEGER V\n"
                                     "DEFINE_EVENT\n"
                                     "CHANNEL_EVENT [D, 1] CHANNEL_EVENT [D, 2] { ON: V = 1 OFF: V = 2 }\n"
                                     "DATA_EVENT [D] DATA_EVENT [10003:1:0] DATA_EVENT [E]\n"
                                     "{\n    STANDBY: V = 3\n    ONLINE: V = 4\n    AWAKE: V = 5\n"
                                     "    OFFLINE: V = 6\n    ONERROR: V = 7\n    COMMAND: V = 8\n}\n"
                                     "BUTTON_EVENT [D, 1] { }\n"
                                     "BUTTON_EVENT [D, 2]\n{\n    HOLD[5, REPEAT]: V = 9\n    HOLD[20]: V = 10\n}\n"
                                     "TIMELINE_EVENT [1] TIMELINE_EVENT [2] { V = TIMELINE.ID }\n"
                                     "LEVEL_EVENT [D, 3] { V = LEVEL.VALUE }\n");
    QVERIFY(program.compiled);
    const QVector<EventHandler*> handlers = program.ast()->eventHandlers();
    QCOMPARE(handlers.size(), 5);
    auto* data = nodeCast<DataEventHandler*>(handlers.at(0));
    QVERIFY(data);
    QVector<DeviceAddress> devices;
    for (Device* device : data->devices())
        devices << device->address();
    QCOMPARE(devices, (QVector<DeviceAddress>{DeviceAddress(10001, 1, 0), DeviceAddress(10003, 1, 0),
                                              DeviceAddress(10002, 1, 0)}));
    QVector<int> tags;
    for (SubEventHandler* clause : data->subHandlers())
        tags << clause->tag();
    QCOMPARE(tags, (QVector<int>{SubHandlerTag::Online, SubHandlerTag::Offline, SubHandlerTag::OnError,
                                 SubHandlerTag::Command}));
    auto* empty = nodeCast<ButtonEventHandler*>(handlers.at(1));
    QVERIFY(empty);
    QCOMPARE(empty->subHandlers().size(), 0);
    QCOMPARE(empty->targets().size(), 1);
    auto* held = nodeCast<ButtonEventHandler*>(handlers.at(2));
    QVERIFY(held);
    QCOMPARE(held->subHandlers().size(), 2);
    auto* repeating = nodeCast<HoldSubEventHandler*>(held->subHandlers().at(0));
    auto* once = nodeCast<HoldSubEventHandler*>(held->subHandlers().at(1));
    QVERIFY(repeating && once);
    QCOMPARE(repeating->holdTime(), 5);
    QVERIFY(repeating->repeat());
    QCOMPARE(once->holdTime(), 20);
    QVERIFY(!once->repeat());
    QVERIFY(nodeCast<TimelineEventHandler*>(handlers.at(3)));
    QCOMPARE(handlers.at(3)->targets().size(), 2);
    QVERIFY(nodeCast<LevelEventHandler*>(handlers.at(4)));

    OnlineEvent online(10003, 1, 0);
    program.ast()->dispatchEvent(&online);
    QCOMPARE(program.number("V"), 4.0);
    QCOMPARE(program.context->errors, QStringList());
}

void TestCompile::handlerTargetsFollowVariables()
{
    Program program = compileAndLoad("DEFINE_DEVICE\nPANEL = 10001\n"
                                     "DEFINE_VARIABLE\nDEV TARGET = 10001:1:0\nINTEGER CH = 3\nINTEGER V\nINTEGER W\n"
                                     "DEFINE_EVENT\n"
                                     "BUTTON_EVENT [TARGET, CH] { PUSH: V = V + 1 }\n"
                                     "BUTTON_EVENT [PANEL, 4] { PUSH: W = W + 1 }\n");
    QVERIFY(program.compiled);
    auto push = [&program](int device, int channel) {
        PushEvent event(device, 1, 0);
        event.channel = channel;
        program.ast()->dispatchEvent(&event);
    };
    push(10001, 3);
    push(10001, 4);
    push(10001, 4);
    QCOMPARE(program.number("V"), 1.0);
    QCOMPARE(program.number("W"), 2.0);

    // A handler on variables follows them; one on constants stays where it was.
    auto* target = qobject_cast<Device*>(program.global("TARGET"));
    QVERIFY(target);
    target->setNumber(10002);
    qobject_cast<Double*>(program.global("CH"))->setValue(5);
    push(10001, 3);
    push(10002, 3);
    QCOMPARE(program.number("V"), 1.0);
    push(10002, 5);
    push(10001, 4);
    QCOMPARE(program.number("V"), 2.0);
    QCOMPARE(program.number("W"), 3.0);
    QCOMPARE(program.context->errors, QStringList());
}

void TestCompile::namesFollowTheSymbolTables()
{
    // The same reference evaluated again after the tables changed: a parameter shadowing the
    // global, then the global replaced by another variable of the same name.
    Program program = compileAndLoad("DEFINE_VARIABLE\nINTEGER V = 5\nINTEGER A\nINTEGER B\nINTEGER C\n"
                                     "DEFINE_FUNCTION INTEGER READ_V() { RETURN V }\n"
                                     "DEFINE_FUNCTION INTEGER SHADOW(INTEGER V) { RETURN V + READ_V() }\n"
                                     "DEFINE_START\nA = READ_V()\nB = SHADOW(100)\n");
    QVERIFY(program.compiled);
    program.runStart();
    QCOMPARE(program.number("A"), 5.0);
    QCOMPARE(program.number("B"), 105.0);

    BasicType* old = program.global("V");
    QVERIFY(old);
    program.ast()->removeGlobalSymbol(old);
    auto* replacement = new Double(TypeCode::Integer, 7);
    replacement->setName("V");
    program.ast()->addGlobalSymbol(replacement);
    program.runStart();
    QCOMPARE(program.number("A"), 7.0);
    QCOMPARE(program.number("B"), 107.0);
    delete old;
    QCOMPARE(program.context->errors, QStringList());
}

// A global a reference found is kept while the scope's stamp stays the one it was found under,
// or, after a call, while no global changed. Each program reads V where that stamp comes back
// from run to run: the top of the program, a planned block (its stamp is its own, the same on
// every run) at the top and inside a function, a block that hides V. Between two runs V is
// replaced by a new variable of the same name, and the reads must find the new one.
void TestCompile::keptGlobalsFollowTheTables_data()
{
    QTest::addColumn<QByteArray>("source"); // R holds what the start section read of V
    QTest::addColumn<double>("first");
    QTest::addColumn<double>("second"); // with V replaced by a variable holding 7

    const QByteArray globals = "DEFINE_VARIABLE\nLONG V = 5\nLONG R\nLONG I\n";
    const QByteArray step = "DEFINE_FUNCTION LONG STEP(LONG X)\n{\n    RETURN X\n}\n";
    QTest::newRow("top, between calls")
        << globals + step + "DEFINE_START\nR = 0\nFOR (I = 1; I <= 6; I++)\n{\n    R = STEP(R) + V\n}\n"
        << 30.0 << 42.0;
    QTest::newRow("planned block at the top") << globals + "DEFINE_START\nR = 0\nFOR (I = 1; I <= 6; I++)\n"
                                                           "{\n    LONG T\n    T = V\n    R = R + T\n}\n"
                                              << 30.0 << 42.0;
    QTest::newRow("planned block in a function")
        << globals + "DEFINE_FUNCTION LONG SUM(LONG N)\n{\n    LONG J\n    LONG S\n    S = 0\n"
                     "    FOR (J = 1; J <= N; J++)\n    {\n        LONG T\n"
                     "        T = V\n        S = S + T\n    }\n"
                     "    RETURN S\n}\nDEFINE_START\nR = SUM(6)\n"
        << 30.0 << 42.0;
    QTest::newRow("block hiding the global between reads")
        << globals + "DEFINE_FUNCTION LONG SUM(LONG N)\n{\n    LONG J\n    LONG S\n    S = 0\n"
                     "    FOR (J = 1; J <= N; J++)\n    {\n        S = S + V\n        {\n            LONG V\n"
                     "            V = 100\n            S = S + V\n        }\n        S = S + V\n    }\n"
                     "    RETURN S\n}\nDEFINE_START\nR = SUM(6)\n"
        << 660.0 << 684.0;
}

void TestCompile::keptGlobalsFollowTheTables()
{
    QFETCH(QByteArray, source);
    QFETCH(double, first);
    QFETCH(double, second);
    Program program = compileAndLoad(source);
    QVERIFY(program.compiled);
    program.runStart();
    program.runStart();
    QCOMPARE(program.number("R"), first);

    // The new variable is made while the old one stands, so that it cannot take its place in
    // memory: a reference still holding the old one reads 5.
    BasicType* old = program.global("V");
    QVERIFY(old);
    auto* replacement = new Double(TypeCode::Long, 7);
    replacement->setName("V");
    program.ast()->removeGlobalSymbol(old);
    program.ast()->addGlobalSymbol(replacement);
    program.runStart();
    QCOMPARE(program.number("R"), second);
    delete old;
    QCOMPARE(program.context->errors, QStringList());
}

void TestCompile::stringsIntoArrays()
{
    // Strings go into arrays as CHAR values (0..255), cut at the declared size.
    Program program = compileAndLoad("DEFINE_VARIABLE\nCHAR S[4]\nINTEGER N[5]\nCHAR T[8]\nCHAR U[8]\nCHAR M[2][3]\n"
                                     "DEFINE_START\n"
                                     "S = \"'ab', 300, 'cdef'\"\n"
                                     "N = 'xyz'\n"
                                     "T = 'longer'\n"
                                     "T = \"'ok'\"\n"
                                     "U = \"T, '!', '?'\"\n"
                                     "M = 'xy'\n");
    QVERIFY(program.compiled);
    program.runStart();
    QCOMPARE(program.text("S"), QByteArray("ab,c"));
    auto* numbers = qobject_cast<Array*>(program.global("N"));
    QVERIFY(numbers);
    QCOMPARE(numbers->length(), 3);
    QCOMPARE(program.element("N", 1), 120.0);
    QCOMPARE(program.element("N", 3), 122.0);
    QCOMPARE(program.text("T"), QByteArray("ok"));
    QCOMPARE(program.text("U"), QByteArray("ok!?"));
    // Into rows: each character goes to the first element of its row.
    auto* rows = qobject_cast<Array*>(program.global("M"));
    QVERIFY(rows);
    QCOMPARE(rows->length(), 2);
    for (int row = 1; row <= 2; ++row) {
        auto* inner = qobject_cast<Array*>(rows->element(row));
        QVERIFY(inner);
        QCOMPARE(qobject_cast<Double*>(inner->element(1))->value(), row == 1 ? 120.0 : 121.0);
    }
    QCOMPARE(program.context->errors, QStringList());
}

void TestCompile::callsAndResults_data()
{
    QTest::addColumn<QByteArray>("source"); // DEFINE_START sets R (LONG) or D (DOUBLE)
    QTest::addColumn<QString>("global");
    QTest::addColumn<double>("expected");
    QTest::addColumn<QStringList>("warnings");

    const QByteArray globals = "DEFINE_VARIABLE\nLONG R\nDOUBLE D\nLONG K\n";
    auto row = [&](const char* name, const QByteArray& body, const char* global, double expected,
                   const QStringList& warnings = {}) {
        QTest::newRow(name) << globals + body << QString::fromLatin1(global) << expected << warnings;
    };
    const QByteArray step = "DEFINE_FUNCTION LONG STEP(LONG X, LONG Y)\n{\n    RETURN X * 10 + Y\n}\n";
    row("recursion", "DEFINE_FUNCTION LONG FIB(LONG N)\n{\n    IF (N < 2)\n    {\n        RETURN N\n    }\n"
                     "    RETURN FIB(N - 1) + FIB(N - 2)\n}\nDEFINE_START\nR = FIB(15)\n",
        "R", 610);
    row("a call in an argument", step + "DEFINE_START\nR = STEP(STEP(1, 2), 3)\n", "R", 123);
    row("calls in one expression", step + "DEFINE_START\nR = STEP(1, 2) * 1000 + STEP(3, 4)\n", "R", 12034);
    row("a loop of calls", step + "DEFINE_START\nFOR (K = 1; K <= 5; K++)\n{\n    R = STEP(R, K) % 100000\n}\n",
        "R", 12345);
    // Parameters start from their arguments on every call, whatever the last call did to them.
    row("parameters changed by the body",
        "DEFINE_FUNCTION LONG BUMP(LONG X)\n{\n    X = X + 100\n    RETURN X\n}\n"
        "DEFINE_START\nR = BUMP(1)\nR = R + BUMP(2)\n",
        "R", 203);
    row("INTEGER result narrowed", "DEFINE_FUNCTION INTEGER F()\n{\n    RETURN -1\n}\nDEFINE_START\nR = F()\n",
        "R", 4294967295.0);
    row("CHAR result narrowed", "DEFINE_FUNCTION CHAR F()\n{\n    RETURN 300\n}\nDEFINE_START\nD = F()\n", "D", 44);
    row("SINTEGER result of a variable", "DEFINE_FUNCTION SINTEGER F()\n{\n    LONG V\n    V = 65536 * 65536 - 1\n    RETURN V\n}\n"
                                         "DEFINE_START\nD = F()\n",
        "D", -1);
    row("FLOAT result", "DEFINE_FUNCTION FLOAT F()\n{\n    RETURN 0.1\n}\nDEFINE_START\nD = F()\n", "D",
        double(0.1f));
    row("DOUBLE result of a string", "DEFINE_FUNCTION DOUBLE F()\n{\n    RETURN 'A'\n}\nDEFINE_START\nD = F() + 1\n",
        "D", 66);
    row("a RETURN inside a loop", "DEFINE_FUNCTION LONG F(LONG N)\n{\n    LONG I\n    FOR (I = 1; I <= 10; I++)\n"
                                  "    {\n        IF (I == N)\n        {\n            RETURN I * 2\n        }\n    }\n"
                                  "    RETURN 0\n}\nDEFINE_START\nR = F(4) + F(20)\n",
        "R", 8);
    row("no RETURN", "DEFINE_FUNCTION LONG F(LONG N)\n{\n    K = N\n}\nDEFINE_START\nR = 9\nR = F(3) + K\n", "R", 3,
        {QCoreApplication::translate("FuncCallExpression", "Function %1 has no return value").arg("F")});
    // The caller's locals are out of sight in the callee and back afterwards.
    row("caller's locals", "DEFINE_FUNCTION LONG INNER(LONG A)\n{\n    RETURN A + 1\n}\n"
                           "DEFINE_FUNCTION LONG OUTER(LONG A)\n{\n    LONG B\n    B = INNER(A * 10)\n    RETURN A + B\n}\n"
                           "DEFINE_START\nR = OUTER(OUTER(2))\n",
        "R", 254);
    QTest::newRow("a result in a string")
        << "DEFINE_VARIABLE\nLONG R\nCHAR S[10]\n" + step + "DEFINE_START\nS = ITOA(STEP(4, 2))\nR = ATOI(S) + 1\n"
        << "R" << 43.0 << QStringList();
    // Built-ins answering with numbers, in arithmetic, comparisons and conditions.
    QTest::newRow("built-in numbers")
        << QByteArray("DEFINE_VARIABLE\nLONG R\nCHAR S[10]\nDEFINE_START\nS = 'abcd'\n"
                      "R = LENGTH_STRING(S) * 10 + MAX_VALUE(3, 7)\n"
                      "IF (LENGTH_STRING(S) >= 4 && FIND_STRING(S, 'c', 1) == 3)\n{\n    R = R + 100\n}\n"
                      "IF (MIN_VALUE(2, 1))\n{\n    R = R + 1000\n}\n")
        << "R" << 1147.0 << QStringList();
    // Each level keeps its parameters across the call below it; a block variable hides the
    // global K only inside its block, which the recursion runs at every level.
    row("recursion with parameters and a block variable",
        "DEFINE_FUNCTION LONG WALK(LONG N, LONG ACC)\n{\n    LONG OUT\n    IF (N == 0)\n        RETURN ACC\n"
        "    K = K + 1\n    {\n        STACK_VAR LONG K\n        K = WALK(N - 1, ACC * 10 + N)\n"
        "        OUT = K * 10 + N\n    }\n    K = K + 1\n    RETURN OUT\n}\n"
        "DEFINE_START\nK = 0\nR = WALK(3, 0) * 100 + K\n",
        "R", 32112306);
    // Past the depth whose parameter values are kept from call to call, each level still keeps
    // its own, changed before the call below it and read after; the kept ones serve again.
    row("a recursion deeper than the kept parameters",
        "DEFINE_FUNCTION LONG SUM(LONG N)\n{\n    IF (N == 0)\n        RETURN 0\n    N = N * 2\n"
        "    RETURN SUM(N / 2 - 1) + N / 2\n}\nDEFINE_START\nR = SUM(100) * 10 + SUM(3)\n",
        "R", 50506);
    row("arguments narrowed to their parameters",
        "DEFINE_FUNCTION LONG F(CHAR C, LONG V)\n{\n    RETURN C * 1000 + V\n}\n"
        "DEFINE_START\nK = 301\nR = F(300, 1) + F(K, K)\n",
        "R", 44001 + 45301);
    // From the second call on the values are kept: each call sets them again from its
    // arguments, variables and expressions alike, narrowed, whatever the body did to them.
    row("kept parameters set again from their arguments",
        "DEFINE_FUNCTION LONG F(CHAR C, LONG V)\n{\n    C = C + 1\n    V = V * 2\n"
        "    RETURN C * 1000 + V\n}\n"
        "DEFINE_START\nK = 301\nR = F(K, K) + F(K, 1) + F(2, K) + F(K, K) + F(K + 1, 0)\n",
        "R", 46602 + 46002 + 3602 + 46602 + 47000);
    // Kept values of four types bound from arguments that run calls, the same function's among
    // them: a routine's first call deletes its values as it ends, and the values bound before
    // such an argument stay where they are. C = 303 or 258 reads as CHAR 47 or 2.
    row("kept parameters bound around calls that delete values",
        "DEFINE_FUNCTION LONG P1(LONG X)\n{\n    RETURN X + 1\n}\n"
        "DEFINE_FUNCTION LONG P2(LONG X)\n{\n    RETURN X + 2\n}\n"
        "DEFINE_FUNCTION LONG P3(LONG X)\n{\n    RETURN X + 3\n}\n"
        "DEFINE_FUNCTION LONG W(INTEGER A, SINTEGER B, CHAR C, LONG D)\n{\n    A = A + 1\n"
        "    RETURN A + B * 10 + C * 1000 + D * 100000\n}\n"
        "DEFINE_START\nK = 2\n"
        "R = W(7, 5, P1(302), K) + W(K, W(1, 2, 3, 0), P2(256), P3(K - 2)) + W(P1(3), K, K, K)\n",
        "R", (8 + 50 + 47000 + 200000) + (3 + 30220 + 2000 + 300000) + (5 + 20 + 2000 + 200000));
    // Array parameters kept from call to call start again from each argument: its length, its
    // size where none is declared (a declared one truncates), none of the elements or the size
    // the last call left, whatever the body did to them.
    const QByteArray texts = "DEFINE_VARIABLE\nCHAR S[10]\nCHAR L[20]\nINTEGER A[4]\nINTEGER B[4]\n";
    row("text parameters set again from their arguments",
        texts + "DEFINE_FUNCTION LONG F(CHAR T[])\n{\n    LONG N\n"
                "    N = LENGTH_STRING(T) * 1000 + MAX_LENGTH_STRING(T) * 10\n"
                "    IF (LENGTH_STRING(T) < 3)\n        N = N + (T[3] == 'z')\n"
                "    T = 'zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz'\n    RETURN N\n}\n"
                "DEFINE_START\nS = 'ab'\nL = 'abcdefghijklmno'\n"
                "K = F(S)\nD = F(L)\nD = D * 100000 + F(S)\nD = D * 10 + (F('c') == 1010)\n",
        "D", 15200.0 * 1e6 + 21000 + 1);
    row("declared sizes truncate on every call",
        texts + "DEFINE_FUNCTION LONG G(CHAR T[3])\n{\n    LONG N\n"
                "    N = LENGTH_STRING(T) * 10 + MAX_LENGTH_STRING(T)\n    T = 'zz'\n    SET_LENGTH_STRING(T, 1)\n"
                "    RETURN N\n}\n"
                "DEFINE_START\nL = 'abcdefgh'\nS = 'x'\nR = G(L)\nR = R * 100 + G(S)\nR = R * 100 + G(L)\n"
                "R = R * 100 + G(S)\n",
        "R", 33133313.0);
    row("number array parameters set again from their arguments",
        texts + "DEFINE_FUNCTION LONG H(INTEGER V[], INTEGER N)\n{\n    STACK_VAR INTEGER J\n    STACK_VAR LONG S\n"
                "    FOR (J = 1; J <= 4; J++)\n        S = S * 10 + V[J]\n    V[4] = 9\n    V[1] = N\n"
                "    RETURN S * 10 + LENGTH_ARRAY(V)\n}\n"
                "DEFINE_START\nA[1] = 1\nA[2] = 2\nA[3] = 3\nA[4] = 4\nSET_LENGTH_ARRAY(A, 4)\n"
                "B[1] = 5\nB[2] = 6\nSET_LENGTH_ARRAY(B, 2)\nK = H(A, 7)\nD = H(A, 7)\n"
                "D = D * 100000 + H(B, 8)\n",
        "D", 12344.0 * 1e5 + 56002.0);
    // A kept array parameter keeps the room its elements took, not the elements: each call
    // reads its own argument's bytes or numbers, whether the last argument was longer or
    // shorter, and whatever the body wrote into them (a number past a byte's widens them).
    row("text parameters read each argument's bytes",
        texts + "DEFINE_FUNCTION LONG SUM(CHAR T[])\n{\n    STACK_VAR INTEGER J\n    STACK_VAR LONG S\n"
                "    FOR (J = 1; J <= LENGTH_STRING(T); J++)\n        S = S * 3 + T[J]\n"
                "    S = S % 1000 * 100 + LENGTH_STRING(T)\n    T = 'zzzzzzzzzzzz'\n    RETURN S\n}\n"
                "DEFINE_START\nL = 'abcdefgh'\nS = 'xy'\n"
                "D = SUM(L)\nD = D * 100000 + SUM(S)\nD = D * 100000 + SUM(L)\n",
        "D", 796084810279608.0);
    row("number array parameters read each argument's numbers",
        texts + "DEFINE_FUNCTION LONG H(INTEGER V[])\n{\n    STACK_VAR INTEGER J\n    STACK_VAR LONG S\n"
                "    FOR (J = 1; J <= LENGTH_ARRAY(V); J++)\n        S = S * 7 + V[J]\n"
                "    V[1] = 999\n    RETURN S % 1000 * 100 + LENGTH_ARRAY(V)\n}\n"
                "DEFINE_START\nA[1] = 300\nA[2] = 2\nA[3] = 3\nA[4] = 4\nSET_LENGTH_ARRAY(A, 4)\n"
                "B[1] = 5\nB[2] = 6\nSET_LENGTH_ARRAY(B, 2)\n"
                "D = H(A)\nD = D * 100000 + H(B)\nD = D * 100000 + H(A)\n",
        "D", 23040410202304.0);
    // Each level of a recursion binds its own copy: what a deeper call did to its text is not
    // what the level above reads after it.
    row("text parameters of a recursion",
        texts + "DEFINE_FUNCTION LONG NEST(CHAR T[], INTEGER N)\n{\n    LONG INNER\n    IF (N == 0)\n"
                "        RETURN LENGTH_STRING(T)\n    T = \"T, 'x'\"\n    INNER = NEST(T, N - 1)\n"
                "    RETURN INNER * 10 + LENGTH_STRING(T)\n}\n"
                "DEFINE_START\nS = 'ab'\nR = NEST(S, 3)\nS = 'a'\nR = R * 1000 + NEST(S, 2)\n",
        "R", 5543332.0);
    // A parameter named like a global hides it in its routine alone: in the routines it calls,
    // before and after those calls, from call to call; a block variable named like a global
    // hides it in its block, after a call as before.
    row("a parameter named like a global",
        "DEFINE_FUNCTION LONG G(LONG A)\n{\n    RETURN A + K\n}\n"
        "DEFINE_FUNCTION LONG F(LONG K)\n{\n    D = D + K\n"
        "    {\n        STACK_VAR LONG D\n        D = G(1) + K\n        K = K * 1000 + D\n    }\n"
        "    RETURN K + D\n}\n"
        "DEFINE_CALL 'ADD' (LONG K)\n{\n    R = R + K * 10 + G(K)\n    R = R + K\n}\n"
        "DEFINE_START\nK = 100\nR = 0\nD = 0\nCALL 'ADD' (3)\nCALL 'ADD' (4)\n"
        "R = R * 1000 + G(2)\nR = R * 10000 + F(5)\nR = R * 10000 + F(7)\nR = R * 100 + D + K\n",
        "R", 2841025111712112.0);
    row("call routines", "DEFINE_CALL 'ADD' (LONG X)\n{\n    R = R + X\n    IF (X > 1)\n    {\n        CALL 'ADD' (X - 1)\n"
                         "    }\n}\nDEFINE_START\nCALL 'ADD' (4)\nCALL 'ADD' (2)\n",
        "R", 13);
}

void TestCompile::callsAndResults()
{
    Program program;
    runStartOfRow(program);
}

// For a row of callsAndResults_data's columns: compiles the source, runs the start section and
// compares the global, the errors and the warnings.
void TestCompile::runStartOfRow(Program& program)
{
    QFETCH(QByteArray, source);
    QFETCH(QString, global);
    QFETCH(double, expected);
    QFETCH(QStringList, warnings);
    program = compileAndLoad(source);
    QVERIFY(program.compiled);
    program.runStart();
    QCOMPARE(program.number(global), expected);
    QCOMPARE(program.context->errors, QStringList());
    QCOMPARE(program.context->warnings, warnings);
}

// BREAK, CONTINUE and RETURN in every construct that passes them on or consumes them. Each
// program records the steps it took as digits of R (R = R * 10 + step), so a signal that stops
// too early, too late or in the wrong construct shows as a different number.
void TestCompile::controlFlow_data()
{
    QTest::addColumn<QByteArray>("source"); // DEFINE_START sets R (LONG), D (DOUBLE) or S (CHAR[20])
    QTest::addColumn<QString>("global");
    QTest::addColumn<double>("expected");
    QTest::addColumn<QStringList>("warnings");

    const QByteArray globals = "DEFINE_VARIABLE\nSLONG R\nDOUBLE D\nSLONG K\nCHAR S[20]\n";
    auto row = [&](const char* name, const QByteArray& body, double expected, const char* global = "R",
                   const QStringList& warnings = {}) {
        QTest::newRow(name) << globals + body << QString::fromLatin1(global) << expected << warnings;
    };
    // The same RETURN nested in an IF, in a block in a loop and directly in the body, for N = 1, 2, 3.
    auto result = [&](const char* name, const char* type, const char* value, const char* use,
                      double expected) {
        QByteArray function = "DEFINE_FUNCTION TYPE F(LONG N)\n"
                              "{\n"
                              "    IF (N == 1)\n"
                              "        RETURN VALUE\n"
                              "    WHILE (1)\n"
                              "    {\n"
                              "        {\n"
                              "            STACK_VAR LONG V\n"
                              "            IF (N == 2)\n"
                              "                RETURN VALUE\n"
                              "            BREAK\n"
                              "        }\n"
                              "    }\n"
                              "    RETURN VALUE\n"
                              "}\n";
        function.replace("TYPE", type).replace("VALUE", value);
        QTest::newRow(name) << globals + function + "DEFINE_START\n" + use << QStringLiteral("D") << expected
                            << QStringList();
    };

    row("RETURN in IF and ELSE",
        "DEFINE_FUNCTION SLONG SIGN(SLONG X)\n"
        "{\n"
        "    IF (X < 0)\n"
        "        RETURN -1\n"
        "    ELSE IF (X == 0)\n"
        "    {\n"
        "        RETURN 0\n"
        "    }\n"
        "    ELSE\n"
        "        RETURN 1\n"
        "    K = 99\n"
        "}\n"
        "DEFINE_START\n"
        "R = SIGN(-5) * 100 + SIGN(0) * 10 + SIGN(7) + K\n",
        -99);
    row("RETURN in a SWITCH in a FOR",
        "DEFINE_FUNCTION LONG F(LONG N)\n"
        "{\n"
        "    STACK_VAR LONG I\n"
        "    FOR (I = 1; I <= 10; I++)\n"
        "    {\n"
        "        SWITCH (I)\n"
        "        {\n"
        "            CASE 3: K = K + 1\n"
        "            CASE 5: RETURN I * N\n"
        "        }\n"
        "        K = K + 10\n"
        "    }\n"
        "    RETURN 0\n"
        "}\n"
        "DEFINE_START\n"
        "R = F(2) * 1000 + K\n",
        10041);
    row("RETURN in a loop in an IF",
        "DEFINE_FUNCTION SLONG F(SLONG N)\n"
        "{\n"
        "    IF (N > 0)\n"
        "    {\n"
        "        WHILE (1)\n"
        "        {\n"
        "            N = N + 1\n"
        "            IF (N % 5 == 0)\n"
        "                RETURN N\n"
        "        }\n"
        "    }\n"
        "    RETURN -1\n"
        "}\n"
        "DEFINE_START\n"
        "R = F(3) * 100 + F(0)\n",
        499);
    row("RETURN in a SELECT",
        "DEFINE_FUNCTION LONG F(LONG N)\n"
        "{\n"
        "    SELECT\n"
        "    {\n"
        "        ACTIVE (N == 1): RETURN 10\n"
        "        ACTIVE (N == 2): K = K + 1\n"
        "    }\n"
        "    RETURN 20\n"
        "}\n"
        "DEFINE_START\n"
        "R = F(1) * 100 + F(2) + K * 1000\n",
        2020);
    row("RETURN from nested blocks with block variables",
        "DEFINE_FUNCTION LONG F(LONG N)\n"
        "{\n"
        "    STACK_VAR LONG A\n"
        "    A = N * 2\n"
        "    {\n"
        "        STACK_VAR LONG B\n"
        "        B = A + 1\n"
        "        IF (B > 4)\n"
        "        {\n"
        "            STACK_VAR LONG C\n"
        "            C = B * 10\n"
        "            RETURN C + A\n"
        "        }\n"
        "    }\n"
        "    RETURN A\n"
        "}\n"
        "DEFINE_START\n"
        "R = F(1) * 1000 + F(3)\n",
        2076);
    // Each run of a block starts its STACK_VAR variables at 0 (W and K of the loop's block, the V
    // of each of two sibling blocks), keeps its LOCAL_VAR one (U) across runs and calls, and
    // leaves the local scope when BREAK leaves it: the K after the loop is the global one.
    row("blocks left by BREAK, sibling blocks of one name",
        "DEFINE_FUNCTION LONG F(LONG N)\n"
        "{\n"
        "    STACK_VAR LONG I\n"
        "    FOR (I = 1; I <= 5; I++)\n"
        "    {\n"
        "        STACK_VAR LONG K\n"
        "        LOCAL_VAR LONG U\n"
        "        K = K + I\n"
        "        U = U + 1\n"
        "        IF (I == N)\n"
        "        {\n"
        "            STACK_VAR LONG W\n"
        "            W = W + U\n"
        "            D = D * 10 + W\n"
        "            BREAK\n"
        "        }\n"
        "        D = D * 10 + K\n"
        "    }\n"
        "    {\n"
        "        STACK_VAR LONG V\n"
        "        V = V + 5\n"
        "        D = D * 10 + V\n"
        "    }\n"
        "    {\n"
        "        STACK_VAR LONG V\n"
        "        V = V + 7\n"
        "        D = D * 10 + V\n"
        "    }\n"
        "    K = K + 1\n"
        "    D = D * 10 + K % 10\n"
        "    RETURN I\n"
        "}\n"
        "DEFINE_START\n"
        "K = 40\n"
        "R = F(3)\n"
        "R = F(2)\n",
        12357115572.0, "D");
    row("recursion with a block variable",
        "DEFINE_FUNCTION LONG FIB(LONG N)\n"
        "{\n"
        "    IF (N < 2)\n"
        "        RETURN N\n"
        "    IF (N >= 2)\n"
        "    {\n"
        "        STACK_VAR LONG A\n"
        "        A = FIB(N - 1)\n"
        "        RETURN A + FIB(N - 2)\n"
        "    }\n"
        "    RETURN 0\n"
        "}\n"
        "DEFINE_START\n"
        "R = FIB(15)\n",
        610);
    // A LOCAL_VAR variable is one for every run of its block, recursive runs included.
    row("recursion with a LOCAL_VAR variable",
        "DEFINE_FUNCTION LONG G(LONG N)\n"
        "{\n"
        "    LOCAL_VAR LONG A\n"
        "    IF (N == 0)\n"
        "        RETURN 0\n"
        "    A = N\n"
        "    K = G(N - 1)\n"
        "    RETURN A * 10 + K\n"
        "}\n"
        "DEFINE_START\n"
        "R = G(3)\n",
        30);
    // Blocks run often enough to open their variables at once: the loop's block keeps its
    // LOCAL_VAR C across runs and the calls of a recursion and starts B at 0 on every run; the
    // body's LOCAL_VAR A is one for all levels (the last level set it to 1), its STACK_VAR I
    // one per level.
    row("recursion with blocks opened at once",
        "DEFINE_FUNCTION LONG H(LONG N)\n"
        "{\n"
        "    LOCAL_VAR LONG A\n"
        "    STACK_VAR LONG I\n"
        "    IF (N == 0)\n"
        "        RETURN 0\n"
        "    A = N\n"
        "    FOR (I = 1; I <= 3; I++)\n"
        "    {\n"
        "        STACK_VAR LONG B\n"
        "        LOCAL_VAR LONG C\n"
        "        B = B + A\n"
        "        C = C + 1\n"
        "        K = K + B * C\n"
        "    }\n"
        "    I = H(N - 1)\n"
        "    RETURN A + I * 10\n"
        "}\n"
        "DEFINE_START\n"
        "K = 0\n"
        "R = H(4) * 100000 + K\n",
        111100150);
    // Block arrays: a LOCAL_VAR one is one for every run, recursive runs and later calls
    // included, whatever its dimensions; a STACK_VAR one starts empty on every run.
    row("recursion with block arrays",
        "DEFINE_FUNCTION LONG P(LONG N)\n"
        "{\n"
        "    CHAR TEXT[10]\n"
        "    INTEGER M[2][3]\n"
        "    STACK_VAR CHAR T[4]\n"
        "    TEXT = \"TEXT, ITOA(N)\"\n"
        "    T = \"T, 'X'\"\n"
        "    M[2][3] = M[2][3] + 1\n"
        "    IF (N > 0)\n"
        "        K = P(N - 1)\n"
        "    RETURN LENGTH_STRING(TEXT) * 1000 + LENGTH_STRING(T) * 100 + M[2][3]\n"
        "}\n"
        "DEFINE_START\n"
        "R = P(2) * 10000 + P(0)\n",
        31034104);
    row("RETURN ends a call routine",
        "DEFINE_CALL 'ADD' (LONG X)\n"
        "{\n"
        "    R = R * 10 + X\n"
        "    IF (X > 2)\n"
        "        RETURN;\n"
        "    R = R * 10 + 9\n"
        "}\n"
        "DEFINE_START\n"
        "CALL 'ADD' (1)\n"
        "CALL 'ADD' (3)\n"
        "R = R * 10 + 5\n",
        1935);
    row("BREAK in a SWITCH in a FOR",
        "DEFINE_START\n"
        "FOR (K = 1; K <= 4; K++)\n"
        "{\n"
        "    SWITCH (K)\n"
        "    {\n"
        "        CASE 2:\n"
        "            R = R * 10 + 7\n"
        "            BREAK\n"
        "            R = R * 10 + 8\n"
        "        CASE 3: R = R * 10 + 6\n"
        "    }\n"
        "    R = R * 10 + K\n"
        "}\n",
        172634);
    row("CONTINUE in a SWITCH in a FOR",
        "DEFINE_START\n"
        "FOR (K = 1; K <= 4; K++)\n"
        "{\n"
        "    SWITCH (K)\n"
        "    {\n"
        "        CASE 2: CONTINUE\n"
        "    }\n"
        "    R = R * 10 + K\n"
        "}\n"
        "R = R * 10 + K\n",
        1345);
    row("CONTINUE in a FOR still steps",
        "DEFINE_START\n"
        "FOR (K = 1; K <= 6; K = K + 2)\n"
        "{\n"
        "    IF (K == 3)\n"
        "        CONTINUE\n"
        "    R = R * 10 + K\n"
        "}\n"
        "R = R * 10 + K\n",
        157);
    row("BREAK and CONTINUE in a WHILE",
        "DEFINE_START\n"
        "WHILE (K < 5)\n"
        "{\n"
        "    K++\n"
        "    IF (K == 2)\n"
        "        CONTINUE\n"
        "    IF (K == 4)\n"
        "        BREAK\n"
        "    R = R * 10 + K\n"
        "}\n"
        "R = R * 10 + 9\n",
        139);
    row("BREAK leaves the inner loop only",
        "DEFINE_START\n"
        "FOR (K = 1; K <= 3; K++)\n"
        "{\n"
        "    STACK_VAR LONG J\n"
        "    J = 0\n"
        "    WHILE (1)\n"
        "    {\n"
        "        J++\n"
        "        IF (J > K)\n"
        "            BREAK\n"
        "        R = R + 1\n"
        "    }\n"
        "    R = R * 10\n"
        "}\n",
        1230);
    row("BREAK and CONTINUE in a SELECT in a FOR",
        "DEFINE_START\n"
        "FOR (K = 1; K <= 5; K++)\n"
        "{\n"
        "    SELECT\n"
        "    {\n"
        "        ACTIVE (K == 3): BREAK\n"
        "        ACTIVE (K == 2): CONTINUE\n"
        "    }\n"
        "    R = R * 10 + K\n"
        "}\n"
        "R = R * 10 + K\n",
        13);
    row("BREAK in a function's loop, then RETURN",
        "DEFINE_FUNCTION LONG F(LONG N)\n"
        "{\n"
        "    STACK_VAR LONG I\n"
        "    FOR (I = 1; I <= 10; I++)\n"
        "    {\n"
        "        IF (I > N)\n"
        "            BREAK\n"
        "        K = K * 10 + I\n"
        "    }\n"
        "    RETURN I\n"
        "}\n"
        "DEFINE_START\n"
        "R = F(3) * 10000 + K\n",
        40123);
    // A RETURN in a routine called by a function ends the routine, not the function.
    row("RETURN in a routine called by a function",
        "DEFINE_CALL 'STOP' ()\n"
        "{\n"
        "    K = K + 1\n"
        "    RETURN\n"
        "    K = K + 100\n"
        "}\n"
        "DEFINE_FUNCTION LONG F()\n"
        "{\n"
        "    CALL 'STOP' ()\n"
        "    IF (K > 0)\n"
        "        RETURN K * 10\n"
        "    RETURN -1\n"
        "}\n"
        "DEFINE_START\n"
        "R = F()\n",
        10);
    row("nested RETURN of a variable, narrowed",
        "DEFINE_FUNCTION SINTEGER F()\n"
        "{\n"
        "    LONG V\n"
        "    V = 65536 * 65536 - 1\n"
        "    IF (V)\n"
        "    {\n"
        "        RETURN V\n"
        "    }\n"
        "}\n"
        "DEFINE_START\n"
        "D = F()\n"
        "R = F() * 10\n",
        -1, "D");
    row("nested RETURN of a FLOAT variable",
        "DEFINE_FUNCTION DOUBLE F()\n"
        "{\n"
        "    FLOAT V\n"
        "    V = 0.1\n"
        "    WHILE (1)\n"
        "        RETURN V\n"
        "}\n"
        "DEFINE_START\n"
        "D = F()\n",
        double(0.1f), "D");
    row("no RETURN reached",
        "DEFINE_FUNCTION LONG F(LONG N)\n"
        "{\n"
        "    IF (N > 5)\n"
        "        RETURN N\n"
        "    K = N\n"
        "}\n"
        "DEFINE_START\n"
        "R = F(3) + K\n",
        3, "R",
        {QCoreApplication::translate("FuncCallExpression", "Function %1 has no return value").arg("F")});

    result("LONG as a number", "LONG", "N * 7", "D = F(1) * 100 + F(2) * 10 + F(3)\n", 861);
    result("LONG as a value", "LONG", "N * 7",
           "S = ITOA(F(2))\n"
           "D = ATOI(S)\n",
           14);
    result("INTEGER narrowed", "INTEGER", "N - 3", "D = F(1) + F(2)\n", 4294967294.0 + 4294967295.0);
    result("CHAR narrowed", "CHAR", "N + 299", "D = F(1) * 1000 + F(2)\n", 44045);
    result("SINTEGER", "SINTEGER", "N - 3", "D = F(1) * 10 + F(2)\n", -21);
    result("SLONG negative", "SLONG", "-N", "D = F(1) * 10 + F(2)\n", -12);
    result("FLOAT", "FLOAT", "N / 10.0", "D = F(2)\n", double(0.2f));
    result("DOUBLE of a string", "DOUBLE", "'A'", "D = F(1) + F(2)\n", 130);
    result("CHAR array", "CHAR[10]", "\"'ab', N + 48\"",
           "S = F(2)\n"
           "D = LENGTH_STRING(S) * 1000 + S[3]\n",
           3050);
}

// What callsAndResults checks, and that no local or loop state outlives the start section.
void TestCompile::controlFlow()
{
    Program program;
    runStartOfRow(program);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(program.ast()->localSymbols().isEmpty());
    QVERIFY(!program.ast()->inLoop());
}

void TestCompile::textResults_data()
{
    QTest::addColumn<QByteArray>("start"); // with S (CHAR[20]), T (CHAR[3]), M (CHAR[2][4]), R (LONG)
    QTest::addColumn<QByteArray>("s");
    QTest::addColumn<QByteArray>("t");
    QTest::addColumn<double>("r");

    QTest::newRow("into a string") << QByteArray("S = LEFT_STRING('hello world', 5)\n") << QByteArray("hello")
                                   << QByteArray() << 0.0;
    QTest::newRow("inside a string expression")
        << QByteArray("S = \"'<', ITOA(42), '>'\"\nR = LENGTH_STRING(S)\n") << QByteArray("<42>") << QByteArray()
        << 4.0;
    QTest::newRow("from itself") << QByteArray("S = 'abc'\nS = UPPER_STRING(S)\nS = \"S, LOWER_STRING(S)\"\n")
                                 << QByteArray("ABCabc") << QByteArray() << 0.0;
    QTest::newRow("high bytes") << QByteArray("S = \"200, 65, 255\"\nT = MID_STRING(S, 1, 3)\nR = T[1] + T[3]\n")
                                << QByteArray("\xc8" "A\xff") << QByteArray("\xc8" "A\xff") << 455.0;
    QTest::newRow("cut to the declared size") << QByteArray("T = ITOA(123456)\nR = LENGTH_STRING(T)\n") << QByteArray()
                                              << QByteArray("123") << 3.0;
    QTest::newRow("into a two-dimensional array")
        << QByteArray("M = LEFT_STRING('abcdef', 6)\nR = M[1][1] * 1000 + M[2][1]\n") << QByteArray() << QByteArray()
        << 97098.0;
    QTest::newRow("compared") << QByteArray("S = 'abc'\nIF (LEFT_STRING(S, 2) == 'ab')\n{\n    R = 1\n}\n")
                              << QByteArray("abc") << QByteArray() << 1.0;
    QTest::newRow("element written after a cut")
        << QByteArray("S = LEFT_STRING('hello', 5)\nS[2] = 'A'\nR = S[2] * 1000 + LENGTH_STRING(S)\n")
        << QByteArray("hAllo") << QByteArray() << 65005.0;
    QTest::newRow("element narrowed to CHAR")
        << QByteArray("S = 'abc'\nS[1] = 300\nR = S[1]\n") << QByteArray(",bc") << QByteArray() << 44.0;
    QTest::newRow("copy changed, not the original") << QByteArray("S = 'abc'\nT = S\nT[1] = 'z'\nR = S[1]\n")
                                                    << QByteArray("abc") << QByteArray("zbc") << 97.0;
    QTest::newRow("removed after an element was read")
        << QByteArray("S = 'key=val;'\nR = S[4]\nT = REMOVE_STRING(S, '=', 1)\nR = R * 1000 + FIND_STRING(S, "
                      "';', 1)\n")
        << QByteArray("val;") << QByteArray("key") << 61004.0;
    QTest::newRow("removed, then an element written")
        << QByteArray("S = 'ab:cd'\nT = REMOVE_STRING(S, ':', 1)\nS[1] = 'X'\nS = \"S, 'e'\"\nR = S[3]\n")
        << QByteArray("Xde") << QByteArray("ab:") << 101.0;
    QTest::newRow("hidden characters come back")
        << QByteArray("S = 'abcdef'\nSET_LENGTH_STRING(S, 2)\nS = \"S, 'X'\"\nSET_LENGTH_STRING(S, 5)\n")
        << QByteArray("abXde") << QByteArray() << 0.0;
    QTest::newRow("element beyond the length")
        << QByteArray("S = 'ab'\nS[5] = 'x'\nR = LENGTH_STRING(S)\nSET_LENGTH_STRING(S, 5)\n")
        << QByteArray("ab\0\0x", 5) << QByteArray() << 2.0;
    QTest::newRow("characters made past the held ones")
        << QByteArray("S = 'ab'\nSET_LENGTH_STRING(S, 4)\nT = RIGHT_STRING(S, 3)\nR = LENGTH_STRING(T) * "
                      "1000 + T[1]\n")
        << QByteArray("ab\0\0", 4) << QByteArray("b\0\0", 3) << 3098.0;
    // A text assigned to a text: the length taken and cut to the size, the bytes past it kept
    // as they were (SET_LENGTH_STRING shows them again), rows, itself and high bytes.
    QTest::newRow("text into a shorter text")
        << QByteArray("S = 'abcdef'\nT = S\nR = LENGTH_STRING(T)\n") << QByteArray("abcdef")
        << QByteArray("abc") << 3.0;
    QTest::newRow("shorter text over a longer one")
        << QByteArray("S = 'abcdef'\nT = 'xy'\nS = T\nR = LENGTH_STRING(S)\nSET_LENGTH_STRING(S, 4)\n")
        << QByteArray("xycd") << QByteArray("xy") << 2.0;
    QTest::newRow("rows through a text")
        << QByteArray("M[2] = 'wxyz'\nS = M[2]\nM[1] = S\nT = M[1]\nR = M[1][4] * 1000 + LENGTH_STRING(S)\n")
        << QByteArray("wxyz") << QByteArray("wxy") << 122004.0;
    QTest::newRow("text into itself, high bytes")
        << QByteArray("S = \"200, 65, 0, 255\"\nS = S\nM[1] = 'abcd'\nM[1] = S\nT = 'xyz'\nT = M[1]\n"
                      "R = M[1][1] * 1000 + M[1][4]\n")
        << QByteArray("\xc8" "A\0\xff", 4) << QByteArray("\xc8" "A\0", 3) << 200255.0;
    QTest::newRow("buffer popped by characters")
        << QByteArray(
               "S = 'abc'\nR = GET_BUFFER_CHAR(S)\nR = R * 1000 + GET_BUFFER_CHAR(S)\nS = \"S, 'd'\"\n")
        << QByteArray("cd") << QByteArray() << 97098.0;
}

void TestCompile::textResults()
{
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, s);
    QFETCH(QByteArray, t);
    QFETCH(double, r);
    Program program = compileAndLoad("DEFINE_VARIABLE\nCHAR S[20]\nCHAR T[3]\nCHAR M[2][4]\nLONG R\nDEFINE_START\n" + start);
    QVERIFY(program.compiled);
    program.runStart();
    QCOMPARE(program.text("S"), s);
    QCOMPARE(program.text("T"), t);
    QCOMPARE(program.number("R"), r);
    QCOMPARE(program.context->errors, QStringList());
}

void TestCompile::comparisons_data()
{
    // Each row adds up the comparisons that hold into R: texts, and elements read as numbers.
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<double>("r");

    QTest::newRow("member and variable")
        << QByteArray("ROOMS[1].NAME = 'ab'\nK = 'abc'\nIF (ROOMS[1].NAME < K) R = R + 1\n"
                      "IF (ROOMS[1].NAME == K) R = R + 2\nIF (ROOMS[1].NAME <> K) R = R + 4\n"
                      "IF (ROOMS[1].NAME >= K) R = R + 8\n")
        << 5.0;
    QTest::newRow("shortened text, up to its length")
        << QByteArray("S = 'abcdef'\nS = 'ab'\nK = 'ab'\nIF (S == K) R = R + 1\nIF (S == 'ab') R = R + 2\n"
                      "IF (S < 'abc') R = R + 4\nIF (S = K) R = R + 8\n")
        << 15.0;
    QTest::newRow("empty texts")
        << QByteArray("S = ''\nK = ''\nIF (S == K) R = R + 1\nIF (S == '') R = R + 2\nIF (S < 'a') R = R + 4\n")
        << 7.0;
    QTest::newRow("row of a two-dimensional array")
        << QByteArray("M[2] = 'xy'\nK = 'xy'\nIF (M[2] == K) R = R + 1\nIF (M[1] < K) R = R + 2\n") << 3.0;
    QTest::newRow("bytes ordered unsigned, zeros compared")
        << QByteArray("S = \"200\"\nK = 'A'\nIF (S > K) R = R + 1\nS = \"'a', 0, 'b'\"\nK = \"'a', 0, 'c'\"\n"
                      "IF (S < K) R = R + 2\nIF (S == K) R = R + 4\n")
        << 3.0;
    QTest::newRow("number on the right: the first character")
        << QByteArray("S = 'A'\nN = 65\nIF (S == N) R = R + 1\nN = 66\nIF (S < N) R = R + 2\n") << 3.0;
    QTest::newRow("right side read after the left's index ran")
        << QByteArray("K = 'ab'\nROOMS[1].NAME = 'ab'\nIF (ROOMS[BUMP()].NAME == K) R = R + 1\n"
                      "R = R * 10 + CALLS\n")
        << 1.0;
    QTest::newRow("wide text and text") << QByteArray("W = 'ab'\nK = 'ab'\nIF (W == K) R = R + 1\n") << 1.0;
    QTest::newRow("text parameters")
        << QByteArray("ROOMS[2].NAME = 'b'\nK = 'a'\nR = ORDER(ROOMS[2].NAME, K) * 10 + ORDER(K, 'a')\n") << 21.0;
    QTest::newRow("elements past the length and at 0")
        << QByteArray("S = 'abc'\nIF (S[2] = 98) R = R + 1\nIF (S[5] = 0) R = R + 2\nIF (S[0] = 0) R = R + 4\n"
                      "IF (S[0] <> 0) R = R + 8\nR = R * 10 + LENGTH_STRING(S)\n")
        << 33.0;
    QTest::newRow("signed and large elements")
        << QByteArray("SI[1] = -5\nIV[1] = 70000\nIF (SI[1] < 0) R = R + 1\nIF (IV[1] = 70000) R = R + 2\n"
                      "IF (SI[2] = 0) R = R + 4\n")
        << 7.0;
    QTest::newRow("row compared with a number")
        << QByteArray("M[1] = 'xy'\nIF (M[1] = 120) R = R + 1\nIF (M[1][2] > 120) R = R + 2\n") << 3.0;
    // Elements assigned to numbers, read as the comparisons above read them.
    QTest::newRow("elements into numbers")
        << QByteArray("S = 'abc'\nN = S[2]\nR = N\nN = S[5]\nR = R * 10 + N\nN = 7\nN = S[0]\n"
                      "R = R * 10 + N\nCALLS = S[3]\nR = R * 1000 + CALLS\n")
        << 9807099.0;
    QTest::newRow("signed and large elements into numbers")
        << QByteArray("SI[1] = -5\nIV[1] = 70000\nCALLS = SI[1]\nIF (CALLS = 65531) R = R + 1\nN = IV[1]\n"
                      "IF (N = 70000) R = R + 2\nSI[2] = SI[1]\nIF (SI[2] < 0) R = R + 4\n")
        << 6.0;
    QTest::newRow("row into a number") << QByteArray("M[2] = 'xy'\nN = M[2]\nR = N\n") << 120.0;
    // Elements written from variables and other elements, compared with variables and stepped.
    QTest::newRow("elements from variables and elements")
        << QByteArray("N = 70000\nIV[1] = N\nIV[2] = IV[1]\nIF (IV[2] == N) R = R + 1\nSI[1] = N\n"
                      "IF (SI[1] == N) R = R + 2\nIV[1]++\nIF (IV[1] > N) R = R + 4\nSI[2] = -3\nSI[2]--\n"
                      "R = R * 100 + SI[2] + 10\n")
        << 706.0;
    QTest::newRow("rows and elements on the right")
        << QByteArray("M[1] = 'ab'\nM[2] = 'abc'\nIF (M[1] < M[2]) R = R + 1\nIF (M[2] == M[2]) R = R + 2\n"
                      "S = 'b'\nIF (S > M[1]) R = R + 4\nIF (M[2][2] == S[1]) R = R + 8\n"
                      "IF (S <> M[BUMP()]) R = R + 16\nIV[1] = 98\nIF (S == IV[1]) R = R + 32\n"
                      "R = R * 10 + CALLS\n")
        << 631.0;
    QTest::newRow("rows of a number array")
        << QByteArray("G[2][3] = 5\nN = G[2][3]\nG[1][1] = G[2][3]\nG[1][1]++\nIF (G[1][1] > N) R = R + 1\n"
                      "G[1][2] = N\nIF (G[1][2] == N) R = R + 2\nG[2][1] = G[1][1]\nG[2][1]--\n"
                      "R = R * 10 + G[2][1]\n")
        << 35.0;
    // A call compared with a literal text: a built-in's text byte by byte, a number with the
    // literal's first character, a failed call with the text it left before.
    QTest::newRow("built-in's text and a literal")
        << QByteArray("S = 'abc'\nIF (LEFT_STRING(S, 2) == 'ab') R = R + 1\nIF (LEFT_STRING(S, 2) < 'abc') R = R + 2\n"
                      "IF (LEFT_STRING(S, 2) <> 'ab') R = R + 4\nIF (MID_STRING(S, 2, 2) > 'b') R = R + 8\n"
                      "IF (LEFT_STRING(S, 0) == '') R = R + 16\nIF (RIGHT_STRING(S, 1) >= 'd') R = R + 32\n"
                      "IF (LEFT_STRING(S, 1) = 'a') R = R + 64\nIF (LEFT_STRING(S, 3) = 'ab') R = R + 128\n")
        << 91.0;
    QTest::newRow("built-in's text and a literal, bytes unsigned")
        << QByteArray("S = \"200, 0, 65\"\nIF (LEFT_STRING(S, 1) > 'A') R = R + 1\n"
                      "IF (LEFT_STRING(S, 3) == \"200, 0, 65\") R = R + 2\nIF (LEFT_STRING(S, 2) < \"200, 0, 65\") R = R + 4\n")
        << 7.0;
    QTest::newRow("built-in's number and a literal")
        << QByteArray("S = 'abc'\nIF (LENGTH_STRING(S) < 'a') R = R + 1\nIF (ATOI('65') == 'A') R = R + 2\n"
                      "IF (FIND_STRING(S, 'c', 1) = '') R = R + 4\nIF (FIND_STRING(S, 'z', 1) = '') R = R + 8\n")
        << 11.0;
    QTest::newRow("program function's text and a literal")
        << QByteArray("K = 'ab'\nIF (TEXT() == 'ab') R = R + 1\nIF (TEXT() < 'b') R = R + 2\nIF (TEXT() = 'a') R = R + 4\n"
                      "R = R * 10 + CALLS\n")
        << 33.0;
    // Elements and members inside a string expression: each looked up once, read as its copy
    // would be (numbers narrowed to a character, a row's characters up to its length).
    QTest::newRow("elements and members inside a string expression")
        << QByteArray("ROOMS[1].NAME = 'ab'\nROOMS[2].N = 67\nM[2] = 'xy'\nSI[1] = -5\nIV[1] = 321\n"
                      "S = \"M[2], ROOMS[1].NAME, ROOMS[2].N, M[2][1], SI[1], IV[1]\"\n"
                      "IF (S == \"'xyabCx', 251, 'A'\") R = R + 1\nR = R * 10 + LENGTH_STRING(S)\n"
                      "R = R * 100 + FIND_STRING(\"M[2], SI[1], IV[1]\", 'A', 1) * 10 + LENGTH_STRING(\"M[2], IV[2]\")\n")
        << 1843.0;
    QTest::newRow("index of a part run once")
        << QByteArray("M[1] = 'pq'\nROOMS[1].NAME = 'ab'\nS = \"'<', M[BUMP()], ROOMS[BUMP()].NAME, M[1][BUMP()], '>'\"\n"
                      "IF (S == '<pqabp>') R = R + 1\nR = R * 10 + CALLS\n")
        << 13.0;
    QTest::newRow("parts past the length and at 0")
        << QByteArray("S = 'abc'\nK = \"S[0], S[5], S[2], M[2], 'z'\"\nR = LENGTH_STRING(K) * 1000 + K[1] * 10 + K[2]\n")
        << 3098.0;
    // A row copied into a text by an index that calls a function: the call runs once.
    QTest::newRow("row copied by an index that calls")
        << QByteArray("M[2] = 'xy'\nS = M[BUMP() + 1]\nR = CALLS * 100 + LENGTH_STRING(S) * 10\n"
                      "IF (S == 'xy') R = R + 1\n")
        << 121.0;
    // Comparisons joined by AND, OR and XOR (&& and || alike): both sides always run, left
    // first, so the call on the right counts even when the left side decides.
    QTest::newRow("comparisons joined")
        << QByteArray("N = 3\nIF (N > 0 AND N <> 7) R = R + 1\nIF (N > 5 OR N = 3) R = R + 2\n"
                      "IF (N > 5 XOR N < 5) R = R + 4\nIF (N > 5 AND N = 3) R = R + 8\n"
                      "IF (N < 0 || N > 9) R = R + 16\nIF (N > 0 XOR N < 5) R = R + 32\n"
                      "R = R + (N > 2 && N < 4) * 64\nIF (N > 5 AND BUMP() = 1) R = R + 128\n"
                      "R = R + CALLS * 256\n")
        << 327.0;
}

void TestCompile::comparisons()
{
    QFETCH(QByteArray, start);
    QFETCH(double, r);
    Program program = compileAndLoad("DEFINE_TYPE\nSTRUCTURE ROOM\n{\n    CHAR NAME[8]\n    INTEGER N\n}\n"
                                     "DEFINE_VARIABLE\nROOM ROOMS[2]\nCHAR S[20]\nCHAR K[8]\nCHAR M[2][4]\n"
                                     "WIDECHAR W[8]\nSINTEGER SI[2]\nINTEGER IV[2]\nLONG G[2][3]\nLONG N\nLONG R\n"
                                     "INTEGER CALLS\n"
                                     "DEFINE_FUNCTION INTEGER BUMP()\n{\n    CALLS++\n    K = 'zz'\n    RETURN 1\n}\n"
                                     "DEFINE_FUNCTION INTEGER ORDER(CHAR A[], CHAR B[])\n{\n"
                                     "    IF (A < B)\n        RETURN 0\n    IF (A == B)\n        RETURN 1\n"
                                     "    RETURN 2\n}\n"
                                     "DEFINE_FUNCTION CHAR[8] TEXT()\n{\n    CALLS++\n    RETURN K\n}\n"
                                     "DEFINE_START\nR = 0\n" +
                                     start);
    QVERIFY(program.compiled);
    program.runStart();
    QCOMPARE(program.number("R"), r);
    QCOMPARE(program.context->errors, QStringList());
    // Reading, comparing, writing and stepping elements keeps a number array's numbers where
    // the array holds them: none becomes an object of its own.
    for (const char* name : {"SI", "IV"})
        QVERIFY2(qobject_cast<Array*>(program.global(name))->holdsInline(), name);
}

void TestCompile::actingBuiltinInInitialValue()
{
    // Built-ins that act outside the program never act inside the compiler: an initial value
    // that calls one has no value (the usual warning says so), the program still compiles and
    // nothing is opened or made where ycc runs.
    const Outcome outcome = compile("acting.yts", "DEFINE_VARIABLE\nINTEGER HANDLE = FILE_OPEN('a.txt', 2)\n");
    QCOMPARE(outcome.status, 0);
    QVERIFY2(!QFile::exists(path("a.txt")), qPrintable(outcome.out));
}

void TestCompile::deviceComparisonsWarned_data()
{
    QTest::addColumn<QByteArray>("body");
    // The lines warned, counted from the body's first line.
    QTest::addColumn<QList<int>>("warnedLines");

    QTest::newRow("two device names")
        << QByteArray("DEFINE_START\nIF (PANEL_A == PANEL_B) R = 1\n") << QList<int>{2};
    QTest::newRow("a DEV parameter against a device")
        << QByteArray("DEFINE_FUNCTION F(DEV D)\n{\n    IF (D != PANEL_A) R = 1\n}\n") << QList<int>{3};
    QTest::newRow("members of the event records")
        << QByteArray("DEFINE_EVENT\nBUTTON_EVENT [PANEL_B, 1]\n{\n"
                      "    PUSH: IF (BUTTON.INPUT.DEVICE == PANEL_B) R = 1\n}\n"
                      "LEVEL_EVENT [PANEL_A, 1]\n{\n    IF (LEVEL.SOURCEDEV >= PANEL_A) R = 2\n}\n")
        << QList<int>{4, 8};
    QTest::newRow("joined by AND") << QByteArray("DEFINE_START\nIF (PANEL_A AND PANEL_B) R = 1\n")
                                   << QList<int>{2};
    QTest::newRow("their NUMBER fields")
        << QByteArray("DEFINE_EVENT\nBUTTON_EVENT [PANEL_B, 1]\n{\n"
                      "    PUSH: IF (BUTTON.INPUT.DEVICE.NUMBER == PANEL_B.NUMBER) R = 1\n}\n")
        << QList<int>{};
    // Only where both sides are seen to be devices: a number or an element is not.
    QTest::newRow("a device and a number")
        << QByteArray("DEFINE_START\nIF (PANEL_A == 10001) R = 1\n") << QList<int>{};
    QTest::newRow("an element of a DEV array")
        << QByteArray("DEFINE_START\nIF (PANELS[1] == PANEL_A) R = 1\n") << QList<int>{};
}

// A comparison of two devices is false under every operator at run time: ycc warns where it
// can see both sides are devices, and the program still compiles.
void TestCompile::deviceComparisonsWarned()
{
    QFETCH(QByteArray, body);
    QFETCH(QList<int>, warnedLines);
    const QByteArray head = "DEFINE_DEVICE\nPANEL_A = 10001:1:0\nPANEL_B = 10002:1:0\n"
                            "DEFINE_VARIABLE\nINTEGER R\nDEV PANELS[] = {PANEL_A, PANEL_B}\n";
    const int headLines = head.count('\n');
    const Outcome outcome = compile("devices.yts", head + body);
    QString expected;
    for (int line : warnedLines)
        expected +=
            warningLine(headLines + line, translated("QObject", "Comparing two devices is always false: "
                                                                "compare their NUMBER fields"));
    QCOMPARE(outcome.out, expected);
    QCOMPARE(outcome.status, 0);
    QVERIFY(QFile::exists(path("devices.yobj")));
}

void TestCompile::parameterValuesKeptFromTheSecondCall()
{
    // A routine keeps its parameter values for the next call, but only once a call has ended
    // before: the many that run once, at the start, hold none afterwards.
    Program program = compileAndLoad("DEFINE_VARIABLE\nINTEGER X\nINTEGER Y\n"
                                     "DEFINE_FUNCTION INTEGER ADD3(INTEGER A, INTEGER B, INTEGER C)\n{\n"
                                     "    RETURN A + B + C\n}\n"
                                     "DEFINE_CALL 'TWICE' (INTEGER V)\n{\n    Y = Y + V * 2\n}\n"
                                     "DEFINE_START\nX = ADD3(1, 2, 3)\nCALL 'TWICE' (X)\n"
                                     "DEFINE_PROGRAM\nX = ADD3(X, 1, 1)\nCALL 'TWICE' (1)\n");
    QVERIFY(program.compiled);
    const BlockPool* numbers = ObjectPools::pool(PoolId::Double);
    const int before = numbers->liveCount();
    program.runStart();
    QCOMPARE(program.number("X"), 6.0);
    QCOMPARE(program.number("Y"), 12.0);
    QCOMPARE(numbers->liveCount(), before);
    program.runMainline();
    QCOMPARE(numbers->liveCount(), before + 4);
    for (int pass = 0; pass < 3; ++pass)
        program.runMainline();
    QCOMPARE(numbers->liveCount(), before + 4);
    QCOMPARE(program.number("X"), 14.0);
    QCOMPARE(program.number("Y"), 20.0);
    QCOMPARE(program.context->errors, QStringList());
}

void TestCompile::userFunctionsInInitialValues()
{
    // ycc writes each function's body as soon as it is complete and keeps only its bytes; a
    // function called in an initial value is read back from them to run in the compiler. Its
    // LOCAL_VAR keeps its value from one call to the next there, a recursion, a device
    // statement and an array parameter work, and the program object still holds the body: the
    // start section runs it.
    Program program = compileAndLoad("DEFINE_DEVICE\nPANEL = 10001:1:0\n"
                                     "DEFINE_FUNCTION INTEGER TWICE(INTEGER V)\n{\n    LOCAL_VAR INTEGER COUNT\n"
                                     "    COUNT = COUNT + 1\n    SEND_STRING PANEL, \"'V', ITOA(V)\"\n"
                                     "    RETURN V * 2 + COUNT\n}\n"
                                     "DEFINE_FUNCTION LONG SUMUP(LONG N)\n{\n    IF (N == 0)\n        RETURN 0\n"
                                     "    RETURN N + SUMUP(N - 1)\n}\n"
                                     "DEFINE_FUNCTION INTEGER TOTAL(INTEGER A[4], INTEGER N)\n{\n"
                                     "    STACK_VAR INTEGER I, T\n    FOR (I = 1; I <= N; I++)\n        T = T + A[I]\n"
                                     "    RETURN T\n}\n"
                                     "DEFINE_VARIABLE\nINTEGER X = TWICE(5)\nINTEGER Y = TWICE(5)\n"
                                     "LONG S = SUMUP(4)\nINTEGER V[4] = {1, 2, 3, 4}\nINTEGER T = TOTAL(V, 3)\nLONG R\n"
                                     "DEFINE_START\nR = TWICE(100) * 10 + SUMUP(3)\n");
    QVERIFY(program.compiled);
    QCOMPARE(program.number("X"), 11.0);
    QCOMPARE(program.number("Y"), 12.0);
    QCOMPARE(program.number("S"), 10.0);
    QCOMPARE(program.number("T"), 6.0);
    program.runStart();
    // The runtime's COUNT starts again from zero: values of LOCAL_VAR are not in the object.
    QCOMPARE(program.number("R"), 2016.0);
    QCOMPARE(program.context->errors, QStringList());
}

// ---------------------------------------------------------------- programs that are refused

void TestCompile::refusedPrograms_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("include");
    // %1 stands for the test's folder.
    QTest::addColumn<QString>("out");
    QTest::addColumn<int>("status");
    // Semantic errors delete the .E files; syntax errors and a failed link check keep them.
    QTest::addColumn<bool>("eFilesKept");

    const QString syntax = m_parserTexts.value("syntax error");
    const auto symbol = [](const char* name) {
        return translated("QObject", "Symbol [%1] not defined").arg(QString::fromLatin1(name));
    };
    const QByteArray device = "DEFINE_DEVICE\nD = 10001\n";

    QTest::newRow("syntax error") << QByteArray("DEFINE_PROGRAM\nX = = 1\n") << QByteArray()
                                  << mainError(2, syntax) << 1 << true;
    QTest::newRow("only the first syntax error")
        << QByteArray("DEFINE_PROGRAM\n)\n)\n") << QByteArray() << mainError(2, syntax) << 1 << true;
    QTest::newRow("unary plus in an expression") << QByteArray("DEFINE_VARIABLE\nINTEGER X = +5\n") << QByteArray()
                                                 << mainError(2, syntax) << 1 << true;
    QTest::newRow("shifts do not chain") << QByteArray("DEFINE_VARIABLE\nINTEGER X = 1 >> 2 >> 3\n")
                                         << QByteArray() << mainError(2, syntax) << 1 << true;
    QTest::newRow("FOR without condition") << QByteArray("DEFINE_VARIABLE\nINTEGER I\nDEFINE_START\nFOR (I = 1; ; I++) ;\n")
                                           << QByteArray() << mainError(4, syntax) << 1 << true;
    QTest::newRow("empty STRUCT") << QByteArray("DEFINE_TYPE\nSTRUCT P { }\n") << QByteArray()
                                  << mainError(2, syntax) << 1 << true;
    QTest::newRow("empty SWITCH") << QByteArray("DEFINE_START\nSWITCH (1) { }\n") << QByteArray()
                                  << mainError(2, syntax) << 1 << true;
    QTest::newRow("signed CASE") << QByteArray("DEFINE_START\nSWITCH (1) { CASE -1: }\n") << QByteArray()
                                 << mainError(2, syntax) << 1 << true;
    QTest::newRow("RETURN before a brace")
        << QByteArray("DEFINE_FUNCTION F()\n{\n    RETURN }\n") << QByteArray() << mainError(3, syntax) << 1 << true;
    QTest::newRow("initial value of a block variable")
        << QByteArray("DEFINE_FUNCTION F()\n{\n    INTEGER I = 0\n}\n") << QByteArray() << mainError(3, syntax) << 1
        << true;
    QTest::newRow("block variable outside braces")
        << QByteArray("DEFINE_START\nINTEGER I\n") << QByteArray() << mainError(2, syntax) << 1 << true;
    QTest::newRow("LEVEL_EVENT without braces")
        << device + "DEFINE_VARIABLE\nINTEGER V\nDEFINE_EVENT\nLEVEL_EVENT [D, 1] V = 1\n" << QByteArray()
        << mainError(6, syntax) << 1 << true;
    QTest::newRow("channel constant without a channel")
        << QByteArray("DEFINE_START\nON [5001]\n") << QByteArray() << mainError(2, syntax) << 1 << true;
    QTest::newRow("empty exclusive group") << device + "DEFINE_MUTUALLY_EXCLUSIVE\n()\n" << QByteArray()
                                           << mainError(4, syntax) << 1 << true;
    QTest::newRow("++ after a channel")
        << device + "DEFINE_START\n[D, 1]++\n" << QByteArray() << mainError(4, syntax) << 1 << true;
    QTest::newRow("WAIT time that is a name, then a channel")
        << device + "DEFINE_VARIABLE\nINTEGER T\nDEFINE_PROGRAM\nWAIT T [D, 1] = 1\n" << QByteArray()
        << mainError(6, syntax) << 1 << true;
    QTest::newRow("bracket after a name in a handler body")
        << device + "DEFINE_VARIABLE\nINTEGER V\nINTEGER W\nDEFINE_EVENT\nBUTTON_EVENT [D, 1]\n{\n"
                    "    PUSH: { V = W\n    [D, 2] = 1 }\n}\n"
        << QByteArray() << mainError(10, syntax) << 1 << true;
    // The parse stacks stop at 10000 entries: what fills them is nesting.
    const QByteArray tooDeep = QByteArray(12000, '(') + "7" + QByteArray(12000, ')');
    QTest::newRow("stacks exhausted")
        << "DEFINE_VARIABLE\nINTEGER R = " + tooDeep + "\n"
        << QByteArray() << mainError(2, translated("QObject", "Expression or statement nested too deeply"))
        << 1 << true;
    // After the parse stops, the string still open on the same line is counted but not printed.
    QTest::newRow("one error per line") << QByteArray("DEFINE_START\nX = \"1") << QByteArray()
                                        << mainError(3, syntax) << 2 << true;

    QTest::newRow("undefined symbol") << QByteArray("DEFINE_PROGRAM\n\nY = 1;\n") << QByteArray()
                                      << mainError(3, symbol("Y")) << 1 << false;
    // The error leaves the parser while its stacks are in blocks of their own.
    const QByteArray deep = QByteArray(3000, '(') + "Q" + QByteArray(3000, ')');
    QTest::newRow("semantic error deep in the stacks")
        << "DEFINE_VARIABLE\nINTEGER R = " + deep + "\n" << QByteArray() << mainError(2, symbol("Q")) << 1 << false;
    QTest::newRow("DEFINE_LATCHING") << device + "DEFINE_LATCHING\n[D, 1] ;\n" << QByteArray()
                                     << mainError(4, translated("QObject", "DEFINE_LATCHING is not supported at present"))
                                     << 1 << false;
    QTest::newRow("DEFINE_CONNECT_LEVEL")
        << QByteArray("DEFINE_CONNECT_LEVEL\n()\n(1, 2)\n") << QByteArray()
        << mainError(3, translated("QObject", "DEFINE_CONNECT_LEVEL is not supported at present")) << 1 << false;
    QTest::newRow("DEFINE_MODULE") << QByteArray("\nDEFINE_MODULE 'm' INSTANCE(1)\n") << QByteArray()
                                   << mainError(2, translated("QObject", "DEFINE_MODULE is not supported at present"))
                                   << 1 << false;
    QTest::newRow("constant without a value")
        << QByteArray("DEFINE_CONSTANT\nREADY = 1, LATER;\n") << QByteArray()
        << mainError(2, translated("QObject", "Const symbol [%1] must be initialized with an RHS").arg("LATER")) << 1
        << false;
    QTest::newRow("constant whose value is nothing")
        << QByteArray("DEFINE_VARIABLE\nINTEGER L[3]\nDEFINE_CONSTANT\nX = L[10];\n") << QByteArray()
        << mainError(4, translated("QObject", "Const symbol [%1] must be initialized with an RHS").arg("X")) << 1
        << false;
    QTest::newRow("BREAK outside a loop")
        << QByteArray("DEFINE_FUNCTION F()\n{\n    BREAK\n}\n") << QByteArray()
        << mainError(3, translated("QObject", "BREAK statement allowed only inside a loop or switch")) << 1 << false;
    QTest::newRow("CONTINUE in a SWITCH outside a loop")
        << QByteArray("DEFINE_START\nSWITCH (1)\n{\n    CASE 1: CONTINUE\n}\n") << QByteArray()
        << mainError(4, translated("QObject", "CONTINUE statement allowd only inside a loop")) << 1 << false;
    QTest::newRow("CONTINUE after a loop that just ended")
        << QByteArray("DEFINE_VARIABLE\nINTEGER X\nDEFINE_START\nWHILE (X) X = 0 SWITCH (1)\n{\n    CASE 1: CONTINUE\n}\n")
        << QByteArray() << mainError(6, translated("QObject", "CONTINUE statement allowd only inside a loop")) << 1
        << false;
    QTest::newRow("RETURN in DEFINE_START")
        << QByteArray("DEFINE_START\nRETURN;\n") << QByteArray()
        << mainError(2, translated("QObject", "RETURN statement allowed only inside a subroutine/function")) << 1
        << false;
    // The function's keyword is already read when the RETURN before it is checked.
    QTest::newRow("RETURN in DEFINE_PROGRAM before a function")
        << QByteArray("DEFINE_PROGRAM\nRETURN 5\nDEFINE_FUNCTION F()\n{\n}\n") << QByteArray()
        << mainError(2, translated("QObject", "RETURN statement allowed only inside a subroutine/function"))
        << 1 << false;
    QTest::newRow("hold time below 1")
        << device + "DEFINE_EVENT\nBUTTON_EVENT [D, 1]\n{\n    HOLD[0]: ;\n}\n" << QByteArray()
        << mainError(6, translated("HoldSubEventHandler", "Wrong hold time")) << 1 << false;
    QTest::newRow("block variable after a statement")
        << QByteArray("DEFINE_FUNCTION F()\n{\n    INTEGER A\n    A = 1\n    INTEGER B\n\n}\n")
        << QByteArray()
        << mainError(5,
                     translated("StatementList", "Variable defination should be put at the start of block"))
        << 1 << false;
    QTest::newRow("function defined twice")
        << QByteArray("DEFINE_FUNCTION F()\n{\n}\nDEFINE_FUNCTION f()\n{\n}\n") << QByteArray()
        << mainError(4, translated("AST", "Function %1 is already defined").arg("F")) << 1 << false;
    QTest::newRow("function of the library")
        << QByteArray("DEFINE_FUNCTION ABS_VALUE(X)\n{\n}\n") << QByteArray()
        << mainError(1, translated("AST", "Function %1 has already defined in library").arg("ABS_VALUE")) << 1
        << false;
    QTest::newRow("mod by zero in a device constant")
        << QByteArray("DEFINE_START\nON [7 % 0, 1]\n") << QByteArray()
        << mainError(2, translated("QObject", "Mod by zero")) << 1 << false;
    // An exclusive group holds whole channels: a fraction is refused, not cut to one.
    const QByteArray exclusive = device + "DEFINE_CONSTANT\nDOUBLE HALF = 2.5\nDEFINE_MUTUALLY_EXCLUSIVE\n";
    const QString channelCode = translated("QObject", "Invalid button channel code");
    QTest::newRow("fraction of a channel in an exclusive group")
        << exclusive + "([D, 1] .. [D, 3])\n([D, 1.5])\n" << QByteArray() << mainError(7, channelCode) << 1 << false;
    QTest::newRow("fraction at a range's end in an exclusive group")
        << exclusive + "([D, 1.5] .. [D, 3])\n" << QByteArray()
        << mainError(6, translated("QObject", "Exclusive condition is not valid")) << 1 << false;
    QTest::newRow("fraction among channels in an exclusive group")
        << exclusive + "([D, 1], [D, 2.5])\n" << QByteArray() << mainError(6, channelCode) << 1 << false;
    QTest::newRow("fraction at a range's end among channels in an exclusive group")
        << exclusive + "([D, 7],\n [D, 1] .. [D, 3.5])\n" << QByteArray() << mainError(6, channelCode) << 1 << false;
    QTest::newRow("fractional constant as a channel in an exclusive group")
        << exclusive + "([D, HALF])\n" << QByteArray() << mainError(6, channelCode) << 1 << false;
    QTest::newRow("semantic error in an include")
        << QByteArray("DEFINE_VARIABLE\nINTEGER OK\n#include 'inc.yti'\n") << QByteArray("DEFINE_PROGRAM\nQ = 1;\n")
        << includeError(2, "%1/inc.yti", symbol("Q")) << 1 << false;
    // Warnings are printed but not counted.
    QTest::newRow("warning, then an error")
        << QByteArray("DEFINE_VARIABLE\nINTEGER N\nDEFINE_PROGRAM\nN = 'text'\n\nBREAK\n") << QByteArray()
        << warningLine(4, translated("QObject", "Converting STRING type to %1").arg("INTEGER")) +
               mainError(6, translated("QObject", "BREAK statement allowed only inside a loop or switch"))
        << 1 << false;

    QTest::newRow("undefined function")
        << QByteArray("DEFINE_FUNCTION F()\n{\n}\nDEFINE_PROGRAM\nf()\n\nmissing_One(1)\nCALL 'nowhere'\n")
        << QByteArray() << linkError(7, translated("AST", "Failed to find function %1").arg("missing_One")) << 1
        << true;
    QTest::newRow("undefined call routine")
        << QByteArray("DEFINE_PROGRAM\nCALL 'Nowhere' (1, 2)\n") << QByteArray()
        << linkError(2, translated("AST", "Failed to find call %1").arg("Nowhere")) << 1 << true;
    QTest::newRow("undefined function in an include")
        << QByteArray("#include 'inc.yti'\n") << QByteArray("DEFINE_PROGRAM\n\nGONE()\n")
        << translated("AST", "Error occured at line %1 in file %2: %3.")
                   .arg("3", "%1/inc.yti", translated("AST", "Failed to find function %1").arg("GONE"))
               + "\n"
        << 1 << true;
}

void TestCompile::refusedPrograms()
{
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, include);
    QFETCH(QString, out);
    QFETCH(int, status);
    QFETCH(bool, eFilesKept);

    const Outcome outcome = include.isEmpty() ? compile("main.yts", source) : compile("main.yts", source, "inc.yti", include);
    QCOMPARE(outcome.out, QString(out).replace("%1", QDir::toNativeSeparators(m_folder)));
    QCOMPARE(outcome.status, status);
    QCOMPARE(outcome.err, QString());
    QVERIFY(!QFile::exists(path("main.yobj")));
    QStringList expectedEFiles;
    if (eFilesKept) {
        expectedEFiles << "main.yts.E";
        if (!include.isEmpty())
            expectedEFiles << "inc.yti.E";
        expectedEFiles.sort();
    }
    QCOMPARE(eFiles(), expectedEFiles);
}

void TestCompile::messagesAtTheirConstruct_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("include");
    // %1 stands for the test's folder.
    QTest::addColumn<QString>("out");

    const auto symbol = [](const char* name) {
        return translated("QObject", "Symbol [%1] not defined").arg(QString::fromLatin1(name));
    };
    const auto twice = [](const char* name) {
        return translated("AST", "Symbol [%1] already defined in current scope")
            .arg(QString::fromLatin1(name));
    };
    const QByteArray device = "DEFINE_DEVICE\nD = 10001\n";

    // Each construct is followed by lines that come before the next token, so that a message at
    // the line the parser has read on to would show.
    QTest::newRow("undefined name, blank lines after it")
        << QByteArray("DEFINE_PROGRAM\nY = 1\n\n\nDEFINE_START\n") << QByteArray()
        << mainError(2, symbol("Y"));
    QTest::newRow("undefined name on the third line of an initial value")
        << QByteArray("DEFINE_VARIABLE\nINTEGER N = 1 +\n    2 +\n    MISSING\n\nDEFINE_PROGRAM\n")
        << QByteArray() << mainError(4, symbol("MISSING"));
    QTest::newRow("undefined name inside blocks spanning lines")
        << QByteArray("DEFINE_FUNCTION F()\n{\n    IF (1)\n    {\n        GONE = 1\n    }\n}\n")
        << QByteArray() << mainError(5, symbol("GONE"));
    QTest::newRow("built-in given too many arguments")
        << QByteArray("DEFINE_VARIABLE\nCHAR S[10] = MID_STRING('abc', 1, 2, 3)\n\nDEFINE_PROGRAM\n")
        << QByteArray()
        << mainError(2, translated("MidStringFunc", "Too many mid_string function arguments"));
    QTest::newRow("constant assigned")
        << QByteArray("DEFINE_CONSTANT\nK = 1\nDEFINE_PROGRAM\nK = 2\n\nK = 3\n") << QByteArray()
        << mainError(4, translated("QObject", "Cannot have constant on left hand side of assignment"));
    QTest::newRow("member a structure does not have")
        << QByteArray("DEFINE_TYPE\nSTRUCT P { INTEGER X }\nDEFINE_VARIABLE\nP V\nDEFINE_PROGRAM\nV.Y = "
                      "1\n\nV.X = 2\n")
        << QByteArray()
        << mainError(6, translated("QObject", "Symbol [%1] is not a member of struct [%2]").arg("Y", "V"));
    QTest::newRow("constant without a value after a blank line")
        << QByteArray("DEFINE_CONSTANT\nREADY = 1\n\nLATER\n\nDEFINE_PROGRAM\n") << QByteArray()
        << mainError(4,
                     translated("QObject", "Const symbol [%1] must be initialized with an RHS").arg("LATER"));
    QTest::newRow("variable defined twice")
        << QByteArray("DEFINE_VARIABLE\nINTEGER A\nINTEGER A\n\nDEFINE_PROGRAM\n") << QByteArray()
        << mainError(3, twice("A"));
    QTest::newRow("device defined twice")
        << QByteArray("DEFINE_DEVICE\nD = 10001\nD = 10002\n\nDEFINE_PROGRAM\n") << QByteArray()
        << mainError(3, twice("D"));
    QTest::newRow("hold time below 1 over a block")
        << device + "DEFINE_EVENT\nBUTTON_EVENT [D, 1]\n{\n    HOLD[0]:\n    {\n    }\n}\n"
        << QByteArray() << mainError(6, translated("HoldSubEventHandler", "Wrong hold time"));
    QTest::newRow("second combine group")
        << device + "DEFINE_COMBINE\n(33001, D)\n\n(D, 5001)\n"
        << QByteArray() << mainError(6, translated("QObject", "Combined device must contain virtual device"));
    QTest::newRow("call routine that does not exist")
        << QByteArray("DEFINE_PROGRAM\nCALL 'Nowhere'\n\n\nDEFINE_START\n") << QByteArray()
        << linkError(2, translated("AST", "Failed to find call %1").arg("Nowhere"));
    QTest::newRow("end of the main file without a line end")
        << QByteArray("DEFINE_PROGRAM\n\nY = 1") << QByteArray() << mainError(3, symbol("Y"));

    // The construct that ends an include file is reported in it, whatever follows the marker.
    QTest::newRow("last line of an include")
        << QByteArray("DEFINE_VARIABLE\nINTEGER OK\n#include 'inc.yti'\n\nDEFINE_START\n")
        << QByteArray("DEFINE_PROGRAM\nQ = 1\n") << includeError(2, "%1/inc.yti", symbol("Q"));
    QTest::newRow("last line of an include without a line end")
        << QByteArray("#include 'inc.yti'\n") << QByteArray("DEFINE_PROGRAM\nQ = 1")
        << includeError(2, "%1/inc.yti", symbol("Q"));
    QTest::newRow("declaration at the end of an include, the main file going on")
        << QByteArray("#include 'inc.yti'\nDEFINE_PROGRAM\n")
        << QByteArray("DEFINE_VARIABLE\nINTEGER A\nINTEGER A") << includeError(3, "%1/inc.yti", twice("A"));
    QTest::newRow("call routine at the end of an include")
        << QByteArray("#include 'inc.yti'\n") << QByteArray("DEFINE_PROGRAM\nCALL 'Gone'")
        << translated("AST", "Error occured at line %1 in file %2: %3.")
                   .arg("2", "%1/inc.yti", translated("AST", "Failed to find call %1").arg("Gone")) +
               "\n";
    QTest::newRow("main file after an include")
        << QByteArray("#include 'inc.yti'\nDEFINE_PROGRAM\nY = 1\n\n")
        << QByteArray("DEFINE_VARIABLE\nINTEGER OK\n") << mainError(3, symbol("Y"));
}

// Every message names the file and line of the construct it is about: the line of its first
// token, or of the token that makes it wrong, not the line the parser has read on to.
void TestCompile::messagesAtTheirConstruct()
{
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, include);
    QFETCH(QString, out);

    const Outcome outcome =
        include.isEmpty() ? compile("main.yts", source) : compile("main.yts", source, "inc.yti", include);
    QCOMPARE(outcome.out, QString(out).replace("%1", QDir::toNativeSeparators(m_folder)));
    QCOMPARE(outcome.status, 1);
    QCOMPARE(outcome.err, QString());
    QVERIFY(!QFile::exists(path("main.yobj")));
}

namespace {

QByteArray repeated(const QByteArray& piece, int count, const QByteArray& separator = QByteArray())
{
    QByteArray text;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += separator;
        text += piece;
    }
    return text;
}

} // namespace

void TestCompile::nestingRefused_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("message");

    const QString tooDeep = translated("QObject", "Expression or statement nested too deeply");
    const QByteArray head = "DEFINE_VARIABLE\nINTEGER X\nINTEGER A[3]\nDEFINE_PROGRAM\n";
    QTest::newRow("long + chain") << head + "X = " + repeated("1", 50000, "+") + "\n" << 5 << tooDeep;
    QTest::newRow("long * chain in a condition") << head + "IF (" + repeated("X", 20000, "*") + ") X = 1\n"
                                                 << 5 << tooDeep;
    QTest::newRow("long #define used several times")
        << "#define LONG " + repeated("1", 3000, "+") + "\n" + head + "X = LONG + LONG + LONG + LONG\n"
        << 6 << tooDeep;
    QTest::newRow("index of an index") << head + "X = A" + repeated("[1]", 50000) + "\n" << 5 << tooDeep;
    QTest::newRow("NOT of NOT") << head + "X = " + repeated("NOT ", 5000) + "1\n" << 5 << tooDeep;
    QTest::newRow("nested calls") << head + "X = " + repeated("ABS_VALUE(", 3000) + "1" +
                                         QByteArray(3000, ')') + "\n"
                                  << 5 << tooDeep;
    QTest::newRow("nested blocks") << head + QByteArray(4000, '{') + "X = 1" + QByteArray(4000, '}') + "\n"
                                   << 5 << tooDeep;
    // The innermost IF is built first; the message is at the first one whose statement is too
    // deep, the 991st counted from the inside.
    QTest::newRow("nested IF") << head + repeated("IF (X)\n", 1500) + "X = 1\n" << 514 << tooDeep;
    QTest::newRow("ELSE IF chain") << head + "IF (X) X = 1\n" + repeated("ELSE IF (X) X = 1\n", 1200) << 215
                                   << tooDeep;
    QTest::newRow("nested initial values")
        << "DEFINE_VARIABLE\nINTEGER Q[1] = " + QByteArray(3000, '{') + "1" + QByteArray(3000, '}') + "\n"
        << 2 << tooDeep;
    // Nothing is built before the parse stacks run out; the nesting is still what is wrong.
    QTest::newRow("parentheses past the parse stacks")
        << head + "X = " + QByteArray(50000, '(') + "1" + QByteArray(50000, ')') + "\n"
        << 5 << tooDeep;
    // The stacks hold 10000 entries: the section takes 4 and each open IF 4 more (IF, "(", its
    // condition, ")"), so the IF of level 2499, on line 2503, fills them.
    QTest::newRow("IF past the parse stacks") << head + repeated("IF (X)\n", 10000) + "X = 1\n"
                                              << 2503 << tooDeep;
}

// Shapes that nest without bound refuse with an error at their line; ycc never crashes on
// them and writes no program object.
void TestCompile::nestingRefused()
{
    QFETCH(QByteArray, source);
    QFETCH(int, line);
    QFETCH(QString, message);

    const Outcome outcome = compile("p.yts", source);
    QCOMPARE(outcome.err, QString());
    QCOMPARE(outcome.out, mainError(line, message));
    QCOMPARE(outcome.status, 1);
    QVERIFY(!QFileInfo::exists(path("p.yobj")));
}

void TestCompile::nestingUnderTheBoundLoads_data()
{
    // The statement is "X = 1+1+...", between `before` and `after`.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    // The most terms ycc accepts there: n - 1 operators above a constant, under the
    // assignment and whatever holds it.
    QTest::addColumn<int>("terms");
    // Where the loaded program keeps the statement.
    QTest::addColumn<QString>("part");

    const QByteArray head = "DEFINE_DEVICE\nD = 10001\nDEFINE_VARIABLE\nINTEGER X\n";
    QTest::newRow("DEFINE_PROGRAM") << head + "DEFINE_PROGRAM\n"
                                    << QByteArray("\n") << MaxBuiltNesting - 1 << "mainline";
    QTest::newRow("function body") << head + "DEFINE_FUNCTION INTEGER F()\n{\n    INTEGER Y\n    "
                                   << QByteArray("\n    RETURN X\n}\n") << MaxBuiltNesting - 3 << "function";
    QTest::newRow("CALL body") << head + "DEFINE_CALL 'C' (INTEGER P)\n{\n    " << QByteArray("\n}\n")
                               << MaxBuiltNesting - 3 << "call";
    QTest::newRow("block in a handler clause") << head + "DEFINE_EVENT\nDATA_EVENT [D]\n{\n    STRING: { "
                                               << QByteArray(" }\n}\n") << MaxBuiltNesting - 3 << "handler";
    QTest::newRow("WAIT in a handler clause")
        << head + "DEFINE_EVENT\nBUTTON_EVENT [D, 1]\n{\n    PUSH: WAIT 1 'W' " << QByteArray("\n}\n")
        << MaxBuiltNesting - 2 << "handler";
    QTest::newRow("timeline handler") << head + "DEFINE_EVENT\nTIMELINE_EVENT [1]\n{\n    "
                                      << QByteArray("\n}\n") << MaxBuiltNesting - 3 << "handler";
}

// The deepest statement ycc accepts in each place loads through the reader the runtime uses;
// one term more is refused.
void TestCompile::nestingUnderTheBoundLoads()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(int, terms);
    QFETCH(QString, part);

    const auto sum = [&](int count) { return before + "X = " + repeated("1", count, "+") + after; };
    const Outcome refused = compile("p.yts", sum(terms + 1));
    QVERIFY2(refused.out.contains(translated("QObject", "Expression or statement nested too deeply")),
             qPrintable(refused.out));
    QCOMPARE(refused.status, 1);
    QVERIFY(!QFileInfo::exists(path("p.yobj")));

    // A program the reader refuses is discarded whole: the part would be missing.
    Program program = compileAndLoad(sum(terms));
    QVERIFY(program.compiled);
    if (part == "mainline") {
        program.runMainline();
        QCOMPARE(program.number("X"), double(terms));
    } else if (part == "function") {
        QVERIFY(program.ast()->functions().contains("F"));
    } else if (part == "call") {
        QCOMPARE(program.ast()->callRoutines().size(), 1);
    } else {
        QCOMPARE(program.ast()->eventHandlers().size(), 1);
    }
}

QTEST_GUILESS_MAIN(TestCompile)
#include "tst_compile.moc"
