/*
 * Calls the builder functions for declarations, functions, calls, event handlers, device
 * combinations and exclusive groups directly, with hand-made nodes in place of parsed source. Each
 * test makes its own ContextFixture, hangs its input nodes under that fixture's AST, runs a
 * builder, and then checks both the objects made and the messages collected in context.errors. A
 * translator installed before the first test puts the lookup context in front of each text, so
 * expected messages begin with a tag such as [QObject] or [AST]. Slots ending in _data fill the
 * rows for the test of the same name. The last test chains the builders into one program, saves
 * it, and reads the bytes back in fresh contexts.
 */
#include "compiler/declarationbuilders.h"
#include "compiler/eventbuilders.h"
#include "compiler/exclusivebuilders.h"
#include "compiler/functionbuilders.h"
#include "compiler/parsecontext.h"
#include "compiler/scanstate.h"
#include "interpreter/devicecombinemanager.h"
#include "model/array.h"
#include "model/buttonexpression.h"
#include "model/callexpressions.h"
#include "model/customtypeinfo.h"
#include "model/devchan.h"
#include "model/device.h"
#include "model/deviceexpr.h"
#include "model/double.h"
#include "model/eventhandlers.h"
#include "model/eventrecords.h"
#include "model/exclusive.h"
#include "model/function.h"
#include "model/programio.h"
#include "model/statements.h"
#include "model/structtype.h"
#include "model/subeventhandlers.h"
#include "tests/common/contextfixture.h"
#include "tests/common/nodebuilders.h"
#include "tests/common/nodewatch.h"

#include <QBuffer>
#include <QDataStream>
#include <QPointer>
#include <QRegularExpression>
#include <QTranslator>
#include <QtTest>

#include <memory>

namespace {

// Tags every text with the context it was looked up in, so a message shows where it came from.
class ContextTagger : public QTranslator
{
public:
    // Ignores the disambiguation and the plural count, so the result depends on context and text
    // alone: QObject with "Syntax error" gives "[QObject]Syntax error". Placeholders in the source
    // text pass through untouched and are filled in later by the caller.
    QString translate(const char* context, const char* sourceText, const char* = nullptr,
                      int = -1) const override
    {
        return QStringLiteral("[%1]%2").arg(QString::fromLatin1(context), QString::fromUtf8(sourceText));
    }
    // A QTranslator with no catalog loaded counts as empty. This one makes its texts in code, so
    // it has to report that it has content for Qt to treat it as a working translator.
    bool isEmpty() const override { return false; }
};

// A declarator as the grammar builds it from text: NAME, NAME[3], NAME[][4], ...
Expression* declarator(const QString& text, NodeOwner* parent)
{
    // Text without a bracket becomes a plain variable node. With brackets each dimension wraps the
    // node made so far, so NAME[3][4] becomes the element 4 of (the element 3 of NAME), and the
    // last dimension is the outermost node.
    const int bracket = text.indexOf('[');
    // The name may be empty: the "empty name" rows pass an empty text and get a variable node
    // whose name is empty.
    Expression* node = Nodes::var(bracket < 0 ? text : text.left(bracket), parent);
    if (bracket < 0)
        return node;
    // The group captures whatever stands between one pair of brackets, including nothing at all,
    // so [] still counts as a dimension.
    const QRegularExpression dimension(QStringLiteral("\\[([^\\]]*)\\]"));
    auto it = dimension.globalMatch(text, bracket);
    while (it.hasNext()) {
        const QString size = it.next().captured(1);
        // A null index marks an unsized dimension, which is different from a dimension of size 0.
        node = Nodes::element(node, size.isEmpty() ? nullptr : Nodes::num(size.toDouble()), parent);
    }
    return node;
}

// Turns a specifier column such as "10 12" into the codes 10 and 12. Empty parts are skipped
// because toInt() on an empty text gives 0, and 0 is itself a specifier here (constant); without
// the skip, "no specifiers" would turn into "constant".
QVector<int> codes(const QString& text)
{
    QVector<int> result;
    for (const QString& part : text.split(' ', Qt::SkipEmptyParts))
        result.append(part.toInt());
    return result;
}

// Makes the value that a quoted text in the source stands for, used as an initial value for a
// character array. The type is set to Char explicitly before the bytes go in.
Array* charArray(const QByteArray& bytes, QObject* parent)
{
    auto* array = new Array(parent);
    array->setTypeCode(TypeCode::Char);
    array->appendBytes(bytes);
    return array;
}

// The parent stands between the device number and the port, so the argument order differs from
// that of DeviceAddress. With the defaults, device(10001, p) has the address 10001:1:0.
Device* device(int number, QObject* parent, int port = 1, int system = 0)
{
    return new Device(DeviceAddress(number, port, system), parent);
}

// Uses the same number:port:system notation as the data rows, so an address can be compared as one
// text.
QString addressText(const Device* d)
{
    const DeviceAddress a = d->address();
    return QStringLiteral("%1:%2:%3").arg(a.device).arg(a.port).arg(a.system);
}

// Walks down through element 1 of each level and notes the declared size, stopping where element 1
// is absent or is not an array. For M[3][4] it yields 3 and 4. It depends on the outer levels
// already having their first element; the other elements are not looked at.
QVector<int> dimensionsOf(Array* array)
{
    QVector<int> result;
    for (Array* level = array; level; level = qobject_cast<Array*>(level->storedElement(1)))
        result.append(level->declaredMaxLength());
    return result;
}

// Has to produce the same form as ContextTagger::translate(); a change to one needs the same
// change in the other.
QString tagged(const char* context, const QString& text)
{
    return QStringLiteral("[%1]%2").arg(QString::fromLatin1(context), text);
}

} // namespace

// Qt Test runs the private slots as tests, calling initTestCase() first and once. The object
// itself holds nothing but the translator, so tests pass no nodes to one another.
class TestBuildersDecl : public QObject
{
    Q_OBJECT

private slots:
    // The translator must be in place before any builder reports something, since the expected
    // messages include its tag.
    void initTestCase()
    {
        prepareTestProcess();
        QCoreApplication::installTranslator(&m_tagger);
    }

    void valueDeclaration_data();
    void valueDeclaration();
    void implicitTypePerDeclarator();
    void initialValues();
    void structureDeclarations();
    void declaratorsRefused_data();
    void declaratorsRefused();
    void customTypeMember_data();
    void customTypeMember();
    void combineDevices_data();
    void combineDevices();

    void functionArgs_data();
    void functionArgs();
    void functionDefinition();
    void functionRefused();
    void returnTypes_data();
    void returnTypes();
    void callRoutines();
    void callExpressions();

    void holdTime_data();
    void holdTime();
    void handlerScopes_data();
    void handlerScopes();
    void handlerRegistration();

    void exclusiveGroups_data();
    void exclusiveGroups();
    void exclusiveNullAndOtherMembers();

    void compiledProgramRoundTrip();

private:
    // Qt keeps only a pointer to an installed translator and does not own it. As a member of the
    // test object it lives through all the tests.
    ContextTagger m_tagger;
};

// ---------------------------------------------------------------- declarations

void TestBuildersDecl::valueDeclaration_data()
{
    // The specifier codes used in the rows are 0 for constant, 100, 101 and 102 for the storage
    // classes volatile, non volatile and persistent, and 10, 12, 14, 17 and 18 for integer, long,
    // char, float and device. The "kind" column is the class name of the object that is made,
    // which is separate from its type code.
    QTest::addColumn<QString>("specifiers");
    QTest::addColumn<QString>("declarator");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("storage");
    QTest::addColumn<bool>("constant");
    QTest::addColumn<QString>("kind");

    // An empty error text is what tells valueDeclaration() that the row should succeed.
    const QString none;
    // The defaults are type 10 and storage 100. The object is a Double even for an integer: the
    // numeric type lives in the type code, not in the class.
    QTest::newRow("no specifiers") << ""
                                   << "X" << none << 10 << 100 << false << "Double";
    // Repeating the same storage code is accepted; only two different ones conflict, as in the
    // "volatile persistent" row.
    QTest::newRow("volatile twice") << "100 100 10"
                                    << "X" << none << 10 << 100 << false << "Double";
    QTest::newRow("non volatile char") << "101 14"
                                       << "X" << none << 14 << 101 << false << "Double";
    QTest::newRow("persistent long") << "12 102"
                                     << "X" << none << 12 << 102 << false << "Double";
    // Code 0 sets the constant flag and nothing else, so the storage stays at its default of 100.
    QTest::newRow("constant float") << "0 17"
                                    << "X" << none << 17 << 100 << true << "Double";
    QTest::newRow("device") << "18"
                            << "D" << none << 18 << 100 << false << "Device";
    // The array carries the element type, 18, as its own type code, while its class is Array.
    QTest::newRow("device array") << "18"
                                  << "D[2]" << none << 18 << 100 << false << "Array";
    // A single code that is neither a type nor a storage class is passed over, and the defaults
    // apply as if nothing had been written. Two of them are refused, as the "two other codes" row
    // shows.
    QTest::newRow("unknown code alone") << "250"
                                        << "X" << none << 10 << 100 << false << "Double";
    // The default type depends on the declarator: the same lack of a type that gives integer (10)
    // for X gives char (14) for X[4].
    QTest::newRow("scope keyword alone") << "103"
                                         << "X[4]" << none << 14 << 100 << false << "Array";
    // For refused rows the remaining columns are only fillers, because the test returns before it
    // fetches them.
    QTest::newRow("volatile persistent") << "100 102 10"
                                         << "X"
                                         << "[QObject]Wrong storage type defination" << 0 << 0 << false << "";
    QTest::newRow("volatile non volatile")
        << "100 101"
        << "X"
        << "[QObject]Wrong storage type defination" << 0 << 0 << false << "";
    QTest::newRow("integer long") << "10 12"
                                  << "X"
                                  << "[QObject]Wrong value type defination" << 0 << 0 << false << "";
    QTest::newRow("two other codes") << "250 251"
                                     << "X"
                                     << "[QObject]Syntax error" << 0 << 0 << false << "";
}

