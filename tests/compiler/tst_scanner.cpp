/*
 * Feeds small inputs to the scanner and compares the tokens, line numbers and include depths it
 * yields, then checks the context stack and the moving of section statements into the program.
 * Most scanner tests go one way: scanText writes the input to a temporary file, scanFile resets
 * the scanner and collects tokens, and joined turns them into one string to compare. The scanner
 * works through globals such as yyin, yylineno and yylval, so a reset comes before a new input and
 * a token's value is read before the next yylex call. Keywords also change the current program
 * model, so a test that depends on it creates its ContextFixture before scanning.
 */
#include "compiler/compilermessages.h"
#include "compiler/parsecontext.h"
#include "compiler/scanstate.h"
#include "compiler/writeahead.h"
#include "model/customtypeinfo.h"
#include "model/double.h"
#include "model/eventrecords.h"
#include "model/statements.h"
#include "tests/common/contextfixture.h"
#include "tests/common/nodebuilders.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <iostream>
#include <sstream>

namespace {

// What the scanner prints goes to standard output; collect it while one input is scanned.
class OutputCapture
{
public:
    // Swapping the stream buffer redirects whatever goes through std::cout from here on, so the
    // object has to be created before the scan whose messages are wanted.
    OutputCapture() : m_previous(std::cout.rdbuf(m_buffer.rdbuf())) {}
    // Runs before the members are destroyed, so std::cout stops using m_buffer while it still
    // exists.
    ~OutputCapture() { std::cout.rdbuf(m_previous); }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    QString text() const { return QString::fromLocal8Bit(QByteArray::fromStdString(m_buffer.str())); }

private:
    // Must stay declared before m_previous: members are initialised in declaration order, and the
    // initialiser of m_previous already hands this stream's buffer to std::cout.
    std::ostringstream m_buffer;
    std::streambuf* m_previous;
};

// Tags every text with the context it was looked up in.
class ContextTagger : public QTranslator
{
public:
    // The tag makes the lookup context visible in the printed message, so a text looked up under
    // another context fails the comparison: context QObject and text "x" give "[QObject]x".
    QString translate(const char* context, const char* sourceText, const char* = nullptr, int = -1) const override
    {
        return QStringLiteral("[%1]%2").arg(QString::fromLatin1(context), QString::fromUtf8(sourceText));
    }
    // The base class counts a translator without loaded data as empty; this one answers lookups
    // without a file.
    bool isEmpty() const override { return false; }
};

// A copy of the scanner's globals taken right after one yylex call, because the next call
// overwrites them.
struct Token
{
    int code = 0;
    QString text; // the token as the tests write it: a name, with its value in parentheses
    int line = 0;
    // 0 in the main input, one more for each include file entered.
    int depth = 0;
    // Empty while the main input is read; inside an include, the include's path without its .E
    // ending.
    QString file;
};

// Reads yylval, so it is valid only between the yylex call that returned the code and
// releaseTokenValue. The code decides which member of yylval is read; for codes without a value
// none is touched.
QString describe(int code)
{
    switch (code) {
    case IDENTIFIER:
    case STRING_LITERAL:
        // The two-argument form of arg replaces both markers in one pass, so a percent sign inside
        // scanned text is not taken for a marker.
        return QStringLiteral("%1(%2)").arg(QString::fromLatin1(tokenName(code)), *yylval.text);
    case INTEGER_LITERAL:
    case TYPE_NAME:
        return QStringLiteral("%1(%2)").arg(QString::fromLatin1(tokenName(code))).arg(yylval.integer);
    case REAL_LITERAL:
        // arg prints a double with six significant digits by default, which is why 1e5 is expected
        // as 100000; one power of ten more would come out as 1e+06.
        return QStringLiteral("REAL_LITERAL(%1)").arg(yylval.real);
    default:
        return QString::fromLatin1(tokenName(code));
    }
}

QString joined(const QVector<Token>& tokens, bool withLines = false)
{
    QStringList parts;
    for (const Token& token : tokens)
        parts << (withLines ? QStringLiteral("%1@%2").arg(token.text).arg(token.line) : token.text);
    return parts.join(QLatin1Char(' '));
}

// Opened without the Text flag, so "\r\n" and NUL bytes reach the scanner exactly as the test
// wrote them. A short write counts as failure.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

// Scans one .E file from the start as the driver does, up to the end of the input or the
// scanner's failure token (which is kept). The scanner state is left for the test to read.
QVector<Token> scanFile(const QString& path)
{
    // The state is cleared at the start and not at the end, which lets a test look at
    // commentNesting, includeDepth and the like after this function has returned.
    resetScanner();
    QVector<Token> tokens;
    // A file that can't be opened gives an empty list, which the calling test sees as missing
    // tokens.
    FILE* input = std::fopen(QFile::encodeName(path).constData(), "r");
    if (!input)
        return tokens;
    yyin = input;
    yylineno = 1;
    // A scanner that never ends its input would otherwise hang the test.
    for (int i = 0; i < 100000; ++i) {
        // 0 is the code for the end of the input, by the usual yylex convention; it is not stored
        // as a token.
        const int code = yylex();
        if (code == 0)
            break;
        Token token;
        token.code = code;
        // Has to come before releaseTokenValue, since the text is built from yylval.
        token.text = describe(code);
        token.line = yylineno;
        token.depth = includeDepth;
        token.file = currentSourceFile();
        releaseTokenValue(code);
        tokens << token;
        // Leaving the loop here keeps the state of the failure, such as the include depth, for the
        // test to check.
        if (code == ScannerFailureToken)
            break;
    }
    // Closes the main stream through the local pointer, not through yyin. Include files that a
    // failure left open are closed by the next resetScanner.
    std::fclose(input);
    // Leaves no global pointer to the closed stream.
    yyin = nullptr;
    return tokens;
}

// Outermost construct first: a loop inside a function gives "1,4". An empty stack gives an empty
// string.
QString contextText(const std::deque<int>& stack)
{
    QStringList codes;
    for (int code : stack)
        codes << QString::number(code);
    return codes.join(QLatin1Char(','));
}

// Names in the order the model lists them, "DATA,BUTTON" for two handlers; empty when there are no
// local symbols.
QString localNames(AST* ast)
{
    QStringList names;
    for (const AST::LocalEntry& entry : ast->localSymbols())
        names << entry.first;
    return names.join(QLatin1Char(','));
}

// Lowers the characters at even positions, so WHILE becomes wHiLe. Starting from an upper-case
// word this gives a real mixture from two letters up.
QString mixedCase(const QString& word)
{
    QString result = word;
    for (int i = 0; i < result.size(); i += 2)
        result[i] = result.at(i).toLower();
    return result;
}

} // namespace

// Qt Test runs the private slots as tests; a slot whose name ends in _data fills the table for the
// slot named without that ending, which then runs once per row. New tests therefore have to be
// declared among the slots.
class TestScanner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void keywords_data();
    void keywords();
    void keywordEffects_data();
    void keywordEffects();
    void eventRecordsAreAddedOnce();
    void wordsThatNameStringOrAType();
    void withoutProgramModel();
    void operators_data();
    void operators();
    void numbers_data();
    void numbers();
    void stringsAndWords_data();
    void stringsAndWords();
    void elseAfterSemicolon_data();
    void elseAfterSemicolon();
    void statementSectionBracket_data();
    void statementSectionBracket();
    void lineCounting_data();
    void lineCounting();
    void commentsAndQuotesLeftOpen();
    void includeFollowsMarkers();
    void quoteLeftOpenInAnInclude();
    void longTokensKeepTheInputBuffer_data();
    void longTokensKeepTheInputBuffer();
    void includeNamesTheInnermostFile();
    void includeDepthLimit_data();
    void includeDepthLimit();
    void includeFileMissing();
    void severalInputsInOneProcess();

    void contextStackOperations();
    void contextAllowsStatements_data();
    void contextAllowsStatements();
    void lookAheadContextSurvivesRemoval();
    void sectionStatementsMoved();
    void sectionStatementsKeepDefinitionsFirst();
    void sectionStatementsWrittenAhead();

private:
    // Scans the text as the main input; include files have to be written beforehand with
    // writeFile.
    QVector<Token> scanText(const QByteArray& text);
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Holds the input files of the whole run and is removed with the test object. Files stay
    // between tests, so a test that needs a file missing has to use a name no other test writes.
    QTemporaryDir m_dir;
};

// Runs once before the tests; if the check fails, Qt Test skips them, since none could write its
// input.
void TestScanner::initTestCase()
{
    prepareTestProcess();
    QVERIFY(m_dir.isValid());
}

