// The frame handler of a connection: what every command a peer sends over the link means.

#include "link/socketclient.h"

#include "devices/devicemanager.h"
#include "host/execmanager.h"
#include "host/notificationcenter.h"
#include "host/settingmanager.h"
#include "host/threadpriority.h"
#include "interpreter/ast.h"
#include "interpreter/panelproperties.h"
#include "link/linkcommands.h"
#include "link/networkmanager.h"
#include "link/socketclientprivate.h"
#include "model/postedevents.h"
#include "model/texthelpers.h"
#include "model/threadhandover.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>
#include <QTimer>

#include <cstring>
#include <limits>

namespace {

namespace Command = LinkCommand;

constexpr int NoSystemDevice = 100;

// C-style conversion of one token: white space, a sign, then the leading digits; a token
// without digits is 0. Saturates instead of overflowing.
qint64 cInteger(const char* p, const char* end)
{
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    qint64 value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        if (value < std::numeric_limits<int>::max())
            value = value * 10 + (*p - '0');
    }
    value = qMin<qint64>(value, std::numeric_limits<int>::max());
    return negative ? -value : value;
}

// Splits at ':' with empty fields skipped and converts up to `max` tokens C-style, without
// allocating: this is the path of every button press. The number of tokens converted.
int cIntegerTokens(const char* text, int size, qint64* out, int max)
{
    const char* end = text + size;
    int count = 0;
    const char* p = text;
    while (p < end && count < max) {
        const char* tokenEnd = static_cast<const char*>(std::memchr(p, ':', size_t(end - p)));
        if (!tokenEnd)
            tokenEnd = end;
        if (tokenEnd > p)
            out[count++] = cInteger(p, tokenEnd);
        p = tokenEnd + 1;
    }
    return count;
}

// The rest of `text` after `prefix` cut at the next ':' into `field`; false when the colon
// is missing.
bool takeField(QByteArray& rest, QByteArray& field)
{
    const int colon = rest.indexOf(':');
    if (colon < 0)
        return false;
    field = rest.left(colon);
    rest.remove(0, colon + 1);
    return true;
}

bool takeInteger(QByteArray& rest, int& value)
{
    QByteArray field;
    if (!takeField(rest, field))
        return false;
    bool ok = false;
    value = field.toInt(&ok);
    return ok;
}

// A reported property value as its table types it: the bytes of a text property, otherwise a
// 64-bit integer (0 when the text is not one). False for a name the table does not have.
bool reportedValue(PanelProperties::Table table, const QByteArray& name, const QByteArray& text,
                   QVariant* value)
{
    const int type = PanelProperties::valueType(table, name);
    if (type == PanelProperties::NoSuchProperty)
        return false;
    if (type == PanelProperties::TextValue) {
        *value = QVariant(text);
        return true;
    }
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok);
    *value = QVariant(ok ? number : 0LL);
    return true;
}

} // namespace

void SocketClient::handleFrame(const QByteArray& frame, int length)
{
    if (length > 0 && frame.at(0) != char(Command::KeepAlive))
        d->heardSinceTick = true;
    if (d->transfer->state() == FileTransfer::Commands)
        handleCommand(frame, length);
    else
        // Only the frames of the file transfer in progress count; the peer repeats the rest.
        d->transfer->handleFrame(frame, length);
}

void SocketClient::handleCommand(const QByteArray& frame, int length)
{
    if (!LinkFrame::sumMatches(frame, length))
        return;
    d->watchdogTimer->start();
    const int command = static_cast<signed char>(frame.at(0));
    switch (command) {
    case Command::NetworkInfoQuery:
        sendFrame(Command::NetworkInfoAnswer, SettingManager::instance()->networkInfo().toUtf8());
        return;
    case Command::KeepAlive:
        sendFrame(Command::KeepAliveAnswer, nullptr, 0);
        d->idleCount = 0;
        return;
    case Command::TextCommand:
        handleTextCommand(QByteArray(frame.constData() + 1, length - 1));
        return;
    case Command::Registration:
        handleRegistration(QByteArray(frame.constData() + 1, length - 1));
        return;
    case Command::ButtonStatusAnswer:
        handleButtonStatus(frame.constData() + 1, length - 1);
        return;
    case Command::Acknowledgement: {
        quint32 id = 0;
        if (LinkFrame::readPacketId(frame, length, &id))
            acknowledgementReceived(id);
        return;
    }
    case Command::ButtonPressed:
    case Command::ButtonReleased:
    case Command::LevelChanged:
        handleButtonInput(quint8(command), frame, length);
        return;
    case Command::ButtonText:
        handleButtonTextReport(QByteArray(frame.constData() + 1, length - 1));
        return;
    case Command::PortCommand:
        emit portTest(QByteArray(frame.constData() + 1, length - 1));
        countHandOver(length);
        return;
    case Command::ButtonProperty:
        handlePropertyReport(QByteArray(frame.constData() + 1, length - 1));
        return;
    case Command::ButtonStateProperty:
        handleStatePropertyReport(QByteArray(frame.constData() + 1, length - 1));
        return;
    case Command::PageProperty:
        handlePagePropertyReport(QByteArray(frame.constData() + 1, length - 1));
        return;
    case Command::ControllerMessage:
        handleControllerMessage(frame, length);
        return;
    case Command::FileStart:
        d->transfer->startUpload(frame, length);
        return;
    case Command::FileRequest:
        d->transfer->startDownload(frame, length);
        return;
    case Command::PortTestRequest:
        startPortTest(QByteArray(frame.constData() + 1, length - 1));
        return;
    default:
        return;
    }
}

