// NON_VOLATILE and PERSISTENT variables in their files, and the named-value store.

#include "storagemanager.h"

#include "ast.h"
#include "storewriter.h"

#include "model/array.h"
#include "model/basictype.h"
#include "model/device.h"
#include "model/double.h"
#include "model/durablefile.h"
#include "model/expressions.h"
#include "model/structtype.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QtDebug>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace {
QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

std::atomic<StorageManager::Report> g_report{nullptr};

void reportKeptValues(const QString& line)
{
    if (const StorageManager::Report report = g_report.load(std::memory_order_acquire))
        report(line);
    else
        qWarning().noquote() << line;
}

// Whether the bytes read back whole into a copy of the value, every byte used: a damaged entry
// or one written for another kind of value then never reaches the variable half read, and no
// stored length counts more elements than the bytes hold.
bool readsBackWhole(const BasicType* value, const QByteArray& bytes)
{
    DetachedClones detached;
    std::unique_ptr<BasicType> trial(value->clone());
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_5_4);
    trial->read(in);
    return in.status() == QDataStream::Ok && in.atEnd();
}

// A number stored under another number type (every number a program computes is a DOUBLE)
// into a number variable: the variable takes the number and keeps its own type.
bool readNumberInto(BasicType* value, const QByteArray& bytes)
{
    auto* number = qobject_cast<Double*>(value);
    Double stored;
    if (!number || !readsBackWhole(&stored, bytes))
        return false;
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_5_4);
    stored.read(in);
    if (!isNumberTypeCode(stored.typeCode()))
        return false;
    number->setValue(stored.rawValue());
    return true;
}

// Writing an element never changes an array's length, and a value's bytes hold elements
// 1..length only: a kept array whose elements were set one by one would come back without them.
// What lies past the lengths goes into a second entry beside the variable's, under a key no
// variable can have ("NAME elements"): the bytes of a copy of the value whose every array holds
// up to its last element within its declared size, the lengths that copy raised (by the path of
// the array in the value, "/3" an element, ".NAME" a member) and a digest of the variable's own
// entry. The variable's entry stays as it always was, so a runtime that knows nothing of the
// second entry reads what it always read and keeps the second entry along when it saves; one
// that does reads both, and leaves the second entry alone when the digest shows it belongs to an
// entry written since by a runtime that did not write it.
constexpr qint32 ElementsFormat = 1;
// Declarations nest arrays and structures only so deep; a walk stops below that.
constexpr int MaxDepth = 64;

QString elementsKey(const QString& name)
{
    return name + QStringLiteral(" elements");
}