// Runs once after the last test. The fixtures are locals of the test functions, so they are gone
// by then.
void TestScanner::cleanupTestCase()
{
    resetScanner();
    ObjectPools::destroy();
}

// Qt Test calls this after each test function and each data row, also when a failed QCOMPARE
// returned early and skipped the rest of the test.
void TestScanner::cleanup()
{
    // Closes what a failing test left open.
    resetScanner();
}

QVector<Token> TestScanner::scanText(const QByteArray& text)
{
    // The same name is used for each call, so an input replaces the one before it.
    const QString main = path(QStringLiteral("main.yts.E"));
    if (!writeFile(main, text))
        return {};
    return scanFile(main);
}

// ---------------------------------------------------------------- keywords

void TestScanner::keywords_data()
{
    // The input is held as raw bytes because the scanner reads bytes; the Chinese spellings are
    // UTF-8.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");

    // For these words the token's name is the upper-case spelling itself, so one list supplies
    // both the input and the expected result.
    const char* const words[] = {
        "PROGRAM_NAME", "DEFINE_DEVICE", "DEFINE_COMBINE", "DEFINE_CONSTANT", "DEFINE_VARIABLE",
        "DEFINE_TYPE", "DEFINE_LATCHING", "DEFINE_MUTUALLY_EXCLUSIVE", "DEFINE_CONNECT_LEVEL",
        "DEFINE_MODULE", "DEFINE_FUNCTION", "DEFINE_CALL", "DEFINE_START", "DEFINE_EVENT",
        "DEFINE_PROGRAM", "DATA_EVENT", "BUTTON_EVENT", "LEVEL_EVENT", "TIMELINE_EVENT",
        "CHANNEL_EVENT", "ONLINE", "OFFLINE", "ONERROR", "PUSH", "RELEASE", "HOLD", "REPEAT", "ON",
        "OFF", "TO", "PULSE", "IF", "ELSE", "WAIT", "CANCEL_WAIT", "SEND_COMMAND", "SEND_STRING",
        "SEND_LEVEL", "WHILE", "FOR", "SWITCH", "RETURN", "INTEGER", "SINTEGER", "LONG", "SLONG",
        "CHAR", "DOUBLE", "STRUCT", "PERSISTENT", "AND", "OR", "XOR", "NOT", "BNOT", "BXOR",
        "LSHIFT", "RSHIFT", "COMMAND", "STANDBY", "AWAKE", "CREATE_BUFFER", "CREATE_LEVEL",
        "CLEAR_BUFFER", "CANCEL_ALL_WAIT", "CASE", "DEFAULT", "BREAK", "CONTINUE", "CALL", "SELECT",
        "ACTIVE", "DEV", "WIDECHAR", "FLOAT", "CONSTANT", "VOLATILE", "NON_VOLATILE", "STACK_VAR",
        "LOCAL_VAR",
    };
    // Three rows per word show that case does not matter: IF is tried as IF, if and iF.
    for (const char* word : words) {
        const QString upper = QString::fromLatin1(word);
        QTest::addRow("%s", word) << upper.toUtf8() << upper;
        QTest::addRow("%s lower", word) << upper.toLower().toUtf8() << upper;
        QTest::addRow("%s mixed", word) << mixedCase(upper).toUtf8() << upper;
    }

    // Spellings that differ from the name of their token, so both have to be given. Several forms
    // may share one token, and some words stand for a single-character token: mod gives %.
    const struct
    {
        const char* form;
        const char* token;
    } forms[] = {
        {"程序名称", "PROGRAM_NAME"}, {"项目名称", "PROGRAM_NAME"},
        {"设备", "DEFINE_DEVICE"}, {"定义设备", "DEFINE_DEVICE"},
        {"绑定", "DEFINE_COMBINE"}, {"定义绑定", "DEFINE_COMBINE"},
        {"常数", "DEFINE_CONSTANT"}, {"常量", "DEFINE_CONSTANT"}, {"定义常数", "DEFINE_CONSTANT"},
        {"定义常量", "DEFINE_CONSTANT"},
        {"变量", "DEFINE_VARIABLE"}, {"定义变量", "DEFINE_VARIABLE"},
        {"类型", "DEFINE_TYPE"}, {"定义类型", "DEFINE_TYPE"},
        {"互斥", "DEFINE_MUTUALLY_EXCLUSIVE"}, {"定义互斥", "DEFINE_MUTUALLY_EXCLUSIVE"},
        {"函数", "DEFINE_FUNCTION"}, {"定义函数", "DEFINE_FUNCTION"},
        {"定义调用", "DEFINE_CALL"},
        {"启动", "DEFINE_START"}, {"启动代码", "DEFINE_START"}, {"定义启动", "DEFINE_START"},
        {"定义启动代码", "DEFINE_START"},
        {"事件", "DEFINE_EVENT"}, {"定义事件", "DEFINE_EVENT"},
        {"程序", "DEFINE_PROGRAM"}, {"主程序", "DEFINE_PROGRAM"}, {"定义程序", "DEFINE_PROGRAM"},
        {"定义主程序", "DEFINE_PROGRAM"},
        {"数据", "DATA_EVENT"}, {"数据事件", "DATA_EVENT"},
        {"按键", "BUTTON_EVENT"}, {"按键事件", "BUTTON_EVENT"},
        {"水平事件", "LEVEL_EVENT"},
        {"在线", "ONLINE"}, {"离线", "OFFLINE"}, {"出错", "ONERROR"}, {"按下", "PUSH"},
        {"释放", "RELEASE"}, {"长按", "HOLD"}, {"重复", "REPEAT"}, {"开", "ON"},
        {"关", "OFF"}, {"total_off", "OFF"}, {"Min_To", "TO"}, {"发射", "PULSE"},
        {"如", "IF"}, {"如果", "IF"}, {"然后", "ELSE"}, {"延时", "WAIT"},
        {"取消延时", "CANCEL_WAIT"}, {"设置", "SEND_COMMAND"}, {"发送", "SEND_STRING"},
        {"发送水平值", "SEND_LEVEL"}, {"循环", "WHILE"}, {"返回", "RETURN"},
        {"整数", "INTEGER"}, {"有符号整数", "SINTEGER"}, {"长整数", "LONG"},
        {"有符号长整数", "SLONG"}, {"字符", "CHAR"}, {"实数", "DOUBLE"},
        {"Structure", "STRUCT"}, {"持久", "PERSISTENT"},
        {"&&", "AND"}, {"且", "AND"}, {"||", "OR"}, {"或", "OR"}, {"^^", "XOR"}, {"异或", "XOR"},
        {"!", "NOT"}, {"~", "BNOT"}, {"^", "BXOR"}, {"<<", "LSHIFT"}, {">>", "RSHIFT"},
        {"band", "&"}, {"Bor", "|"}, {"mod", "%"},
    };
    for (const auto& form : forms)
        QTest::addRow("%s", form.form) << QByteArray(form.form) << QString::fromLatin1(form.token);

    // A longer word that starts with a keyword is a word of its own.
    QTest::newRow("IFX") << QByteArray("IFX") << "IDENTIFIER(IFX)";
    // The longest match wins: 如果 alone is IF, but the x directly after it makes a longer word,
    // which is an identifier.
    QTest::newRow("如果x") << QByteArray("如果x") << "IDENTIFIER(如果x)";
    // Lies between two keywords: longer than 程序 and one character short of 程序名称, so it is neither.
    QTest::newRow("程序名") << QByteArray("程序名") << "IDENTIFIER(程序名)";
    QTest::newRow("define_programs") << QByteArray("define_programs") << "IDENTIFIER(define_programs)";
    // A digit continues a word too, so ON is not split off.
    QTest::newRow("on2") << QByteArray("on2") << "IDENTIFIER(on2)";
    // A bracket can't be part of a word, so the keyword ends there without a space.
    QTest::newRow("keyword before bracket") << QByteArray("if(x)") << "IF ( IDENTIFIER(x) )";
    QTest::newRow("Chinese keyword then word") << QByteArray("如果 x") << "IF IDENTIFIER(x)";
}

// The fixture has to exist before the scan, because some of these keywords change the program
// model as they are read; the last check shows that none of them reports an error.
void TestScanner::keywords()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    ContextFixture context(true);
    QCOMPARE(joined(scanText(input)), expected);
    QVERIFY(context.errors.isEmpty());
}

