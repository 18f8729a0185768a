// The evaluation operations that statements, expressions and built-ins share: finding the
// value an expression denotes, its number, its bytes, and initialising one value from another.

#include "ast.h"
#include "controllerservices.h"

#include "model/array.h"
#include "model/callexpressions.h"
#include "model/customtypeinfo.h"
#include "model/double.h"
#include "model/expressions.h"
#include "model/numbers.h"

#include <QCoreApplication>
#include <limits>

namespace {
// An array index from a number; anything outside int range is no index at all.
bool toIndex(double number, int* index)
{
    // The range test is made in 64 bits, before narrowing. 3000000000 lies above the largest int,
    // 2147483647, so the result is false and *index stays as it was.
    const qint64 n = toInteger(number);
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        return false;
    *index = static_cast<int>(n);
    return true;
}

// Keeps the lowest eight bits of the integer. 321 is 256 + 65 and gives byte 65; -1 becomes 255 on
// its way through the unsigned type.
char lowByte(double number)
{
    return static_cast<char>(static_cast<quint8>(static_cast<quint64>(toInteger(number))));
}

// The array stored as element 1, the first row of a multi-dimensional array; inline numbers
// are no rows.
Array* firstRow(Array* array)
{
    return array->holdsInline() ? nullptr : arrayCast(array->storedElement(1));
}
} // namespace

// A number gives one byte, an array one byte for each element that has a number. Elements without
// one are skipped rather than written as 0, so the result can be shorter than the array and its
// positions need not match the indexes.
QByteArray valueToBytes(BasicType* value)
{
    QByteArray bytes;
    if (auto* number = doubleCast(value)) {
        bytes.append(lowByte(number->value()));
    } else if (auto* array = arrayCast(value)) {
        const int length = array->length();
        bytes.reserve(length);
        for (int i = 1; i <= length; ++i) {
            double number = 0.0;
            if (array->numberAt(i, &number))
                bytes.append(lowByte(number));
        }
    }
    return bytes;
}

// An array stands for its element 1 here. When there is no number the result is 0.0, so only ok
// tells a real zero from nothing found; ok may be null.
double valueToNumber(BasicType* value, bool* ok)
{
    bool found = false;
    double number = 0.0;
    if (const Double* single = doubleCast(value)) {
        found = true;
        number = single->value();
    } else if (auto* array = arrayCast(value)) {
        found = array->numberAt(1, &number);
    }
    if (ok)
        *ok = found;
    return found ? number : 0.0;
}

namespace {
// The element at the index expression's number in what a lookup found, made on first use; null
// when that is no array or the number no index. The index is evaluated either way.
inline BasicType* elementAt(BasicType* found, Expression* indexExpression)
{
    auto* array = arrayCast(found);
    bool ok = false;
    const double number = operandNumber(indexExpression, &ok);
    int index = 0;
    if (!ok || !array || !toIndex(number, &index))
        return nullptr;
    return array->element(index);
}

// AST::findElementBase, inline for the reads below.
inline BasicType* elementBase(const AST* ast, ArrayExpression* element)
{
    // The shapes a[i] and a[i][j] are answered here without the general recursion. For a[1][2][3]
    // the base a[1][2] goes to findVariable, which comes back here for a[1] and then applies the
    // index 2. The element's own index, 3, is left to the caller.
    Expression* base = element->base();
    if (base && base->family() == Expression::Family::Var)
        return static_cast<VarExpression*>(base)->resolve(ast);
    if (base && base->family() == Expression::Family::Array) {
        auto* row = static_cast<ArrayExpression*>(base);
        Expression* rowBase = row->base();
        if (rowBase && rowBase->family() == Expression::Family::Var)
            return elementAt(static_cast<VarExpression*>(rowBase)->resolve(ast), row->index());
    }
    return ast->findVariable(base);
}
} // namespace

BasicType* AST::findElementBase(ArrayExpression* element) const
{
    return elementBase(this, element);
}