QByteArray digestOf(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

const StructType* structureOf(const BasicType* value)
{
    return value->valueTag() == ValueTag::Struct ? static_cast<const StructType*>(value) : nullptr;
}

// The last index up to which an array holds elements within its declared size; an array of no
// declared size has none past its length.
int heldWithinSize(const Array* array)
{
    const int size = array->declaredMaxLength();
    return size > 0 ? std::min(array->lastHeldIndex(), size) : 0;
}

bool holdsPastLength(const BasicType* value, int depth)
{
    if (depth > MaxDepth)
        return false;
    if (const Array* array = arrayCast(value)) {
        if (heldWithinSize(array) > array->length())
            return true;
        // Inline, the elements are numbers.
        if (array->holdsInline())
            return false;
        return !array->elements().forEach(
            [depth](int, const BasicType* element) { return !holdsPastLength(element, depth + 1); });
    }
    if (const StructType* structure = structureOf(value)) {
        for (const auto& member : structure->members()) {
            if (holdsPastLength(member.second, depth + 1))
                return true;
        }
    }
    return false;
}

// Raises each array's length in value to its last element held within its size, noting the
// length it had under the array's path.
void widen(BasicType* value, const QString& path, QMap<QString, qint32>& lengths, int depth)
{
    if (depth > MaxDepth)
        return;
    if (Array* array = arrayCast(value)) {
        const int last = heldWithinSize(array);
        if (last > array->length()) {
            lengths.insert(path, array->length());
            array->setLength(last);
        }
        if (array->holdsInline())
            return;
        array->elements().forEach([&](int index, BasicType* element) {
            widen(element, path + QLatin1Char('/') + QString::number(index), lengths, depth + 1);
            return true;
        });
        return;
    }
    if (const StructType* structure = structureOf(value)) {
        for (const auto& member : structure->members())
            widen(member.second, path + QLatin1Char('.') + member.first, lengths, depth + 1);
    }
}

// The array at a path widen() noted, or null when the value holds none there.
Array* arrayAt(BasicType* value, const QString& path)
{
    int at = 0;
    while (value && at < path.size()) {
        const QChar step = path.at(at);
        int end = at + 1;
        while (end < path.size() && path.at(end) != QLatin1Char('/') && path.at(end) != QLatin1Char('.'))
            ++end;
        const QString part = path.mid(at + 1, end - at - 1);
        if (step == QLatin1Char('/')) {
            bool ok = false;
            const int index = part.toInt(&ok);
            Array* array = arrayCast(value);
            value = array && ok ? array->storedElement(index) : nullptr;
        } else {
            const StructType* structure = step == QLatin1Char('.') ? structureOf(value) : nullptr;
            value = structure ? structure->member(part) : nullptr;
        }
        at = end;
    }
    return arrayCast(value);
}

// The elements entry of a value whose entry is `bytes`; null when no array in it holds anything
// past its length.
QByteArray elementsEntry(const BasicType* value, const QByteArray& bytes)
{
    if (!holdsPastLength(value, 0))
        return QByteArray();
    DetachedClones detached;
    std::unique_ptr<BasicType> widened(value->clone());
    StoredElements entry;
    widen(widened.get(), QString(), entry.lengths, 0);
    entry.format = ElementsFormat;
    entry.digest = digestOf(bytes);
    entry.widened = valueBytes(widened.get());
    return entry.bytes();
}

// Why the lengths an elements entry notes cannot be taken, translated; empty when each is one
// widen() can have noted: below the length the array has in the widened copy, which lies
// within its declared size. Any other would give the variable a length
// with no element behind it, which the next walk or save of the array fills in element by
// element (2^31 - 1 of them, or one past the size).
QString notedLengthsRefusal(BasicType* widened, const QMap<QString, qint32>& lengths, const QString& name)
{
    for (auto it = lengths.cbegin(); it != lengths.cend(); ++it) {
        const Array* array = arrayAt(widened, it.key());
        if (!array)
            continue;
        if (array->length() > array->declaredMaxLength())
            return QCoreApplication::translate("StorageManager",
                                               "The stored elements of %1 were not taken: they give an array "
                                               "a length past its declared size")
                .arg(name);
        if (it.value() < 0 || it.value() >= array->length())
            return QCoreApplication::translate("StorageManager",
                                               "The stored elements of %1 were not taken: the length they "
                                               "note for an array does not go with the elements they hold")
                .arg(name);
    }
    return QString();
}

// The kinds of value a type code stands for: a stored value is read into a variable only when
// both are of one kind.
enum class CodeKind { Number, Device, Structure, Other };

CodeKind kindOfCode(int code)
{
    if (isNumberTypeCode(code))
        return CodeKind::Number;
    if (code == TypeCode::Device)
        return CodeKind::Device;
    return code >= TypeCode::FirstCustom ? CodeKind::Structure : CodeKind::Other;
}

// Whether the payload after a header can be one of the value's class. A number's payload (8
// bytes) and an empty array's (its size and length 0) have the same length: a number is told by
// a first word no array size has (a sign bit, or the exponent of a number of any size beyond the
// tiniest), an empty array read as a number by the tiny number its size makes.
bool payloadFits(const BasicType* value, QDataStream& in)
{
    const qint64 left = in.device()->bytesAvailable();
    if (left != 8)
        return true;
    const QByteArray payload = in.device()->peek(8);
    QDataStream words(payload);
    qint32 first = 0;
    qint32 second = 0;
    words >> first >> second;
    constexpr qint32 LargestEmptySize = 0xFFFFF;
    if (arrayCast(value))
        return !(second == 0 && (first < 0 || first > LargestEmptySize));
    if (doubleCast(value)) {
        QDataStream number(payload);
        number.setVersion(QDataStream::Qt_5_4);
        double stored = 0;
        number >> stored;
        return std::fpclassify(stored) != FP_SUBNORMAL;
    }
    return true;
}

// A copy of the value with the stored bytes read into it, or null when they are no whole value of
// its kind. A structure or array copy keeps the variable's own type code: a stored structure or
// array of structures reads by its members' names whatever number its type had in the program
// that stored it. A number keeps the number type it was stored under, for takeStored() to tell
// whether the declared type holds it.
std::unique_ptr<BasicType> readStoredCopy(const BasicType* value, const QByteArray& bytes)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_5_4);
    const ValueHeader header = BasicType::readHeaderFields(in);
    const CodeKind kind = kindOfCode(value->typeCode());
    if (in.status() != QDataStream::Ok || kind == CodeKind::Other || kindOfCode(header.typeCode) != kind)
        return nullptr;
    if (!payloadFits(value, in))
        return nullptr;
    std::unique_ptr<BasicType> copy(value->clone());
    // A number keeps the type it was stored under, as elements and members do: read through the
    // declared type, 6000000000 stored as a LONG would pass for the INTEGER 1705032704.
    if (kind == CodeKind::Number)
        copy->setTypeCode(header.typeCode);
    copy->readBody(in);
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return nullptr;
    return copy;
}

// What a restore leaves out of one variable, for its one log line: the first places in full,
// the rest counted.
class LeftOut
{
public:
    void add(const QString& place)
    {
        if (m_places.size() < MaxNamed)
            m_places << place;
        else
            ++m_more;
    }
    bool isEmpty() const { return m_places.isEmpty(); }
    QString text() const
    {
        QString listed = m_places.join(QStringLiteral(", "));
        if (m_more > 0)
            listed += QCoreApplication::translate("StorageManager", " and %1 more").arg(m_more);
        return listed;
    }

private:
    static constexpr int MaxNamed = 8;
    QStringList m_places;
    int m_more = 0;
};

// Whether a stored value holds anything: a number not 0, a device not 0:1:0, an array with a
// length or an element holding something, a structure with a member that does.
bool holdsSomething(const BasicType* value, int depth)
{
    if (depth > MaxDepth)
        return false;
    if (const auto* number = doubleCast(value))
        return number->rawValue() != 0;
    if (value->valueTag() == ValueTag::Device)
        return static_cast<const Device*>(value)->address() != DeviceAddress();
    if (const Array* array = arrayCast(value)) {
        if (array->length() > 0)
            return true;
        return !array->elements().forEach(
            [depth](int, const BasicType* element) { return !holdsSomething(element, depth + 1); });
    }
    if (const StructType* structure = qobject_cast<const StructType*>(value)) {
        for (const auto& member : structure->members()) {
            if (holdsSomething(member.second, depth + 1))
                return true;
        }
    }
    return false;
}

// The stored number read through the stored type, when the declared type reads it the same. A
// FLOAT reads every number within its range as near as it can, as it does any number set to it.
bool numberFits(double stored, int declaredCode)
{
    if (declaredCode == TypeCode::Float)
        return !std::isfinite(stored) || std::abs(stored) <= double(std::numeric_limits<float>::max());
    return narrowNumber(stored, declaredCode) == stored;
}

void takeStored(BasicType* declared, BasicType* stored, const QString& place, LeftOut& left, int depth);

