// The panel built-ins: their argument checks and what they ask of the controller services,
// with the services recorded in this process; then tests/fixtures/panelprops.yts compiled by
// ycc, run in yvcontrol, and a scripted panel on TCP 6139 answering, staying silent and
// taking the settings.

#include "builtins/panelfuncs.h"
#include "interpreter/controllerservices.h"
#include "resources/resources.h"
#include "tests/builtins/builtintest.h"
#include "tests/common/linkpeer.h"
#include "tests/host/runtimetestsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTranslator>
#include <QtTest>

#include <memory>

using namespace BuiltinTest;

namespace {

// Writes down every panel operation as one line and answers the queries as the test says.
class RecordingServices : public ControllerServices
{
public:
    // One line per service call, in call order. checks() compares the whole list, so an unexpected
    // extra call fails a row just as an absent one does.
    QStringList calls;
    // What buttonText() answers. Left empty, it plays a panel that gave no text.
    QByteArray text;
    // The answer to all three property queries, whatever was asked. A row must therefore give a
    // QByteArray for a text property and a qlonglong for a number one.
    QVariant property;

    QByteArray buttonText(int deviceId, qint64 channel, qint64 state) override
    {
        calls << QStringLiteral("buttonText %1 %2 %3").arg(deviceId).arg(channel).arg(state);
        return text;
    }
    QVariant buttonProperty(int deviceId, qint64 channel, const QByteArray& name, bool textProperty) override
    {
        calls << QStringLiteral("buttonProperty %1 %2 %3")
                     .arg(deviceId)
                     .arg(channel)
                     .arg(kind(name, textProperty));
        return property;
    }
    // Programs pass the name before the state, while the service takes the state first. The
    // arguments 3, 'Text', 1 are therefore written down as "3 1 text text": channel, state, name,
    // kind.
    QVariant buttonStateProperty(int deviceId, qint64 channel, qint64 state, const QByteArray& name,
                                 bool textProperty) override
    {
        calls << QStringLiteral("buttonStateProperty %1 %2 %3 %4")
                     .arg(deviceId)
                     .arg(channel)
                     .arg(state)
                     .arg(kind(name, textProperty));
        return property;
    }
    QVariant pageProperty(int deviceId, const QByteArray& page, const QByteArray& name,
                          bool textProperty) override
    {
        calls << QStringLiteral("pageProperty %1 %2 %3")
                     .arg(deviceId)
                     .arg(QString(page), kind(name, textProperty));
        return property;
    }
    void setButtonProperty(int deviceId, const QVector<qint64>& channels, const QByteArray& name,
                           const QVariant& data) override
    {
        // The three texts go in through one arg() call, which fills its markers in a single pass.
        // A percent sign inside list data is then not taken for another marker.
        calls << QStringLiteral("setButtonProperty %1 %2 %3 %4")
                     .arg(deviceId)
                     .arg(list(channels), QString(name), value(data));
    }
    void setButtonStateProperty(int deviceId, const QVector<qint64>& channels, const QByteArray& name,
                                int state, const QVariant& data) override
    {
        calls << QStringLiteral("setButtonStateProperty %1 %2 %3 %4 %5")
                     .arg(deviceId)
                     .arg(list(channels), QString(name))
                     .arg(state)
                     .arg(value(data));
    }
    void setPageProperty(int deviceId, const QByteArray& page, const QByteArray& name,
                         const QVariant& data) override
    {
        calls << QStringLiteral("setPageProperty %1 %2 %3 %4")
                     .arg(deviceId)
                     .arg(QString(page), QString(name), value(data));
    }
    // Container data arrives as plain bytes and not as a variant, so the line carries no type
    // prefix: "setContainerProperty 10001 5 Items x".
    void setContainerProperty(int deviceId, const QVector<qint64>& channels, const QByteArray& name,
                              const QByteArray& data) override
    {
        calls << QStringLiteral("setContainerProperty %1 %2 %3 %4")
                     .arg(deviceId)
                     .arg(list(channels), QString(name), QString(data));
    }
    void containerCall(int deviceId, const QVector<qint64>& channels, const QByteArray& name,
                       const QByteArray& data) override
    {
        // Empty data leaves the last field blank, so the recorded line ends in a space, as in
        // "containerCall 10001 5 go ".
        calls << QStringLiteral("containerCall %1 %2 %3 %4")
                     .arg(deviceId)
                     .arg(list(channels), QString(name), QString(data));
    }

private:
    // Puts the flag into words after the name, so that a row also checks which kind of answer the
    // built-in asked for: "width number", "name text".
    static QString kind(const QByteArray& name, bool textProperty)
    {
        return QString(name) + (textProperty ? " text" : " number");
    }
    // Joins the channels with commas, {1, 2, 3} giving "1,2,3". A setter called once for three
    // channels then looks different from three calls.
    static QString list(const QVector<qint64>& numbers)
    {
        QStringList parts;
        for (qint64 number : numbers)
            parts << QString::number(number);
        return parts.join(',');
    }
    // The value's type shows: setters send text and 64-bit integers differently.
    static QString value(const QVariant& data)
    {
        // The exact type is compared, not whether the variant converts: a QByteArray "5" would
        // also convert to a number and hide a setter that sent the wrong type.
        if (data.userType() == QMetaType::QByteArray)
            return "text:" + QString(data.toByteArray());
        if (data.userType() == QMetaType::LongLong)
            return "int:" + QString::number(data.toLongLong());
        // Anything else, an int or a double for instance, gets a prefix that no row expects, so
        // the failure message names the type that came through.
        return QStringLiteral("other:") + data.typeName();
    }
};

// Sets up the names the rows use. PANEL is device 10001, the number each recorded line begins
// with; CHANS stands for several channels at once, and NOCHANS is an array that yields no channel
// at all.
void definePanelGlobals(AST* ast)
{
    defineStandardGlobals(ast);
    auto* panel = new Device(DeviceAddress(10001, 2, 0), ast);
    panel->setName("PANEL");
    ast->addGlobalSymbol(panel);
    defineArray(ast, "CHANS", TypeCode::Integer, {1, 2, 3});
    defineArray(ast, "NOCHANS", TypeCode::Integer, {});
}

// The scripted panel connects to this port, so yvcontrol has to be listening on it in the sandbox.
constexpr quint16 LinkPort = 6139;

// The texts of the frames of one command still in the panel's received list.
QVector<QByteArray> textsOf(LinkPeer& panel, quint8 command, bool reliableFrame)
{
    QVector<QByteArray> texts;
    for (const QByteArray& payload : panel.received()) {
        // A plain frame is its command byte followed by the text, so mid(1) leaves "text:7:2" of a
        // query. A reliable frame has more in front of its text, and reliableText() takes that
        // off.
        if (LinkPeer::isCommand(payload, command))
            texts << (reliableFrame ? LinkPeer::reliableText(payload) : payload.mid(1));
    }
    return texts;
}

} // namespace

