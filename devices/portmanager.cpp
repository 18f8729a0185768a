/*
 * Turns numbered port actions, serial data and serial settings texts into byte commands for the
 * I/O board, handing them to the transmitter and signalling indicator changes. portAction picks
 * the relay, IR or IO step by port number, and sendSerial guards the serial path. Pulses send a
 * start command and schedule the matching release on a timer, while "to" actions queue their
 * output until flushToQueues releases it. sendDeviceCommand decodes binary test records and drives
 * the same steps. The edition decides port counts and indicator numbers, so ranges are checked
 * against it before a command is composed.
 */
#include "portmanager.h"

#include "boardtransmitter.h"
#include "ircodefile.h"

#include "host/edition.h"
#include "host/execmanager.h"
#include "host/notificationcenter.h"
#include "interpreter/ast.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QTimer>

namespace {
constexpr int RelayPort = 9;
// IR ports run upward from here: 10 to 17 on the full controller, 10 to 13 on the mini one.
constexpr int FirstIrPort = 10;
constexpr int IoPort = 18;
constexpr int FullSerialPorts = 8;
constexpr int MiniSerialPorts = 4;
constexpr int FullIrPorts = 8;
constexpr int MiniIrPorts = 4;
constexpr int RelayCount = 8;
constexpr int FullIoCount = 4;
constexpr int MiniIoCount = 6;
// PC tools may name more lines than the board has; the port steps refuse the extra ones.
constexpr int PortTestIoActionCount = 6;
constexpr int PortTestIoCount = 8;
// IR values below 100 are sent as a code byte; 100 to 355 select codes 0 to 255 in the port's IR
// file.
constexpr int FirstFileIrValue = 100;
constexpr int IrValueLimit = 356;
constexpr int LedBlinkMs = 40;
constexpr int DefaultPulseMs = 500;
// Timers this short keep their precision; pulses are felt by the equipment behind the port.
constexpr int PreciseTimerLimitMs = 2000;

constexpr int FullBusyLed = 37;
constexpr int MiniBusyLed = 12;
constexpr int FirstRelayLed = 17;
constexpr int FirstFullIrLed = 25;
constexpr int FirstMiniIrLed = 8;

// The numbers matter: ioAction sends Off and On as the level byte itself, and irAction's range
// check relies on the four values being consecutive.
enum Action : int { Off = 0, On = 1, Pulse = 2, To = 3 };

// First byte of a board command. SerialCommand covers two forms, told apart by the third byte: 0
// for settings, 1 for data.
enum BoardCommand : char {
    SerialCommand = 21,
    RelayCommand = 22,
    IrCodeByteCommand = 23,
    IoCommand = 24,
    IrQueryCommand = 34,
    IrFileCodeCommand = 35,
    IrHoldCommand = 37,
    IrReleaseCommand = 38,
};

enum LogKind : int {
    ErrorLog = 4,
    WarningLog = 5,
    PortTrafficLog = 6,
    PulseLog = 9,
    OnLog = 10,
    OffLog = 11,
    ToLog = 12,
};

void log(int kind, const QString& text)
{
    NotificationCenter::instance()->notify(kind, text.toUtf8());
}

void logWrongPort()
{
    // A free function has no tr(), so the translation context is named explicitly.
    log(WarningLog, QCoreApplication::translate("PortManager", "Warning: Wrong port number was referred."));
}

// Keeps the low eight bits of each value, so callers check ranges beforehand where a larger number
// would alias a valid one: 256 would be sent as 0.
QByteArray command(std::initializer_list<int> bytes)
{
    QByteArray result;
    for (int byte : bytes)
        result.append(char(byte));
    return result;
}

// Log lines show data as text when it is all printable ASCII, else as hexadecimal bytes.
QString renderData(const QByteArray& data)
{
    for (char byte : data) {
        // Plain char may be signed; without the cast, bytes from 128 up could compare as negative.
        // A line end is enough to switch to hexadecimal: "A" and a carriage return show as "41
        // 0D".
        const uchar value = uchar(byte);
        if (value < 32 || value > 126)
            return QString::fromLatin1(data.toHex(' ').toUpper());
    }
    return QString::fromLatin1(data);
}

void appendBigEndian(QByteArray& bytes, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char((value >> shift) & 0xFF));
}

