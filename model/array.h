#pragma once

#include "basictype.h"
#include "double.h"
#include "numbers.h"
#include "objectpool.h"

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

// The elements of an array by index. Indices 1..n sit in a vector (slot i - 1, a null slot is a
// hole), so that reading and filling a string costs neither a search nor an allocation per
// character; any other index (0, negative, or far beyond what is held) sits in a map. The vector
// grows to a new index only while it stays within twice the number of elements held (or
// MinSlots), so a few far indices cost no gigabytes; entries of the map that then fall inside it
// move into it, so that an index is never in both. Elements are not owned: the array's QObject
// children go with it.
class ElementTable
{
public:
    using value_type = std::pair<int, BasicType*>;

    // Stored elements in ascending index order, holes skipped.
    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ElementTable::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = value_type;
        struct pointer
        {
            value_type entry;
            const value_type* operator->() const { return &entry; }
        };

        value_type operator*() const
        {
            if (m_inSlots)
                return value_type(static_cast<int>(m_slot + 1), m_table->m_slots[m_slot]);
            return value_type(m_other->first, m_other->second);
        }
        pointer operator->() const { return {**this}; }
        const_iterator& operator++();
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const
        {
            return m_inSlots == other.m_inSlots &&
                   (m_inSlots ? m_slot == other.m_slot : m_other == other.m_other);
        }
        bool operator!=(const const_iterator& other) const { return !(*this == other); }

    private:
        friend class ElementTable;
        const_iterator(const ElementTable* table, std::map<int, BasicType*>::const_iterator other)
            : m_table(table), m_other(other)
        {
        }
        // From the map entries below 1 on to the slots, once m_other has passed them; m_other
        // then stays on the first entry above the slots, where the walk goes on after them.
        void enterSlots(std::size_t from);

        const ElementTable* m_table;
        std::map<int, BasicType*>::const_iterator m_other;
        std::size_t m_slot = 0;
        bool m_inSlots = false;
    };

    BasicType* find(int index) const
    {
        if (index >= 1 && static_cast<std::size_t>(index) <= m_slots.size())
            return m_slots[static_cast<std::size_t>(index) - 1];
        return m_others.empty() ? nullptr : findOther(index);
    }
    // Puts value (not null) at index and gives what was there, or null.
    BasicType* put(int index, BasicType* value);
    // Room for indices 1..count without moving the vector again, where they would go into it.
    void reserve(int count);
    // Forgets every element.
    void clear();
    // The highest index holding an element, or 0 when none above 0 does.
    int lastIndex() const;

    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    const_iterator begin() const;
    const_iterator end() const { return const_iterator(this, m_others.end()); }

    // visit(index, element) for every stored element in ascending index order, until it gives
    // false; false then.
    template <class Visit> bool forEach(Visit&& visit) const;

    // Up to this index the vector may always grow, however few elements are held.
    static constexpr int MinSlots = 4096;

private:
    BasicType* findOther(int index) const;
    // The slot for index, the vector grown to it when allowed; null when index belongs in the map.
    BasicType** slotFor(int index);
    bool fitsSlots(int index) const;
    void growSlots(int last);

    std::vector<BasicType*> m_slots;
    std::map<int, BasicType*> m_others;
    std::size_t m_count = 0;
};

template <class Visit> bool ElementTable::forEach(Visit&& visit) const
{
    auto other = m_others.begin();
    for (; other != m_others.end() && other->first < 1; ++other) {
        if (!visit(other->first, other->second))
            return false;
    }
    const std::size_t slotCount = m_slots.size();
    for (std::size_t i = 0; i < slotCount; ++i) {
        if (BasicType* element = m_slots[i]) {
            if (!visit(static_cast<int>(i + 1), element))
                return false;
        }
    }
    for (; other != m_others.end(); ++other) {
        if (!visit(other->first, other->second))
            return false;
    }
    return true;
}

// Arrays and strings (CHAR arrays). Elements are kept by 1-based index and made on first use
// inside the bounds.
//
// A string would cost one Double per character, so plain numbers are held inline instead: while
// every element stored is a number of the array's own type code, with no name, not constant,
// volatile and of local scope (what appending, copying and assigning strings make), the array
// keeps elements 1..n as raw numbers with their initialized flags, and no objects at all. While
// every raw number is a whole one from -128 to 255, as the characters of a string are, they are
// held as bytes (the low 8 bits, with a flag for the negative ones so that the raw number, which
// is what gets written, comes back exactly); the first other number widens them to doubles. The
// first call that needs an element object (element(), storedElement(), setElement(),
// elements()) turns every inline number into the Double it stands for, and the array keeps
// objects from then on (until clear()): an object handed out stays the element, so writes
// through it land in the array. Reading, filling and copying strings goes through the inline
// paths below, which give exactly what the same steps on the objects would.
class Array : public BasicType
{
    Q_OBJECT
    YV_POOLED(Array, PoolId::Array)
public:
    explicit Array(QObject* parent = nullptr);
    ~Array() override;

