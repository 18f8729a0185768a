#include "array.h"

#include "customtypeinfo.h"
#include "device.h"
#include "double.h"
#include "numbers.h"
#include "programio.h"
#include "structtype.h"

#include "interpreter/ast.h"

#include <QCoreApplication>
#include <QDataStream>

#include <algorithm>
#include <cmath>
#include <cstring>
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

int ElementTable::lastIndex() const
{
    // An index above 0 in the map lies beyond the slots.
    if (!m_others.empty() && m_others.rbegin()->first >= 1)
        return m_others.rbegin()->first;
    for (std::size_t i = m_slots.size(); i > 0; --i) {
        if (m_slots[i - 1])
            return static_cast<int>(i);
    }
    return 0;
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
    const int held = heldCount();
    self->m_elements.reserve(held);
    const int code = typeCode();
    for (int i = 0; i < held; ++i) {
        auto* number = new Double(code, heldRaw(i), self);
        number->setInitialized(heldInitialized(i));
        self->m_elements.put(i + 1, number);
    }
    self->m_inline = false;
    self->m_bytes = QByteArray();
    self->m_byteFlags = QByteArray();
    self->m_wideNumbers = std::vector<InlineNumber>();
    self->m_wide = false;
}

namespace {
// Whether raw is what a byte holds: a whole number from -128 to 255 (a negative zero is not,
// since the raw number is written as it is).
bool isByteRaw(double raw)
{
    return raw >= -128 && raw <= 255 && raw == static_cast<double>(static_cast<int>(raw)) &&
           !(raw == 0 && std::signbit(raw));
}

char byteFlags(double raw, bool initialized)
{
    return static_cast<char>((initialized ? 1 : 0) | (raw < 0 ? 2 : 0));
}
} // namespace

void Array::widen()
{
    const int held = heldCount();
    std::vector<InlineNumber> numbers(static_cast<std::size_t>(held));
    for (int i = 0; i < held; ++i)
        numbers[static_cast<std::size_t>(i)] = {heldRaw(i), heldInitialized(i)};
    m_wideNumbers = std::move(numbers);
    m_bytes = QByteArray();
    m_byteFlags = QByteArray();
    m_wide = true;
}

void Array::setHeld(int position, double raw, bool initialized)
{
    if (!m_wide && !isByteRaw(raw))
        widen();
    if (m_wide) {
        m_wideNumbers[static_cast<std::size_t>(position)] = {raw, initialized};
        return;
    }
    m_bytes.data()[position] = static_cast<char>(static_cast<int>(raw) & 0xFF);
    m_byteFlags.data()[position] = byteFlags(raw, initialized);
}

void Array::resizeHeld(int count)
{
    if (m_wide) {
        m_wideNumbers.resize(static_cast<std::size_t>(count), InlineNumber{0.0, false});
        return;
    }
    const int held = m_bytes.size();
    m_bytes.resize(count);
    m_byteFlags.resize(count);
    if (count > held) {
        std::fill(m_bytes.data() + held, m_bytes.data() + count, '\0');
        std::fill(m_byteFlags.data() + held, m_byteFlags.data() + count, '\0');
    }
}

bool Array::holdsInlineLike(const BasicType* value) const
{
    return value->kind() == Kind::Number && value->typeCode() == typeCode() && isNumberTypeCode(typeCode()) &&
           value->name().isNull() && !value->isConstant() && value->storage() == StorageClass::Volatile &&
           value->scope() == Scope::LocalVar;
}

int Array::inlineElement(int index, bool* asObject)
{
    *asObject = false;
    const int held = heldCount();
    if (index >= 1 && index <= held)
        return index - 1;
    if (index < 1 || index > maxLength())
        return -1;
    if (index != held + 1 || !isNumberTypeCode(typeCode())) {
        *asObject = true;
        return -1;
    }
    // makeElement: a copy of element 1 (its flags, the number 0), or a fresh 0.
    const bool initialized = held > 0 && heldInitialized(0);
    resizeHeld(held + 1);
    setHeld(held, 0.0, initialized);
    return held;
}

