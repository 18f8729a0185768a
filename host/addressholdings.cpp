/*
 * Tallies the connections of each peer address, per server and summed over the servers, behind one
 * mutex, and uses the tally to choose whose connection closes when descriptors run short. A server
 * passes the number join() gave it to hold() and release(), which change both counts together.
 * WaitingForRoom::await() takes the choice from mostBeside(), hands it to askToMakeWay() and
 * queues the newcomer with the returned flag; a timer then runs retry(), which works through the
 * queue from its front.
 */
#include "addressholdings.h"

#include "descriptorreserve.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QTimerEvent>

#include <map>
#include <mutex>

namespace {
// Refusals less than this apart belong to one episode and one log line.
constexpr qint64 EpisodeGap = 5000;
// Newcomers one server holds at once while others make way for them.
constexpr int WaitingAtOnce = 16;
// How long a newcomer waits for the descriptors freed for it to be seen, and how often it looks.
constexpr qint64 WaitLimitMs = 5000;
constexpr int RetryMs = 20;

struct Server
{
    AddressHoldings::MakeWay makeWay;
    QHash<QHostAddress, int> held;
};

struct Registry
{
    std::mutex mutex;
    int nextServer = 0;
    std::map<int, Server> servers;
    QHash<QHostAddress, int> total;
    QElapsedTimer lastAsked;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

// An entry that falls to zero is erased, so a stored count is at least 1 and the maps do not grow
// with addresses long gone.
void count(QHash<QHostAddress, int>& held, const QHostAddress& peer, int change)
{
    const auto it = held.find(peer);
    if (it == held.end()) {
        if (change > 0)
            held.insert(peer, change);
        return;
    }
    it.value() += change;
    if (it.value() <= 0)
        held.erase(it);
}
} // namespace

namespace AddressHoldings {

int join(MakeWay makeWay)
{
    Registry& known = registry();
    const std::lock_guard<std::mutex> lock(known.mutex);
    // Numbers are not reused, so a late release() from a server that left finds no entry instead
    // of hitting another server's.
    const int server = known.nextServer++;
    known.servers[server].makeWay = std::move(makeWay);
    return server;
}

void leave(int server)
{
    Registry& known = registry();
    const std::lock_guard<std::mutex> lock(known.mutex);
    const auto it = known.servers.find(server);
    if (it == known.servers.end())
        return;
    for (auto held = it->second.held.cbegin(); held != it->second.held.cend(); ++held)
        count(known.total, held.key(), -held.value());
    // askToMakeWay() calls makeWay under this same mutex, so no such call can be running here or
    // start afterwards.
    known.servers.erase(it);
}

void hold(int server, const QHostAddress& peer)
{
    // A null address means nobody in Most, so it must not be counted.
    if (peer.isNull())
        return;
    Registry& known = registry();
    const std::lock_guard<std::mutex> lock(known.mutex);
    const auto it = known.servers.find(server);
    if (it == known.servers.end())
        return;
    count(it->second.held, peer, 1);
    count(known.total, peer, 1);
}

void release(int server, const QHostAddress& peer)
{
    Registry& known = registry();
    const std::lock_guard<std::mutex> lock(known.mutex);
    const auto it = known.servers.find(server);
    // A release without a matching hold stops here; otherwise it would lower the total for
    // connections another server still holds.
    if (it == known.servers.end() || !it->second.held.contains(peer))
        return;
    count(it->second.held, peer, -1);
    count(known.total, peer, -1);
}

Most mostBeside(const QHostAddress& newcomer)
{
    Registry& known = registry();
    const std::lock_guard<std::mutex> lock(known.mutex);
    Most most;
    // Two crowds of about the same size would only trade places, and take the room meant for
    // others while they do.
    int mostHeld = 2 * known.total.value(newcomer);
    // With 3 connections for the newcomer the bar starts at 6: an address with 6 is passed over,
    // one with 7 is chosen. A newcomer with none starts it at 0, so a single connection elsewhere
    // is enough.
    for (auto it = known.total.cbegin(); it != known.total.cend(); ++it) {
        if (it.value() > mostHeld && it.key() != newcomer) {
            most.address = it.key();
            mostHeld = it.value();
        }
    }
    if (most.address.isNull())
        return most;
    int serverHeld = 0;
    // 7 connections split 4 and 3 pick the server with 4; on a tie the lowest number wins.
    for (const auto& server : known.servers) {
        const int held = server.second.held.value(most.address);
        if (held > serverHeld) {
            most.server = server.first;
            serverHeld = held;
        }
    }
    return most;
}

OutcomeFlag askToMakeWay(const Most& most)
{
    auto outcome = std::make_shared<std::atomic<Outcome>>(Outcome::Asked);
    Registry& known = registry();
    const std::lock_guard<std::mutex> lock(known.mutex);
    const auto it = known.servers.find(most.server);
    // The mutex was free since mostBeside() chose, so the server may have left meanwhile.
    if (it == known.servers.end()) {
        outcome->store(Outcome::None);
        return outcome;
    }
    if (!known.lastAsked.isValid() || known.lastAsked.elapsed() > EpisodeGap)
        qWarning().noquote() << QCoreApplication::translate(
                                    "AddressHoldings",
                                    "Descriptors run short: %1, which holds the most connections (%2), "
                                    "makes way for other addresses")
                                    .arg(most.address.toString())
                                    .arg(known.total.value(most.address));
    // Restarted on each request, logged or not: requests 2 seconds apart stay one episode however
    // long they go on.
    known.lastAsked.start();
    // The mutex is held here and is not recursive, so makeWay must not call hold() or release()
    // directly.
    it->second.makeWay(most.address, outcome);
    return outcome;
}

} // namespace AddressHoldings

WaitingForRoom::WaitingForRoom(std::function<bool(qintptr, const QHostAddress&, int)> serve,
                               std::function<void(qintptr)> giveUp, QObject* parent)
    : QObject(parent), m_serve(std::move(serve)), m_giveUp(std::move(giveUp))
{
    m_clock.start();
}

WaitingForRoom::~WaitingForRoom()
{
    giveUpAll();
}

void WaitingForRoom::giveUpAll()
{
    for (const Newcomer& newcomer : m_waiting)
        m_giveUp(newcomer.descriptor);
    m_waiting.clear();
    if (m_timer != 0) {
        killTimer(m_timer);
        m_timer = 0;
    }
}

bool WaitingForRoom::await(qintptr descriptor, const QHostAddress& peer, bool socketCounted)
{
    if (m_waiting.size() >= size_t(WaitingAtOnce))
        return false;
    const AddressHoldings::Most most = AddressHoldings::mostBeside(peer);
    if (most.server < 0)
        return false;
    // Until the connection making way is gone, this one holds a descriptor beside it.
    if (!socketCounted && !DescriptorReserve::take(DescriptorReserve::PerSocket, 0, Overdraft))
        return false;
    m_waiting.push_back({descriptor, peer, m_clock.elapsed(), AddressHoldings::askToMakeWay(most)});
    if (m_timer == 0)
        m_timer = startTimer(RetryMs);
    return true;
}

void WaitingForRoom::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timer)
        retry();
}

void WaitingForRoom::retry()
{
    // In their order: the first served first, the others when more room is seen.
    while (!m_waiting.empty()) {
        const Newcomer& first = m_waiting.front();
        // Only Gone opens the overdraft; with Asked or None the newcomer needs room outside the
        // reserve.
        const bool madeWay = first.makingWay->load() == AddressHoldings::Outcome::Gone;
        if (m_serve(first.descriptor, first.peer, madeWay ? Overdraft : 0)) {
            m_waiting.pop_front();
            continue;
        }
        // Waits run out in queue order, so looking at the front is enough: one queued at 1000 ms
        // is given up at the first failed try from 6000 ms on.
        if (m_clock.elapsed() - first.sinceMs < WaitLimitMs)
            break;
        m_giveUp(first.descriptor);
        m_waiting.pop_front();
    }
    if (m_waiting.empty() && m_timer != 0) {
        killTimer(m_timer);
        m_timer = 0;
    }
}