// checks(), results() and failedQueryKeepsResult() call the built-ins in this process against
// m_services. The four slots after them start yvcontrol through startRuntime(), trigger one part
// of the program with push() and follow the frames. initTestCase() must have compiled the program
// before those can run, and cleanup() puts both halves back to the start after every row.
class TestPanelFuncs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void checks_data();
    void checks();
    void results_data();
    void results();
    void failedQueryKeepsResult();

    void panelAnswersQueries();
    void silentPanelIsGivenUp();
    void settingsAreSentOnce();
    void overlongContainerCallIsRefused();

private:
    // yvcontrol running the fixture, and the panel registered as 10001.
    bool startRuntime(LinkPeer& panel);
    bool push(LinkPeer& panel, int channel);
    // The command the program sends to the panel next (acknowledged); empty after 5 s.
    QByteArray commandText(LinkPeer& panel, const QByteArray& prefix, int timeoutMs = 5000);

    // ControllerServices is given a pointer to this member, so it stays installed only until
    // cleanupTestCase() takes it back.
    RecordingServices m_services;
    // Asked for translations directly and not installed as a translator here; it supplies the
    // words to look for in the runtime's log.
    QTranslator m_catalog;
    // Path of the compiled program inside the temporary folder of initTestCase(). Each runtime
    // start copies it into a new sandbox.
    QString m_object;
    // Holds the folder the running program was loaded from, so it may be let go only after the
    // process has ended.
    std::unique_ptr<RuntimeSandbox> m_sandbox;
    // One process object serves all runtime tests in turn. QProcess refuses to start while it is
    // still running, which is why cleanup() waits for the end.
    QProcess m_runtime;
    // Goes up with each push and is not set back between tests, so no two pushes of one run share
    // an id.
    quint32 m_nextId = 1;
};