// A stored array into a declared one: its elements where the declared size has room for them,
// its length cut to that size; a text longer than its new size is left out whole, since a cut
// text is not one the program had.
void takeStoredArray(Array* declared, Array* stored, const QString& place, LeftOut& left, int depth)
{
    const int size = declared->declaredMaxLength();
    if (size <= 0) {
        // No size declared, so no shape either: the stored array stands as it was.
        declared->clear();
        declared->setMaxLength(stored->maxLength());
        declared->setLength(stored->length());
        stored->elements().forEach([declared](int index, const BasicType* element) {
            declared->setElement(index, element->clone());
            return true;
        });
        return;
    }
    const int code = declared->typeCode();
    const bool text = (code == TypeCode::Char || code == TypeCode::WideChar) &&
                      isNumberTypeCode(stored->typeCode()) &&
                      (stored->holdsInline() || !stored->storedElement(1) ||
                       stored->storedElement(1)->kind() == BasicType::Kind::Number);
    if (text && stored->length() > size) {
        left.add(QCoreApplication::translate("StorageManager", "%1 (%2 characters, room for %3)")
                     .arg(place)
                     .arg(stored->length())
                     .arg(size));
        return;
    }
    declared->setLength(std::min(stored->length(), size));
    int firstPast = 0;
    int lastPast = 0;
    const auto takeElement = [&](int index, BasicType* element) {
        if (index < 1)
            return;
        if (index > size) {
            // Characters past a text's length are leftovers of a longer one, never read as text.
            if (index <= stored->length() || (!text && holdsSomething(element, depth + 1))) {
                firstPast = firstPast ? firstPast : index;
                lastPast = index;
            }
            return;
        }
        const QString at = QStringLiteral("%1[%2]").arg(place).arg(index);
        if (const auto* number = doubleCast(element)) {
            const double value = number->value();
            if (!isNumberTypeCode(code) || !numberFits(value, code)) {
                BasicType* target = declared->element(index);
                if (target)
                    takeStored(target, element, at, left, depth + 1);
                else
                    left.add(at);
                return;
            }
            if (declared->setNumberAt(index, value, number->isInitialized()))
                return;
        }
        if (BasicType* target = declared->element(index))
            takeStored(target, element, at, left, depth + 1);
        else
            left.add(at);
    };
    // A text or a row of numbers, as the stored copy holds it: taken number by number without
    // making an object of each (a megabyte of kept text is a million of them). What the quick
    // way does not take goes the general way, through the Double the element would be.
    const int storedCode = stored->typeCode();
    const bool heldInline = stored->forEachHeldRaw([&](int index, double raw, bool initialized) {
        const double value = narrowNumber(raw, storedCode);
        const bool fits = index <= size && isNumberTypeCode(code) && numberFits(value, code);
        if (fits && declared->setNumberAt(index, value, initialized))
            return;
        Double number(storedCode, raw);
        number.setInitialized(initialized);
        if (!fits) {
            takeElement(index, &number);
            return;
        }
        // Where the declared array holds no number: what takeElement() does after that.
        const QString at = QStringLiteral("%1[%2]").arg(place).arg(index);
        if (BasicType* target = declared->element(index))
            takeStored(target, &number, at, left, depth + 1);
        else
            left.add(at);
    });
    if (!heldInline)
        stored->elements().forEach([&](int index, BasicType* element) {
            takeElement(index, element);
            return true;
        });
    if (firstPast != 0)
        left.add(firstPast == lastPast
                     ? QStringLiteral("%1[%2]").arg(place).arg(firstPast)
                     : QStringLiteral("%1[%2..%3]").arg(place).arg(firstPast).arg(lastPast));
}

// Takes what of a stored value fits the declared one into it, noting in `left` what does not.
void takeStored(BasicType* declared, BasicType* stored, const QString& place, LeftOut& left, int depth)
{
    if (depth > MaxDepth)
        return;
    auto* number = doubleCast(declared);
    if (number) {
        const auto* from = doubleCast(stored);
        if (from && numberFits(from->value(), number->typeCode())) {
            number->restoreValue(from->typeCode() == number->typeCode() ? from->rawValue() : from->value());
            number->setInitialized(from->isInitialized());
            return;
        }
    } else if (declared->valueTag() == ValueTag::Device) {
        if (stored->valueTag() == ValueTag::Device) {
            static_cast<Device*>(declared)->setAddress(static_cast<Device*>(stored)->address());
            return;
        }
    } else if (Array* array = arrayCast(declared)) {
        if (Array* from = arrayCast(stored)) {
            takeStoredArray(array, from, place, left, depth);
            return;
        }
    } else if (auto* structure = qobject_cast<StructType*>(declared)) {
        auto* from = qobject_cast<StructType*>(stored);
        if (from && stored->valueTag() == ValueTag::Struct) {
            for (const auto& member : from->members()) {
                const QString at = QStringLiteral("%1.%2").arg(place, member.first);
                if (BasicType* target = structure->member(member.first))
                    takeStored(target, member.second, at, left, depth + 1);
                else if (holdsSomething(member.second, depth + 1))
                    left.add(at);
            }
            return;
        }
    }
    // Another kind of value, or a number the declared type cannot hold.
    if (holdsSomething(stored, depth))
        left.add(place);
}

// The stored value read into the variable as its declaration has it now: sizes, members and types
// stay the declared ones, and what of the stored value fits them is taken. What does not is left
// out with one log line naming the variable and the places.
// Whether something was left out.
bool takeStoredValue(BasicType* value, const BasicType* stored)
{
    LeftOut left;
    {
        DetachedClones detached;
        takeStored(value, const_cast<BasicType*>(stored), value->name(), left, 0);
    }
    if (!left.isEmpty())
        reportKeptValues(QCoreApplication::translate(
                             "StorageManager", "Kept variable %1: left out what no longer fits its declaration: %2")
                             .arg(value->name(), left.text()));
    return !left.isEmpty();
}

