/*
 * Checks the value classes of the model: number narrowing, arrays with their element storage,
 * structures, devices, the byte format of value nodes, and a few text and address helpers. The
 * object pools are created before the first test and destroyed after the last, as values made with
 * new draw on them. Tests that need errors recorded or types registered open a ContextFixture,
 * hang their values on its ast and read its error list at the end. The helpers at the top turn
 * values into bytes and back, and copy array contents into vectors that can be compared whole.
 * Several tests run over tables from a matching _data method, and node bytes are checked both by
 * round trip and against hex written out by hand.
 */
#include "model/array.h"
#include "model/customtypeinfo.h"
#include "model/devchan.h"
#include "model/device.h"
#include "model/double.h"
#include "model/numbers.h"
#include "model/objectpool.h"
#include "model/programio.h"
#include "model/structtype.h"
#include "model/texthelpers.h"
#include "tests/common/contextfixture.h"

#include <QDataStream>
#include <QHostAddress>
#include <QPointer>
#include <QtTest>

#include <map>
#include <memory>
#include <utility>

#include <cmath>
#include <limits>
#include <sstream>

namespace {
// The stream version is pinned so that the bytes do not change with the Qt the tests are built
// with; the golden byte tests depend on that. A null value is allowed and yields a single zero
// byte.
QByteArray writeNode(const BasicType* value)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_4);
    writeValue(out, value);
    return bytes;
}

// Must use the same stream version as writeNode(). Yields null for a node that was written from
// null or has an unknown tag; otherwise the caller deletes the value or leaves it to the parent.
BasicType* readNode(const QByteArray& bytes, QObject* parent = nullptr)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_5_4);
    return readValue(in, parent);
}

// from, from ± 1, ..., to.
QVector<int> indexRun(int from, int to)
{
    QVector<int> indices;
    const int step = from <= to ? 1 : -1;
    // The end test stands after the append, so both ends are included, from == to gives one index,
    // and i is not stepped past the end. indexRun(3, 1) gives 3, 2, 1.
    for (int i = from;; i += step) {
        indices.append(i);
        if (i == to)
            break;
    }
    return indices;
}

using IndexedElements = QVector<std::pair<int, BasicType*>>;

// Copies the entries in the order the array hands them out, so that one QCOMPARE checks indices,
// order and object identity together. It makes no elements of its own.
IndexedElements walkElements(const Array* array)
{
    IndexedElements walked;
    for (const auto& entry : array->elements())
        walked.append({entry.first, entry.second});
    return walked;
}

using IndexedNumbers = QVector<std::pair<int, double>>;

// Collects the numbers readCloneNumbers() passes to its callback, in call order, and hands its
// return value out through quiet. The tests hold the result against what the elements of a real
// clone give.
IndexedNumbers cloneNumbers(const Array* array, bool* quiet)
{
    IndexedNumbers read;
    *quiet = array->readCloneNumbers([&read](int index, double value) { read.append({index, value}); });
    return read;
}
} // namespace

// Qt Test calls the private slots in the order they are declared; a slot ending in _data fills the
// table for the slot of the same name, which then runs once for each row.
class TestValues : public QObject
{
    Q_OBJECT
private slots:
    // Has to run before any value is made: new Double, for one, takes its memory from a pool, as
    // poolsHandBackAndCleanUp() shows by counting.
    void initTestCase() { ObjectPools::create(); }
    void cleanupTestCase() { ObjectPools::destroy(); }

    void toInteger_data();
    void toInteger();
    void isIntegral_data();
    void isIntegral();
    void numbersEqual_data();
    void numbersEqual();
    void narrowing_data();
    void narrowing();

    void elementOnDemand();
    void setElementFoldsIntoInnerArrays();
    void stringAsNumber();
    void arrayCloneKeepsShape();
    void elementsByIndex_data();
    void elementsByIndex();
    void storeAndClearDeleteElements();
    void holesSurviveNodes();
    void guardsFollowDeletion();
    void structMembers();
    void deviceSettersRefuseNegatives_data();
    void deviceSettersRefuseNegatives();
    void deviceRanges();
    void devicePartsAsMembers();
    void devChanKeepsNumberAndDevice();
    void customTypeInstances();
    void wrongTypeCodeIsRefused();

    void valueNodesRoundTrip();
    void valueNodeGoldenBytes();
    void stringNodeBytes_data();
    void stringNodeBytes();
    void elementReferencesLandInTheArray_data();
    void elementReferencesLandInTheArray();
    void devChanNodeUnderStructTag();

    void poolsHandBackAndCleanUp();
    void textHelpers();
    void addressTexts_data();
    void addressTexts();
};

void TestValues::toInteger_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<qint64>("expected");
    const qint64 smallest = std::numeric_limits<qint64>::min();
    // Conversion drops the fraction toward zero, except that a number within a tiny distance of a
    // whole one counts as that one: 2.9999999999 gives 3, while -0.5 gives 0.
    QTest::newRow("almost three") << 2.9999999999 << qint64(3);
    QTest::newRow("minus half") << -0.5 << qint64(0);
    QTest::newRow("minus one") << -1.0 << qint64(-1);
    QTest::newRow("just below one") << 0.99999999995 << qint64(1);
    QTest::newRow("just above minus one") << -0.99999999995 << qint64(-1);
    // What qint64 cannot hold gives the smallest qint64, whichever sign the number had. Clamping
    // would give the largest one here.
    QTest::newRow("huge") << 1e300 << smallest;
    QTest::newRow("minus huge") << -1e300 << smallest;
    // 2^63 is just one above the largest qint64, so it is the first positive double that does not
    // fit.
    QTest::newRow("two to the 63") << 9223372036854775808.0 << smallest;
    QTest::newRow("nan") << std::nan("") << smallest;
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << smallest;
    // Doubles between 2^62 and 2^63 lie 1024 apart, so the last one below the limit is 2^63 - 1024
    // = 9223372036854774784.
    QTest::newRow("largest fitting") << 9223372036854774784.0 << qint64(9223372036854774784LL);
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << smallest;
    QTest::newRow("smallest fitting") << -9223372036854774784.0 << qint64(-9223372036854774784LL);
    // Wrapping modulo 2^64 would turn this into 0; the expected result shows that out of range is
    // told apart before any conversion.
    QTest::newRow("minus two to the 64") << -18446744073709551616.0 << smallest;
}

void TestValues::toInteger()
{
    QFETCH(double, x);
    QFETCH(qint64, expected);
    // The leading :: is needed, since inside the class the plain name means this test method and
    // hides the free function. The same goes for isIntegral and numbersEqual.
    QCOMPARE(::toInteger(x), expected);
}

void TestValues::isIntegral_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<bool>("expected");
    // These two rows fence in the tolerance: a distance of 5e-8 still counts as whole, 2e-7 does
    // not.
    QTest::newRow("close enough") << 2.00000005 << true;
    QTest::newRow("too far") << 2.0000002 << false;
    QTest::newRow("negative whole") << -7.0 << true;
    QTest::newRow("half") << 0.5 << false;
}

void TestValues::isIntegral()
{
    QFETCH(double, x);
    QFETCH(bool, expected);
    QCOMPARE(::isIntegral(x), expected);
}

void TestValues::numbersEqual_data()
{
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<bool>("expected");
    // Near zero the limit is absolute: a difference of 1e-12 passes and 2e-12 fails. At a million
    // a difference of 1e-7 passes, so the tolerance has to grow with the size of the numbers.
    QTest::newRow("zero and 1e-12") << 0.0 << 1e-12 << true;
    QTest::newRow("zero and 2e-12") << 0.0 << 2e-12 << false;
    QTest::newRow("million") << 1000000.0 << 1000000.0000001 << true;
    QTest::newRow("close constants") << 0.1 << 0.1000000000001 << true;
    QTest::newRow("five and six") << 5.0 << 6.0 << false;
}

void TestValues::numbersEqual()
{
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(bool, expected);
    QCOMPARE(::numbersEqual(a, b), expected);
}

