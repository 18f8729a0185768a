// NON_VOLATILE and PERSISTENT variables in their files, and the named-value store.

#include "storagemanager.h"

#include "model/basictype.h"
#include "model/double.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QtDebug>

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

// The store with the changes, written whole or not at all. QSettings writes through QSaveFile,
// whose commit() puts a short file in place when its last flush fails (a full disk), so the
// store is written under a scratch name, read back under a name no QSettings of this process
// has seen (so the file itself is parsed, not a cache), and renamed over the old store only
// when it holds every value.
bool writeSettings(const QString& path, const QMap<QString, QByteArray>& changes)
{
    static int s_writes = 0;
    const QString scratch = path + QStringLiteral(".new");
    const QString check = QStringLiteral("%1.check%2").arg(path).arg(++s_writes);
    QFile::remove(scratch);
    QVariantMap expected;
    bool whole = false;
    // The old store is read under a fresh name too: QSettings keeps what it parsed of a path
    // and trusts it while the file's time and size look unchanged, which two stores written
    // within the same moment share (4 replaced by 5 under one key), and would then rewrite the
    // older values.
    const QString snapshot = QStringLiteral("%1.read%2").arg(path).arg(s_writes);
    QFile::remove(snapshot);
    const bool copied = QFile::copy(path, snapshot);
    {
        const QSettings current(copied ? snapshot : path, QSettings::IniFormat);
        QSettings out(scratch, QSettings::IniFormat);
        out.clear();
        for (const QString& key : current.allKeys())
            out.setValue(key, current.value(key));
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
    QFile::remove(snapshot);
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

StorageManager::StorageManager(QObject* parent) : QObject(parent)
{
    const QString folder = dataFolder();
    m_nonVolatile.path = QStringLiteral("%1/nonvolatile").arg(folder);
    m_persistent.path = QStringLiteral("%1/persistent").arg(folder);
    m_params.path = QStringLiteral("%1/vars_storage.ini").arg(folder);
}

StorageManager::StoreFile* StorageManager::fileFor(int storage)
{
    if (storage == StorageClass::Persistent)
        return &m_persistent;
    return storage == StorageClass::NonVolatile ? &m_nonVolatile : nullptr;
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
    StoreFile* file = value ? fileFor(value->storage()) : nullptr;
    if (!file || value->name().isEmpty())
        return;
    file->unsaved.insert(value->name(), valueBytes(value));
    QDir().mkpath(dataFolder());
    StoredValueMap stored(file->path);
    stored.load();
    for (auto it = file->unsaved.cbegin(); it != file->unsaved.cend(); ++it)
        stored.map().insert(it.key(), it.value());
    QString error;
    const bool written = stored.save(&error);
    noteWrite(*file, written, error);
}

void StorageManager::restore(BasicType* value)
{
    StoreFile* file = value ? fileFor(value->storage()) : nullptr;
    if (!file || value->name().isEmpty())
        return;
    auto unsaved = file->unsaved.constFind(value->name());
    if (unsaved != file->unsaved.constEnd()) {
        readValueBytes(value, unsaved.value());
        return;
    }
    StoredValueMap stored(file->path);
    stored.load();
    auto it = stored.map().constFind(value->name());
    if (it != stored.map().constEnd())
        readValueBytes(value, it.value());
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
    if (bytes.isEmpty()) {
        QSettings store(m_params.path, QSettings::IniFormat);
        bytes = store.value(key).toByteArray();
    }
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
    m_nonVolatile.unsaved.clear();
    QFile::remove(m_nonVolatile.path);
    deleteParams();
}