// A variable's entry read into it with its elements entry, when there is one that reads whole,
// was written with this very entry and notes lengths that fit; else the entry alone. Whether
// something of it was left out.
bool readStoredValue(BasicType* value, const QByteArray& bytes, const QByteArray& elements)
{
    DetachedClones detached;
    StoredElements entry;
    if (!elements.isEmpty() && entry.read(elements) && entry.format == ElementsFormat &&
        entry.digest == digestOf(bytes)) {
        std::unique_ptr<BasicType> widened = readStoredCopy(value, entry.widened);
        QString refusal;
        if (widened)
            refusal = notedLengthsRefusal(widened.get(), entry.lengths, value->name());
        else if (readStoredCopy(value, bytes))
            // Said only when the variable's own entry reads: else the declaration changed, and
            // neither entry is for it.
            refusal = QCoreApplication::translate("StorageManager",
                                                  "The stored elements of %1 were not taken: they do "
                                                  "not read back whole")
                          .arg(value->name());
        if (!refusal.isEmpty())
            reportKeptValues(refusal);
        if (widened && refusal.isEmpty()) {
            for (auto it = entry.lengths.cbegin(); it != entry.lengths.cend(); ++it) {
                if (Array* array = arrayAt(widened.get(), it.key()))
                    array->setLength(it.value());
            }
            return takeStoredValue(value, widened.get());
        }
    }
    if (std::unique_ptr<BasicType> stored = readStoredCopy(value, bytes))
        return takeStoredValue(value, stored.get());
    // Bytes written for another declaration and damaged ones alike: neither reaches the variable.
    reportKeptValues(QCoreApplication::translate(
                         "StorageManager", "Kept variable %1: its stored value is of another type and was left out")
                         .arg(value->name()));
    return true;
}

// "STEP FILE: reason", as the other writes say a failure.
QString stepFailure(const char* step, const QString& path, int error)
{
    return QStringLiteral("%1 %2: %3")
        .arg(QString::fromLatin1(step), QFileInfo(path).fileName(),
             error ? QString::fromLocal8Bit(std::strerror(error))
                   : QCoreApplication::translate("StorageManager", "the file cannot be written"));
}

// A name for a file of the store's own that no QSettings of this process has seen: QSettings
// keeps one parsed copy per file name for the whole process and takes it again while the
// file's size and time stamp look the same, which two writes within a millisecond can give.
QString unseenName(const QString& path, const char* kind)
{
    static std::atomic<quint32> s_names{0};
    // Six letters or digits, as every temporary of ours is named, and removed when a kill left it.
    return markedTemporaryName(path, kind,
                               QString::number(++s_names, 36).rightJustified(6, QLatin1Char('0')));
}

// Calls read(settings) with the store at `path` as it is on disk now, parsed from a copy under
// an unseen name; nothing is called when there is no store, or something that is no regular
// file (never followed nor waited for). Without room for the copy the store, just read whole as
// a regular file, is parsed under its own name. A store that is there but cannot be read is
// Failed, with the reason in *error.
template <class Read> KeptRead readStore(const QString& path, QString* error, Read&& read)
{
    // As large as QSettings, which makes the file in one byte array, can write it.
    const KeptFile file = readKeptFile(path, LargestWholeFile);
    *error = file.error;
    if (file.outcome != KeptRead::Whole)
        return file.outcome;
    QString copy = unseenName(path, "read");
    {
        QFile out(copy);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(file.bytes) != file.bytes.size() || !out.flush()) {
            out.remove();
            copy.clear();
        }
    }
    bool parsed = false;
    {
        const QSettings store(copy.isEmpty() ? path : copy, QSettings::IniFormat);
        // A file that could not be read back is no empty store either (one that reads but is
        // damaged gives what QSettings makes of it, as it always did).
        parsed = store.status() != QSettings::AccessError;
        if (parsed)
            read(store);
        else
            *error = QCoreApplication::translate("StorageManager", "the file cannot be read");
    }
    if (!copy.isEmpty())
        QFile::remove(copy);
    return parsed ? KeptRead::Whole : KeptRead::Failed;
}

// The store with the changes, written whole or not at all; the failing step goes to *error.
// The changes are merged into the store as it is on disk: one that cannot be read is never
// written over. QSettings writes through QSaveFile, whose commit() puts a short file in place
// when its last flush fails (a full disk) and syncs nothing, so the store is made under a
// scratch name, read back under a name no QSettings of this process has seen (so the file
// itself is parsed, not a cache), and only when it holds every value are its bytes written
// durably over the old store. What the old store's read found goes to *found, and why it was
// not whole to *readError.
bool writeSettings(const QString& path, const QMap<QString, QByteArray>& changes, QString* error,
                   KeptRead* found, QString* readError)
{
    const QString scratch = unseenName(path, "scratch");
    const QString check = unseenName(path, "check");
    QVariantMap current;
    *found = readStore(path, readError, [&current](const QSettings& store) {
        for (const QString& key : store.allKeys())
            current.insert(key, store.value(key));
    });
    if (*found == KeptRead::Failed) {
        *error = *readError;
        return false;
    }
    QFile::remove(scratch);
    QVariantMap expected;
    bool whole = false;
    {
        QSettings out(scratch, QSettings::IniFormat);
        out.clear();
        for (auto it = current.cbegin(); it != current.cend(); ++it)
            out.setValue(it.key(), it.value());
        for (auto it = changes.cbegin(); it != changes.cend(); ++it)
            out.setValue(it.key(), it.value());
        // The keys as QSettings keeps them (it folds repeated slashes, for one).
        for (const QString& key : out.allKeys())
            expected.insert(key, out.value(key));
        // QSettings says only that it failed: the system's last error says why.
        errno = 0;
        out.sync();
        whole = out.status() == QSettings::NoError;
        if (!whole)
            *error = stepFailure("write", scratch, errno);
    }
    QByteArray bytes;
    if (whole &&
        std::rename(QFile::encodeName(scratch).constData(), QFile::encodeName(check).constData()) != 0) {
        whole = false;
        *error = stepFailure("rename", scratch, errno);
    } else if (whole) {
        const QSettings in(check, QSettings::IniFormat);
        whole = in.status() == QSettings::NoError && in.allKeys().size() == expected.size();
        for (auto it = expected.cbegin(); whole && it != expected.cend(); ++it)
            whole = in.value(it.key()) == it.value();
        const KeptFile made = readKeptFile(check, LargestWholeFile);
        if (made.outcome != KeptRead::Whole)
            *error = QStringLiteral("%1 %2").arg(QFileInfo(check).fileName(), made.error);
        else if (!whole)
            *error =
                QCoreApplication::translate("StorageManager", "read back: %1 does not hold what was written")
                    .arg(QFileInfo(check).fileName());
        whole = whole && made.outcome == KeptRead::Whole;
        bytes = made.bytes;
    }
    whole = whole && writeFileDurably(path, bytes, error);
    QFile::remove(scratch);
    QFile::remove(check);
    return whole;
}
} // namespace

