// SIGTERM and SIGINT taken up in a thread of their own.

#include "stopsignals.h"

#include "host/execmanager.h"
#include "host/messagehandler.h"
#include "host/notificationcenter.h"

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
// The handler writes the signal's number, the destructor a 0 that ends the thread.
int g_pipe[2] = {-1, -1};
constexpr int Signals[] = {SIGTERM, SIGINT};
constexpr int ConnectionNoticeKind = 1;

void noteSignal(int number)
{
    const int saved = errno;
    const char byte = char(number);
    // Non-blocking: a full pipe already holds a request to end.
    const ssize_t written = ::write(g_pipe[1], &byte, 1);
    (void)written;
    errno = saved;
}

// Once the thread has ended: the runtime ends already, in order, and a signal changes nothing.
// A handler, not SIG_IGN, so that a process started from here gets the default action back.
void ignoreSignal(int) {}

void setAction(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : Signals)
        sigaction(number, &action, nullptr);
}
} // namespace

StopSignals::StopSignals()
{
    if (::pipe2(g_pipe, O_CLOEXEC) != 0)
        return;
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    m_thread = std::thread([this] { run(); });
    setAction(noteSignal);
}

StopSignals::~StopSignals()
{
    stopTaking();
}

void StopSignals::stopTaking()
{
    if (!m_thread.joinable())
        return;
    setAction(ignoreSignal);
    const char end = 0;
    while (::write(g_pipe[1], &end, 1) < 0 && errno == EINTR) {
    }
    m_thread.join();
    // The pipe stays open until the process ends: a signal whose handler began before the
    // action changed may still write to it.
}

void StopSignals::run()
{
    for (;;) {
        char byte = 0;
        const ssize_t got = ::read(g_pipe[0], &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || byte == 0)
            return;
        // Before the first line: the console may be what holds the runtime up.
        endConsoleLogSoon();
        const char* name = byte == SIGINT ? "SIGINT" : "SIGTERM";
        NotificationCenter::instance()->notify(
            ConnectionNoticeKind, QCoreApplication::translate("StopSignals", "%1 received: the runtime ends")
                                      .arg(QLatin1String(name))
                                      .toUtf8());
        ExecManager::endRuntime(ExecManager::Ending::Stop);
        // The runtime ends in order now; the next signals find the pipe unread. Taken up again,
        // they would reach the program's context while the exit steps delete it.
        return;
    }
}