// Byte 5 of the serial settings command.
int serialFormat(int parity, int stopBits)
{
    // Any parity sets bit 3 and its number goes into the low bits; two stop bits add 4. No parity
    // with one stop bit gives 0, parity 1 with one stop bit gives 9, parity 2 with two stop bits
    // gives 8 + 4 + 2 = 14.
    int format = parity != 0 ? 8 : 0;
    if (stopBits == 2)
        format += 4;
    return format + parity;
}

QByteArray serialSettingsCommand(int port, bool rs232, int format, int baud)
{
    // Nine bytes in all, the last four being the baud rate, highest byte first: 9600 is 0x2580 and
    // goes out as 00 00 25 80.
    QByteArray bytes = command({SerialCommand, port, 0, rs232 ? 1 : 0, format});
    appendBigEndian(bytes, quint32(baud));
    return bytes;
}

// The context object ties the timer to its owner: once that is destroyed the functor no longer
// runs, so lambdas may capture this. A delay of 1999 ms is still precise, 2000 ms is coarse.
template <class Functor> void runLater(int delayMs, QObject* context, Functor functor)
{
    const Qt::TimerType type = delayMs < PreciseTimerLimitMs ? Qt::PreciseTimer : Qt::CoarseTimer;
    QTimer::singleShot(delayMs, type, context, functor);
}
} // namespace

PortManager::PortManager(QObject* parent, int edition)
    : QObject(parent), m_edition(edition < 0 ? Edition::current() : edition),
      m_transmitter(std::make_unique<SerialBoardTransmitter>())
{
}

PortManager::~PortManager() = default;

void PortManager::setTransmitter(std::unique_ptr<BoardTransmitter> transmitter)
{
    // A null transmitter is ignored and the current one stays, so transmit and sendExitFrame can
    // use the pointer unchecked.
    if (transmitter)
        m_transmitter = std::move(transmitter);
}

bool PortManager::isMini() const
{
    return m_edition == Edition::Mini;
}

void PortManager::transmit(const QByteArray& command)
{
    m_transmitter->transmit(command);
}

void PortManager::ledOn(int num)
{
    emit sendLedInfo(num, true);
}

void PortManager::ledOffLater(int num, int delayMs)
{
    runLater(delayMs, this, [this, num]() { emit sendLedInfo(num, false); });
}

// A positive time is taken as given. Otherwise the interpreter's pulse time applies, or 500 ms
// when there is no interpreter, with a negative result raised to 0.
int PortManager::resolvePulseTime(int time) const
{
    if (time > 0)
        return time;
    // A negative time would never fire and leave the port held; it gets the pulse time too.
    const AST* context = AST::instance();
    return qMax(0, context ? context->pulseTime() : DefaultPulseMs);
}

int PortManager::irLed(int port) const
{
    // Port 10 maps to indicator 25 on the full controller and 8 on the mini; port 13 to 28 and 11.
    return isMini() ? port - FirstIrPort + FirstMiniIrLed : port - FirstIrPort + FirstFullIrLed;
}

int PortManager::serialLed(int port) const
{
    // Serial ports 1 to 4 of the mini controller use the even indicators 0, 2, 4 and 6; on the
    // full one the port number is the indicator number.
    return isMini() ? (port - 1) * 2 : port;
}

int PortManager::busyLed() const
{
    return isMini() ? MiniBusyLed : FullBusyLed;
}

bool PortManager::portAction(int port, int action, int value, int time)
{
    const int irPorts = isMini() ? MiniIrPorts : FullIrPorts;
    if (port == RelayPort)
        return relayAction(action, value, time);
    if (port >= FirstIrPort && port < FirstIrPort + irPorts)
        return irAction(port, action, value, time);
    if (port == IoPort) {
        // An IO line out of range is ignored inside ioAction, so true here means only that the
        // port exists.
        ioAction(action, value, time);
        return true;
    }
    logWrongPort();
    return false;
}

bool PortManager::relayAction(int action, int relay, int time)
{
    // Off and On are recorded for relayState and send no board command. They are handled before
    // the edition check, so the mini controller accepts them too. Pulse and To leave the recorded
    // state untouched.
    if (action == Off || action == On) {
        m_relayStates.insert(relay, action);
        return true;
    }
    if (action != Pulse && action != To)
        return true;
    if (isMini()) {
        logWrongPort();
        return false;
    }
    if (relay < 1 || relay > RelayCount)
        return true;
    transmit(command({RelayCommand, relay, 1}));
    if (action == To) {
        m_relayToQueue.append(relay);
        return true;
    }
    // The relay is captured by value because the release runs from the event loop, after this call
    // has returned.
    runLater(resolvePulseTime(time), this, [this, relay]() { transmit(command({RelayCommand, relay, 0})); });
    return true;
}