void TestValues::narrowing_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<double>("raw");
    QTest::addColumn<double>("expected");
    // The unsigned codes wrap modulo their width: -1 becomes 2^32 - 1 and 2^32 becomes 0.
    // Fractions are dropped toward zero first, so 3.7 gives 3 and, under SLONG, -5.5 gives -5.
    QTest::newRow("INTEGER -1") << 10 << -1.0 << 4294967295.0;
    QTest::newRow("INTEGER 3.7") << 10 << 3.7 << 3.0;
    QTest::newRow("INTEGER 2^32") << 10 << 4294967296.0 << 0.0;
    // One past the largest signed 32-bit number comes round to the smallest; the next row shows
    // that the largest itself stays.
    QTest::newRow("SINTEGER 2^31") << 11 << 2147483648.0 << -2147483648.0;
    QTest::newRow("SINTEGER 2^31 - 1") << 11 << 2147483647.0 << 2147483647.0;
    QTest::newRow("INTEGER 0") << 10 << 0.0 << 0.0;
    QTest::newRow("INTEGER smallest denormal") << 10 << 5e-324 << 0.0;
    QTest::newRow("LONG 2^31") << 12 << 2147483648.0 << 2147483648.0;
    QTest::newRow("LONG 2^31 - 0.5") << 12 << 2147483647.5 << 2147483647.0;
    // The true result 2^64 - 1 has no exact double; this literal and the converted value both
    // round to 2^64, so the comparison still holds.
    QTest::newRow("LONG -1") << 12 << -1.0 << 18446744073709551615.0;
    QTest::newRow("SLONG -5.5") << 13 << -5.5 << -5.0;
    QTest::newRow("CHAR 256") << 14 << 256.0 << 0.0;
    QTest::newRow("CHAR -1") << 14 << -1.0 << 255.0;
    QTest::newRow("WIDECHAR 65537") << 15 << 65537.0 << 1.0;
    QTest::newRow("DOUBLE exact") << 16 << 0.1 << 0.1;
    // Narrowing to FLOAT goes through single precision and back, so the result is the double
    // nearest to 0.1f and not 0.1 itself. Numbers too large for a float become infinity, as the
    // next row shows.
    QTest::newRow("FLOAT 0.1") << 17 << 0.1 << double(0.1f);
    QTest::newRow("FLOAT overflow") << 17 << 1e300 << std::numeric_limits<double>::infinity();
    QTest::newRow("INTEGER nan") << 10 << std::nan("") << 0.0;
    // A code that names no number type leaves the number as it is, fraction included.
    QTest::newRow("unknown code") << 99 << 1.5 << 1.5;
}

void TestValues::narrowing()
{
    QFETCH(int, code);
    QFETCH(double, raw);
    QFETCH(double, expected);
    QCOMPARE(narrowNumber(raw, code), expected);
    // Only the codes 10 to 17 go on to Double; the row with code 99 checks the free function
    // alone.
    if (code >= 10 && code <= 17) {
        Double number(code, raw);
        QCOMPARE(number.value(), expected);
        // The raw number is kept beside the narrowed one. raw == raw is false for NaN alone, and
        // in that row rawValue() is compared with itself, since NaN equals no number.
        QCOMPARE(number.rawValue(), raw == raw ? raw : number.rawValue());
        // A number set may be read back without narrowing; that must end with the type code
        // it was set under, and with a clear.
        Double set(code, 0.0);
        // Goes through the setter where the block above used the constructor; both ways must
        // narrow alike.
        set.setValue(raw);
        QCOMPARE(set.value(), expected);
        // Here the number is set while the type is DOUBLE, where nothing is cut, and the narrower
        // code comes later. With 3.7 and INTEGER the value must turn from 3.7 into 3.
        Double retyped(TypeCode::Double, 0.0);
        retyped.setValue(raw);
        retyped.setTypeCode(code);
        QCOMPARE(retyped.value(), expected);
        // Sets the number once more so that clearValue() has something to clear; without a fresh
        // set the 0 below would prove less.
        retyped.setValue(raw);
        retyped.clearValue();
        QCOMPARE(retyped.value(), 0.0);
        // So must one read from a program object (a constant), and a later type code.
        QByteArray bytes;
        {
            // Neither stream here sets a version. Both take the default of the Qt in use and so
            // agree with each other, and the bytes are compared with nothing else.
            QDataStream out(&bytes, QIODevice::WriteOnly);
            set.write(out);
        }
        Double read;
        {
            QDataStream in(bytes);
            read.read(in);
        }
        QCOMPARE(read.value(), expected);
        read.setTypeCode(TypeCode::Char);
        // The expected value is worked out from raw, not from the value narrowed before: changing
        // the type narrows the kept raw number anew, even after a trip through a stream.
        QCOMPARE(read.value(), narrowNumber(raw, TypeCode::Char));
    }
}

void TestValues::elementOnDemand()
{
    ContextFixture context;
    auto* array = new Array(context.ast);
    array->setTypeCode(TypeCode::Integer);
    array->setMaxLength(10);
    // Indices run from 1 to the maximum length of 10. Asking for 0 or 11 gives null and must not
    // leave an element behind.
    QVERIFY(!array->element(0));
    QVERIFY(!array->element(11));
    QVERIFY(array->elements().empty());

    // Asking for one index makes just that element, not those before it: the size goes to 1. The
    // length stays 0, because an element made on demand does not count as filled.
    auto* fifth = qobject_cast<Double*>(array->element(5));
    QVERIFY(fifth);
    QCOMPARE(fifth->typeCode(), int(TypeCode::Integer));
    QCOMPARE(fifth->value(), 0.0);
    QCOMPARE(int(array->elements().size()), 1);
    QCOMPARE(array->length(), 0);

    // A later element is shaped like element 1 and holds nothing of it.
    auto* inner = new Array;
    inner->setTypeCode(TypeCode::Integer);
    inner->setMaxLength(4);
    inner->setLength(2);
    inner->setElement(1, new Double(TypeCode::Integer, 7));
    inner->setElement(4, new Double(TypeCode::Integer, 9));
    auto* outer = new Array(context.ast);
    outer->setTypeCode(TypeCode::Integer);
    outer->setMaxLength(3);
    outer->setElement(1, inner);
    // Element 2 does not exist yet, so it is built after element 1: an array with maximum length
    // 4, but with length 0 and numbers that read 0.
    auto* made = qobject_cast<Array*>(outer->element(2));
    QVERIFY(made && made != inner);
    QCOMPARE(made->length(), 0);
    QCOMPARE(made->declaredMaxLength(), 4);
    QCOMPARE(qobject_cast<Double*>(made->element(1))->value(), 0.0);
    QCOMPARE(qobject_cast<Double*>(made->element(4))->value(), 0.0);
    // storedElement() makes nothing, which is why it is used here: element() would put a new 0 in
    // place of a number that had got lost.
    QCOMPARE(qobject_cast<Double*>(inner->storedElement(1))->value(), 7.0);
    QCOMPARE(qobject_cast<Double*>(inner->storedElement(4))->value(), 9.0);

    // Devices and structure types come from the array's type code.
    auto* devices = new Array(context.ast);
    devices->setTypeCode(TypeCode::Device);
    devices->setMaxLength(2);
    auto* device = qobject_cast<Device*>(devices->element(2));
    QVERIFY(device);
    // A device made on demand starts at number 0, port 1, system 0.
    QCOMPARE(device->address(), DeviceAddress(0, 1, 0));
    auto* chans = new Array(context.ast);
    // Structure types are looked up by name in the context, which hands out their ids; the array
    // then makes a DevChan from that id alone.
    chans->setTypeCode(context.ast->customTypeId("devchan"));
    chans->setMaxLength(2);
    QVERIFY(qobject_cast<DevChan*>(chans->element(1)));
    QVERIFY(context.errors.isEmpty());
}

