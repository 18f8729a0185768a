// The variable stores written in a thread of their own.

#include "storewriter.h"

#include "storagemanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

StoreWriter::StoreWriter(const QStringList& paths)
{
    for (const QString& path : paths) {
        Store store;
        store.path = path;
        m_stores.push_back(store);
    }
}

StoreWriter::~StoreWriter()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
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
        if (target.wiped)
            return;
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            target.waiting.insert(it.key(), it.value());
        target.due = true;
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

void StoreWriter::waitWritten()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return !busy(); });
}

void StoreWriter::wipe(int store)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this, store] { return m_writingStore != store; });
    Store& target = m_stores.at(size_t(store));
    target.waiting.clear();
    target.due = false;
    target.wiped = true;
    QFile::remove(target.path);
    lock.unlock();
    m_idle.notify_all();
}

int StoreWriter::nextDue() const
{
    for (size_t i = 0; i < m_stores.size(); ++i) {
        if (m_stores[i].due && !m_stores[i].waiting.isEmpty())
            return int(i);
    }
    return -1;
}

bool StoreWriter::busy() const
{
    return m_writingStore >= 0 || nextDue() >= 0;
}

void StoreWriter::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_ending || nextDue() >= 0; });
        const int store = nextDue();
        if (store < 0)
            return;
        Store& target = m_stores[size_t(store)];
        target.writing.swap(target.waiting);
        target.waiting.clear();
        target.due = false;
        m_writingStore = store;
        lock.unlock();
        write(store);
        lock.lock();
        m_writingStore = -1;
        m_idle.notify_all();
    }
}

// Runs without the lock: only this thread touches `writing` meanwhile, and readers take it under
// the lock.
void StoreWriter::write(int store)
{
    Store& target = m_stores[size_t(store)];
    QDir().mkpath(QFileInfo(target.path).path());
    StoredValueMap stored(target.path);
    stored.load();
    for (auto it = target.writing.cbegin(); it != target.writing.cend(); ++it) {
        if (it.value().isNull())
            stored.map().remove(it.key());
        else
            stored.map().insert(it.key(), it.value());
    }
    QString error;
    const bool written = stored.save(&error);

    std::lock_guard<std::mutex> lock(m_mutex);
    if (written) {
        target.writing.clear();
        target.failureLogged = false;
        return;
    }
    // Kept for the next write, under anything newer that came meanwhile.
    for (auto it = target.writing.cbegin(); it != target.writing.cend(); ++it) {
        if (!target.waiting.contains(it.key()))
            target.waiting.insert(it.key(), it.value());
    }
    target.writing.clear();
    if (target.failureLogged)
        return;
    target.failureLogged = true;
    qWarning().noquote() << QCoreApplication::translate("StorageManager",
                                                        "Could not write the stored values to %1: %2")
                                .arg(QDir::toNativeSeparators(target.path), error);
}