    void setTypeCode(int code) override;

    BasicType* element(int index)
    {
        if (m_inline)
            holdObjects();
        if (BasicType* stored = m_elements.find(index))
            return stored;
        return makeMissing(index);
    }
    // The element stored at index, without making one.
    BasicType* storedElement(int index) const
    {
        if (m_inline)
            holdObjects();
        return m_elements.find(index);
    }
    void setElement(int index, BasicType* value);
    // Whether no element is an object yet: every stored element is an inline number of the
    // array's type code, at 1..n.
    bool holdsInline() const { return m_inline; }
    const ElementTable& elements() const
    {
        if (m_inline)
            holdObjects();
        return m_elements;
    }

    // element(index)'s number, read through its type code, and whether there is one (none for
    // another kind of element, or where element() gives nothing). Makes a missing element as
    // element() does, but no object while the numbers are inline.
    bool numberAt(int index, double* value)
    {
        // Inline for a number already held, the usual read; doubles first (the rows of a number
        // array), then bytes (strings).
        if (m_inline && index >= 1) {
            if (m_wide) {
                if (static_cast<std::size_t>(index) <= m_wideNumbers.size()) {
                    *value = narrowNumber(m_wideNumbers[static_cast<std::size_t>(index - 1)].raw, typeCode());
                    return true;
                }
            } else if (index <= m_bytes.size()) {
                *value = typeCode() == TypeCode::Char ? static_cast<quint8>(m_bytes.constData()[index - 1])
                                                      : narrowNumber(heldRaw(index - 1), typeCode());
                return true;
            }
        }
        return numberAtElsewhere(index, value);
    }
    // element(index) set to raw when it is a number, as Double::setValue does (and marked
    // initialized when initialize is set); false when there is no number there to set.
    bool setNumberAt(int index, double raw, bool initialize)
    {
        // Inline for a number already held among doubles, the usual write.
        if (m_inline && m_wide && index >= 1 && index <= heldCount()) {
            InlineNumber& held = m_wideNumbers[static_cast<std::size_t>(index - 1)];
            held.raw = raw;
            held.initialized = held.initialized || initialize;
            return true;
        }
        return setNumberAtElsewhere(index, raw, initialize);
    }
    // A new array of this one's type code and size holding nothing: length 0, and of the
    // elements only an emptied element 1 when that is a row or a structure (it gives the
    // elements made later their shape). Numbers held inline leave as many zeros, so that a row
    // made on demand reads and writes in place like the one it is made after.
    Array* emptyCopy() const;
    // The same in place: what emptyCopy() of this array would hold.
    void makeEmpty();
    // setNumberAt(i, values[i - 1], true) for i = 1, 2, ... up to count, as long as the numbers
    // are inline and i is held or is the next one to make; how many were set (0 for objects).
    int initializeNumbers(const double* values, int count);
    // initializeNumbers of each byte read as 0..255.
    int initializeBytes(const QByteArray& bytes);
    // initializeNumbers(values, count) with the values heldNumbers(count, values) gives from
    // source; 0 when it gives none.
    int initializeNumbersFrom(const Array* source, int count);
    // What a CHAR array of a declared size does when a CHAR array is assigned to it, both held
    // as bytes (no rows), and every byte of the source's length is held and fits: the length
    // taken (cut to the size), the bytes copied, each marked set. False, with nothing changed, in
    // any other case; the caller marks the array initialized.
    bool copyHeldBytesFrom(const Array* source);
    // setNumberAt(i, byte as a signed 8-bit number, false) for i = 1..min(length(), size).
    void overwriteBytes(const char* bytes, int size);
    void overwriteBytes(const QByteArray& bytes) { overwriteBytes(bytes.constData(), bytes.size()); }
    // Calls number(index, raw, initialized) for each number held inline, index 1 up, as the
    // Double that element(index) would make holds them; false, calling nothing, when the
    // elements are objects.
    template <class Number> bool forEachHeldRaw(Number&& number) const
    {
        if (!m_inline)
            return false;
        const int held = heldCount();
        for (int i = 0; i < held; ++i)
            number(i + 1, heldRaw(i), heldInitialized(i));
        return true;
    }
    // What numberAt(i) gives for i = 1..count, when the numbers are inline and all of them are
    // held (none to make); false otherwise.
    bool heldNumbers(int count, std::vector<double>& values) const;

