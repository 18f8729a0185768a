// The compiler's expression and statement builders and its link check, run in a compile-mode
// context. Messages that would end a compilation are collected from the context instead.

#include "compiler/expressionbuilders.h"
#include "compiler/expressionbuilders_p.h"
#include "compiler/linkcheck.h"
#include "compiler/statementbuilders.h"

#include "../common/contextfixture.h"
#include "../common/nodebuilders.h"
#include "../common/nodewatch.h"

#include "interpreter/ast.h"
#include "model/array.h"
#include "model/buttonexpression.h"
#include "model/controlstatements.h"
#include "model/device.h"
#include "model/deviceexpr.h"
#include "model/devicestatements.h"
#include "model/double.h"
#include "model/expressions.h"
#include "model/function.h"
#include "model/statements.h"
#include "model/structtype.h"
#include "model/waitstatements.h"

#include <QtTest>

#include <cmath>
#include <deque>
#include <iostream>
#include <limits>
#include <sstream>

namespace {
// Nodes the compiler makes belong to the run's context until a node adopts them (through a
// holder object under it, not always as its direct children).
bool ownedByContext(const QObject* value, const QObject* context)
{
    // The walk starts at the parent, so a value is not counted as its own owner, and a null value
    // yields false without entering the loop. Going up the whole chain matters because a holder
    // object may stand between the value and the context.
    for (const QObject* o = value ? value->parent() : nullptr; o; o = o->parent()) {
        if (o == context)
            return true;
    }
    return false;
}

// Tree nodes hang under a NodeOwner, which may or may not be a node itself. The loop compares an
// owner first and then climbs further if the owner is also a TreeNode; for any other owner the
// dynamic_cast gives null and ends the walk. An owner that is the context but no node is therefore
// still recognised.
bool ownedByContext(const TreeNode* node, const NodeOwner* context)
{
    for (const NodeOwner* o = node ? node->parent() : nullptr; o;
         o = dynamic_cast<const TreeNode*>(o) ? static_cast<const TreeNode*>(o)->parent() : nullptr) {
        if (o == context)
            return true;
    }
    return false;
}

// Builds a reference from its written form, node by node and without any check, the way the
// grammar puts it together before the builders see it: NAME, ref[index], ref[], ref.member.
// An index is a number, a quoted text or another reference. "#5" is the constant 5 standing
// where a name would.
class RefParser
{
public:
    // The parser keeps one position that moves forward through its own copy of the text. Nested
    // references inside brackets share that position, so the inner call leaves off exactly where
    // the outer one goes on.
    explicit RefParser(const QString& text) : m_text(text) {}

    Expression* parse()
    {
        // Suffixes are wrapped from left to right, with the expression so far as the base of the
        // next one. "M[1].B" becomes member B over element 1 over variable M, so the last suffix
        // written is the node returned. The loop ends at the first character that opens no suffix,
        // which is how a nested index stops at its closing bracket.
        Expression* e = primary();
        for (;;) {
            if (peek('[')) {
                ++m_pos;
                auto* element = new ArrayExpression(AST::instance());
                element->setBase(e);
                // For "ref[]" the index is left unset. The step after it passes the closing
                // bracket without testing for it, so the tables have to write their brackets in
                // pairs.
                if (!peek(']'))
                    element->setIndex(operand());
                ++m_pos;
                e = element;
            } else if (peek('.')) {
                ++m_pos;
                auto* member = new StructExpression(AST::instance());
                member->setBase(e);
                // With nothing after the dot, identifier() gives an empty name and the position
                // stays put. "S." thus ends as a member with an empty name, and in "S..Y" that
                // member becomes the base of Y; the rows on empty members depend on this.
                member->setMember(identifier());
                e = member;
            } else {
                return e;
            }
        }
    }

private:
    // The bounds test comes first, so peeking past the end is false rather than an invalid access,
    // and the loops here need no end marker.
    bool peek(QChar c) const { return m_pos < m_text.size() && m_text.at(m_pos) == c; }

    QString identifier()
    {
        const int start = m_pos;
        // Letters are taken as written, without changing their case, so a table can hand the
        // builders "n" for the symbol N. The result is empty when the position is not on a name.
        while (m_pos < m_text.size() && (m_text.at(m_pos).isLetterOrNumber() || m_text.at(m_pos) == '_'))
            ++m_pos;
        return m_text.mid(start, m_pos - start);
    }

    Expression* primary()
    {
        if (peek('#')) {
            ++m_pos;
            auto* number = new ConstExpression(AST::instance());
            // identifier() stops at a sign or a dot, so the form with # can hold whole, unsigned
            // numbers. In "#5[1]" it reads 5 and leaves the bracket to parse(), which then builds
            // an element whose base is a constant.
            number->setValue(identifier().toDouble());
            return number;
        }
        auto* var = new VarExpression(AST::instance());
        var->setName(identifier());
        return var;
    }

    Expression* operand()
    {
        if (m_pos < m_text.size() && (m_text.at(m_pos).isDigit() || peek('-'))) {
            const int start = m_pos;
            ++m_pos;
            while (m_pos < m_text.size() && (m_text.at(m_pos).isDigit() || peek('.')))
                ++m_pos;
            auto* number = new ConstExpression(AST::instance());
            number->setValue(m_text.mid(start, m_pos - start).toDouble());
            return number;
        }
        if (peek('\'')) {
            // The closing quote has to be there, since the length of the text and the next
            // position are both computed from it. For 'ab' starting at position 2, end is 5, two
            // characters are taken, and reading goes on at 6.
            const int end = m_text.indexOf('\'', m_pos + 1);
            auto* text = new StringExpression(AST::instance());
            text->setText(m_text.mid(m_pos + 1, end - m_pos - 1));
            m_pos = end + 1;
            return text;
        }
        return parse();
    }