QByteArray valueBytes(const BasicType* value)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_4);
    value->write(out);
    return bytes;
}

bool readValueBytes(BasicType* value, const QByteArray& bytes)
{
    QDataStream peek(bytes);
    peek.setVersion(QDataStream::Qt_5_4);
    qint32 storedType = 0;
    peek >> storedType;
    // A declaration whose type changed since the value was stored must not read bytes
    // written for another kind of value.
    if (peek.status() != QDataStream::Ok || storedType != value->typeCode())
        return false;
    if (!readsBackWhole(value, bytes))
        return false;
    // The bytes may come from another variable (load_var): its name and storage class must not
    // follow, or later assignments to this one would overwrite that variable's stored entry.
    const QString name = value->name();
    const int storage = value->storage();
    const int scope = value->scope();
    const bool constant = value->isConstant();
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_5_4);
    value->read(in);
    value->setName(name);
    value->setStorage(storage);
    value->setScope(scope);
    value->setConstant(constant);
    return true;
}

StoredValueMap::StoredValueMap(const QString& path) : m_path(path) {}

StoredValueMap::Found StoredValueMap::load(QString* error)
{
    m_map.clear();
    m_damage = StoreDamage();
    QFile file;
    qint64 size = 0;
    QString reason;
    const KeptRead opened = openKeptFile(m_path, &file, &size, &reason);
    if (error)
        *error = reason;
    switch (opened) {
    case KeptRead::Absent:
        return Found::Absent;
    case KeptRead::Failed:
        return Found::Failed;
    case KeptRead::NotRegular:
        return Found::NotRegular;
    case KeptRead::Whole:
        break;
    }
    const bool whole = read(&file, size);
    // A read that failed is no damage: the file may read whole next time.
    if (file.error() != QFileDevice::NoError) {
        m_map.clear();
        m_damage = StoreDamage();
        if (error)
            *error = QStringLiteral("read: %1").arg(file.errorString());
        return Found::Failed;
    }
    return whole ? Found::Whole : Found::Damaged;
}

bool StoredValueMap::read(const QByteArray& bytes)
{
    QBuffer buffer(const_cast<QByteArray*>(&bytes));
    buffer.open(QIODevice::ReadOnly);
    return read(&buffer, bytes.size());
}

// The entries one by one, as Qt streams a map: the count, then each name and its bytes, from the
// greatest name to the smallest. Whatever reads whole before the first entry that does not, or
// that no save writes (no name, a name out of that order), is taken; so is every entry of a
// file whose count alone is wrong. A size an entry declares past the end of the file is damage,
// found before anything is held for it.
bool StoredValueMap::read(QIODevice* device, qint64 size)
{
    m_map.clear();
    m_damage = StoreDamage();
    m_damage.size = size;
    QDataStream in(device);
    in.setVersion(QDataStream::Qt_5_4);
    quint32 counted = 0;
    in >> counted;
    if (in.status() != QDataStream::Ok) {
        m_damage.reason = QCoreApplication::translate("StorageManager", "it ends before its count of entries");
        return false;
    }
    m_damage.readUpTo = device->pos();
    // Whether the size the next name or value declares lies within what is left of the file.
    const auto declaredFits = [device, size] {
        const QByteArray word = device->peek(4);
        if (word.size() < 4)
            return false;
        const quint32 length = qFromBigEndian<quint32>(word.constData());
        return length == 0xFFFFFFFFu || qint64(length) <= size - device->pos() - 4;
    };
    QString previous;
    while (!in.atEnd()) {
        QString name;
        QByteArray value;
        if (declaredFits())
            in >> name;
        else
            in.setStatus(QDataStream::ReadCorruptData);
        if (in.status() == QDataStream::Ok && declaredFits())
            in >> value;
        else
            in.setStatus(QDataStream::ReadCorruptData);
        if (in.status() != QDataStream::Ok) {
            m_damage.reason = QCoreApplication::translate("StorageManager", "an entry does not read whole");
            return false;
        }
        if (name.isEmpty() || (!previous.isNull() && !(name < previous))) {
            m_damage.reason =
                QCoreApplication::translate("StorageManager", "an entry has no name or is out of order");
            return false;
        }
        m_map.insert(name, value);
        previous = name;
        m_damage.readUpTo = device->pos();
    }
    if (quint32(m_map.size()) == counted)
        return true;
    m_damage.reason = QCoreApplication::translate("StorageManager", "it counts %1 entries but holds %2")
                          .arg(counted)
                          .arg(m_map.size());
    return false;
}

