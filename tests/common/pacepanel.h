#pragma once

// The mainline's pace seen from outside: a panel on the controller link, in a thread of its
// own, notes when each level arrives, for a program whose mainline sends a level to panel
// 10001 on every pass. Used by the benchmarks and the end-to-end tests that load the runtime
// and check that its 100 ms mainline keeps coming meanwhile.

#include "link/linkcommands.h"
#include "tests/common/linkpeer.h"

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

constexpr quint16 LinkPort = 6139;
constexpr int PanelDevice = 10001;

// A program whose mainline sends a level to panel 10001 on every pass.
constexpr const char* PaceProgram = "PROGRAM_NAME = 'Pace'\n"
                                    "DEFINE_DEVICE\n"
                                    "PANEL = 10001:1:0\n"
                                    "DEFINE_VARIABLE\n"
                                    "LONG TICKS\n"
                                    "DEFINE_PROGRAM\n"
                                    "TICKS = TICKS + 1\n"
                                    "SEND_LEVEL PANEL, 1, TICKS % 200\n";

// Connects to the runtime's link (trying again for up to a minute while it starts) and registers
// with `registration` ("type:device:name:version") once asked, which may take as long on a
// loaded machine; a runtime that is up is taken at once. From `from`, one of the loopback's
// addresses, when given.
inline bool registerPeer(LinkPeer& peer, const QByteArray& registration, const QHostAddress& from = QHostAddress())
{
    if (!peer.connectTo(LinkPort, 60000, from) ||
        peer.waitForCommand(LinkCommand::RegistrationRequest, 60000).isEmpty())
        return false;
    return peer.send(LinkCommand::Registration, registration);
}

// The panel of the mainline's levels: arrival times of every level, in its own thread.
class PacePanel
{
public:
    void start()
    {
        m_thread = std::thread([this] { run(); });
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool registered() const { return m_registered; }
    // The gaps between levels that arrived within [from, to] of the shared clock, in ms.
    std::vector<double> gaps(qint64 from, qint64 to)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<double> result;
        for (size_t i = 1; i < m_arrivals.size(); ++i) {
            if (m_arrivals[i - 1] >= from && m_arrivals[i] <= to)
                result.push_back(double(m_arrivals[i] - m_arrivals[i - 1]));
        }
        return result;
    }
    // The gaps between levels from the last one at or before `from` to the first one at or after
    // `to`, in ms: a span shorter than a pass still shows the gap it fell in. Empty until a
    // level has arrived at or after `to`.
    std::vector<double> gapsAcross(qint64 from, qint64 to)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<double> result;
        const auto end = std::lower_bound(m_arrivals.begin(), m_arrivals.end(), to);
        if (end == m_arrivals.end())
            return result;
        auto begin = std::upper_bound(m_arrivals.begin(), end, from);
        if (begin != m_arrivals.begin())
            --begin;
        for (auto it = begin; it != end; ++it)
            result.push_back(double(*(it + 1) - *it));
        return result;
    }
    // The first level's arrival after `from` on the shared clock; -1 while none came.
    qint64 firstAfter(qint64 from)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto first = std::upper_bound(m_arrivals.begin(), m_arrivals.end(), from);
        return first == m_arrivals.end() ? -1 : *first;
    }
    QElapsedTimer clock;

private:
    static constexpr qint64 KeepAliveMs = 2000;

    void run()
    {
        LinkPeer panel;
        if (!registerPeer(panel, QByteArray::number(1) + ":" + QByteArray::number(PanelDevice) + ":Pace:1.0"))
            return;
        m_registered = true;
        // Kept alive like a real panel: a runtime closes a link peer silent for 11 s.
        QElapsedTimer keepAlive;
        keepAlive.start();
        while (!m_stop) {
            if (keepAlive.elapsed() >= KeepAliveMs) {
                panel.send(LinkCommand::KeepAlive);
                keepAlive.restart();
            }
            const QByteArray level = panel.waitForCommand(LinkCommand::Level, 100);
            if (level.isEmpty())
                continue;
            panel.acknowledge(level);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_arrivals.push_back(clock.elapsed());
        }
    }

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_registered{false};
    std::mutex m_mutex;
    std::vector<qint64> m_arrivals;
};
