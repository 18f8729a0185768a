#pragma once

#include "link/linkcommands.h"
#include "link/linkframe.h"
#include "link/linkframebuffer.h"
#include "link/linkframeparser.h"

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QVector>

#include <functional>

#include <sys/socket.h>

// A scripted peer of the controller link (a panel, a PC tool, another controller): connects,
// sends frames, and collects every frame the runtime sends, as payloads (command first).
//
// It stays alive as a real panel does, so that no test forgets to: a runtime closes a peer that
// sent no keep-alive for 11 s, and a loaded machine stretches a test's wait that long. While
// connected, the peer sends a keep-alive every KeepAliveMs from within its own waits and, where
// its thread runs an event loop (QTest::qWait, QTRY_*, waitUntilAtLeast), from a timer; only
// between two frames of what the test writes, and the answers to these keep-alives are not
// among the frames received. A test of a peer that falls silent says setKeepAlive(false).
class LinkPeer
{
public:
    static constexpr int KeepAliveMs = 2000;

    LinkPeer()
        : m_parser(LinkFrame::TcpPayloadBound,
                   [this](const QByteArray& frame, int length) { onFrame(frame, length); }),
          m_sent(LinkFrame::TcpPayloadBound)
    {
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_sinceKeepAlive.start();
        // A thread without an event loop (a std::thread) gets its keep-alives from the waits.
        if (QAbstractEventDispatcher::instance()) {
            m_keepAliveTimer.setInterval(KeepAliveMs / 4);
            QObject::connect(&m_keepAliveTimer, &QTimer::timeout, [this] { keepAlive(); });
            m_keepAliveTimer.start();
        }
    }

    void setKeepAlive(bool on) { m_keepsAlive = on; }
    // Sends a keep-alive when one is due: connected, the last one `afterMs` ago or more, and
    // the test not in the middle of writing a frame.
    void keepAlive(int afterMs = KeepAliveMs)
    {
        if (!m_keepsAlive || m_sinceKeepAlive.elapsed() < afterMs || m_sent.state() != 0 ||
            m_socket.state() != QAbstractSocket::ConnectedState)
            return;
        if (send(LinkCommand::KeepAlive))
            ++m_unansweredKeepAlives;
    }
    // The time since this peer's last keep-alive (or its connect).
    qint64 sinceKeepAliveMs() const { return m_sinceKeepAlive.elapsed(); }
    // The longest this peer went without sending a keep-alive while connected, the time since
    // its last one included: past the runtime's 11 s, a close for silence is the test's fault.
    qint64 longestSilenceMs() const
    {
        return m_socket.state() == QAbstractSocket::ConnectedState
                   ? qMax(m_longestSilence, m_sinceKeepAlive.elapsed())
                   : m_longestSilence;
    }
    // The bytes the runtime sent this peer so far: a wait for one of its frames progresses while
    // this grows.
    qint64 bytesReceived() const { return m_bytesReceived; }

