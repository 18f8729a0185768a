#include "messagehandler.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// What an ordered end waits for a console that takes nothing (a pipe nobody reads any more),
// from the moment the end begins; past it, lines are counted instead of written.
constexpr std::chrono::milliseconds ConsoleGrace{1000};
// A console that takes nothing is looked at again this often, so that the end is seen in time.
constexpr int RoomCheckMs = 100;

std::atomic<qint64> g_endDeadlineMs{-1};
std::atomic<bool> g_givenUp{false};
std::atomic<qint64> g_unwritten{0};

qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A pipe, socket or terminal may take nothing for good; a file or /dev/null always takes.
bool mayStall(int fd)
{
    struct stat status = {};
    if (::fstat(fd, &status) != 0)
        return false;
    return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || ::isatty(fd);
}

void countUnwritten(const char* bytes, size_t size)
{
    g_unwritten.fetch_add(qint64(std::count(bytes, bytes + size, '\n')));
}

// Waits until `fd` takes bytes; false once the console is given up: it took nothing until an
// ordered end had waited long enough. A console that takes is written to however late.
bool waitForRoom(int fd)
{
    for (;;) {
        if (g_givenUp.load())
            return false;
        const qint64 deadline = g_endDeadlineMs.load();
        const int timeout = deadline < 0 ? RoomCheckMs
                                         : int(qBound<qint64>(0, deadline - steadyMs(), RoomCheckMs));
        pollfd wanted = {fd, POLLOUT, 0};
        const int ready = ::poll(&wanted, 1, timeout);
        // An error or a closed console is the write's to find.
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return true;
        if (ready == 0 && deadline >= 0 && steadyMs() >= deadline) {
            g_givenUp.store(true);
            return false;
        }
    }
}

// Writes to `fd` as much as it takes, waiting for room where it may stall (`stalls`) until the
// console is given up; returns the bytes written.
size_t writeWithin(int fd, bool stalls, const char* bytes, size_t size)
{
    size_t done = 0;
    while (done < size) {
        if (stalls && !waitForRoom(fd))
            break;
        // No more than a pipe takes whole once it has room, so that the write cannot block.
        const size_t piece = stalls ? std::min<size_t>(size - done, PIPE_BUF) : size - done;
        const ssize_t written = ::write(fd, bytes + done, piece);
        if (written < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (written <= 0)
            break;
        done += size_t(written);
    }
    return done;
}

// Standard output; the lines of what could not be written are counted.
void writeConsole(const char* bytes, size_t size)
{
    static const bool stalls = mayStall(STDOUT_FILENO);
    const size_t done = writeWithin(STDOUT_FILENO, stalls, bytes, size);
    if (done < size)
        countUnwritten(bytes + done, size - done);
}

// The console's lines, written at once as they come while they come at the pace of ordinary
// logging: a line is on the console before whatever the program does next. A write costs a
// system call, though, and a handler logging thousands of lines in a row would spend most of its
// time in them while the mainline waits: past a few dozen lines in a short while, lines gather
// and a thread of their own writes them, many at a time, until the log is quiet again. Lines go
// out whole, so lines from different threads never interleave, and in the order they came. A
// console that takes nothing holds the log up until an ordered end has waited ConsoleGrace for
// it; then the lines are counted instead.
class ConsoleLog
{
public:
    // Lines waiting beyond this make the thread that logs wait for the writer: the log loses
    // nothing and holds bounded memory whatever the console's pace.
    static constexpr size_t MostWaiting = 4 * 1024 * 1024;
    // A buffer that grew past this in a storm gives its room back once written.
    static constexpr size_t KeptRoom = 256 * 1024;
    // Lines written at once within one Spell; those beyond gather for the writer.
    static constexpr int LinesAtOnce = 32;
    static constexpr std::chrono::milliseconds Spell{10};
    // After the first line handed to the writer, it waits this long for more to come.
    static constexpr std::chrono::milliseconds Gathering{1};

    ~ConsoleLog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        if (m_writer.joinable())
            m_writer.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        writeOut(m_pending);
        m_pending.clear();
        s_gone.store(true, std::memory_order_release);
    }

    // Takes a line without its end.
    void print(const QByteArray& line)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_stopping) {
            writeLine(line);
            return;
        }
        // Started with the first line, so that the process's threads do not change in a storm.
        if (!m_writer.joinable())
            m_writer = std::thread([this] { run(); });
        const auto now = std::chrono::steady_clock::now();
        if (now - m_spellStart >= Spell) {
            m_spellStart = now;
            m_linesInSpell = 0;
        }
        // Nothing logged before is still on its way: this line may go out now, ahead of none.
        if (m_pending.empty() && !m_writing && ++m_linesInSpell <= LinesAtOnce) {
            writeLine(line);
            return;
        }
        m_taken.wait(lock, [this] { return m_pending.size() < MostWaiting || m_stopping; });
        const bool first = m_pending.empty();
        m_pending.append(line.constData(), size_t(line.size()));
        m_pending.push_back('\n');
        if (first)
            m_wake.notify_one();
    }

    // Returns once every line logged before the call is on the console.
    void flush()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_taken.wait(lock, [this] { return (m_pending.empty() && !m_writing) || !m_writer.joinable(); });
        writeOut(m_pending);
        m_pending.clear();
    }

    // True once the process's statics are going: lines are then written at once.
    static bool gone() { return s_gone.load(std::memory_order_acquire); }

    // One line and its end, at once.
    static void writeLine(const QByteArray& line)
    {
        const QByteArray ended = line + '\n';
        writeOut(ended.constData(), size_t(ended.size()));
    }

    static void writeOut(const char* bytes, size_t size)
    {
        if (size == 0)
            return;
        writeConsole(bytes, size);
    }