void TestValues::setElementFoldsIntoInnerArrays()
{
    ContextFixture context;
    auto* outer = new Array(context.ast);
    auto* inner = new Array;
    outer->setElement(1, inner);
    // A number stored where an array stands goes into that array at the same index.
    auto* n = new Double(TypeCode::Integer, 3);
    outer->setElement(1, n);
    QCOMPARE(outer->storedElement(1), static_cast<BasicType*>(inner));
    QCOMPARE(inner->storedElement(1), static_cast<BasicType*>(n));
    // Folding raises the length of the inner array to take in the number, whereas storing
    // directly, as with flat below, leaves the length at 0.
    QCOMPARE(inner->length(), 1);
    // The array takes ownership of what is stored in it, so the number now belongs to inner and
    // not to outer.
    QCOMPARE(n->parent(), static_cast<QObject*>(inner));
    // An empty index beside an array at 1 gets a copy of that array holding the number.
    auto* m = new Double(TypeCode::Integer, 9);
    outer->setElement(2, m);
    auto* second = qobject_cast<Array*>(outer->storedElement(2));
    QVERIFY(second);
    // The very object passed in is stored, not a copy of it, so m may still be used after the
    // call.
    QCOMPARE(second->storedElement(1), static_cast<BasicType*>(m));
    // A number replaces a number.
    auto* flat = new Array(context.ast);
    flat->setElement(1, new Double(TypeCode::Integer, 1));
    flat->setElement(1, new Double(TypeCode::Integer, 2));
    QCOMPARE(qobject_cast<Double*>(flat->storedElement(1))->value(), 2.0);
    // One child left means that the replaced number was deleted and not merely dropped from the
    // index.
    QCOMPARE(flat->children().size(), 1);
    QCOMPARE(flat->length(), 0);
}

void TestValues::stringAsNumber()
{
    ContextFixture context;
    auto* text = new Array(context.ast);
    text->setTypeCode(TypeCode::Char);
    text->appendBytes("Az");
    bool ok = false;
    // As a number a string is worth its first character: 'A' is 65 and the 'z' plays no part.
    QCOMPARE(valueToNumber(text, &ok), 65.0);
    QVERIFY(ok);

    auto* declaredEmpty = new Array(context.ast);
    declaredEmpty->setTypeCode(TypeCode::Char);
    declaredEmpty->setMaxLength(5);
    // An empty string with a declared size still counts as a number, 0. Without a declared size,
    // as with the next array, there is no number and ok turns false.
    QCOMPARE(valueToNumber(declaredEmpty, &ok), 0.0);
    QVERIFY(ok);

    auto* undeclaredEmpty = new Array(context.ast);
    undeclaredEmpty->setTypeCode(TypeCode::Char);
    // The returned number is ignored, since only ok has a meaning here.
    valueToNumber(undeclaredEmpty, &ok);
    QVERIFY(!ok);

    QCOMPARE(valueToBytes(text), QByteArray("Az"));
    Double big(TypeCode::Double, 321);
    // A number turns into one byte, its lowest: 321 is 0x141, which leaves 0x41.
    QCOMPARE(valueToBytes(&big), QByteArray(1, 0x41));
}

void TestValues::arrayCloneKeepsShape()
{
    ContextFixture context;
    auto* text = new Array(context.ast);
    text->setTypeCode(TypeCode::Char);
    // Names lose the blanks around them and are put in upper case, which is what the copy is asked
    // for below.
    text->setName(" greeting ");
    text->appendBytes("hi");
    text->setConstant(true);
    Array* copy = text->clone();
    QCOMPARE(copy->name(), QString("GREETING"));
    QCOMPARE(copy->length(), 2);
    // No size was declared, so the size follows from the two bytes appended.
    QCOMPARE(copy->declaredMaxLength(), 2);
    QVERIFY(copy->isConstant());
    QCOMPARE(valueToBytes(copy), QByteArray("hi"));
    // The copy has to own elements of its own; sharing them would end in a double deletion once
    // both arrays go.
    QVERIFY(copy->storedElement(1) != text->storedElement(1));
    delete copy;

    auto* negative = new Array(context.ast);
    negative->setMaxLength(-2);
    // Comparing the whole list also shows that nothing earlier in this test reported an error.
    QCOMPARE(context.errors, QStringList{"Array size cannot be negative"});
}

void TestValues::elementsByIndex_data()
{
    // Stored in this order, each a new number; an index given again replaces what is there.
    QTest::addColumn<QVector<int>>("indices");
    QTest::addColumn<int>("length");
    const int intMax = std::numeric_limits<int>::max();
    const int intMin = std::numeric_limits<int>::min();
    QTest::newRow("ascending") << indexRun(1, 10) << 10;
    // The length of 12 goes beyond the last stored index, 10, so reading has to supply zeros for
    // 11 and 12.
    QTest::newRow("descending, read past the last") << indexRun(10, 1) << 12;
    QTest::newRow("holes") << QVector<int>{1, 3, 7, 2, 3} << 8;
    // Indices below 1 can be stored and found, yet reading by length starts at 1 and passes over
    // them. Both 0 and -1 come twice, so replacing is covered there as well.
    QTest::newRow("zero and negative") << QVector<int>{0, -1, intMin, 2, 1, 0, -1} << 3;
    QTest::newRow("largest indices") << QVector<int>{intMax, 1, intMax - 1, 5, intMax} << 6;
    QTest::newRow("far entry inside the length") << QVector<int>{2, 1, 9000} << 9000;
    // The longest dense run, filled from the top, followed by replacements at both ends and in the
    // middle.
    QTest::newRow("top down from 65535") << indexRun(65535, 1) + QVector<int>{65535, 40000, 1} << 65535;
    // 5000 is stored alone, far from the rest, then 1 to 2600 fill up below it. Storing 5000 again
    // must find and delete the first one wherever it is kept by then.
    QTest::newRow("far entry drawn in by filling")
        << QVector<int>{5000} + indexRun(1, 2600) + QVector<int>{5000} << 5000;
    QTest::newRow("far entry passed by a later one")
        << QVector<int>{8000} + indexRun(4096, 1) + QVector<int>{8100, 8000} << 8100;
    QVector<int> doubling;
    // The counter is 64 bits wide because doubling 2^30 gives 2^31, which an int cannot hold. The
    // loop yields 2^12 to 2^30, and the row then gives the last of them a second time.
    for (qint64 i = 4096; i <= intMax; i *= 2)
        doubling.append(int(i));
    QTest::newRow("doubling far indices") << doubling + QVector<int>{intMax, 2, 1, 1 << 30} << 3;
}

