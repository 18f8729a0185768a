/*
 * Decides where each device operation goes: to the controller's own ports through PortManager, to
 * the program's network peers for strings to device 0, or out as a signal of DeviceLink. The
 * choice rests mainly on the address's system number and then on its device. Texts arriving from
 * the link are split into an address and a rest, checked against the own system number, and then
 * run through the same methods or straight to the ports. Levels are also played back to the
 * running program, and button states are saved before they are emitted. A 100 ms timer drives the
 * named waits, and one worker thread serves the objects moved into it.
 */
#include "devicemanager.h"

#include "devicelink.h"
#include "portmanager.h"
#include "programpeers.h"

#include "host/execmanager.h"
#include "host/notificationcenter.h"
#include "host/settingmanager.h"
#include "host/translationcache.h"
#include "interpreter/ast.h"
#include "interpreter/networkpeers.h"
#include "model/buttonstatussaver.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QThread>

#include <algorithm>

namespace {

enum LogKind : int { Port = 6, Command = 7, Level = 8, Pulse = 9, On = 10, Off = 11, To = 12 };

constexpr int RelayPort = 9;
// The IR ports are numbered from 1 in the log: port 10 is IR1 and port 17 is IR8.
constexpr int FirstIrPort = 10;
constexpr int LastIrPort = 17;
constexpr int IoPort = 18;

// QT_TRANSLATE_NOOP only marks a text for extraction; translated() looks it up at use. Both must
// name the same context, or the translation is not found.
const char* const LocalCommandText = QT_TRANSLATE_NOOP(
    "DeviceManager", "send device command: device id is %1, port number is %2 and sended data is %3");
const char* const LocalStringText =
    QT_TRANSLATE_NOOP("DeviceManager", "send port command: port number is %1 and sended data is %2");
const char* const SocketStringText =
    QT_TRANSLATE_NOOP("DeviceManager", "send socket command: port number is %1 and sended data is %2");
const char* const NoUdpSenderText = QT_TRANSLATE_NOOP(
    "DeviceManager", "send socket command: nothing sent on port %1, as no datagram has come to it yet");
const char* const LevelText = QT_TRANSLATE_NOOP(
    "DeviceManager", "set level value: device ID is %1, level code is %2 and level value is %3");
// remotePrefix() fills %1 to %3 with device, port and system, which leaves %4 for the data.
const char* const RemoteCommandText = QT_TRANSLATE_NOOP("DeviceManager", "[%1:%2:%3]send device command: %4");
const char* const RemoteStringText = QT_TRANSLATE_NOOP("DeviceManager", "[%1:%2:%3]send port command: %4");

// Looked up once per language: a handler may send thousands of strings in a row.
QString translated(const char* text)
{
    return cachedTranslation("DeviceManager", text);
}

void writeLog(int kind, const QString& text)
{
    NotificationCenter::instance()->notify(kind, text.toUtf8());
}

} // namespace

// Printable data as it is, anything else as hexadecimal bytes ("41 0D").
QString dataToLogText(const QByteArray& data)
{
    // A single byte outside 32 to 126 turns the whole text into hexadecimal. Empty data passes the
    // test and gives an empty text.
    const bool printable =
        std::all_of(data.cbegin(), data.cend(), [](char c) { return uchar(c) >= 32 && uchar(c) <= 126; });
    if (printable)
        return QString::fromLatin1(data);
    return QString::fromLatin1(data.toHex(' ').toUpper());
}

