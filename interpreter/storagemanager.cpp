// NON_VOLATILE and PERSISTENT variables in their files, and the named-value store.

#include "storagemanager.h"

#include "ast.h"
#include "storewriter.h"

#include "model/array.h"
#include "model/basictype.h"
#include "model/double.h"
#include "model/expressions.h"
#include "model/structtype.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QtDebug>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

namespace {
QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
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

// A variable's entry read into it with its elements entry, when there is one that reads whole,
// was written with this very entry and notes lengths that fit; else the entry alone. An elements
// entry that goes with the variable's and is not taken is logged with the reason.
void readStoredValue(BasicType* value, const QByteArray& bytes, const QByteArray& elements)
{
    StoredElements entry;
    if (!elements.isEmpty() && entry.read(elements) && entry.format == ElementsFormat &&
        entry.digest == digestOf(bytes)) {
        // Checked on a copy: the variable reads either entry whole, never half of one.
        QString refusal;
        {
            DetachedClones detached;
            const std::unique_ptr<BasicType> trial(value->clone());
            if (readValueBytes(trial.get(), entry.widened)) {
                refusal = notedLengthsRefusal(trial.get(), entry.lengths, value->name());
            } else {
                // Said only when the variable's own entry reads: else the declaration changed,
                // and neither entry is for it.
                const std::unique_ptr<BasicType> plain(value->clone());
                if (readValueBytes(plain.get(), bytes))
                    refusal = QCoreApplication::translate("StorageManager",
                                                          "The stored elements of %1 were not taken: they do "
                                                          "not read back whole")
                                  .arg(value->name());
            }
        }
        if (!refusal.isEmpty())
            qWarning().noquote() << refusal;
        else if (readValueBytes(value, entry.widened)) {
            for (auto it = entry.lengths.cbegin(); it != entry.lengths.cend(); ++it) {
                if (Array* array = arrayAt(value, it.key()))
                    array->setLength(it.value());
            }
            return;
        }
    }
    readValueBytes(value, bytes);
}

// A name for a file of the store's own that no QSettings of this process has seen: QSettings
// keeps one parsed copy per file name for the whole process and takes it again while the
// file's size and time stamp look the same, which two writes within a millisecond can give.
QString unseenName(const QString& path, const char* kind)
{
    static std::atomic<int> s_names{0};
    return QStringLiteral("%1.%2%3").arg(path, QLatin1String(kind)).arg(++s_names);
}

// Calls read(settings) with the store at `path` as it is on disk now, parsed from a copy under
// an unseen name; nothing is called when there is no store. Without room for the copy the
// store is read under its own name.
template <class Read> void readStore(const QString& path, Read&& read)
{
    if (!QFile::exists(path))
        return;
    const QString copy = unseenName(path, "read");
    QFile::remove(copy);
    if (!QFile::copy(path, copy)) {
        QFile::remove(copy);
        const QSettings store(path, QSettings::IniFormat);
        read(store);
        return;
    }
    {
        const QSettings store(copy, QSettings::IniFormat);
        read(store);
    }
    QFile::remove(copy);
}

// The store with the changes, written whole or not at all. QSettings writes through QSaveFile,
// whose commit() puts a short file in place when its last flush fails (a full disk), so the
// store is written under a scratch name, read back under a name no QSettings of this process
// has seen (so the file itself is parsed, not a cache), and renamed over the old store only
// when it holds every value.
bool writeSettings(const QString& path, const QMap<QString, QByteArray>& changes)
{
    const QString scratch = path + QStringLiteral(".new");
    const QString check = unseenName(path, "check");
    QFile::remove(scratch);
    QVariantMap expected;
    bool whole = false;
    {
        QSettings out(scratch, QSettings::IniFormat);
        out.clear();
        readStore(path, [&out](const QSettings& current) {
            for (const QString& key : current.allKeys())
                out.setValue(key, current.value(key));
        });
        for (auto it = changes.cbegin(); it != changes.cend(); ++it)
            out.setValue(it.key(), it.value());
        // The keys as QSettings keeps them (it folds repeated slashes, for one).
        for (const QString& key : out.allKeys())
            expected.insert(key, out.value(key));
        out.sync();
        whole = out.status() == QSettings::NoError;
    }
    if (whole && QFile::rename(scratch, check)) {
        const QSettings in(check, QSettings::IniFormat);
        whole = in.status() == QSettings::NoError && in.allKeys().size() == expected.size();
        for (auto it = expected.cbegin(); whole && it != expected.cend(); ++it)
            whole = in.value(it.key()) == it.value();
    } else {
        whole = false;
    }
    // rename(2) puts the new store in the old one's place in one step.
    whole =
        whole && std::rename(QFile::encodeName(check).constData(), QFile::encodeName(path).constData()) == 0;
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

void StoredValueMap::load()
{
    m_map.clear();
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_5_4);
    in >> m_map;
    if (in.status() != QDataStream::Ok)
        m_map.clear();
}

bool StoredValueMap::save(QString* error) const
{
    QSaveFile file(m_path);
    if (file.open(QIODevice::WriteOnly)) {
        QDataStream out(&file);
        out.setVersion(QDataStream::Qt_5_4);
        out << m_map;
        // commit() misses a write that fails while it flushes (a full disk) and would put the
        // short file in place: the last bytes are flushed and checked here first.
        if (out.status() == QDataStream::Ok && file.flush() && file.error() == QFileDevice::NoError &&
            file.commit())
            return true;
    }
    if (error)
        *error = file.errorString();
    file.cancelWriting();
    return false;
}

namespace {
// The posted reminder to flush variables noted outside any body.
const QEvent::Type FlushEvent = QEvent::Type(QEvent::registerEventType());
} // namespace

StorageManager::StorageManager(QObject* parent) : QObject(parent)
{
    const QString folder = dataFolder();
    m_nonVolatilePath = QStringLiteral("%1/nonvolatile").arg(folder);
    m_persistentPath = QStringLiteral("%1/persistent").arg(folder);
    m_params.path = QStringLiteral("%1/vars_storage.ini").arg(folder);
    m_writer = std::make_unique<StoreWriter>(QStringList{m_nonVolatilePath, m_persistentPath});
}

StorageManager::~StorageManager()
{
    flush();
    setNoting(false);
    m_writer.reset();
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

void StorageManager::noteWrite(StoreFile& file, bool written, const QString& error)
{
    if (written) {
        file.unsaved.clear();
        file.failureLogged = false;
        return;
    }
    if (file.failureLogged)
        return;
    file.failureLogged = true;
    qWarning().noquote()
        << tr("Could not write the stored values to %1: %2").arg(QDir::toNativeSeparators(file.path), error);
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
    QByteArray bytes;
    QByteArray elementsBytes;
    if (m_writer->waiting(store, value->name(), elements, &bytes, &elementsBytes)) {
        readStoredValue(value, bytes, elementsBytes);
        return;
    }
    StoredValueMap stored(store == PersistentStore ? m_persistentPath : m_nonVolatilePath);
    stored.load();
    auto it = stored.map().constFind(value->name());
    if (it != stored.map().constEnd())
        readStoredValue(value, it.value(), stored.map().value(elements));
}

void StorageManager::saveParam(const QString& key, BasicType* value)
{
    if (!value)
        return;
    m_params.unsaved.insert(key, valueBytes(value));
    QDir().mkpath(dataFolder());
    const bool written = writeSettings(m_params.path, m_params.unsaved);
    noteWrite(m_params, written, written ? QString() : tr("the file cannot be written"));
}

void StorageManager::loadParam(const QString& key, BasicType* target)
{
    if (!target)
        return;
    QByteArray bytes = m_params.unsaved.value(key);
    if (bytes.isEmpty())
        readStore(m_params.path,
                  [&bytes, &key](const QSettings& store) { bytes = store.value(key).toByteArray(); });
    if (!bytes.isEmpty() && !readValueBytes(target, bytes))
        readNumberInto(target, bytes);
}

void StorageManager::deleteParams()
{
    m_params.unsaved.clear();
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