// A refused declaration still returns a vector, an empty one and not null, together with exactly
// one message. An accepted one returns one value per declarator, here a single one.
void TestBuildersDecl::valueDeclaration()
{
    QFETCH(QString, specifiers);
    QFETCH(QString, declarator);
    QFETCH(QString, error);
    ContextFixture context(true);
    // The local text named declarator hides the helper function of the same name, so the call
    // needs the leading :: to reach it.
    Expression* reference = ::declarator(declarator, context.ast);
    // The watch has to be set up before the builder runs, because the expression is expected to be
    // gone afterwards and the raw pointer must not be used then.
    const NodeWatch referenceWatch(reference);

    // The smart pointer frees the vector only. Deleting a vector of pointers leaves the values it
    // points to alone.
    std::unique_ptr<QVector<BasicType*>> values(
        makeValueDeclaration(codes(specifiers), {{reference, nullptr}}));
    QVERIFY(values);
    if (!error.isEmpty()) {
        QCOMPARE(context.errors, QStringList{error});
        QVERIFY(values->isEmpty());
        return;
    }
    QCOMPARE(context.errors, QStringList());
    QCOMPARE(values->size(), 1);
    BasicType* value = values->first();
    QFETCH(QString, kind);
    QCOMPARE(QString::fromLatin1(value->metaObject()->className()), kind);
    QFETCH(int, type);
    QCOMPARE(value->typeCode(), type);
    QFETCH(int, storage);
    QCOMPARE(value->storage(), storage);
    QFETCH(bool, constant);
    QCOMPARE(value->isConstant(), constant);
    QCOMPARE(value->scope(), int(Scope::StackVar));
    // Takes the part before the first bracket, so D[2] is expected to be named D.
    QCOMPARE(value->name(), declarator.section('[', 0, 0));
    QVERIFY2(referenceWatch.isNull(), "the declarator expression is consumed");
    // A device declared without an initial value gets device 0, port 1 and system 0. The device
    // array row skips this check because its value is an Array.
    if (auto* d = qobject_cast<Device*>(value))
        QCOMPARE(addressText(d), QStringLiteral("0:1:0"));
}

// Without a written type, each declarator gets its own default, even within one declaration: the
// scalar becomes an integer and the array beside it a character array.
void TestBuildersDecl::implicitTypePerDeclarator()
{
    ContextFixture context(true);
    // DEFINE_VARIABLE a, b[10], INTEGER M[3][4]
    std::unique_ptr<QVector<BasicType*>> values(makeValueDeclaration(
        {}, {{declarator("a", context.ast), nullptr}, {declarator("b[10]", context.ast), nullptr}}));
    QCOMPARE(context.errors, QStringList());
    QCOMPARE(values->size(), 2);
    // The declarator was written in lower case; names are stored in upper case.
    QCOMPARE(values->at(0)->name(), QStringLiteral("A"));
    QVERIFY(qobject_cast<Double*>(values->at(0)));
    QCOMPARE(values->at(0)->typeCode(), int(TypeCode::Integer));
    auto* b = qobject_cast<Array*>(values->at(1));
    QVERIFY(b);
    QCOMPARE(b->typeCode(), int(TypeCode::Char));
    QCOMPARE(b->declaredMaxLength(), 10);
    // The declared size and the filled length are separate: b[10] has room for 10 elements and a
    // length of 0 until something is stored.
    QCOMPARE(b->length(), 0);

    std::unique_ptr<QVector<BasicType*>> matrix(
        makeValueDeclaration({10}, {{declarator("M[3][4]", context.ast), nullptr}}));
    QCOMPARE(context.errors, QStringList());
    auto* outer = qobject_cast<Array*>(matrix->first());
    QVERIFY(outer);
    QCOMPARE(dimensionsOf(outer), (QVector<int>{3, 4}));
    // Of the three rows declared, only the first exists so far, as element 1, so the outer length
    // is 1 while its declared size is 3.
    QCOMPARE(outer->length(), 1);
    auto* inner = qobject_cast<Array*>(outer->storedElement(1));
    QVERIFY(inner);
    QCOMPARE(inner->length(), 0);
    // The element type is repeated on the inner level, so either level can be asked for it.
    QCOMPARE(inner->typeCode(), int(TypeCode::Integer));
    QVERIFY2(!inner->storedElement(1), "the innermost level gets no element");
}

// Covers initial values for an array without a size, a scalar and a constant device. NAME[] is
// accepted here because the text supplies its size; the same declarator without an initial value
// is refused in declaratorsRefused().
void TestBuildersDecl::initialValues()
{
    ContextFixture context(true);
    // NAME[] = 'abc', X = 5, CONSTANT DEV D = 10001:2:3
    QPointer<BasicType> text = charArray("abc", context.ast);
    // QPointer turns null when its object is destroyed, which is how the test can see afterwards
    // that the builder used the initial value up.
    QPointer<BasicType> five = new Double(TypeCode::Double, 5, context.ast);
    std::unique_ptr<QVector<BasicType*>> values(makeValueDeclaration(
        {}, {{declarator("NAME[]", context.ast), text}, {declarator("X", context.ast), five}}));
    QCOMPARE(context.errors, QStringList());
    QCOMPARE(values->size(), 2);
    auto* name = qobject_cast<Array*>(values->at(0));
    QVERIFY(name);
    QVERIFY(name->isInitialized());
    QCOMPARE(name->typeCode(), int(TypeCode::Char));
    QCOMPARE(valueToBytes(name), QByteArray("abc"));
    auto* x = qobject_cast<Double*>(values->at(1));
    QVERIFY(x);
    QVERIFY(x->isInitialized());
    QCOMPARE(x->value(), 5.0);
    QVERIFY2(!text && !five, "initial values are consumed");

    // The arguments after the parent are port 2 and system 3, which gives the address 10001:2:3.
    QPointer<BasicType> address = device(10001, context.ast, 2, 3);
    // Code 0 makes the value constant and 18 makes it a device.
    std::unique_ptr<QVector<BasicType*>> devices(
        makeValueDeclaration({0, 18}, {{declarator("D", context.ast), address}}));
    QCOMPARE(context.errors, QStringList());
    auto* d = qobject_cast<Device*>(devices->first());
    QVERIFY(d);
    // The flag comes from the declaration's 0 code; the device passed as initial value was not
    // marked constant here.
    QVERIFY(d->isConstant());
    QCOMPARE(addressText(d), QStringLiteral("10001:2:3"));
    QVERIFY(!address);
}

// A registered structure's id serves as a specifier code like the built-in ones. The test checks
// that it yields a StructType with its members, and what happens when a plain type stands next to
// it.
void TestBuildersDecl::structureDeclarations()
{
    ContextFixture context(true);
    auto* info = new CustomTypeInfo;
    info->setName(QStringLiteral("POINT"));
    auto* member = new TypeDecl;
    member->setName(QStringLiteral("X"));
    // The member goes in before the structure is registered, so the type is complete when its id
    // is handed out.
    info->addMember(member);
    const int id = context.ast->registerCustomType(info);

    // POINT P, and INTEGER beside a structure name is an INTEGER.
    std::unique_ptr<QVector<BasicType*>> values(
        makeValueDeclaration({id}, {{declarator("P", context.ast), nullptr}}));
    // A structure id next to a plain type is no conflict, unlike two plain types such as 10 and
    // 12: the plain type wins and the value is an ordinary integer.
    std::unique_ptr<QVector<BasicType*>> integer(
        makeValueDeclaration({id, 10}, {{declarator("I", context.ast), nullptr}}));
    QCOMPARE(context.errors, QStringList());
    auto* p = qobject_cast<StructType*>(values->first());
    QVERIFY(p);
    QCOMPARE(p->typeCode(), id);
    QVERIFY(p->member(QStringLiteral("X")));
    // The new value is a child of the AST, so dropping the returned vector does not lose it.
    QCOMPARE(p->parent(), context.ast);
    QVERIFY(qobject_cast<Double*>(integer->first()));
    QCOMPARE(integer->first()->typeCode(), int(TypeCode::Integer));
}

// The form column exists because a member reference and a constant cannot be written in the
// notation that declarator() reads.
void TestBuildersDecl::declaratorsRefused_data()
{
    QTest::addColumn<QString>("specifiers");
    QTest::addColumn<int>("form");
    QTest::addColumn<QString>("error");

    // form 0: the declarator text below, 1: a member reference, 2: a constant
    QTest::newRow("unsized untyped")
        << "" << 0 << "[QObject]Array [NAME] must have an initializer if bounds are not specified";
    QTest::newRow("unsized inner")
        << "10" << 0 << "[QObject]Array [NAME] must have an initializer if bounds are not specified";
    QTest::newRow("member reference") << "" << 1 << "[QObject]Wrong value defination";
    QTest::newRow("constant") << "" << 2 << "[QObject]Wrong value defination";
}