// The number a[i] gives, as valueToNumber(findVariable(a[i])) does, without making an element
// object for a number held inline.
double elementNumber(ArrayExpression* element, bool* ok)
{
    // Without an interpreter instance the index expression is not evaluated at all.
    AST* ast = AST::instance();
    if (!ast)
        return valueToNumber(nullptr, ok);
    auto* array = arrayCast(elementBase(ast, element));
    bool indexOk = false;
    const double number = operandNumber(element->index(), &indexOk);
    int index = 0;
    if (!indexOk || !array || !toIndex(number, &index))
        return valueToNumber(nullptr, ok);
    double value = 0.0;
    if (array->numberAt(index, &value)) {
        if (ok)
            *ok = true;
        return value;
    }
    // Inline, there was no element at all; otherwise it may be a row, read through element 1.
    return valueToNumber(array->holdsInline() ? nullptr : array->element(index), ok);
}

// The result says whether the assignment has been dealt with, not whether a number was stored.
// False comes back before the index or the value has been evaluated, so the caller can still take
// the general path without running either of them twice.
bool setHeldElementNumber(ArrayExpression* element, NumberExpression* value)
{
    AST* ast = AST::instance();
    const Expression* base = element->base();
    if (!ast || ast->isCompileMode() || !base || base->family() != Expression::Family::Var)
        return false;
    Array* array = arrayCast(static_cast<const VarExpression*>(base)->resolve(ast));
    if (!array || !array->holdsInline() || array->storage() != StorageClass::Volatile)
        return false;
    bool indexOk = false;
    const double at = operandNumber(element->index(), &indexOk);
    int index = 0;
    // Still true: the index has been evaluated by now, and a second attempt by the caller would
    // evaluate it again. The value is left unevaluated.
    if (!indexOk || !toIndex(at, &index))
        return true;
    const double number =
        value->isLiteral() ? static_cast<ConstExpression*>(value)->value() : value->evaluateNumber();
    // Inline, nothing set means no element there, which is what element() would find.
    array->setNumberAt(index, number, true);
    return true;
}

// Three outcomes: isNumber set and null returned, with the number in *number; an element returned,
// with isNumber false; or null with isNumber false, when there is no such element. A caller has to
// look at isNumber before it takes null for a failure.
BasicType* findElementOrNumber(ArrayExpression* element, double* number, bool* isNumber)
{
    *isNumber = false;
    AST* ast = AST::instance();
    if (!ast)
        return nullptr;
    auto* array = arrayCast(elementBase(ast, element));
    bool indexOk = false;
    const double at = operandNumber(element->index(), &indexOk);
    int index = 0;
    if (!indexOk || !array || !toIndex(at, &index))
        return nullptr;
    if (array->holdsInline() && array->numberAt(index, number)) {
        *isNumber = true;
        return nullptr;
    }
    return array->element(index);
}

// ok is written without a null test, so a caller must pass a real pointer, unlike with evalNumber.
double memberNumber(StructExpression* member, bool* ok)
{
    AST* ast = AST::instance();
    BasicType* value = ast ? ast->findVariable(member) : nullptr;
    if (const Double* number = doubleCast(value)) {
        *ok = true;
        return number->value();
    }
    return valueToNumber(value, ok);
}