    QString m_text;
    int m_pos = 0;
};

Expression* ref(const QString& text)
{
    // A null string and an empty one mean different things: QString() gives no node at all, while
    // "" gives a variable whose name is empty. The tables use both, so a row must not replace one
    // with the other.
    return text.isNull() ? nullptr : RefParser(text).parse();
}

// An operand as the tables write it: "null", a number, a 'text', or a reference.
Expression* operand(const QString& text)
{
    if (text == "null")
        return nullptr;
    if (text.startsWith('\'')) {
        auto* e = new StringExpression(AST::instance());
        e->setText(text.mid(1, text.size() - 2));
        return e;
    }
    bool isNumber = false;
    const double value = text.toDouble(&isNumber);
    if (isNumber || text == "nan" || text == "inf") {
        auto* e = new ConstExpression(AST::instance());
        e->setValue(text == "nan" ? std::nan("") : text == "inf" ? HUGE_VAL : value);
        return e;
    }
    return ref(text);
}

Double* number(const QString& name, int type, double value, bool constant = false)
{
    // The type decides how the stored value is read back. A CHAR given 300 keeps the low eight
    // bits, 300 - 256 = 44, which is the number the rows with C8 expect.
    auto* d = new Double(type, value);
    d->setName(name);
    d->setConstant(constant);
    return d;
}

// INTEGER name[outer][inner] as the declaration builders leave it: the first row is element 1.
Array* nestedArray(const QString& name, const QVector<int>& dimensions, int type = TypeCode::Integer)
{
    auto* declarator = static_cast<Expression*>(ref(name));
    // Sizes are wrapped in the order given, so {3, 4} for M builds M[3] first and then [4] around
    // it, the same tree as the written declaration M[3][4]. With an empty list the declarator
    // would remain a bare name.
    for (int size : dimensions) {
        auto* element = new ArrayExpression(AST::instance());
        element->setBase(declarator);
        auto* index = new ConstExpression(AST::instance());
        index->setValue(size);
        element->setIndex(index);
        declarator = element;
    }
    Array* array = makeArrayFromDeclarator(declarator);
    // The declarator serves to describe name and sizes. It is deleted here, so the array must not
    // refer to its nodes after makeArrayFromDeclarator() has returned.
    delete declarator;
    array->setTypeCode(type);
    return array;
}

StructType* structure(const QString& name, const QVector<QPair<QString, BasicType*>>& members, bool constant = false)
{
    auto* s = new StructType();
    s->setName(name);
    // Members are entered under the name given in the pair, which may differ from the name of the
    // variable itself; memberTest() makes use of that.
    for (const auto& m : members)
        s->addMember(m.first, m.second);
    // The flag is set on the structure and not on its members, so the X inside CS is an ordinary
    // variable. A builder refuses CS.X only if it looks at the structure as well as at the member.
    s->setConstant(constant);
    return s;
}

// The program the tables refer to:
//   INTEGER N = 5, CONSTANT INTEGER K = 3, CONSTANT CHAR C8 = 300 (reads as 44), DOUBLE F = 1.5
//   STRUCT S { X, INNER { Y } }, CONSTANT STRUCT CS { X }
//   INTEGER M[3][4], INTEGER T[2][3][4], CONSTANT INTEGER CM[3], CHAR BUF[10]
//   DEV D = 10001:2:3
void defineProgram(AST* ast)
{
    // The symbols are stored under upper-case names while many rows write them in lower case, so
    // those rows also test that the lookup ignores case. Numbers expected in the tables, such as 5
    // for N and 3 for K, come from here and change with these lines.
    ast->addGlobalSymbol(number("N", TypeCode::Integer, 5));
    ast->addGlobalSymbol(number("K", TypeCode::Integer, 3, true));
    ast->addGlobalSymbol(number("C8", TypeCode::Char, 300, true));
    ast->addGlobalSymbol(number("F", TypeCode::Double, 1.5));
    ast->addGlobalSymbol(structure(
        "S", {{"X", number("X", TypeCode::Integer, 0)},
              {"INNER", structure("INNER", {{"Y", number("Y", TypeCode::Integer, 0)}})}}));
    ast->addGlobalSymbol(structure("CS", {{"X", number("X", TypeCode::Integer, 0)}}, true));
    ast->addGlobalSymbol(nestedArray("M", {3, 4}));
    ast->addGlobalSymbol(nestedArray("T", {2, 3, 4}));
    Array* constantArray = nestedArray("CM", {3});
    // The array as a whole is constant. The assignment and step tables still expect its elements
    // to be accepted as targets, whereas a constant number is refused.
    constantArray->setConstant(true);
    ast->addGlobalSymbol(constantArray);
    ast->addGlobalSymbol(nestedArray("BUF", {10}, TypeCode::Char));
    auto* device = new Device(DeviceAddress(10001, 2, 3));
    device->setName("D");
    ast->addGlobalSymbol(device);
}

// Local symbols as a routine's parameters or a block's variables leave them.
void defineLocals(AST* ast)
{
    // The scope is entered and not left again, so it stays on for the rest of the context's life
    // and L and LS can be found. Tests for a scope that is off add the same names without this
    // call.
    ast->enterLocalScope();
    ast->addLocalSymbol(number("L", TypeCode::Integer, 1));
    ast->addLocalSymbol(structure("LS", {{"X", number("X", TypeCode::Integer, 0)}}));
}

QString addressText(const DeviceAddress& a)
{
    // The colons in this form also tell results apart: the device tests take an expected text with
    // a colon as an address and one without as an error message. A message with a colon in a
    // device table would be misread.
    return QString("%1:%2:%3").arg(a.device).arg(a.port).arg(a.system);
}

// Sends std::cout into a string for the lifetime of the object and puts the former buffer back at
// the end, also when a failed QCOMPARE returns early from the block. The text has to be copied out
// before the object goes.
class StdoutCapture
{
public:
    StdoutCapture() : m_old(std::cout.rdbuf(m_buffer.rdbuf())) {}
    ~StdoutCapture() { std::cout.rdbuf(m_old); }
    QString text() const { return QString::fromLocal8Bit(m_buffer.str().c_str()); }

private:
    // The buffer must stay declared before m_old. Members are initialised in the order of
    // declaration, and the initialiser of m_old already calls m_buffer.rdbuf().
    std::ostringstream m_buffer;
    std::streambuf* m_old;
};

} // namespace

// Qt Test runs the private slots in order and calls the slot with the suffix _data first to fill
// the rows for its partner. The tests build a fresh ContextFixture for a row, so symbols,
// collected messages and nodes do not carry over. Expected messages are compared as complete
// lists, which means that an extra message fails a row just as a missing one does.
class TestBuildersExpr : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot once before the tests, so the preparation is in place when the first
    // context is made.
    void initTestCase() { prepareTestProcess(); }

    void referenceCheck_data();
    void referenceCheck();
    void namesFollowTheSymbolTables();
    void structItem_data();
    void structItem();
    void rootVariables_data();
    void rootVariables();
    void memberTest();
    void operators_data();
    void operators();
    void deviceValue_data();
    void deviceValue();
    void deviceValueFromNumber_data();
    void deviceValueFromNumber();
    void deviceConstant_data();
    void deviceConstant();
    void constantModulo_data();
    void constantModulo();
    void deviceFromParts();
    void noProgramCodeWhileCompiling_data();
    void noProgramCodeWhileCompiling();

    void assignment_data();
    void assignment();
    void stepStatements_data();
    void stepStatements();
    void ifStatement();
    void waitStatement_data();
    void waitStatement();
    void createLevel_data();
    void createLevel();
    void buffers_data();
    void buffers();
    void returnStatement_data();
    void returnStatement();
    void caseItem_data();
    void caseItem();

    void callRecords();
    void linkCheck_data();
    void linkCheck();
};

// ------------------------------------------------------------------ references

void TestBuildersExpr::referenceCheck_data()
{
    // The errors column is the exact list of messages in order, and an empty list means that the
    // reference is accepted. Names appear in upper case in the messages even where the row writes
    // them in lower case.
    QTest::addColumn<QString>("reference");
    QTest::addColumn<bool>("locals");
    QTest::addColumn<QStringList>("errors");

    const QStringList none;
    QTest::newRow("null") << QString() << false << none;
    QTest::newRow("global, other letter case") << "n" << false << none;
    QTest::newRow("undefined") << "q" << false << QStringList{"Symbol [Q] not defined"};
    // This is the empty string, not the null one of the first row: it becomes a variable node
    // without a name and must be reported, while a missing node passes silently.
    QTest::newRow("empty name") << "" << false << QStringList{"Variable name is empty"};
    QTest::newRow("local in local scope") << "L" << true << none;
    QTest::newRow("local after the scope ended") << "L" << false << QStringList{"Symbol [L] not defined"};
    QTest::newRow("element") << "M[N][2]" << false << none;
    QTest::newRow("undefined index") << "M[I]" << false << QStringList{"Symbol [I] not defined"};
    QTest::newRow("undefined array") << "Q[1]" << false << QStringList{"Symbol [Q] not defined"};
    QTest::newRow("member") << "S.x" << false << none;
    QTest::newRow("local member") << "LS.X" << true << none;
    QTest::newRow("missing member") << "S.c" << false << QStringList{"Symbol [C] is not a member of struct [S]"};
    QTest::newRow("member of a number") << "N.B" << false << QStringList{"Variable [N] is not a struct type"};
    QTest::newRow("member of nothing") << "Q.B" << false << QStringList{"Symbol [Q] not defined"};
    QTest::newRow("empty member") << "S." << false << QStringList{"Wrong struct expression"};
    // Deeper references are only checked down to their first member.
    QTest::newRow("member of an element") << "M[1].B" << false << none;
    // INNER has Y as its one member, so a check of the whole chain would refuse Z. The empty list
    // fixes that checkVariableReference() stays silent here; makeAssignStatement() does look
    // further and reports such a member.
    QTest::newRow("member of a member") << "S.INNER.Z" << false << none;
}

void TestBuildersExpr::referenceCheck()
{
    QFETCH(QString, reference);
    QFETCH(bool, locals);
    QFETCH(QStringList, errors);

    ContextFixture context(true);
    defineProgram(context.ast);
    // Without locals, L is still put into the table of locals but no scope is entered. "L" must
    // then be reported as undefined, which shows that the lookup heeds the scope and not just the
    // table.
    if (locals)
        defineLocals(context.ast);
    else
        context.ast->addLocalSymbol(number("L", TypeCode::Integer, 1));
    checkVariableReference(ref(reference));
    QCOMPARE(context.errors, errors);
}

// The builders keep the globals they found by name; whatever changes the table, or another
// context, must be seen at the next reference.
void TestBuildersExpr::namesFollowTheSymbolTables()
{
    using BuilderSupport::resolveName;
    {
        ContextFixture context(true);
        defineProgram(context.ast);
        // The first lookup may store what it found and the next ones may answer from that store.
        // All three have to give the same object, whatever the letter case.
        BasicType* first = resolveName("N");
        QVERIFY(first);
        QCOMPARE(resolveName("n"), first);
        QCOMPARE(resolveName("N"), first);

        // The symbol is deleted directly, without telling the AST or the builders. A raw pointer
        // kept from the lookups above would now dangle, so the next lookup has to notice the
        // deletion and give null, and the check must report the name as undefined.
        delete first;
        QCOMPARE(resolveName("N"), nullptr);
        checkVariableReference(ref("N"));
        QCOMPARE(context.errors, QStringList{"Symbol [N] not defined"});

        BasicType* second = number("N", TypeCode::Integer, 7);
        context.ast->addGlobalSymbol(second);
        // The name was just looked up in vain. A remembered failure would hide the new symbol, so
        // an addition to the table has to be noticed as well as a removal.
        QCOMPARE(resolveName("N"), second);

        // A local of the name comes first while the local scope is on.
        context.ast->enterLocalScope();
        BasicType* local = number("N", TypeCode::Integer, 1);
        context.ast->addLocalSymbol(local);
        QCOMPARE(resolveName("N"), local);
        // Entering a scope does not hide the globals: K has no local of its name and is still
        // found. After the scope is left, N must again mean the global, so the answer given for
        // the local must not have been kept.
        QCOMPARE(resolveName("K"), context.ast->findGlobal("K"));
        context.ast->leaveLocalScope();
        QCOMPARE(resolveName("N"), second);
    }
    // A new context, very likely where the last one was, holds none of its globals.
    ContextFixture other(true);
    QCOMPARE(resolveName("N"), nullptr);
    // The lookup just before gave null in this same context, so this again tests that a miss is
    // not kept once the symbol arrives.
    other.ast->addGlobalSymbol(number("N", TypeCode::Integer, 2));
    QCOMPARE(resolveName("N"), other.ast->findGlobal("N"));
}