bool Array::numberAtElsewhere(int index, double* value)
{
    if (m_inline) {
        if (!m_wide && index >= 1 && index <= m_bytes.size() && typeCode() == TypeCode::Char) {
            *value = static_cast<quint8>(m_bytes.constData()[index - 1]);
            return true;
        }
        bool asObject = false;
        const int position = inlineElement(index, &asObject);
        if (position >= 0) {
            *value = narrowNumber(heldRaw(position), typeCode());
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

namespace {
// The bytes of a byte array that only it holds, to be written where they are; none when writing
// them would first copy them (shared, or another's bytes), which is left to data().
char* bytesOwned(QByteArray& bytes)
{
    QByteArray::DataPtr d = bytes.data_ptr();
    return !d->ref.isShared() && d->offset == sizeof(QByteArrayData) ? d->data() : nullptr;
}
} // namespace

bool Array::setNumberAtElsewhere(int index, double raw, bool initialize)
{
    // A byte from 0 to 255 over a held byte, the usual write into a text: what setHeld() does
    // with it.
    if (m_inline && !m_wide && index >= 1 && index <= heldCount() && raw >= 0 && raw <= 255 &&
        raw == static_cast<double>(static_cast<int>(raw)) && !(raw == 0 && std::signbit(raw))) {
        char* bytes = bytesOwned(m_bytes);
        char* byteFlags = bytesOwned(m_byteFlags);
        if (bytes && byteFlags) {
            bytes[index - 1] = static_cast<char>(static_cast<int>(raw));
            char& flags = byteFlags[index - 1];
            flags = static_cast<char>((flags & Initialized) | (initialize ? Initialized : 0));
            return true;
        }
    }
    return setNumberAtGenerally(index, raw, initialize);
}

// Apart, so that the byte written in place above needs no frame.
Q_NEVER_INLINE bool Array::setNumberAtGenerally(int index, double raw, bool initialize)
{
    if (m_inline) {
        bool asObject = false;
        const int position = inlineElement(index, &asObject);
        if (position >= 0) {
            setHeld(position, raw, heldInitialized(position) || initialize);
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

int Array::holdForInitializing(int count)
{
    const int held = heldCount();
    int last = std::min(count, held);
    if (count > held && isNumberTypeCode(typeCode()))
        last = std::max(last, std::min(count, maxLength()));
    if (last > held)
        resizeHeld(last);
    return last;
}

int Array::initializeNumbers(const double* values, int count)
{
    if (!m_inline || count <= 0)
        return 0;
    const int last = holdForInitializing(count);
    // Made elements are marked initialized straight away, so their flag from element 1 is moot.
    int i = 0;
    if (!m_wide) {
        char* bytes = m_bytes.data();
        char* flags = m_byteFlags.data();
        for (; i < last && isByteRaw(values[i]); ++i) {
            bytes[i] = static_cast<char>(static_cast<int>(values[i]) & 0xFF);
            flags[i] = byteFlags(values[i], true);
        }
    }
    for (; i < last; ++i)
        setHeld(i, values[i], true);
    return last;
}

int Array::initializeBytes(const QByteArray& bytes)
{
    const int count = bytes.size();
    if (!m_inline || count <= 0)
        return 0;
    if (m_wide) {
        std::vector<double> values(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            values[static_cast<std::size_t>(i)] = static_cast<quint8>(bytes.at(i));
        return initializeNumbers(values.data(), count);
    }
    const int last = holdForInitializing(count);
    // Bytes read as 0..255 are never negative.
    std::copy(bytes.constData(), bytes.constData() + last, m_bytes.data());
    std::fill(m_byteFlags.data(), m_byteFlags.data() + last, static_cast<char>(Initialized));
    return last;
}

int Array::initializeNumbersFrom(const Array* source, int count)
{
    if (!source->m_inline || count < 0 || count > source->heldCount())
        return 0;
    if (!source->m_wide && source->typeCode() == TypeCode::Char) {
        if (m_wide || !m_inline || count == 0) {
            // A handle of its own (shared, not copied): the source may be this array.
            return initializeBytes(source->m_bytes.left(count));
        }
        // What initializeBytes() does, the bytes copied straight from the source. Held first:
        // that may move this array's bytes, which the source may be; a source that is this
        // array holds them all already, so they stay in place.
        const int last = holdForInitializing(count);
        char* bytes = m_bytes.data();
        std::memmove(bytes, source->m_bytes.constData(), static_cast<std::size_t>(last));
        std::fill(m_byteFlags.data(), m_byteFlags.data() + last, static_cast<char>(Initialized));
        return last;
    }
    std::vector<double> values;
    source->heldNumbers(count, values);
    return initializeNumbers(values.data(), count);
}

bool Array::copyHeldBytesFrom(const Array* source)
{
    if (!m_inline || m_wide || !source->m_inline || source->m_wide || typeCode() != TypeCode::Char ||
        source->typeCode() != TypeCode::Char || m_maxLength <= 0)
        return false;
    const int count = source->m_length;
    const int held = m_bytes.size();
    // Bytes past what the source holds, or past what this one holds and may make, go the
    // general way.
    if (count > source->m_bytes.size() || (count > held && count > m_maxLength))
        return false;
    m_length = std::min(count, m_maxLength);
    if (count > held)
        resizeHeld(count);
    // The source may be this array: its bytes are moved onto themselves.
    std::memmove(m_bytes.data(), source->m_bytes.constData(), static_cast<std::size_t>(count));
    std::fill(m_byteFlags.data(), m_byteFlags.data() + count, static_cast<char>(Initialized));
    return true;
}

void Array::overwriteBytes(const char* bytes, int size)
{
    const int count = std::min(m_length, size);
    int i = 1;
    if (m_inline) {
        const int held = std::min(count, heldCount());
        if (!m_wide) {
            // Each byte as a signed 8-bit number: the flag says negative where the top bit is set.
            char* out = m_bytes.data();
            char* flags = m_byteFlags.data();
            for (; i <= held; ++i) {
                const char byte = bytes[i - 1];
                out[i - 1] = byte;
                flags[i - 1] = static_cast<char>((flags[i - 1] & Initialized) | (byte < 0 ? Negative : 0));
            }
        }
        for (; i <= held; ++i)
            setHeld(i - 1, static_cast<qint8>(bytes[i - 1]), heldInitialized(i - 1));
    }
    for (; i <= count; ++i)
        setNumberAt(i, static_cast<qint8>(bytes[i - 1]), false);
}

bool Array::heldNumbers(int count, std::vector<double>& values) const
{
    if (!m_inline || count < 0 || count > heldCount())
        return false;
    const int code = typeCode();
    values.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double raw = heldRaw(i);
        values[static_cast<std::size_t>(i)] =
            code == TypeCode::Char ? charValue(raw) : narrowNumber(raw, code);
    }
    return true;
}

bool Array::cloneBytesInPlace(const char** data, int* size) const
{
    // readCloneBytes' own shortcut.
    if (!m_inline || typeCode() != TypeCode::Char || m_maxLength < 0 || m_wide)
        return false;
    const int held = std::min(heldCount(), m_length);
    if (std::min(m_length, maxLength()) - held > 0)
        return false;
    *data = m_bytes.constData();
    *size = held;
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
    const int held = std::min(heldCount(), m_length);
    const int made = std::max(0, std::min(m_length, maxLength()) - held);
    if (!m_wide && made == 0 && bytes.isEmpty()) {
        // The bytes as they are held, shared until one side changes.
        bytes = held == m_bytes.size() ? m_bytes : m_bytes.left(held);
        return true;
    }
    const int start = bytes.size();
    bytes.resize(start + held + made);
    char* out = bytes.data() + start;
    if (m_wide) {
        for (int i = 0; i < held; ++i)
            out[i] = static_cast<char>(static_cast<int>(charValue(heldRaw(i))));
    } else {
        std::copy(m_bytes.constData(), m_bytes.constData() + held, out);
    }
    std::fill(out + held, out + held + made, '\0');
    return true;
}

bool Array::readCloneBytesShared(QByteArray& bytes, QByteArray& shared) const
{
    // Held bytes past the length are the usual reason to copy: a shorter text put where a
    // longer one was.
    if (m_inline && !m_wide && typeCode() == TypeCode::Char && m_maxLength >= 0 && bytes.isEmpty() &&
        m_length > 0 && m_length < heldCount() && m_length <= maxLength()) {
        shared = m_bytes;
        return true;
    }
    return readCloneBytes(bytes);
}

void Array::store(int index, BasicType* value)
{
    BasicType* old = m_elements.put(index, value);
    if (old == value)
        return;
    delete old;
    value->setParent(this);
}

namespace {
// Whether an array keeps its element 1 when emptied: rows and structures give the elements made
// after them their shape, numbers and devices are made from the type code alike.
bool givesShape(const BasicType* first)
{
    return first && (first->kind() == BasicType::Kind::List || first->valueTag() == ValueTag::Struct);
}

// The length an emptied array has: a multi-dimensional one holds its first row as declared
// (length 1, as a declaration makes it), anything else nothing.
int emptyLength(const BasicType* first, int length)
{
    return first && first->kind() == BasicType::Kind::List && length > 0 ? 1 : 0;
}
} // namespace

Array* Array::emptyCopy() const
{
    auto* copy = new Array(cloneParent());
    copy->setMaxLength(maxLength());
    if (m_inline) {
        copy->resizeHeld(heldCount());
    } else {
        BasicType* first = m_elements.find(1);
        if (givesShape(first)) {
            copy->setElement(1, emptyValueLike(first));
            copy->setLength(emptyLength(first, m_length));
        }
    }
    copy->copyAttributes(this);
    return copy;
}

void Array::makeEmpty()
{
    if (m_inline) {
        const int held = heldCount();
        clear();
        resizeHeld(held);
        return;
    }
    BasicType* first = m_elements.find(1);
    BasicType* shape = givesShape(first) ? emptyValueLike(first) : nullptr;
    const int length = emptyLength(first, m_length);
    clear();
    if (shape) {
        setElement(1, shape);
        setLength(length);
    }
}

BasicType* emptyValueLike(const BasicType* model)
{
    if (const Array* array = arrayCast(model))
        return array->emptyCopy();
    BasicType* copy = model->clone();
    makeValueEmpty(copy);
    return copy;
}

void makeValueEmpty(BasicType* value)
{
    if (Array* array = arrayCast(value)) {
        array->makeEmpty();
    } else if (Double* number = doubleCast(value)) {
        number->setValue(0);
    } else if (value->valueTag() == ValueTag::Device) {
        static_cast<Device*>(value)->setAddress(DeviceAddress());
    } else if (auto* structure = qobject_cast<StructType*>(value)) {
        for (const auto& member : structure->members())
            makeValueEmpty(member.second);
    }
}

BasicType* Array::makeElement(int index)
{
    if (BasicType* first = storedElement(1))
        return emptyValueLike(first);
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
        // A new row: the value at its start, nothing of row 1's.
        Array* copy = first->emptyCopy();
        copy->holdObjects();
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
    m_bytes.clear();
    m_byteFlags.clear();
    m_wideNumbers.clear();
    m_wide = false;
    m_inline = true;
    m_length = 0;
}

void Array::clearKeepingRoom()
{
    if (m_wide || !m_inline || !m_elements.empty()) {
        clear();
        return;
    }
    // An emptied byte array lets its room go unless room was reserved; nothing past the new
    // size is ever read, and resizeHeld() zeroes what it grows into.
    for (QByteArray* bytes : {&m_bytes, &m_byteFlags}) {
        if (bytes->isEmpty())
            continue;
        bytes->reserve(bytes->size());
        bytes->resize(0);
    }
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
    if (m_inline && typeCode() == TypeCode::Char && m_length <= heldCount() &&
        bytes.size() <= std::numeric_limits<int>::max() - m_length) {
        const int at = m_length;
        const int end = at + bytes.size();
        resizeHeld(std::max(heldCount(), end));
        if (m_wide) {
            for (int i = at; i < end; ++i)
                setHeld(i, static_cast<qint8>(bytes.at(i - at)), false);
        } else {
            // Each byte as a signed 8-bit number, not initialized.
            std::copy(bytes.constData(), bytes.constData() + bytes.size(), m_bytes.data() + at);
            char* flags = m_byteFlags.data();
            for (int i = at; i < end; ++i)
                flags[i] = static_cast<char>(bytes.at(i - at) < 0 ? Negative : 0);
        }
        m_length = end;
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
    if (m_inline && isNumberTypeCode(typeCode()) && m_length <= heldCount()) {
        if (index > heldCount())
            resizeHeld(index);
        setHeld(index - 1, raw, false);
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
        // The numbers move; the initialized flags stay where they are.
        const int held = heldCount();
        if (!m_wide) {
            // Bytes as they are: each byte moves with its sign, what is left past them is 0.
            char* bytes = m_bytes.data();
            char* flags = m_byteFlags.data();
            const int moved = count < held ? held - count : 0;
            for (int i = 0; i < moved; ++i) {
                bytes[i] = bytes[i + count];
                flags[i] = static_cast<char>((flags[i] & Initialized) | (flags[i + count] & Negative));
            }
            for (int i = moved; i < held; ++i) {
                bytes[i] = '\0';
                flags[i] = static_cast<char>(flags[i] & Initialized);
            }
            return;
        }
        for (int i = 0; i < held; ++i)
            setHeld(i, count < held - i ? heldRaw(i + count) : 0.0, heldInitialized(i));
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
            const int position = self->inlineElement(i, &asObject);
            if (position >= 0) {
                // The node of the Double the number stands for.
                Double written(typeCode(), heldRaw(position));
                written.setInitialized(heldInitialized(position));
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
        const int at = i - 1;
        if (m_inline && holdsInlineLike(value) && at <= heldCount()) {
            const double raw = static_cast<Double*>(value)->rawValue();
            const bool initialized = value->isInitialized();
            delete value;
            if (at == heldCount())
                resizeHeld(at + 1);
            setHeld(at, raw, initialized);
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
        // Double::clone keeps the number read through its type code: for CHAR the byte, never
        // negative.
        const int code = typeCode();
        const int held = heldCount();
        if (!m_wide && code == TypeCode::Char) {
            copy->m_bytes = m_bytes;
            copy->m_byteFlags = m_byteFlags;
            const char* flags = m_byteFlags.constData();
            if (std::any_of(flags, flags + held, [](char f) { return (f & Negative) != 0; })) {
                char* copied = copy->m_byteFlags.data();
                for (int i = 0; i < held; ++i)
                    copied[i] = static_cast<char>(copied[i] & Initialized);
            }
        } else {
            copy->resizeHeld(held);
            for (int i = 0; i < held; ++i) {
                const double raw = heldRaw(i);
                copy->setHeld(i, code == TypeCode::Char ? charValue(raw) : narrowNumber(raw, code),
                              heldInitialized(i));
            }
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
