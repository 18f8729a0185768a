#pragma once

// Writing the variable stores in a thread of their own, so that the program's thread never
// waits for a disk.

#include "storagemanager.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// Takes the entries a pass changed in a store (bytes made on the program's thread) and puts
// them in the store's file from a thread of its own: the file as it is on disk with the entries
// merged in, written whole under a new name, synced and renamed into place (see
// StoredValueMap::save). What waits for a store when newer entries come is replaced by them
// entry by entry, so a busy disk costs one write per store however many passes come
// meanwhile, and each write holds the state at the end of one pass. Stores are written in the
// order of their indices whenever several wait.
//
// A store file that is there but cannot be read is never written over: the entries wait, as
// they do when the write fails (a full disk, a failed sync). Nor is one that does not read
// whole: it is moved aside first (moveDamagedStoreAside), and while that fails the entries wait. What waits is tried again with the
// next entries of any store, by itself every RetrySeconds while the fault lasts, and at the end;
// what is still not written then is logged by variable name. The first failure of an episode is
// logged, and again only after a write of that store succeeded in between. A null entry removes
// the key from the file.
class StoreWriter
{
public:
    // One store per path, in the order they are written.
    explicit StoreWriter(const QStringList& paths);
    // How long a store that failed waits before it is tried again by itself.
    static constexpr int RetrySeconds = 2;

    // Writes what waits, tried once more where it failed, logs by name what still could not be
    // written, then ends the thread.
    ~StoreWriter();
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    // Any thread.
    void submit(int store, const QMap<QString, QByteArray>& entries);
    // The entry of `key` and the one of `companion` from what waits or is being written for the
    // store, which always came together; false when no entry of `key` waits.
    bool waiting(int store, const QString& key, const QString& companion, QByteArray* bytes,
                 QByteArray* companionBytes) const;
    // The store's file as it is on disk, read into `stored` on the calling thread. Something that
    // is no regular file (a link, a FIFO, a device) is read as empty, never followed or waited
    // for (NotRegular); a file that is there but cannot be read is Failed. Either is logged as a
    // failure of the store. Any thread.
    StoredValueMap::Found load(int store, StoredValueMap* stored);
    // The store does not read whole and could not be moved aside, which was said: nothing is
    // written to it until a later try moves it (every RetrySeconds, and at the end); only that
    // success is logged.
    void keepAside(int store);
    // Until everything submitted so far was written, or failed to be.
    void waitWritten();
    // Drops what waits for the store and removes its file, after a write of it in progress;
    // the store takes nothing more (the program that wrote it is being replaced).
    void wipe(int store);

private:
    struct Store
    {
        QString path;
        QMap<QString, QByteArray> waiting;
        QMap<QString, QByteArray> writing;
        // Waiting entries that a write should take now: false for entries that failed until more
        // come or retryAt, so a full disk is not tried again in a loop.
        bool due = false;
        std::chrono::steady_clock::time_point retryAt;
        bool failureLogged = false;
        bool wiped = false;
        // A damaged file still to be moved aside, with or without entries waiting.
        bool moveAside = false;
    };

    void run();
    // The first store due, or -1. Holds the lock.
    int nextDue() const;
    // When the first store that failed is to be tried again; max() when none waits. Holds the lock.
    std::chrono::steady_clock::time_point nextRetry() const;
    bool busy() const;
    // Whether the store has something to write or a damaged file to move. Holds the lock.
    static bool pending(const Store& store) { return !store.waiting.isEmpty() || store.moveAside; }
    // A store found damaged at a write is moved aside before anything is written to it: true
    // when it was, with the whole entries of it left in `stored`. Without the lock.
    bool moveDamaged(int store, StoredValueMap& stored);
    // Takes what waits for the store and writes it. Holds the lock, releasing it meanwhile.
    void writeWaiting(std::unique_lock<std::mutex>& lock, int store);
    void write(int store);
    // Logs the failure unless this episode's was. Holds the lock.
    void logFailure(Store& target, const QString& text);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::vector<Store> m_stores;
    int m_writingStore = -1;
    bool m_ending = false;
    std::thread m_thread;
};