void TestBuildersExpr::structItem_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("member");
    QTest::addColumn<bool>("locals");
    QTest::addColumn<QString>("error");

    // A structure, an array or a device passes as the root of the base, while the number N is
    // refused with the message for a variable that cannot be found, although it is defined. Rows
    // of arrays pass without a look at what their elements are.
    QTest::newRow("structure") << "S" << "x" << false << QString();
    QTest::newRow("member of a member") << "S.INNER" << "Y" << false << QString();
    QTest::newRow("array") << "M[1]" << "B" << false << QString();
    QTest::newRow("local structure") << "LS" << "X" << true << QString();
    QTest::newRow("local structure, scope off") << "LS" << "X" << false << "Failed to find variable LS";
    QTest::newRow("number") << "N" << "B" << false << "Failed to find variable N";
    QTest::newRow("device") << "D" << "B" << false << QString();
    QTest::newRow("undefined") << "Q" << "B" << false << "Failed to find variable Q";
    QTest::newRow("null base") << "null" << "B" << false << "Wrong struct expression";
    QTest::newRow("empty member") << "S" << "" << false << "Wrong struct item name";
    // The base itself is a member with an empty name. It gets the message for a bad item name even
    // though the new member B is fine, so the whole base is examined and not just the new part.
    QTest::newRow("empty inner member") << "S." << "B" << false << "Wrong struct item name";
    QTest::newRow("constant base") << "#5" << "B" << false << "Wrong struct expression";
    QTest::newRow("element of a constant") << "#5[1]" << "B" << false << "Wrong array expression";
}

void TestBuildersExpr::structItem()
{
    QFETCH(QString, base);
    QFETCH(QString, member);
    QFETCH(bool, locals);
    QFETCH(QString, error);

    ContextFixture context(true);
    defineProgram(context.ast);
    // In the other case an LS exists among the locals with no scope entered, which is what the row
    // with the scope off needs: it must fail although the table holds the name.
    if (locals)
        defineLocals(context.ast);
    else
        context.ast->addLocalSymbol(structure("LS", {}));
    Expression* baseNode = operand(base);
    StructExpression* node = makeStructItemExpression(baseNode, member);
    if (!error.isEmpty()) {
        QCOMPARE(context.errors, QStringList{error});
        QVERIFY(!node);
        return;
    }
    QCOMPARE(context.errors, QStringList());
    QVERIFY(node);
    // On success the base is taken over as it is, not copied, and the new node becomes its parent.
    // The member name is kept as written: "x" stays "x" and is not turned into upper case.
    QCOMPARE(node->base(), baseNode);
    QCOMPARE(baseNode->parent(), node);
    QCOMPARE(node->member(), member);
    QVERIFY(ownedByContext(node, context.ast));
}

void TestBuildersExpr::rootVariables_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("error");

    // The root is the variable at the far left, reached through any mix of elements and members.
    // Where there is none, the message depends on what stands directly on the constant: "#5.B[1]"
    // is a wrong struct expression, "#5[1].B" a wrong array expression.
    QTest::newRow("element") << "M[1][2]" << "M" << QString();
    QTest::newRow("element of a constant") << "#5[1]" << QString() << "Wrong array expression";
    QTest::newRow("member") << "S.INNER.Y" << "S" << QString();
    QTest::newRow("member of an element") << "M[1].B" << "M" << QString();
    QTest::newRow("empty inner member") << "S..Y" << QString() << "Wrong struct item name";
    QTest::newRow("member of a constant") << "#5.B" << QString() << "Wrong struct expression";
    QTest::newRow("member of a constant's element") << "#5[1].B" << QString() << "Wrong array expression";
    QTest::newRow("element of a member's row") << "S.INNER.M[2][3]" << "S" << QString();
    QTest::newRow("element of an element's member") << "M[1].B[2]" << "M" << QString();
    QTest::newRow("element of a constant's member") << "#5.B[1]" << QString() << "Wrong struct expression";
}

void TestBuildersExpr::rootVariables()
{
    QFETCH(QString, reference);
    QFETCH(QString, root);
    QFETCH(QString, error);

    ContextFixture context(true);
    // No program is defined here, because the root is found from the shape of the reference alone.
    // M and S need not exist as symbols.
    Expression* e = ref(reference);
    VarExpression* found = nullptr;
    // rootVariable() has one overload for elements and one for members, so the outermost node
    // picks the call. A row with a bare name would fit neither and would pass a null pointer to
    // the second.
    if (auto* element = nodeCast<ArrayExpression*>(e))
        found = rootVariable(element);
    else
        found = rootVariable(nodeCast<StructExpression*>(e));
    QCOMPARE(found ? found->name() : QString(), root);
    QCOMPARE(context.errors, error.isEmpty() ? QStringList() : QStringList{error});

    // A member reference that has lost its base has no root either.
    context.errors.clear();
    // RefParser gives a member a base, so this node without one is made by hand. It must lead to
    // the same message as a constant base rather than to a null access.
    auto* orphan = new StructExpression(context.ast);
    orphan->setMember("B");
    QVERIFY(!rootVariable(orphan));
    QCOMPARE(context.errors, QStringList{"Wrong struct expression"});
}

void TestBuildersExpr::memberTest()
{
    ContextFixture context(true);
    // The second member is entered as Level2 while its variable is called L2. The query "level2"
    // must succeed, so the test goes by the member's name in the structure and ignores case.
    StructType* s = structure("S", {{"X", number("X", TypeCode::Integer, 0)}, {"Level2", number("L2", 10, 0)}});
    // The structure is not entered as a symbol, so it is put under the context, which deletes it
    // at the end of the test.
    s->setParent(context.ast);
    QVERIFY(hasMember(s, "X"));
    QVERIFY(hasMember(s, " x "));
    QVERIFY(hasMember(s, "level2"));
    QVERIFY(!hasMember(s, "Y"));
    QVERIFY(!hasMember(s, "X2"));
    // Blanks around a name are dropped, so a text of blanks alone comes down to the empty name,
    // and that belongs to no structure. A null structure gives false instead of failing.
    QVERIFY(!hasMember(s, "  "));
    QVERIFY(!hasMember(s, ""));
    QVERIFY(!hasMember(nullptr, "X"));
}

// ------------------------------------------------------------------ operators

void TestBuildersExpr::operators_data()
{
    QTest::addColumn<bool>("comparison");
    QTest::addColumn<int>("op");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<QString>("error");

    // For a calculation the operator is a character code, and the character appears in the
    // message; for a comparison it is a plain number that the node just has to give back.
    QTest::newRow("calc") << false << int('%') << "N" << "2" << QString();
    QTest::newRow("calc, no left") << false << int('+') << "null" << "2" << "Wrong left expression in + calculation";
    QTest::newRow("calc, no right") << false << int('^') << "N" << "null" << "Wrong right expression in ^ calculation";
    // With both sides missing, the left one is reported and nothing else. The builder must stop at
    // the first message, as the list is compared as a whole.
    QTest::newRow("calc, neither") << false << int('|') << "null" << "null" << "Wrong left expression in | calculation";
    QTest::newRow("comparison") << true << 10 << "N" << "'a'" << QString();
    QTest::newRow("comparison, no left") << true << 1 << "null" << "2" << "Wrong bool expression";
    QTest::newRow("comparison, no right") << true << 7 << "N" << "null" << "Wrong bool expression";
}

