#include "messagehandler.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace {
// The console's lines, written at once as they come while they come at the pace of ordinary
// logging: a line is on the console before whatever the program does next. A write costs a
// system call, though, and a handler logging thousands of lines in a row would spend most of its
// time in them while the mainline waits: past a few dozen lines in a short while, lines gather
// and a thread of their own writes them, many at a time, until the log is quiet again. Lines go
// out whole, so lines from different threads never interleave, and in the order they came.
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
        std::fwrite(bytes, 1, size, stdout);
        std::fflush(stdout);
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
