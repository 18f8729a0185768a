#pragma once

// SIGTERM and SIGINT (a service manager, the daemon's restart, Ctrl+C) ending the runtime in
// order.

#include <thread>

// While it lives, SIGTERM and SIGINT end the runtime as the reboot order does, without the
// reboot: the signal is noted by its handler and taken up in a thread of its own, which logs it
// and calls ExecManager::endRuntime. That thread, not the program's, takes it, so a program busy
// in a long loop still hears it (its loops end once the program stops). The first one only: the
// runtime ends already when the next comes, and nothing changes.
class StopSignals
{
public:
    StopSignals();
    ~StopSignals();
    // From now on both signals stay caught until the process ends and change nothing: the exit
    // steps that follow (the last writes, the leak check) run to their end. Waits for a signal
    // being taken up.
    void stopTaking();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    void run();

    std::thread m_thread;
};