// Rows for the side effects a keyword has on the program model while it is scanned: the
// statement-section flag, the context stack and the local symbols.
void TestScanner::keywordEffects_data()
{
    QTest::addColumn<QByteArray>("input");
    // For a keyword that sets or clears the flag this is the opposite of the expected result;
    // otherwise a keyword that did nothing would pass.
    QTest::addColumn<bool>("sectionBefore");
    QTest::addColumn<bool>("sectionAfter");
    QTest::addColumn<QString>("contexts");
    QTest::addColumn<QString>("locals");

    // Words that end a statement section. CHANNEL_EVENT belongs here and not with the handlers
    // below, because it clears the flag without adding a local symbol.
    const char* const offWords[] = {"PROGRAM_NAME", "设备", "define_combine", "常量", "DEFINE_VARIABLE",
                                    "DEFINE_TYPE", "DEFINE_LATCHING", "互斥", "DEFINE_CONNECT_LEVEL",
                                    "DEFINE_MODULE", "CHANNEL_EVENT"};
    for (const char* word : offWords)
        QTest::addRow("%s", word) << QByteArray(word) << true << false << QString() << QString();
    // Words that begin a section in which statements may stand, so the flag starts false and has
    // to become true.
    const char* const onWords[] = {"DEFINE_START", "启动代码", "DEFINE_EVENT", "事件", "DEFINE_PROGRAM", "主程序"};
    for (const char* word : onWords)
        QTest::addRow("%s", word) << QByteArray(word) << false << true << QString() << QString();

    // The contexts are written as numbers: 1 function, 2 call routine, 4 loop, 8 switch.
    QTest::newRow("DEFINE_FUNCTION") << QByteArray("DEFINE_FUNCTION") << false << true << "1" << "";
    QTest::newRow("函数") << QByteArray("函数") << false << true << "1" << "";
    QTest::newRow("DEFINE_CALL") << QByteArray("define_call") << false << true << "2" << "";
    // A loop keyword pushes its context but leaves the flag alone. This row starts with true and
    // the next with false, so both values are seen to survive.
    QTest::newRow("WHILE") << QByteArray("WHILE") << true << true << "4" << "";
    QTest::newRow("循环") << QByteArray("循环") << false << false << "4" << "";
    QTest::newRow("FOR") << QByteArray("for") << true << true << "4" << "";
    QTest::newRow("SWITCH") << QByteArray("Switch") << true << true << "8" << "";
    // The scanner only pushes. With no parser to remove finished constructs, the codes pile up in
    // the order of the words.
    QTest::newRow("nested constructs") << QByteArray("DEFINE_FUNCTION WHILE FOR SWITCH DEFINE_CALL")
                                       << false << true << "1,4,4,8,2" << "";
    // These words start with keywords but are identifiers, so neither the flag nor the stack may
    // change.
    QTest::newRow("words holding keywords") << QByteArray("WHILEX FORMAT SWITCHES DEFINE_FUNCTIONS")
                                            << true << true << "" << "";
    QTest::newRow("ONLINE") << QByteArray("ONLINE") << true << true << "" << "";

    // A handler keyword clears the flag and also opens a local scope holding the record its body
    // can use, here DATA.
    QTest::newRow("DATA_EVENT") << QByteArray("DATA_EVENT") << true << false << "" << "DATA";
    QTest::newRow("数据事件") << QByteArray("数据事件") << true << false << "" << "DATA";
    QTest::newRow("BUTTON_EVENT") << QByteArray("button_event") << true << false << "" << "BUTTON";
    QTest::newRow("按键") << QByteArray("按键") << true << false << "" << "BUTTON";
    QTest::newRow("LEVEL_EVENT") << QByteArray("LEVEL_EVENT") << true << false << "" << "LEVEL";
    QTest::newRow("水平事件") << QByteArray("水平事件") << true << false << "" << "LEVEL";
    QTest::newRow("TIMELINE_EVENT") << QByteArray("TIMELINE_EVENT") << true << false << "" << "TIMELINE";
    // The first word sets the flag and the second clears it again; the false at the end is the
    // work of DATA_EVENT.
    QTest::newRow("event section then handler") << QByteArray("DEFINE_EVENT DATA_EVENT")
                                                << false << false << "" << "DATA";
}

// Compares the state of the model after the scan. The tokens themselves are covered by keywords(),
// so here it is enough that there are some.
void TestScanner::keywordEffects()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, sectionBefore);
    QFETCH(bool, sectionAfter);
    QFETCH(QString, contexts);
    QFETCH(QString, locals);
    ContextFixture context(true);
    // Set before the scan, since the keyword acts on the flag while yylex reads it.
    context.ast->setStatementSection(sectionBefore);

    QVERIFY(!scanText(input).isEmpty());

    QCOMPARE(context.ast->inStatementSection(), sectionAfter);
    QCOMPARE(contextText(context.ast->contextStack()), contexts);
    QCOMPARE(localNames(context.ast), locals);
    // A local scope is open exactly when the row expects a local symbol.
    QCOMPARE(context.ast->isLocalScope(), !locals.isEmpty());
    QVERIFY(context.errors.isEmpty());
}

// Handler keywords that follow each other without a parser to close the scope must not add the
// same name twice: three data handlers and one button handler leave two symbols.
void TestScanner::eventRecordsAreAddedOnce()
{
    ContextFixture context(true);
    QCOMPARE(joined(scanText("DATA_EVENT 数据 BUTTON_EVENT DATA_EVENT")),
             QStringLiteral("DATA_EVENT DATA_EVENT BUTTON_EVENT DATA_EVENT"));
    QCOMPARE(localNames(context.ast), QStringLiteral("DATA,BUTTON"));
    // In compile mode the symbol in scope is the very record that the accessor returns, so
    // pointers can be compared.
    QCOMPARE(context.ast->findLocal(QStringLiteral("DATA")), context.ast->dataEventData());
    QCOMPARE(context.ast->findLocal(QStringLiteral("BUTTON")), context.ast->buttonEventData());
    QVERIFY(context.errors.isEmpty());

    // Outside compile mode each fetch gives a new record; the ones not kept must not leak
    // (the sanitizer run checks that).
    ContextFixture runtime(false, false);
    QCOMPARE(joined(scanText("LEVEL_EVENT LEVEL_EVENT string")), QStringLiteral("LEVEL_EVENT LEVEL_EVENT IDENTIFIER(string)"));
    QCOMPARE(localNames(runtime.ast), QStringLiteral("LEVEL"));
    QVERIFY(runtime.errors.isEmpty());
}

// The same word can give different tokens depending on the model: string is STRING only within a
// data handler, and a registered type's name becomes TYPE_NAME.
void TestScanner::wordsThatNameStringOrAType()
{
    ContextFixture context(true);
    auto* point = new CustomTypeInfo;
    point->setName(QStringLiteral("POINT"));
    // The number is what the scanner passes on as the value of TYPE_NAME, so the expected text is
    // built from it.
    const int id = context.ast->registerCustomType(point);

    // The type is registered as POINT and found as point and Point, while points stays an
    // identifier. The last word shows that a button handler does not turn string into STRING. A
    // single arg call fills both %1 markers.
    QCOMPARE(joined(scanText("string point Point points BUTTON_EVENT string")),
             QStringLiteral("IDENTIFIER(string) TYPE_NAME(%1) TYPE_NAME(%1) IDENTIFIER(points) "
                            "BUTTON_EVENT IDENTIFIER(string)")
                 .arg(id));
    QCOMPARE(joined(scanText("DATA_EVENT string String STRING strings")),
             QStringLiteral("DATA_EVENT STRING STRING STRING IDENTIFIER(strings)"));

    // Once the grammar has closed the handler, the word is a name again.
    context.ast->removeLocalSymbol(context.ast->dataEventData());
    // Does by hand what the grammar does at the end of a handler: the symbol is removed first,
    // then the scope is left.
    context.ast->leaveLocalScope();
    QCOMPARE(joined(scanText("string")), QStringLiteral("IDENTIFIER(string)"));
}

// The scanner has to work with no program model at all. The keywords are still recognised, but
// what depends on the model falls away: no semicolon appears before the bracket, and string stays
// an identifier after DATA_EVENT.
void TestScanner::withoutProgramModel()
{
    // No fixture is created here, and the ones of earlier tests must have taken their model with
    // them.
    QVERIFY(!AST::instance());
    QCOMPARE(joined(scanText("DEFINE_PROGRAM\n\t[ DATA_EVENT string WHILE point")),
             QStringLiteral("DEFINE_PROGRAM [ DATA_EVENT IDENTIFIER(string) WHILE IDENTIFIER(point)"));
}

// ---------------------------------------------------------------- operators and literals

