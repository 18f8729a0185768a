#include "httpconnectionhandlerpool.h"

#include "descriptorreserve.h"
#include "host/threadpriority.h"
#include "model/threadhandover.h"
#include "httpconnectionhandler.h"

#include <QHash>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
// How often the pool looks whether connections ended in numbers, and how many make a storm
// whose freed memory is worth giving back at once.
constexpr int TrimCheckMs = 1000;
constexpr int TrimAfterEnds = 64;

} // namespace

HttpConnectionHandlerPool::HttpConnectionHandlerPool(const HttpSettings& settings,
                                                     HttpRequestHandler* requestHandler,
                                                     const std::atomic<bool>* stopping, QObject* parent)
    : QObject(parent), m_settings(settings), m_requestHandler(requestHandler), m_stopping(stopping),
      m_holdings(AddressHoldings::join(
          [this](const QHostAddress& address, const AddressHoldings::OutcomeFlag& outcome) {
              QMetaObject::invokeMethod(
                  this, handedOver([this, address, outcome] { makeWayFor(address, outcome); }),
                  Qt::QueuedConnection);
          }))
{
    qRegisterMetaType<qintptr>("qintptr");
}

// Called in the accepting thread once it runs: a timer running when the pool moves there would
// be handed over through an event that leaks if the thread ends before it runs.
void HttpConnectionHandlerPool::startCleanup()
{
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &HttpConnectionHandlerPool::cleanup);
    timer->start(m_settings.cleanupInterval);
    auto* trimTimer = new QTimer(this);
    connect(trimTimer, &QTimer::timeout, this, &HttpConnectionHandlerPool::trimAfterStorm);
    trimTimer->start(TrimCheckMs);
}

HttpConnectionHandlerPool::~HttpConnectionHandlerPool()
{
    AddressHoldings::leave(m_holdings);
    for (const Entry& entry : qAsConst(m_entries))
        entry.thread->quit();
    for (const Entry& entry : qAsConst(m_entries))
        stop(entry);
}

bool HttpConnectionHandlerPool::handleConnection(qintptr socketDescriptor, const QHostAddress& peer,
                                                 const std::function<bool(bool newThread)>& admit)
{
    // Accepted, the connection holds a descriptor whoever serves it: an idle handler's last
    // connection may have closed before the process's descriptors were last counted.
    if (!admit(false))
        return makeWayWhenShort(socketDescriptor, peer);
    if (handOver(socketDescriptor, peer, admit))
        return true;
    Entry* makingWay = claimForNewcomer(peer);
    if (!makingWay)
        return false;
    hand(makingWay, true, socketDescriptor, peer);
    return true;
}

bool HttpConnectionHandlerPool::handOver(qintptr socketDescriptor, const QHostAddress& peer,
                                         const std::function<bool(bool newThread)>& admit)
{
    Entry* chosen = nullptr;
    for (Entry& entry : m_entries) {
        if (entry.handler->claimIdle()) {
            chosen = &entry;
            break;
        }
    }
    if (!chosen && m_entries.size() < m_settings.maxThreads) {
        if (!admit(true))
            return false;
        auto* thread = new QThread;
        // The thread's event loop makes its wake-up descriptor as the thread starts, which may
        // be a while in a storm: counted as taken until then, or until the thread is gone.
        auto pending = std::make_shared<std::atomic<bool>>(true);
        const auto settle = [pending] {
            if (pending->exchange(false))
                DescriptorReserve::settle(DescriptorReserve::PerThread);
        };
        connect(thread, &QThread::started, [settle] {
            settle();
            yieldToTheProgram();
        });
        connect(thread, &QObject::destroyed, settle);
        auto* handler = new HttpConnectionHandler(m_settings, m_requestHandler, m_stopping,
                                                  &m_endedConnections, m_holdings);
        handler->claimIdle();
        handler->moveToThread(thread);
        connect(thread, &QThread::finished, handler, &QObject::deleteLater);
        thread->start();
        m_entries.append({thread, handler, peer});
        chosen = &m_entries.last();
    }
    if (!chosen)
        return false;
    hand(chosen, false, socketDescriptor, peer);
    return true;
}

void HttpConnectionHandlerPool::hand(Entry* entry, bool takeOver, qintptr socketDescriptor,
                                     const QHostAddress& peer)
{
    entry->peer = peer;
    // Counted here, not once the handler's thread runs: in a storm that may be a while, and
    // meanwhile the address would seem to hold less than it does.
    AddressHoldings::hold(m_holdings, peer);
    HttpConnectionHandler* handler = entry->handler;
    QMetaObject::invokeMethod(
        handler,
        handedOver([handler, takeOver, socketDescriptor, peer] {
            if (takeOver)
                handler->takeOver(socketDescriptor, peer);
            else
                handler->handleConnection(socketDescriptor, peer);
        }),
        Qt::QueuedConnection);
}