namespace {

// System 0 counts as this controller whatever its own number is, so programs can leave the system
// out.
bool isLocal(const DeviceAddress& address)
{
    return address.system == 0 || address.system == SettingManager::instance()->systemNumber();
}

QString remotePrefix(const char* text, const DeviceAddress& address)
{
    // arg() replaces the lowest-numbered place left, so the order device, port, system is fixed
    // and the caller's next arg() fills %4.
    return translated(text).arg(address.device).arg(address.port).arg(address.system);
}

// The log line of a port action on the controller's own ports; the remote form names the
// controller's address first.
struct ActionText
{
    int kind;
    // %1 is the channel, except in IrTexts, where %1 is the IR number and %2 the channel.
    const char* local;
    const char* remote;
};

// Indexed by action 0..3: off, on, pulse, to.
const ActionText RelayTexts[] = {
    {Off, QT_TRANSLATE_NOOP("DeviceManager", "Off relay: %1"),
     QT_TRANSLATE_NOOP("DeviceManager", "[%1:%2:%3]Off relay: %4")},
    {On, QT_TRANSLATE_NOOP("DeviceManager", "On relay: %1"),
     QT_TRANSLATE_NOOP("DeviceManager", "[%1:%2:%3]On relay: %4")},
    {Pulse, QT_TRANSLATE_NOOP("DeviceManager", "Pulse relay: %1"),
     QT_TRANSLATE_NOOP("DeviceManager", "[%1:%2:%3]Pulse relay: %4")},
    {To, QT_TRANSLATE_NOOP("DeviceManager", "To relay: %1"),
     QT_TRANSLATE_NOOP("DeviceManager", "[%1:%2:%3]To relay: %4")},
};

// A channel switched on is logged as low and one switched off as high.
const ActionText IoTexts[] = {
    {Off, QT_TRANSLATE_NOOP("DeviceManager", "IO %1 output high"),
     QT_TRANSLATE_NOOP("DeviceManager", "[%1:%2:%3]IO %4 output high")},
    {On, QT_TRANSLATE_NOOP("DeviceManager", "IO %1 output low"),
     QT_TRANSLATE_NOOP("DeviceManager", "[%1:%2:%3]IO %4 output low")},
    {Pulse, QT_TRANSLATE_NOOP("DeviceManager", "Pulse IO %1"),
     QT_TRANSLATE_NOOP("DeviceManager", "[%1:%2:%3]Pulse IO %4")},
    {To, QT_TRANSLATE_NOOP("DeviceManager", "To IO %1"),
     QT_TRANSLATE_NOOP("DeviceManager", "[%1:%2:%3]To IO %4")},
};

// These texts have one place more than the other tables; logPortAction() recognises this table by
// its address and fills that place first.
const ActionText IrTexts[] = {
    {Off, QT_TRANSLATE_NOOP("DeviceManager", "IR%1 output ir code %2"),
     QT_TRANSLATE_NOOP("DeviceManager", "[%1:%2:%3]IR%4 output ir code %5")},
    {On, QT_TRANSLATE_NOOP("DeviceManager", "IR%1 output ir code %2"),
     QT_TRANSLATE_NOOP("DeviceManager", "[%1:%2:%3]IR%4 output ir code %5")},
    {Pulse, QT_TRANSLATE_NOOP("DeviceManager", "IR%1 pulse ir code %2"),
     QT_TRANSLATE_NOOP("DeviceManager", "[%1:%2:%3]IR%4 pulse ir code %5")},
    {To, QT_TRANSLATE_NOOP("DeviceManager", "IR%1 to ir code %2"),
     QT_TRANSLATE_NOOP("DeviceManager", "[%1:%2:%3]IR%4 to ir code %5")},
};

// A link text "device:port:system:rest" split at its first three ':'; false when one is missing.
struct LinkText
{
    DeviceAddress address;
    // All that follows the third colon, further colons included; it can be empty.
    QByteArray rest;
};

bool splitLinkText(const QByteArray& text, LinkText& out)
{
    // A failed search hands -1 down to the next ones, so testing the third position covers all
    // three.
    const int first = text.indexOf(':');
    const int second = first < 0 ? -1 : text.indexOf(':', first + 1);
    const int third = second < 0 ? -1 : text.indexOf(':', second + 1);
    if (third < 0)
        return false;
    // "5001:1:2:a:b" has its colons at 4, 6 and 8, which gives device 5001, port 1, system 2 and
    // the rest "a:b". A field that is no number becomes 0 and is not refused.
    out.address.device = text.left(first).toInt();
    out.address.port = text.mid(first + 1, second - first - 1).toInt();
    out.address.system = text.mid(second + 1, third - second - 1).toInt();
    out.rest = text.mid(third + 1);
    return true;
}

// Stricter than isLocal(): system 0 in a text from the link does not stand for this controller.
bool isForThisController(const DeviceAddress& address)
{
    return address.system == SettingManager::instance()->systemNumber();
}

// Null while there is no AST; the callers then skip the saving but still emit to the link.
ButtonStatusSaver* savedStates(int deviceId)
{
    AST* ast = AST::instance();
    return ast ? ast->buttonStatusSaver(deviceId) : nullptr;
}

} // namespace

DeviceManager* DeviceManager::instance()
{
    // Built at the first call, whose thread the object and its timer then belong to; the timer
    // needs an event loop in that thread.
    static DeviceManager manager;
    return &manager;
}