void TestScanner::operators_data()
{
    // Checks how operator characters are grouped into tokens, and which bytes are dropped without
    // a token.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("comparisons") << QByteArray("= == != <> < > <= >=")
                                 << "ASSIGN_OP EQ_OP NE_OP NE_OP LT_OP GT_OP LE_OP GE_OP";
    // The longest operator wins at each point. There is no token for >>=, so it splits into RSHIFT
    // and ASSIGN_OP.
    QTest::newRow("longest first") << QByteArray("a<=b<<c<>d>>=e") << "IDENTIFIER(a) LE_OP IDENTIFIER(b) LSHIFT "
                                                                     "IDENTIFIER(c) NE_OP IDENTIFIER(d) RSHIFT "
                                                                     "ASSIGN_OP IDENTIFIER(e)";
    QTest::newRow("increments") << QByteArray("a++ b-- +-") << "IDENTIFIER(a) INC_OP IDENTIFIER(b) DEC_OP + -";
    QTest::newRow("characters") << QByteArray("[ ] { } , ; ( ) . + - * / % & # |")
                                << "[ ] { } , ; ( ) . + - * / % & # |";
    // The three bytes are the full-width colon in UTF-8, which gives the same token as the ASCII
    // one.
    QTest::newRow("colons") << QByteArray(": \xEF\xBC\x9A") << ": :";
    QTest::newRow("range") << QByteArray("]..[") << "] RANGE_OP [";
    QTest::newRow("double quotes") << QByteArray("\"abc\"") << "DQUOTE_OPEN IDENTIFIER(abc) DQUOTE_CLOSE";
    // Covers a dollar sign without hex digits, a quote that nothing closes and bytes that do not
    // form valid UTF-8. They yield no token, but still separate a from b.
    QTest::newRow("stray bytes skipped") << QByteArray("a ? @ \\ ` \x7F \x01 $ ' \xFF \xC3 b")
                                         << "IDENTIFIER(a) IDENTIFIER(b)";
    // The length has to be given: without it the QByteArray would end at the NUL and the b would
    // be lost.
    QTest::newRow("NUL skipped") << QByteArray("a\0b", 3) << "IDENTIFIER(a) IDENTIFIER(b)";
}

void TestScanner::operators()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    ContextFixture context(true);
    QCOMPARE(joined(scanText(input)), expected);
}

void TestScanner::numbers_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");

    // A leading zero does not mean octal; 007 is simply 7.
    QTest::newRow("decimal") << QByteArray("0 42 007") << "INTEGER_LITERAL(0) INTEGER_LITERAL(42) INTEGER_LITERAL(7)";
    QTest::newRow("largest int") << QByteArray("2147483647") << "INTEGER_LITERAL(2147483647)";
    // One more than the largest 32-bit int. Decimal numbers stop at 2147483647 instead of wrapping
    // to a negative value.
    QTest::newRow("saturated") << QByteArray("2147483648") << "INTEGER_LITERAL(2147483647)";
    QTest::newRow("far too long") << QByteArray("123456789012345678901234567890")
                                  << "INTEGER_LITERAL(2147483647)";
    QTest::newRow("hex") << QByteArray("$1F $1f $0") << "INTEGER_LITERAL(31) INTEGER_LITERAL(31) INTEGER_LITERAL(0)";
    // Hex numbers are not held to the 32-bit limit of the decimal ones: this is 2 to the power of
    // 32, kept in full.
    QTest::newRow("hex beyond 32 bits") << QByteArray("$100000000") << "INTEGER_LITERAL(4294967296)";
    QTest::newRow("largest hex") << QByteArray("$7FFFFFFFFFFFFFFF") << "INTEGER_LITERAL(9223372036854775807)";
    // One above the largest signed 64-bit value. Hex numbers that do not fit become 0, unlike
    // decimal ones, which stay at their maximum.
    QTest::newRow("hex sign bit") << QByteArray("$8000000000000000") << "INTEGER_LITERAL(0)";
    QTest::newRow("hex all ones") << QByteArray("$FFFFFFFFFFFFFFFF") << "INTEGER_LITERAL(0)";
    QTest::newRow("hex too long") << QByteArray("$123456789ABCDEF01") << "INTEGER_LITERAL(0)";
    // The value counts and not the number of digits: 21 digits are accepted because the leading
    // zeros add nothing.
    QTest::newRow("hex leading zeros") << QByteArray("$000000000000000000001") << "INTEGER_LITERAL(1)";
    // Without a hex digit after it the dollar sign is skipped, and the letter starts a word.
    QTest::newRow("dollar before non-digit") << QByteArray("$G") << "IDENTIFIER(G)";
    QTest::newRow("hex then word") << QByteArray("$1G") << "INTEGER_LITERAL(1) IDENTIFIER(G)";
    QTest::newRow("exponent") << QByteArray("1e5 1E+2 25e-2") << "REAL_LITERAL(100000) REAL_LITERAL(100) REAL_LITERAL(0.25)";
    QTest::newRow("fractions") << QByteArray("1.5 .5 1. 1.e5 2.5e1")
                               << "REAL_LITERAL(1.5) REAL_LITERAL(0.5) REAL_LITERAL(1) REAL_LITERAL(100000) "
                                  "REAL_LITERAL(25)";
    // The first dot is taken into "1." and the second into ".5", so no RANGE_OP comes out when
    // digits stand on both sides.
    QTest::newRow("range of reals") << QByteArray("1..5") << "REAL_LITERAL(1) REAL_LITERAL(0.5)";
    QTest::newRow("real then dot") << QByteArray("5..") << "REAL_LITERAL(5) .";
    // With no digits after the e there is no exponent; the scanner goes back to the integer, and
    // the e becomes a word.
    QTest::newRow("incomplete exponent") << QByteArray("1e") << "INTEGER_LITERAL(1) IDENTIFIER(e)";
    // Too large for a double: the value becomes 0 and not infinity.
    QTest::newRow("overflowing real") << QByteArray("1e999") << "REAL_LITERAL(0)";
    QTest::newRow("number then word") << QByteArray("12ab") << "INTEGER_LITERAL(12) IDENTIFIER(ab)";
}

void TestScanner::numbers()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    ContextFixture context(true);
    QCOMPARE(joined(scanText(input)), expected);
}

void TestScanner::stringsAndWords_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("string") << QByteArray("'Hello, World'") << "STRING_LITERAL(Hello, World)";
    QTest::newRow("empty string") << QByteArray("''") << "STRING_LITERAL()";
    // A doubled quote is not an escape for one quote; it ends one literal and begins the next.
    QTest::newRow("two strings back to back") << QByteArray("'ab''cd'") << "STRING_LITERAL(ab) STRING_LITERAL(cd)";
    // Nothing inside a literal is interpreted, so the comment opener leaves commentNesting alone
    // and the marker opens no file.
    QTest::newRow("keywords inside") << QByteArray("'IF /* #include'") << "STRING_LITERAL(IF /* #include)";
    // The literal is split after \x07 because C++ would otherwise read the following b as another
    // hex digit.
    QTest::newRow("BEL and line feeds removed") << QByteArray("'a\x07" "b\nc'") << "STRING_LITERAL(abc)";
    QTest::newRow("UTF-8 text") << QByteArray("'温度'") << "STRING_LITERAL(温度)";
    QTest::newRow("NUL removed") << QByteArray("'a\0b'", 5) << "STRING_LITERAL(ab)";
    QTest::newRow("double quote inside") << QByteArray("'say \"hi\"'") << "STRING_LITERAL(say \"hi\")";
    // A quote without a partner is skipped, and the text after it is scanned as ordinary words.
    QTest::newRow("unterminated") << QByteArray("'abc") << "IDENTIFIER(abc)";

    // Identifiers keep the case they were written in, although keywords are matched without regard
    // to it.
    QTest::newRow("case kept") << QByteArray("MyVar _x9") << "IDENTIFIER(MyVar) IDENTIFIER(_x9)";
    QTest::newRow("Chinese name") << QByteArray("温度1 a温度") << "IDENTIFIER(温度1) IDENTIFIER(a温度)";
    // Wide characters count as letters, but a full-width colon, bracket or comma has to end the
    // word just as its ASCII form does.
    QTest::newRow("full-width colon in a word") << QByteArray("温度：5") << "IDENTIFIER(温度) : INTEGER_LITERAL(5)";
    QTest::newRow("PUSH and full-width colon") << QByteArray("PUSH：") << "PUSH :";
    QTest::newRow("Chinese PUSH and full-width colon") << QByteArray("按下：") << "PUSH :";
    QTest::newRow("full-width brackets and comma") << QByteArray("f（a，b）")
                                                   << "IDENTIFIER(f) ( IDENTIFIER(a) , IDENTIFIER(b) )";
    QTest::newRow("full-width single quotes") << QByteArray("‘abc’") << "STRING_LITERAL(abc)";
    QTest::newRow("full-width double quotes") << QByteArray("“abc”") << "DQUOTE_OPEN IDENTIFIER(abc) DQUOTE_CLOSE";
    QTest::newRow("full-width colon before word") << QByteArray("：abc") << ": IDENTIFIER(abc)";
    // Only the punctuation that has a token of its own ends a word; this full stop has none and
    // stays part of the name.
    QTest::newRow("other wide punctuation stays") << QByteArray("a。b") << "IDENTIFIER(a。b)";
}