    int length() const { return m_length; }
    void setLength(int length);
    // The highest index holding an element, an inline number or an object, which may lie past
    // length(): writing an element never changes the length. 0 when none is held.
    int lastHeldIndex() const { return m_inline ? heldCount() : m_elements.lastIndex(); }
    // The declared size, or the current length when none is declared.
    int maxLength() const { return m_maxLength != 0 ? m_maxLength : m_length; }
    int declaredMaxLength() const { return m_maxLength; }
    void setMaxLength(int maxLength);
    void clear();
    // clear(), keeping the room the numbers held inline took: an array parameter renewed on
    // every call takes its next argument's bytes without allocating them again.
    void clearKeepingRoom();

    // Appends one CHAR element per byte (a byte held as a signed 8-bit number).
    void appendBytes(const QByteArray& bytes);
    // Appends one number element of the array's type code holding raw, as setElement(length() +
    // 1, new Double(typeCode(), raw)) and a length one longer do.
    void appendNumber(double raw);
    // A new CHAR array holding the bytes, as long as it is declared; no parent.
    static Array* fromBytes(const QByteArray& bytes);

    // Every stored element moves count places toward the front, as GET_BUFFER_CHAR and
    // REMOVE_STRING shift a buffer: a number takes the type code and raw number of its source
    // into the element already there, another kind a clone; a stored position with no source
    // left is emptied (a number to 0, an array cleared, a device to 0:0:0).
    void dropFront(int count);

    int valueTag() const override { return ValueTag::Array; }
    void write(QDataStream& out) const override;
    void readBody(QDataStream& in) override;
    Array* clone() const override;

    // What element(i) of a clone() gives for i = 1..length(), read from this array without
    // making anything: number(i, value) for each i at which the clone's element is a number, in
    // index order. A missing element inside maxLength() counts as the one the clone would make
    // there. False when clonesQuietly(this) is not so: what was handed to number() is then no
    // reading of the clone and the clone has to be made after all.
    template <class Number> bool readCloneNumbers(Number&& number) const;
    // The low byte of each number readCloneNumbers hands over, appended to bytes.
    bool readCloneBytes(QByteArray& bytes) const;
    // readCloneBytes into an empty `bytes`, except where that would copy the array's own bytes:
    // then `bytes` stays empty and `shared` shares them instead, the first length() of them being
    // the ones read. A change to the array meanwhile copies its bytes first, so `shared` goes on
    // holding what was read here.
    bool readCloneBytesShared(QByteArray& bytes, QByteArray& shared) const;
    // The bytes readCloneBytes gives, where the array holds them as they are (inline CHAR bytes
    // and none made up to the length): *data and *size, valid until the array changes. False,
    // with nothing set, otherwise.
    bool cloneBytesInPlace(const char** data, int* size) const;

private:
    struct InlineNumber
    {
        double raw;
        bool initialized;
    };
    // The bits of m_byteFlags.
    enum ByteFlag : char { Initialized = 1, Negative = 2 };

    // numberAt and setNumberAt past their inline cases.
    bool numberAtElsewhere(int index, double* value);
    bool setNumberAtElsewhere(int index, double raw, bool initialize);
    bool setNumberAtGenerally(int index, double raw, bool initialize);
    // element(index) where nothing is stored at index.
    BasicType* makeMissing(int index);
    BasicType* makeElement(int index);
    void store(int index, BasicType* value);
    // Turns the inline numbers into Doubles; objects from then on.
    void holdObjects() const;
    // Inline only: the position (index - 1) of the number element(index) gives, made as
    // element() makes it; -1 where element() gives nothing. *asObject is set instead when
    // element() would leave a hole behind (an index past the next one): only the objects can
    // hold that.
    int inlineElement(int index, bool* asObject);
    // Whether a value of this kind can be held inline in this array.
    bool holdsInlineLike(const BasicType* value) const;

    // The inline numbers, by position (index - 1), whether held as bytes or as doubles.
    int heldCount() const
    {
        return static_cast<int>(m_wide ? m_wideNumbers.size() : static_cast<std::size_t>(m_bytes.size()));
    }
    double heldRaw(int position) const
    {
        if (m_wide)
            return m_wideNumbers[static_cast<std::size_t>(position)].raw;
        const char byte = m_bytes.constData()[position];
        return (m_byteFlags.constData()[position] & Negative)
                   ? static_cast<double>(static_cast<qint8>(byte))
                   : static_cast<double>(static_cast<quint8>(byte));
    }
    bool heldInitialized(int position) const
    {
        return m_wide ? m_wideNumbers[static_cast<std::size_t>(position)].initialized
                      : (m_byteFlags.constData()[position] & Initialized) != 0;
    }
    // Sets a held number, widening the bytes to doubles when raw is not a byte's.
    void setHeld(int position, double raw, bool initialized);
    // Holds count numbers, the new ones 0 and not initialized.
    void resizeHeld(int count);
    // How many of count numbers initializeNumbers sets: those held, and those it may make when
    // the numbers are inline; the held ones grown to them.
    int holdForInitializing(int count);
    void widen();