// Each family takes the shortest way to its number, and a value object is asked for only where the
// family has no direct one. ok is cleared first, so an early return for a null expression reports
// failure.
double evalNumber(Expression* expression, bool* ok)
{
    if (ok)
        *ok = false;
    if (!expression)
        return 0.0;
    AST* ast = AST::instance();
    switch (expression->family()) {
    case Expression::Family::Var: {
        BasicType* value = static_cast<VarExpression*>(expression)->resolve(ast);
        if (const Double* number = doubleCast(value)) {
            if (ok)
                *ok = true;
            return number->value();
        }
        return valueToNumber(value, ok);
    }
    case Expression::Family::Array:
        return elementNumber(static_cast<ArrayExpression*>(expression), ok);
    case Expression::Family::Struct:
        return valueToNumber(ast ? ast->findVariable(expression) : nullptr, ok);
    case Expression::Family::String: {
        if (ok)
            *ok = true;
        // A string counts as a number even when empty, which gives 0. Otherwise its first byte is
        // read as signed: byte 65 gives 65, byte 200 gives -56.
        const QByteArray bytes = static_cast<StringExpression*>(expression)->toBytes();
        return bytes.isEmpty() ? 0.0 : static_cast<double>(static_cast<qint8>(bytes.at(0)));
    }
    case Expression::Family::Number:
        if (ok)
            *ok = true;
        return static_cast<NumberExpression*>(expression)->evaluateNumber();
    case Expression::Family::Call: {
        bool isNumber = false;
        double number = 0.0;
        // The call runs once and answers in one of two ways: a plain number through isNumber and
        // number, or a value in result, which is looked at only when isNumber stayed false.
        const ValueRef result =
            static_cast<FuncCallExpression*>(expression)->evaluateOrNumber(&isNumber, &number);
        if (isNumber) {
            if (ok)
                *ok = true;
            return number;
        }
        return valueToNumber(result.data(), ok);
    }
    case Expression::Family::Other:
        break;
    }
    const ValueRef result = expression->evaluate();
    return valueToNumber(result.data(), ok);
}

// For callers to whom a missing expression, a value without a number and a real zero are all the
// same.
double evalNumberOrZero(Expression* expression)
{
    return expression ? evalNumber(expression, nullptr) : 0.0;
}

// A single number gives a list of one. Array elements without a number are left out, so {5, unset,
// 7} gives 5, 7 and a place in the list is not an array index. Other values give an empty list.
QList<qint64> evalIntList(Expression* expression)
{
    QList<qint64> list;
    if (!expression)
        return list;
    const ValueRef result = expression->evaluate();
    if (auto* number = doubleCast(result.data())) {
        list.append(toInteger(number->value()));
    } else if (auto* array = arrayCast(result.data())) {
        const int length = array->length();
        for (int i = 1; i <= length; ++i) {
            double number = 0.0;
            if (array->numberAt(i, &number))
                list.append(toInteger(number));
        }
    }
    return list;
}

// Accepts a device, a device number, or an array of either. The list holds clones or newly made
// devices, not the devices of the evaluated value itself. Entries that fit neither form are passed
// over without failing the rest, so ok only means that at least one device came out.
QVector<Device*> evalDeviceList(Expression* expression, bool* ok)
{
    QVector<Device*> devices;
    AST* ast = AST::instance();
    auto deviceFromNumber = [&](Double* number) {
        // A bare number stands for port 1 of system 0, so 128 becomes 128:1:0. A number with a
        // fraction, such as 128.5, names no device and is left out.
        if (number && isIntegral(number->value()))
            devices.append(new Device(DeviceAddress(int(toInteger(number->value())), 1, 0), ast));
    };
    const ValueRef result = expression ? expression->evaluate() : ValueRef();
    BasicType* value = result.data();
    if (auto* device = qobject_cast<Device*>(value)) {
        devices.append(device->clone());
    } else if (auto* number = doubleCast(value)) {
        deviceFromNumber(number);
    } else if (auto* array = arrayCast(value)) {
        const int length = array->length();
        for (int i = 1; i <= length; ++i) {
            BasicType* element = array->element(i);
            // The array's type code decides how its elements are read, so the elements of a device
            // array are never tried as numbers.
            if (array->typeCode() == TypeCode::Device) {
                if (auto* device = qobject_cast<Device*>(element))
                    devices.append(device->clone());
            } else {
                deviceFromNumber(doubleCast(element));
            }
        }
    }
    if (ok)
        *ok = !devices.isEmpty();
    return devices;
}