void TestScanner::stringsAndWords()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    ContextFixture context(true);
    QCOMPARE(joined(scanText(input)), expected);
}

void TestScanner::elseAfterSemicolon_data()
{
    // A semicolon directly before ELSE is dropped, whatever blanks and lines lie between them. The
    // rows show where that look ahead must not apply and that the lines it passes are still
    // counted.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("same line") << QByteArray("a; ELSE b") << "IDENTIFIER(a)@1 ELSE@1 IDENTIFIER(b)@1";
    QTest::newRow("lines between") << QByteArray("a;\n\t\r\n ELSE b") << "IDENTIFIER(a)@1 ELSE@3 IDENTIFIER(b)@3";
    QTest::newRow("lower case") << QByteArray("a;else(") << "IDENTIFIER(a)@1 ELSE@1 (@1";
    QTest::newRow("at the end") << QByteArray("a; Else") << "IDENTIFIER(a)@1 ELSE@1";
    // The look ahead has to see a whole word: a letter, digit, underscore or wide character after
    // "else" makes it a name, and the semicolon stays.
    QTest::newRow("word starting with else") << QByteArray("x = 1; elseFlag = 1")
                                             << "IDENTIFIER(x)@1 ASSIGN_OP@1 INTEGER_LITERAL(1)@1 ;@1 "
                                                "IDENTIFIER(elseFlag)@1 ASSIGN_OP@1 INTEGER_LITERAL(1)@1";
    QTest::newRow("elsewhere") << QByteArray("a;elsewhere") << "IDENTIFIER(a)@1 ;@1 IDENTIFIER(elsewhere)@1";
    QTest::newRow("word on the next line") << QByteArray("a;\nELSE_1") << "IDENTIFIER(a)@1 ;@1 IDENTIFIER(ELSE_1)@2";
    QTest::newRow("digit after") << QByteArray("a; else2") << "IDENTIFIER(a)@1 ;@1 IDENTIFIER(else2)@1";
    QTest::newRow("wide character after") << QByteArray("a; else值") << "IDENTIFIER(a)@1 ;@1 IDENTIFIER(else值)@1";
    // Just the semicolon next to ELSE disappears; the one before it is still a token.
    QTest::newRow("two semicolons") << QByteArray("a;;ELSE") << "IDENTIFIER(a)@1 ;@1 ELSE@1";
    // The dropping is tied to the English word; the Chinese spelling gives the same ELSE token but
    // leaves the semicolon in place.
    QTest::newRow("Chinese form keeps the semicolon") << QByteArray("a; 然后") << "IDENTIFIER(a)@1 ;@1 ELSE@1";
    QTest::newRow("tab-indented bracket on the next line")
        << QByteArray("DEFINE_PROGRAM\nA = B;\n\t[1] = 2")
        << "DEFINE_PROGRAM@1 IDENTIFIER(A)@2 ASSIGN_OP@2 IDENTIFIER(B)@2 ;@2 ;@3 [@3 INTEGER_LITERAL(1)@3 ]@3 "
           "ASSIGN_OP@3 INTEGER_LITERAL(2)@3";
    QTest::newRow("space-indented bracket on the next line")
        << QByteArray("DEFINE_PROGRAM\nA = B;\n \t[1]")
        << "DEFINE_PROGRAM@1 IDENTIFIER(A)@2 ASSIGN_OP@2 IDENTIFIER(B)@2 ;@2 [@3 INTEGER_LITERAL(1)@3 ]@3";
    QTest::newRow("blank line at the end") << QByteArray("a;  \n") << "IDENTIFIER(a)@1 ;@1";
    QTest::newRow("lines before the next word") << QByteArray("a;\n\nb") << "IDENTIFIER(a)@1 ;@1 IDENTIFIER(b)@3";
    // The bracket follows ELSE on its line and does not begin one, so no semicolon is added before
    // it.
    QTest::newRow("blank lines, then ELSE before a bracket")
        << QByteArray("DEFINE_PROGRAM\nA = B;\n\t\n ELSE [")
        << "DEFINE_PROGRAM@1 IDENTIFIER(A)@2 ASSIGN_OP@2 IDENTIFIER(B)@2 ELSE@4 [@4";
}

void TestScanner::elseAfterSemicolon()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    ContextFixture context(true);
    QCOMPARE(joined(scanText(input), true), expected);
}

void TestScanner::statementSectionBracket_data()
{
    // In a statement section the scanner puts a semicolon before a bracket that begins a line,
    // which separates it from the statement above. Without it, B followed by [1] on the next line
    // would read like an index into B.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("tab-indented") << QByteArray("DEFINE_PROGRAM\nA = B\n\t[1] = 2")
                                  << "DEFINE_PROGRAM@1 IDENTIFIER(A)@2 ASSIGN_OP@2 IDENTIFIER(B)@2 ;@3 [@3 "
                                     "INTEGER_LITERAL(1)@3 ]@3 ASSIGN_OP@3 INTEGER_LITERAL(2)@3";
    QTest::newRow("not indented") << QByteArray("DEFINE_PROGRAM\nB\n[") << "DEFINE_PROGRAM@1 IDENTIFIER(B)@2 ;@3 [@3";
    // Blanks before the bracket prevent the added semicolon; tabs do not.
    QTest::newRow("space-indented") << QByteArray("DEFINE_PROGRAM\nB\n  [") << "DEFINE_PROGRAM@1 IDENTIFIER(B)@2 [@3";
    // A single blank among the tabs is enough to prevent it.
    QTest::newRow("space among tabs") << QByteArray("DEFINE_PROGRAM\nB\n\t \t[") << "DEFINE_PROGRAM@1 IDENTIFIER(B)@2 [@3";
    QTest::newRow("other controls") << QByteArray("DEFINE_START\nB\n\t\v\f\r[") << "DEFINE_START@1 IDENTIFIER(B)@2 ;@3 [@3";
    // The added semicolon carries the line of the bracket, 4 here, and not that of the empty line.
    QTest::newRow("after an empty line") << QByteArray("DEFINE_PROGRAM\nB\n\n\t[") << "DEFINE_PROGRAM@1 IDENTIFIER(B)@2 ;@4 [@4";
    QTest::newRow("function section") << QByteArray("DEFINE_FUNCTION\n\t[") << "DEFINE_FUNCTION@1 ;@2 [@2";
    QTest::newRow("event section") << QByteArray("DEFINE_EVENT\n\t[") << "DEFINE_EVENT@1 ;@2 [@2";
    // DEFINE_EVENT sets the section flag and DATA_EVENT clears it, so the bracket is left as it
    // is.
    QTest::newRow("handler body") << QByteArray("DEFINE_EVENT\nDATA_EVENT\n\t[") << "DEFINE_EVENT@1 DATA_EVENT@2 [@3";
    QTest::newRow("declaration section") << QByteArray("DEFINE_VARIABLE\n\t[") << "DEFINE_VARIABLE@1 [@2";
    QTest::newRow("no section") << QByteArray("B\n\t[") << "IDENTIFIER(B)@1 [@2";
    QTest::newRow("bracket later in the line") << QByteArray("DEFINE_PROGRAM\n\tB[") << "DEFINE_PROGRAM@1 IDENTIFIER(B)@2 [@2";
}

void TestScanner::statementSectionBracket()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    ContextFixture context(true);
    QCOMPARE(joined(scanText(input), true), expected);
}

void TestScanner::lineCounting_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");

    // Line numbers have to stay right across line feeds that lie inside literals and comments as
    // well as between tokens.
    QTest::newRow("lines") << QByteArray("a\nb\n\nc") << "IDENTIFIER(a)@1 IDENTIFIER(b)@2 IDENTIFIER(c)@4";
    QTest::newRow("carriage returns") << QByteArray("a\r\nb\r\n") << "IDENTIFIER(a)@1 IDENTIFIER(b)@2";
    // The literal is reported on the line where it ends, which is 3.
    QTest::newRow("string over three lines") << QByteArray("'x\ny\nz' a\nb")
                                             << "STRING_LITERAL(xyz)@3 IDENTIFIER(a)@3 IDENTIFIER(b)@4";
    QTest::newRow("block comment") << QByteArray("a /* 1\n2\n */ b") << "IDENTIFIER(a)@1 IDENTIFIER(b)@3";
    // Two openers need two closers. The first *) closes the inner comment, so the words up to the
    // second one are still skipped.
    QTest::newRow("nested comments") << QByteArray("(* /* \n *) \n still *) b") << "IDENTIFIER(b)@3";
    // The two comment styles are counted together, so either closer ends either opener.
    QTest::newRow("brackets close each other") << QByteArray("/* x *) b (* y */ c") << "IDENTIFIER(b)@1 IDENTIFIER(c)@1";
    QTest::newRow("line comment") << QByteArray("a // b /* c\nd") << "IDENTIFIER(a)@1 IDENTIFIER(d)@2";
    // A quote that nothing closes is skipped and what follows it counts its lines again.
    QTest::newRow("quote left open") << QByteArray("a 'b\n\nc")
                                     << "IDENTIFIER(a)@1 IDENTIFIER(b)@1 IDENTIFIER(c)@3";
    QTest::newRow("long comment") << "a /*" + QByteArray(100000, 'x') + "\n*/ b"
                                  << "IDENTIFIER(a)@1 IDENTIFIER(b)@2";
}

