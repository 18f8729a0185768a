#include "array.h"

#include "customtypeinfo.h"
#include "device.h"
#include "double.h"
#include "numbers.h"
#include "programio.h"

#include "interpreter/ast.h"

#include <QCoreApplication>
#include <QDataStream>

#include <algorithm>

Array::Array(QObject* parent) : BasicType(Kind::List, parent) {}

Array::~Array()
{
    // Children go with QObject; the map only has to forget them first.
    m_elements.clear();
}

void Array::setTypeCode(int code)
{
    BasicType::setTypeCode(code);
    for (auto& entry : m_elements)
        entry.second->setTypeCode(code);
}

BasicType* Array::storedElement(int index) const
{
    auto it = m_elements.find(index);
    return it == m_elements.end() ? nullptr : it->second;
}

void Array::store(int index, BasicType* value)
{
    auto it = m_elements.find(index);
    if (it != m_elements.end()) {
        if (it->second == value)
            return;
        BasicType* old = it->second;
        it->second = value;
        delete old;
    } else {
        m_elements.emplace(index, value);
    }
    value->setParent(this);
}

// A fresh element shaped like element 1: arrays emptied, the first number reached through
// element 1 chains zeroed, devices back to 0:1:0. An inner array keeps its declared size, so
// every row of a declared m[3][4] is as wide as the first.
static void resetLikeFirst(BasicType* copy)
{
    if (auto* array = arrayCast(copy)) {
        array->setLength(0);
        BasicType* inner = array->storedElement(1);
        while (auto* innerArray = arrayCast(inner))
            inner = innerArray->storedElement(1);
        if (auto* number = doubleCast(inner))
            number->setValue(0);
    } else if (auto* number = doubleCast(copy)) {
        number->setValue(0);
    } else if (auto* device = qobject_cast<Device*>(copy)) {
        device->setAddress(DeviceAddress());
    }
}

BasicType* Array::makeElement(int index)
{
    if (BasicType* first = storedElement(1)) {
        BasicType* copy = first->clone();
        resetLikeFirst(copy);
        return copy;
    }
    const int code = typeCode();
    if (isNumberTypeCode(code))
        return new Double(code, 0.0);
    if (code == TypeCode::Device)
        return new Device();
    AST* ast = AST::instance();
    if (!ast)
        return nullptr;
    CustomTypeInfo* info = ast->customType(code);
    if (!info)
        return nullptr;
    BasicType* instance = info->createInstance();
    if (instance)
        instance->setTypeCode(code);
    Q_UNUSED(index);
    return instance;
}

BasicType* Array::element(int index)
{
    if (BasicType* stored = storedElement(index))
        return stored;
    if (index < 1 || index > maxLength())
        return nullptr;
    BasicType* made = makeElement(index);
    if (!made)
        return nullptr;
    setElement(index, made);
    // setElement may have folded the value into an array already at that index.
    return storedElement(index);
}

void Array::setElement(int index, BasicType* value)
{
    if (!value)
        return;
    const bool valueIsArray = arrayCast(value) != nullptr;
    if (BasicType* current = storedElement(index)) {
        auto* inner = arrayCast(current);
        if (inner && !valueIsArray) {
            inner->store(index, value);
            if (inner->length() == 0)
                inner->setLength(1);
            return;
        }
        store(index, value);
        return;
    }
    auto* first = arrayCast(storedElement(1));
    if (first && !valueIsArray) {
        Array* copy = first->clone();
        copy->store(1, value);
        if (copy->length() < 1)
            copy->setLength(1);
        store(index, copy);
        return;
    }
    store(index, value);
}

void Array::setLength(int length)
{
    m_length = length < 0 ? 0 : length;
}

void Array::setMaxLength(int maxLength)
{
    m_maxLength = maxLength;
    if (maxLength < 0) {
        if (AST* ast = AST::instance())
            emit ast->error(QCoreApplication::translate("Array", "Array size cannot be negative"));
    }
}

void Array::clear()
{
    auto elements = std::move(m_elements);
    m_elements.clear();
    for (auto& entry : elements)
        delete entry.second;
    m_length = 0;
}