void TestPanelFuncs::initTestCase()
{
    prepareTestProcess();
    // The catalog below is read from a resource path, so the resources are set up first.
    initResources();
    ControllerServices::install(&m_services);
    // The runtime logs in the catalog's words.
    QVERIFY(m_catalog.load(":/zh_CN"));

    // Static, because m_object points into this folder after the function returns, and
    // QTemporaryDir deletes its folder when it is destroyed.
    static QTemporaryDir work;
    QVERIFY(work.isValid());
    QVERIFY(QFile::copy(QStringLiteral(YV_SOURCE_DIR "/tests/fixtures/panelprops.yts"),
                        work.filePath("panelprops.yts")));
    QProcess ycc;
    // The source is named without a path, and the object file is then expected beside it, so the
    // compiler has to work in this folder.
    ycc.setWorkingDirectory(work.path());
    ycc.start(QStringLiteral(YCC_PATH), {"panelprops.yts"});
    // False when the compiler did not start or is still busy after a minute. The exit code means
    // something only once this has succeeded.
    QVERIFY(ycc.waitForFinished(60000));
    // Both output streams become the failure message, since the compiler's own words explain a
    // fixture that no longer compiles.
    QVERIFY2(ycc.exitCode() == 0, ycc.readAllStandardOutput() + ycc.readAllStandardError());
    m_object = work.filePath("panelprops.yobj");
    QVERIFY(QFile::exists(m_object));
}

void TestPanelFuncs::cleanupTestCase()
{
    // The recorder goes away with this test object, so the pointer to it is withdrawn first.
    ControllerServices::install(nullptr);
}

void TestPanelFuncs::cleanup()
{
    m_services.calls.clear();
    m_services.text.clear();
    m_services.property = QVariant();
    // Still running after a runtime test, including one that failed halfway; the in-process rows
    // have nothing to stop here.
    if (m_runtime.state() != QProcess::NotRunning) {
        m_runtime.kill();
        // The process must be gone before the sandbox is reset, or its folder would be removed
        // under a running program.
        m_runtime.waitForFinished(10000);
    }
    m_sandbox.reset();
}

