#pragma once

// Writing the variable stores in a thread of their own, so that the program's thread never
// waits for a disk.

#include <QMap>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// Takes the entries a pass changed in a store (bytes made on the program's thread) and puts
// them in the store's file from a thread of its own, the whole file written anew and renamed
// into place (see StoredValueMap::save). What waits for a store when newer entries come is
// replaced by them entry by entry, so a busy disk costs one write per store however many
// passes come meanwhile, and each write holds the state at the end of one pass. Stores are
// written in the order of their indices whenever several wait.
//
// Entries that could not be written stay waiting and go along with the next write of their
// store; the first failure is logged, and again only after a write of that store succeeded in
// between. A null entry removes the key from the file.
class StoreWriter
{
public:
    // One store per path, in the order they are written.
    explicit StoreWriter(const QStringList& paths);
    // Writes what waits, then ends the thread.
    ~StoreWriter();
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    // Any thread.
    void submit(int store, const QMap<QString, QByteArray>& entries);
    // The entry of `key` and the one of `companion` from what waits or is being written for the
    // store, which always came together; false when no entry of `key` waits.
    bool waiting(int store, const QString& key, const QString& companion, QByteArray* bytes,
                 QByteArray* companionBytes) const;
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
        // Waiting entries that a write should take: false for entries that failed until more
        // come, so a full disk is not tried again in a loop.
        bool due = false;
        bool failureLogged = false;
        bool wiped = false;
    };

    void run();
    // The first store due, or -1. Holds the lock.
    int nextDue() const;
    bool busy() const;
    void write(int store);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::vector<Store> m_stores;
    int m_writingStore = -1;
    bool m_ending = false;
    std::thread m_thread;
};