void Array::appendBytes(const QByteArray& bytes)
{
    int index = m_length;
    for (char c : bytes) {
        ++index;
        auto* ch = new Double(TypeCode::Char, static_cast<double>(static_cast<qint8>(c)));
        store(index, ch);
    }
    m_length = index;
}

void Array::write(QDataStream& out) const
{
    writeHeader(out);
    out << qint32(maxLength()) << qint32(m_length);
    // Writing creates the missing elements, so the written array always holds length nodes.
    auto* self = const_cast<Array*>(this);
    for (int i = 1; i <= m_length; ++i)
        writeValue(out, self->element(i));
}

void Array::readBody(QDataStream& in)
{
    qint32 maxLength = 0, length = 0;
    in >> maxLength >> length;
    setMaxLength(maxLength);
    setLength(length);
    for (int i = 1; i <= m_length && in.status() == QDataStream::Ok; ++i) {
        BasicType* value = readValue(in, this);
        if (value)
            store(i, value);
    }
}

Array* Array::clone() const
{
    auto* copy = new Array(cloneParent());
    copy->setLength(m_length);
    copy->setMaxLength(maxLength());
    DetachedClones detached;
    for (const auto& entry : m_elements)
        copy->store(entry.first, entry.second->clone());
    copy->copyAttributes(this);
    return copy;
}

namespace {
bool builtInTypeCode(int code)
{
    return code >= TypeCode::Integer && code <= TypeCode::Device;
}

// Whether the copy reports nothing: any type code that is not built in is looked up as a custom
// type when set on the copy, and reported when there is none; the copy of a device takes its
// address through the checking setters; the copy of an array reports a negative size.
bool copiesSilently(const BasicType* value)
{
    if (!builtInTypeCode(value->typeCode()))
        return false;
    switch (value->valueTag()) {
    case ValueTag::Double:
        return true;
    case ValueTag::Device: {
        const DeviceAddress address = static_cast<const Device*>(value)->address();
        return address.device >= 0 && address.port >= 0 && address.system >= 0;
    }
    case ValueTag::Array: {
        const auto* array = static_cast<const Array*>(value);
        if (array->declaredMaxLength() < 0)
            return false;
        for (const auto& entry : array->elements()) {
            if (!copiesSilently(entry.second))
                return false;
        }
        return true;
    }
    default:
        return false;
    }
}
} // namespace

bool Array::readCloneNumbers(const std::function<void(int, double)>& number) const
{
    // What clonesQuietly(this) asks, checked along the way so that the elements are walked once.
    if (!builtInTypeCode(typeCode()) || m_maxLength < 0)
        return false;
    // The clone makes a missing element like its element 1, and a missing element 1 from the
    // type code: a number only where element 1 is one, or is missing from an array of numbers.
    // A made number is 0.
    const BasicType* first = storedElement(1);
    const bool madeNumbers = first ? first->valueTag() == ValueTag::Double : isNumberTypeCode(typeCode());
    const int lastMade = madeNumbers ? std::min(m_length, maxLength()) : 0;
    qint64 next = 1;
    auto madeUpTo = [&](qint64 last) {
        for (; next <= std::min<qint64>(last, lastMade); ++next)
            number(static_cast<int>(next), 0.0);
    };
    // The clone's copyAttributes hands this array's type code to every element it holds.
    const int code = typeCode();
    for (const auto& entry : m_elements) {
        const BasicType* element = entry.second;
        const bool isNumber = element->valueTag() == ValueTag::Double;
        if (isNumber ? !builtInTypeCode(element->typeCode()) : !copiesSilently(element))
            return false;
        if (entry.first < 1 || entry.first > m_length)
            continue;
        madeUpTo(static_cast<qint64>(entry.first) - 1);
        if (isNumber)
            number(entry.first, narrowNumber(static_cast<const Double*>(element)->value(), code));
        next = static_cast<qint64>(entry.first) + 1;
    }
    madeUpTo(m_length);
    return true;
}

bool clonesQuietly(const BasicType* value)
{
    return value && copiesSilently(value);
}