// A row expects one recorded call, one error, or neither. No row expects both, which pins down
// that the arguments are checked before the services are asked.
void TestPanelFuncs::checks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QStringList>("calls");

    const QStringList none;
    // Puts the values in the order of the columns above, and lets the braces in the rows turn into
    // string lists.
    auto row = [](const char* tag, const char* name, const QStringList& arguments, const QStringList& errors,
                  const QStringList& calls) {
        QTest::newRow(tag) << QString(name) << arguments << errors << calls;
    };

    row("button_text", "button_text", {"$PANEL", "7", "2"}, none, {"buttonText 10001 7 2"});
    // Channel 7.6 loses its fraction and becomes 7, and the fourth argument is not looked at.
    row("button_text, extra arguments ignored", "button_text", {"$PANEL", "7.6", "2", "9"}, none,
        {"buttonText 10001 7 2"});
    // Querying state 0 is refused, whereas set_button_state_property further down accepts 0.
    row("button_text, state 0 is silent", "button_text", {"$PANEL", "7", "0"}, none, none);
    row("button_text, not a device is silent", "button_text", {"10001", "7", "2"}, none, none);
    row("button_text, two arguments are silent", "button_text", {"$PANEL", "7"}, none, none);
    // noList() stands for a call with no argument list at all, which is not the same as a list
    // with too few entries.
    row("button_text, no list", "button_text", noList(), none, none);

    const QString buttonCount = "Argument count of button_property function is too less";
    // Property names are compared without regard to case and reach the service in lower case:
    // 'Width' goes out as width.
    row("button_property Width", "button_property", {"$PANEL", "3", "'Width'"}, none,
        {"buttonProperty 10001 3 width number"});
    row("button_property name is text", "button_property", {"$PANEL", "3", "'name'"}, none,
        {"buttonProperty 10001 3 name text"});
    row("button_property TEXT is a state property", "button_property", {"$PANEL", "3", "'TEXT'"},
        {"Property name argument of button_property function is not valid"}, none);
    // listitems can be set, as a set_button_property row shows, but not queried, so the two
    // built-ins accept different names.
    row("button_property listitems only settable", "button_property", {"$PANEL", "3", "'listitems'"},
        {"Property name argument of button_property function is not valid"}, none);
    row("button_property, two arguments", "button_property", {"$PANEL", "3"}, {buttonCount}, none);
    row("button_property, not a device", "button_property", {"5", "3", "'width'"},
        {"Device argument of button_property function is not valid"}, none);
    row("button_property, no list", "button_property", noList(), none, none);

    row("button_state_property", "button_state_property", {"$PANEL", "3", "'Text'", "1"}, none,
        {"buttonStateProperty 10001 3 1 text text"});
    row("button_state_property, three arguments", "button_state_property", {"$PANEL", "3", "'Text'"},
        {"Argument count of button_state_property function is too less"}, none);
    row("button_state_property, not a device", "button_state_property", {"'x'", "3", "'text'", "1"},
        {"Device argument of button_state_property function is not valid"}, none);
    // The counterpart of the TEXT row above: width belongs to the button and text to one of its
    // states, and neither query accepts the other's name.
    row("button_state_property, width is a button property", "button_state_property",
        {"$PANEL", "3", "'width'", "1"},
        {"Property name argument of button_state_property function is not valid"}, none);

    // The property name is lowered, but the page name keeps its spelling: 'Main' stays Main while
    // 'NAME' becomes name.
    row("page_property", "page_property", {"$PANEL", "'Main'", "'NAME'"}, none,
        {"pageProperty 10001 Main name text"});
    // Too few arguments pass without a message here, unlike in button_property and
    // button_state_property.
    row("page_property, two arguments are silent", "page_property", {"$PANEL", "'Main'"}, none, none);
    row("page_property, not a device", "page_property", {"1", "'Main'", "'name'"},
        {"Device argument of page_property function is not valid"}, none);
    row("page_property, empty page", "page_property", {"$PANEL", "''", "'name'"},
        {"Page name argument of page_property function is not valid"}, none);
    row("page_property, unknown property", "page_property", {"$PANEL", "'Main'", "'text'"},
        {"Property name argument of page_property function is not valid"}, none);

    // The array becomes one service call carrying all three channels, not one call for each.
    row("set_button_property listitems for three channels", "set_button_property",
        {"$PANEL", "$CHANS", "'ListItems'", "'a|b'"}, none,
        {"setButtonProperty 10001 1,2,3 listitems text:a|b"});
    // A number is sent as a 64-bit integer with its fraction dropped, so 2.6 goes out as 2 and is
    // not rounded to 3.
    row("set_button_property number", "set_button_property", {"$PANEL", "4", "'Width'", "2.6"}, none,
        {"setButtonProperty 10001 4 width int:2"});
    row("set_button_property, three arguments", "set_button_property", {"$PANEL", "4", "'width'"},
        {"Argument count of set_button_property function is too less"}, none);
    row("set_button_property, not a device", "set_button_property", {"4", "4", "'width'", "1"},
        {"Device argument of set_button_property function is not valid"}, none);
    // An array without elements yields no channel. That is reported, and no call with an empty
    // list goes out.
    row("set_button_property, no channel", "set_button_property", {"$PANEL", "$NOCHANS", "'width'", "1"},
        {"Channel code argument of set_button_property function is not valid"}, none);
    row("set_button_property, unknown property", "set_button_property", {"$PANEL", "4", "'text'", "1"},
        {"Property name argument of set_button_property function is not valid"}, none);

    // State 0 is valid for the setter, and the next but one row shows that -1 is not.
    row("set_button_state_property", "set_button_state_property", {"$PANEL", "4", "'FillColor'", "0", "255"},
        none, {"setButtonStateProperty 10001 4 fillcolor 0 int:255"});
    row("set_button_state_property text", "set_button_state_property",
        {"$PANEL", "$CHANS", "'text'", "2", "'Hi'"}, none,
        {"setButtonStateProperty 10001 1,2,3 text 2 text:Hi"});
    row("set_button_state_property, state -1", "set_button_state_property",
        {"$PANEL", "4", "'text'", "-1", "'Hi'"},
        {"State index argument of set_button_state_property function is not valid"}, none);
    row("set_button_state_property, four arguments", "set_button_state_property",
        {"$PANEL", "4", "'text'", "1"}, {"Argument count of set_button_state_property function is too less"},
        none);
    row("set_button_state_property, not a device", "set_button_state_property",
        {"$CHANS", "4", "'text'", "1", "'Hi'"},
        {"Device argument of set_button_state_property function is not valid"}, none);
    row("set_button_state_property, no channel", "set_button_state_property",
        {"$PANEL", "$NOCHANS", "'text'", "1", "'Hi'"},
        {"Channel code argument of set_button_state_property function is not valid"}, none);
    row("set_button_state_property, unknown property", "set_button_state_property",
        {"$PANEL", "4", "'name'", "1", "'Hi'"},
        {"Property name argument of set_button_state_property function is not valid"}, none);

    row("set_page_property", "set_page_property", {"$PANEL", "'Main'", "'Width'", "800"}, none,
        {"setPageProperty 10001 Main width int:800"});
    // page_property can read the name, but it cannot be set.
    row("set_page_property, name is read only", "set_page_property", {"$PANEL", "'Main'", "'name'", "'x'"},
        {"Property name argument of set_page_property function is not valid"}, none);
    row("set_page_property, empty page", "set_page_property", {"$PANEL", "''", "'width'", "1"},
        {"Page name argument of set_page_property function is not valid"}, none);
    row("set_page_property, three arguments", "set_page_property", {"$PANEL", "'Main'", "'width'"},
        {"Argument count of set_page_property function is too less"}, none);
    row("set_page_property, not a device", "set_page_property", {"0", "'Main'", "'width'", "1"},
        {"Device argument of set_page_property function is not valid"}, none);

    // Container names go out as written, 'Items' with its capital, because no fixed set of names
    // is applied to them.
    row("set_container_property keeps the name", "set_container_property", {"$PANEL", "5", "'Items'", "'x'"},
        none, {"setContainerProperty 10001 5 Items x"});
    row("set_container_property, three arguments", "set_container_property", {"$PANEL", "5", "'Items'"},
        {"Argument count of set_container_property function is too less"}, none);
    row("set_container_property, not a device", "set_container_property", {"5", "5", "'Items'", "'x'"},
        {"Device argument of set_container_property function is not valid"}, none);
    row("set_container_property, no channel", "set_container_property",
        {"$PANEL", "$NOCHANS", "'Items'", "'x'"},
        {"Channel code argument of set_container_property function is not valid"}, none);

    row("container_call without data", "container_call", {"$PANEL", "5", "'go'"}, none,
        {"containerCall 10001 5 go "});
    // The fourth argument is the data; the fifth is ignored.
    row("container_call with data", "container_call", {"$PANEL", "$CHANS", "'go'", "'now'", "1"}, none,
        {"containerCall 10001 1,2,3 go now"});
    row("container_call, two arguments", "container_call", {"$PANEL", "5"},
        {"Argument count of container_call function is too less"}, none);
    row("container_call, not a device", "container_call", {"'p'", "5", "'go'"},
        {"Device argument of container_call function is not valid"}, none);
    row("container_call, no channel", "container_call", {"$PANEL", "$NOCHANS", "'go'"},
        {"Channel code argument of container_call function is not valid"}, none);
}