void TestValues::elementsByIndex()
{
    QFETCH(QVector<int>, indices);
    QFETCH(int, length);
    ContextFixture context;
    auto* array = new Array(context.ast);
    array->setTypeCode(TypeCode::SLong);
    // A plain ordered model of what the array should hold. Being sorted by index, it also supplies
    // the ascending order that the walk is compared with.
    std::map<int, QPointer<BasicType>> expected;
    QVector<QPointer<BasicType>> replaced;
    for (int index : indices) {
        // Each number holds its own index, so an element that turned up in the wrong place would
        // also show by its value.
        auto* number = new Double(TypeCode::Integer, index);
        auto it = expected.find(index);
        // The old pointer has to be noted before its entry is overwritten below; the QPointer then
        // turns null when the array deletes the object it replaces.
        if (it != expected.end())
            replaced.append(it->second);
        array->setElement(index, number);
        expected[index] = number;
    }
    for (const QPointer<BasicType>& old : replaced)
        QVERIFY(!old);

    // Each index once, in ascending order, and found where it was stored; nothing beside it.
    IndexedElements wanted;
    for (const auto& entry : expected)
        wanted.append({entry.first, entry.second.data()});
    QCOMPARE(walkElements(array), wanted);
    QCOMPARE(int(array->elements().size()), int(expected.size()));
    // Counting the QObject children catches elements that have left the index but are still owned
    // by the array.
    QCOMPARE(array->children().size(), int(expected.size()));
    for (const auto& entry : expected) {
        QCOMPARE(array->storedElement(entry.first), entry.second.data());
        // Neighbours are worked out in 64 bits, as the rows contain the smallest and largest int,
        // where adding or subtracting 1 would overflow. Those outside the int range are skipped.
        for (qint64 beside : {qint64(entry.first) - 1, qint64(entry.first) + 1}) {
            if (beside >= std::numeric_limits<int>::min() && beside <= std::numeric_limits<int>::max() &&
                !expected.count(int(beside)))
                QVERIFY(!array->storedElement(int(beside)));
        }
    }

    // The type code reaches every element, wherever it is kept.
    array->setTypeCode(TypeCode::SLong);
    for (const auto& entry : wanted)
        QCOMPARE(entry.second->typeCode(), int(TypeCode::SLong));

    // A clone holds copies at the same indices; reading the numbers in place gives what its
    // elements give, and makes nothing.
    array->setLength(length);
    array->setMaxLength(length);
    Array* copy = array->clone();
    // Walk the copy before the loop with element() further down: that loop fills the holes of the
    // copy, and the sizes would no longer match.
    const IndexedElements copied = walkElements(copy);
    QCOMPARE(copied.size(), wanted.size());
    for (int i = 0; i < copied.size(); ++i) {
        QCOMPARE(copied.at(i).first, wanted.at(i).first);
        QVERIFY(copied.at(i).second != wanted.at(i).second);
        QCOMPARE(doubleCast(copied.at(i).second)->value(), doubleCast(wanted.at(i).second)->value());
    }
    bool quiet = false;
    const IndexedNumbers read = cloneNumbers(array, &quiet);
    QVERIFY(quiet);
    IndexedNumbers fromCopy;
    // element() makes the missing ones in the copy, so holes read as 0. In the row "holes", with
    // length 8, the indices 4, 5, 6 and 8 come out that way, and the in-place reading must report
    // the same.
    for (int i = 1; i <= copy->length(); ++i) {
        if (auto* number = doubleCast(copy->element(i)))
            fromCopy.append({i, number->value()});
    }
    QCOMPARE(read, fromCopy);
    // The same objects at the same indices: neither cloning nor reading in place may have added to
    // or changed the source.
    QCOMPARE(walkElements(array), wanted);
    QVERIFY(context.errors.isEmpty());
}

void TestValues::storeAndClearDeleteElements()
{
    ContextFixture context;
    auto* array = new Array(context.ast);
    QPointer<BasicType> first = new Double(TypeCode::Integer, 1);
    array->setElement(1, first);
    // The element already there, stored again, stays.
    array->setElement(1, first);
    // Storing an element over itself must not run the deletion meant for a replaced one, or the
    // array would be left with a dead pointer.
    QVERIFY(first);
    QCOMPARE(array->storedElement(1), first.data());
    QPointer<BasicType> below = new Double(TypeCode::Integer, 2);
    array->setElement(-3, below);
    array->setElement(-3, new Double(TypeCode::Integer, 3));
    QVERIFY(!below);
    // An index far from the others, beside a negative one and an ordinary one, so that clear() has
    // to reach all three.
    QPointer<BasicType> far = new Double(TypeCode::Integer, 4);
    array->setElement(std::numeric_limits<int>::max(), far);
    // The second number stored at -3 was not kept in a variable, so it is fetched here to watch it
    // being deleted.
    QPointer<BasicType> last = array->storedElement(-3);
    array->setLength(3);

    // clear() deletes what it held and forgets it, wherever it was kept.
    array->clear();
    QVERIFY(!first && !far && !last);
    QVERIFY(array->elements().empty());
    QVERIFY(array->children().isEmpty());
    QCOMPARE(array->length(), 0);
    QVERIFY(!array->storedElement(1) && !array->storedElement(-3));
    QVERIFY(!array->storedElement(std::numeric_limits<int>::max()));
    // The array stays usable after clear(); storing at 2 must not bring back the old element 1.
    array->setElement(2, new Double(TypeCode::Integer, 5));
    QCOMPARE(int(array->elements().size()), 1);
    QVERIFY(!array->storedElement(1));

    // The array's children go with it.
    QPointer<BasicType> second = array->storedElement(2);
    // Checked before the deletion, as otherwise a pointer that was null from the start would pass
    // the last line.
    QVERIFY(second);
    delete array;
    QVERIFY(!second);
}

void TestValues::holesSurviveNodes()
{
    ContextFixture context;
    auto* array = new Array(context.ast);
    array->setTypeCode(TypeCode::Integer);
    array->setMaxLength(5);
    array->setLength(4);
    array->setElement(3, new Double(TypeCode::Integer, 30));
    array->setElement(1, new Double(TypeCode::Integer, 10));
    // Index 0 holds 99, which must show up neither in the numbers read nor in the node.
    array->setElement(0, new Double(TypeCode::Integer, 99));
    bool quiet = false;
    // With length 4 the holes at 2 and 4 read as 0. Index 5 is allowed by the maximum length but
    // lies beyond the length, so it is left out.
    QCOMPARE(cloneNumbers(array, &quiet), (IndexedNumbers{{1, 10.0}, {2, 0.0}, {3, 30.0}, {4, 0.0}}));
    QVERIFY(quiet);

    // Writing makes the missing elements up to the length; index 0 is not written.
    const QByteArray bytes = writeNode(array);
    // Five elements: the stored 0, 1 and 3, plus 2 and 4 made by the writing. The node itself
    // carries just 1 to 4.
    QCOMPARE(int(array->elements().size()), 5);
    auto* back = qobject_cast<Array*>(readNode(bytes, context.ast));
    QVERIFY(back);
    QCOMPARE(back->length(), 4);
    QCOMPARE(back->maxLength(), 5);
    QVector<int> backIndices;
    for (const auto& entry : back->elements())
        backIndices.append(entry.first);
    QCOMPARE(backIndices, (QVector<int>{1, 2, 3, 4}));
    QCOMPARE(cloneNumbers(back, &quiet), cloneNumbers(array, &quiet));
    // Writing what was read gives the same bytes, so nothing in the node is lost or altered on the
    // way.
    QCOMPARE(writeNode(back), bytes);
    QVERIFY(context.errors.isEmpty());
}

void TestValues::guardsFollowDeletion()
{
    // Guards of one value, released in any order; deleting the value (directly or with the
    // array holding it) nulls those still held and leaves other values' guards alone.
    auto* array = new Array;
    array->setTypeCode(TypeCode::Char);
    array->setMaxLength(2);
    BasicType* first = array->element(1);
    BasicType* second = array->element(2);
    QVERIFY(first && second);
    // Held by pointer so that it can be released while the guard made after it still lives, an
    // order that plain scopes cannot produce.
    auto outer = std::make_unique<ValueGuard>(first);
    {
        ValueGuard inner(first);
        ValueGuard other(second);
        outer.reset();
        QCOMPARE(inner.data(), first);
        // A new guard on the same value, made inside the block but outliving it, so that guards
        // also go in the opposite order.
        outer = std::make_unique<ValueGuard>(first);
    }
    ValueGuard held(first);
    ValueGuard whole(array);
    ValueGuard kept(second);
    // Replacing element 1 deletes first. Both guards on it must turn null, while the one on second
    // stays.
    array->setElement(1, new Double(TypeCode::Char, 65));
    QVERIFY(!held);
    QVERIFY(!*outer);
    QCOMPARE(kept.data(), second);
    // Deletes the array and with it second; this time the guards on the holder and on the element
    // must both notice.
    delete array;
    QVERIFY(!kept);
    QVERIFY(!whole);
}

void TestValues::structMembers()
{
    ContextFixture context;
    auto* s = new StructType(context.ast);
    s->addMember("x", new Double(TypeCode::Integer, 1));
    auto* ignored = new Double(TypeCode::Integer, 2);
    // Blanks around a name do not count, so this is x again. A second member of the same name is
    // not taken, nor is its value adopted, so the test still owns ignored and has to delete it.
    s->addMember("  x  ", ignored);
    QCOMPARE(s->members().size(), 1);
    QVERIFY(ignored->parent() == nullptr);
    delete ignored;
    QVERIFY(s->member("x"));
    QVERIFY(s->member(" X "));
    QVERIFY(!s->member("y"));

    s->setConstant(true);
    // Making the structure constant passes on to the members it already has.
    QVERIFY(s->member("X")->isConstant());
    StructType* copy = s->clone();
    QCOMPARE(qobject_cast<Double*>(copy->member("X"))->value(), 1.0);
    delete copy;
}

