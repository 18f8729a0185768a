// scriptedpanel: a touch panel that plays a fixed script against the runtime running
// examples/room.yts, over the controller link on 127.0.0.1:6139, and prints every frame it
// sends and receives, decoded. Run it only where the runtime runs, inside tests/isolate.
//
// The script: register as panel 10001, push and release button 1 (relay on, projector
// 'PWR ON') and button 2 (relay off, 'PWR OFF'), move level 1 (the volume) to 71 and to 150,
// then ask the runtime to stop with the link's reboot text command. Exits with 1 when an
// input is not acknowledged or a level does not come back as the program sends it (150 is
// kept within the volume's limit of 100).

#include "link/linkcommands.h"
#include "link/linkframe.h"
#include "link/linkframebuffer.h"
#include "link/linkframeparser.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QStringList>
#include <QTcpSocket>
#include <QThread>
#include <QVector>

#include <cstdio>
#include <functional>

namespace {

constexpr quint16 LinkPort = 6139;
constexpr int PanelDevice = 10001;
constexpr int VolumeLevel = 1;
constexpr int ConnectTimeoutMs = 15000;
constexpr int ReplyTimeoutMs = 5000;
constexpr int CloseTimeoutMs = 10000;
// The runtime answers within a millisecond or two, but its log lines of one step should be
// printed before the next step starts, or cause and effect are hard to tell apart.
constexpr int StepPauseMs = 300;

namespace Command = LinkCommand;

void say(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

int failed(const QString& reason)
{
    std::fprintf(stderr, "scriptedpanel: %s\n", qPrintable(reason));
    return 1;
}

// 0, which no sender hands out, when the payload is too short to carry an id.
quint32 packetId(const QByteArray& payload)
{
    quint32 id = 0;
    LinkFrame::readPacketId(payload, payload.size(), &id);
    return id;
}

// The reliable packets a panel of this program can get; each is acknowledged.
bool isReliableFromRuntime(quint8 command)
{
    return command == Command::ButtonStatus || command == Command::Level || command == Command::DeviceCommand;
}

QString idTag(quint32 id)
{
    return QStringLiteral(" [%1]").arg(id);
}

// "1:71" or "1:71:2:40": one "level code = value" per pair.
QString levelText(const QByteArray& pairs)
{
    const QList<QByteArray> fields = pairs.split(':');
    QStringList levels;
    for (int i = 0; i + 1 < fields.size(); i += 2)
        levels << QStringLiteral("level %1 = %2")
                      .arg(QString::fromLatin1(fields[i]), QString::fromLatin1(fields[i + 1]));
    return levels.join(QLatin1String(", "));
}

// One received payload as a reader wants to see it.
QString describe(const QByteArray& payload)
{
    const quint8 command = quint8(payload.at(0));
    const QByteArray data = payload.mid(1);
    const QByteArray reliableText = payload.mid(LinkFrame::ReliableHeaderSize);
    switch (command) {
    case Command::RegistrationRequest:
        return QStringLiteral("registration request");
    case Command::KeepAliveAnswer:
        return QStringLiteral("keep-alive answer");
    case Command::Acknowledgement:
        return QStringLiteral("ack") + idTag(packetId(payload));
    case Command::Level:
        return levelText(reliableText) + idTag(packetId(payload));
    case Command::ButtonStatus:
        return QStringLiteral("button status %1").arg(QString::fromUtf8(reliableText)) +
               idTag(packetId(payload));
    case Command::DeviceCommand:
        return QStringLiteral("command '%1'").arg(QString::fromUtf8(reliableText)) + idTag(packetId(payload));
    case Command::TextAnswer:
        return QStringLiteral("text answer '%1'").arg(QString::fromUtf8(data));
    case Command::SavedStates:
        return QStringLiteral("saved button states (%1 bytes)").arg(data.size());
    default:
        return QStringLiteral("command %1: %2").arg(command).arg(QString::fromLatin1(data.toHex(' ')));
    }
}

class ScriptedPanel
{
public:
    ScriptedPanel()
        : m_parser(LinkFrame::TcpPayloadBound,
                   [this](const QByteArray& frame, int length) { received(frame, length); }),
          m_out(64)
    {
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }

    // The runtime may still be starting: tries again until the time is up.
    bool connectToRuntime()
    {
        QDeadlineTimer deadline(ConnectTimeoutMs);
        while (!deadline.hasExpired()) {
            m_socket.connectToHost(QHostAddress::LocalHost, LinkPort);
            if (m_socket.waitForConnected(1000)) {
                say(QStringLiteral("panel: connected to 127.0.0.1:%1").arg(LinkPort));
                return true;
            }
            m_socket.abort();
            QThread::msleep(100);
        }
        return false;
    }

    bool registerAsPanel()
    {
        if (!waitFor([](const QByteArray& p) { return quint8(p.at(0)) == Command::RegistrationRequest; }))
            return false;
        const QString text = QStringLiteral("1:%1:Panel:1.0").arg(PanelDevice);
        say(QStringLiteral("panel → register as panel %1 (%2)").arg(PanelDevice).arg(text));
        return send(Command::Registration, text.toUtf8());
    }

    // A push, release or level change: a reliable packet the runtime must acknowledge.
    bool sendInput(quint8 command, const QByteArray& text, const QString& what)
    {
        const quint32 id = m_ids.next();
        say(QStringLiteral("panel → %1").arg(what) + idTag(id));
        m_out.setReliableFrame(id, command, text);
        m_out.seal();
        if (!write())
            return false;
        return waitFor([id](const QByteArray& p) {
            return quint8(p.at(0)) == Command::Acknowledgement && packetId(p) == id;
        });
    }

    bool push(int channel)
    {
        const QByteArray button = QByteArray::number(PanelDevice) + ':' + QByteArray::number(channel);
        return sendInput(Command::ButtonPressed, button + ":0",
                         QStringLiteral("push %1").arg(QLatin1String(button)));
    }

    bool release(int channel)
    {
        const QByteArray button = QByteArray::number(PanelDevice) + ':' + QByteArray::number(channel);
        return sendInput(Command::ButtonReleased, button + ":0",
                         QStringLiteral("release %1").arg(QLatin1String(button)));
    }

    bool moveLevel(int level, int value)
    {
        const QByteArray text = QByteArray::number(PanelDevice) + ":0:" + QByteArray::number(level) + ':' +
                                QByteArray::number(value);
        return sendInput(Command::LevelChanged, text,
                         QStringLiteral("level %1:%2 = %3").arg(PanelDevice).arg(level).arg(value));
    }

    bool levelCameBack(int level, int value)
    {
        const QByteArray expected = QByteArray::number(level) + ':' + QByteArray::number(value);
        return waitFor([&expected](const QByteArray& p) {
            return quint8(p.at(0)) == Command::Level && p.mid(LinkFrame::ReliableHeaderSize) == expected;
        });
    }

    bool sendTextCommand(const QByteArray& text)
    {
        say(QStringLiteral("panel → text command '%1'").arg(QLatin1String(text)));
        return send(Command::TextCommand, text);
    }

    // Keeps reading (and printing) while the runtime's log catches up.
    void pause()
    {
        QDeadlineTimer deadline(StepPauseMs);
        while (!deadline.hasExpired() && m_socket.state() == QAbstractSocket::ConnectedState)
            readSome(deadline);
    }

    // True when the runtime closed the link in time.
    bool waitForClose()
    {
        QDeadlineTimer deadline(CloseTimeoutMs);
        while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
            readSome(deadline);
        if (m_socket.state() == QAbstractSocket::ConnectedState)
            return false;
        say(QStringLiteral("panel ← link closed"));
        return true;
    }

private:
    bool send(quint8 command, const QByteArray& data)
    {
        m_out.setFrame(command, data);
        m_out.seal();
        return write();
    }

    bool write()
    {
        const qint64 size = m_out.frameSize();
        if (m_socket.write(m_out.frameData(), size) != size)
            return false;
        m_socket.flush();
        return true;
    }

    // Every frame is printed as it arrives; the runtime's reliable packets are acknowledged
    // at once, as a panel does, so that it does not send them again.
    void received(const QByteArray& frame, int length)
    {
        if (length < 1 || !LinkFrame::sumMatches(frame, length)) {
            say(QStringLiteral("panel ← frame with a wrong sum, dropped"));
            return;
        }
        const QByteArray payload = frame.left(length);
        say(QStringLiteral("panel ← ") + describe(payload));
        m_inbox.append(payload);
        if (isReliableFromRuntime(quint8(payload.at(0))) && length >= LinkFrame::ReliableHeaderSize) {
            say(QStringLiteral("panel → ack") + idTag(packetId(payload)));
            m_out.setAcknowledgementFrame(payload.constData() + 1);
            write();
        }
    }

    void readSome(const QDeadlineTimer& deadline)
    {
        if (m_socket.bytesAvailable() == 0)
            m_socket.waitForReadyRead(int(qBound<qint64>(1, deadline.remainingTime(), 100)));
        m_parser.feed(m_socket.readAll());
    }

    // Reads until a received payload satisfies `match` (it is taken out of the inbox) or the
    // time is up.
    bool waitFor(const std::function<bool(const QByteArray&)>& match)
    {
        QDeadlineTimer deadline(ReplyTimeoutMs);
        forever
        {
            for (int i = 0; i < m_inbox.size(); ++i) {
                if (match(m_inbox.at(i))) {
                    m_inbox.remove(i);
                    return true;
                }
            }
            if (deadline.hasExpired() || m_socket.state() != QAbstractSocket::ConnectedState)
                return false;
            readSome(deadline);
        }
    }

    QTcpSocket m_socket;
    LinkFrameParser m_parser;
    LinkFrameBuffer m_out;
    PacketIdCounter m_ids;
    QVector<QByteArray> m_inbox;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ScriptedPanel panel;
    if (!panel.connectToRuntime())
        return failed(QStringLiteral("no runtime on 127.0.0.1:%1").arg(LinkPort));
    if (!panel.registerAsPanel())
        return failed(QStringLiteral("the runtime did not ask this panel to register"));
    panel.pause();

    const struct
    {
        int channel;
        const char* effect;
    } buttons[] = {{1, "relay 1 on, 'PWR ON' to the projector"},
                   {2, "relay 1 off, 'PWR OFF' to the projector"}};
    for (const auto& button : buttons) {
        say(QStringLiteral("panel # button %1: %2").arg(button.channel).arg(QLatin1String(button.effect)));
        if (!panel.push(button.channel))
            return failed(QStringLiteral("push of button %1 was not acknowledged").arg(button.channel));
        if (!panel.release(button.channel))
            return failed(QStringLiteral("release of button %1 was not acknowledged").arg(button.channel));
        panel.pause();
    }

    const struct
    {
        int moved;
        int expected;
    } levels[] = {{71, 71}, {150, 100}};
    for (const auto& level : levels) {
        say(QStringLiteral("panel # volume to %1: the program keeps it within 0..100 and sends it back")
                .arg(level.moved));
        if (!panel.moveLevel(VolumeLevel, level.moved))
            return failed(
                QStringLiteral("level %1 = %2 was not acknowledged").arg(VolumeLevel).arg(level.moved));
        if (!panel.levelCameBack(VolumeLevel, level.expected))
            return failed(QStringLiteral("no level %1 = %2 came back").arg(VolumeLevel).arg(level.expected));
        panel.pause();
    }

    say(QStringLiteral("panel # stop the runtime"));
    if (!panel.sendTextCommand("reboot"))
        return failed(QStringLiteral("the reboot command could not be sent"));
    if (!panel.waitForClose())
        return failed(QStringLiteral("the runtime kept the link open after the reboot command"));
    return 0;
}
