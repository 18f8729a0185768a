#pragma once

// What the threads that take input from peers (link connections, the program's IP clients,
// listened controllers, the serial configuration line) have handed to the program's thread
// and that thread has not taken yet: per source and over all sources together.

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class InputShare;

// One hand-over to the program's thread. It travels with the work (a posted event, a queued
// call) and gives its share back when the last copy goes: once the program's thread has
// taken the work, or dropped it unrun.
class InputTicket
{
public:
    InputTicket() = default;
    bool isEmpty() const { return !m_taken; }

private:
    friend class InputShare;
    struct Taken;
    explicit InputTicket(std::shared_ptr<Taken> taken) : m_taken(std::move(taken)) {}
    std::shared_ptr<Taken> m_taken;
};

// One source's share. The source's thread asks hasRoom() before it reads more; when there is
// none it calls hold() and reads nothing until `resume` runs, which the thread that gives the
// room back calls (the program's thread): a TCP peer is then held back by its own window. A
// source whose transport cannot push back drops instead, and counts what it dropped.
//
// A source may read while it has fewer than EventBound hand-overs and ByteBound bytes waiting,
// and while all sources together stay within TotalEvents and TotalBytes. Past those totals a
// source with fewer than LittleWaiting waiting is still read, while what all sources read past
// the totals stays within ExemptEvents and ExemptBytes: the program takes its input in turns
// (InputTurns), least waiting first, so a peer with little waiting (a tool's reboot order, a
// panel's press) is read at once and served soon however busy the others keep the program,
// and a crowd of such peers costs no more than the exemption's own total. A held source is
// resumed when what waits is back to half of each bound that held it.
//
// A flood of peers with little waiting each fills the exemption as fast as the program empties
// it. Past the exemption, ExemptReserveEvents and ExemptReserveBytes more are kept for sources
// that are not behind. A source is behind from the moment it is held, or its peer sends more
// at once than one read takes (fallBehind()), until a read finds nothing more in its socket
// (caughtUp()): a behind source's peer has more waiting in its socket, however little waits
// here. So a panel that presses now and then is read at once beside such a flood, not only
// when the exemption is back to half.
class InputShare : public std::enable_shared_from_this<InputShare>
{
public:
    static constexpr int EventBound = 256;
    static constexpr int LittleWaiting = 8;
    static constexpr qint64 LittleHandOver = 64 * 1024;
    static constexpr qint64 ByteBound = 64 * 1024;
    static constexpr int TotalEvents = 4096;
    static constexpr qint64 TotalBytes = 4 * 1024 * 1024;
    static constexpr int ExemptEvents = 1024;
    static constexpr qint64 ExemptBytes = 4 * 1024 * 1024;
    static constexpr int ExemptReserveEvents = 256;
    static constexpr qint64 ExemptReserveBytes = 256 * 1024;

    // `resume` is called from whichever thread gives room back (usually the program's); it
    // should queue the source's next read into the source's own thread.
    static std::shared_ptr<InputShare> make(std::function<void()> resume);

    InputShare(const InputShare&) = delete;
    InputShare& operator=(const InputShare&) = delete;

    // The source's thread.
    bool hasRoom() const { return roomBelow(1); }
    // Counts one hand-over of `bytes` (0 for a small fixed-size event).
    InputTicket take(qint64 bytes);
    // A hand-over of more than LittleHandOver bytes (a large frame) is received only while all
    // sources together have room for it beside what they hold, or nothing waits at all: read
    // past the total, a few hundred connections' first frames would hold hundreds of MiB. The
    // ticket counts it in the total until it goes (once the frame is over and handed over);
    // empty when there is no room, and `resume` is called once there may be.
    InputTicket admitLarge(qint64 bytes);
    // The source stops reading: `resume` is called once there is room again (at once, from
    // here, if the room came back meanwhile).
    void hold();
    // Held for its own share or the total, or waiting to receive a large hand-over.
    bool isHeld() const { return m_held.load() || m_waitingLarge.load(); }
    // Held now, or at any moment since the last call: what the peer sent meanwhile may still
    // wait unread behind what was held (its keep-alives behind a large frame), even when the
    // source is free at the moment asked. A hold counts from its start to its end: one that
    // began before the last call and ended since is remembered too.
    bool heldSinceAsked() { return m_heldMeanwhile.exchange(false) || isHeld(); }
    // The source's thread: it read all that had come (its socket had nothing more); it is no
    // longer behind, until it is held again.
    void caughtUp() { m_behind.store(false); }
    // The source's thread: its peer sent more at once than a press or two; behind until it
    // has caught up.
    void fallBehind() { m_behind.store(true); }
    // Held, or its peer sent more at once than a read takes, since it last caught up: more of
    // what its peer sent waits unread, however little waits here.
    bool isBehind() const { return m_behind.load(); }
    // No more resumes: the source is going. Waits for a resume that is being called.
    void detach();

    int events() const { return m_events.load(); }
    qint64 bytes() const { return m_bytes.load(); }
    // Over all sources.
    static int totalEvents();
    static qint64 totalBytes();
    // What sources with little waiting hold past the totals.
    static int exemptEvents();
    static qint64 exemptBytes();

private:
    explicit InputShare(std::function<void()> resume);
    friend struct InputTicket::Taken;
    void give(qint64 bytes, bool own, bool exempt);
    // Whether a large hand-over of `bytes` fits beside what all sources hold now.
    static bool fitsTotal(qint64 bytes);
    // Resumes the sources waiting to receive a large hand-over that now fit, in turn.
    static void wakeLargeWaiters();
    // Resumes the held sources that have room again, first held first: a source held for the
    // totals with nothing of its own waiting has no hand-over of its own whose end resumes it.
    static void wakeHeld();
    // Room while what waits stays below the bounds divided by `divisor`.
    bool roomBelow(int divisor) const;
    void callResume();

    std::mutex m_resumeMutex;
    std::function<void()> m_resume;
    std::atomic<int> m_events{0};
    std::atomic<qint64> m_bytes{0};
    std::atomic<bool> m_held{false};
    // Among the held sources that wakeHeld() looks at.
    std::atomic<bool> m_listedHeld{false};
    // Set as a hold starts and as it ends.
    std::atomic<bool> m_heldMeanwhile{false};
    // Waits among the large waiters; the bytes it asked for.
    std::atomic<bool> m_waitingLarge{false};
    std::atomic<qint64> m_largeWanted{0};
    // Held since it last read all that had come: kept out of the exemption's reserve, and its
    // input ranks as more in the program's turns.
    std::atomic<bool> m_behind{false};
};