void TestValues::deviceSettersRefuseNegatives_data()
{
    QTest::addColumn<int>("part");
    QTest::addColumn<QString>("message");
    QTest::newRow("number") << 0 << "Device id cannot be less than 0";
    QTest::newRow("port") << 1 << "Device port id cannot be negative";
    QTest::newRow("system") << 2 << "Device system number cannot be negative";
}

void TestValues::deviceSettersRefuseNegatives()
{
    QFETCH(int, part);
    QFETCH(QString, message);
    ContextFixture context;
    Device device(DeviceAddress(10, 2, 3));
    // The column part picks the setter: 0 for the number, 1 for the port and 2 for the system.
    if (part == 0)
        device.setNumber(-3);
    else if (part == 1)
        device.setPort(-3);
    else
        device.setSystem(-3);
    // The whole address is compared, so a refused part may neither change itself nor disturb the
    // other two.
    QCOMPARE(device.address(), DeviceAddress(10, 2, 3));
    QCOMPARE(context.errors, QStringList{message});
}

void TestValues::deviceRanges()
{
    // The rows pin the edges: 32768 and 36863 are virtual and 36864 is not; 5001 is a controller
    // and 5002 is not.
    QVERIFY(Device(DeviceAddress(36863, 1, 0)).isVirtual());
    QVERIFY(Device(DeviceAddress(32768, 1, 0)).isVirtual());
    QVERIFY(!Device(DeviceAddress(36864, 1, 0)).isVirtual());
    QVERIFY(Device(DeviceAddress(5001, 1, 0)).isController());
    QVERIFY(!Device(DeviceAddress(5002, 1, 0)).isController());
    // Without a context nothing is reported, and the value stays.
    Device quiet(DeviceAddress(1, 1, 1));
    quiet.setNumber(-1);
    QCOMPARE(quiet.address().device, 1);
}

// A device makes its members NUMBER, PORT and SYSTEM when they are first asked for; before and
// after, the members and the address tell the same, and so do the bytes it writes.
void TestValues::devicePartsAsMembers()
{
    // Calls write() directly, without the presence byte and tag that writeNode() puts in front.
    // The streams share one default version, so the results can be compared with each other.
    auto bytesOf = [](const Device& device) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        device.write(out);
        return bytes;
    };
    // 70000 does not fit in 16 bits, where it would shrink to 4464, so this also shows that the
    // number keeps its full width.
    Device device(DeviceAddress(70000, 2, 3));
    device.setConstant(true);
    // Has to be taken before the first call of member(), as that call makes the members and the
    // earlier state is gone.
    const QByteArray before = bytesOf(device);
    QCOMPARE(device.address(), DeviceAddress(70000, 2, 3));
    QCOMPARE(device.number(), qint64(70000));
    auto* port = qobject_cast<Double*>(device.member("port"));
    QVERIFY(port);
    // The device was made constant before its members existed, so they must pick that up when they
    // are made.
    QVERIFY(port->isConstant());
    QCOMPARE(port->value(), 2.0);
    QCOMPARE(qobject_cast<Double*>(device.member("NUMBER"))->value(), 70000.0);
    QCOMPARE(device.members().size(), 3);
    QCOMPARE(device.members().at(2).first, QString("SYSTEM"));
    QCOMPARE(bytesOf(device), before);

    // Once made, the members hold the parts: writing one moves the address, and back.
    port->setValue(7);
    QCOMPARE(device.address(), DeviceAddress(70000, 7, 3));
    // The reverse direction: a setter on the device has to reach the member that already exists,
    // without making a second set.
    device.setSystem(9);
    QCOMPARE(qobject_cast<Double*>(device.member("SYSTEM"))->value(), 9.0);
    QCOMPARE(device.members().size(), 3);

    // A copy takes the address, not the made members, and makes its own.
    Device* copy = device.clone();
    QCOMPARE(copy->address(), DeviceAddress(70000, 7, 9));
    QCOMPARE(bytesOf(*copy), bytesOf(device));
    // The hint is a guess at the position. It starts wrong at 2, yet the lookup still finds NUMBER
    // and corrects the hint to 0.
    int hint = 2;
    QCOMPARE(qobject_cast<Double*>(copy->member("NUMBER", &hint))->value(), 70000.0);
    QCOMPARE(hint, 0);
    delete copy;
}

void TestValues::devChanKeepsNumberAndDevice()
{
    ContextFixture context;
    auto* chan = new DevChan(context.ast);
    QCOMPARE(chan->typeCode(), 200);
    QCOMPARE(chan->members().at(0).first, QString("CHANNEL"));
    QCOMPARE(chan->members().at(1).first, QString("DEVICE"));
    chan->setChannel(12);
    chan->device()->setAddress(DeviceAddress(10001, 1, 0));
    // Refused with a message; that the channel stays 12 is seen from the copy below.
    chan->setChannel(-1);
    QCOMPARE(context.errors, QStringList{"Channel code cannot be less than 0"});
    DevChan* copy = chan->clone();
    QCOMPARE(copy->channel(), 12);
    // The device inside is copied along with its address, so the copy stands without the original.
    QCOMPARE(copy->device()->address(), DeviceAddress(10001, 1, 0));
    delete copy;
    auto* lev = new DevLev(context.ast);
    QCOMPARE(lev->typeCode(), 201);
    lev->setLevel(-4);
    // Just the last message is checked, since the list already holds the one about the channel.
    QCOMPARE(context.errors.last(), QString("level code cannot be less than 0"));
}

void TestValues::customTypeInstances()
{
    ContextFixture context;
    auto* point = new CustomTypeInfo;
    point->setName("POINT");
    for (const char* name : {"x", "y"}) {
        auto* decl = new TypeDecl;
        decl->setName(name);
        decl->setType(TypeCode::Integer);
        point->addMember(decl);
    }
    const int pointId = context.ast->registerCustomType(point);
    // The built-in devchan and devlev have 200 and 201, so the first type registered gets 202.
    QCOMPARE(pointId, 202);
    // Type names are looked up without regard to case, and an unknown name gives -1.
    QCOMPARE(context.ast->customTypeId("DevChan"), 200);
    QCOMPARE(context.ast->customTypeId("point"), 202);
    QCOMPARE(context.ast->customTypeId("nothing"), -1);
    QVERIFY(!point->member(-1));
    // Members count from 0, so with x and y the index 2 is the first one past the end.
    QVERIFY(!point->member(2));

    auto* shape = new CustomTypeInfo;
    shape->setName("SHAPE");
    auto* grid = new TypeDecl;
    grid->setName("m");
    grid->setType(TypeCode::Integer);
    // The first dimension becomes the outer array: three rows of four numbers each.
    grid->setDimensions({3, 4});
    shape->addMember(grid);
    auto* origin = new TypeDecl;
    origin->setName("origin");
    // Needs the id handed out for POINT, which is why that type is registered before SHAPE is put
    // together.
    origin->setType(pointId);
    shape->addMember(origin);
    context.ast->registerCustomType(shape);

    StructType* value = shape->createInstance();
    auto* m = qobject_cast<Array*>(value->member("M"));
    QVERIFY(m);
    QCOMPARE(m->declaredMaxLength(), 3);
    // Row 1 is there from the start, as the pattern for the others, though its numbers are not
    // made yet. Row 2 comes into being only when asked for.
    auto* row = qobject_cast<Array*>(m->storedElement(1));
    QVERIFY(row);
    QCOMPARE(row->declaredMaxLength(), 4);
    QVERIFY(row->elements().empty());
    auto* second = qobject_cast<Array*>(m->element(2));
    QVERIFY(second);
    auto* cell = qobject_cast<Double*>(second->element(3));
    QVERIFY(cell);
    QCOMPARE(cell->value(), 0.0);
    auto* originValue = qobject_cast<StructType*>(value->member("ORIGIN"));
    QVERIFY(originValue);
    QCOMPARE(originValue->typeCode(), pointId);
    QVERIFY(qobject_cast<Double*>(originValue->member("X")));
    QVERIFY(qobject_cast<Double*>(originValue->member("Y")));
    // The instance has no parent here, so the test deletes it, and its members go with it.
    delete value;
    QVERIFY(context.errors.isEmpty());
}