void TestBuildersExpr::operators()
{
    QFETCH(bool, comparison);
    QFETCH(int, op);
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(QString, error);

    ContextFixture context(true);
    defineProgram(context.ast);
    Expression* leftNode = operand(left);
    Expression* rightNode = operand(right);
    Expression* node = comparison ? static_cast<Expression*>(makeBoolExpression(op, leftNode, rightNode))
                                  : static_cast<Expression*>(makeCalcExpression(op, leftNode, rightNode));
    if (!error.isEmpty()) {
        QVERIFY(!node);
        QCOMPARE(context.errors, QStringList{error});
        return;
    }
    QCOMPARE(context.errors, QStringList());
    QVERIFY(node);
    QVERIFY(ownedByContext(node, context.ast));
    // Both operands are adopted by the new node. From here on they live and die with it, and they
    // must not be given to a second builder.
    QCOMPARE(leftNode->parent(), node);
    QCOMPARE(rightNode->parent(), node);
    if (auto* calc = nodeCast<CalcExpression*>(node)) {
        QCOMPARE(calc->op(), op);
        QCOMPARE(calc->left(), leftNode);
        QCOMPARE(calc->right(), rightNode);
        // The one calculation that succeeds is N % 2 with N = 5, which gives 1. Another successful
        // calculation row would need the same result or a column of its own.
        QCOMPARE(calc->evaluateNumber(), 1.0);
    } else {
        auto* test = nodeCast<NumberBoolExpression*>(node);
        QVERIFY(test);
        QCOMPARE(test->op(), op);
        QCOMPARE(test->left(), leftNode);
        QCOMPARE(test->right(), rightNode);
    }
}

// ------------------------------------------------------------------ devices

void TestBuildersExpr::deviceValue_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("result");

    QTest::newRow("numbers") << "10001" << "2" << "3" << "10001:2:3";
    QTest::newRow("variables") << "N" << "K" << "0" << "5:3:0";
    QTest::newRow("read through the type") << "C8" << "1" << "0" << "44:1:0";
    // A value a tiny step above an integer is taken as that integer: 1.00000001 becomes 1, while
    // 1.5 is refused as a fraction further down.
    QTest::newRow("almost integral") << "1.00000001" << "1" << "0" << "1:1:0";
    // The elements of M were not set, so M[1][1] reads 0, and 0 is accepted as a device id. The
    // element is read while compiling because its indexes are constants.
    QTest::newRow("element") << "M[1][1]" << "1" << "0" << "0:1:0";
    QTest::newRow("no id") << "null" << "1" << "0" << "Wrong device defination";
    QTest::newRow("no system") << "1" << "1" << "null" << "Wrong device defination";
    QTest::newRow("fraction") << "1" << "1.5" << "0" << "Wrong device defination";
    QTest::newRow("text") << "'A'" << "1" << "0" << "Wrong device defination";
    QTest::newRow("array") << "BUF" << "1" << "0" << "Wrong device defination";
    QTest::newRow("structure") << "S" << "1" << "0" << "Wrong device defination";
    QTest::newRow("not a number") << "nan" << "1" << "0" << "Wrong device defination";
    QTest::newRow("infinite") << "inf" << "1" << "0" << "Wrong device defination";
    // 4294967297 is 2^32 + 1 and would turn into 1 if it were simply cut to 32 bits. The range has
    // to be tested on the double, before any conversion to int.
    QTest::newRow("beyond 32 bits") << "4294967297" << "1" << "0" << "Wrong device defination";
    QTest::newRow("far beyond 64 bits") << "1e30" << "1" << "0" << "Wrong device defination";
    QTest::newRow("negative beyond 32 bits") << "-3e9" << "1" << "0" << "Wrong device defination";
    // The id is negative and the port is a fraction, and the fraction wins: the parts are all
    // tested as numbers before any sign is. The next row has three negative parts and reports the
    // id, so the signs go in the order id, port, system.
    QTest::newRow("parts before signs") << "-1" << "1.5" << "0" << "Wrong device defination";
    QTest::newRow("negative id") << "-1" << "-1" << "-1" << "Device id cannot be negative";
    QTest::newRow("negative port") << "1" << "-1" << "-1" << "Device port cannot be negative";
    QTest::newRow("negative system") << "1" << "1" << "-2" << "Device system number cannot be negative";
}

void TestBuildersExpr::deviceValue()
{
    QFETCH(QString, id);
    QFETCH(QString, port);
    QFETCH(QString, system);
    QFETCH(QString, result);

    ContextFixture context(true);
    defineProgram(context.ast);
    Expression* parts[3] = {operand(id), operand(port), operand(system)};
    // The watches are set before the call because the builder uses up its operands when it
    // succeeds. The pointers in parts may then be dangling and must not be used; the watches are
    // what can still be asked.
    const NodeWatch watches[3] = {NodeWatch(parts[0]), NodeWatch(parts[1]), NodeWatch(parts[2])};
    Device* device = makeDeviceValue(" dev name ", parts[0], parts[1], parts[2]);
    if (!result.contains(':')) {
        QVERIFY(!device);
        QCOMPARE(context.errors, QStringList{result});
        return;
    }
    QCOMPARE(context.errors, QStringList());
    QVERIFY(device);
    QCOMPARE(addressText(device->address()), result);
    // The name is trimmed at both ends and turned into upper case, while the blank inside it
    // stays: " dev name " gives "DEV NAME".
    QCOMPARE(device->name(), QString("DEV NAME"));
    QVERIFY(ownedByContext(device, context.ast));
    for (const NodeWatch& part : watches)
        QVERIFY(part.isNull());
}

void TestBuildersExpr::deviceValueFromNumber_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("name");

    // A single number fills in port 1 and system 0. A device variable, by contrast, brings its own
    // full address and its own name, so the name passed to the builder is not used in the row with
    // D.
    QTest::newRow("number") << "10001" << "10001:1:0" << "{UUID}";
    QTest::newRow("variable") << "n" << "5:1:0" << "{UUID}";
    QTest::newRow("device") << "D" << "10001:2:3" << "D";
    QTest::newRow("null") << "null" << "Wrong device defination" << QString();
    QTest::newRow("fraction") << "1.5" << "Wrong device defination" << QString();
    QTest::newRow("text") << "'A'" << "Wrong device defination" << QString();
    QTest::newRow("beyond 32 bits") << "1e12" << "Wrong device defination" << QString();
    QTest::newRow("negative") << "-1" << "Device id cannot be negative" << QString();
}

void TestBuildersExpr::deviceValueFromNumber()
{
    QFETCH(QString, value);
    QFETCH(QString, result);
    QFETCH(QString, name);

    ContextFixture context(true);
    defineProgram(context.ast);
    Expression* e = operand(value);
    const NodeWatch watch(e);
    // The name passed in is in lower case and is expected back as "{UUID}" for a number or a
    // number variable. The same argument goes into all rows, which shows in the D row that the
    // variable's name takes precedence.
    Device* device = makeDeviceValueFromNumber("{uuid}", e);
    if (!result.contains(':')) {
        QVERIFY(!device);
        QCOMPARE(context.errors, QStringList{result});
        return;
    }
    QCOMPARE(context.errors, QStringList());
    QVERIFY(device);
    QCOMPARE(addressText(device->address()), result);
    QCOMPARE(device->name(), name);
    QVERIFY(ownedByContext(device, context.ast));
    QVERIFY(watch.isNull());
    // A device variable is copied, never handed out itself.
    QVERIFY(device != context.ast->findGlobal("D"));
}

void TestBuildersExpr::deviceConstant_data()
{
    QTest::addColumn<double>("id");
    QTest::addColumn<double>("port");
    QTest::addColumn<double>("system");
    QTest::addColumn<QString>("result");

    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("single number") << 7.0 << 1.0 << 0.0 << "7:1:0";
    QTest::newRow("three parts") << 10001.0 << 2.0 << 3.0 << "10001:2:3";
    // The tolerance differs on the two sides of an integer. Here 1e-8 above 1 is accepted, and in
    // the next row 1e-11 below 5 is rounded up to 5, but 1e-8 below 5 is refused. Plain rounding
    // to the nearest integer would accept all three.
    QTest::newRow("almost integral") << 1.00000001 << 1.0 << 0.0 << "1:1:0";
    QTest::newRow("just below an integer") << 4.99999999999 << 1.0 << 0.0 << "5:1:0";
    QTest::newRow("not close enough below") << 4.99999999 << 1.0 << 0.0 << "Wrong device definition";
    // Unlike makeDeviceValue(), this builder lets negative parts through; it tests for whole
    // numbers and for the 32-bit range.
    QTest::newRow("signs are not tested") << -5.0 << -1.0 << 0.0 << "-5:-1:0";
    QTest::newRow("largest int") << 2147483647.0 << 1.0 << 0.0 << "2147483647:1:0";
    QTest::newRow("fraction") << 7.5 << 1.0 << 0.0 << "Wrong device definition";
    QTest::newRow("fractional system") << 7.0 << 1.0 << 0.5 << "Wrong device definition";
    QTest::newRow("5 / 0") << inf << 1.0 << 0.0 << "Wrong device definition";
    QTest::newRow("0 / 0") << std::nan("") << 1.0 << 0.0 << "Wrong device definition";
    // This is 2^31, one more than the largest int, which the row above still accepts. The negative
    // row below is likewise one past the smallest int.
    QTest::newRow("beyond 32 bits") << 2147483648.0 << 1.0 << 0.0 << "Wrong device definition";
    QTest::newRow("negative beyond 32 bits") << 1.0 << -2147483649.0 << 0.0 << "Wrong device definition";
    QTest::newRow("far beyond 64 bits") << 1e30 << 1.0 << 0.0 << "Wrong device definition";
    QTest::newRow("smallest 64-bit integer") << -9223372036854775808.0 << 1.0 << 0.0 << "Wrong device definition";
}

