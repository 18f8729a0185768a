#include "storagemanager.h"

#include "model/basictype.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

namespace {
QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

bool isStoredClass(int storage)
{
    return storage == StorageClass::NonVolatile || storage == StorageClass::Persistent;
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
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_5_4);
    value->read(in);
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

void StoredValueMap::save() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    QDataStream out(&file);
    out.setVersion(QDataStream::Qt_5_4);
    out << m_map;
}

StorageManager::StorageManager(QObject* parent) : QObject(parent)
{
    const QString folder = dataFolder();
    m_nonVolatilePath = QStringLiteral("%1/nonvolatile").arg(folder);
    m_persistentPath = QStringLiteral("%1/persistent").arg(folder);
    m_paramsPath = QStringLiteral("%1/vars_storage.ini").arg(folder);
}

QString StorageManager::pathFor(int storage) const
{
    return storage == StorageClass::Persistent ? m_persistentPath : m_nonVolatilePath;
}

void StorageManager::save(BasicType* value)
{
    if (!value || !isStoredClass(value->storage()) || value->name().isEmpty())
        return;
    QDir().mkpath(dataFolder());
    StoredValueMap stored(pathFor(value->storage()));
    stored.load();
    stored.map().insert(value->name(), valueBytes(value));
    stored.save();
}

void StorageManager::restore(BasicType* value)
{
    if (!value || value->name().isEmpty() || !isStoredClass(value->storage()))
        return;
    StoredValueMap stored(pathFor(value->storage()));
    stored.load();
    auto it = stored.map().constFind(value->name());
    if (it != stored.map().constEnd())
        readValueBytes(value, it.value());
}

void StorageManager::saveParam(const QString& key, BasicType* value)
{
    if (!value)
        return;
    QDir().mkpath(dataFolder());
    QSettings store(m_paramsPath, QSettings::IniFormat);
    store.setValue(key, valueBytes(value));
}

void StorageManager::loadParam(const QString& key, BasicType* target)
{
    if (!target)
        return;
    QSettings store(m_paramsPath, QSettings::IniFormat);
    const QByteArray bytes = store.value(key).toByteArray();
    if (!bytes.isEmpty())
        readValueBytes(target, bytes);
}

void StorageManager::deleteParams()
{
    QFile::remove(m_paramsPath);
}

void StorageManager::reloadVariables()
{
    QFile::remove(m_nonVolatilePath);
    QFile::remove(m_paramsPath);
}
