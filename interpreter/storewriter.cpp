// The variable stores written in a thread of their own.

#include "storewriter.h"

#include "storagemanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <set>

namespace {
// Merges entries into store files on a thread that starts with the first work. submit() and
// keepAside() change a store's state under m_mutex and wake run(), which picks a store with
// nextDue() and passes it to writeWaiting(). There the waiting entries become the ones being
// written, and write() reads, merges and saves the file with the mutex released, so callers can go
// on submitting. Entries that fail go back to waiting with a retry time. m_idle tells
// waitWritten() and wipe() that a write has ended.
QString translate(const char* text)
{
    return QCoreApplication::translate("StorageManager", text);
}

// The variables whose entries these are: an elements entry goes with its variable's.
QString variableNames(const QMap<QString, QByteArray>& entries)
{
    // The part of a key before its first space is taken as the name, so the keys "a" and "a x"
    // both give "a"; the set drops the duplicate.
    std::set<QString> names;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        names.insert(it.key().section(QLatin1Char(' '), 0, 0));
    QStringList list;
    for (const QString& name : names)
        list << name;
    return list.join(QStringLiteral(", "));
}
} // namespace

StoreWriter::StoreWriter(const QStringList& paths)
{
    for (const QString& path : paths) {
        Store store;
        store.path = path;
        // The list is complete after this loop and never grows again, so references into it stay
        // valid while the mutex is released.
        m_stores.push_back(store);
    }
}

StoreWriter::~StoreWriter()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so that run() cannot miss it between testing it and going to sleep.
        m_ending = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void StoreWriter::submit(int store, const QMap<QString, QByteArray>& entries)
{
    if (entries.isEmpty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Store& target = m_stores.at(size_t(store));
        // wiped is never cleared, so entries for a wiped store are dropped for the rest of the
        // writer's life.
        if (target.wiped)
            return;
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            target.waiting.insert(it.key(), it.value());
        // A pass that keeps anything tries again whatever failed before.
        for (Store& other : m_stores)
            other.due = !other.waiting.isEmpty();
        // Started with the first entries: most contexts keep nothing and need no thread.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_one();
}

bool StoreWriter::waiting(int store, const QString& key, const QString& companion, QByteArray* bytes,
                          QByteArray* companionBytes) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Store& source = m_stores.at(size_t(store));
    // Newest first: an entry still waiting is newer than one of the same key being written. The
    // companion comes from the map that held the key, so the two match. A null value found here is
    // a removal not yet written and still gives true.
    for (const QMap<QString, QByteArray>* entries : {&source.waiting, &source.writing}) {
        auto it = entries->constFind(key);
        if (it == entries->constEnd())
            continue;
        *bytes = it.value();
        *companionBytes = entries->value(companion);
        return true;
    }
    return false;
}

StoredValueMap::Found StoreWriter::load(int store, StoredValueMap* stored)
{
    QString error;
    // The disk is read before the mutex is taken, so a slow read holds up neither submit() nor the
    // writer.
    const StoredValueMap::Found found = stored->load(&error);
    if (found != StoredValueMap::Found::Failed && found != StoredValueMap::Found::NotRegular)
        return found;

    // The paths never change once made.
    const QString path = QDir::toNativeSeparators(m_stores.at(size_t(store)).path);
    std::lock_guard<std::mutex> lock(m_mutex);
    Store& target = m_stores.at(size_t(store));
    if (found == StoredValueMap::Found::Failed) {
        logFailure(target, translate("Could not read the stored values from %1: %2; nothing is written to "
                                     "it until it can be read")
                               .arg(path, error));
        return found;
    }
    // Said as a failure: once per episode, which the write that puts a file in its place ends.
    logFailure(target, translate("%1 is no regular file (%2): it is read as empty, and the next write "
                                 "puts a file in its place")
                           .arg(path, error));
    return found;
}

void StoreWriter::keepAside(int store)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Store& target = m_stores.at(size_t(store));
        if (target.wiped)
            return;
        // Makes the store pending even with no entries waiting, so that run() comes back to it.
        target.moveAside = true;
        // The caller has already reported the damage, so failed retries stay silent.
        target.failureLogged = true;
        target.retryAt = std::chrono::steady_clock::now() + std::chrono::seconds(RetrySeconds);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_one();
}

bool StoreWriter::moveDamaged(int store, StoredValueMap& stored)
{
    const QString path = m_stores[size_t(store)].path;
    QString movedTo;
    QString error;
    QStringList removed;
    const bool moved = moveDamagedStoreAside(path, &movedTo, &error, &removed);
    std::lock_guard<std::mutex> lock(m_mutex);
    Store& target = m_stores[size_t(store)];
    const QString damaged =
        translate("The stored values in %1 cannot be read whole: %2.").arg(QDir::toNativeSeparators(path),
                                                                             stored.damage().reason);
    if (!moved) {
        logFailure(target, damaged + QLatin1Char(' ') + translate("The file cannot be moved aside: %1.").arg(error) +
                               QLatin1Char(' ') + translate("Nothing is written to it until it is moved aside."));
        return false;
    }
    target.moveAside = false;
    // Logged directly rather than through logFailure(), so the move is reported even when this
    // episode's failure already was.
    qWarning().noquote() << damaged + QLatin1Char(' ') +
                                translate("The file was moved to %1.").arg(QDir::toNativeSeparators(movedTo));
    for (const QString& line : removed)
        qWarning().noquote() << line;
    return true;
}