// System 0 means the controller's own system. If that is 1, then 128:1:0 equals 128:1:1 but not
// 128:1:2. Two different systems that are both nonzero do not match, and the controller is asked
// only once device and port agree.
bool deviceAddressEquals(const DeviceAddress& a, const DeviceAddress& b)
{
    if (a.device != b.device || a.port != b.port)
        return false;
    if (a.system == b.system)
        return true;
    const int own = ControllerServices::current()->systemNumber();
    return (a.system == 0 && b.system == own) || (b.system == 0 && a.system == own);
}

BasicType* AST::findVariable(Expression* expression) const
{
    if (!expression)
        return nullptr;
    if (expression->family() == Expression::Family::Var)
        return static_cast<VarExpression*>(expression)->resolve(this);
    if (expression->family() == Expression::Family::Array) {
        auto* element = static_cast<ArrayExpression*>(expression);
        return elementAt(elementBase(this, element), element->index());
    }
    if (expression->family() == Expression::Family::Struct) {
        auto* member = static_cast<StructExpression*>(expression);
        BasicType* base = findVariable(member->base());
        // Only structures are written under the structure tag; their kinds (devchan, the
        // event records) are asked the meta-object.
        auto* structure = base && base->valueTag() == ValueTag::Struct ? static_cast<StructType*>(base)
                                                                       : qobject_cast<StructType*>(base);
        // Tested after the base was looked up, so index expressions inside the base have run even
        // when null is returned.
        if (member->member().isEmpty() || !structure)
            return nullptr;
        return member->memberIn(structure);
    }
    return nullptr;
}

// Gives raw bytes, not printed digits: the number 65 yields the one byte "A", by the same rule as
// valueToBytes.
QByteArray AST::evalString(Expression* expression) const
{
    if (!expression)
        return QByteArray();
    switch (expression->family()) {
    case Expression::Family::String:
        return static_cast<StringExpression*>(expression)->toBytes();
    case Expression::Family::Var:
        return valueToBytes(static_cast<VarExpression*>(expression)->resolve(this));
    case Expression::Family::Array:
    case Expression::Family::Struct:
        return valueToBytes(findVariable(expression));
    case Expression::Family::Number: {
        Double temporary(TypeCode::Double, static_cast<NumberExpression*>(expression)->evaluateNumber());
        return valueToBytes(&temporary);
    }
    default:
        break;
    }
    const ValueRef result = expression->evaluate();
    return valueToBytes(result.data());
}

// Evaluates the expression once and hands its value to initializeValue, which does the conversion.
// Where the target is a number and the expression can give one directly, the number is set here
// instead, with the initialized mark that initializeValue would have set.
bool AST::assign(BasicType* target, Expression* expression)
{
    if (!expression)
        return false;
    switch (expression->family()) {
    case Expression::Family::Var:
        return initializeValue(target, static_cast<VarExpression*>(expression)->resolve(this));
    case Expression::Family::Array:
    case Expression::Family::Struct:
        return initializeValue(target, findVariable(expression));
    case Expression::Family::Number: {
        const double number = static_cast<NumberExpression*>(expression)->evaluateNumber();
        // A number into a number: what the DOUBLE copy below would give, without it.
        if (Double* into = doubleCast(target)) {
            into->setValue(number);
            into->setInitialized(true);
            return true;
        }
        Double temporary(TypeCode::Double, number);
        // A local object is enough, because initializeValue takes its number or clones it and
        // keeps no pointer to it.
        return initializeValue(target, &temporary);
    }
    case Expression::Family::Call:
        // The direct number is asked for only when the target can take it. Any other target leaves
        // the switch before the call has run, so the evaluation below is its only run.
        if (Double* into = doubleCast(target)) {
            bool isNumber = false;
            double number = 0.0;
            const ValueRef result =
                static_cast<FuncCallExpression*>(expression)->evaluateOrNumber(&isNumber, &number);
            if (!isNumber)
                return initializeValue(target, result.data());
            into->setValue(number);
            into->setInitialized(true);
            return true;
        }
        break;
    default:
        break;
    }
    const ValueRef result = expression->evaluate();
    return initializeValue(target, result.data());
}