// Each row must give exactly one message. An inner dimension without a size is refused like an
// outer one, even though the outer size is known.
void TestBuildersDecl::declaratorsRefused()
{
    QFETCH(QString, specifiers);
    QFETCH(int, form);
    ContextFixture context(true);
    Expression* reference = nullptr;
    if (form == 0) {
        // In form 0 the specifiers also select the text: none gives name[], and "10" gives
        // name[3][].
        reference = declarator(specifiers.isEmpty() ? QStringLiteral("name[]") : QStringLiteral("name[3][]"),
                               context.ast);
    } else if (form == 1) {
        auto* member = new StructExpression(context.ast);
        // Builds the reference P.X, which names a member of something that exists and so cannot
        // declare a new variable.
        member->setBase(Nodes::var(QStringLiteral("P")));
        member->setMember(QStringLiteral("X"));
        reference = member;
    } else {
        reference = Nodes::num(1, context.ast);
    }
    std::unique_ptr<QVector<BasicType*>> values(
        makeValueDeclaration(codes(specifiers), {{reference, nullptr}}));
    QFETCH(QString, error);
    QCOMPARE(context.errors, QStringList{error});
}

// Two rows use markers: type -1 is replaced by the id of a structure the test registers, and the
// declarator "." stands for a member reference.
void TestBuildersDecl::customTypeMember_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("declarator");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVector<int>>("dimensions");

    const QString none;
    QTest::newRow("scalar") << 10 << "a" << none << "A" << QVector<int>();
    QTest::newRow("array") << 14 << "s[4][8]" << none << "S" << QVector<int>{4, 8};
    QTest::newRow("device") << 18 << "d" << none << "D" << QVector<int>();
    QTest::newRow("nested structure") << -1 << "inner" << none << "INNER" << QVector<int>();
    // An unsized member is refused at either level, since a member declaration passes no initial
    // value that could supply the size.
    QTest::newRow("unsized") << 14 << "name[]"
                             << "[QObject]Array [NAME] must have an initializer if bounds are not specified"
                             << none << QVector<int>();
    QTest::newRow("unsized inner")
        << 14 << "name[2][]"
        << "[QObject]Array [NAME] must have an initializer if bounds are not specified" << none
        << QVector<int>();
    QTest::newRow("unknown type") << 250 << "a"
                                  << "[QObject]Failed to find type" << none << QVector<int>();
    // A storage code is no type, so it gets the same message as an unknown number.
    QTest::newRow("storage code") << 100 << "a"
                                  << "[QObject]Failed to find type" << none << QVector<int>();
    QTest::newRow("empty name") << 10 << ""
                                << "[QObject]Syntax error" << none << QVector<int>();
    QTest::newRow("member reference") << 10 << "."
                                      << "[QObject]Syntax error" << none << QVector<int>();
}

// Unlike a value declaration, this builder takes one type and one declarator and returns null when
// it refuses them.
void TestBuildersDecl::customTypeMember()
{
    QFETCH(int, type);
    QFETCH(QString, declarator);
    QFETCH(QString, error);
    ContextFixture context(true);
    // The id is known only at run time. It is written back into type so that the later comparison
    // with member->type() expects the real id and not -1.
    if (type < 0) {
        auto* info = new CustomTypeInfo;
        info->setName(QStringLiteral("INNER"));
        type = context.ast->registerCustomType(info);
    }
    Expression* reference = nullptr;
    if (declarator == QLatin1String(".")) {
        auto* member = new StructExpression(context.ast);
        member->setBase(Nodes::var(QStringLiteral("P")));
        member->setMember(QStringLiteral("X"));
        reference = member;
    } else {
        reference = ::declarator(declarator, context.ast);
    }

    TypeDecl* member = makeCustomTypeDeclaration(type, reference);
    if (!error.isEmpty()) {
        QCOMPARE(context.errors, QStringList{error});
        QVERIFY(!member);
        return;
    }
    QCOMPARE(context.errors, QStringList());
    QVERIFY(member);
    QCOMPARE(member->type(), type);
    QFETCH(QString, name);
    QCOMPARE(member->name(), name);
    QFETCH(QVector<int>, dimensions);
    // The member keeps its sizes in a QList, while the test table uses a QVector, hence the
    // conversion.
    QCOMPARE(member->dimensions().toVector(), dimensions);
    QCOMPARE(member->parent(), context.ast);
}

// Each text in groups is one combined group and its parts are the devices in written order. The
// stored column shows the order in which the manager keeps them.
void TestBuildersDecl::combineDevices_data()
{
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("stored");

    // Elements: a device literal n:p:s, "ARR" a DEVICE array of 10003 and 33003, "NUM" a
    // number, "EMPTY" a designator naming nothing.
    QTest::newRow("no virtual device")
        << QStringList{"10001:1:0 10002:1:0"} << "[QObject]Combined device must contain virtual device"
        << QStringList();
    // The virtual device is moved to the front wherever it was written, so 10001 33001 is stored
    // as 33001 10001.
    QTest::newRow("virtual first") << QStringList{"10001:1:0 33001:1:0"} << QString()
                                   << QStringList{"33001:1:0 10001:1:0"};
    // An array counts as all of its elements. ARR holds 10003 and 33003, so the group is 10001,
    // 10003, 33003; the virtual 33003 goes first and the others keep their order.
    QTest::newRow("array element") << QStringList{"10001:1:0 ARR"} << QString()
                                   << QStringList{"33003:1:0 10001:1:0 10003:1:0"};
    QTest::newRow("two groups") << QStringList{"33001:1:0 10001:1:0", "33002:1:0 10002:2:1"} << QString()
                                << QStringList{"33001:1:0 10001:1:0", "33002:1:0 10002:2:1"};
    QTest::newRow("not a designator")
        << QStringList{"33001:1:0 NUM"} << "[QObject]Wrong device expression" << QStringList();
    QTest::newRow("names no device") << QStringList{"33001:1:0 EMPTY"} << "[QObject]Wrong device expression"
                                     << QStringList();
    // Groups are taken one at a time: the first is stored before the second is found to be wrong,
    // and it stays stored.
    QTest::newRow("second group refused")
        << QStringList{"33001:1:0 10001:1:0", "10002:1:0"}
        << "[QObject]Combined device must contain virtual device" << QStringList{"33001:1:0 10001:1:0"};
}

// Builds the expression lists by hand, combines them, and then checks the stored groups, the
// number of the AST's children and the survival of the devices that were passed in.
void TestBuildersDecl::combineDevices()
{
    QFETCH(QStringList, groups);
    QFETCH(QString, error);
    ContextFixture context(true);
    auto* arr = new Array(context.ast);
    arr->setName(QStringLiteral("ARR"));
    arr->setTypeCode(TypeCode::Device);
    arr->setElement(1, device(10003, nullptr));
    arr->setElement(2, device(33003, nullptr));
    arr->setLength(2);
    context.ast->addGlobalSymbol(arr);

    QVector<ExpressionList*> lists;
    QVector<QPointer<Device>> literals;
    for (const QString& group : groups) {
        auto* list = new ExpressionList(context.ast);
        for (const QString& element : group.split(' ')) {
            if (element == QLatin1String("NUM")) {
                // The number is appended bare, without a DeviceExpr around it. Its value, 33005,
                // lies among the numbers used for virtual devices, so the row is refused for the
                // kind of node and not for a missing virtual device.
                list->append(Nodes::num(33005));
                continue;
            }
            // For EMPTY neither branch below sets a device, so the designator enters the list
            // naming nothing.
            auto* designator = new DeviceExpr(context.ast);
            if (element == QLatin1String("ARR")) {
                designator->setDevice(Nodes::var(element, designator));
            } else if (element != QLatin1String("EMPTY")) {
                const QStringList parts = element.split(':');
                Device* literal = device(parts[0].toInt(), context.ast, parts[1].toInt(), parts[2].toInt());
                // Remembered through QPointer so that a device deleted by the builder would show
                // up as null at the end.
                literals.append(literal);
                designator->setDevice(literal);
            }
            list->append(designator);
        }
        lists.append(list);
    }
    // Counted after all the input nodes exist, so a difference after the call could only come from
    // makeCombineDevice().
    const int childrenBefore = context.ast->children().size();

    makeCombineDevice(lists);
    QCOMPARE(context.errors, error.isEmpty() ? QStringList() : QStringList{error});
    QStringList groupsStored;
    for (const DeviceCombineManager::Group& group : context.ast->deviceCombineManager()->groups()) {
        QStringList members;
        for (const DeviceAddress& a : group)
            members << QStringLiteral("%1:%2:%3").arg(a.device).arg(a.port).arg(a.system);
        groupsStored << members.join(' ');
    }
    QFETCH(QStringList, stored);
    QCOMPARE(groupsStored, stored);
    QCOMPARE(context.ast->children().size(), childrenBefore);
    for (const QPointer<Device>& literal : literals)
        QVERIFY2(literal, "the designators' devices stay");
}

