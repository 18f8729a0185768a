#pragma once

// The connections each peer address holds across the runtime's servers (link and web), so that
// when descriptors run short the address holding the most makes way for a newcomer from
// another address, whichever server holds its connections and whichever the newcomer reaches.
// Touched only as connections are taken in or end, and when descriptors run short.

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

namespace AddressHoldings {
// What became of a request to make way: asked, until the server asked knows that a connection of
// the address is gone, or that none could make way.
enum class Outcome { Asked, Gone, None };
using OutcomeFlag = std::shared_ptr<std::atomic<Outcome>>;
// A server's way to close its idlest connection of an address and say so in `outcome`: called
// from any thread, under the registry's lock, it only queues that work to the server's own
// thread.
using MakeWay = std::function<void(const QHostAddress& address, const OutcomeFlag& outcome)>;

// A server takes part until it leaves; `makeWay` is never called after leave() returns.
int join(MakeWay makeWay);
void leave(int server);
// A connection of `peer` is served / has ended. Any thread.
void hold(int server, const QHostAddress& peer);
void release(int server, const QHostAddress& peer);

// The address holding the most connections across the servers when it holds more than twice
// what `newcomer` does (else a null address), and the server holding most of them.
struct Most
{
    QHostAddress address;
    int server = -1;
};
Most mostBeside(const QHostAddress& newcomer);
// Asks the server holding the most of `most.address` to close its idlest connection of it.
OutcomeFlag askToMakeWay(const Most& most);
} // namespace AddressHoldings

// Newcomers a server holds while another connection makes way for them: each holds only its
// socket, counted out of a small part of the descriptor reserve, and is served as soon as there
// is room, and at the latest once the connection making way for it is gone (out of that part of
// the reserve too: what that one gave back makes up for it), or given up after a while. A few at a time:
// in a storm of such newcomers the rest are refused. Lives in the server's thread.
class WaitingForRoom : public QObject
{
public:
    // What a newcomer may take out of the reserve while others make way for it.
    static constexpr int Overdraft = 16;

    // `serve` tries to serve a waiting newcomer now (true: served), taking what descriptors it
    // needs more with `overdraft` (DescriptorReserve::take); `giveUp` refuses one that waited
    // too long, or that is left when this goes.
    WaitingForRoom(std::function<bool(qintptr descriptor, const QHostAddress& peer, int overdraft)> serve,
                   std::function<void(qintptr descriptor)> giveUp, QObject* parent = nullptr);
    ~WaitingForRoom() override;

    // Descriptors ran short for a newcomer of `peer`: when an address holding more than `peer`
    // does can make way (and fewer than a few newcomers wait already), asks it to and holds the
    // newcomer; false when the caller must refuse it. `socketCounted`: its socket's descriptor
    // was taken already, else it is taken now out of the part of the reserve kept for this.
    bool await(qintptr descriptor, const QHostAddress& peer, bool socketCounted);
    // Refuses every newcomer waiting.
    void giveUpAll();

private:
    void retry();

    struct Newcomer
    {
        qintptr descriptor;
        QHostAddress peer;
        qint64 sinceMs;
        // What became of the request to make way for it.
        AddressHoldings::OutcomeFlag makingWay;
    };
    std::function<bool(qintptr, const QHostAddress&, int)> m_serve;
    std::function<void(qintptr)> m_giveUp;
    std::deque<Newcomer> m_waiting;
    QElapsedTimer m_clock;
    int m_timer = 0;

protected:
    void timerEvent(QTimerEvent* event) override;
};