bool PortManager::irAction(int port, int action, int value, int time)
{
    if (action < Off || action > To)
        return true;
    // The limit keeps the file code within a byte: 355 becomes 355 - 100 = 255, while 356 is
    // refused.
    if (value >= IrValueLimit) {
        log(ErrorLog, tr("Error: Too large IR number called."));
        return false;
    }
    if (value >= FirstFileIrValue)
        return irFileAction(port, action, value - FirstFileIrValue, time);
    irCodeByteAction(port, action, value, time);
    return true;
}

void PortManager::irCodeByteAction(int port, int action, int code, int time)
{
    // Code bytes do nothing on the mini controller, yet irAction still reports success, so no
    // refusal is logged.
    if (isMini())
        return;
    // The board counts IR outputs from 1, so port 10 is output 1.
    const int output = port - FirstIrPort + 1;
    const int led = irLed(port);
    ledOn(led);
    // Off and On mean the same for IR: the code is sent once, with no release to follow.
    if (action == Off || action == On) {
        transmit(command({IrCodeByteCommand, output, code}));
        ledOffLater(led, LedBlinkMs);
        return;
    }
    // The third byte says what follows: 0 for a code byte, 1 for record data from a file, as in
    // irRecordAction.
    transmit(command({IrHoldCommand, output, 0, code}));
    if (action == To) {
        m_irToQueue.append(output);
        return;
    }
    runLater(resolvePulseTime(time), this, [this, output, led]() {
        transmit(command({IrReleaseCommand, output}));
        // The delay of 0 still goes through the event loop, so the indicator changes after the
        // release command has been handed over.
        ledOffLater(led, 0);
    });
}

bool PortManager::irFileAction(int port, int action, int code, int time)
{
    // Without an ExecManager the path is empty.
    const QString path = ExecManager::instance() ? ExecManager::instance()->irFilePath(port) : QString();
    const bool opened =
        IrCodeFile::forEachMatch(path, code, [this, port, action, time](const QByteArray& data) {
            // The record step's result steers the reading: Off and On stop after one matching
            // record, Pulse and To go on to the next match.
            return irRecordAction(port, action, data, time);
        });
    if (!opened)
        log(WarningLog, tr("Warning: Failed to open IR file corresponding with port %1.").arg(port));
    return opened;
}

bool PortManager::irRecordAction(int port, int action, const QByteArray& data, int time)
{
    const int output = port - FirstIrPort + 1;
    const int led = irLed(port);
    ledOn(led);
    if (action == Off || action == On) {
        transmit(command({IrFileCodeCommand, output}) + data);
        ledOffLater(led, LedBlinkMs);
        return false;
    }
    transmit(command({IrHoldCommand, output, 1}) + data);
    if (action == To) {
        // Several matching records append the same output several times, and flushToQueues then
        // sends one release per entry.
        m_irToQueue.append(output);
        return true;
    }
    // A pulse schedules a release for its own record, so a code with three records gets three
    // releases.
    runLater(resolvePulseTime(time), this, [this, output, led]() {
        transmit(command({IrReleaseCommand, output}));
        ledOffLater(led, 0);
    });
    return true;
}

void PortManager::ioAction(int action, int io, int time)
{
    const int ioCount = isMini() ? MiniIoCount : FullIoCount;
    if (io < 1 || io > ioCount)
        return;
    switch (action) {
    case Off:
    case On:
        // The action doubles as the last byte: 0 for Off, 1 for On. Pulse and To below start with
        // the same command as On.
        transmit(command({IoCommand, io, 0, 0, action}));
        break;
    case Pulse:
        transmit(command({IoCommand, io, 0, 0, 1}));
        runLater(resolvePulseTime(time), this, [this, io]() { transmit(command({IoCommand, io, 0, 0, 0})); });
        break;
    case To:
        transmit(command({IoCommand, io, 0, 0, 1}));
        m_ioToQueue.append(io);
        break;
    default:
        break;
    }
}

bool PortManager::sendSerial(int port, const QByteArray& data)
{
    const int serialPorts = isMini() ? MiniSerialPorts : FullSerialPorts;
    if (port < 1 || port > serialPorts) {
        log(ErrorLog, tr("Error: Wrong serial port port number in send_string statement."));
        return false;
    }
    composeSerialSend(port, data);
    return true;
}