// ---------------------------------------------------------------- functions and calls

void TestBuildersDecl::functionArgs_data()
{
    // A parameter accepts at most one specifier. The type -1 stands for a structure registered by
    // the test, and the declarator "1" stands for a constant number node.
    QTest::addColumn<QString>("specifiers");
    QTest::addColumn<QString>("declarator");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("kind");

    const QString none;
    QTest::newRow("untyped scalar") << ""
                                    << "a" << none << 10 << "Double";
    QTest::newRow("typed scalar") << "16"
                                  << "a" << none << 16 << "Double";
    QTest::newRow("device") << "18"
                            << "a" << none << 18 << "Device";
    // A parameter may leave out its array size, although a variable declared the same way would
    // need an initial value.
    QTest::newRow("untyped array") << ""
                                   << "a[]" << none << 14 << "Array";
    QTest::newRow("typed array") << "10"
                                 << "a[4]" << none << 10 << "Array";
    QTest::newRow("structure") << "-1"
                               << "a" << none << -1 << "StructType";
    // These two codes are refused for being two; the message differs from that of a variable
    // declaration with the same codes.
    QTest::newRow("two specifiers") << "10 12"
                                    << "a"
                                    << "[QObject]Wrong function argument type" << 0 << "";
    QTest::newRow("empty name") << ""
                                << ""
                                << "[QObject]Argument name cannot be empty" << 0 << "";
    QTest::newRow("constant") << ""
                              << "1"
                              << "[QObject]Wrong argument defination" << 0 << "";
}

// Making a parameter has two results: the FunctionArg that is returned, and a value of the
// parameter's name among the local symbols. A refused one must leave neither.
void TestBuildersDecl::functionArgs()
{
    QFETCH(QString, specifiers);
    QFETCH(QString, declarator);
    QFETCH(QString, error);
    QFETCH(int, type);
    ContextFixture context(true);
    int structure = 0;
    // Registers POINT with one member and puts its id in both the specifiers and the expected
    // type, as the id cannot be written in the table.
    if (specifiers == QLatin1String("-1") || type < 0) {
        auto* info = new CustomTypeInfo;
        info->setName(QStringLiteral("POINT"));
        auto* x = new TypeDecl;
        x->setName(QStringLiteral("X"));
        info->addMember(x);
        structure = context.ast->registerCustomType(info);
        specifiers = QString::number(structure);
        type = structure;
    }
    Expression* reference = declarator == QLatin1String("1")
                                ? static_cast<Expression*>(Nodes::num(1, context.ast))
                                : ::declarator(declarator, context.ast);

    FunctionArg* arg = makeFunctionArg(codes(specifiers), reference);
    if (!error.isEmpty()) {
        QCOMPARE(context.errors, QStringList{error});
        QVERIFY(!arg);
        QVERIFY(context.ast->localSymbols().isEmpty());
        return;
    }
    QCOMPARE(context.errors, QStringList());
    QVERIFY(arg);
    QCOMPARE(arg->typeCode(), type);
    // The parameter keeps the declarator expression it was given, whereas makeValueDeclaration()
    // uses its declarators up.
    QCOMPARE(arg->declarator(), reference);
    // The value must be found by name as soon as the parameter is made, because the statements of
    // the body are built before the function itself.
    QVERIFY(context.ast->isLocalScope());
    BasicType* value = context.ast->lookup(QStringLiteral("A"));
    QVERIFY(value);
    QFETCH(QString, kind);
    QCOMPARE(QString::fromLatin1(value->metaObject()->className()), kind);
    QCOMPARE(value->typeCode(), type);
    QCOMPARE(value->storage(), int(StorageClass::Volatile));
    QCOMPARE(value->scope(), int(Scope::StackVar));
    QVERIFY(!value->isConstant());
    // Nonzero only in the structure row. The cast is sound because the class name was compared
    // with StructType just above.
    if (structure)
        QVERIFY2(static_cast<StructType*>(value)->member(QStringLiteral("X")),
                 "a structure parameter has its members");

    // A second parameter of the same name.
    makeFunctionArg({}, ::declarator(QStringLiteral("a"), context.ast));
    // The tag is AST and not QObject, which shows that the clash is reported where the symbol is
    // added and not with the builder's own argument checks.
    QCOMPARE(context.errors, QStringList{tagged("AST", "Symbol [A] already defined in current scope")});
}

// Follows the order in which the parts of a definition become available: return type, parameters,
// variable declarations, body, and last the function that joins them. Parameters and variables are
// local symbols up to that last step and are gone after it.
void TestBuildersDecl::functionDefinition()
{
    ContextFixture context(true);
    // DEFINE_FUNCTION INTEGER F(INTEGER A, CHAR S[]) INTEGER B INTEGER C { X = 1 }
    ReturnType* returnType = makeReturnType({10});
    auto* parameters = new FunctionArgList(context.ast);
    parameters->append(makeFunctionArg({10}, declarator(QStringLiteral("a"), context.ast)));
    parameters->append(makeFunctionArg({14}, declarator(QStringLiteral("s[]"), context.ast)));
    QVERIFY(qobject_cast<Double*>(context.ast->lookup(QStringLiteral("A"))));
    auto* s = qobject_cast<Array*>(context.ast->lookup(QStringLiteral("S")));
    QVERIFY(s);
    QCOMPARE(s->typeCode(), int(TypeCode::Char));

    QVector<Statement*> declarations;
    for (const char* name : {"b", "c"}) {
        auto* definition = new BlockItemDefStatement(context.ast);
        // Besides recording the declaration in the statement, this adds the variable to the local
        // symbols; the lookup of B below relies on it.
        definition->defineItem({10}, Nodes::var(QString::fromLatin1(name)));
        declarations.append(definition);
    }
    // Gives the list b, null, c. The null stands for a declaration that produced no statement, and
    // makeFunction() has to step over it.
    declarations.insert(1, nullptr);
    QVERIFY(context.ast->lookup(QStringLiteral("B")));
    Statement* assignment = Nodes::assign(Nodes::var(QStringLiteral("x")), Nodes::num(1));
    CompoundStatement* body = Nodes::block({assignment}, context.ast);
    // Taken while the parameter's value still exists, so that its deletion by makeFunction() can
    // be seen.
    QPointer<QObject> parameterA = context.ast->lookup(QStringLiteral("A"));

    // The name is trimmed and put in upper case, so " f " becomes F.
    Function* function = makeFunction(returnType, QStringLiteral(" f "), parameters, declarations, body);
    QCOMPARE(context.errors, QStringList());
    QVERIFY(function);
    QCOMPARE(function->name(), QStringLiteral("F"));
    QCOMPARE(function->parameters(), parameters);
    QCOMPARE(function->returnType(), returnType);
    QCOMPARE(returnType->parent(), function);
    QCOMPARE(function->body(), body);
    const QVector<Statement*> statements = body->list()->statements();
    // The two real declarations are placed ahead of the body's own statement, in their written
    // order: b, c, then the assignment. With the null dropped, c moves from index 2 to index 1.
    QCOMPARE(statements.size(), 3);
    QCOMPARE(statements.at(0), declarations.at(0));
    QCOMPARE(statements.at(1), declarations.at(2));
    QCOMPARE(statements.at(2), assignment);
    QVERIFY2(context.ast->localSymbols().isEmpty(), "parameters and declarations leave with the definition");
    QVERIFY2(!parameterA, "the parameter values are deleted");

    // The grammar then registers it and leaves the scope; the function is written as a user one.
    context.ast->addFunction(function);
    // Functions are stored in upper case but found in any case.
    QCOMPARE(context.ast->findFunction(QStringLiteral("f")), function);
}

// Covers a definition without a usable name and definitions without a body, with attention to who
// owns the pieces that are left over.
void TestBuildersDecl::functionRefused()
{
    ContextFixture context(true);
    ReturnType* returnType = makeReturnType({14});
    // A name of blanks is trimmed first and so counts as empty.
    QVERIFY(!makeFunction(returnType, QStringLiteral("  "), nullptr, {}, nullptr));
    QCOMPARE(context.errors, QStringList{tagged("QObject", "Function name is empty")});
    // Owned by the context, so it goes with it.
    QVERIFY2(returnType->parent() == static_cast<NodeOwner*>(context.ast),
             "a refused function's return type is not lost");

    // Without a body the declarations are dropped; the block variables still go.
    context.errors.clear();
    auto* definition = new BlockItemDefStatement(context.ast);
    definition->defineItem({10}, Nodes::var(QStringLiteral("b")));
    Function* function = makeFunction(nullptr, QStringLiteral("g"), nullptr, {definition}, nullptr);
    QVERIFY(function);
    // A missing body or return type is no error; the function simply has none.
    QVERIFY(!function->body());
    QVERIFY(!function->returnType());
    QVERIFY(context.ast->localSymbols().isEmpty());

    // The event records are the context's; a definition never deletes them.
    QPointer<DataEvent> record = context.ast->dataEventData();
    // Puts the record among the local symbols, the place from which makeFunction() deletes
    // parameter values. The record must be taken off that list without being deleted.
    context.ast->addLocalSymbol(record);
    makeFunction(nullptr, QStringLiteral("h"), nullptr, {}, nullptr);
    QVERIFY(record);
    QVERIFY(context.ast->localSymbols().isEmpty());
    QCOMPARE(context.errors, QStringList());
}