void TestPanelFuncs::checks()
{
    QFETCH(QString, name);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, errors);
    QFETCH(QStringList, calls);

    ContextFixture context;
    definePanelGlobals(context.ast);
    Function* builtin = context.ast->findFunction(name.toUpper());
    QVERIFY(builtin);
    call(builtin, arguments);
    // The exact list is compared, so a message given twice or in another order fails too.
    QCOMPARE(context.errors, errors);
    QCOMPARE(m_services.calls, calls);
    QCOMPARE(context.warnings, QStringList());
}

void TestPanelFuncs::results_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QVariant>("property");
    // A number result's type code and value, or for a text result -1 and the bytes.
    QTest::addColumn<int>("typeCode");
    QTest::addColumn<double>("number");
    QTest::addColumn<QByteArray>("bytes");

    // Shared by the two number rows, which differ only in what the service answers.
    const QStringList width = {"$PANEL", "3", "'Width'"};
    QTest::newRow("number property is SLONG")
        << "button_property" << width << QByteArray() << QVariant(qlonglong(42)) << int(TypeCode::SLong)
        << 42.0 << QByteArray();
    QTest::newRow("unanswered number is 0")
        << "button_property" << width << QByteArray() << QVariant(qlonglong(0)) << int(TypeCode::SLong) << 0.0
        << QByteArray();
    QTest::newRow("text property") << "button_state_property" << QStringList{"$PANEL", "3", "'text'", "1"}
                                   << QByteArray() << QVariant(QByteArray("On")) << -1 << 0.0
                                   << QByteArray("On");
    QTest::newRow("page text") << "page_property" << QStringList{"$PANEL", "'Main'", "'desc'"} << QByteArray()
                               << QVariant(QByteArray("Lobby")) << -1 << 0.0 << QByteArray("Lobby");
    // A negative answer must keep its sign on the way through the signed result type.
    QTest::newRow("page number") << "page_property" << QStringList{"$PANEL", "'Main'", "'height'"}
                                 << QByteArray() << QVariant(qlonglong(-600)) << int(TypeCode::SLong)
                                 << -600.0 << QByteArray();
    // 0xC3 lies above 127, which makes results() check that the elements are signed.
    QTest::newRow("button text with a high byte")
        << "button_text" << QStringList{"$PANEL", "7", "2"} << QByteArray("A\xC3") << QVariant() << -1 << 0.0
        << QByteArray("A\xC3");
    QTest::newRow("unanswered button text is empty")
        << "button_text" << QStringList{"$PANEL", "7", "2"} << QByteArray() << QVariant() << -1 << 0.0
        << QByteArray();
}

