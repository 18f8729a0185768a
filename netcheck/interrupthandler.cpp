#include "netcheck/interrupthandler.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// [0] is written by the handler, [1] read by the event loop.
int interruptPair[2] = {-1, -1};

extern "C" void onInterrupt(int)
{
    const char byte = 1;
    // Nothing to do on failure: a byte already waiting ends the loop all the same.
    [[maybe_unused]] const ssize_t written = ::write(interruptPair[0], &byte, 1);
}

} // namespace

InterruptHandler::InterruptHandler(QObject* parent) : QObject(parent) {}

InterruptHandler::~InterruptHandler()
{
    if (interruptPair[0] < 0)
        return;
    // The program is ending: an interrupt now, as `timeout` sends one to the process and one
    // to its group, must not turn the clean end into death by the signal.
    std::signal(SIGINT, SIG_IGN);
    delete m_notifier;
    ::close(interruptPair[0]);
    ::close(interruptPair[1]);
    interruptPair[0] = interruptPair[1] = -1;
}

bool InterruptHandler::install()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, interruptPair) != 0)
        return false;
    m_notifier = new QSocketNotifier(interruptPair[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InterruptHandler::interrupted);
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0;
}

void InterruptHandler::interrupted()
{
    char bytes[16];
    while (::read(interruptPair[1], bytes, sizeof bytes) > 0) {
    }
    QCoreApplication::quit();
}