void SocketClient::handleRegistration(const QByteArray& text)
{
    QList<QByteArray> tokens = text.split(':');
    tokens.removeAll(QByteArray());
    if (tokens.size() < 4)
        return;
    const qint64 type = cInteger(tokens[0].cbegin(), tokens[0].cend());
    const qint64 id = cInteger(tokens[1].cbegin(), tokens[1].cend());
    if (type < 0 || id < 0)
        return;
    const auto record = [&] {
        m_clientType.store(int(type), std::memory_order_release);
        m_deviceId.store(int(id), std::memory_order_release);
    };
    const bool tookNotices = d->takesNotices;
    if (NetworkManager* manager = NetworkManager::existingInstance())
        d->takesNotices = manager->noteRegistration(this, record);
    else
        record();
    // What the runtime found while it started, before any tool could be connected, comes first.
    if (d->takesNotices && !tookNotices) {
        for (const QByteArray& notice : NotificationCenter::instance()->keptNotices())
            sendNoticeFrame(notice);
    }
    // A thousand monitoring tools' threads handing over a burst of notices would otherwise
    // keep the program's thread waiting for a core; panels keep the program's priority.
    if (d->takesNotices)
        yieldToTheProgram();
    if (d->registrationTimer)
        d->registrationTimer->stop();
    if (id == NoSystemDevice)
        return;
    // The main thread answers with the program's saved button states (sendSavedStates).
    emit getDeviceId(int(id));
    countHandOver(0);
    emit notify(tr("Connected with device: %1, version %2, id %3")
                    .arg(QString::fromLatin1(tokens[2]), QString::fromLatin1(tokens[3]))
                    .arg(id));
}

void SocketClient::handleButtonStatus(const char* text, int size)
{
    qint64 numbers[3];
    if (cIntegerTokens(text, size, numbers, 3) < 3)
        return;
    if (numbers[0] < 0 || numbers[1] < 0 || numbers[2] < 0)
        return;
    DeviceManager* devices = DeviceManager::instance();
    const int device = int(numbers[0]), channel = int(numbers[1]), status = int(numbers[2]);
    handToProgram(devices, 0, [=] { emit devices->gotButtonStatus(device, channel, status); });
}

void SocketClient::handleButtonInput(quint8 command, const QByteArray& frame, int length)
{
    if (length < LinkFrame::ReliableHeaderSize)
        return;
    acknowledge(frame);
    // The panel's acknowledgement goes now, not behind the hand-over to the program and the
    // notices to every tool: while a storm of connections grows the C library's arenas, those
    // can wait tens of milliseconds for memory.
    flushSocket();
    quint32 id = 0;
    LinkFrame::readPacketId(frame, length, &id);
    if (!recordPeerPacket(id))
        return;

    const int needed = command == Command::LevelChanged ? 4 : 3;
    qint64 numbers[4] = {};
    const int found = cIntegerTokens(frame.constData() + LinkFrame::ReliableHeaderSize,
                                     length - LinkFrame::ReliableHeaderSize, numbers, needed);
    if (found < needed || numbers[0] < 0 || numbers[1] < 0 || numbers[2] < 0)
        return;
    const int device = int(numbers[0]), channel = int(numbers[1]), levelCode = int(numbers[2]);
    const int level = int(numbers[3]);

    // A stopping program takes no more input.
    AST* program = AST::instance();
    if (program && program->isInputClosed())
        program = nullptr;
    switch (command) {
    case Command::ButtonPressed:
        if (program) {
            auto* event = new ButtonPressedEvent;
            event->device = quint16(device);
            event->channel = channel;
            event->ticket = d->input->take(0);
            program->postInput(d->inputAddress, d->input.get(), d->input->isBehind(), event);
        }
        emit notify(tr("Button pressed: device id %1, channel code %2, level code %3")
                        .arg(device)
                        .arg(channel)
                        .arg(levelCode));
        return;
    case Command::ButtonReleased:
        if (program) {
            auto* event = new ButtonReleasedEvent;
            event->device = quint16(device);
            event->channel = channel;
            event->ticket = d->input->take(0);
            program->postInput(d->inputAddress, d->input.get(), d->input->isBehind(), event);
        }
        emit notify(tr("Button released: device id %1, channel code %2, level code %3")
                        .arg(device)
                        .arg(channel)
                        .arg(levelCode));
        return;
    default:
        if (program) {
            auto* event = new ButtonLevelChangeEvent;
            event->device = quint16(device);
            event->level = levelCode;
            event->value = level;
            event->ticket = d->input->take(0);
            program->postInput(d->inputAddress, d->input.get(), d->input->isBehind(), event);
        }
        emit notify(tr("level changed: device id %1, channel code %2, level code %3, level %4")
                        .arg(device)
                        .arg(channel)
                        .arg(levelCode)
                        .arg(level));
        return;
    }
}