void StoreWriter::waitWritten()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A store that failed is not busy until its retry time, so a full disk ends this wait instead
    // of prolonging it while the fault lasts.
    m_idle.wait(lock, [this] { return !busy(); });
}

void StoreWriter::wipe(int store)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A write in progress would otherwise put the file back after its removal.
    m_idle.wait(lock, [this, store] { return m_writingStore != store; });
    Store& target = m_stores.at(size_t(store));
    target.waiting.clear();
    target.due = false;
    target.wiped = true;
    target.moveAside = false;
    QFile::remove(target.path);
    lock.unlock();
    // Dropping the entries may have left nothing due, and no write follows that would tell
    // waitWritten() so.
    m_idle.notify_all();
}

int StoreWriter::nextDue() const
{
    const auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < m_stores.size(); ++i) {
        const Store& store = m_stores[i];
        // A store that failed at time t is passed over until t + 2 s, unless a submit marks it due
        // sooner.
        if (pending(store) && (store.due || store.retryAt <= now))
            return int(i);
    }
    return -1;
}

std::chrono::steady_clock::time_point StoreWriter::nextRetry() const
{
    auto next = std::chrono::steady_clock::time_point::max();
    for (const Store& store : m_stores) {
        if (pending(store))
            next = std::min(next, store.retryAt);
    }
    return next;
}

bool StoreWriter::busy() const
{
    return m_writingStore >= 0 || nextDue() >= 0;
}

void StoreWriter::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Due work comes before the test of m_ending, and is looked for anew after each write, as
        // entries may have come while the mutex was released.
        const int store = nextDue();
        if (store >= 0) {
            writeWaiting(lock, store);
            continue;
        }
        if (m_ending)
            break;
        const auto retry = nextRetry();
        if (retry == std::chrono::steady_clock::time_point::max())
            m_wake.wait(lock);
        else
            m_wake.wait_until(lock, retry);
    }
    // An ordered end: what failed is tried once more, whatever its time, and what still cannot
    // be written is said by name, as it is lost.
    for (size_t store = 0; store < m_stores.size(); ++store) {
        // Tests pending() rather than due, so a store still short of its retry time gets its last
        // try too.
        if (pending(m_stores[store]))
            writeWaiting(lock, int(store));
        const Store& target = m_stores[store];
        // write() puts failed entries back into waiting, so an empty map means nothing was lost.
        if (target.waiting.isEmpty())
            continue;
        qWarning().noquote() << translate("The kept values of %1 could not be written to %2 and are lost")
                                    .arg(variableNames(target.waiting),
                                         QDir::toNativeSeparators(target.path));
    }
}

void StoreWriter::writeWaiting(std::unique_lock<std::mutex>& lock, int store)
{
    Store& target = m_stores[size_t(store)];
    // writing is empty here, as write() clears it on success and failure alike; newer entries
    // gather in waiting.
    target.writing.swap(target.waiting);
    target.waiting.clear();
    target.due = false;
    // Set before the mutex is released, so that wipe() and waitWritten() see the write in
    // progress.
    m_writingStore = store;
    lock.unlock();
    write(store);
    lock.lock();
    m_writingStore = -1;
    m_idle.notify_all();
}

void StoreWriter::logFailure(Store& target, const QString& text)
{
    if (target.failureLogged)
        return;
    target.failureLogged = true;
    qWarning().noquote() << text;
}

// Runs without the lock: only this thread touches `writing` meanwhile, and readers take it under
// the lock.
void StoreWriter::write(int store)
{
    Store& target = m_stores[size_t(store)];
    QDir().mkpath(QFileInfo(target.path).path());
    StoredValueMap stored(target.path);
    QString error;
    bool written = false;
    // Merged into the file as it is: a file that cannot be read is never replaced by one made of
    // this pass's entries alone, nor one that does not read whole while it is not kept aside.
    const StoredValueMap::Found found = load(store, &stored);
    bool readable = found != StoredValueMap::Found::Failed;
    // After a successful move, stored still holds the entries read before the damage, and the new
    // file is built on them.
    if (found == StoredValueMap::Found::Damaged)
        readable = moveDamaged(store, stored);
    if (readable && found != StoredValueMap::Found::Damaged) {
        std::lock_guard<std::mutex> lock(m_mutex);
        target.moveAside = false;
    }
    if (readable) {
        for (auto it = target.writing.cbegin(); it != target.writing.cend(); ++it) {
            // Tests for null, not empty: an empty value that is not null is stored.
            if (it.value().isNull())
                stored.map().remove(it.key());
            else
                stored.map().insert(it.key(), it.value());
        }
        // Saved even when no entries were taken: after a move aside, this puts the readable
        // entries back at the store's path.
        written = stored.save(&error);
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    if (written) {
        target.writing.clear();
        target.failureLogged = false;
        return;
    }
    // Kept for the next write, under anything newer that came meanwhile.
    for (auto it = target.writing.cbegin(); it != target.writing.cend(); ++it) {
        // If a=1 failed while a=2 was submitted, a=2 stays; a key with nothing newer gets its
        // failed bytes back.
        if (!target.waiting.contains(it.key()))
            target.waiting.insert(it.key(), it.value());
    }
    target.writing.clear();
    target.retryAt = std::chrono::steady_clock::now() + std::chrono::seconds(RetrySeconds);
    // When the file was not readable, load() or moveDamaged() has already reported why.
    if (readable)
        logFailure(target, translate("Could not write the stored values to %1: %2")
                               .arg(QDir::toNativeSeparators(target.path), error));
}