void TestPanelFuncs::results()
{
    QFETCH(QString, name);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, text);
    QFETCH(QVariant, property);
    QFETCH(int, typeCode);
    QFETCH(double, number);
    QFETCH(QByteArray, bytes);

    ContextFixture context;
    definePanelGlobals(context.ast);
    // The answers have to be in place before call(), because the recorder hands them out while the
    // built-in runs.
    m_services.text = text;
    m_services.property = property;
    Function* builtin = context.ast->findFunction(name.toUpper());
    QVERIFY(builtin);
    call(builtin, arguments);
    QCOMPARE(context.errors, QStringList());
    const ValueRef result = builtin->returnValue();
    QVERIFY(result);
    // The -1 of the text rows leads past this block; any real type code means a number result.
    if (typeCode >= 0) {
        auto* value = qobject_cast<Double*>(result.data());
        QVERIFY(value);
        QCOMPARE(value->typeCode(), typeCode);
        QCOMPARE(value->value(), number);
        return;
    }
    auto* array = qobject_cast<Array*>(result.data());
    QVERIFY(array);
    QCOMPARE(array->length(), bytes.size());
    QCOMPARE(resultBytes(result), bytes);
    // Each element holds its byte as a signed 8-bit number: 0xC3 is -61.
    for (int i = 1; i <= bytes.size(); ++i) {
        // Array places count from 1 and bytes from 0, hence the i - 1 below.
        auto* element = qobject_cast<Double*>(array->storedElement(i));
        QVERIFY(element);
        QCOMPARE(element->typeCode(), int(TypeCode::Char));
        QCOMPARE(element->rawValue(), double(qint8(bytes.at(i - 1))));
    }
}