// The target's kind picks the conversion and the source is fitted to it. Messages are emitted in
// compile mode only; while a program runs, a refused conversion is silent.
bool AST::initializeValue(BasicType* target, BasicType* source)
{
    if (!source || !target)
        return false;
    const bool compile = isCompileMode();

    // Numbers first: the common case.
    if (auto* number = doubleCast(target)) {
        if (auto* from = doubleCast(source)) {
            number->setValue(from->value());
            number->setInitialized(true);
            return true;
        }
        auto* list = arrayCast(source);
        if (!list)
            return false;
        // With no first number to take, the target keeps the number it had; it is not reset to 0.
        if (list->length() < 1) {
            if (compile)
                emit error(QObject::tr("Initial value cannot be empty"));
            return false;
        }
        // Extra elements draw a warning, not a refusal: {7, 8} sets the target to 7.
        if (list->length() > 1 && compile)
            emit warning(QObject::tr("Converting array to value"));
        double first = 0.0;
        if (!list->numberAt(1, &first)) {
            if (compile)
                emit error(QObject::tr("Wrong value defination"));
            return false;
        }
        number->setValue(first);
        number->setInitialized(true);
        return true;
    }

    // Arrays before devices: told by their kind, without the cast through the meta-object.
    if (auto* array = arrayCast(target)) {
        if (auto* from = doubleCast(source)) {
            DetachedClones detached;
            array->setElement(1, from->clone());
            // The number becomes the whole content: after 65 is assigned to an array of length 5,
            // its length is 1.
            array->setLength(1);
            array->setInitialized(true);
            return true;
        }
        if (auto* list = arrayCast(source)) {
            // Text into text, the usual case, without the general walk over rows and elements.
            if (!compile && array->copyHeldBytesFrom(list)) {
                array->setInitialized(true);
                return true;
            }
            // Compile mode takes this walk even for text, because the check for too many elements
            // is made in it. At run time it serves the arrays that the byte copy declined.
            return initializeArray(array, list);
        }
        return false;
    }

    if (auto* device = qobject_cast<Device*>(target)) {
        if (auto* from = qobject_cast<Device*>(source)) {
            device->setAddress(from->address());
            device->setInitialized(true);
            return true;
        }
        auto* sourceArray = arrayCast(source);
        auto* number = sourceArray ? doubleCast(sourceArray->element(1)) : doubleCast(source);
        // A fraction is refused only while compiling; a running program converts it with
        // toInteger. From an array, element 1 is the device number.
        if (number && (!compile || isIntegral(number->value()))) {
            device->setNumber(static_cast<int>(toInteger(number->value())));
            // Port and system are set as well, so nothing of the former address stays: 10001:5:2
            // assigned 128 becomes 128:1:0.
            device->setPort(1);
            device->setSystem(0);
            device->setInitialized(true);
            return true;
        }
        if (compile) {
            emit error(sourceArray ? tr("Wrong device defination") : QObject::tr("Wrong device defination"));
        }
        return false;
    }

    if (auto* structure = qobject_cast<StructType*>(target)) {
        if (auto* list = arrayCast(source)) {
            CustomTypeInfo* info = customType(structure->typeCode());
            if (!info)
                return true;
            // The list fills members in declaration order, with member k taking element k + 1
            // since arrays count from 1. Two elements for three members leave the third as it was,
            // and surplus elements are ignored. A member that refuses its element does not stop
            // the others.
            for (int k = 0; k < info->memberCount(); ++k) {
                BasicType* member = structure->member(info->member(k)->name());
                if (!member || k >= list->length())
                    continue;
                if (BasicType* element = list->element(k + 1))
                    initializeValue(member, element);
            }
            structure->setInitialized(true);
            return true;
        }
        if (auto* from = qobject_cast<StructType*>(source)) {
            // Structures copy only within one type. Members are then paired by name and each goes
            // through its own conversion, so nested arrays and structures are copied by recursion.
            if (from->typeCode() != structure->typeCode())
                return false;
            for (const auto& member : structure->members())
                initializeValue(member.second, from->member(member.first));
            return false;
        }
        return false;
    }
    return false;
}