void TestBuildersDecl::returnTypes_data()
{
    // Besides plain types, the rows cover array types with one or more sizes. Where a later size
    // is refused, the dimensions column lists the sizes accepted before it.
    QTest::addColumn<QString>("specifiers");
    QTest::addColumn<QStringList>("sizes"); // "-" no array, "" unsized, "'A'" text, else a number
    QTest::addColumn<QString>("error");
    QTest::addColumn<QVector<int>>("dimensions");

    const QString none;
    QTest::newRow("integer") << "10" << QStringList{"-"} << none << QVector<int>();
    QTest::newRow("device") << "18" << QStringList{"-"} << none << QVector<int>();
    QTest::newRow("persistent integer")
        << "102 10" << QStringList{"-"} << "[QObject]Wrong function return type" << QVector<int>();
    // Constant and storage codes are refused for a return type, alone or beside a type, although
    // variable declarations accept them.
    QTest::newRow("constant") << "0" << QStringList{"-"} << "[QObject]Wrong function return type"
                              << QVector<int>();
    QTest::newRow("storage alone") << "100" << QStringList{"-"} << "[QObject]Wrong function return type"
                                   << QVector<int>();
    QTest::newRow("structure") << "200" << QStringList{"-"} << "[QObject]Wrong function return type"
                               << QVector<int>();
    QTest::newRow("char[10]") << "14" << QStringList{"10"} << none << QVector<int>{10};
    // A dimension without a size is recorded as 0.
    QTest::newRow("char[]") << "14" << QStringList{""} << none << QVector<int>{0};
    QTest::newRow("char[10][]") << "14" << QStringList{"10", ""} << none << QVector<int>{10, 0};
    QTest::newRow("char[2][3][4]") << "14" << QStringList{"2", "3", "4"} << none << QVector<int>{2, 3, 4};
    // A size has to be a whole number; 2.5 is refused and not rounded.
    QTest::newRow("char[2.5]") << "14" << QStringList{"2.5"}
                               << "[QObject]Wrong array index in function return type" << QVector<int>();
    // A text as the first size is reported as a wrong return type, while the same text as a later
    // size is reported as a wrong array index.
    QTest::newRow("char['A']") << "14" << QStringList{"'A'"} << "[QObject]Wrong function return type"
                               << QVector<int>();
    // The first size was already accepted, so the type survives with the single dimension 1 and
    // only the bad size is left out.
    QTest::newRow("char[1]['A']") << "14" << QStringList{"1", "'A'"}
                                  << "[QObject]Wrong array index in function return type" << QVector<int>{1};
    QTest::newRow("char[1][2.5]") << "14" << QStringList{"1", "2.5"}
                                  << "[QObject]Wrong array index in function return type" << QVector<int>{1};
    QTest::newRow("negative size") << "14" << QStringList{"-1"}
                                   << "[QObject]Wrong array index in function return type" << QVector<int>();
    // 1e12 is a whole number but does not fit an int, so it has to be refused before it is
    // converted.
    QTest::newRow("size beyond int") << "14" << QStringList{"1e12"}
                                     << "[QObject]Wrong array index in function return type"
                                     << QVector<int>();
    QTest::newRow("long array") << "10 12" << QStringList{"3"} << "[QObject]Wrong function return type"
                                << QVector<int>();
}

// Plain types go through makeReturnType(). Array types start with makeArrayReturnType() for the
// first size and grow by one addDimension() call for each further size.
void TestBuildersDecl::returnTypes()
{
    QFETCH(QString, specifiers);
    QFETCH(QStringList, sizes);
    QFETCH(QString, error);
    QFETCH(QVector<int>, dimensions);
    ContextFixture context(true);
    // Reads the notation of the sizes column: nothing becomes a null expression, 'A' a text
    // without its quotes, and anything else a number.
    auto size = [&](const QString& text) -> Expression* {
        if (text.isEmpty())
            return nullptr;
        if (text.startsWith('\''))
            return Nodes::text(text.mid(1, text.size() - 2), context.ast);
        return Nodes::num(text.toDouble(), context.ast);
    };

    std::unique_ptr<ReturnType> type;
    if (sizes.first() == QLatin1String("-")) {
        type.reset(makeReturnType(codes(specifiers)));
    } else {
        type.reset(makeArrayReturnType(codes(specifiers), size(sizes.first())));
        // The test on type ends the loop when the first size was already refused, because there is
        // then no object to add a dimension to.
        for (int i = 1; i < sizes.size() && type; ++i)
            addDimension(type.get(), size(sizes.at(i)));
    }
    QCOMPARE(context.errors, error.isEmpty() ? QStringList() : QStringList{error});
    // An error does not always mean null: only a refusal before the first dimension does. Rows
    // such as char[1]['A'] have an error and still go on to the checks below.
    if (!type) {
        QVERIFY(!error.isEmpty());
        QVERIFY(dimensions.isEmpty());
        return;
    }
    QCOMPARE(type->typeCode(), codes(specifiers).first());
    QCOMPARE(type->dimensions(), dimensions);
    // Without a parent the type belongs to its holder, here the smart pointer. In
    // functionDefinition() the function becomes its parent.
    QVERIFY2(!type->parent(), "a return type waits for its function");
}

// The parser reads one token ahead, so the context of the next section may already be on the stack
// when the routine before it is completed. The test recreates that state and checks that
// makeCallRoutine() ends its own context only.
void TestBuildersDecl::callRoutines()
{
    ContextFixture context(true);
    // DEFINE_CALL 'go'(A) { } read with DEFINE_FUNCTION as the look-ahead.
    ParseContext::push(ParseContext::CallRoutineBody);
    auto* parameters = new FunctionArgList(context.ast);
    parameters->append(makeFunctionArg({}, declarator(QStringLiteral("a"), context.ast)));
    ParseContext::push(ParseContext::FunctionBody);
    CompoundStatement* body = Nodes::block({}, context.ast);

    // Registers the routine with the AST itself and leaves the local scope, so there is no result
    // to catch; the test finds the routine by name.
    makeCallRoutine(QStringLiteral(" go "), parameters, body);
    QCOMPARE(context.errors, QStringList());
    CallRoutine* routine = context.ast->findCallRoutine(QStringLiteral("GO"));
    QVERIFY(routine);
    QCOMPARE(routine->name(), QStringLiteral("GO"));
    QCOMPARE(routine->parameters(), parameters);
    QCOMPARE(routine->body(), body);
    QCOMPARE(routine->parent(), context.ast);
    QVERIFY(!context.ast->isLocalScope());
    QVERIFY(context.ast->localSymbols().isEmpty());
    // CallRoutineBody was pushed first and lies below FunctionBody. Removing the top entry would
    // have taken the wrong one, so the builder has to remove its own from underneath.
    QCOMPARE(ParseContext::stack(), (std::deque<int>{ParseContext::FunctionBody}));

    // Without parentheses, then twice the same name.
    makeCallRoutine(QStringLiteral("stop"), nullptr, Nodes::block({}, context.ast));
    QVERIFY(context.ast->findCallRoutine(QStringLiteral("STOP")));
    QVERIFY(!context.ast->findCallRoutine(QStringLiteral("STOP"))->parameters());
    // "Stop" and "stop" are the same routine because names are compared in upper case.
    makeCallRoutine(QStringLiteral("Stop"), nullptr, nullptr);
    QCOMPARE(context.errors, QStringList{tagged("QObject", "Call STOP is already defined")});

    context.errors.clear();
    makeCallRoutine(QString(), nullptr, nullptr);
    QCOMPARE(context.errors, QStringList{tagged("QObject", "Call routine name is empty")});
    // GO and STOP remain; neither the duplicate nor the routine without a name was added.
    QCOMPARE(context.ast->callRoutines().size(), 2);
}

// Building a call does not look up its target, so undefined names are accepted. Each call leaves a
// record with its name and line in one of two lists, one for functions and one for call routines.
void TestBuildersDecl::callExpressions()
{
    ContextFixture context(true);
    ExpressionList* arguments = Nodes::exprList({Nodes::num(1)}, context.ast);
    yylineno = 12;
    FuncCallExpression* call = makeFuncCallExpression(QStringLiteral(" Foo "), arguments);
    QVERIFY(call);
    QCOMPARE(call->name(), QStringLiteral("FOO"));
    QCOMPARE(call->arguments(), arguments);
    yylineno = 13;
    CallExpression* routine = makeCallExpression(QStringLiteral("Go"), nullptr);
    QVERIFY(routine);
    QCOMPARE(routine->name(), QStringLiteral("GO"));
    QVERIFY(!routine->arguments());
    QCOMPARE(context.errors, QStringList());

    const QVector<AST::CallRecord> functions = context.ast->functionCallRecords();
    QCOMPARE(functions.size(), 1);
    // The record keeps the name as it was written, blanks and case included, while the expression
    // holds the cleaned form FOO.
    QCOMPARE(functions.first().name, QStringLiteral(" Foo "));
    QCOMPARE(functions.first().line, 12);
    QCOMPARE(functions.first().file, QString());
    const QVector<AST::CallRecord> calls = context.ast->callRoutineRecords();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().name, QStringLiteral("Go"));
    QCOMPARE(calls.first().line, 13);

    QVERIFY(!makeFuncCallExpression(QString(), nullptr));
    QVERIFY(!makeCallExpression(QStringLiteral(""), nullptr));
    QCOMPARE(context.errors, (QStringList{tagged("QObject", "Function name is invalid"),
                                          tagged("QObject", "Call name is invalid")}));
    // A call refused for its empty name must not leave a record behind.
    QCOMPARE(context.ast->functionCallRecords().size(), 1);
    QCOMPARE(context.ast->callRoutineRecords().size(), 1);
    // yylineno is shared by the whole process, so the scanner is reset before other tests run.
    resetScanner();
}

