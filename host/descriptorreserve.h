#pragma once

// The process's descriptors as its servers see them: every accepted connection is admitted only
// while a reserve stays free, so that running out of descriptors refuses connections instead
// of ending the runtime (a thread whose event loop cannot get its wake-up descriptor aborts).

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QString>
#include <QThread>
#include <QTimer>

#include <utility>

namespace DescriptorReserve {
// Kept free for what the runtime opens besides accepted connections: files, a transfer, the
// program's own clients, a short-lived thread.
constexpr int Reserve = 64;
// What an accepted connection holds: its socket, and the wake-up descriptor of its thread's
// event loop when it gets a thread of its own.
constexpr int PerSocket = 1;
constexpr int PerThread = 1;
// A host name is looked up in a pool of Qt's, which may start a thread for it (its event loop
// takes a descriptor), and the lookup opens a socket to the name server or a file of the
// system's. Taken for later before the lookup starts, settled once the name is found or the
// lookup given up.
constexpr int PerLookup = PerThread + 2;

// Raises the soft limit of open descriptors to the hard one, and logs both in one line.
void raiseSoftLimit();
// The soft limit now.
int limit();

// True when `needed` more descriptors still leave the reserve free; they then count as taken
// until the process's descriptors are next counted. `later` of them are not open yet (a
// thread's, made as it starts): they count as taken until settled, also across counts. Any
// thread.
// `overdraft` of the reserve may be used: for a connection already accepted that takes the place
// of one about to close.
bool take(int needed, int later = 0, int overdraft = 0);
// Descriptors taken for later are open now, or will never be.
void settle(int later);
// For a thread the runtime needs whatever peers hold (a listened controller, a program's
// client, a port test): its descriptor comes out of the reserve, which is kept for such, and
// counts as taken from before the thread starts until it runs or is gone, so that no server
// admits a connection on it meanwhile. Call before starting the thread.
void countThreadStart(QThread* thread);
// The same for such work handed to a pool, which may start a thread for it: counted before it is
// handed over, and settle(PerThread) called as it starts running (a thread the pool still had
// counts twice until the next count of the process's descriptors).
void countPoolThreadStart();
// Descriptors taken for later are given back as they are about to close: open or not, they no
// longer count.
void giveBack(int later);
} // namespace DescriptorReserve

// Descriptors a holder opens and closes again before it goes (a file read in one go), counted as
// taken for later all the while, so that a count of the process's descriptors meanwhile errs on
// the high side only. Declared after what holds them: given back just before they close.
class DescriptorHold
{
public:
    // `overdraft` as DescriptorReserve::take has it.
    explicit DescriptorHold(int count, int overdraft = 0)
        : m_count(DescriptorReserve::take(count, count, overdraft) ? count : 0)
    {
    }
    ~DescriptorHold()
    {
        if (m_count > 0)
            DescriptorReserve::giveBack(m_count);
    }
    DescriptorHold(const DescriptorHold&) = delete;
    DescriptorHold& operator=(const DescriptorHold&) = delete;

    // False when the reserve had no room: nothing may be opened.
    bool taken() const { return m_count > 0; }

private:
    const int m_count;
};

// One server's door: admits connections while the reserve stays free, and refuses them with one
// log line per episode of refusals (not one per connection). Used in the server's own thread.
class DescriptorGate
{
public:
    // `server` names the server in the log line, in the reader's language.
    explicit DescriptorGate(QString server) : m_server(std::move(server)) {}

    // True when a connection holding `needed` descriptors (`later` of them not open yet, see
    // DescriptorReserve::take) may be served; false (and logged once per episode) when the
    // caller must close it at once.
    bool admit(int needed, int later = 0);
    // The server could not even accept: it counts as a refusal of the same episode.
    void refused();

    // Keeps a listening server accepting: the system pauses one whose accept failed (out of
    // descriptors, most likely), and it would never take another connection. It takes them
    // again a while later. The gate must outlive the server.
    template <class Server> void keepAccepting(Server* server)
    {
        QObject::connect(server, &Server::acceptError, server,
                         [this, server](QAbstractSocket::SocketError error) {
                             if (error == QAbstractSocket::SocketResourceError)
                                 refused();
                             QTimer::singleShot(AcceptRetry, server, [server] {
                                 if (server->isListening())
                                     server->resumeAccepting();
                             });
                         });
    }

private:
    static constexpr int AcceptRetry = 200;

    QString m_server;
    QElapsedTimer m_lastRefusal;
};
