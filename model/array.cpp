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
#include <limits>

// ElementTable

void ElementTable::const_iterator::enterSlots(std::size_t from)
{
    const std::vector<BasicType*>& held = m_table->m_slots;
    for (std::size_t i = from; i < held.size(); ++i) {
        if (held[i]) {
            m_slot = i;
            m_inSlots = true;
            return;
        }
    }
    m_inSlots = false;
}

ElementTable::const_iterator& ElementTable::const_iterator::operator++()
{
    if (m_inSlots) {
        enterSlots(m_slot + 1);
        return *this;
    }
    const bool belowSlots = m_other->first < 1;
    ++m_other;
    if (belowSlots && (m_other == m_table->m_others.end() || m_other->first >= 1))
        enterSlots(0);
    return *this;
}

ElementTable::const_iterator ElementTable::begin() const
{
    const_iterator it(this, m_others.begin());
    if (it.m_other == m_others.end() || it.m_other->first >= 1)
        it.enterSlots(0);
    return it;
}

BasicType* ElementTable::findOther(int index) const
{
    auto it = m_others.find(index);
    return it == m_others.end() ? nullptr : it->second;
}

void ElementTable::reserve(int count)
{
    if (count > 0 && static_cast<std::size_t>(count) > m_slots.size() && fitsSlots(count))
        m_slots.reserve(static_cast<std::size_t>(count));
}

bool ElementTable::fitsSlots(int index) const
{
    const std::size_t bound = std::max<std::size_t>(MinSlots, 2 * (m_count + 1));
    return static_cast<std::size_t>(index) <= bound;
}

void ElementTable::growSlots(int last)
{
    m_slots.resize(static_cast<std::size_t>(last), nullptr);
    // Every map entry from 1 on lies beyond the old slots. Those now inside move in; the next
    // one beyond may draw the slots on to it, which keeps a run filled from the top down (whose
    // upper part went to the map while little was held) out of the map once the rest arrives.
    auto it = m_others.lower_bound(1);
    while (it != m_others.end() && (it->first <= last || fitsSlots(it->first))) {
        if (it->first > last) {
            last = it->first;
            m_slots.resize(static_cast<std::size_t>(last), nullptr);
        }
        m_slots[static_cast<std::size_t>(it->first) - 1] = it->second;
        it = m_others.erase(it);
    }
}

BasicType** ElementTable::slotFor(int index)
{
    if (index < 1)
        return nullptr;
    const std::size_t position = static_cast<std::size_t>(index) - 1;
    if (position < m_slots.size())
        return &m_slots[position];
    if (!fitsSlots(index))
        return nullptr;
    growSlots(index);
    return &m_slots[position];
}

BasicType* ElementTable::put(int index, BasicType* value)
{
    if (BasicType** slot = slotFor(index)) {
        BasicType* old = *slot;
        *slot = value;
        if (!old)
            ++m_count;
        return old;
    }
    auto inserted = m_others.emplace(index, value);
    if (inserted.second) {
        ++m_count;
        return nullptr;
    }
    return std::exchange(inserted.first->second, value);
}

void ElementTable::clear()
{
    m_slots.clear();
    m_others.clear();
    m_count = 0;
}

// Array

Array::Array(QObject* parent) : BasicType(Kind::List, parent) {}

Array::~Array()
{
    // Children go with QObject; the table only has to forget them first.
    m_elements.clear();
}

void Array::setTypeCode(int code)
{
    // Inline numbers take the array's type code as it changes; a code that is not built in is
    // checked (and refused) once per element, as it always was.
    if (m_inline && !ArrayDetail::builtInTypeCode(code))
        holdObjects();
    BasicType::setTypeCode(code);
    m_elements.forEach([code](int, BasicType* element) {
        element->setTypeCode(code);
        return true;
    });
}

void Array::holdObjects() const
{
    auto* self = const_cast<Array*>(this);
    self->m_inline = false;
    const std::vector<InlineNumber> numbers = std::move(self->m_inlineNumbers);
    self->m_inlineNumbers = std::vector<InlineNumber>();
    self->m_elements.reserve(static_cast<int>(numbers.size()));
    const int code = typeCode();
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        auto* number = new Double(code, numbers[i].raw, self);
        number->setInitialized(numbers[i].initialized);
        self->m_elements.put(static_cast<int>(i + 1), number);
    }
}