void PortManager::composeSerialSend(int port, const QByteArray& data)
{
    // A port's indicator is lit from its first send until 40 ms after its last; the busy one
    // while any port's is. Only changes go out, and each port has one timer at most: a
    // program sending thousands of strings a pass makes no more indicator traffic than one.
    if (m_serialIndicators.isEmpty())
        m_serialClock.start();
    // Entries are indexed by port - 1 and the vector only grows. The resize must come before the
    // reference below is taken, since it can move the entries.
    if (m_serialIndicators.size() < port)
        m_serialIndicators.resize(port);
    SerialIndicator& indicator = m_serialIndicators[port - 1];
    indicator.lastSendMs = m_serialClock.elapsed();
    if (!indicator.timer) {
        indicator.timer = new QTimer(this);
        indicator.timer->setSingleShot(true);
        indicator.timer->setTimerType(Qt::PreciseTimer);
        // The lambda keeps the port number, not the entry, because a later resize can move the
        // entries.
        connect(indicator.timer, &QTimer::timeout, this, [this, port] { serialSent(port); });
    }
    // A running timer means the port is already lit and counted. Later sends only update
    // lastSendMs and leave the timer alone; serialSent works out the remaining time.
    if (!indicator.timer->isActive()) {
        if (m_litSerialPorts++ == 0)
            ledOn(busyLed());
        ledOn(serialLed(port));
        indicator.timer->start(LedBlinkMs);
    }
    transmit(command({SerialCommand, port, 1}) + data);
}

void PortManager::serialSent(int port)
{
    SerialIndicator& indicator = m_serialIndicators[port - 1];
    // With sends at 0 and 30 ms the timer fires at 40 ms, finds 30 + 40 - 40 = 30 ms left, and the
    // indicator goes out at about 70 ms.
    const qint64 left = indicator.lastSendMs + LedBlinkMs - m_serialClock.elapsed();
    if (left > 0) {
        indicator.timer->start(int(left));
        return;
    }
    emit sendLedInfo(serialLed(port), false);
    // Balances the increment made when the port was lit, so the busy indicator goes out with the
    // last lit port.
    if (--m_litSerialPorts == 0)
        emit sendLedInfo(busyLed(), false);
}

void PortManager::queryPortStatus(int port, int num)
{
    if (port == RelayPort && !isMini()) {
        emit gotPortStatus(RelayPort, num, relayState(port, num));
        return;
    }
    if (port == IoPort) {
        // IO lines are answered with 0 directly; the board is not asked.
        emit gotPortStatus(IoPort, num, 0);
        return;
    }
    log(ErrorLog, tr("Error: Wrong port status queried."));
}

int PortManager::relayState(int port, int num) const
{
    if (port != RelayPort)
        return 0;
    // A relay without a recorded action counts as off.
    return m_relayStates.value(num, 0) != 0 ? 1 : 0;
}

void PortManager::queryIRCode(int num)
{
    transmit(command({IrQueryCommand, num}));
}

// Works through the three queues separately; an empty one sends nothing and leaves its indicators
// alone. Queues are cleared once their releases are out, so a second call does not repeat them.
void PortManager::flushToQueues()
{
    if (!m_relayToQueue.isEmpty()) {
        for (int relay : qAsConst(m_relayToQueue))
            transmit(command({RelayCommand, relay, 0}));
        m_relayToQueue.clear();
        for (int led = FirstRelayLed; led < FirstRelayLed + RelayCount; ++led)
            ledOffLater(led, LedBlinkMs);
    }
    if (!m_irToQueue.isEmpty()) {
        for (int output : qAsConst(m_irToQueue))
            transmit(command({IrReleaseCommand, output}));
        m_irToQueue.clear();
        const int irPorts = isMini() ? MiniIrPorts : FullIrPorts;
        // The indicators of all IR ports of this edition are switched off, not just those of the
        // queued outputs.
        for (int port = FirstIrPort; port < FirstIrPort + irPorts; ++port)
            ledOffLater(irLed(port), 0);
    }
    if (!m_ioToQueue.isEmpty()) {
        for (int io : qAsConst(m_ioToQueue))
            transmit(command({IoCommand, io, 0, 0, 0}));
        m_ioToQueue.clear();
    }
}