void TestPanelFuncs::failedQueryKeepsResult()
{
    ContextFixture context;
    definePanelGlobals(context.ast);
    Function* text = context.ast->findFunction("BUTTON_TEXT");
    QVERIFY(text);
    // Nothing is stored before the first call, so the result compared below can only come from the
    // call with state 1.
    QVERIFY(!text->returnValue());
    m_services.text = "Hi";
    call(text, {"$PANEL", "7", "1"});
    const ValueRef first = text->returnValue();
    QCOMPARE(resultBytes(first), QByteArray("Hi"));
    // State 0 asks nothing and leaves the result of the last call.
    call(text, {"$PANEL", "7", "0"});
    QCOMPARE(text->returnValue(), first);
    // The second call added no line: it gave up before asking the services.
    QCOMPARE(m_services.calls.size(), 1);
}

// The order matters. The program must lie in the data folder before the process starts, the panel
// can connect only once the process listens, and the registration answers the runtime's question.
bool TestPanelFuncs::startRuntime(LinkPeer& panel)
{
    m_sandbox = std::make_unique<RuntimeSandbox>();
    // The conditions run from left to right: the copy needs the folder that mkpath() has just
    // made.
    if (!m_sandbox->isValid() || !QDir().mkpath(m_sandbox->dataFolder()) ||
        !QFile::copy(m_object, m_sandbox->dataFolder() + "/program.yobj"))
        return false;
    m_sandbox->prepare(m_runtime);
    m_runtime.start(QStringLiteral(YVCONTROL_PATH), QStringList());
    // A started process may not be listening yet, so the connection gets up to 30 seconds of its
    // own.
    if (!m_runtime.waitForStarted(30000) || !panel.connectTo(LinkPort, 30000))
        return false;
    // The runtime asks first: [25, 1].
    if (panel.waitForCommand(25) != QByteArray("\x19\x01", 2))
        return false;
    // The second field, 10001, is the device number that the program's calls address and that
    // push() puts at the front of its text.
    return panel.send(31, "1:10001:Panel:1.0");
}

// Channel 3 goes out as "10001:3:0". The channel picks the part of the program to run: 1 reads a
// button text, 2 reads the properties, 3 makes the settings, 4 makes the long container call.
bool TestPanelFuncs::push(LinkPeer& panel, int channel)
{
    return panel.sendReliable(m_nextId++, 42,
                              QByteArray::number(10001) + ':' + QByteArray::number(channel) + ":0");
}

QByteArray TestPanelFuncs::commandText(LinkPeer& panel, const QByteArray& prefix, int timeoutMs)
{
    const QByteArray payload = panel.waitFor(
        [prefix](const QByteArray& p) {
            // Frames of other commands, such as queries still in the list, are passed over. The
            // command is tested first, so only frames of this kind are unwrapped.
            return LinkPeer::isCommand(p, 30) && LinkPeer::reliableText(p).startsWith(prefix);
        },
        timeoutMs);
    // Nothing arrived in time, so there is no frame to acknowledge. The empty result then fails
    // the caller's comparison.
    if (payload.isEmpty())
        return QByteArray();
    panel.acknowledge(payload);
    return LinkPeer::reliableText(payload);
}

void TestPanelFuncs::panelAnswersQueries()
{
    LinkPeer panel;
    QVERIFY(startRuntime(panel));

    QVERIFY(push(panel, 1));
    QCOMPARE(panel.waitForCommand(50).mid(1), QByteArray("text:7:2"));
    // An answer repeats the fields of its question and adds the value: "text:7:2" is answered by
    // "text:7:2:Hello".
    QVERIFY(panel.send(51, "text:7:2:Hello"));
    QCOMPARE(commandText(panel, "TEXT-"), QByteArray("TEXT-Hello"));

    QVERIFY(push(panel, 2));
    QCOMPARE(panel.waitForCommand(54).mid(1), QByteArray("property:3:width"));
    QVERIFY(panel.send(55, "property:3:width:42"));
    QCOMPARE(panel.waitForCommand(56).mid(1), QByteArray("stateproperty:3:1:text"));
    // An answer for another state is not the one asked for.
    QVERIFY(panel.send(57, "stateproperty:3:2:text:Off"));
    QVERIFY(panel.send(57, "stateproperty:3:1:text:On"));
    QCOMPARE(panel.waitForCommand(60).mid(1), QByteArray("pageproperty:Main:name"));
    QVERIFY(panel.send(61, "pageproperty:Main:name:Lobby"));
    // The three answers joined by the program. Had the answer for state 2 been accepted, Off would
    // stand where On is expected.
    QCOMPARE(commandText(panel, "PROPS-"), QByteArray("PROPS-42:On:Lobby"));
}