void AST::initializeElement(Array* target, int index, double number, int typeCode)
{
    // An array that holds its numbers inline has no element objects to fall back on, so a number
    // it did not take ends the matter here.
    if (target->setNumberAt(index, number, true) || target->holdsInline())
        return;
    BasicType* slot = target->element(index);
    // A number meant for a row goes to the row's first element, at any depth: for index 2 of a
    // two-dimensional m it lands in m[2][1].
    while (auto* nested = arrayCast(slot))
        slot = nested->element(1);
    if (!slot)
        return;
    if (Double* into = doubleCast(slot)) {
        into->setValue(number);
        into->setInitialized(true);
        return;
    }
    // typeCode matters only here, for a slot that is not a plain number, such as a device.
    Double from(typeCode, number);
    initializeValue(slot, &from);
}

// Works in three steps: surplus braces come off, the lengths are set level by level, then the
// elements are copied. The lengths have to come first, since the copying writes into the sized
// target.
bool AST::initializeArray(Array* target, Array* source)
{
    const bool compile = isCompileMode();

    // One level of braces comes off: {{1, 2, 3}} initialises a flat array like {1, 2, 3}.
    auto* innerSource = firstRow(source);
    if ((target->length() == 0 || !firstRow(target)) && source->length() == 1 && innerSource) {
        target->setLength(innerSource->length());
        return initializeArray(target, innerSource);
    }

    Array* t = target;
    Array* s = source;
    // Goes down through the first rows of both arrays, so an inner level takes its size from the
    // source's first row. It ends where either side has no further row.
    while (true) {
        const int declared = t->declaredMaxLength();
        if (compile && declared != 0 && s->length() > declared) {
            emit error(QObject::tr("Too many elements in initializer"));
            return false;
        }
        // For a declared size of 3 and a source of 5, compiling stops with the error above, while
        // a running program sets the length and cuts it back to 3. A declared size of 0 means no
        // limit, and the source's maximum is taken over.
        t->setLength(s->length());
        if (declared != 0 && declared < t->length())
            t->setLength(declared);
        if (declared == 0)
            t->setMaxLength(s->maxLength());
        auto* t1 = firstRow(t);
        auto* s1 = firstRow(s);
        if (!t1 || !s1)
            break;
        t = t1;
        s = s1;
    }

    const int length = source->length();
    // Returns how many leading elements it has dealt with, and the loop goes on behind them: with
    // 3 of 5 done, i starts at 4.
    const int done = target->initializeNumbersFrom(source, length);
    for (int i = done + 1; i <= length; ++i) {
        double number = 0.0;
        if (source->numberAt(i, &number)) {
            // A DOUBLE reads the number back as it is.
            initializeElement(target, i, number, TypeCode::Double);
            continue;
        }
        // Inline, there was no element at all.
        if (source->holdsInline())
            continue;
        BasicType* element = source->element(i);
        if (!element)
            continue;
        if (arrayCast(element)) {
            // The loop runs over the source's length, which may be more than the target can hold,
            // so rows beyond the target's maximum are passed over.
            if (target->maxLength() != 0 && i > target->maxLength())
                continue;
            // A row that exists is filled in place, which leads back into initializeArray for that
            // row.
            if (BasicType* existing = target->element(i))
                initializeValue(existing, element);
            else {
                // A copy, not the element itself: the source may be a variable.
                DetachedClones detached;
                target->setElement(i, element->clone());
            }
            continue;
        }
        BasicType* slot = target->element(i);
        // As in initializeElement, a single value meant for a row goes to the row's first element.
        while (auto* nested = arrayCast(slot))
            slot = nested->element(1);
        if (slot)
            initializeValue(slot, element);
    }
    // Results of the single elements are not collected: one that could not be converted is left as
    // it was, and the array still counts as initialized.
    target->setInitialized(true);
    return true;
}