bool PortManager::sendExitFrame()
{
    // Counted before the transmission, so a request whose frame fails is included.
    ++m_exitFrameRequests;
    return m_transmitter->transmit(BoardTransmitter::shutdownFrame());
}

void PortManager::setupPort(int port, const QByteArray& data)
{
    // Lower case lets the parity letters below be compared directly, so "N" and "n" are the same.
    QString text = QString::fromUtf8(data).toLower();
    const QLatin1String setMode("set mode ");
    if (text.contains(setMode, Qt::CaseInsensitive)) {
        // The board keeps its port in data mode; the mode words are accepted and change nothing.
        return;
    }
    // The keyword is accepted in English and in the user's language; both forms are removed so
    // that the baud rate is left at the front.
    const QString setBaud = tr("set baud");
    const QLatin1String setBaudKeyword("set baud ");
    if (!text.contains(setBaudKeyword, Qt::CaseInsensitive) && !text.contains(setBaud, Qt::CaseInsensitive)) {
        log(ErrorLog, tr("Error: Unknown command \"%1\"").arg(text));
        return;
    }
    if (text.contains(QLatin1String("set baud"), Qt::CaseInsensitive))
        text.remove(setBaudKeyword, Qt::CaseInsensitive);
    if (text.contains(setBaud, Qt::CaseInsensitive))
        text.remove(setBaud, Qt::CaseInsensitive);

    bool rs232 = true;
    const struct
    {
        QString word;
        bool rs232;
    } protocols[] = {{QStringLiteral("485 enable"), false},
                     {QStringLiteral("485 disable"), true},
                     {tr("485 enable"), false},
                     {tr("485 disable"), true}};
    bool protocolSet = false;
    for (const auto& protocol : protocols) {
        // An empty string is contained in any text, so an empty translation would match here and
        // set the wrong protocol.
        if (!protocol.word.isEmpty() && text.contains(protocol.word, Qt::CaseInsensitive)) {
            rs232 = protocol.rs232;
            // The protocol words must go before the split: left in, "2 485 enable" would fail to
            // parse as stop bits and fall back to 1.
            text.remove(protocol.word, Qt::CaseInsensitive);
            protocolSet = true;
            break;
        }
    }
    if (!protocolSet)
        log(WarningLog, tr("Warning: Serial port protocol unset. Default to RS232."));

    // "set baud 9600,n,8,1 485 disable" is down to "9600,n,8,1 " here and gives four parts. Empty
    // parts are dropped, so "9600,,8,1" has three and is refused.
    const QStringList parts = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (parts.size() != 4) {
        log(ErrorLog, tr("Error: Wrong serial port setting command."));
        return;
    }
    bool ok = false;
    int baud = parts.at(0).trimmed().toInt(&ok, 10);
    // An unreadable baud rate is logged, but the command still goes out with 9600.
    if (!ok) {
        baud = 9600;
        log(ErrorLog, tr("Error: Wrong serial port baudrate setting."));
    }
    const QString parityText = parts.at(1).trimmed();
    int parity = 0;
    if (parityText == QLatin1String("o"))
        parity = 1;
    else if (parityText == QLatin1String("e"))
        parity = 2;
    else if (parityText != QLatin1String("n"))
        log(WarningLog, tr("Warning: Wrong serial port parity setting."));
    // The third part, at index 2, is required but not read. Stop bits other than 1 or 2, or
    // unreadable ones, become 1.
    int stopBits = parts.at(3).trimmed().toInt();
    if (stopBits != 1 && stopBits != 2)
        stopBits = 1;
    transmit(serialSettingsCommand(port, rs232, serialFormat(parity, stopBits), baud));
}

void PortManager::sendDeviceCommand(const QByteArray& data)
{
    if (data.isEmpty())
        return;
    QDataStream in(data);
    // Pins the stream format, so the layout read here does not change with the Qt version in use.
    in.setVersion(QDataStream::Qt_5_4);
    qint32 kind = 0;
    in >> kind;
    // The tens digit picks the port family; for relay, IR and IO the units digit picks switch or
    // send (1), pulse (2), and hold or release (3). Other kinds are ignored.
    switch (kind) {
    case 11:
        testSerialSend(in);
        break;
    case 21:
    case 22:
    case 23:
        testRelay(kind, in);
        break;
    case 31:
    case 32:
    case 33:
        testIr(kind, in);
        break;
    case 41:
    case 42:
    case 43:
        testIo(kind, in);
        break;
    default:
        break;
    }
}