void TestBuildersExpr::deviceConstant()
{
    QFETCH(double, id);
    QFETCH(double, port);
    QFETCH(double, system);
    QFETCH(QString, result);

    ContextFixture context(true);
    // The address is returned as a plain heap object that belongs to the caller, so the scoped
    // pointer deletes it on every way out of the test. A refused constant gives null.
    QScopedPointer<DeviceAddress> address(makeDeviceConstant(id, port, system));
    if (!result.contains(':')) {
        QVERIFY(!address);
        QCOMPARE(context.errors, QStringList{result});
        return;
    }
    QCOMPARE(context.errors, QStringList());
    QVERIFY(address);
    QCOMPARE(addressText(*address), result);
}

void TestBuildersExpr::constantModulo_data()
{
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("right");
    QTest::addColumn<double>("result");
    QTest::addColumn<QString>("error");

    const double inf = std::numeric_limits<double>::infinity();
    // The quotient is cut towards zero, so the result takes the sign of the dividend: -7 = -2 * 3
    // - 1 gives -1, and 7 = -2 * -3 + 1 gives 1 in the next row.
    QTest::newRow("sign of the dividend") << -7.0 << 3.0 << -1.0 << QString();
    QTest::newRow("negative divisor") << 7.0 << -3.0 << 1.0 << QString();
    QTest::newRow("almost integral") << 6.00000001 << 4.0 << 2.0 << QString();
    // The literal is 2^53 + 1, which a double cannot hold. It is rounded to 9007199254740992, so
    // the remainder by 10 is 2 and not 3.
    QTest::newRow("large integers") << 9007199254740993.0 << 10.0 << 2.0 << QString();
    // In C++ the remainder of the smallest 64-bit integer by -1 is undefined, as the quotient 2^63
    // does not fit, and it may stop the process. The folding has to give 0 without carrying out
    // that division.
    QTest::newRow("smallest 64-bit integer by -1") << -9223372036854775808.0 << -1.0 << 0.0 << QString();
    // 2^63 is 8^21 and 8 leaves 1 when divided by 7, so the remainder is 1, with the sign of the
    // dividend -1. This shows that the lower end of the range is still computed and not refused.
    QTest::newRow("smallest 64-bit integer by 7") << -9223372036854775808.0 << 7.0 << -1.0 << QString();
    QTest::newRow("fraction") << 7.5 << 2.0 << 0.0 << "Wrong mod calculation";
    QTest::newRow("fractional divisor") << 7.0 << 2.5 << 0.0 << "Wrong mod calculation";
    QTest::newRow("far beyond 64 bits") << 1e30 << 3.0 << 0.0 << "Wrong mod calculation";
    // 2^63 is one more than the largest 64-bit integer, while -2^63 above still fits, so the range
    // test must not be the same on both sides.
    QTest::newRow("2^63") << 9223372036854775808.0 << 3.0 << 0.0 << "Wrong mod calculation";
    QTest::newRow("infinite") << inf << 3.0 << 0.0 << "Wrong mod calculation";
    QTest::newRow("not a number") << 3.0 << std::nan("") << 0.0 << "Wrong mod calculation";
    QTest::newRow("by zero") << 7.0 << 0.0 << 0.0 << "Mod by zero";
    // The divisor is tested for zero after it has been made an integer: -0.00000001 becomes 0. A
    // test of the double against zero would miss it and divide by zero.
    QTest::newRow("by almost zero") << 7.0 << -0.00000001 << 0.0 << "Mod by zero";
    // Both faults are present and the fraction is the one reported, so the test for whole numbers
    // comes before the test for zero.
    QTest::newRow("fraction before zero") << 7.5 << 0.0 << 0.0 << "Wrong mod calculation";
}

void TestBuildersExpr::constantModulo()
{
    QFETCH(double, left);
    QFETCH(double, right);
    QFETCH(double, result);
    QFETCH(QString, error);

    ContextFixture context(true);
    // A failed folding gives 0 along with its message. As 0 is also a valid remainder, the value
    // alone does not tell success from failure, and the messages are compared as well.
    QCOMPARE(foldConstantModulo(left, right), result);
    QCOMPARE(context.errors, error.isEmpty() ? QStringList() : QStringList{error});
}

void TestBuildersExpr::deviceFromParts()
{
    ContextFixture context(true);
    defineProgram(context.ast);
    Expression* id = operand("N");
    Expression* port = operand("2");
    DeviceExpr* node = makeDeviceFromParts(id, port, operand("3"));
    QVERIFY(node);
    // The parts are kept as expressions in a list of id, port and system, in that order. No
    // address is worked out until evaluate() is called below, when N is read as 5.
    auto* list = nodeCast<ExpressionList*>(node->deviceNode());
    QVERIFY(list);
    QCOMPARE(list->size(), 3);
    QCOMPARE(list->at(0), id);
    QCOMPARE(list->at(1), port);
    const ValueRef value = node->evaluate();
    auto* device = qobject_cast<Device*>(value.data());
    QVERIFY(device);
    QCOMPARE(addressText(device->address()), QString("5:2:3"));

    // Missing parts keep their places.
    DeviceExpr* gaps = makeDeviceFromParts(nullptr, operand("1"), nullptr);
    auto* gapList = nodeCast<ExpressionList*>(gaps->deviceNode());
    QVERIFY(gapList);
    // A missing part takes a null entry, so the port stays at index 1 although it is the only part
    // given. This builder does not complain about gaps, whereas makeDeviceValue() refuses a null
    // part.
    QCOMPARE(gapList->size(), 3);
    QVERIFY(!gapList->at(0));
    QVERIFY(gapList->at(1));
    QVERIFY(!gapList->at(2));
    QCOMPARE(context.errors, QStringList());
}

// A user function whose call sets N to 99 and gives 7; the builders must not call it while
// they look at values, nor step a variable with ++.
void TestBuildersExpr::noProgramCodeWhileCompiling_data()
{
    QTest::addColumn<QString>("builder");
    QTest::addColumn<QString>("error");

    QTest::newRow("device parts") << "device value" << "Wrong device defination";
    QTest::newRow("device number") << "device from number" << "Wrong device defination";
    QTest::newRow("device number with ++") << "device from ++" << "Wrong device defination";
    QTest::newRow("++ on an element") << "increment" << QString();
    QTest::newRow("-- on an element") << "decrement" << QString();
    // In waitStatement_data() the row M[1] is refused for its remaining dimension. Here the index
    // is a call, and the statement has to be accepted, because the builder may not run the
    // function to learn more about the element.
    QTest::newRow("WAIT on an element") << "wait" << QString();
}

void TestBuildersExpr::noProgramCodeWhileCompiling()
{
    QFETCH(QString, builder);
    QFETCH(QString, error);

    ContextFixture context(true);
    defineProgram(context.ast);
    auto* function = new Function(context.ast);
    function->setName("SETS_N");
    auto* returnValue = new ReturnStatement;
    returnValue->setValue(Nodes::num(7));
    // The body first assigns 99 to N and then returns 7. The assignment is a lasting trace: if a
    // builder runs the function at any point, N no longer holds 5 at the end of the test.
    function->setBody(Nodes::block({Nodes::assign(Nodes::var("N"), Nodes::num(99)), returnValue}));
    context.ast->addFunction(function);
    auto* n = qobject_cast<Double*>(context.ast->findGlobal("N"));
    QVERIFY(n);

    // The function does act when it is called.
    Nodes::funcCall("SETS_N", nullptr, context.ast)->evaluate();
    // Without this step the test could pass for the wrong reason, with a function that does
    // nothing when called. N is then set back to 5, the value that the final check looks for.
    QCOMPARE(n->value(), 99.0);
    n->setValue(5);

    // A new call node is made each time, since a node can have one parent. It is written in lower
    // case and has to find the function stored in upper case.
    auto call = [&] { return Nodes::funcCall("sets_n", nullptr, context.ast); };
    // The builders return different types, and the test just needs to know whether something was
    // built, so an untyped pointer is enough.
    const void* built = nullptr;
    if (builder == "device value") {
        // If the call were run, the port would be 7 + 1 = 8, a valid number, and a device would
        // come out. The expected refusal therefore shows that the builder turns the call down
        // without evaluating it.
        built = makeDeviceValue("d", Nodes::num(1, context.ast), Nodes::arith('+', call(), Nodes::num(1), context.ast),
                                Nodes::num(0, context.ast));
    } else if (builder == "device from number") {
        built = makeDeviceValueFromNumber("d", call());
    } else if (builder == "device from ++") {
        auto* step = new IncExpression(context.ast);
        step->setVariable(Nodes::var("N"));
        built = makeDeviceValueFromNumber("d", step);
    } else {
        // M[1][SETS_N()]: the index would run the function, M[1][N++] would step N.
        Expression* target = Nodes::element(Nodes::element(Nodes::var("M"), Nodes::num(1)), call(), context.ast);
        if (builder == "increment")
            built = makeIncStatement(target);
        else if (builder == "decrement")
            built = makeDecStatement(target);
        else
            built = makeWaitStatement(Nodes::element(Nodes::var("M"), call(), context.ast), nullptr, "", {});
    }
    QCOMPARE(n->value(), 5.0);
    QCOMPARE(context.errors, error.isEmpty() ? QStringList() : QStringList{error});
    QCOMPARE(built != nullptr, error.isEmpty());
}