void TestValues::wrongTypeCodeIsRefused()
{
    ContextFixture context;
    Double number;
    number.setTypeCode(12);
    number.setTypeCode(250);
    // A refused code leaves the one set before in place.
    QCOMPARE(number.typeCode(), 12);
    QCOMPARE(context.errors, QStringList{"Wrong data type"});
    QCOMPARE(typeName(200), QString("devchan"));
    // Code 15 serves as WIDECHAR in the narrowing table but has no name here; an unknown scope
    // code likewise gives an empty string.
    QCOMPARE(typeName(15), QString());
    QCOMPARE(typeName(17), QString("FLOAT"));
    QCOMPARE(storageName(102), QString("PERSISTENT"));
    QCOMPARE(scopeName(103), QString("STACK_VAR"));
    QCOMPARE(scopeName(99), QString());
}

void TestValues::valueNodesRoundTrip()
{
    ContextFixture context;
    auto* text = new Array(context.ast);
    text->setTypeCode(TypeCode::Char);
    text->setName("msg");
    text->setMaxLength(20);
    text->appendBytes("abc");
    auto* nested = new Array(context.ast);
    nested->setTypeCode(TypeCode::Integer);
    nested->setMaxLength(2);
    // The length is 2 but only element 1 is stored, so writing has to make the second row.
    nested->setLength(2);
    auto* innerRow = new Array;
    innerRow->setTypeCode(TypeCode::Integer);
    innerRow->setMaxLength(3);
    innerRow->setLength(1);
    innerRow->setElement(1, new Double(TypeCode::Integer, 4));
    nested->setElement(1, innerRow);
    auto* device = new Device(DeviceAddress(10001, 2, 3), context.ast);
    device->setName("panel");
    auto* pair = new CustomTypeInfo;
    pair->setName("PAIR");
    auto* structure = new StructType(context.ast);
    // The registered type has no members of its own; the structure just needs a valid code, and
    // its members are added by hand.
    structure->setTypeCode(context.ast->registerCustomType(pair));
    structure->addMember("a", new Double(TypeCode::SLong, -12));
    structure->addMember("d", new Device(DeviceAddress(1, 1, 1)));
    auto* lev = new DevLev(context.ast);
    lev->setLevel(7);
    lev->device()->setAddress(DeviceAddress(10002, 1, 0));

    // The list type is spelled out because the pointers have five different static types, from
    // which none could be deduced.
    for (BasicType* value : std::initializer_list<BasicType*>{text, nested, device, structure, lev}) {
        const QByteArray first = writeNode(value);
        BasicType* back = readNode(first, context.ast);
        QVERIFY2(back, value->metaObject()->className());
        // The class must come back as well as the bytes: a DevLev read as a plain StructType would
        // fail here.
        QCOMPARE(back->metaObject()->className(), value->metaObject()->className());
        QCOMPARE(writeNode(back), first);
        delete back;
    }

    // The written array holds length nodes, the rest is made on demand after reading.
    auto* textBack = qobject_cast<Array*>(readNode(writeNode(text), context.ast));
    QCOMPARE(textBack->length(), 3);
    QCOMPARE(textBack->maxLength(), 20);
    QCOMPARE(int(textBack->elements().size()), 3);
    QVERIFY(textBack->element(20));
    // Making element 20 above does not lengthen the string, so it still reads "abc".
    QCOMPARE(valueToBytes(textBack), QByteArray("abc"));
    // The nested array's missing element 2 was created while writing.
    QCOMPARE(int(nested->elements().size()), 2);
    QVERIFY(context.errors.isEmpty());
}

void TestValues::valueNodeGoldenBytes()
{
    ContextFixture context;
    // Written by hand from the node layout: present, tag, header (type, name, constant,
    // storage, scope, initialized), payload.
    Double number(TypeCode::Integer, 5);
    number.setName("x");
    // Numbers are big-endian. After the presence byte come tag 1, type 0a (10), the name as a byte
    // count of 2 and the UTF-16 letter 0058, the upper case X, then 64 (100) and 68 (104) for
    // storage and scope. The last eight bytes are 5.0 as a double.
    QCOMPARE(writeNode(&number).toHex(' '),
             QByteArray("01 00 00 00 01 00 00 00 0a 00 00 00 02 00 58 00 00 00 00 64 00 00 00 68 00 "
                        "40 14 00 00 00 00 00 00"));
    Device device(DeviceAddress(5001, 2, 0));
    // Tag 3 and type 12 (18). An unset name is written as ffffffff with no text after it. The
    // payload is three 32-bit numbers: 1389 is 5001, then port 2 and system 0.
    QCOMPARE(writeNode(&device).toHex(' '),
             QByteArray("01 00 00 00 03 00 00 00 12 ff ff ff ff 00 00 00 00 64 00 00 00 68 00 "
                        "00 00 13 89 00 00 00 02 00 00 00 00"));
    QCOMPARE(writeNode(nullptr), QByteArray(1, 0));
    // Unknown tags read as nothing.
    QVERIFY(!readNode(QByteArray::fromHex("01 00000063")));
    QVERIFY(!readNode(QByteArray::fromHex("01 ffffffff")));
}

// How a string was filled; each way must write the same node an array holding one Double per
// element writes.
enum class Filled {
    Appended,
    Cloned,
    MadeOnWrite,
    Assigned,
    Narrowed,
    Cleared,
    // The cases from here on must end with the numbers still held inline; the second switch in
    // stringNodeBytes() checks that.
    HeldNotAByte,
    HeldNegativeZero,
    HeldOverwritten,
    HeldAssigned,
    HeldNarrowed
};
// Lets QTest carry the enum through addColumn() and QFETCH.
Q_DECLARE_METATYPE(Filled)

void TestValues::stringNodeBytes_data()
{
    QTest::addColumn<Filled>("filled");
    // Written by hand from the node layout (array header, sizes, then one Double node per element:
    // present, tag, type, null name, constant, storage, scope, initialized, raw double).
    QTest::addColumn<QByteArray>("hex");
    // Ends with the array's initialized byte; each row then adds the maximum length and the
    // length. The blanks are for reading only and are skipped by fromHex().
    const QByteArray head = "01 00000002 0000000e ffffffff 00 00000064 00000068 00 ";
    // Stops short of the initialized byte, so that each row can give it per element, followed by
    // the raw double.
    const QByteArray element = "01 00000001 0000000e ffffffff 00 00000064 00000068 ";
    // The byte ff is appended as the signed number -1 (bff0...), and 'A' is 65 (40504...).
    QTest::newRow("appended: a high byte as a signed number")
        << Filled::Appended
        << head + "00000004 00000002 " + element + "00 4050400000000000 " + element + "00 bff0000000000000";
    // Cloning reads each number through CHAR, so the -1 becomes 255 (406fe...) in the copy.
    QTest::newRow("cloned: narrowed through CHAR")
        << Filled::Cloned
        << head + "00000004 00000002 " + element + "00 4050400000000000 " + element + "00 406fe00000000000";
    QTest::newRow("made on write, like element 1")
        << Filled::MadeOnWrite
        << head + "00000003 00000003 " + element + "01 4050400000000000 " + element + "01 0000000000000000 " +
               element + "01 0000000000000000";
    // "abc" is cut to the declared size of 2, leaving 97 and 98. The array and both elements are
    // marked initialized.
    QTest::newRow("assigned: initialized, cut to the declared size")
        << Filled::Assigned
        << QByteArray("01 00000002 0000000e ffffffff 00 00000064 00000068 01 ") + "00000002 00000002 " +
               element + "01 4058400000000000 " + element + "01 4058800000000000";
    // 300 (4072c...) goes into the node unnarrowed, although as a character it reads 300 - 256 =
    // 44, a comma.
    QTest::newRow("narrowed: the raw number is kept")
        << Filled::Narrowed << head + "00000002 00000001 " + element + "00 4072c00000000000";
    QTest::newRow("cleared, then appended")
        << Filled::Cleared << head + "00000002 00000001 " + element + "00 4058800000000000";
    // The same without element objects: the numbers stay inline, as bytes while they can.
    QTest::newRow("inline: a number no byte holds, uninitialized before it")
        << Filled::HeldNotAByte
        << head + "00000004 00000002 " + element + "00 4050400000000000 " + element + "01 4004000000000000";
    QTest::newRow("inline: a negative zero is kept")
        << Filled::HeldNegativeZero << head + "00000004 00000001 " + element + "00 8000000000000000";
    // fe becomes -2 (c000...). The first element keeps the initialized mark it had before the
    // overwriting, and the second, 'Z', has none.
    QTest::newRow("inline: overwritten from the front, high byte signed")
        << Filled::HeldOverwritten
        << head + "00000004 00000002 " + element + "01 c000000000000000 " + element + "00 4056800000000000";
    // Assigning takes ff as 255, where appending takes it as -1.
    QTest::newRow("inline: bytes assigned, unsigned and initialized")
        << Filled::HeldAssigned
        << head + "00000004 00000002 " + element + "01 4058400000000000 " + element + "01 406fe00000000000";
    QTest::newRow("inline: narrowed, the raw number is kept")
        << Filled::HeldNarrowed
        << head + "00000004 00000002 " + element + "01 4072c00000000000 " + element + "00 bff0000000000000";
}