void SocketClient::handleControllerMessage(const QByteArray& frame, int length)
{
    if (length < LinkFrame::ReliableHeaderSize)
        return;
    acknowledge(frame);
    quint32 id = 0;
    LinkFrame::readPacketId(frame, length, &id);
    if (!recordPeerPacket(id))
        return;

    // Not copied: what is handed on is the part after the prefix, copied once by mid(). A string
    // of a MiB would otherwise be held three times over while it is handed over.
    const QByteArray text = QByteArray::fromRawData(frame.constData() + LinkFrame::ReliableHeaderSize,
                                                    length - LinkFrame::ReliableHeaderSize);
    auto restAfter = [&text](const char* prefix) { return text.mid(int(qstrlen(prefix))); };
    if (text.startsWith("string:")) {
        emit gotSendStringData(restAfter("string:"));
        countHandOver(text.size());
    } else if (text.startsWith("command:")) {
        emit gotSendCommandData(restAfter("command:"));
        countHandOver(text.size());
    } else if (text.startsWith("query:")) {
        emit gotQueryStateData(restAfter("query:"));
        countHandOver(text.size());
    } else if (text.startsWith("setup:")) {
        emit gotSetupData(restAfter("setup:"));
        countHandOver(text.size());
    } else if (text.startsWith("cancelTo:")) {
        emit cancelToItem();
        countHandOver(0);
    } else if (text.startsWith("sys:")) {
        bool ok = false;
        if (restAfter("sys:").toInt(&ok) == 1 && ok)
            sendInternalMsg(QByteArray("sys:") +
                            QByteArray::number(SettingManager::instance()->systemNumber()));
    }
}

void SocketClient::handleButtonTextReport(const QByteArray& text)
{
    if (!text.startsWith("text:"))
        return;
    QByteArray rest = text.mid(5);
    int channel = 0, state = 0;
    if (!takeInteger(rest, channel) || !takeInteger(rest, state))
        return;
    DeviceManager* devices = DeviceManager::instance();
    const int id = deviceId();
    handToProgram(devices, rest.size(), [=] { emit devices->gotButtonText(id, channel, state, rest); });
}

void SocketClient::handlePropertyReport(const QByteArray& text)
{
    if (!text.startsWith("property:"))
        return;
    QByteArray rest = text.mid(9);
    int channel = 0;
    QByteArray name;
    if (!takeInteger(rest, channel) || !takeField(rest, name))
        return;
    QVariant value;
    if (!reportedValue(PanelProperties::Table::Button, name, rest, &value))
        return;
    DeviceManager* devices = DeviceManager::instance();
    const int id = deviceId();
    handToProgram(devices, text.size(), [=] { emit devices->gotButtonProperty(id, channel, name, value); });
}

void SocketClient::handleStatePropertyReport(const QByteArray& text)
{
    if (!text.startsWith("stateproperty:"))
        return;
    QByteArray rest = text.mid(14);
    int channel = 0, state = 0;
    QByteArray name;
    if (!takeInteger(rest, channel) || !takeInteger(rest, state) || !takeField(rest, name))
        return;
    QVariant value;
    if (!reportedValue(PanelProperties::Table::ButtonState, name, rest, &value))
        return;
    DeviceManager* devices = DeviceManager::instance();
    const int id = deviceId();
    handToProgram(devices, text.size(),
                  [=] { emit devices->gotButtonStateProperty(id, channel, state, name, value); });
}