// ------------------------------------------------------------------ statements

void TestBuildersExpr::assignment_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QString>("error");

    const QStringList none;
    // Warnings and error are separate columns because a statement can be built with a warning, and
    // a refused one can have given a warning before its error.
    QTest::newRow("variable") << "n" << "1" << none << QString();
    QTest::newRow("text to an integer") << "N" << "'x'" << QStringList{"Converting STRING type to INTEGER"} << QString();
    QTest::newRow("text to a double") << "F" << "'x'" << QStringList{"Converting STRING type to DOUBLE"} << QString();
    QTest::newRow("text to an array") << "BUF" << "'x'" << none << QString();
    QTest::newRow("constant") << "K" << "1" << none << "Cannot have constant on left hand side of assignment";
    // The conversion warning is expected here together with the error, so a refused target does
    // not suppress what is said about the value.
    QTest::newRow("text to a constant")
        << "K" << "'x'" << QStringList{"Converting STRING type to INTEGER"}
        << "Cannot have constant on left hand side of assignment";
    QTest::newRow("undefined") << "Q" << "1" << none << "Symbol [Q] not defined";
    QTest::newRow("empty name") << "" << "1" << none << "Syntax error";
    QTest::newRow("element") << "M[1][2]" << "1" << none << QString();
    // An element of a constant array is accepted as a target, but a member of a constant structure
    // is refused a few rows below. The two cases follow different rules and should not be merged
    // into one test for constants.
    QTest::newRow("element of a constant array") << "CM[1]" << "1" << none << QString();
    QTest::newRow("element of nothing") << "Q[1]" << "1" << none << "Symbol [Q] not defined";
    QTest::newRow("element of a constant") << "#5[1]" << "1" << none << "Wrong array expression";
    QTest::newRow("member") << "S.x" << "1" << none << QString();
    QTest::newRow("member of a constant") << "CS.X" << "1" << none
                                          << "Cannot have constant on left hand side of assignment";
    QTest::newRow("missing member") << "S.z" << "1" << none << "Struct [S] does not have item name [Z]";
    QTest::newRow("member of nothing") << "Q.X" << "1" << none << "Symbol [Q] not defined";
    QTest::newRow("member of a member") << "S.INNER.Y" << "1" << none << QString();
    // The message gives the whole path S.INNER. Y exists there and X does not, although S itself
    // has an X, so the member is looked up in the inner structure and not in the root.
    QTest::newRow("missing member of a member")
        << "S.INNER.X" << "1" << none << "Struct [S.INNER] does not have item name [X]";
    QTest::newRow("member of an element") << "M[1].B" << "1" << none << QString();
    QTest::newRow("channel") << "[channel]" << "1" << none << QString();
}

void TestBuildersExpr::assignment()
{
    QFETCH(QString, target);
    QFETCH(QString, value);
    QFETCH(QStringList, warnings);
    QFETCH(QString, error);

    ContextFixture context(true);
    defineProgram(context.ast);
    Expression* targetNode = nullptr;
    // RefParser cannot write a channel, so this word stands for one with device D and channel 1,
    // built by hand as a ButtonExpression.
    if (target == "[channel]") {
        auto* channel = new ButtonExpression(context.ast);
        channel->addItem(operand("D"));
        channel->addItem(operand("1"));
        targetNode = channel;
    } else {
        targetNode = ref(target);
    }
    Expression* valueNode = operand(value);
    AssignStatement* statement = makeAssignStatement(targetNode, valueNode);
    // Warnings are compared before the branch on errors, so that rows that are refused have their
    // warnings checked too.
    QCOMPARE(context.warnings, warnings);
    if (!error.isEmpty()) {
        QVERIFY(!statement);
        QCOMPARE(context.errors, QStringList{error});
        return;
    }
    QCOMPARE(context.errors, QStringList());
    QVERIFY(statement);
    QVERIFY(ownedByContext(statement, context.ast));
    QCOMPARE(statement->target(), targetNode);
    QCOMPARE(statement->value(), valueNode);
    QCOMPARE(targetNode->parent(), statement);
    QCOMPARE(valueNode->parent(), statement);

    // Missing halves give nothing and say nothing: the grammar has reported them already.
    context.errors.clear();
    // A row that converts text has left a warning behind. Both lists are emptied so that the sum
    // below shows what the two calls with a missing half add, which must be nothing.
    context.warnings.clear();
    QVERIFY(!makeAssignStatement(nullptr, operand("1")));
    QVERIFY(!makeAssignStatement(ref("N"), nullptr));
    QCOMPARE(context.errors + context.warnings, QStringList());
}

void TestBuildersExpr::stepStatements_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("error");

    QTest::newRow("variable") << "n" << QString();
    QTest::newRow("constant") << "K" << "Cannot have constant on left hand side of assignment";
    QTest::newRow("undefined") << "Q" << "Symbol [Q] not defined";
    QTest::newRow("empty name") << "" << "Syntax error";
    QTest::newRow("element") << "M[1][2]" << QString();
    // M has two dimensions and M[1] uses one, so what is left is a row and not a number. It gets
    // the same message as a constant; T[1][1] is refused likewise, with one of three dimensions
    // left over.
    QTest::newRow("row") << "M[1]" << "Cannot have constant on left hand side of assignment";
    QTest::newRow("row of three dimensions") << "T[1][1]" << "Cannot have constant on left hand side of assignment";
    QTest::newRow("one-dimensional element") << "CM[2]" << QString();
    QTest::newRow("element of nothing") << "Q[1]" << "Symbol [Q] not defined";
    QTest::newRow("member") << "S.X" << QString();
    // Stepping a member of a constant structure is accepted, while assigning to it is refused in
    // assignment_data(). The builders differ in this, and the two tables record it.
    QTest::newRow("member of a constant") << "CS.X" << QString();
}

void TestBuildersExpr::stepStatements()
{
    QFETCH(QString, target);
    QFETCH(QString, error);

    // Both builders have to behave alike for a target. Each pass has its own context and its own
    // target node, since the first statement adopts its node and the messages must start out
    // empty.
    for (bool increment : {true, false}) {
        ContextFixture context(true);
        defineProgram(context.ast);
        Expression* targetNode = ref(target);
        Statement* statement = increment ? static_cast<Statement*>(makeIncStatement(targetNode))
                                         : static_cast<Statement*>(makeDecStatement(targetNode));
        if (!error.isEmpty()) {
            QVERIFY(!statement);
            QCOMPARE(context.errors, QStringList{error});
            // Leaving the function here would skip the pass for the decrement, so a refused row
            // goes on with the loop.
            continue;
        }
        QCOMPARE(context.errors, QStringList());
        QVERIFY(statement);
        if (increment)
            QCOMPARE(nodeCast<IncStatement*>(statement)->target(), targetNode);
        else
            QCOMPARE(nodeCast<DecStatement*>(statement)->target(), targetNode);
        QCOMPARE(targetNode->parent(), statement);
        QVERIFY(increment ? !makeIncStatement(nullptr) : !makeDecStatement(nullptr));
        QCOMPARE(context.errors, QStringList());
    }
}

void TestBuildersExpr::ifStatement()
{
    ContextFixture context(true);
    defineProgram(context.ast);
    Statement* thenStatement = makeIncStatement(ref("N"));
    // A refused condition must leave the body alone: the same thenStatement is handed to the
    // successful call further down, so the failed call may neither delete it nor adopt it.
    QVERIFY(!makeIfStatement(nullptr, thenStatement, nullptr));
    QCOMPARE(context.errors, QStringList{"Wrong if condition"});

    context.errors.clear();
    Expression* condition = ref("N");
    Statement* elseStatement = makeDecStatement(ref("N"));
    IfStatement* statement = makeIfStatement(condition, thenStatement, elseStatement);
    QVERIFY(statement);
    QCOMPARE(statement->condition(), condition);
    QCOMPARE(statement->thenStatement(), thenStatement);
    QCOMPARE(statement->elseStatement(), elseStatement);
    QCOMPARE(thenStatement->parent(), statement);

    IfStatement* bare = makeIfStatement(ref("N"), nullptr, nullptr);
    // A condition alone is enough. Both branches may be missing, and the statement then gives null
    // for them without any message.
    QVERIFY(bare);
    QVERIFY(!bare->thenStatement());
    QVERIFY(!bare->elseStatement());
    QCOMPARE(context.errors, QStringList());
}