// ---------------------------------------------------------------- event handlers

void TestBuildersDecl::holdTime_data()
{
    // The smallest time accepted is 1; zero and negative values are refused.
    QTest::addColumn<int>("tenths");
    QTest::addColumn<bool>("refused");
    QTest::newRow("zero") << 0 << true;
    QTest::newRow("negative") << -5 << true;
    QTest::newRow("one") << 1 << false;
    QTest::newRow("five") << 5 << false;
}

void TestBuildersDecl::holdTime()
{
    QFETCH(int, tenths);
    QFETCH(bool, refused);
    ContextFixture context(true);
    auto* hold = new HoldSubEventHandler(context.ast);
    // The starting value 7 appears in no row, so finding it afterwards proves that a refused time
    // left the handler as it was.
    hold->setHoldTime(7);
    setHoldTime(hold, tenths);
    QCOMPARE(context.errors,
             refused ? QStringList{tagged("HoldSubEventHandler", "Wrong hold time")} : QStringList());
    QCOMPARE(hold->holdTime(), refused ? 7 : tenths);
}

// Pairs each handler kind with the name of the event record that is visible inside such a handler.
void TestBuildersDecl::handlerScopes_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("record");
    QTest::newRow("data") << 50 << "DATA";
    QTest::newRow("button") << 51 << "BUTTON";
    QTest::newRow("level") << 52 << "LEVEL";
    QTest::newRow("timeline") << 53 << "TIMELINE";
}

// Closing a handler's scope takes that kind's record out of the local symbols without deleting it,
// and leaves the other symbols in place.
void TestBuildersDecl::handlerScopes()
{
    QFETCH(int, kind);
    QFETCH(QString, record);
    ContextFixture context(true);
    // What the scanner does at the event keyword.
    BasicType* records[] = {context.ast->dataEventData(), context.ast->buttonEventData(),
                            context.ast->levelEventType(), context.ast->timelineEventType()};
    // The kinds 50 to 53 follow the order of the array above, so level, 52, picks index 2.
    QPointer<BasicType> kept = records[kind - 50];
    QCOMPARE(kept->name(), record);
    context.ast->enterLocalScope();
    context.ast->addLocalSymbol(kept);
    // A second local symbol, which shows that closing removes the record alone.
    auto* other = new Double(context.ast);
    other->setName(QStringLiteral("OTHER"));
    context.ast->addLocalSymbol(other);

    EventHandler* handler = createEventHandler(kind, context.ast);
    addDataEventHandler(context.ast, handler);
    closeHandlerScope(handler);
    QVERIFY(!context.ast->isLocalScope());
    QVERIFY(!context.ast->findLocal(record));
    QVERIFY2(kept, "the record stays with the context");
    // Still found although the scope has been left: leaving a scope does not by itself clear the
    // local symbols.
    QVERIFY(context.ast->findLocal(QStringLiteral("OTHER")));
    QCOMPARE(context.errors, QStringList());

    // Null closes nothing.
    context.ast->enterLocalScope();
    closeHandlerScope(nullptr);
    QVERIFY(context.ast->isLocalScope());
}

// Handlers are kept in the order they were added, whichever way they were passed in.
void TestBuildersDecl::handlerRegistration()
{
    ContextFixture context(true);
    auto* data = new DataEventHandler(context.ast);
    // Made without a parent on purpose; registration has to make it a child of the AST.
    auto* button = new ButtonEventHandler(nullptr);
    auto* level = new LevelEventHandler(context.ast);
    addDataEventHandler(context.ast, data);
    // With neither an AST nor a handler the call adds nothing, which the list of three handlers
    // below confirms.
    addDataEventHandler(nullptr, nullptr);
    addDataEventHandler(context.ast, button);
    // Without an AST argument the handler must still reach the fixture's AST.
    addDataEventHandler(nullptr, level);
    QCOMPARE(context.ast->eventHandlers(), (QVector<EventHandler*>{data, button, level}));
    QCOMPARE(button->parent(), context.ast);
}

// ---------------------------------------------------------------- exclusive groups

void TestBuildersDecl::exclusiveGroups_data()
{
    // Kind 50 is a range kept as its two ends and kind 51 a list of single channels. A lone range
    // stays a range; as soon as a group has more than one member, its ranges are spread out into
    // channels.
    QTest::addColumn<QString>("members");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QVector<int>>("channels"); // a range: first and last

    // A member is a channel reference, two joined by ".." (a range) or several joined by "+" (a
    // channel list of several items, which the grammar never makes). A reference is DEVICE:CHANNEL; the
    // devices are D (10001:1:0), E (10002:1:0), DD (D a second time, another object) and DE
    // (a DEVICE array of D and E); a channel is a number, CH (an array of 5 and 6) or NONE
    // (an empty array).
    const QString none;
    QTest::newRow("range") << "D:1..D:4" << none << 50 << QVector<int>{1, 4};
    // The ends are put in ascending order, so 4..1 is stored as 1 and 4.
    QTest::newRow("range reversed") << "D:4..D:1" << none << 50 << QVector<int>{1, 4};
    QTest::newRow("range same device object apart") << "D:2..DD:3" << none << 50 << QVector<int>{2, 3};
    // A lone range is stored by its ends, so its width does not matter. The same range inside a
    // group would have to be spread out and is refused further down.
    QTest::newRow("wide lone range") << "D:1..D:2000000000" << none << 50 << QVector<int>{1, 2000000000};
    QTest::newRow("one channel") << "D:3" << none << 51 << QVector<int>{3};
    QTest::newRow("sorted list") << "D:1,D:3,D:2" << none << 51 << QVector<int>{1, 2, 3};
    QTest::newRow("range and channel") << "D:1..D:3,D:7" << none << 51 << QVector<int>{1, 2, 3, 7};
    // The range 3..1 becomes 1, 2, 3 and the channel 9 is added; the whole list is sorted
    // regardless of the order of the members.
    QTest::newRow("channel and range") << "D:9,D:3..D:1" << none << 51 << QVector<int>{1, 2, 3, 9};
    // Sorting does not remove repeats, so the list can hold a channel twice.
    QTest::newRow("duplicates kept") << "D:1,D:1" << none << 51 << QVector<int>{1, 1};
    // An array of channels is spread out when it comes after the first item of a channel list, so
    // 1 + CH gives 1, 5, 6. As the first item it is refused, as the next row shows.
    QTest::newRow("channel array later in list") << "D:1+D:CH" << none << 51 << QVector<int>{1, 5, 6};
    QTest::newRow("channel array member") << "D:1,D:CH"
                                          << "Cannot create exclusive" << 0 << QVector<int>();
    QTest::newRow("list in group") << "D:9,D:1+D:CH" << none << 51 << QVector<int>{1, 5, 6, 9};
    // An array without elements gives no channel, and in a later item that is an error instead of
    // being skipped.
    QTest::newRow("no channel later in list") << "D:1+D:NONE"
                                              << "Invalid button defination" << 0 << QVector<int>();
    QTest::newRow("no channel later in group") << "D:2,D:1+D:NONE"
                                               << "Invalid button defination" << 0 << QVector<int>();
    QTest::newRow("list on two devices")
        << "D:1+E:2"
        << "Cannot create exlusive condition when device is not same" << 0 << QVector<int>();
    QTest::newRow("list on two devices in group")
        << "D:1,D:3+E:4"
        << "Cannot create exlusive condition when device is not same" << 0 << QVector<int>();
    // DE covers two devices. An item that is not tied to a single device is refused, even though
    // one of the two is the group's own.
    QTest::newRow("later item on two devices") << "D:1+DE:2"
                                               << "Cannot create exclusive" << 0 << QVector<int>();
    QTest::newRow("channels on two devices")
        << "D:1,E:2"
        << "Cannot create exlusive condition when device is not same" << 0 << QVector<int>();
    // The wording for differing devices changes with the place: a lone range, a range that opens a
    // group and a later member each have their own text. The rows must match those texts letter
    // for letter.
    QTest::newRow("range on two devices")
        << "D:1..E:3"
        << "Cannot create exclusive condition when device is not same" << 0 << QVector<int>();
    QTest::newRow("range on two devices in group")
        << "D:1..E:3,D:5"
        << "Cannot create exclusive conditon when device is not same" << 0 << QVector<int>();
    // The range agrees with itself, both ends being on E, but not with the device that the first
    // member set for the group.
    QTest::newRow("range on another device in group")
        << "D:1,E:2..E:3"
        << "Cannot create exlusive condition when device is not same" << 0 << QVector<int>();
    QTest::newRow("channel after range elsewhere")
        << "E:2..E:3,D:1"
        << "Cannot create exlusive condition when device is not same" << 0 << QVector<int>();
    QTest::newRow("range end on two devices") << "DE:1..D:3"
                                              << "Cannot create exclusive condition" << 0 << QVector<int>();
    QTest::newRow("range end on two devices in group")
        << "D:1,D:2..DE:3"
        << "Cannot create exclusive condition" << 0 << QVector<int>();
    // Each end of a range must name exactly one channel, and CH names both 5 and 6.
    QTest::newRow("range end with two channels") << "D:CH..D:9"
                                                 << "Cannot create range exclusive" << 0 << QVector<int>();
    QTest::newRow("range end with two channels in group")
        << "D:1,D:CH..D:9"
        << "Cannot create range exclusive" << 0 << QVector<int>();
    QTest::newRow("first channel array") << "D:CH"
                                         << "Cannot create exclusive" << 0 << QVector<int>();
    QTest::newRow("channel on two devices") << "DE:1"
                                            << "Cannot create exclusive" << 0 << QVector<int>();
    QTest::newRow("no channel first") << "D:NONE"
                                      << "Cannot create exclusive" << 0 << QVector<int>();
    // The channel does not fit an int. A single channel, an end of a lone range and an end of a
    // range within a group are checked separately; the lone range has a message of its own.
    QTest::newRow("channel beyond int") << "D:1e12"
                                        << "Invalid button channel code" << 0 << QVector<int>();
    QTest::newRow("range end beyond int") << "D:1e12..D:3"
                                          << "Exclusive condition is not valid" << 0 << QVector<int>();
    QTest::newRow("range end beyond int in group") << "D:1,D:1e12..D:3"
                                                   << "Invalid button channel code" << 0 << QVector<int>();
    QTest::newRow("range too wide in group") << "D:1..D:2000000000,D:1"
                                             << "Too many channels in exclusive group" << 0 << QVector<int>();
    // 65535 channels from the range and one more make 65536, the largest group accepted. The empty
    // channels column tells the test to check the size and order instead of listing them all.
    QTest::newRow("widest range in group") << "D:1..D:65535,D:65536" << none << 51 << QVector<int>();
    // One channel more, 65536 + 1 = 65537, goes over the limit.
    QTest::newRow("one over in group") << "D:1..D:65536,D:65537"
                                       << "Too many channels in exclusive group" << 0 << QVector<int>();
    QTest::newRow("range lacks an end") << "D:1.."
                                        << "Button list is not valid" << 0 << QVector<int>();
    QTest::newRow("empty channel list") << "[]"
                                        << "Button list is not valid" << 0 << QVector<int>();
    QTest::newRow("empty channel list in group") << "D:1,[]"
                                                 << "Button list is not valid" << 0 << QVector<int>();
}

