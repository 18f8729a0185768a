#pragma once

#include "addressholdings.h"
#include "httpsettings.h"

#include <QHostAddress>
#include <QList>
#include <QObject>

#include <atomic>
#include <functional>

class HttpConnectionHandler;
class HttpRequestHandler;
class QThread;

// The connection handlers of a listener, each with a thread of its own: an idle one takes the
// next connection, a new one is made while fewer than "maxThreads" exist, and when all are
// taken a connection gives its handler up: one that has sent nothing of its next request,
// else one whose answer waits for a client that does not keep the pace, else one still sending
// its request; of those the one waiting longest. A client of another address is served in
// place of a connection of an address that holds more than half of the handlers, even one
// answered at pace, and a new client of such an address takes the place only of one of its
// own: one address cannot keep everyone else out. When descriptors run short, the address
// holding the most connections across the servers (AddressHoldings) makes way for a client of
// another: its idlest connection here gives its place to a client of this server, or ends with
// its handler's thread for a newcomer of another server. Every "cleanupInterval" the handlers idle
// since the last one go, down to "minThreads", and memory freed by connections that ended goes
// back to the system. Lives in the listener's accepting thread and is used only there.
class HttpConnectionHandlerPool : public QObject
{
    Q_OBJECT
public:
    HttpConnectionHandlerPool(const HttpSettings& settings, HttpRequestHandler* requestHandler,
                              const std::atomic<bool>* stopping, QObject* parent = nullptr);
    // Ends every handler's thread and waits for it.
    ~HttpConnectionHandlerPool() override;

    void startCleanup();

    // Hands the connection from `peer` to a handler; false when every handler allowed is busy
    // answering or refused by `admit`. `admit(false)` first takes the connection's own
    // descriptor, whoever serves it; before a new handler is made, `admit(true)` takes its
    // thread's, for later (DescriptorReserve::take; the pool settles it). When descriptors run
    // short and this server holds the most connections of the address holding the most, one
    // of them makes way here; else the caller may have another server's make way.
    bool handleConnection(qintptr socketDescriptor, const QHostAddress& peer,
                          const std::function<bool(bool newThread)>& admit);
    // Hands a connection whose descriptor was taken already to an idle handler, or to a new
    // one when `admit(true)` takes its thread's descriptor; false when neither can take it.
    bool handOver(qintptr socketDescriptor, const QHostAddress& peer,
                  const std::function<bool(bool newThread)>& admit);

private:
    struct Entry
    {
        QThread* thread;
        HttpConnectionHandler* handler;
        // Whose connection it holds (or last held), as handed over here.
        QHostAddress peer;
    };

    // Hands the connection from `peer` to the handler of `entry`, counted for its address from
    // now: taken over in place of the handler's connection, or as the next.
    void hand(Entry* entry, bool takeOver, qintptr socketDescriptor, const QHostAddress& peer);
    // Claims the connection that makes way most readily, of `only` when given, else of any
    // address; of those equally ready the one waiting longest. One answered at pace makes way
    // only when `answeredMakesWay` says so for it.
    Entry* claimReadiest(const QHostAddress* only, const std::function<bool(const Entry&)>& answeredMakesWay);
    // With every handler taken: the connection that makes way for a new one of `peer`.
    Entry* claimForNewcomer(const QHostAddress& peer);
    bool makeWayWhenShort(qintptr socketDescriptor, const QHostAddress& peer);
    // Another server's newcomer needs descriptors: the idlest connection of `address` ends,
    // with its handler's thread.
    void makeWayFor(const QHostAddress& address, const AddressHoldings::OutcomeFlag& outcome);
    void forgetEnded(QThread* thread);
    void cleanup();
    void trimAfterStorm();
    void trimMemory();
    static void stop(const Entry& entry);

    HttpSettings m_settings;
    HttpRequestHandler* m_requestHandler;
    const std::atomic<bool>* m_stopping;
    QList<Entry> m_entries;
    // Connections ended since memory was last trimmed, counted by the handlers.
    std::atomic<int> m_endedConnections{0};
    bool m_stormTrimmed = false;
    // This server's place in AddressHoldings.
    const int m_holdings;
};