bool Array::holdsInlineLike(const BasicType* value) const
{
    return value->kind() == Kind::Number && value->typeCode() == typeCode() && isNumberTypeCode(typeCode()) &&
           value->name().isNull() && !value->isConstant() && value->storage() == StorageClass::Volatile &&
           value->scope() == Scope::LocalVar;
}

Array::InlineNumber* Array::inlineElement(int index, bool* asObject)
{
    *asObject = false;
    const std::size_t held = m_inlineNumbers.size();
    if (index >= 1 && static_cast<std::size_t>(index) <= held)
        return &m_inlineNumbers[static_cast<std::size_t>(index) - 1];
    if (index < 1 || index > maxLength())
        return nullptr;
    if (static_cast<std::size_t>(index) != held + 1 || !isNumberTypeCode(typeCode())) {
        *asObject = true;
        return nullptr;
    }
    // makeElement: a copy of element 1 (its flags, the number 0), or a fresh 0.
    m_inlineNumbers.push_back({0.0, held > 0 && m_inlineNumbers.front().initialized});
    return &m_inlineNumbers.back();
}

bool Array::numberAt(int index, double* value)
{
    if (m_inline) {
        bool asObject = false;
        if (const InlineNumber* number = inlineElement(index, &asObject)) {
            *value = narrowNumber(number->raw, typeCode());
            return true;
        }
        if (!asObject)
            return false;
    }
    const Double* number = doubleCast(element(index));
    if (!number)
        return false;
    *value = number->value();
    return true;
}

bool Array::setNumberAt(int index, double raw, bool initialize)
{
    if (m_inline) {
        bool asObject = false;
        if (InlineNumber* number = inlineElement(index, &asObject)) {
            number->raw = raw;
            number->initialized = number->initialized || initialize;
            return true;
        }
        if (!asObject)
            return false;
    }
    Double* number = doubleCast(element(index));
    if (!number)
        return false;
    number->setValue(raw);
    if (initialize)
        number->setInitialized(true);
    return true;
}

namespace {
// narrowNumber(raw, CHAR), without its general conversion for the bytes strings hold.
double charValue(double raw)
{
    if (raw >= -128 && raw <= 255) {
        const int whole = static_cast<int>(raw);
        if (whole == raw)
            return whole < 0 ? whole + 256 : whole;
    }
    return narrowNumber(raw, TypeCode::Char);
}
} // namespace

int Array::initializeNumbers(const double* values, int count)
{
    if (!m_inline || count <= 0)
        return 0;
    const int held = static_cast<int>(m_inlineNumbers.size());
    int last = std::min(count, held);
    if (count > held && isNumberTypeCode(typeCode()))
        last = std::max(last, std::min(count, maxLength()));
    if (last > held)
        m_inlineNumbers.resize(static_cast<std::size_t>(last));
    // Made elements are marked initialized straight away, so their flag from element 1 is moot.
    for (int i = 0; i < last; ++i)
        m_inlineNumbers[static_cast<std::size_t>(i)] = {values[i], true};
    return last;
}

void Array::overwriteBytes(const QByteArray& bytes)
{
    const int count = std::min(m_length, bytes.size());
    int i = 1;
    if (m_inline) {
        const int held = std::min(count, static_cast<int>(m_inlineNumbers.size()));
        for (; i <= held; ++i)
            m_inlineNumbers[static_cast<std::size_t>(i) - 1].raw = static_cast<qint8>(bytes.at(i - 1));
    }
    for (; i <= count; ++i)
        setNumberAt(i, static_cast<qint8>(bytes.at(i - 1)), false);
}

bool Array::heldNumbers(int count, std::vector<double>& values) const
{
    if (!m_inline || count < 0 || static_cast<std::size_t>(count) > m_inlineNumbers.size())
        return false;
    const int code = typeCode();
    values.resize(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double raw = m_inlineNumbers[i].raw;
        values[i] = code == TypeCode::Char ? charValue(raw) : narrowNumber(raw, code);
    }
    return true;
}

