#pragma once

#include <QMap>
#include <QObject>
#include <QString>

class BasicType;

// Keeps NON_VOLATILE and PERSISTENT variables across restarts, one file per storage class,
// and the program's own named-value store.
class StorageManager : public QObject
{
    Q_OBJECT
public:
    explicit StorageManager(QObject* parent = nullptr);

    void save(BasicType* value);
    void restore(BasicType* value);
    void saveParam(const QString& key, BasicType* value);
    void loadParam(const QString& key, BasicType* target);
    void deleteParams();

    QString nonVolatilePath() const { return m_nonVolatilePath; }
    QString persistentPath() const { return m_persistentPath; }
    QString paramsPath() const { return m_paramsPath; }

public slots:
    void reloadVariables();

private:
    QString pathFor(int storage) const;

    QString m_nonVolatilePath;
    QString m_persistentPath;
    QString m_paramsPath;
};

// One variable file in memory: loaded whole, saved whole.
class StoredValueMap
{
public:
    explicit StoredValueMap(const QString& path);
    void load();
    void save() const;
    QMap<QString, QByteArray>& map() { return m_map; }

private:
    QString m_path;
    QMap<QString, QByteArray> m_map;
};

// The value header and payload of a value, as stored.
QByteArray valueBytes(const BasicType* value);
// Feeds stored bytes to the value's read operation when they were written for a value of the
// same type code; other bytes are left alone.
bool readValueBytes(BasicType* value, const QByteArray& bytes);