DeviceManager::DeviceManager()
    : m_workerThread(new QThread(this)), m_portManager(new PortManager(this)), m_link(new DeviceLink(this))
{
    m_workerThread->setObjectName(QStringLiteral("device worker"));
    // The tick of the named waits. It runs for the object's whole life, and a precise timer keeps
    // small errors from adding up over a long wait.
    startTimer(100, Qt::PreciseTimer);
    // PortManager's signal carries no system, so the status goes out under system 0, which
    // isLocal() takes for this controller.
    connect(m_portManager, &PortManager::gotPortStatus, this,
            [this](int port, int num, int status) { emit gotPortStatus(0, port, num, status); });
    connect(m_portManager, &PortManager::gotIRCode, this, &DeviceManager::gotIRCode);
}

DeviceManager::~DeviceManager()
{
    // The thread is a child that the base class deletes, and a QThread must not be destroyed while
    // it runs.
    stopWorkerThread();
}

void DeviceManager::stopWorkerThread()
{
    // On a thread that is not running, quit() does nothing and wait() returns at once, so a
    // repeated call is harmless. Otherwise the caller blocks until the worker's current work
    // returns to its event loop.
    m_workerThread->quit();
    m_workerThread->wait();
}

void DeviceManager::runInWorkerThread(QObject* worker)
{
    // Qt refuses to move an object that has a parent, and lets it be moved only from the thread it
    // lives in.
    worker->moveToThread(m_workerThread);
    // Qt still carries out deferred deletions when a thread finishes, so the worker is deleted
    // although its event loop has stopped.
    connect(m_workerThread, &QThread::finished, worker, &QObject::deleteLater);
    if (!m_workerThread->isRunning())
        m_workerThread->start(QThread::InheritPriority);
}

void DeviceManager::addWait(const QString& name, int ticks, const QList<BasicType*>& globals,
                            const QList<BasicType*>& locals, WaitStatement* wait)
{
    m_waits.add(name, ticks, globals, locals, wait);
}

void DeviceManager::cancelWait(const QString& name)
{
    m_waits.cancel(name);
}

void DeviceManager::cancelAllWaits()
{
    m_waits.cancelAll();
}

void DeviceManager::timerEvent(QTimerEvent*)
{
    // The event needs no check, as the constructor starts the only timer. Ticks missed while the
    // thread is busy are not made up, so waits then last longer.
    m_waits.tick();
}

bool DeviceManager::sendExitFrame()
{
    return m_portManager->sendExitFrame();
}

void DeviceManager::sendDeviceCommand(const DeviceAddress& address, const QByteArray& data, bool log)
{
    // Empty data is dropped before routing, so it leaves no log line either.
    if (data.isEmpty())
        return;
    // A command to another controller is logged whatever `log` says; the flag governs only the
    // local line.
    if (!isLocal(address)) {
        writeLog(Port, remotePrefix(RemoteCommandText, address).arg(dataToLogText(data)));
        emit m_link->sendListenCommand(address.device, address.port, address.system, data);
        return;
    }
    if (log) {
        // The data goes in last: a "%1" inside it would be taken for a place by any later arg().
        writeLog(Command,
                 translated(LocalCommandText).arg(address.device).arg(address.port).arg(dataToLogText(data)));
    }
    // For the controller's own device a command sets up the port; for other local devices it goes
    // to the panels.
    if (address.device == DeviceRange::Controller) {
        m_portManager->setupPort(address.port, data);
        return;
    }
    if (ExecManager::instance())
        emit m_link->sendCommand(address.device, data);
}

void DeviceManager::sendString(const DeviceAddress& address, const QByteArray& data)
{
    // Tested before the system, so a string to device 0 of another controller is not sent over the
    // link; sendToProgramPeer() drops it.
    if (address.device == 0) {
        sendToProgramPeer(address, data);
        return;
    }
    if (!isLocal(address)) {
        writeLog(Port, remotePrefix(RemoteStringText, address).arg(dataToLogText(data)));
        emit m_link->sendListenString(address.device, address.port, address.system, data);
        return;
    }
    // A send the port refuses logs its refusal, not a send.
    if (address.device == DeviceRange::Controller && !m_portManager->sendSerial(address.port, data))
        return;
    writeLog(Port, translated(LocalStringText).arg(address.port).arg(dataToLogText(data)));
}