void TestValues::stringNodeBytes()
{
    QFETCH(Filled, filled);
    QFETCH(QByteArray, hex);
    ContextFixture context;
    std::unique_ptr<Array> array(new Array);
    array->setTypeCode(TypeCode::Char);
    array->setMaxLength(4);
    switch (filled) {
    case Filled::Appended:
        array->appendBytes("A\xff");
        break;
    case Filled::Cloned: {
        array->appendBytes("A\xff");
        // clone() runs before reset() deletes the source. Clearing the parent afterwards leaves
        // the unique_ptr as the only owner.
        array.reset(array->clone());
        array->setParent(nullptr);
        break;
    }
    case Filled::MadeOnWrite:
        array->setMaxLength(3);
        array->setLength(3);
        // Only element 1 is marked and set; the two made on writing take over its mark but hold 0.
        array->element(1)->setInitialized(true);
        qobject_cast<Double*>(array->element(1))->setValue('A');
        break;
    case Filled::Assigned: {
        array->setMaxLength(2);
        std::unique_ptr<Array> source(Array::fromBytes("abc"));
        QVERIFY(context.ast->initializeValue(array.get(), source.get()));
        break;
    }
    case Filled::Narrowed:
        array->setMaxLength(2);
        array->appendBytes("x");
        qobject_cast<Double*>(array->element(1))->setValue(300);
        QCOMPARE(valueToBytes(array.get()), QByteArray(","));
        break;
    case Filled::Cleared:
        array->setMaxLength(2);
        array->appendBytes("pq");
        array->clear();
        array->appendBytes("b");
        break;
    case Filled::HeldNotAByte: {
        array->appendBytes("A\xff");
        QVERIFY(array->setNumberAt(2, 2.5, true));
        double second = 0;
        // Reading gives the number narrowed to CHAR, 2, while the node keeps the raw 2.5.
        QVERIFY(array->numberAt(2, &second));
        QCOMPARE(second, 2.0);
        break;
    }
    case Filled::HeldNegativeZero:
        array->appendBytes("A");
        // Comparing numbers cannot show this case, as -0.0 equals 0.0; only the sign bit in the
        // bytes tells them apart.
        QVERIFY(array->setNumberAt(1, -0.0, false));
        break;
    case Filled::HeldOverwritten:
        // The letter after the escape must not be a hex digit, as \x takes in as many of them as
        // follow; Z ends it.
        array->appendBytes("A\xffZ");
        QVERIFY(array->setNumberAt(1, 'A', true));
        array->overwriteBytes("\xfeZ");
        // Overwriting touches the first two places only, so the third from the append is cut off
        // here to match the row.
        array->setLength(2);
        break;
    case Filled::HeldAssigned:
        array->setLength(2);
        QCOMPARE(array->initializeBytes("a\xff"), 2);
        break;
    case Filled::HeldNarrowed: {
        array->appendBytes("x\xff");
        QVERIFY(array->setNumberAt(1, 300, true));
        double first = 0;
        QVERIFY(array->numberAt(1, &first));
        QCOMPARE(first, double(','));
        QCOMPARE(valueToBytes(array.get()), QByteArray(",\xff"));
        // A copy reads the numbers through CHAR: bytes again.
        std::unique_ptr<Array> copy(array->clone());
        copy->setParent(nullptr);
        QCOMPARE(valueToBytes(copy.get()), QByteArray(",\xff"));
        break;
    }
    }
    switch (filled) {
    case Filled::HeldNotAByte:
    case Filled::HeldNegativeZero:
    case Filled::HeldOverwritten:
    case Filled::HeldAssigned:
    case Filled::HeldNarrowed:
        // Asked before the node is written, so that the bytes below are known to come from inline
        // numbers and not from element objects.
        QVERIFY(array->holdsInline());
        break;
    default:
        break;
    }
    const QByteArray bytes = writeNode(array.get());
    // Both sides go through toHex(), which drops the blanks of the row and makes a mismatch
    // readable.
    QCOMPARE(bytes.toHex(), QByteArray::fromHex(hex).toHex());
    std::unique_ptr<BasicType> back(readNode(bytes));
    QVERIFY(back);
    QCOMPARE(writeNode(back.get()).toHex(), bytes.toHex());
    QCOMPARE(valueToBytes(back.get()), valueToBytes(array.get()));
    QCOMPARE(context.errors, QStringList());
}

// Something done to the whole string after a reference to one of its elements was taken.
enum class Then { Nothing, Appended, Assigned, Cloned, Written };
Q_DECLARE_METATYPE(Then)

void TestValues::elementReferencesLandInTheArray_data()
{
    QTest::addColumn<Then>("then");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("alone") << Then::Nothing << QByteArray("aQc");
    QTest::newRow("after an append") << Then::Appended << QByteArray("aQcde");
    // The assigned "xy" replaces the text and its length; the later write through the reference
    // turns y into Q.
    QTest::newRow("after the string was assigned") << Then::Assigned << QByteArray("xQ");
    QTest::newRow("after a copy was taken") << Then::Cloned << QByteArray("aQc");
    QTest::newRow("after the array was written") << Then::Written << QByteArray("aQc");
}

void TestValues::elementReferencesLandInTheArray()
{
    QFETCH(Then, then);
    QFETCH(QByteArray, text);
    ContextFixture context;
    auto* array = new Array(context.ast);
    array->setTypeCode(TypeCode::Char);
    array->setMaxLength(8);
    array->appendBytes("abc");
    // Taken before the whole string is changed. The QPointer shows whether the element object
    // outlives that change.
    QPointer<Double> second = qobject_cast<Double*>(array->element(2));
    QVERIFY(second);
    QCOMPARE(second->value(), double('b'));
    std::unique_ptr<Array> copy;
    switch (then) {
    case Then::Nothing:
        break;
    case Then::Appended:
        array->appendBytes("de");
        break;
    case Then::Assigned: {
        std::unique_ptr<Array> source(Array::fromBytes("xy"));
        QVERIFY(context.ast->initializeValue(array, source.get()));
        // The reference has to show the newly assigned character without being fetched again.
        QCOMPARE(second->value(), double('y'));
        break;
    }
    case Then::Cloned:
        copy.reset(array->clone());
        copy->setParent(nullptr);
        break;
    case Then::Written:
        writeNode(array);
        break;
    }
    QVERIFY(second);
    second->setValue('Q');
    QCOMPARE(valueToBytes(array), text);
    // Still the same object as the array's element 2, so writing through the old pointer and
    // through the array come to the same thing.
    QCOMPARE(second.data(), array->element(2));
    // The copy was taken before the Q was written and must not follow it.
    if (copy)
        QCOMPARE(valueToBytes(copy.get()), QByteArray("abc"));
}