void TestBuildersExpr::waitStatement_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("captured");
    QTest::addColumn<QString>("error");

    const QStringList none;
    QTest::newRow("number") << "10" << "" << none << QString();
    QTest::newRow("named") << "10" << " lights Off " << none << QString();
    // A bare name is let through although M is a whole array. The dimensions are counted for
    // elements: M[1] leaves 2 - 1 = 1 and T[1] leaves 3 - 1 = 2, and both are refused below.
    QTest::newRow("variable, not examined") << "M" << "" << none << QString();
    QTest::newRow("element") << "M[1][2]" << "" << none << QString();
    QTest::newRow("captured") << "10" << "" << QStringList{"n", "S"} << QString();
    QTest::newRow("no time") << "null" << "" << none << "Wrong wait time expression";
    QTest::newRow("text") << "'text'" << "" << none
                          << "Expected type [numeric for <expr> of WAIT <expr>] but found [string]";
    QTest::newRow("row") << "M[1]" << "" << none
                         << "[<expr> of WAIT <expr>] has [1] dimensions but at most [0] dimensions allowed";
    QTest::newRow("plane") << "T[1]" << "" << none
                           << "[<expr> of WAIT <expr>] has [2] dimensions but at most [0] dimensions allowed";
    // The captured names are looked up one by one. N passes, so the message is about q, given in
    // upper case.
    QTest::newRow("undefined capture") << "10" << "" << QStringList{"N", "q"} << "Symbol [Q] not defined";
}

void TestBuildersExpr::waitStatement()
{
    QFETCH(QString, time);
    QFETCH(QString, name);
    QFETCH(QStringList, captured);
    QFETCH(QString, error);

    ContextFixture context(true);
    defineProgram(context.ast);
    Expression* timeNode = operand(time);
    Statement* body = makeIncStatement(ref("N"));
    WaitStatement* statement = makeWaitStatement(timeNode, body, name, captured);
    if (!error.isEmpty()) {
        QVERIFY(!statement);
        QCOMPARE(context.errors, QStringList{error});
        return;
    }
    QCOMPARE(context.errors, QStringList());
    QVERIFY(statement);
    QCOMPARE(statement->time(), timeNode);
    QCOMPARE(statement->body(), body);
    QCOMPARE(body->parent(), statement);
    // The name is normalised but the captured names are not: " lights Off " becomes "LIGHTS OFF",
    // while the capture "n" is kept as "n" even though it was found as N.
    QCOMPARE(statement->name(), name.trimmed().toUpper());
    QCOMPARE(statement->capturedNames(), captured);
}

void TestBuildersExpr::createLevel_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("error");

    // The name is trimmed and turned into upper case before the lookup, so " n " finds N, and the
    // statement is expected to hold "N". A name of blanks alone counts as empty.
    QTest::newRow("global") << "D" << "1" << " n " << QString();
    QTest::newRow("device written as a number") << "#10001" << "1" << "N" << QString();
    QTest::newRow("no device") << "null" << "1" << "N" << "Wrong device expression in create_level expression";
    QTest::newRow("no level") << "D" << "null" << "N" << "Wrong level code expression in create_level expression";
    QTest::newRow("empty name") << "D" << "1" << "  " << "Wrong create_level variable name";
    QTest::newRow("undefined") << "D" << "1" << "q" << "Failed to find variable name Q in create_level statement";
    QTest::newRow("constant") << "D" << "1" << "K" << "Name K in create_level statement cannot be const value";
    // The local passes the scope lookup, but a level link needs a global.
    QTest::newRow("local only") << "D" << "1" << "L" << "Failed to find variable name L in create_level statement";
}

void TestBuildersExpr::createLevel()
{
    QFETCH(QString, device);
    QFETCH(QString, level);
    QFETCH(QString, variable);
    QFETCH(QString, error);

    ContextFixture context(true);
    defineProgram(context.ast);
    // The local scope is on in all rows, which the last row needs: L has to be visible there and
    // still be refused.
    defineLocals(context.ast);
    Expression* deviceNode = nullptr;
    DeviceExpr* designator = nullptr;
    // The device comes in two shapes. D is already wrapped in a DeviceExpr as a designator, while
    // the other rows pass a plain expression or null.
    if (device == "D") {
        designator = new DeviceExpr(context.ast);
        designator->setDevice(ref("D"));
        deviceNode = designator;
    } else {
        deviceNode = operand(device);
    }
    Expression* levelNode = operand(level);
    CreateLevelStatement* statement = makeCreateLevelStatement(deviceNode, levelNode, variable);
    if (!error.isEmpty()) {
        QVERIFY(!statement);
        QCOMPARE(context.errors, QStringList{error});
        return;
    }
    QCOMPARE(context.errors, QStringList());
    QVERIFY(statement);
    QCOMPARE(statement->variable(), QString("N"));
    QCOMPARE(statement->level(), levelNode);
    QVERIFY(statement->device());
    // A designator must be used as it is. A plain expression is wrapped in a new DeviceExpr, and
    // the given node must then be found inside it, so no designator ends up wrapped twice.
    if (designator)
        QCOMPARE(statement->device(), designator);
    else
        QCOMPARE(statement->device()->deviceNode(), static_cast<TreeNode*>(deviceNode));
}

void TestBuildersExpr::buffers_data()
{
    QTest::addColumn<bool>("create");
    QTest::addColumn<bool>("withDevice");
    QTest::addColumn<QString>("buffer");
    QTest::addColumn<QString>("error");

    // The two builders share these rows. The word in kind goes into the row's name and into the
    // expected message, which differs between them in this word alone.
    for (bool create : {true, false}) {
        const char* kind = create ? "create" : "clear";
        QTest::addRow("%s, array", kind) << create << true << " buf " << QString();
        QTest::addRow("%s, empty name", kind) << create << true << " "
                                               << QString("Wrong %1_buffer buffer name").arg(kind);
        QTest::addRow("%s, undefined", kind) << create << true << "q" << "Symbol [Q] not defined";
        QTest::addRow("%s, number", kind) << create << true << "N"
                                           << QString("Buffer in %1_buffer is not array").arg(kind);
        QTest::addRow("%s, structure", kind) << create << true << "S"
                                              << QString("Buffer in %1_buffer is not array").arg(kind);
    }
    QTest::newRow("create, no device") << true << false << "BUF" << "Synax error";
    // Name and device are both missing and the name is the one reported, so its check comes first.
    QTest::newRow("create, name before device") << true << false << "" << "Wrong create_buffer buffer name";
}

void TestBuildersExpr::buffers()
{
    QFETCH(bool, create);
    QFETCH(bool, withDevice);
    QFETCH(QString, buffer);
    QFETCH(QString, error);

    ContextFixture context(true);
    defineProgram(context.ast);
    DeviceExpr* device = nullptr;
    if (withDevice) {
        device = new DeviceExpr(context.ast);
        device->setDevice(ref("D"));
    }
    // Clearing a buffer takes no device, so in those rows the device node made above is not passed
    // on and simply stays with the context.
    Statement* statement = create ? static_cast<Statement*>(makeCreateBufferStatement(device, buffer))
                                  : static_cast<Statement*>(makeClearBufferStatement(buffer));
    if (!error.isEmpty()) {
        QVERIFY(!statement);
        QCOMPARE(context.errors, QStringList{error});
        return;
    }
    QCOMPARE(context.errors, QStringList());
    QVERIFY(statement);
    if (auto* created = nodeCast<CreateBufferStatement*>(statement)) {
        QCOMPARE(created->name(), QString("BUF"));
        QCOMPARE(created->device(), device);
    } else {
        auto* cleared = nodeCast<ClearBufferStatement*>(statement);
        QVERIFY(cleared);
        QCOMPARE(cleared->name(), QString("BUF"));
        // The name of the buffer is the whole content of a clear statement; its device stays null,
        // unlike that of a create statement.
        QVERIFY(!cleared->device());
    }
}

void TestBuildersExpr::returnStatement_data()
{
    QTest::addColumn<QVector<int>>("contexts");
    QTest::addColumn<bool>("withValue");
    QTest::addColumn<bool>("allowed");

    // The numbers are the entries of the context stack, outermost first. RETURN is accepted where
    // 1 or 2, a function or a call routine, stands anywhere in the stack, so the whole stack has
    // to be searched and not just its innermost entry.
    QTest::newRow("outside everything") << QVector<int>{} << false << false;
    QTest::newRow("function") << QVector<int>{1} << true << true;
    QTest::newRow("loop in a call routine") << QVector<int>{2, 4} << false << true;
    QTest::newRow("switch in a loop in a function") << QVector<int>{1, 4, 8} << true << true;
    QTest::newRow("loop and switch only") << QVector<int>{4, 8} << true << false;
}