void PortManager::testSerialSend(QDataStream& in)
{
    qint32 port = 0, mode = 0, baud = 0, dataBits = 0, parity = 0, stopBits = 0;
    QByteArray payload;
    in >> port >> mode >> baud >> dataBits >> parity >> stopBits >> payload;
    // A record that ends early leaves its missing numbers at 0 and its payload empty, which these
    // checks reject.
    const bool valid = port >= 1 && port <= FullSerialPorts && (mode == 1 || mode == 2) && baud >= 1000 &&
                       dataBits == 8 && parity >= 0 && parity <= 2 && (stopBits == 1 || stopBits == 2) &&
                       !payload.isEmpty();
    if (!valid)
        return;
    // The settings go first so that the payload is sent under them. Mode 1 selects RS232, mode 2
    // the 485 protocol.
    transmit(serialSettingsCommand(port, mode == 1, serialFormat(parity, stopBits), baud));
    log(PortTrafficLog,
        tr("send port command: port number is %1 and sended data is %2").arg(port).arg(renderData(payload)));
    sendSerial(port, payload);
}

void PortManager::testRelay(int kind, QDataStream& in)
{
    qint32 relay = 0;
    in >> relay;
    const bool inRange = relay >= 1 && relay <= RelayCount;
    if (kind == 21) {
        bool on = false;
        in >> on;
        if (on)
            log(OnLog, tr("On relay: %1").arg(relay));
        else
            log(OffLog, tr("Off relay: %1").arg(relay));
        if (inRange)
            portAction(RelayPort, on ? On : Off, relay, 0);
        return;
    }
    // For kind 22 this is the pulse time, with 0 meaning the program's own; for kind 23 it is 1 to
    // hold and anything else to release.
    qint32 last = 0;
    in >> last;
    if (!inRange)
        return;
    // A refused action logs its refusal only.
    if (kind == 22) {
        if (portAction(RelayPort, Pulse, relay, last))
            log(PulseLog, tr("Pulse relay: %1").arg(relay));
    } else if (last == 1) {
        if (portAction(RelayPort, To, relay, 0))
            log(ToLog, tr("To relay: %1").arg(relay));
    } else {
        // Releases everything held by "to" actions, including IR and IO outputs and those queued
        // by other callers, not just this relay.
        flushToQueues();
    }
}

void PortManager::testIr(int kind, QDataStream& in)
{
    qint32 time = 0, output = 0, code = 0, flag = 0;
    // The field order depends on the kind: a pulse time comes before the output, a hold flag after
    // the code.
    if (kind == 32)
        in >> time;
    in >> output >> code;
    if (kind == 33)
        in >> flag;
    // Checked against the full count; on the mini controller portAction refuses outputs 5 to 8 and
    // logs it.
    if (output < 1 || output > FullIrPorts)
        return;
    const int port = output + FirstIrPort - 1;
    if (kind == 31) {
        if (portAction(port, Off, code, 0))
            log(OffLog, tr("IR%1 output ir code %2").arg(output).arg(code));
    } else if (kind == 32) {
        if (portAction(port, Pulse, code, time))
            log(PulseLog, tr("IR%1 pulse ir code %2").arg(output).arg(code));
    } else if (flag == 1) {
        if (portAction(port, To, code, 0))
            log(ToLog, tr("IR%1 to ir code %2").arg(output).arg(code));
    } else {
        flushToQueues();
    }
}

void PortManager::testIo(int kind, QDataStream& in)
{
    qint32 io = 0;
    in >> io;
    if (kind == 41) {
        bool level = false;
        in >> level;
        if (level)
            log(OnLog, tr("IO %1 output low").arg(io));
        else
            log(OffLog, tr("IO %1 output high").arg(io));
        if (io >= 1 && io <= PortTestIoActionCount)
            portAction(IoPort, level ? On : Off, io, 0);
        return;
    }
    qint32 last = 0;
    in >> last;
    if (io < 1 || io > PortTestIoCount)
        return;
    // portAction returns true for the IO port in any case, so the log line does not wait for its
    // result.
    if (kind == 42) {
        log(PulseLog, tr("Pulse IO %1").arg(io));
        portAction(IoPort, Pulse, io, last);
    } else if (last == 1) {
        log(ToLog, tr("To IO %1").arg(io));
        portAction(IoPort, To, io, 0);
    } else {
        flushToQueues();
    }
}