bool StoredValueMap::save(QString* error) const
{
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_4);
        out << m_map;
    }
    return writeFileDurably(m_path, bytes, error);
}

namespace {
// The posted reminder to flush variables noted outside any body.
const QEvent::Type FlushEvent = QEvent::Type(QEvent::registerEventType());
} // namespace

namespace {
// A copy of a damaged store beside it, "<store>.damaged-<stamp>" or "<store>.damaged-<stamp>-<again>".
struct DamagedCopy
{
    QString stamp;
    int again = 1;
    QString path;

    bool operator<(const DamagedCopy& other) const
    {
        return stamp != other.stamp ? stamp < other.stamp : again < other.again;
    }
};

// The copies the runtime made of the store, oldest first: regular files of exactly the shape it
// names them, never a file someone named alike.
std::vector<DamagedCopy> damagedCopies(const QString& path)
{
    static const QRegularExpression shape(QStringLiteral(R"(\A\.damaged-(\d{8}-\d{6})(?:-([1-9]\d{0,8}))?\z)"));
    const QFileInfo store(path);
    const QDir folder = store.absoluteDir();
    std::vector<DamagedCopy> copies;
    const QString prefix = store.fileName() + QStringLiteral(".damaged-");
    for (const QString& name : folder.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden |
                                                                                 QDir::System | QDir::NoSymLinks)) {
        const QRegularExpressionMatch match = shape.match(name.mid(store.fileName().size()));
        if (match.hasMatch())
            copies.push_back({match.captured(1), match.captured(2).isEmpty() ? 1 : match.captured(2).toInt(),
                              folder.filePath(name)});
    }
    std::sort(copies.begin(), copies.end());
    return copies;
}

// Where a damaged store is moved: beside it, named by the time (UTC), never over an earlier copy,
// and after the newest, so that the oldest is always the one named first.
QString damagedName(const QString& path, const std::vector<DamagedCopy>& copies)
{
    DamagedCopy next{QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"))};
    if (!copies.empty() && !(copies.back() < next))
        next = DamagedCopy{copies.back().stamp, copies.back().again + 1};
    for (;; ++next.again) {
        const QString name = next.again == 1 ? QStringLiteral("%1.damaged-%2").arg(path, next.stamp)
                                             : QStringLiteral("%1.damaged-%2-%3").arg(path, next.stamp).arg(next.again);
        if (!QFileInfo::exists(name) && !QFileInfo(name).isSymLink())
            return name;
    }
}

// Whether two regular files hold the same bytes, read a block at a time.
bool sameBytes(const QString& one, const QString& other)
{
    QFile first;
    QFile second;
    qint64 firstSize = 0;
    qint64 secondSize = 0;
    QString error;
    if (openKeptFile(one, &first, &firstSize, &error) != KeptRead::Whole ||
        openKeptFile(other, &second, &secondSize, &error) != KeptRead::Whole || firstSize != secondSize)
        return false;
    for (;;) {
        const QByteArray block = first.read(1 << 20);
        if (block != second.read(1 << 20))
            return false;
        if (block.isEmpty())
            return first.error() == QFileDevice::NoError && second.error() == QFileDevice::NoError;
    }
}
} // namespace

bool moveDamagedStoreAside(const QString& path, QString* movedTo, QString* error, QStringList* removed)
{
    // The same damage found again goes over the copy that holds its very bytes: no second copy.
    const std::vector<DamagedCopy> copies = damagedCopies(path);
    *movedTo = !copies.empty() && sameBytes(path, copies.back().path) ? copies.back().path : damagedName(path, copies);
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(*movedTo).constData()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    syncFolderOf(path);
    const std::vector<DamagedCopy> kept = damagedCopies(path);
    for (size_t oldest = 0; oldest + KeptDamagedCopies < kept.size(); ++oldest) {
        const QString& copy = kept[oldest].path;
        if (copy != *movedTo && QFile::remove(copy))
            removed->append(QCoreApplication::translate("StorageManager",
                                                        "Removed %1: of the copies of damaged stores "
                                                        "only the newest %2 are kept")
                                .arg(QDir::toNativeSeparators(copy))
                                .arg(KeptDamagedCopies));
    }
    return true;
}

namespace {
// The line about a damaged store: the file, why, where it went, what was read and what was lost.
QString damageReport(const QString& path, StoredValueMap& stored, const QString& movedTo,
                     const QString& moveError)
{
    const StoreDamage& damage = stored.damage();
    QString line =
        QCoreApplication::translate("StorageManager", "The stored values in %1 cannot be read whole: %2.")
            .arg(QDir::toNativeSeparators(path), damage.reason);
    if (moveError.isEmpty())
        line += QLatin1Char(' ') + QCoreApplication::translate("StorageManager", "The file was moved to %1.")
                                       .arg(QDir::toNativeSeparators(movedTo));
    else
        line += QLatin1Char(' ') +
                QCoreApplication::translate("StorageManager", "The file cannot be moved aside: %1.").arg(moveError) +
                QLatin1Char(' ') +
                QCoreApplication::translate("StorageManager", "Nothing is written to it until it is moved aside.");
    QStringList names;
    for (const QString& key : stored.map().keys()) {
        // Not the entries beside a variable's ("NAME elements").
        if (!key.contains(QLatin1Char(' ')))
            names.prepend(key);
    }
    if (names.isEmpty()) {
        line += QLatin1Char(' ') + QCoreApplication::translate("StorageManager", "No value of it could be read.");
    } else {
        LeftOut kept;
        for (const QString& name : names)
            kept.add(name);
        line += QLatin1Char(' ') +
                QCoreApplication::translate("StorageManager", "Read whole and kept: %1.").arg(kept.text());
    }
    if (damage.readUpTo < damage.size)
        line += QLatin1Char(' ') +
                QCoreApplication::translate("StorageManager", "Lost: whatever its bytes %1 to %2 held.")
                    .arg(damage.readUpTo)
                    .arg(damage.size - 1);
    return line;
}
} // namespace