private:
    static void writeOut(const std::string& bytes) { writeOut(bytes.data(), bytes.size()); }

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The two buffers change places and keep their room: a busy log allocates nothing.
        std::string lines;
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
            if (m_pending.empty())
                return;
            if (!m_stopping && m_pending.size() < MostWaiting / 2) {
                lock.unlock();
                std::this_thread::sleep_for(Gathering);
                lock.lock();
            }
            lines.swap(m_pending);
            m_writing = true;
            m_taken.notify_all();
            lock.unlock();
            writeOut(lines);
            lines.clear();
            if (lines.capacity() > KeptRoom)
                std::string().swap(lines);
            lock.lock();
            m_writing = false;
            m_taken.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Lines taken by the writer, or written.
    std::condition_variable m_taken;
    std::string m_pending;
    bool m_writing = false;
    bool m_stopping = false;
    std::chrono::steady_clock::time_point m_spellStart;
    int m_linesInSpell = 0;
    std::thread m_writer;
    static inline std::atomic<bool> s_gone{false};
};

ConsoleLog& consoleLog()
{
    static ConsoleLog log;
    return log;
}
} // namespace

QByteArray logLineFor(const QString& message)
{
    if (message.startsWith(QLatin1String("Http"), Qt::CaseInsensitive))
        return QByteArray();
    QByteArray line = message.toLocal8Bit();
    int end = line.size();
    while (end > 0 && (line.at(end - 1) == '\n' || line.at(end - 1) == '\r'))
        --end;
    line.truncate(end);
    return line;
}

void runtimeMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const QByteArray line = logLineFor(message);
    if (line.isEmpty())
        return;
    if (ConsoleLog::gone())
        return ConsoleLog::writeLine(line);
    consoleLog().print(line);
    // The process ends right after a fatal message: it and everything before it go out now.
    if (type == QtFatalMsg)
        consoleLog().flush();
}

void flushConsoleLog()
{
    if (!ConsoleLog::gone())
        consoleLog().flush();
}

void endConsoleLogSoon()
{
    qint64 expected = -1;
    g_endDeadlineMs.compare_exchange_strong(expected, steadyMs() + ConsoleGrace.count());
}

void reportUnwrittenConsoleLines()
{
    // What still waits is written, or counted once the console's time is up.
    endConsoleLogSoon();
    flushConsoleLog();
    const qint64 lines = g_unwritten.load();
    if (lines == 0)
        return;
    const QByteArray text =
        QCoreApplication::translate("ConsoleLog", "%1 lines of the log could not be written to the console")
            .arg(lines)
            .toLocal8Bit() +
        '\n';
    // Standard error may be the console that stalled: it gets a moment more, no longer.
    g_givenUp.store(false);
    g_endDeadlineMs.store(steadyMs() + RoomCheckMs);
    writeWithin(STDERR_FILENO, mayStall(STDERR_FILENO), text.constData(), size_t(text.size()));
    g_givenUp.store(true);
}