    // From `from`, one of the loopback's addresses, when given.
    bool connectTo(quint16 port, int timeoutMs = 5000, const QHostAddress& from = QHostAddress())
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (!from.isNull() && !m_socket.bind(from, 0))
                return false;
            m_socket.connectToHost(QHostAddress::LocalHost, port);
            if (m_socket.waitForConnected(1000)) {
                // Only a connected socket takes options: small frames go out at once.
                m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
                // The runtime's count of silence starts now.
                m_sinceKeepAlive.restart();
                return true;
            }
            m_socket.abort();
            QThread::msleep(50);
        }
        return false;
    }

    QTcpSocket& socket() { return m_socket; }

    // Ends the connection with a reset, not a close, as a connect scan or a peer cut off does.
    void reset()
    {
        const linger now{1, 0};
        ::setsockopt(int(m_socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
        m_socket.abort();
    }

    bool send(quint8 command, const QByteArray& data = QByteArray())
    {
        if (command == LinkCommand::KeepAlive) {
            // The test's own: the answers from now on are its to read.
            m_longestSilence = qMax(m_longestSilence, m_sinceKeepAlive.restart());
            m_unansweredKeepAlives = 0;
        }
        LinkFrameBuffer buffer(64);
        buffer.setFrame(command, data);
        buffer.seal();
        return write(buffer.frame());
    }
    bool sendReliable(quint32 id, quint8 command, const QByteArray& data)
    {
        LinkFrameBuffer buffer(64);
        buffer.setReliableFrame(id, command, data);
        buffer.seal();
        return write(buffer.frame());
    }
    bool write(const QByteArray& bytes)
    {
        m_sent.feed(bytes);
        if (m_socket.write(bytes) != bytes.size())
            return false;
        m_socket.flush();
        return true;
    }

    // Reads until a frame satisfies `match` (it is then taken out of the received list and
    // returned) or the time is up (an empty array). The default is for a frame that should come:
    // it returns as soon as the frame is there, and gives a loaded machine a minute for it. A
    // check that nothing comes passes a short time of its own.
    static constexpr int ArrivalMs = 60000;
    QByteArray waitFor(const std::function<bool(const QByteArray&)>& match, int timeoutMs = ArrivalMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        forever
        {
            keepAlive();
            for (int i = 0; i < m_received.size(); ++i) {
                if (match(m_received.at(i)))
                    return m_received.takeAt(i);
            }
            if (deadline.hasExpired())
                return QByteArray();
            if (m_socket.state() != QAbstractSocket::ConnectedState) {
                // What came before the close is still read.
                if (m_socket.bytesAvailable() == 0)
                    return QByteArray();
                feed(m_socket.readAll());
                continue;
            }
            // The peer may share its thread with the runtime's main thread (in-process tests):
            // keep that thread's events going while waiting.
            QCoreApplication::processEvents();
            if (m_socket.bytesAvailable() == 0)
                m_socket.waitForReadyRead(int(qBound<qint64>(1, deadline.remainingTime(), 10)));
            feed(m_socket.readAll());
        }
    }
    QByteArray waitForCommand(quint8 command, int timeoutMs = ArrivalMs)
    {
        return waitFor([command](const QByteArray& payload) { return quint8(payload.at(0)) == command; },
                       timeoutMs);
    }
    static bool isCommand(const QByteArray& payload, quint8 command)
    {
        return !payload.isEmpty() && quint8(payload.at(0)) == command;
    }
    // Matches a reliable request with the given command and text.
    static std::function<bool(const QByteArray&)> reliable(quint8 command, const QByteArray& text)
    {
        return [command, text](const QByteArray& payload) {
            return isCommand(payload, command) && reliableText(payload) == text;
        };
    }
    // A reliable packet's text (after the command and the id) and its id.
    static QByteArray reliableText(const QByteArray& payload)
    {
        return payload.mid(1 + LinkFrame::PacketIdSize);
    }
    static quint32 reliableId(const QByteArray& payload)
    {
        quint32 id = 0;
        for (int i = 1; i <= LinkFrame::PacketIdSize && i < payload.size(); ++i)
            id = (id << 8) | quint8(payload.at(i));
        return id;
    }
    bool acknowledge(const QByteArray& payload)
    {
        return send(LinkFrame::AcknowledgementCommand, payload.mid(1, LinkFrame::PacketIdSize));
    }

    QVector<QByteArray>& received() { return m_received; }

private:
    void feed(const QByteArray& bytes)
    {
        m_bytesReceived += bytes.size();
        m_parser.feed(bytes);
    }
    void onFrame(const QByteArray& frame, int length)
    {
        if (m_unansweredKeepAlives > 0 && length == 1 && quint8(frame.at(0)) == LinkCommand::KeepAliveAnswer) {
            --m_unansweredKeepAlives;
            return;
        }
        m_received.append(frame.left(length));
    }

    QTcpSocket m_socket;
    LinkFrameParser m_parser;
    QVector<QByteArray> m_received;
    qint64 m_bytesReceived = 0;
    // What this peer wrote, parsed as the runtime parses it: whether a frame is half written.
    LinkFrameParser m_sent;
    bool m_keepsAlive = true;
    QElapsedTimer m_sinceKeepAlive;
    qint64 m_longestSilence = 0;
    int m_unansweredKeepAlives = 0;
    QTimer m_keepAliveTimer;
};

// Keeps a crowd of peers alive from a test's own long loops (connecting hundreds of peers, sending
// to each, counting their acknowledgements), where their timers do not run. Called between the
// loops' steps, as often as is cheap: a call reads a clock, and every CheckMs it gives a
// keep-alive to each peer whose last one is KeepAliveMs old, whenever that peer sent it. No
// peer waits for a round over all of them, so how long a pass over the crowd takes does not
// matter; only a single step longer than the runtime's 11 s would.
//
// For a failing check's message, it says how long the peers went without a keep-alive at most
// and the longest time between two of its checks, with the step the test was in then.
class CrowdKeepAlive
{
public:
    static constexpr int CheckMs = 100;
    static constexpr int KeepAliveMs = 1000;

    // `forEach` calls its argument with each peer to keep alive now (a crowd may grow).
    explicit CrowdKeepAlive(std::function<void(const std::function<void(LinkPeer&)>&)> forEach)
        : m_forEach(std::move(forEach))
    {
        m_sinceCheck.start();
    }

    void operator()()
    {
        if (m_sinceCheck.elapsed() < CheckMs)
            return;
        const qint64 gap = m_sinceCheck.restart();
        if (gap > m_longestGap) {
            m_longestGap = gap;
            m_longestGapStep = m_step;
        }
        m_forEach([](LinkPeer& peer) { peer.keepAlive(KeepAliveMs); });
    }
    // What the test does from now on, as the longest gap's step.
    void setStep(const char* step) { m_step = step; }

    QString summary() const
    {
        qint64 silence = 0;
        m_forEach([&silence](LinkPeer& peer) { silence = qMax(silence, peer.longestSilenceMs()); });
        return QStringLiteral("keep-alives at most %1 ms apart; checks at most %2 ms apart (%3)")
            .arg(silence)
            .arg(m_longestGap)
            .arg(QLatin1String(m_longestGapStep));
    }

private:
    std::function<void(const std::function<void(LinkPeer&)>&)> m_forEach;
    QElapsedTimer m_sinceCheck;
    qint64 m_longestGap = 0;
    const char* m_step = "starting";
    const char* m_longestGapStep = m_step;
};