// Device 0 on this controller stands for the program's own IP, UDP and WebSocket peers, found by
// the device's port. Without a peer nothing is sent and nothing is logged. A UDP server socket
// answers the peer that last sent to it; before any did, the log says that nothing was sent.
void DeviceManager::sendToProgramPeer(const DeviceAddress& address, const QByteArray& data)
{
    AST* ast = AST::instance();
    if (!ast || !isLocal(address))
        return;
    QObject* peer = ast->networkPeers()->socketForPort(address.port);
    if (!peer)
        return;
    if (!ProgramPeers::sendToPeer(peer, address.port, data)) {
        writeLog(Port, translated(NoUdpSenderText).arg(address.port));
        return;
    }
    writeLog(Port, translated(SocketStringText).arg(address.port).arg(dataToLogText(data)));
}

void DeviceManager::setLevel(const DeviceAddress& address, int levelCode, int value)
{
    if (!isLocal(address))
        return;
    writeLog(Level, translated(LevelText).arg(address.device).arg(levelCode).arg(value));
    // Emitted before the program's handler runs, so levels which that handler sends follow this
    // one on the link.
    emit m_link->sendLevel(address.device, levelCode, value);
    feedLevelBack(address.device, levelCode, value);
}

void DeviceManager::setLevels(const DeviceAddress& address, const QVector<qint64>& levelCodes,
                              const QVector<qint64>& values)
{
    // A single pair goes out as sendLevel instead of as lists of one.
    if (levelCodes.size() == 1 && values.size() == 1) {
        setLevel(address, int(levelCodes.first()), int(values.first()));
        return;
    }
    if (!isLocal(address))
        return;
    emit m_link->sendLevels(address.device, levelCodes, values);
    for (int i = 0; i < levelCodes.size(); ++i) {
        const qint64 code = levelCodes.at(i);
        // A code without a value counts as 0: codes 1, 2, 3 with values 50, 60 are logged and fed
        // back as 50, 60, 0, while the signal carries both lists unchanged.
        const qint64 value = values.value(i, 0);
        writeLog(Level, translated(LevelText).arg(address.device).arg(code).arg(value));
        feedLevelBack(address.device, int(code), int(value));
    }
}

// The program hears its own levels as level events, once per change: a value equal to the
// one the device's level code last carried into the program (from the program or from the
// panel) is not passed again, which also ends the round trip of a CREATE_LEVEL link
// (variable -> level -> variable). A level handler that itself sends levels is not fed back
// again while it runs, so it cannot recurse.
void DeviceManager::feedLevelBack(int device, int levelCode, int value)
{
    if (m_feedingLevelBack)
        return;
    AST* ast = AST::instance();
    if (!ast)
        return;
    // Compared only when lastLevel() returns true; otherwise a first level of 0 would look
    // unchanged and be swallowed.
    int last = 0;
    if (ast->buttonStatusSaver(quint16(device))->lastLevel(levelCode, &last) && last == value)
        return;
    // Restores the flag on every way out of the scope; left set, it would stop all later feedback.
    QScopedValueRollback<bool> guard(m_feedingLevelBack, true);
    ast->handleLevel(device, levelCode, value);
}

void DeviceManager::portAction(const DeviceAddress& address, int action, int value)
{
    const bool remote = !isLocal(address);
    if (!remote) {
        // A refused action has logged why; its own line would claim it was done.
        if (!m_portManager->portAction(address.port, action, value, 0))
            return;
    } else {
        // The signal takes the channel before the status, so value and action change places here.
        emit m_link->setupPort(address.device, address.port, address.system, value, action);
    }
    if (address.device == DeviceRange::Controller)
        logPortAction(address, action, value, remote);
}

void DeviceManager::logPortAction(const DeviceAddress& address, int action, int value, bool remote)
{
    // The action indexes the tables below, and processSetupData() passes on any number it reads.
    if (action < 0 || action > 3)
        return;
    const int port = address.port;
    const ActionText* texts = nullptr;
    if (port == RelayPort)
        texts = RelayTexts;
    else if (port == IoPort)
        texts = IoTexts;
    else if (port >= FirstIrPort && port <= LastIrPort)
        texts = IrTexts;
    // Ports outside 9 to 18 have no texts and get no line.
    if (!texts)
        return;
    const ActionText& text = texts[action];
    QString line = remote ? remotePrefix(text.remote, address) : translated(text.local);
    // Switching on channel 5 of port 12 gives 12 - 10 + 1 = 3 and the line "IR3 output ir code 5".
    // The IR number must go in before the channel, as arg() fills the lowest place first.
    if (texts == IrTexts)
        line = line.arg(port - FirstIrPort + 1);
    writeLog(text.kind, line.arg(value));
}