// Turns the short notation of a row into button lists, builds the group, and checks its contents
// and the ownership of what was made.
void TestBuildersDecl::exclusiveGroups()
{
    QFETCH(QString, members);
    QFETCH(QString, error);
    QFETCH(int, kind);
    QFETCH(QVector<int>, channels);
    ContextFixture context(true);
    AST* ast = context.ast;
    auto* pair = new Array(ast);
    // Holds the addresses of D and E, so a reference to DE always names two devices.
    pair->setName(QStringLiteral("DE"));
    pair->setTypeCode(TypeCode::Device);
    pair->setElement(1, device(10001, nullptr));
    pair->setElement(2, device(10002, nullptr));
    pair->setLength(2);
    ast->addGlobalSymbol(pair);
    auto* chs = new Array(ast);
    chs->setName(QStringLiteral("CH"));
    chs->setElement(1, new Double(TypeCode::Integer, 5));
    chs->setElement(2, new Double(TypeCode::Integer, 6));
    chs->setLength(2);
    ast->addGlobalSymbol(chs);
    // Left without elements, so a reference to NONE names a valid array that yields no channel.
    auto* empty = new Array(ast);
    empty->setName(QStringLiteral("NONE"));
    ast->addGlobalSymbol(empty);

    // Builds the node for one DEVICE:CHANNEL text. An empty text gives null, which is how "D:1.."
    // ends up with a range that lacks its second end.
    auto reference = [&](const QString& text) -> ButtonExpression* {
        if (text.isEmpty())
            return nullptr;
        const QString name = text.section(':', 0, 0);
        const QString channel = text.section(':', 1);
        auto* e = new ButtonExpression(ast);
        if (name == QLatin1String("DE"))
            e->addItem(Nodes::var(name));
        else
            e->addItem(device(name == QLatin1String("E") ? 10002 : 10001, nullptr));
        // A channel that reads as a number becomes a number node and anything else a variable such
        // as CH. It is read as a double so that 1e12 arrives at the builder as a number too large
        // for an int.
        bool number = false;
        const double value = channel.toDouble(&number);
        e->addItem(number ? static_cast<Expression*>(Nodes::num(value)) : Nodes::var(channel));
        return e;
    };
    QVector<ButtonList*> list;
    for (const QString& member : members.split(',')) {
        // Ranges are recognized first; the rest are channel lists, with + between their items.
        if (member.contains(QLatin1String(".."))) {
            auto* range = new RangeButtonList(ast);
            range->setFrom(reference(member.section(QLatin1String(".."), 0, 0)));
            range->setTo(reference(member.section(QLatin1String(".."), 1)));
            list.append(range);
        } else {
            auto* items = new ButtonsList(ast);
            // For [] nothing is appended, which leaves a list that exists but is empty.
            if (member != QLatin1String("[]")) {
                for (const QString& item : member.split('+'))
                    items->append(reference(item));
            }
            list.append(items);
        }
    }
    // Counted after the input is complete, so what follows measures the builder alone: unchanged
    // after a refusal, and one more, the group itself, after a success.
    const int childrenBefore = ast->children().size();

    Exclusive* group = buildExclusive(list);
    if (!error.isEmpty()) {
        QCOMPARE(context.errors, QStringList{tagged("QObject", error)});
        QVERIFY(!group);
        QCOMPARE(ast->children().size(), childrenBefore);
        return;
    }
    QCOMPARE(context.errors, QStringList());
    QVERIFY(group);
    QCOMPARE(group->parent(), ast);
    QCOMPARE(ast->children().size(), childrenBefore + 1);
    QCOMPARE(group->kind(), kind);
    QVERIFY(group->device());
    QCOMPARE(addressText(group->device()), QStringLiteral("10001:1:0"));
    // The group has its own device as a child, so it does not depend on the devices inside the
    // button expressions.
    QCOMPARE(group->device()->parent(), group);
    if (auto* range = qobject_cast<RangeExclusive*>(group)) {
        QCOMPARE((QVector<int>{range->first(), range->last()}), channels);
    } else {
        const QVector<int> stored = static_cast<ButtonsExclusive*>(group)->channels();
        // Only the row at the size limit leaves the channels empty on success; it checks for 65536
        // channels in ascending order.
        if (channels.isEmpty()) {
            QCOMPARE(stored.size(), 65536);
            QVERIFY(std::is_sorted(stored.cbegin(), stored.cend()));
        } else {
            QCOMPARE(stored, channels);
        }
    }
}

// Separates the inputs that quietly give no group from those that are reported, using null members
// and plain ButtonList objects that are neither a range nor a channel list.
void TestBuildersDecl::exclusiveNullAndOtherMembers()
{
    ContextFixture context(true);
    // Makes a one-channel list with a null item at its end, which the builder has to pass over.
    auto channel = [&](int number) {
        auto* e = new ButtonExpression(context.ast);
        e->addItem(device(10001, nullptr));
        e->addItem(Nodes::num(number));
        auto* list = new ButtonsList(context.ast);
        list->append(e);
        list->append(nullptr);
        return list;
    };
    const QString wrong = tagged("QObject", "Wrong exclusive defination");

    // An empty group and a single member of another kind both give null without a message.
    QVERIFY(!buildExclusive({}));
    QVERIFY(!buildExclusive({new ButtonList(context.ast)}));
    QCOMPARE(context.errors, QStringList());

    // A null member is reported, whether it stands alone or after a good one.
    QVERIFY(!buildExclusive({nullptr}));
    QCOMPARE(context.errors, QStringList{wrong});
    context.errors.clear();
    QVERIFY(!buildExclusive({channel(1), nullptr}));
    QCOMPARE(context.errors, QStringList{wrong});
    context.errors.clear();
    // Two members of another kind are reported, although one alone is not: with several members, a
    // group in which no channel is found counts as an error.
    QVERIFY(!buildExclusive({new ButtonList(context.ast), new ButtonList(context.ast)}));
    QCOMPARE(context.errors, QStringList{wrong});
    context.errors.clear();

    // Other members in a larger group are skipped.
    auto* group = qobject_cast<ButtonsExclusive*>(buildExclusive({new ButtonList(context.ast), channel(4)}));
    QVERIFY(group);
    // Channel 4 alone remains: the plain member before it and the null inside its own list were
    // both passed over.
    QCOMPARE(group->channels(), QVector<int>{4});
    QCOMPARE(context.errors, QStringList());
}

// ---------------------------------------------------------------- the program object

