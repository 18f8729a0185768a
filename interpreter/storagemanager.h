#pragma once

// NON_VOLATILE and PERSISTENT variables kept in files across restarts, and the program's own
// named-value store.

#include <QMap>
#include <QObject>
#include <QString>

class BasicType;
class Expression;

// Keeps NON_VOLATILE and PERSISTENT variables across restarts, one file per storage class,
// and the program's own named-value store. Elements of a kept array that lie past its length
// are kept too, in an entry of their own beside the variable's (see storagemanager.cpp).
//
// A save that cannot be written (a full disk, a folder that became read-only) leaves the old
// file as it was and keeps the entry here: the next save of that file writes it along, and
// restore and loadParam read it first. The failure is logged once, and again only after a
// save of that file succeeded in between.
class StorageManager : public QObject
{
    Q_OBJECT
public:
    explicit StorageManager(QObject* parent = nullptr);

    void save(BasicType* value);
    void restore(BasicType* value);
    void saveParam(const QString& key, BasicType* value);
    // Reads what the key holds into the target as restore() does; a number variable also takes
    // a number stored under another number type, keeping its own.
    void loadParam(const QString& key, BasicType* target);
    void deleteParams();

    QString nonVolatilePath() const { return m_nonVolatile.path; }
    QString persistentPath() const { return m_persistent.path; }
    QString paramsPath() const { return m_params.path; }

public slots:
    void reloadVariables();

private:
    // One store on disk and what of it is still waiting to be written.
    struct StoreFile
    {
        QString path;
        QMap<QString, QByteArray> unsaved;
        bool failureLogged = false;
    };

    StoreFile* fileFor(int storage);
    // After a write of the file: forget the entries written, or log the first failure.
    void noteWrite(StoreFile& file, bool written, const QString& error);

    StoreFile m_nonVolatile;
    StoreFile m_persistent;
    StoreFile m_params;
};

// One variable file in memory: loaded whole, saved whole.
class StoredValueMap
{
public:
    explicit StoredValueMap(const QString& path);
    // A file that is missing or cannot be read back whole gives an empty map.
    void load();
    // Writes the whole map to a new file beside the old one and puts it in the old one's place
    // only when all of it was written; otherwise the old file stays untouched, the reason goes
    // to *error and the result is false.
    bool save(QString* error = nullptr) const;
    QMap<QString, QByteArray>& map() { return m_map; }

private:
    QString m_path;
    QMap<QString, QByteArray> m_map;
};

// The entry beside a kept array's own that holds its elements past the length (see
// storagemanager.cpp), in its parts.
struct StoredElements
{
    qint32 format = 0;
    // Of the variable's own entry it was written with.
    QByteArray digest;
    // The value with every array's length raised to its last element within its size.
    QByteArray widened;
    // The lengths raised, by the path of the array in the value.
    QMap<QString, qint32> lengths;

    // False when the bytes are no whole entry.
    bool read(const QByteArray& entry);
    QByteArray bytes() const;
};

// The value header and payload of a value, as stored.
QByteArray valueBytes(const BasicType* value);
// Feeds stored bytes to the value's read operation when they were written for a value of the
// same type code and read back whole, using every byte; the value keeps its own name, storage
// class, scope and constant flag. Other bytes are left alone and give false.
bool readValueBytes(BasicType* value, const QByteArray& bytes);

// Saves the NON_VOLATILE or PERSISTENT variable that what `target` names starts from: the
// variable itself, or the one that holds the element, row or member it names (a.b[i].c[j]),
// whole and under its own name. For a statement or built-in that changed what it names; a member
// or row is never kept on its own. Nothing happens for anything else, or while a program is
// compiled.
void saveHolderOf(Expression* target);