void TestPanelFuncs::silentPanelIsGivenUp()
{
    LinkPeer panel;
    QVERIFY(startRuntime(panel));

    QElapsedTimer clock;
    // Started before the push, so the measured time covers the whole wait, including the way there
    // and back.
    clock.start();
    QVERIFY(push(panel, 1));
    const QByteArray text = commandText(panel, "TEXT-", 10000);
    const qint64 elapsed = clock.elapsed();
    // A query that is given up reads as an empty text, and the program carries on after it.
    QCOMPARE(text, QByteArray("TEXT-"));
    // Asked once and again on each of six ticks 100 ms apart; the answer came after the last.
    QCOMPARE(textsOf(panel, 50, false), QVector<QByteArray>(7, QByteArray("text:7:2")));
    // Six ticks make about 600 ms. The lower bound leaves 50 ms for timer inaccuracy, and the
    // upper one catches a wait that goes on much longer.
    QVERIFY2(elapsed >= 550 && elapsed < 3000, qPrintable(QString::number(elapsed)));
}

void TestPanelFuncs::settingsAreSentOnce()
{
    LinkPeer panel;
    QVERIFY(startRuntime(panel));

    QVERIFY(push(panel, 3));
    // The program reports this after its settings, so the frames compared below should have
    // arrived by now.
    QCOMPARE(commandText(panel, "SET-"), QByteArray("SET-DONE"));
    // The exact wire texts. Setting a state property puts the name before the state,
    // "fillcolor:2", while the query in panelAnswersQueries() has the state first, "1:text". A
    // container call without data still ends in its colon.
    const struct
    {
        quint8 command;
        QByteArray text;
    } settings[] = {
        {58, "setproperty:1,2,3:listitems:a|b"},
        {59, "setstateproperty:4:fillcolor:2:255"},
        {62, "setpageproperty:Main:width:800"},
        {65, "setcontainerproperty:5:Items:x"},
        {66, "containercall:5:go:"},
    };
    for (const auto& setting : settings) {
        // Compared with a list of exactly one text, so a setting that was sent twice fails as
        // surely as one that never came.
        QCOMPARE(textsOf(panel, setting.command, true), QVector<QByteArray>{setting.text});
        // The frame is already in the list, so a short wait is enough to take it and acknowledge
        // it.
        QVERIFY(panel.acknowledge(panel.waitFor(LinkPeer::reliable(setting.command, setting.text), 100)));
    }
}

void TestPanelFuncs::overlongContainerCallIsRefused()
{
    LinkPeer panel;
    QVERIFY(startRuntime(panel));

    QVERIFY(push(panel, 4));
    // The program runs on to its last report even though one of its calls was refused.
    QCOMPARE(commandText(panel, "LONG-"), QByteArray("LONG-DONE"));
    const QVector<QByteArray> calls = textsOf(panel, 66, true);
    // Only the container call that fits was sent; the refused one left no frame behind.
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().size(), 4076);
    QVERIFY(calls.first().startsWith("containercall:6:go:xxx"));

    const QString refused =
        m_catalog.translate("SocketClient", "Too long message in container_call function");
    // translate() gives an empty text when the context or the source words do not match the
    // catalog, and every log contains the empty text, so the wait below would prove nothing.
    QVERIFY(!refused.isEmpty());
    // Each read drains the process output. Collecting the pieces lets the message be found even
    // when it arrives split over two reads.
    QByteArray log;
    QTRY_VERIFY2_WITH_TIMEOUT((log += m_runtime.readAllStandardOutput()).contains(refused.toUtf8()),
                              log.right(2000).constData(), 5000);
}

QTEST_GUILESS_MAIN(TestPanelFuncs)
#include "tst_panelfuncs.moc"