    ElementTable m_elements;
    // Inline numbers as bytes (m_wide false) or doubles (m_wide true); the other is empty.
    QByteArray m_bytes;
    QByteArray m_byteFlags;
    std::vector<InlineNumber> m_wideNumbers;
    bool m_wide = false;
    bool m_inline = true;
    int m_length = 0;
    int m_maxLength = 0;
};

// Whether value->clone(), and reading the copy's elements, happen without anything seen outside
// the copy: no message (a type code not built in, a negative array size, a bad device address).
// Only numbers, devices and arrays of them can be quiet. Reading a quiet value in place gives
// exactly what reading its clone gives.
bool clonesQuietly(const BasicType* value);

namespace ArrayDetail {
inline bool builtInTypeCode(int code)
{
    return code >= TypeCode::Integer && code <= TypeCode::Device;
}
} // namespace ArrayDetail

template <class Number> bool Array::readCloneNumbers(Number&& number) const
{
    using ArrayDetail::builtInTypeCode;
    // What clonesQuietly(this) asks, checked along the way so that the elements are walked once.
    if (!builtInTypeCode(typeCode()) || m_maxLength < 0)
        return false;
    const int code = typeCode();
    if (m_inline) {
        // Inline numbers are numbers of the array's type code; the clone makes a missing
        // element as a number of it (0) as long as it is one.
        const int held = std::min(heldCount(), m_length);
        if (!m_wide && code == TypeCode::Char) {
            // A CHAR byte is the number itself.
            const char* bytes = m_bytes.constData();
            for (int i = 1; i <= held; ++i)
                number(i, static_cast<double>(static_cast<quint8>(bytes[i - 1])));
        }
        for (int i = (!m_wide && code == TypeCode::Char) ? held + 1 : 1; i <= held; ++i) {
            const double raw = heldRaw(i - 1);
            number(i, code == TypeCode::Char ? narrowNumber(raw, code)
                                             : narrowNumber(narrowNumber(raw, code), code));
        }
        if (heldCount() == 0 && !isNumberTypeCode(code))
            return true;
        const int lastMade = std::min(m_length, maxLength());
        for (int i = held + 1; i <= lastMade; ++i)
            number(i, 0.0);
        return true;
    }
    // The clone makes a missing element like its element 1, and a missing element 1 from the
    // type code: a number only where element 1 is one, or is missing from an array of numbers.
    // A made number is 0.
    const BasicType* first = storedElement(1);
    const bool madeNumbers = first ? first->kind() == Kind::Number : isNumberTypeCode(typeCode());
    const int lastMade = madeNumbers ? std::min(m_length, maxLength()) : 0;
    const int length = m_length;
    qint64 next = 1;
    auto madeUpTo = [&](qint64 last) {
        for (; next <= std::min<qint64>(last, lastMade); ++next)
            number(static_cast<int>(next), 0.0);
    };
    // The clone's copyAttributes hands this array's type code to every element it holds.
    const bool quiet = m_elements.forEach([&](int index, const BasicType* element) {
        const bool isNumber = element->kind() == Kind::Number;
        if (isNumber ? !builtInTypeCode(element->typeCode()) : !clonesQuietly(element))
            return false;
        if (index < 1 || index > length)
            return true;
        madeUpTo(static_cast<qint64>(index) - 1);
        if (isNumber)
            number(index, narrowNumber(static_cast<const Double*>(element)->value(), code));
        next = static_cast<qint64>(index) + 1;
        return true;
    });
    if (!quiet)
        return false;
    madeUpTo(length);
    return true;
}

// A value shaped like `model` (its class, type code, declared sizes and members) that holds
// nothing: every number 0, every device 0:1:0, every array and text empty, at every depth. What
// an array makes for an element, row or member the program has never written.
BasicType* emptyValueLike(const BasicType* model);
// The same, done to the value itself.
void makeValueEmpty(BasicType* value);

// qobject_cast<Array*> for values, by the kind field.
inline Array* arrayCast(BasicType* value)
{
    return value && value->kind() == BasicType::Kind::List ? static_cast<Array*>(value) : nullptr;
}

inline const Array* arrayCast(const BasicType* value)
{
    return value && value->kind() == BasicType::Kind::List ? static_cast<const Array*>(value) : nullptr;
}