void TestScanner::lineCounting()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    ContextFixture context(true);
    QCOMPARE(joined(scanText(input), true), expected);
    // The rows close each comment and double quote they open, so both states must be back at their
    // initial values.
    QCOMPARE(commentNesting, 0);
    QVERIFY(!inDoubleQuote);
}

// What is still open at the end of the input stays readable, because scanFile does not reset the
// state when it is done.
void TestScanner::commentsAndQuotesLeftOpen()
{
    ContextFixture context(true);
    QCOMPARE(joined(scanText("a /* (* *) \n b")), QStringLiteral("IDENTIFIER(a)"));
    // Two comments were opened and one closed, so one level is left and b was skipped as comment
    // text.
    QCOMPARE(commentNesting, 1);
    QCOMPARE(yylineno, 2);

    QCOMPARE(joined(scanText("\"a\" \"b")), QStringLiteral("DQUOTE_OPEN IDENTIFIER(a) DQUOTE_CLOSE DQUOTE_OPEN IDENTIFIER(b)"));
    // Three double quotes were read, so the last one opened a text that nothing closed.
    QVERIFY(inDoubleQuote);
    QCOMPARE(commentNesting, 0);
}

// ---------------------------------------------------------------- include markers

void TestScanner::includeFollowsMarkers()
{
    // Tokens of an include appear in place of its marker, with line numbers of their own;
    // afterwards the including file continues with its own count.
    ContextFixture context(true);
    const QString inner = path(QStringLiteral("inner.yti.E"));
    const QString middle = path(QStringLiteral("包含 文件.yti.E"));
    QVERIFY(writeFile(inner, "X\n\nY"));
    QVERIFY(writeFile(middle, "M\n#include '" + inner.toUtf8() + "'\nN\n"));
    // The second marker stands between B and C on one line, so the rest of that line has to be
    // scanned once the include has ended. The same inner file is entered at depth 2 first and at
    // depth 1 here.
    QVERIFY(writeFile(path(QStringLiteral("main.yts.E")),
                      "A\n#include\t '" + middle.toUtf8() + "'\nB #include '" + inner.toUtf8() + "' C\nD"));

    const QVector<Token> tokens = scanFile(path(QStringLiteral("main.yts.E")));
    QCOMPARE(joined(tokens, true), QStringLiteral("IDENTIFIER(A)@1 IDENTIFIER(M)@1 IDENTIFIER(X)@1 IDENTIFIER(Y)@3 "
                                                  "IDENTIFIER(N)@3 IDENTIFIER(B)@3 IDENTIFIER(X)@1 IDENTIFIER(Y)@3 "
                                                  "IDENTIFIER(C)@3 IDENTIFIER(D)@4"));
    const QVector<int> depths = {0, 1, 2, 2, 1, 0, 1, 1, 0, 0};
    // Checked before the loop, so that at(i) stays within both lists.
    QCOMPARE(tokens.size(), depths.size());
    for (int i = 0; i < tokens.size(); ++i)
        QCOMPARE(tokens.at(i).depth, depths.at(i));
    QCOMPARE(tokens.at(1).file, path(QStringLiteral("包含 文件.yti")));
    QCOMPARE(tokens.at(2).file, path(QStringLiteral("inner.yti")));
    QCOMPARE(tokens.at(0).file, QString());
    // Leaving the last include must bring the scanner fully back to the main input, with no
    // include name left over.
    QCOMPARE(includeDepth, 0);
    QCOMPARE(currentIncludeName(), QString());
}

// A quote left open ends with its own file: the including file goes on after the marker.
void TestScanner::quoteLeftOpenInAnInclude()
{
    ContextFixture context(true);
    const QString inner = path(QStringLiteral("inner.yti.E"));
    // The quote before Y has no partner in this file, while the main file does contain quotes
    // after the marker; the scanner must not pair it with one of those.
    QVERIFY(writeFile(inner, "X 'Y\nZ"));
    QVERIFY(writeFile(path(QStringLiteral("main.yts.E")), "A\n#include '" + inner.toUtf8() + "'\nB 'C'"));

    const QVector<Token> tokens = scanFile(path(QStringLiteral("main.yts.E")));
    QCOMPARE(joined(tokens, true),
             QStringLiteral("IDENTIFIER(A)@1 IDENTIFIER(X)@1 IDENTIFIER(Y)@1 IDENTIFIER(Z)@2 "
                            "IDENTIFIER(B)@3 STRING_LITERAL(C)@3"));
    QCOMPARE(tokens.at(3).depth, 1);
    QCOMPARE(tokens.at(4).depth, 0);
    QCOMPARE(includeDepth, 0);
}

// A token longer than the scanner's input buffer makes the buffer grow and is scanned again
// from its start at every refill, so its cost grows with the square of its length. Counted by
// the buffer's size, not timed: the buffer must keep its size however long the token runs.
void TestScanner::longTokensKeepTheInputBuffer_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");

    // 1,048,576 bytes, meant to be far longer than the scanner's input buffer, so that a single
    // token of this length would force the buffer to grow.
    constexpr int Length = 1 << 20;
    QByteArray body;
    body.reserve(Length);
    // Lines of 80 bytes: a line feed at i = 79, 159 and so on, with letters running through the
    // alphabet in between.
    for (int i = 0; body.size() < Length; ++i)
        body.append(i % 80 == 79 ? '\n' : char('a' + i % 26));
    // The line ends of a literal over several lines are not part of its text.
    QTest::newRow("quoted literal over many lines")
        << '\'' + body + '\''
        << QStringLiteral("STRING_LITERAL(%1)").arg(QString::fromLatin1(QByteArray(body).replace('\n', "")));
    // What a long comment on one line leaves in the .E file.
    QTest::newRow("blanks of a comment") << QByteArray(Length, ' ') + "X" << QStringLiteral("IDENTIFIER(X)");
    // A statement's end looks past blanks and lines for an ELSE: a commented-out block after it.
    QTest::newRow("blank lines after a statement's end")
        << ";" + QByteArray("        \n").repeated(Length / 9) + "X" << QStringLiteral("; IDENTIFIER(X)");
}

void TestScanner::longTokensKeepTheInputBuffer()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    ContextFixture context(true);
    // A one-letter input is scanned first so that the buffer has its ordinary size when it is
    // measured.
    QVERIFY(writeFile(path(QStringLiteral("short.yts.E")), "X"));
    QCOMPARE(scanFile(path(QStringLiteral("short.yts.E"))).size(), 1);
    const int bufferSize = scannerBufferSize();
    QVERIFY(bufferSize > 0);

    const QString tokens = joined(scanText(text));
    // The message is cut to 100 characters; otherwise a mismatch would print about a million.
    QVERIFY2(tokens == expected, qPrintable(tokens.left(100)));
    // Compared with the size measured above and not with a number, so the test holds for any
    // initial buffer size.
    QCOMPARE(scannerBufferSize(), bufferSize);
}

// Calls yylex by hand, because scanFile would run on to the end and the state has to be examined
// while the include is still open.
void TestScanner::includeNamesTheInnermostFile()
{
    ContextFixture context(true);
    const QString inner = path(QStringLiteral("named.E"));
    QVERIFY(writeFile(inner, "X"));
    QVERIFY(writeFile(path(QStringLiteral("main.yts.E")), "#include '" + inner.toUtf8() + "'\nZ"));
    resetScanner();
    FILE* input = std::fopen(QFile::encodeName(path(QStringLiteral("main.yts.E"))).constData(), "r");
    QVERIFY(input);
    yyin = input;
    yylineno = 1;

    // The marker opens the main file, so the first token already comes from the include.
    QCOMPARE(yylex(), int(IDENTIFIER));
    releaseTokenValue(IDENTIFIER);
    QCOMPARE(includeDepth, 1);
    QCOMPARE(currentIncludeName(), inner);
    QCOMPARE(currentSourceFile(), path(QStringLiteral("named")));
    // Entry 0 keeps the line of the main file to return to; yylineno counts the include in the
    // meantime.
    QCOMPARE(includeStack[0].line, 1);

    // Stopping in the middle of an include file: the reset closes it.
    resetScanner();
    // The main stream was opened by the test and is closed by it; the reset closes just the
    // include.
    std::fclose(input);
    QCOMPARE(includeDepth, 0);
    QCOMPARE(yylineno, 1);
    // A normal scan afterwards shows that nothing of the abandoned include is left.
    QCOMPARE(joined(scanText("Q")), QStringLiteral("IDENTIFIER(Q)"));
}

