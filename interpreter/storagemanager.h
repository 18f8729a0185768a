#pragma once

// NON_VOLATILE and PERSISTENT variables kept in files across restarts, and the program's own
// named-value store.

#include "model/guard.h"

#include <QIODevice>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

#include <map>
#include <memory>

class BasicType;
class Expression;
class StoreWriter;

// Keeps NON_VOLATILE and PERSISTENT variables across restarts, one file per storage class,
// and the program's own named-value store. Elements of a kept array that lie past its length
// are kept too, in an entry of their own beside the variable's (see storagemanager.cpp).
//
// What the program's thread writes to kept variables while it runs one handler, one mainline
// pass, the start section or a wait body is saved together after it: save() only notes the
// variable, and when the outermost body returns (a mainline pass: its last statement) the bytes
// of every variable noted are taken and handed to a StoreWriter, which writes each store once
// in its own thread, the newest state replacing one still waiting. A kill at any moment leaves
// each store as one such pass left it. Variables noted outside any body (a level or buffer the
// runtime fills) are saved once control is back in the event loop.
//
// A save that cannot be written (a full disk, a failed sync, a folder that became read-only,
// an old file that cannot be read to merge into) leaves the old file as it was and keeps the
// entry: it is tried again with the next save, by itself every StoreWriter::RetrySeconds while
// the fault lasts and when the manager goes (every ordered end of the runtime), and restore
// reads it first meanwhile; what still is not written at the end is logged by name. The failure
// is logged once, and again only after a save of that file succeeded in between. The
// named-value store is written at once, as before, and tried again the same way.
class StorageManager : public QObject
{
    Q_OBJECT
public:
    explicit StorageManager(QObject* parent = nullptr);
    // Flushes, and writes everything before it goes, what failed tried once more.
    ~StorageManager() override;

    // Notes the kept variable to be saved, whole and under its name, when the body that changed
    // it ends. Program thread.
    void save(BasicType* value);
    void restore(BasicType* value);
    void saveParam(const QString& key, BasicType* value);
    // Reads what the key holds into the target as restore() does; a number variable also takes
    // a number stored under another number type, keeping its own.
    void loadParam(const QString& key, BasicType* target);
    void deleteParams();

    // Takes the bytes of every variable noted so far and hands them to the writer; never waits
    // for the disk. Program thread.
    void flush();
    // flush(), then waits until everything handed to the writer was written or failed: for the
    // end of the runtime and for tests.
    void finishWrites();
    // The body that noted variables ended: flushes, unless more program code is still running
    // around it or a mainline pass is in flight (its last statement flushes).
    void passEnded();

    // Where the lines about kept values go: what a restore left out of a variable, a store that
    // could not be read whole. Without one they are logged as warnings; the runtime installs one
    // that also keeps them for the monitoring tools that connect later. Called on the program's
    // thread; installed once, before a program is loaded.
    using Report = void (*)(const QString& line);
    static void setReport(Report report);

    // The restores of a program's load, each store read once for all of them: while one is held,
    // restore() takes entries from that one reading of the store (or from what waits to be
    // written), and the reading is let go with it.
    class RestoreBatch
    {
    public:
        explicit RestoreBatch(StorageManager* manager);
        ~RestoreBatch();
        RestoreBatch(const RestoreBatch&) = delete;
        RestoreBatch& operator=(const RestoreBatch&) = delete;

    private:
        StorageManager* m_manager;
    };

    QString nonVolatilePath() const { return m_nonVolatilePath; }
    QString persistentPath() const { return m_persistentPath; }
    QString paramsPath() const { return m_params.path; }

public slots:
    void reloadVariables();

protected:
    void customEvent(QEvent* event) override;

private:
    friend class ProgramCodeScope;

    // The named-value store on disk and what of it is still waiting to be written.
    struct StoreFile
    {
        QString path;
        QMap<QString, QByteArray> unsaved;
        bool failureLogged = false;
    };
    // The variable stores in the order the writer writes them.
    enum VariableStore { NonVolatileStore, PersistentStore, VariableStoreCount };