StorageManager::StorageManager(QObject* parent) : QObject(parent)
{
    const QString folder = dataFolder();
    m_nonVolatilePath = QStringLiteral("%1/nonvolatile").arg(folder);
    m_persistentPath = QStringLiteral("%1/persistent").arg(folder);
    m_params.path = QStringLiteral("%1/vars_storage.ini").arg(folder);
    m_writer = std::make_unique<StoreWriter>(QStringList{m_nonVolatilePath, m_persistentPath});
    m_paramsRetry.setSingleShot(true);
    m_paramsRetry.setInterval(StoreWriter::RetrySeconds * 1000);
    connect(&m_paramsRetry, &QTimer::timeout, this, &StorageManager::writeParams);
    // What a kill left of our writes; the user's own copies beside the stores stay.
    removeLeftoverTemporaries(folder);
}

void StorageManager::setReport(Report report)
{
    g_report.store(report, std::memory_order_release);
}

void StorageManager::checkStore(int store)
{
    if (m_checked[store])
        return;
    QMap<QString, QByteArray> entries;
    readVariableStore(store, &entries);
}

bool StorageManager::readVariableStore(int store, QMap<QString, QByteArray>* entries)
{
    const QString path = store == PersistentStore ? m_persistentPath : m_nonVolatilePath;
    StoredValueMap stored(path);
    // One that cannot be read now is not damaged: it is looked at again next time.
    const StoredValueMap::Found found = m_writer->load(store, &stored);
    if (found == StoredValueMap::Found::Failed) {
        entries->clear();
        return false;
    }
    const bool checked = m_checked[store];
    m_checked[store] = true;
    if (checked || found != StoredValueMap::Found::Damaged) {
        *entries = std::move(stored.map());
        return true;
    }
    // Kept as it is for whoever can recover more of it; the store starts anew from what of it
    // reads whole, before any pass writes to it. One that cannot be moved aside is written over
    // by nothing: the writer tries the move again before each write, and logs only its success.
    QString movedTo;
    QString moveError;
    QStringList removed;
    const bool moved = moveDamagedStoreAside(path, &movedTo, &moveError, &removed);
    reportKeptValues(damageReport(path, stored, movedTo, moveError));
    for (const QString& line : removed)
        reportKeptValues(line);
    if (!moved)
        m_writer->keepAside(store);
    *entries = std::move(stored.map());
    m_writer->submit(store, *entries);
    return true;
}

const QMap<QString, QByteArray>& StorageManager::storedEntries(int store, QMap<QString, QByteArray>* scratch)
{
    if (m_batches == 0) {
        readVariableStore(store, scratch);
        return *scratch;
    }
    if (!m_batchRead[store]) {
        m_batchRead[store] = true;
        readVariableStore(store, &m_batchEntries[store]);
    }
    return m_batchEntries[store];
}

StorageManager::RestoreBatch::RestoreBatch(StorageManager* manager) : m_manager(manager)
{
    if (m_manager)
        ++m_manager->m_batches;
}

StorageManager::RestoreBatch::~RestoreBatch()
{
    if (!m_manager || --m_manager->m_batches > 0)
        return;
    for (int store = 0; store < VariableStoreCount; ++store) {
        m_manager->m_batchRead[store] = false;
        m_manager->m_batchEntries[store].clear();
    }
}

StorageManager::~StorageManager()
{
    flush();
    setNoting(false);
    m_writer.reset();
    // Tried once more at the end; what still cannot be written is lost, and said by name.
    if (!m_params.unsaved.isEmpty())
        writeParams();
    if (!m_params.unsaved.isEmpty())
        qWarning().noquote() << tr("The kept values of %1 could not be written to %2 and are lost")
                                    .arg(QStringList(m_params.unsaved.keys()).join(QStringLiteral(", ")),
                                         QDir::toNativeSeparators(m_params.path));
}

int StorageManager::storeFor(int storage)
{
    if (storage == StorageClass::Persistent)
        return PersistentStore;
    return storage == StorageClass::NonVolatile ? NonVolatileStore : -1;
}

void StorageManager::setNoting(bool noting)
{
    if (noting == m_noting)
        return;
    m_noting = noting;
    if (noting) {
        m_nextNoting = ProgramCodeScope::s_noting;
        ProgramCodeScope::s_noting = this;
        return;
    }
    for (StorageManager** link = &ProgramCodeScope::s_noting; *link; link = &(*link)->m_nextNoting) {
        if (*link == this) {
            *link = m_nextNoting;
            break;
        }
    }
    m_nextNoting = nullptr;
}

void ProgramCodeScope::codeReturned()
{
    // passEnded() may take a manager off the list.
    std::vector<StorageManager*> noting;
    for (StorageManager* manager = s_noting; manager; manager = manager->m_nextNoting)
        noting.push_back(manager);
    for (StorageManager* manager : noting)
        manager->passEnded();
}

void StorageManager::writeParams()
{
    if (m_params.unsaved.isEmpty())
        return;
    QDir().mkpath(dataFolder());
    QString error;
    QString readError;
    KeptRead found = KeptRead::Absent;
    const bool written = writeSettings(m_params.path, m_params.unsaved, &error, &found, &readError);
    const QString path = QDir::toNativeSeparators(m_params.path);
    if (found == KeptRead::Failed)
        noteParamsFailure(tr("Could not read the stored values from %1: %2; nothing is written to it until "
                             "it can be read")
                              .arg(path, readError));
    else if (found == KeptRead::NotRegular)
        noteParamsFailure(
            tr("%1 is no regular file (%2): it is read as empty, and the next write puts a file "
               "in its place")
                .arg(path, readError));
    if (written) {
        m_params.unsaved.clear();
        m_params.failureLogged = false;
        m_paramsRetry.stop();
        return;
    }
    noteParamsFailure(tr("Could not write the stored values to %1: %2").arg(path, error));
    // Tried again by itself while the fault lasts, and with the next save_var.
    if (!m_paramsRetry.isActive())
        m_paramsRetry.start();
}