void TestValues::devChanNodeUnderStructTag()
{
    ContextFixture context;
    auto* chan = new DevChan(context.ast);
    chan->setChannel(3);
    chan->device()->setAddress(DeviceAddress(10001, 1, 0));
    // The presence byte comes first, so the tag is looked for at offset 1; hex 64 is 100.
    const QByteArray bytes = writeNode(chan);
    // Tag 100, then the devchan payload: header, int channel, device node.
    QCOMPARE(bytes.mid(1, 4), QByteArray::fromHex("00000064"));
    auto* back = qobject_cast<DevChan*>(readNode(bytes, context.ast));
    QVERIFY(back);
    QCOMPARE(back->channel(), 3);
    QCOMPARE(back->device()->address(), DeviceAddress(10001, 1, 0));
}

void TestValues::poolsHandBackAndCleanUp()
{
    BlockPool* numbers = ObjectPools::pool(PoolId::Double);
    BlockPool* arrays = ObjectPools::pool(PoolId::Array);
    QVERIFY(numbers && arrays);
    // A base to count from, so the test does not depend on how many numbers are alive already.
    const int before = numbers->liveCount();
    {
        QVector<Double*> many;
        for (int i = 0; i < 1000; ++i)
            many.append(new Double(TypeCode::Integer, i));
        QCOMPARE(numbers->liveCount(), before + 1000);
        qDeleteAll(many);
    }
    QCOMPARE(numbers->liveCount(), before);

    // A pool that dies with objects still taken deletes them, nested ones of the same pool
    // included, without touching freed memory.
    BlockPool own(false);
    // The pool knows only raw blocks, so each one is taken together with the function that can
    // destroy the object in it.
    auto destroyArray = &destroyPooledObject<Array>;
    void* outerMemory = own.take(sizeof(Array), destroyArray);
    // Placement new with the leading :: builds the object in the block from own and bypasses any
    // operator new of the class.
    auto* outer = ::new (outerMemory) Array;
    void* innerMemory = own.take(sizeof(Array), destroyArray);
    auto* inner = ::new (innerMemory) Array;
    // Makes inner a child of outer, so deleting outer also deletes inner, whose block belongs to
    // the same pool that is just being emptied.
    outer->setElement(1, inner);
    outer->setElement(2, new Double(TypeCode::Integer, 1));
    QCOMPARE(own.liveCount(), 2);
    // The number was made with plain new and so comes from the shared pool, not from own.
    QCOMPARE(numbers->liveCount(), before + 1);
    // (own goes out of scope at the end of the test and must clean up both arrays.)
}

void TestValues::textHelpers()
{
    QVERIFY(isPrintable(QByteArray()));
    QVERIFY(isPrintable("Hello ~"));
    QVERIFY(!isPrintable(QByteArray("a\nb")));
    // 7f is the first code after '~' and already counts as unprintable.
    QVERIFY(!isPrintable(QByteArray(1, char(0x7f))));
    QVERIFY(isMacAddress("00:1a:2B:3c:4D:5e"));
    // A pattern ending in $ would let a final line feed through, so this case demands a match of
    // the whole text.
    QVERIFY(!isMacAddress("00:1a:2B:3c:4D:5e\n"));
    QVERIFY(!isMacAddress("00-1a-2B-3c-4D-5e"));
    QVERIFY(!isMacAddress("00:1a:2B:3c:4D"));
    // An IPv4 address in its IPv6-mapped form is shown in the dotted form.
    QCOMPARE(hostAddressText(QHostAddress("::ffff:192.168.1.5")), QString("192.168.1.5"));
    QCOMPARE(hostAddressText(QHostAddress("10.0.0.1")), QString("10.0.0.1"));
    QCOMPARE(hostAddressText(QHostAddress("fe80::1")), QString("fe80::1"));
    // 64 characters are shown in full; from 65 on the text is cut to 64 and dots are added.
    QCOMPARE(shownPeerText(QString(64, 'a')), QString(64, 'a'));
    QCOMPARE(shownPeerText(QString(65, 'a')), QString(64, 'a') + "...");
    // Bytes that would hide or break the line are written out; a backslash is doubled so that
    // nothing a peer sends reads as one of them.
    QCOMPARE(shownPeerText(QString::fromUtf8("a\r\n\t\0\x7f\x1b\\r\xc2\x85", 11)),
             QString("a\\r\\n\\t\\x00\\x7f\\x1b\\\\r\\x85"));
    // The limit counts characters of the input, not of the output: 64 line ends give 128
    // characters before the dots.
    QCOMPARE(shownPeerText(QString(65, '\r')), QString(64, 'r').replace("r", "\\r") + "...");
    std::ostringstream out;
    streamQString(out, QStringLiteral("abc"));
    // A null string must write nothing, so the stream still holds just "abc".
    streamQString(out, QString());
    QCOMPARE(QByteArray::fromStdString(out.str()), QByteArray("abc"));
}

void TestValues::addressTexts_data()
{
    QTest::addColumn<QString>("text");
    // The address hostAddressFromText() reads; empty when the text is none.
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("dotted");
    QTest::newRow("dotted") << "10.213.7.100" << QString("10.213.7.100") << true;
    QTest::newRow("zeros and 255") << "0.0.0.255" << QString("0.0.0.255") << true;
    // Some parsers read a leading zero as octal, making 010 into 8. The text is refused because it
    // could mean two addresses.
    QTest::newRow("octal") << "010.213.7.100" << QString() << false;
    QTest::newRow("leading zero last") << "10.0.0.01" << QString() << false;
    QTest::newRow("three groups") << "1.2.3" << QString() << false;
    // The loose three-group form takes the last group as 16 bits: 750 is 2 * 256 + 238, giving
    // 10.213.2.238. Here it is no address.
    QTest::newRow("overflowing group") << "10.213.750" << QString() << false;
    QTest::newRow("group over 255") << "300.1.1.1" << QString() << false;
    QTest::newRow("five groups") << "1.2.3.4.5" << QString() << false;
    QTest::newRow("empty group") << "1..2.3" << QString() << false;
    QTest::newRow("trailing dot") << "1.2.3.4." << QString() << false;
    QTest::newRow("hexadecimal") << "0x0A000005" << QString() << false;
    QTest::newRow("one number") << "167772165" << QString() << false;
    QTest::newRow("leading blank") << " 10.0.0.5" << QString() << false;
    QTest::newRow("trailing line end") << "10.0.0.5\r" << QString() << false;
    // Unicode counts this character as a digit, so the check has to accept 0 to 9 alone.
    QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("\u0661.2.3.4") << QString() << false;
    QTest::newRow("empty") << "" << QString() << false;
    QTest::newRow("IPv6") << "fe80::1" << QString("fe80::1") << false;
    // Not dotted text, so the IPv4 parser refuses it, yet it is an address and is shown as plain
    // IPv4.
    QTest::newRow("IPv6 mapped") << "::ffff:10.0.0.1" << QString("10.0.0.1") << false;
    QTest::newRow("IPv6 padded") << " ::1" << QString() << false;
    QTest::newRow("name") << "controller" << QString() << false;
}

// One strict reading of a peer's address text: what other parsers take loosely is no address.
void TestValues::addressTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, address);
    QFETCH(bool, dotted);
    quint32 value = 0;
    QCOMPARE(parseDottedIPv4(text, &value), dotted);
    // value is looked at only after a successful parse. Turning it back into text must give the
    // input exactly, which also checks the byte order.
    if (dotted)
        QCOMPARE(QHostAddress(value).toString(), text);
    const QHostAddress parsed = hostAddressFromText(text);
    // A null address stands for refused text and is matched with the empty string of the table.
    QCOMPARE(parsed.isNull() ? QString() : hostAddressText(parsed), address);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// after it because a class with Q_OBJECT defined in a .cpp file needs its meta-object code in the
// same unit.
QTEST_GUILESS_MAIN(TestValues)
#include "tst_values.moc"