void DeviceManager::queryDeviceState(const DeviceAddress& address, int channel)
{
    // Returns no state: port states reach the receivers through gotPortStatus.
    if (isLocal(address))
        m_portManager->queryPortStatus(address.port, channel);
    else
        emit m_link->queryDeviceState(address.device, address.port, address.system, channel);
}

int DeviceManager::localChannelState(const DeviceAddress& address, int channel)
{
    // This 0 says nothing about the other controller's channel; queryDeviceState() is the way to
    // ask for that.
    if (!isLocal(address))
        return 0;
    return m_portManager->relayState(address.port, channel);
}

void DeviceManager::cancelToItems()
{
    m_portManager->flushToQueues();
    emit m_link->cancelToItem();
}

// Returns -1 when the text has fewer than three colons and 0 otherwise, even when it names another
// system and is ignored. The two methods below answer alike.
int DeviceManager::processQueryStateData(const QByteArray& text)
{
    LinkText fields;
    if (!splitLinkText(text, fields))
        return -1;
    if (isForThisController(fields.address))
        m_portManager->queryPortStatus(fields.address.port, fields.rest.toInt());
    return 0;
}

int DeviceManager::processSendCommandData(const QByteArray& text)
{
    LinkText fields;
    if (!splitLinkText(text, fields))
        return -1;
    // The address carries the own system number here, so the command takes the local path and is
    // not sent out to other controllers again.
    if (isForThisController(fields.address))
        sendDeviceCommand(fields.address, fields.rest, true);
    return 0;
}

int DeviceManager::processSendStringData(const QByteArray& text)
{
    LinkText fields;
    if (!splitLinkText(text, fields))
        return -1;
    // The rest stays raw bytes, colons included. A text for device 0 reaches the program's network
    // peers this way.
    if (isForThisController(fields.address))
        sendString(fields.address, fields.rest);
    return 0;
}

void DeviceManager::processSetupData(const QByteArray& text)
{
    // All five fields must be digits; unlike the texts above, a malformed one is dropped without
    // an answer. It is compiled once, on first use.
    static const QRegularExpression pattern(QStringLiteral("^([0-9]+):([0-9]+):([0-9]+):([0-9]+):([0-9]+)$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(text));
    if (!match.hasMatch())
        return;
    const DeviceAddress address(match.captured(1).toInt(), match.captured(2).toInt(),
                                match.captured(3).toInt());
    // The text ends in channel and action, the reverse of portAction()'s order: "5001:9:1:3:2" on
    // system 1 pulses relay 3.
    if (isForThisController(address))
        portAction(address, match.captured(5).toInt(), match.captured(4).toInt());
}

void DeviceManager::processPortTestData(const QByteArray& data)
{
    m_portManager->sendDeviceCommand(data);
}

void DeviceManager::setRangeButtonStatus(int deviceId, int channelCode, int status, int start, int end)
{
    // Saved before the emit and whether or not a panel is connected, so that one coming back can
    // be given the state.
    if (ButtonStatusSaver* saver = savedStates(deviceId))
        saver->setStatus(channelCode, status, start, end);
    emit m_link->setRangeButtonStatus(deviceId, channelCode, status, start, end);
}

void DeviceManager::setListButtonStatus(int deviceId, int channelCode, int status,
                                        const std::vector<qint32>& buttons)
{
    if (ButtonStatusSaver* saver = savedStates(deviceId))
        saver->setButtonsStatus(channelCode, status, QVector<int>(buttons.cbegin(), buttons.cend()));
    emit m_link->setListButtonStatus(deviceId, channelCode, status, buttons);
}

void DeviceManager::setRangeButtonStatusVals(int deviceId, const QVector<qint64>& channelCodes,
                                             const QVector<qint64>& statusVals, int start, int end)
{
    if (ButtonStatusSaver* saver = savedStates(deviceId)) {
        // Each code is saved with its own status over the same range of buttons; a code beyond the
        // end of statusVals is saved as 0.
        for (int i = 0; i < channelCodes.size(); ++i)
            saver->setStatus(int(channelCodes.at(i)), int(statusVals.value(i, 0)), start, end);
    }
    emit m_link->setRangeButtonStatusVals(deviceId, channelCodes, statusVals);
}

void DeviceManager::queryIRCode(int num)
{
    // Returns nothing; codes reach the receivers through gotIRCode, which the constructor relays
    // from PortManager.
    m_portManager->queryIRCode(num);
}