void TestScanner::includeDepthLimit_data()
{
    // The two rows lie on either side of a limit of ten nested files; the test itself branches on
    // MaxIncludeDepth.
    QTest::addColumn<int>("markers");
    QTest::newRow("ten nested files") << 10;
    QTest::newRow("eleven nested files") << 11;
}

void TestScanner::includeDepthLimit()
{
    QFETCH(int, markers);
    ContextFixture context(true);
    // main includes f1, f1 includes f2, and so on; the last file holds the word Z.
    for (int i = markers; i >= 1; --i) {
        // With ten markers, f10 holds Z and f9 includes f10, up to f1, which the main file
        // includes.
        const QString file = path(QStringLiteral("f%1.E").arg(i));
        const QByteArray text = i == markers
                                    ? QByteArray("Z")
                                    : "#include '" + path(QStringLiteral("f%1.E").arg(i + 1)).toUtf8() + "'\n";
        QVERIFY(writeFile(file, text));
    }
    // Installed for the scan so that the expected message also proves the context its text is
    // looked up in.
    QTranslator* tagger = new ContextTagger;
    QCoreApplication::installTranslator(tagger);
    OutputCapture output;
    const QVector<Token> tokens = scanText("A\n#include '" + path(QStringLiteral("f1.E")).toUtf8() + "'\nB");
    // Removed before the first check: a failing QCOMPARE returns at once and would leave the
    // translator installed for later tests.
    QCoreApplication::removeTranslator(tagger);
    delete tagger;

    if (markers <= MaxIncludeDepth) {
        QCOMPARE(joined(tokens, true), QStringLiteral("IDENTIFIER(A)@1 IDENTIFIER(Z)@1 IDENTIFIER(B)@3"));
        // Z comes from the last file of the chain, so its depth equals the number of files.
        QCOMPARE(tokens.at(1).depth, markers);
        QCOMPARE(output.text(), QString());
    } else {
        QCOMPARE(joined(tokens), QStringLiteral("IDENTIFIER(A) <scanner failure>"));
        QCOMPARE(output.text(), QStringLiteral("[QObject]Include files nested too deeply\n"));
        // The file beyond the limit is refused before it is entered, so the depth stays at the
        // maximum. A file that can't be opened behaves differently, see includeFileMissing.
        QCOMPARE(includeDepth, MaxIncludeDepth);
    }
}

void TestScanner::includeFileMissing()
{
    ContextFixture context(true);
    // Just a path; nothing is written to it, so opening it fails.
    const QString missing = path(QStringLiteral("gone.yti.E"));
    QTranslator* tagger = new ContextTagger;
    QCoreApplication::installTranslator(tagger);
    OutputCapture output;
    const QVector<Token> tokens = scanText("A\n\n#include '" + missing.toUtf8() + "'\nB");
    QCoreApplication::removeTranslator(tagger);
    delete tagger;

    // The scan ends at the failure, so the B after the marker is not reached.
    QCOMPARE(joined(tokens), QStringLiteral("IDENTIFIER(A) <scanner failure>"));
    QCOMPARE(output.text(),
             QStringLiteral("[QObject]Failed to open file %1.\n").arg(QDir::toNativeSeparators(missing)));
    // The failed file counts as entered, so the syntax error that follows names it.
    QCOMPARE(includeDepth, 1);
    QCOMPARE(yylineno, 1);
    QCOMPARE(currentSourceFile(), path(QStringLiteral("gone.yti")));
    QCOMPARE(includeStack[0].line, 3);
}

// Several inputs are scanned one after the other in one process, the first two ending with
// something left open.
void TestScanner::severalInputsInOneProcess()
{
    ContextFixture context(true);
    QVERIFY(!scanText("DEFINE_PROGRAM /* open \n\n \"").isEmpty());
    QCOMPARE(commentNesting, 1);
    QCOMPARE(yylineno, 3);
    // Ends with the double quote still open, and with a marker that has no file name after it.
    QVERIFY(!scanText("\" #include").isEmpty());
    QVERIFY(inDoubleQuote);

    // Each run starts in the normal state with its counters cleared, whatever the last one left.
    QCOMPARE(joined(scanText("a\nb"), true), QStringLiteral("IDENTIFIER(a)@1 IDENTIFIER(b)@2"));
    QCOMPARE(commentNesting, 0);
    QVERIFY(!inDoubleQuote);
}

// ---------------------------------------------------------------- parse context

void TestScanner::contextStackOperations()
{
    // The stack lives in the program model, and the functions of ParseContext work on the current
    // one, so the fixture's model shows their effect.
    ContextFixture context(true);
    // On an empty stack, popInnermost does nothing and remove returns false.
    ParseContext::popInnermost();
    QVERIFY(context.ast->contextStack().empty());
    QVERIFY(!ParseContext::remove(ParseContext::LoopBody));

    ParseContext::push(ParseContext::FunctionBody);
    ParseContext::push(ParseContext::LoopBody);
    ParseContext::push(ParseContext::SwitchBody);
    ParseContext::push(ParseContext::LoopBody);
    QCOMPARE(contextText(ParseContext::stack()), QStringLiteral("1,4,8,4"));

    // Takes the code out of the middle: 1,4,8,4 becomes 1,4,4, and the constructs around it keep
    // their order.
    QVERIFY(ParseContext::remove(ParseContext::SwitchBody));
    QCOMPARE(contextText(context.ast->contextStack()), QStringLiteral("1,4,4"));
    // A code that is not on the stack gives false and leaves the stack unchanged.
    QVERIFY(!ParseContext::remove(ParseContext::CallRoutineBody));
    QCOMPARE(contextText(context.ast->contextStack()), QStringLiteral("1,4,4"));
    // Leaves 1,4; taking out the function next removes the outermost entry and leaves 4.
    ParseContext::popInnermost();
    QVERIFY(ParseContext::remove(ParseContext::FunctionBody));
    QCOMPARE(contextText(context.ast->contextStack()), QStringLiteral("4"));
    ParseContext::popInnermost();
    // One call more than there are entries, which has to be harmless.
    ParseContext::popInnermost();
    QVERIFY(context.ast->contextStack().empty());

    // A copy handed out is not the stack.
    std::deque<int> copy = context.ast->contextStack();
    copy.push_back(2);
    QVERIFY(context.ast->contextStack().empty());
    QVERIFY(context.errors.isEmpty());
}

void TestScanner::contextAllowsStatements_data()
{
    // Stacks are written outermost first. Return needs a function or call routine somewhere on the
    // stack, break a loop or a switch, and continue a loop.
    QTest::addColumn<QVector<int>>("stack");
    QTest::addColumn<bool>("returnAllowed");
    QTest::addColumn<bool>("breakAllowed");
    QTest::addColumn<bool>("continueAllowed");

    QTest::newRow("top level") << QVector<int>{} << false << false << false;
    QTest::newRow("function") << QVector<int>{1} << true << false << false;
    QTest::newRow("call routine") << QVector<int>{2} << true << false << false;
    QTest::newRow("loop in a function") << QVector<int>{1, 4} << true << true << true;
    QTest::newRow("switch") << QVector<int>{8} << false << true << false;
    // The innermost construct is the switch, yet continue is allowed, because the loop around it
    // counts as well.
    QTest::newRow("switch in a loop") << QVector<int>{4, 8} << false << true << true;
    QTest::newRow("function, switch") << QVector<int>{1, 8} << true << true << false;
}

void TestScanner::contextAllowsStatements()
{
    QFETCH(QVector<int>, stack);
    QFETCH(bool, returnAllowed);
    QFETCH(bool, breakAllowed);
    QFETCH(bool, continueAllowed);
    ContextFixture context(true);
    for (int code : stack)
        ParseContext::push(code);
    QCOMPARE(ParseContext::returnAllowed(), returnAllowed);
    QCOMPARE(ParseContext::breakAllowed(), breakAllowed);
    QCOMPARE(ParseContext::continueAllowed(), continueAllowed);
}