void StorageManager::noteParamsFailure(const QString& text)
{
    if (m_params.failureLogged)
        return;
    m_params.failureLogged = true;
    qWarning().noquote() << text;
}

void StorageManager::save(BasicType* value)
{
    const int store = value ? storeFor(value->storage()) : -1;
    if (store < 0 || value->name().isEmpty())
        return;
    // The last value noted under a name is the one saved under it.
    m_noted[store][value->name()] = std::make_unique<Guard<BasicType>>(value);
    setNoting(true);
    if (!ProgramCodeScope::running() && !m_flushPosted) {
        m_flushPosted = true;
        QCoreApplication::postEvent(this, new QEvent(FlushEvent));
    }
}

void StorageManager::customEvent(QEvent* event)
{
    if (event->type() != FlushEvent)
        return;
    m_flushPosted = false;
    passEnded();
}

void StorageManager::passEnded()
{
    if (!m_noting || ProgramCodeScope::running())
        return;
    // The statements of a pass run as events of their own, with input handled between them;
    // the state between two of them is no state the program had at the end of a pass.
    const AST* ast = qobject_cast<const AST*>(parent());
    if (ast && ast->pendingStatements() > 0)
        return;
    flush();
}

void StorageManager::flush()
{
    setNoting(false);
    for (int store = 0; store < VariableStoreCount; ++store) {
        QMap<QString, QByteArray> entries;
        for (const auto& noted : m_noted[store]) {
            // A variable gone since (a routine's copy, a program being unloaded) is not saved.
            const BasicType* value = noted.second->data();
            if (!value)
                continue;
            const QByteArray bytes = valueBytes(value);
            entries.insert(noted.first, bytes);
            // A null elements entry removes an earlier one.
            entries.insert(elementsKey(noted.first), elementsEntry(value, bytes));
        }
        m_noted[store].clear();
        if (!entries.isEmpty())
            checkStore(store);
        m_writer->submit(store, entries);
    }
}

void StorageManager::finishWrites()
{
    flush();
    m_writer->waitWritten();
}

void StorageManager::restore(BasicType* value)
{
    const int store = value ? storeFor(value->storage()) : -1;
    if (store < 0 || value->name().isEmpty())
        return;
    const QString elements = elementsKey(value->name());
    bool leftOut = false;
    QByteArray bytes;
    QByteArray elementsBytes;
    // Read (and checked) first, so that a damaged store is said before what it left out. A store
    // that cannot be read leaves the variable at its declared value, and is logged.
    QMap<QString, QByteArray> scratch;
    const QMap<QString, QByteArray>& stored = storedEntries(store, &scratch);
    if (m_writer->waiting(store, value->name(), elements, &bytes, &elementsBytes)) {
        leftOut = readStoredValue(value, bytes, elementsBytes);
    } else {
        auto it = stored.constFind(value->name());
        if (it != stored.constEnd())
            leftOut = readStoredValue(value, it.value(), stored.value(elements));
    }
    // The store holds what the program holds from now on: what was left out is said once.
    if (leftOut)
        save(value);
}

void StorageManager::saveParam(const QString& key, BasicType* value)
{
    if (!value)
        return;
    m_params.unsaved.insert(key, valueBytes(value));
    writeParams();
}

void StorageManager::loadParam(const QString& key, BasicType* target)
{
    if (!target)
        return;
    QByteArray bytes = m_params.unsaved.value(key);
    QString error;
    if (bytes.isEmpty() && readStore(m_params.path, &error, [&bytes, &key](const QSettings& store) {
                               bytes = store.value(key).toByteArray();
                           }) == KeptRead::Failed)
        // The target keeps its value, as for a key never saved.
        noteParamsFailure(tr("Could not read the stored values from %1: %2")
                              .arg(QDir::toNativeSeparators(m_params.path), error));
    if (!bytes.isEmpty() && !readValueBytes(target, bytes))
        readNumberInto(target, bytes);
}

void StorageManager::deleteParams()
{
    m_params.unsaved.clear();
    m_paramsRetry.stop();
    QFile::remove(m_params.path);
}

void StorageManager::reloadVariables()
{
    m_writer->wipe(NonVolatileStore);
    deleteParams();
}

void saveHolderOf(Expression* target)
{
    // Most programs keep nothing: the built-ins that call this in their loops pay one test.
    if (!BasicType::keptStorageSeen())
        return;
    AST* ast = AST::instance();
    if (!ast || ast->isCompileMode() || !ast->storageManager())
        return;
    Expression* root = target;
    while (root && root->family() != Expression::Family::Var) {
        if (root->family() == Expression::Family::Array)
            root = static_cast<ArrayExpression*>(root)->base();
        else if (root->family() == Expression::Family::Struct)
            root = static_cast<StructExpression*>(root)->base();
        else
            return;
    }
    BasicType* variable = root ? static_cast<VarExpression*>(root)->resolve(ast) : nullptr;
    if (variable && variable->storage() != StorageClass::Volatile)
        ast->storageManager()->save(variable);
}

bool StoredElements::read(const QByteArray& entry)
{
    QDataStream in(entry);
    in.setVersion(QDataStream::Qt_5_4);
    in >> format >> digest >> widened >> lengths;
    return in.status() == QDataStream::Ok && in.atEnd();
}

QByteArray StoredElements::bytes() const
{
    QByteArray entry;
    QDataStream out(&entry, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_4);
    out << format << digest << widened << lengths;
    return entry;
}