bool Array::readCloneBytes(QByteArray& bytes) const
{
    if (!m_inline || typeCode() != TypeCode::Char || m_maxLength < 0) {
        return readCloneNumbers([&bytes](int, double value) {
            bytes.append(static_cast<char>(static_cast<quint8>(static_cast<quint64>(toInteger(value)))));
        });
    }
    // readCloneNumbers of inline CHAR numbers: each held one within the length, then a 0 for each
    // the clone would make up to the length.
    const int held = static_cast<int>(std::min<std::size_t>(m_inlineNumbers.size(), m_length));
    const int made = std::max(0, std::min(m_length, maxLength()) - held);
    const int start = bytes.size();
    bytes.resize(start + held + made);
    char* out = bytes.data() + start;
    for (int i = 0; i < held; ++i)
        out[i] =
            static_cast<char>(static_cast<int>(charValue(m_inlineNumbers[static_cast<std::size_t>(i)].raw)));
    std::fill(out + held, out + held + made, '\0');
    return true;
}

void Array::store(int index, BasicType* value)
{
    BasicType* old = m_elements.put(index, value);
    if (old == value)
        return;
    delete old;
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

BasicType* Array::makeMissing(int index)
{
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
    if (m_inline)
        holdObjects();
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
    ElementTable elements = std::move(m_elements);
    m_elements.clear();
    elements.forEach([](int, BasicType* element) {
        delete element;
        return true;
    });
    m_inlineNumbers.clear();
    m_inline = true;
    m_length = 0;
}

Array* Array::fromBytes(const QByteArray& bytes)
{
    auto* array = new Array;
    array->setTypeCode(TypeCode::Char);
    array->appendBytes(bytes);
    array->setMaxLength(bytes.size());
    return array;
}

void Array::appendBytes(const QByteArray& bytes)
{
    if (m_inline && typeCode() == TypeCode::Char &&
        static_cast<std::size_t>(m_length) <= m_inlineNumbers.size() &&
        bytes.size() <= std::numeric_limits<int>::max() - m_length) {
        std::size_t at = static_cast<std::size_t>(m_length);
        m_inlineNumbers.resize(std::max(m_inlineNumbers.size(), at + static_cast<std::size_t>(bytes.size())));
        for (char c : bytes)
            m_inlineNumbers[at++] = {static_cast<double>(static_cast<qint8>(c)), false};
        m_length = static_cast<int>(at);
        return;
    }
    if (m_inline)
        holdObjects();
    int index = m_length;
    if (bytes.size() <= std::numeric_limits<int>::max() - index)
        m_elements.reserve(index + bytes.size());
    for (char c : bytes) {
        ++index;
        auto* ch = new Double(TypeCode::Char, static_cast<double>(static_cast<qint8>(c)));
        store(index, ch);
    }
    m_length = index;
}

void Array::appendNumber(double raw)
{
    const int index = m_length + 1;
    if (m_inline && isNumberTypeCode(typeCode()) &&
        static_cast<std::size_t>(m_length) <= m_inlineNumbers.size()) {
        if (static_cast<std::size_t>(index) <= m_inlineNumbers.size())
            m_inlineNumbers[static_cast<std::size_t>(index) - 1] = {raw, false};
        else
            m_inlineNumbers.push_back({raw, false});
    } else {
        setElement(index, new Double(typeCode(), raw));
    }
    m_length = index;
}

namespace {
// What a position looks like once its element has gone: the element the array would make
// there on the next access starts out empty in the same way.
void vacate(BasicType* element)
{
    if (auto* number = doubleCast(element))
        number->setValue(0.0);
    else if (auto* array = arrayCast(element))
        array->clear();
    else if (auto* device = qobject_cast<Device*>(element))
        device->setAddress(DeviceAddress());
}
} // namespace

void Array::dropFront(int count)
{
    if (count <= 0)
        return;
    if (m_inline) {
        const std::size_t held = m_inlineNumbers.size();
        const auto shift = static_cast<std::size_t>(count);
        for (std::size_t i = 0; i < held; ++i)
            m_inlineNumbers[i].raw = shift < held - i ? m_inlineNumbers[i + shift].raw : 0.0;
        return;
    }
    // Number elements are moved by copying type code and raw value into the element already
    // there, which spares an allocation per byte; other kinds are cloned. Only stored positions
    // are touched, so the cost follows what the array holds, not its size.
    std::vector<int> targets;
    for (const auto& entry : m_elements) {
        if (entry.first >= 1)
            targets.push_back(entry.first);
        const qint64 moved = static_cast<qint64>(entry.first) - count;
        if (moved >= 1)
            targets.push_back(static_cast<int>(moved));
    }
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    // Ascending order: the source of a position lies behind it and has not been written yet.
    for (int target : targets) {
        const qint64 from = static_cast<qint64>(target) + count;
        BasicType* source =
            from <= std::numeric_limits<int>::max() ? storedElement(static_cast<int>(from)) : nullptr;
        BasicType* current = storedElement(target);
        if (!source) {
            vacate(current);
            continue;
        }
        auto* sourceNumber = doubleCast(source);
        auto* currentNumber = doubleCast(current);
        if (sourceNumber && currentNumber) {
            currentNumber->setTypeCode(sourceNumber->typeCode());
            currentNumber->setValue(sourceNumber->rawValue());
        } else {
            setElement(target, source->clone());
        }
    }
}

void Array::write(QDataStream& out) const
{
    writeHeader(out);
    out << qint32(maxLength()) << qint32(m_length);
    // Writing creates the missing elements, so the written array always holds length nodes.
    auto* self = const_cast<Array*>(this);
    for (int i = 1; i <= m_length; ++i) {
        if (self->m_inline) {
            bool asObject = false;
            if (const InlineNumber* number = self->inlineElement(i, &asObject)) {
                // The node of the Double the number stands for.
                Double written(typeCode(), number->raw);
                written.setInitialized(number->initialized);
                writeValue(out, &written);
                continue;
            }
            if (!asObject) {
                writeValue(out, nullptr);
                continue;
            }
        }
        writeValue(out, self->element(i));
    }
}

void Array::readBody(QDataStream& in)
{
    qint32 maxLength = 0, length = 0;
    in >> maxLength >> length;
    setMaxLength(maxLength);
    setLength(length);
    for (int i = 1; i <= m_length && in.status() == QDataStream::Ok; ++i) {
        BasicType* value = readValue(in, this);
        if (!value)
            continue;
        const auto at = static_cast<std::size_t>(i) - 1;
        if (m_inline && holdsInlineLike(value) && at <= m_inlineNumbers.size()) {
            const InlineNumber number{static_cast<Double*>(value)->rawValue(), value->isInitialized()};
            delete value;
            if (at < m_inlineNumbers.size())
                m_inlineNumbers[at] = number;
            else
                m_inlineNumbers.push_back(number);
            continue;
        }
        if (m_inline)
            holdObjects();
        store(i, value);
    }
}

Array* Array::clone() const
{
    auto* copy = new Array(cloneParent());
    copy->setLength(m_length);
    copy->setMaxLength(maxLength());
    if (m_inline) {
        // Double::clone keeps the number read through its type code.
        const int code = typeCode();
        copy->m_inlineNumbers.resize(m_inlineNumbers.size());
        for (std::size_t i = 0; i < m_inlineNumbers.size(); ++i) {
            const InlineNumber& number = m_inlineNumbers[i];
            const double value =
                code == TypeCode::Char ? charValue(number.raw) : narrowNumber(number.raw, code);
            copy->m_inlineNumbers[i] = {value, number.initialized};
        }
        copy->copyAttributes(this);
        return copy;
    }
    copy->m_inline = false;
    DetachedClones detached;
    copy->m_elements.reserve(
        static_cast<int>(std::min<std::size_t>(m_elements.size(), std::numeric_limits<int>::max())));
    m_elements.forEach([copy](int index, const BasicType* element) {
        copy->store(index, element->clone());
        return true;
    });
    copy->copyAttributes(this);
    return copy;
}

namespace {
using ArrayDetail::builtInTypeCode;

// Whether the copy reports nothing: any type code that is not built in is looked up as a custom
// type when set on the copy, and reported when there is none; the copy of a device takes its
// address through the checking setters; the copy of an array reports a negative size.
bool copiesSilently(const BasicType* value)
{
    if (!builtInTypeCode(value->typeCode()))
        return false;
    if (value->kind() == BasicType::Kind::Number)
        return true;
    if (const Array* array = arrayCast(value)) {
        if (array->declaredMaxLength() < 0)
            return false;
        // Inline elements are numbers of the array's type code, which is built in.
        if (array->holdsInline())
            return true;
        return array->elements().forEach([](int, const BasicType* element) {
            // Numbers, the usual element, without the call.
            if (element->kind() == BasicType::Kind::Number)
                return builtInTypeCode(element->typeCode());
            return copiesSilently(element);
        });
    }
    if (value->valueTag() != ValueTag::Device)
        return false;
    const DeviceAddress address = static_cast<const Device*>(value)->address();
    return address.device >= 0 && address.port >= 0 && address.system >= 0;
}
} // namespace

bool clonesQuietly(const BasicType* value)
{
    return value && copiesSilently(value);
}
