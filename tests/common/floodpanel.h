#pragma once

// A panel that pushes button 1 of its device without pause, for the tests and benchmarks that
// flood a runtime's program with input.

#include "link/linkcommands.h"
#include "link/linkframe.h"
#include "link/linkframebuffer.h"
#include "link/linkframeparser.h"
#include "tests/common/pacepanel.h"

#include <QElapsedTimer>

#include <atomic>
#include <thread>

// The push handler of flooding panel `panel` (a device name of the program): counts the push in
// the program's LONG HANDLED, runs a loop of `steps` steps over its LONG I and SINK and tells
// the panel the count so far ("H<count>"), which FloodPanel keeps.
inline QByteArray floodHandler(const QByteArray& panel, int steps)
{
    return "BUTTON_EVENT [" + panel + ", 1]\n{\n    PUSH:\n    {\n        HANDLED = HANDLED + 1\n" +
           "        FOR (I = 1; I <= " + QByteArray::number(steps) +
           "; I++)\n        {\n            SINK = SINK + I\n        }\n        SEND_COMMAND " + panel +
           ", \"'H', ITOA(HANDLED)\"\n    }\n}\n";
}

// One turn of a panel thread's loop: a keep-alive every 2 s (the runtime closes a peer silent
// for 11 s), what was written sent, and what came fed to `parser`.
inline void serviceLink(LinkPeer& peer, QElapsedTimer& keepAlive, LinkFrameParser& parser)
{
    if (keepAlive.elapsed() > 2000) {
        peer.send(LinkCommand::KeepAlive);
        keepAlive.restart();
    }
    QTcpSocket& socket = peer.socket();
    socket.flush();
    socket.waitForReadyRead(2);
    if (socket.isOpen())
        parser.feed(socket.readAll());
}

// A panel pushing button 1 without pause in a thread of its own, as far as its socket takes the
// frames; it counts the runtime's acknowledgements of its pushes and keeps the latest handled
// count the program told it.
class FloodPanel
{
public:
    // What the panel's socket may hold unsent on its own side: the runtime decides the pace.
    static constexpr qint64 SenderBacklog = 16 * 1024;

    // From `from`, one of the loopback's addresses, when given.
    explicit FloodPanel(int device, const QHostAddress& from = QHostAddress()) : m_device(device), m_from(from) {}
    ~FloodPanel() { end(); }

    void start()
    {
        m_thread = std::thread([this] { run(); });
    }
    void stopFlooding() { m_flooding = false; }
    void startFlooding() { m_flooding = true; }
    void end()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool registered() const { return m_registered; }
    // Whether its connection ended before end() did (or never registered), and the longest it
    // went without sending a keep-alive: for a failing check's message.
    bool lost() const { return m_lost; }
    qint64 longestSilenceMs() const { return m_longestSilence; }
    qint64 acknowledged() const { return m_acknowledged; }
    qint64 handled() const { return m_handled; }

private:
    void run()
    {
        LinkPeer peer;
        if (!registerPeer(peer, "1:" + QByteArray::number(m_device) + ":Flood:1.0", m_from)) {
            m_lost = true;
            return;
        }
        m_registered = true;
        QTcpSocket& socket = peer.socket();
        LinkFrameParser parser(LinkFrame::TcpPayloadBound, [&](const QByteArray& frame, int length) {
            const quint8 command = quint8(frame.at(0));
            if (command == LinkFrame::AcknowledgementCommand) {
                ++m_acknowledged;
            } else if (command == LinkCommand::DeviceCommand && length > LinkFrame::ReliableHeaderSize) {
                const QByteArray text(frame.constData() + LinkFrame::ReliableHeaderSize,
                                      length - LinkFrame::ReliableHeaderSize);
                if (text.startsWith('H'))
                    m_handled = qMax<qint64>(m_handled, text.mid(1).toLongLong());
                peer.acknowledge(frame.left(length));
            }
        });
        const QByteArray push = QByteArray::number(m_device) + ":1:1";
        LinkFrameBuffer buffer(64);
        quint32 id = 1;
        QElapsedTimer keepAlive;
        keepAlive.start();
        while (!m_stop && socket.state() == QAbstractSocket::ConnectedState) {
            while (m_flooding && socket.state() == QAbstractSocket::ConnectedState &&
                   socket.bytesToWrite() < SenderBacklog) {
                buffer.setReliableFrame(id++, LinkCommand::ButtonPressed, push);
                buffer.seal();
                socket.write(buffer.frame());
            }
            serviceLink(peer, keepAlive, parser);
            m_longestSilence = peer.longestSilenceMs();
        }
        m_lost = !m_stop;
    }

    const int m_device;
    const QHostAddress m_from;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_flooding{true};
    std::atomic<bool> m_registered{false};
    std::atomic<bool> m_lost{false};
    std::atomic<qint64> m_longestSilence{0};
    std::atomic<qint64> m_acknowledged{0};
    std::atomic<qint64> m_handled{0};
};