void TestScanner::lookAheadContextSurvivesRemoval()
{
    ContextFixture context(true);
    // The parser reduces the SWITCH statement with the WHILE after it already scanned.
    QCOMPARE(joined(scanText("DEFINE_FUNCTION SWITCH WHILE")), QStringLiteral("DEFINE_FUNCTION SWITCH WHILE"));
    // The stack is 1,8,4 here, since scanning WHILE has already pushed its loop. Removing the
    // innermost entry would drop that loop; removing by code takes out the switch that has really
    // ended.
    QVERIFY(ParseContext::remove(ParseContext::SwitchBody));
    QCOMPARE(contextText(context.ast->contextStack()), QStringLiteral("1,4"));
    QVERIFY(ParseContext::continueAllowed());
    QVERIFY(!ParseContext::isInside(ParseContext::SwitchBody));

    // And a function reduced with the next DEFINE_CALL as its look-ahead.
    QCOMPARE(joined(scanText("DEFINE_CALL")), QStringLiteral("DEFINE_CALL"));
    // Scanning a new input resets the scanner but not the model's stack, which is now 1,4,2. The
    // finished loop and function are taken out from below the new call routine.
    QVERIFY(ParseContext::remove(ParseContext::LoopBody));
    QVERIFY(ParseContext::remove(ParseContext::FunctionBody));
    QCOMPARE(contextText(context.ast->contextStack()), QStringLiteral("2"));
}

void TestScanner::sectionStatementsMoved()
{
    ContextFixture context(true);
    // A null list, as for a section without statements, is ignored, and no program list is created
    // for it.
    addStartStatements(nullptr);
    addMainlineStatements(nullptr);
    QVERIFY(!context.ast->startList());
    QVERIFY(!context.ast->mainLine());

    // A section of empty statements still makes the list.
    auto* empty = new StatementList(context.ast);
    addStartStatements(empty);
    QVERIFY(context.ast->startList());
    QCOMPARE(context.ast->startList()->size(), 0);
    // The section's list stays with the caller even after it has been added, so the test deletes
    // it.
    delete empty;

    auto* first = new StatementList(context.ast);
    auto* a = new BreakStatement(context.ast);
    auto* b = new BreakStatement(context.ast);
    first->append(a);
    first->append(b);
    auto* second = new StatementList(context.ast);
    auto* c = new BreakStatement(context.ast);
    second->append(c);
    // Two sections go to the same program list and must be joined in the order of the calls.
    addMainlineStatements(first);
    addMainlineStatements(second);

    StatementList* mainline = context.ast->mainLine();
    QVERIFY(mainline);
    QCOMPARE(mainline->size(), 3);
    QCOMPARE(mainline->at(0), a);
    QCOMPARE(mainline->at(1), b);
    QCOMPARE(mainline->at(2), c);
    // A moved statement has to point to its new list, since the section's list is deleted below.
    QCOMPARE(c->parent(), mainline);
    // The section lists are left empty, so deleting them can't take the moved statements with
    // them.
    QCOMPARE(first->size(), 0);
    QCOMPARE(second->size(), 0);
    delete first;
    delete second;
    QCOMPARE(mainline->size(), 3);
    QCOMPARE(context.ast->startList()->size(), 0);

    // Moving the program's own list onto itself changes nothing.
    addMainlineStatements(mainline);
    QCOMPARE(context.ast->mainLine(), mainline);
    QCOMPARE(mainline->size(), 3);
    QVERIFY(context.errors.isEmpty());
}

void TestScanner::sectionStatementsKeepDefinitionsFirst()
{
    ContextFixture context(true);
    auto* first = new StatementList(context.ast);
    first->append(new BreakStatement(context.ast));
    // Gives the program's list a first statement, so that a definition arriving later is no longer
    // at the start.
    addStartStatements(first);

    auto* second = new StatementList(context.ast);
    auto* definition = new BlockItemDefStatement(context.ast);
    auto* after = new BreakStatement(context.ast);
    // The definition leads its own section, but in the joined list it would follow the statement
    // of the first one.
    second->append(definition);
    second->append(after);
    addStartStatements(second);

    QCOMPARE(context.errors, QStringList{QStringLiteral("Variable defination should be put at the start of block")});
    // Moving stops at the refused definition: the break after it is not moved either, though it
    // would be acceptable by itself.
    QCOMPARE(context.ast->startList()->size(), 1);
    // The refused definition and what follows it stay with the section's list.
    QCOMPARE(second->size(), 2);
    QCOMPARE(second->at(0), definition);
    QCOMPARE(second->at(1), after);
    delete second;
}

// Statements written ahead as a section is read, around one kept as nodes because a local was
// in scope when it was complete: the program's list writes what the statements write, in
// their order, and runs them in that order.
void TestScanner::sectionStatementsWrittenAhead()
{
    ContextFixture context(true);
    // Nothing is written ahead after an error.
    const int errorsBefore = errorCount;
    errorCount = 0;
    // A guard is used because a failing check returns early, and errorCount is global: later tests
    // would otherwise see the changed value.
    const auto restore = qScopeGuard([errorsBefore] { errorCount = errorsBefore; });
    auto* x = new Double(TypeCode::Long, 0);
    x->setName("X");
    context.ast->addGlobalSymbol(x);
    // X = X * 2 + k: each result depends on the order the statements ran in.
    const auto step = [&context](int k) {
        using namespace Nodes;
        return assign(var("X"), arith('+', arith('*', var("X"), num(2)), num(k)), context.ast);
    };
    const auto bytesOf = [](const StatementList* list) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // A fixed stream version keeps the byte format independent of the Qt version the test is
        // built with.
        out.setVersion(QDataStream::Qt_5_4);
        list->write(out);
        return bytes;
    };

    // The reference: the same five statements held as ordinary nodes, from which the expected
    // bytes and result are taken.
    auto* nodes = new StatementList(context.ast);
    for (int k = 1; k <= 5; ++k)
        nodes->append(step(k));
    const QByteArray expected = bytesOf(nodes);
    x->setValue(1);
    QCOMPARE(nodes->run(), Flow::Next);
    // From X = 1 the steps give 3, 8, 19, 42 and 89. A statement that was lost, repeated or moved
    // would change the result.
    QCOMPARE(x->value(), 89.0);
    delete nodes;

    // Two sections, as DEFINE_START twice.
    auto* first = newSectionList(context.ast);
    appendWrittenAhead(first, step(1));
    appendWrittenAhead(first, step(2));
    // With a local in scope the next statement is kept as a node instead of being written ahead.
    context.ast->enterLocalScope();
    auto* local = new Double(TypeCode::Long, 0);
    local->setName("L");
    context.ast->addLocalSymbol(local);
    Statement* kept = step(3);
    appendWrittenAhead(first, kept);
    // Taken out of scope before the next statement is appended; the test still owns the symbol and
    // deletes it itself.
    context.ast->removeLocalSymbol(local);
    delete local;
    appendWrittenAhead(first, step(4));
    // Three entries for four statements: the first two share one written block, then comes the
    // kept node, then the block with the fourth.
    QCOMPARE(first->size(), 3);
    QCOMPARE(first->at(1), kept);
    auto* second = newSectionList(context.ast);
    appendWrittenAhead(second, step(5));
    addStartStatements(first);
    addStartStatements(second);
    delete first;
    delete second;

    StatementList* start = context.ast->startList();
    // The three entries of the first section and the one of the second; blocks are not merged
    // across sections.
    QCOMPARE(start->size(), 4);
    // The grouping must not show in the output: the bytes equal those of the plain list of five
    // nodes.
    QCOMPARE(bytesOf(start), expected);
    // X still holds 89 from the reference run, so it is set back to the same starting value.
    x->setValue(1);
    QCOMPARE(start->run(), Flow::Next);
    QCOMPARE(x->value(), 89.0);
    QCOMPARE(context.errors, QStringList());
    // Read back once, they write the same again.
    QCOMPARE(bytesOf(start), expected);

    // After an error nothing is written ahead: no program object comes of it.
    errorCount = 1;
    auto* afterError = newSectionList(context.ast);
    Statement* statement = step(6);
    appendWrittenAhead(afterError, statement);
    // One entry that is the very statement passed in, so it was kept as a node and not turned into
    // a written block.
    QCOMPARE(afterError->size(), 1);
    QCOMPARE(afterError->at(0), statement);
    delete afterError;
}

// Runs the tests under a QCoreApplication, which is what the translators are installed in, without
// needing a display. The moc file below is included because a class with Q_OBJECT is defined in
// this source file.
QTEST_GUILESS_MAIN(TestScanner)
#include "tst_scanner.moc"