HttpConnectionHandlerPool::Entry*
HttpConnectionHandlerPool::claimReadiest(const QHostAddress* only,
                                         const std::function<bool(const Entry&)>& answeredMakesWay)
{
    using Readiness = HttpConnectionHandler::Readiness;
    for (int attempt = 0; attempt < 3; ++attempt) {
        Entry* readiest = nullptr;
        Readiness best = Readiness::Never;
        qint64 bestSince = 0;
        for (Entry& entry : m_entries) {
            if (only && entry.peer != *only)
                continue;
            qint64 since = 0;
            Readiness readiness = entry.handler->makesWay(&since);
            if (readiness == Readiness::Never && answeredMakesWay(entry))
                readiness = entry.handler->makesWayForOthers(&since);
            if (readiness < best ||
                (readiness == best && readiness != Readiness::Never && since < bestSince)) {
                readiest = &entry;
                best = readiness;
                bestSince = since;
            }
        }
        if (!readiest)
            return nullptr;
        if (readiest->handler->claim(best))
            return readiest;
    }
    return nullptr;
}

// With every handler taken, a connection makes way: clients that hold connections open without
// sending, or that ask for answers and then take them too slowly, cannot keep the next client
// out; a client sending its request within its time, or taking its answer at pace, keeps it,
// unless its address holds more than its share and the next client comes from another. A client
// of an address holding more than its share takes the place of one of its own address or none.
HttpConnectionHandlerPool::Entry* HttpConnectionHandlerPool::claimForNewcomer(const QHostAddress& peer)
{
    const int share = std::max(1, m_settings.maxThreads / 2);
    QHash<QHostAddress, int> held;
    for (const Entry& entry : qAsConst(m_entries)) {
        if (entry.handler->idleSince() < 0)
            ++held[entry.peer];
    }
    // An address past its share makes way only among its own connections: its clients can
    // no longer take the handlers of other addresses' clients that are still sending.
    const bool ownOnly = held.value(peer) > share;
    return claimReadiest(ownOnly ? &peer : nullptr, [&](const Entry& entry) {
        return entry.peer != peer && held.value(entry.peer) > share;
    });
}

// Descriptors run short: the address holding the most connections, across the servers, gives
// up its idlest one to a client of another address, so that one address cannot keep every
// other out by holding the descriptors. When this server holds the most of them, one makes way
// here: until its handler closes the old connection, the new one holds a descriptor beside it,
// out of a small part of the reserve, and in a storm of such clients the rest are refused.
bool HttpConnectionHandlerPool::makeWayWhenShort(qintptr socketDescriptor, const QHostAddress& peer)
{
    const AddressHoldings::Most most = AddressHoldings::mostBeside(peer);
    if (most.server != m_holdings)
        return false;
    if (!DescriptorReserve::take(DescriptorReserve::PerSocket, 0, WaitingForRoom::Overdraft))
        return false;
    Entry* makingWay = claimReadiest(&most.address, [](const Entry&) { return true; });
    if (!makingWay)
        return false;
    hand(makingWay, true, socketDescriptor, peer);
    return true;
}

void HttpConnectionHandlerPool::makeWayFor(const QHostAddress& address,
                                           const AddressHoldings::OutcomeFlag& outcome)
{
    Entry* makingWay = claimReadiest(&address, [](const Entry&) { return true; });
    if (!makingWay) {
        outcome->store(AddressHoldings::Outcome::None);
        return;
    }
    QThread* thread = makingWay->thread;
    connect(thread, &QThread::finished, this, [this, thread] { forgetEnded(thread); });
    HttpConnectionHandler* handler = makingWay->handler;
    QMetaObject::invokeMethod(
        handler,
        handedOver([handler, outcome] {
            handler->giveWay();
            outcome->store(AddressHoldings::Outcome::Gone);
        }),
        Qt::QueuedConnection);
}

void HttpConnectionHandlerPool::forgetEnded(QThread* thread)
{
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].thread == thread) {
            stop(m_entries.takeAt(i));
            return;
        }
    }
}

void HttpConnectionHandlerPool::cleanup()
{
    // Idle since the last clean-up: a handler that served in between stays for the next.
    const qint64 idleBefore = HttpPace::now() - m_settings.cleanupInterval;
    QList<Entry> retired;
    for (int i = m_entries.size() - 1; i >= 0 && m_entries.size() > m_settings.minThreads; --i) {
        const qint64 since = m_entries[i].handler->idleSince();
        if (since >= 0 && since <= idleBefore && m_entries[i].handler->retire())
            retired.append(m_entries.takeAt(i));
    }
    for (const Entry& entry : qAsConst(retired))
        entry.thread->quit();
    for (const Entry& entry : qAsConst(retired))
        stop(entry);
    if (!retired.isEmpty())
        trimMemory();
}

// Each connection thread allocates from an arena of the C library's, which keeps what a storm of
// connections freed until it is trimmed: trimmed while such a storm ends, and once more after
// its last few ends.
void HttpConnectionHandlerPool::trimAfterStorm()
{
    const int ended = m_endedConnections.load();
    const bool storm = ended >= TrimAfterEnds;
    if (storm || (ended > 0 && m_stormTrimmed))
        trimMemory();
    m_stormTrimmed = storm;
}

void HttpConnectionHandlerPool::trimMemory()
{
    m_endedConnections.store(0);
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void HttpConnectionHandlerPool::stop(const Entry& entry)
{
    // The handler goes with its thread's end (finished -> deleteLater).
    entry.thread->quit();
    entry.thread->wait();
    delete entry.thread;
}