void SocketClient::handlePagePropertyReport(const QByteArray& text)
{
    if (!text.startsWith("pageproperty:"))
        return;
    QByteArray rest = text.mid(13);
    QByteArray page, name;
    if (!takeField(rest, page) || !takeField(rest, name))
        return;
    QVariant value;
    if (!reportedValue(PanelProperties::Table::Page, name, rest, &value))
        return;
    DeviceManager* devices = DeviceManager::instance();
    const int id = deviceId();
    handToProgram(devices, text.size(), [=] { emit devices->gotPageProperty(id, page, name, value); });
}

void SocketClient::handleTextCommand(const QByteArray& bytes)
{
    // The whole payload: a zero byte inside is part of the text, to be refused and shown, not
    // the end of it.
    const QString text = QString::fromUtf8(bytes.constData(), bytes.size());
    // The first keyword found anywhere in the text decides, in this order.
    if (text.contains(QLatin1String("sysnum"))) {
        setSystemNumberCommand(text);
    } else if (text.contains(QLatin1String("reboot"))) {
        rebootCommand();
    } else if (text.contains(QLatin1String("dhcp"))) {
        dhcpCommand(text);
    } else if (text.contains(QLatin1String("staticip"))) {
        staticIpCommand(text);
    } else if (text.contains(QLatin1String("datetime?"))) {
        sendFrame(Command::TextAnswer,
                  "datetime:" +
                      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8());
    } else if (text.contains(QLatin1String("datetime!"))) {
        QString dateTime = text;
        SettingManager::instance()->setPlatformClock(dateTime.remove(QLatin1String("datetime!")));
        sendFrame(Command::TextAnswer, QByteArrayLiteral("datetimeSet"));
    } else if (text.contains(QLatin1String("ir"))) {
        irCommand(text);
    } else if (text.contains(QLatin1String("listening?"))) {
        const QStringList addresses = NetworkManager::instance()->listenAddresses();
        sendFrame(Command::TextAnswer, "listening:" + addresses.join(QLatin1Char('\n')).toUtf8());
    } else if (text.contains(QLatin1String("listenstatus?"))) {
        QString list = text;
        list.remove(QLatin1String("listenstatus?"));
        // The main thread replaces the listened controllers and answers through gotListenStatus.
        emit queryListenStatus(list);
        countHandOver(bytes.size());
    }
}

void SocketClient::setSystemNumberCommand(const QString& text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() != 2)
        return;
    bool ok = false;
    const int number = lines[1].toInt(&ok);
    if (!ok)
        return;
    // The main thread says it once the number is stored and in force.
    emit changeSystemNumber(number);
    countHandOver(0);
}

void SocketClient::rebootCommand()
{
    emit notify(tr("Reboot device"));
    ExecManager::endRuntime(ExecManager::Ending::Reboot);
}

void SocketClient::dhcpCommand(const QString& text)
{
    const QStringList lines = SettingManager::orderLines(text);
    // Without a MAC line the placeholder goes, which is no valid MAC: the settings keep the
    // stored one. A MAC line that is no MAC goes as it is, to be refused and said so.
    QString mac = QLatin1String(SettingManager::NoMacGiven);
    if (lines.size() == 2)
        mac = lines[1];
    // Said by the main thread once the order is stored.
    emit makeDHCP(mac);
    countHandOver(0);
}

void SocketClient::staticIpCommand(const QString& text)
{
    const QStringList lines = SettingManager::orderLines(text);
    constexpr int OrderLines = 6;
    if (lines.size() != OrderLines) {
        emit notify(tr("Static address refused: the order has %1 lines where %2 are needed (staticip, "
                       "address, netmask, gateway, DNS server, MAC)")
                        .arg(lines.size())
                        .arg(OrderLines));
        return;
    }
    // The texts as they came, checked as the serial line checks them: refused before the order
    // is announced, with the reason in the log and the tool's notice, and nothing reboots.
    const QString &ip = lines[1], &netmask = lines[2], &gateway = lines[3];
    const QString refusal = SettingManager::staticIpRefusal(ip, netmask, gateway);
    if (!refusal.isEmpty()) {
        emit notify(refusal);
        return;
    }
    // "Set ip address" is said by the main thread once the order is stored.
    // The controller works without a name server: one it could not use goes empty.
    const QString dns = parseDottedIPv4(lines[4]) ? lines[4] : QString();
    emit makeStaticIp(ip, netmask, gateway, dns, lines[5]);
    countHandOver(0);
}

void SocketClient::irCommand(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('-'));
    if (parts.size() != 2)
        return;
    bool ok = false;
    const int number = parts[1].toInt(&ok);
    if (!ok)
        return;
    DeviceManager* devices = DeviceManager::instance();
    handToProgram(devices, 0, [devices, number] { devices->queryIRCode(number); });
}