void TestBuildersDecl::compiledProgramRoundTrip()
{
    // Only these bytes leave the first block. The context that compiled the program is destroyed
    // before anything is read, so the loaded program cannot lean on its objects.
    QByteArray bytes;
    {
        ContextFixture context(true);
        AST* ast = context.ast;
        // DEFINE_VARIABLE zeta, alpha[] = 'ab'   DEFINE_COMBINE (10001:1:0, 33001:1:0)
        std::unique_ptr<QVector<BasicType*>> values(
            makeValueDeclaration({}, {{declarator(QStringLiteral("zeta"), ast), nullptr},
                                      {declarator(QStringLiteral("alpha[]"), ast), charArray("ab", ast)}}));
        // Added in the order zeta, alpha, so that the sorted order in the saved program can be
        // told apart from the order of adding.
        for (BasicType* value : *values)
            ast->addGlobalSymbol(value);
        // DEFINE_TYPE STRUCT PT { INTEGER X  CHAR N[4] }   DEFINE_VARIABLE PT P, DEVCHAN DC
        auto* type = new CustomTypeInfo(ast);
        type->setName(QStringLiteral("PT"));
        type->addMember(makeCustomTypeDeclaration(TypeCode::Integer, declarator(QStringLiteral("x"), ast)));
        type->addMember(makeCustomTypeDeclaration(TypeCode::Char, declarator(QStringLiteral("n[4]"), ast)));
        const int pt = ast->registerCustomType(type);
        // DEVCHAN is already known to the context without being registered here. It is not counted
        // among the saved types, where only PT appears.
        const int devchan = ast->customTypeId(QStringLiteral("DEVCHAN"));
        QVERIFY(devchan >= int(TypeCode::FirstCustom));
        for (const auto& declaration :
             {qMakePair(pt, QStringLiteral("p")), qMakePair(devchan, QStringLiteral("dc"))}) {
            std::unique_ptr<QVector<BasicType*>> structures(
                makeValueDeclaration({declaration.first}, {{declarator(declaration.second, ast), nullptr}}));
            QCOMPARE(structures->size(), 1);
            // The AST takes in the structure itself; the smart pointer frees only the vector
            // around it.
            ast->addGlobalSymbol(structures->first());
        }
        auto* combine = new ExpressionList(ast);
        // The virtual device 33001 is written second on purpose, so that the loaded group shows
        // whether the changed order was saved.
        for (int number : {10001, 33001}) {
            auto* designator = new DeviceExpr(ast);
            designator->setDevice(device(number, ast));
            combine->append(designator);
        }
        makeCombineDevice({combine});
        // DEFINE_MUTUALLY_EXCLUSIVE ([10001, 1] .. [10001, 3], [10001, 8])
        auto reference = [&](int channel) {
            auto* e = new ButtonExpression(ast);
            e->addItem(device(10001, nullptr));
            e->addItem(Nodes::num(channel));
            return e;
        };
        // The range 1..3 together with the single channel 8 is stored as the list 1, 2, 3, 8.
        auto* range = new RangeButtonList(ast);
        range->setFrom(reference(1));
        range->setTo(reference(3));
        auto* single = new ButtonsList(ast);
        single->append(reference(8));
        ast->addExclusive(buildExclusive({range, single}));
        // DEFINE_FUNCTION CHAR[4] F(A) { }   DEFINE_CALL 'GO' { }   and a handler
        auto* parameters = new FunctionArgList(ast);
        parameters->append(makeFunctionArg({}, declarator(QStringLiteral("a"), ast)));
        ast->addFunction(makeFunction(makeArrayReturnType({14}, Nodes::num(4, ast)), QStringLiteral("f"),
                                      parameters, {}, Nodes::block({}, ast)));
        // makeFunction() clears the local symbols but leaves the scope open for the grammar to
        // close, so the test closes it here. makeCallRoutine() below closes its scope itself.
        ast->leaveLocalScope();
        makeCallRoutine(QStringLiteral("go"), nullptr, Nodes::block({}, ast));
        auto* hold = new HoldSubEventHandler(ast);
        setHoldTime(hold, 5);
        auto* handler = new ButtonEventHandler(ast);
        handler->setSubHandlers({hold});
        addDataEventHandler(ast, handler);
        QCOMPARE(context.errors, QStringList());

        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QDataStream out(&buffer);
        // Qt's encoding of strings and containers depends on the stream version, so the writer and
        // both readers must be set to the same one.
        out.setVersion(QDataStream::Qt_5_4);
        ast->save(out);
    }

    // The blocks ahead of the groups, read by hand. Reading the structure value needs its type
    // in a context, under the id the program object gives it.
    {
        ContextFixture reader(false);
        QDataStream in(bytes);
        in.setVersion(QDataStream::Qt_5_4);
        // The stream begins with the magic number, the format version, the program name and the
        // number of types; then come each type's id and definition, the number of globals and the
        // globals themselves. The reads must follow exactly this order, as nothing in the stream
        // marks where a field starts.
        qint32 magic = 0, version = 0, types = 0, globals = 0;
        QString name;
        in >> magic >> version >> name >> types;
        QCOMPARE(magic, qint32(AST::Magic));
        QCOMPARE(version, qint32(AST::Version));
        QVERIFY2(name.isNull(), "a program without a name writes a null name");
        QCOMPARE(types, 1);
        qint32 typeId = 0;
        in >> typeId;
        auto* written = new CustomTypeInfo(reader.ast);
        written->read(in);
        QCOMPARE(written->name(), QStringLiteral("PT"));
        QCOMPARE(written->memberCount(), 2);
        QCOMPARE(written->member(1)->dimensions(), QList<int>{4});
        // Registering the type in the new context must give the id stored in the program, because
        // the structure value P, read next, refers to its type by that id.
        QCOMPARE(reader.ast->registerCustomType(written), typeId);
        in >> globals;
        // The four are zeta, alpha, P and DC.
        QCOMPARE(globals, 4);
        QStringList order;
        for (int i = 0; i < globals; ++i) {
            // Read without a parent, so the smart pointer is the only owner and frees each value
            // at the end of the pass.
            std::unique_ptr<BasicType> value(readValue(in, nullptr));
            QVERIFY(value);
            order << value->name();
        }
        // Globals are written sorted by name and not in the order they were added.
        QCOMPARE(order, (QStringList{"ALPHA", "DC", "P", "ZETA"}));
        QCOMPARE(reader.errors, QStringList());
    }

    // The second reading starts again at the first byte, in a context that has not seen PT, and
    // leaves the whole job to load().
    ContextFixture runtime(false);

    QDataStream reader(bytes);
    reader.setVersion(QDataStream::Qt_5_4);
    runtime.ast->load(reader);
    QCOMPARE(runtime.errors, QStringList());
    auto* alpha = qobject_cast<Array*>(runtime.ast->findGlobal(QStringLiteral("ALPHA")));
    QVERIFY(alpha);
    QCOMPARE(valueToBytes(alpha), QByteArray("ab"));
    QVERIFY(qobject_cast<Double*>(runtime.ast->findGlobal(QStringLiteral("ZETA"))));
    auto* p = qobject_cast<StructType*>(runtime.ast->findGlobal(QStringLiteral("P")));
    QVERIFY(p);
    // PT's id is two above the first custom id, which leaves two lower custom ids for types the
    // context already has.
    QCOMPARE(p->typeCode(), int(TypeCode::FirstCustom) + 2);
    QVERIFY(qobject_cast<Array*>(p->member(QStringLiteral("N"))));
    // The value comes back as a DevChan object, so loading restores its class as well as its
    // contents.
    QVERIFY(qobject_cast<DevChan*>(runtime.ast->findGlobal(QStringLiteral("DC"))));
    QCOMPARE(runtime.ast->exclusiveGroups().size(), 1);
    auto* group = qobject_cast<ButtonsExclusive*>(runtime.ast->exclusiveGroups().first());
    QVERIFY(group);
    // The range was spread out when the group was built, so the program stores the plain channel
    // list.
    QCOMPARE(group->channels(), (QVector<int>{1, 2, 3, 8}));
    QVERIFY(group->device());
    QCOMPARE(addressText(group->device()), QStringLiteral("10001:1:0"));
    Function* f = runtime.ast->findFunction(QStringLiteral("F"));
    QVERIFY(f && f->returnType());
    QCOMPARE(f->returnType()->dimensions(), QVector<int>{4});
    QCOMPARE(f->parameters()->size(), 1);
    QVERIFY(runtime.ast->findCallRoutine(QStringLiteral("GO")));
    QCOMPARE(runtime.ast->eventHandlers().size(), 1);
    // value(0) returns a null pointer for an empty list, where at(0) would stop the whole test
    // program.
    auto* loadedHold =
        nodeCast<HoldSubEventHandler*>(runtime.ast->eventHandlers().first()->subHandlers().value(0));
    QVERIFY(loadedHold);
    QCOMPARE(loadedHold->holdTime(), 5);
    QCOMPARE(runtime.ast->deviceCombineManager()->groups().size(), 1);
    // The virtual device comes first although it was written second, so the order made by
    // makeCombineDevice() survives saving and loading.
    QCOMPARE(runtime.ast->deviceCombineManager()->groups().first().first().device, 33001);
}

// Creates a QCoreApplication without any GUI, which is enough here: the translator needs an
// application object and nothing is shown on screen.
QTEST_GUILESS_MAIN(TestBuildersDecl)
#include "tst_builders_decl.moc"