    // The variable store of a storage class, or -1.
    static int storeFor(int storage);
    // Among the managers ProgramCodeScope tells, or not.
    void setNoting(bool noting);
    // Writes the named values not yet written into the params file, merged into it as it is:
    // forgets them once written, else logs the first failure of the episode and tries again
    // after a while.
    void writeParams();
    // Logs the failure unless this episode's was.
    void noteParamsFailure(const QString& text);
    // Once per store, before anything of it is restored or written: a store that cannot be read
    // whole is logged and moved aside, and what of it could be read is written anew.
    void checkStore(int store);
    // Reads the store from disk once, checking it as checkStore() does; false when it cannot be
    // read now (logged by the writer), leaving *entries empty.
    bool readVariableStore(int store, QMap<QString, QByteArray>* entries);
    // The store's entries as restore() takes them: the batch's one reading while a batch is
    // held, else one read now into *scratch.
    const QMap<QString, QByteArray>& storedEntries(int store, QMap<QString, QByteArray>* scratch);

    QString m_nonVolatilePath;
    QString m_persistentPath;
    StoreFile m_params;
    QTimer m_paramsRetry;
    std::unique_ptr<StoreWriter> m_writer;
    // Per variable store, by name, the variables noted since the last flush.
    std::map<QString, std::unique_ptr<Guard<BasicType>>> m_noted[VariableStoreCount];
    bool m_checked[VariableStoreCount] = {};
    // While a RestoreBatch is held: per store, whether it was read, and what it held.
    int m_batches = 0;
    bool m_batchRead[VariableStoreCount] = {};
    QMap<QString, QByteArray> m_batchEntries[VariableStoreCount];
    bool m_flushPosted = false;
    bool m_noting = false;
    StorageManager* m_nextNoting = nullptr;
};

// Program code running on this thread, counted as bodies nest (a handler run inside a panel
// query's wait, inside another handler): when the outermost one returns, every StorageManager
// that noted variables meanwhile is told that its pass ended.
class ProgramCodeScope
{
public:
    ProgramCodeScope() { ++s_depth; }
    ~ProgramCodeScope()
    {
        if (--s_depth == 0 && s_noting)
            codeReturned();
    }
    ProgramCodeScope(const ProgramCodeScope&) = delete;
    ProgramCodeScope& operator=(const ProgramCodeScope&) = delete;

    static bool running() { return s_depth > 0; }

private:
    friend class StorageManager;
    static void codeReturned();
    static inline thread_local int s_depth = 0;
    // The first of the managers of this thread holding noted variables (one in the runtime).
    static inline thread_local StorageManager* s_noting = nullptr;
};

// What was found in a variable file that cannot be read whole.
struct StoreDamage
{
    // Why, translated; empty when the file was whole.
    QString reason;
    // Where the entries read whole end, and the file's size, in bytes.
    qint64 readUpTo = 0;
    qint64 size = 0;
};

// One variable file in memory: loaded whole, saved whole.
class StoredValueMap
{
public:
    explicit StoredValueMap(const QString& path);
    // What load() found. Failed is a file that is there but could not be read, never to be taken
    // for an empty one; NotRegular is a link, FIFO, device or folder at the path, neither
    // followed nor waited for; both leave the map empty. Damaged is a file that does not read
    // back whole: the map holds the entries read whole before the damage, and damage() says
    // what was found.
    enum class Found { Absent, Whole, Damaged, Failed, NotRegular };
    // The reason of Failed and NotRegular goes to *error. The file is read as a stream, entry by
    // entry, with no bound on its size but the bytes it holds: whatever size a runtime wrote
    // reads back, holding the entries and never a second copy of the file.
    Found load(QString* error = nullptr);
    // The map from a variable file's bytes, as load() takes it; false when they are damaged.
    bool read(const QByteArray& bytes);
    bool read(QIODevice* device, qint64 size);
    bool isDamaged() const { return !m_damage.reason.isEmpty(); }
    const StoreDamage& damage() const { return m_damage; }
    // Writes the whole map to a new file beside the old one, synced, and puts it in the old
    // one's place (a link there is replaced, never written through) only when all of it was
    // written and synced; otherwise the old file stays untouched, the failing step goes to
    // *error and the result is false.
    bool save(QString* error = nullptr) const;
    QMap<QString, QByteArray>& map() { return m_map; }

private:
    QString m_path;
    QMap<QString, QByteArray> m_map;
    StoreDamage m_damage;
};

// How many copies of a damaged store are kept beside it: the newest.
constexpr int KeptDamagedCopies = 3;

// Moves a store that does not read whole aside, beside it as "<store>.damaged-<time>" (over the
// newest such copy when it holds the same bytes, so recurring damage makes no second copy of
// it), synced; then removes the oldest copies of that exact shape past KeptDamagedCopies, with
// a line for each in *removed. False, with the reason in *error, when the store could not be
// moved.
bool moveDamagedStoreAside(const QString& path, QString* movedTo, QString* error, QStringList* removed);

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