void TestBuildersExpr::returnStatement()
{
    QFETCH(QVector<int>, contexts);
    QFETCH(bool, withValue);
    QFETCH(bool, allowed);

    ContextFixture context(true);
    defineProgram(context.ast);
    // The stack is set directly, in place of the entries the grammar would make while it reads
    // nested blocks. The deque is a copy, so the row's own vector is still there for comparing
    // sizes at the end.
    context.ast->setContextStack(std::deque<int>(contexts.begin(), contexts.end()));
    Expression* value = withValue ? operand("N") : nullptr;
    ReturnStatement* statement = makeReturnStatement(value);
    if (!allowed) {
        QVERIFY(!statement);
        QCOMPARE(context.errors, QStringList{"RETURN statement allowed only inside a subroutine/function"});
        return;
    }
    QCOMPARE(context.errors, QStringList());
    QVERIFY(statement);
    QCOMPARE(statement->value(), value);
    // Checking the stack leaves it as it was.
    QCOMPARE(context.ast->contextStack().size(), size_t(contexts.size()));
}

void TestBuildersExpr::caseItem_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("number");
    QTest::addColumn<QString>("error");

    QTest::newRow("constant") << "k" << 3.0 << QString();
    QTest::newRow("constant read through its type") << "C8" << 44.0 << QString();
    QTest::newRow("variable") << "N" << 0.0 << "Case value is not a constant";
    // CS and CM are constant, but neither is a single number, so they get a different message from
    // the variable N. Being constant is not enough for a case value.
    QTest::newRow("structure") << "CS" << 0.0 << "Case value is not valid";
    QTest::newRow("array") << "CM" << 0.0 << "Case value is not valid";
    QTest::newRow("undefined") << "Q" << 0.0 << "Symbol [Q] not defined";
}

void TestBuildersExpr::caseItem()
{
    QFETCH(QString, name);
    QFETCH(double, number);
    QFETCH(QString, error);

    ContextFixture context(true);
    defineProgram(context.ast);
    auto* body = new StatementList(context.ast);
    body->append(makeIncStatement(ref("N")));
    CaseItem* item = makeCaseItem(name, body);
    if (!error.isEmpty()) {
        QVERIFY(!item);
        QCOMPARE(context.errors, QStringList{error});
        return;
    }
    QCOMPARE(context.errors, QStringList());
    QVERIFY(item);
    QCOMPARE(item->kind(), int(CaseItem::NumberCase));
    // The name is resolved while the item is built and the number is stored, read through its
    // type: C8 gives 44 and not the 300 it was set to.
    QCOMPARE(item->number(), number);
    QCOMPARE(item->list(), body);
    QCOMPARE(body->parent(), item);

    // A case without statements is valid. Its list stays null, so code that walks the items has to
    // expect that.
    CaseItem* empty = makeCaseItem(name, nullptr);
    QVERIFY(empty);
    QVERIFY(!empty->list());
}

// ------------------------------------------------------------------ link check

void TestBuildersExpr::callRecords()
{
    ContextFixture context(true);
    // Names are recorded as written, with blanks and letter case untouched, because the link check
    // prints them that way. A null file name is recorded as empty.
    registerFunctionName(" Foo ", 3, QString());
    registerCallName("Setup", 4, "C:/src/io.yti");
    registerFunctionName("bar", 9, "lib.yti");
    const auto& functions = context.ast->functionCallRecords();
    // Function calls and routine calls go into separate lists. The call to Setup between the two
    // functions leaves no gap, and within a list the order of registration is kept.
    QCOMPARE(functions.size(), 2);
    QCOMPARE(functions.at(0).name, QString(" Foo "));
    QCOMPARE(functions.at(0).line, 3);
    QVERIFY(functions.at(0).file.isEmpty());
    QCOMPARE(functions.at(1).name, QString("bar"));
    QCOMPARE(functions.at(1).file, QString("lib.yti"));
    const auto& calls = context.ast->callRoutineRecords();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.at(0).name, QString("Setup"));
    QCOMPARE(calls.at(0).line, 4);
    QCOMPARE(calls.at(0).file, QString("C:/src/io.yti"));

    // A context of its own starts without records.
    ContextFixture other(true);
    QVERIFY(other.ast->functionCallRecords().isEmpty());
    QVERIFY(other.ast->callRoutineRecords().isEmpty());
}

void TestBuildersExpr::linkCheck_data()
{
    QTest::addColumn<QStringList>("functionCalls");
    QTest::addColumn<QStringList>("routineCalls");
    QTest::addColumn<bool>("resolved");
    QTest::addColumn<QString>("output");

    // A call is written "name@line" or "name@line@file".
    QTest::newRow("no calls") << QStringList{} << QStringList{} << true << QString();
    QTest::newRow("defined later, other case") << QStringList{"foo@3", " Foo @7"} << QStringList{"setup@8"} << true
                                               << QString();
    QTest::newRow("built-in") << QStringList{"abs_value@2"} << QStringList{} << true << QString();
    // Both Missing and other are undefined, but a single line is expected: the check stops at the
    // first name it cannot find, in the order the calls were recorded.
    QTest::newRow("undefined function") << QStringList{"foo@3", "Missing@5", "other@6"} << QStringList{} << false
                                        << "Error occured at line 5: Failed to find function Missing.\n";
    QTest::newRow("undefined in an include")
        << QStringList{"gone@7@C:/src/io.yti"} << QStringList{} << false
        << "Error occured at line 7 in file C:/src/io.yti: Failed to find function gone.\n";
    // The routine call is on an earlier line, 2 against 20, yet the function is reported.
    // Functions are checked before routines, whatever their lines.
    QTest::newRow("functions before routines")
        << QStringList{"lost@20"} << QStringList{"nowhere@2"} << false
        << "Error occured at line 20: Failed to find function lost.\n";
    // The two blanks before Nowhere are intended: one belongs to the message and one to the
    // recorded name, which is printed untrimmed. The part about the file appears because this
    // record has a file name.
    QTest::newRow("undefined routine") << QStringList{"foo@1"} << QStringList{"setup@2", " Nowhere@4@lib.yti"} << false
                                       << "Error occured at line 4 in file lib.yti: Failed to find call  Nowhere.\n";
    // A routine name is not a function name, nor the other way round.
    QTest::newRow("routine called as a function") << QStringList{"setup@1"} << QStringList{} << false
                                                  << "Error occured at line 1: Failed to find function setup.\n";
    QTest::newRow("function called as a routine") << QStringList{} << QStringList{"foo@1"} << false
                                                  << "Error occured at line 1: Failed to find call foo.\n";
}

void TestBuildersExpr::linkCheck()
{
    QFETCH(QStringList, functionCalls);
    QFETCH(QStringList, routineCalls);
    QFETCH(bool, resolved);
    QFETCH(QString, output);

    ContextFixture context(true);
    auto* function = new Function(context.ast);
    function->setName("FOO");
    context.ast->addFunction(function);
    auto* routine = new CallRoutine(context.ast);
    routine->setName("SETUP");
    context.ast->addCall(routine);
    // The row for the built-in counts on this entry being in a new context. Checking it here makes
    // a missing built-in fail at its cause and not as a puzzling link error.
    QVERIFY(context.ast->functions().contains("ABS_VALUE"));

    for (const QString& call : functionCalls) {
        const QStringList parts = call.split('@');
        // value(2) gives an empty string when the call was written without a file, where at(2)
        // would fail an assertion or read past the list. That empty name is what leaves the file
        // out of the message.
        registerFunctionName(parts.at(0), parts.at(1).toInt(), parts.value(2));
    }
    for (const QString& call : routineCalls) {
        const QStringList parts = call.split('@');
        registerCallName(parts.at(0), parts.at(1).toInt(), parts.value(2));
    }
    bool result = false;
    QString printed;
    {
        // The capture covers just the check. Its text is copied before the block ends, and
        // std::cout is restored before the comparisons, so that nothing else is diverted or mixed
        // in.
        StdoutCapture capture;
        result = check(context.ast);
        printed = capture.text();
    }
    QCOMPARE(result, resolved);
    QCOMPARE(printed, output);
    // Printed by the check itself, never through the context's error signal.
    QCOMPARE(context.errors, QStringList());
}

// The main function made here runs the tests with a QCoreApplication and needs no display. The moc
// file has to be included after it because a class with Q_OBJECT is defined in this source and not
// in a header.
QTEST_GUILESS_MAIN(TestBuildersExpr)
#include "tst_builders_expr.moc"
