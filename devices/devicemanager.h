#pragma once

#include "namedwaits.h"

#include "model/device.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPair>
#include <QVariant>
#include <QVector>

#include <vector>

class BasicType;
class DeviceLink;
class PortManager;
class QThread;
class WaitStatement;

// Data as the traffic lines of the log show it: printable data as it is, anything else as
// upper-case hexadecimal bytes ("41 0D").
QString dataToLogText(const QByteArray& data);

// Routes every device operation of the running program: the controller's own ports (device
// 5001), the program's own IP peers (device 0) and, through the controller link, registered
// panels and other controllers. Main thread only; work for the link leaves through the
// signals of link(), which the link connects to its own once it runs.
class DeviceManager : public QObject
{
    Q_OBJECT
public:
    // Made by the host's first call at start-up, in the main thread; destroyed at exit.
    static DeviceManager* instance();

    PortManager* portManager() const { return m_portManager; }
    DeviceLink* link() const { return m_link; }
    // The I/O board's shutdown frame (see PortManager::sendExitFrame).
    bool sendExitFrame();
    // Moves a worker without parent (the serial configuration line, which the runtime makes)
    // into the device manager's worker thread, started on first use; the worker is deleted
    // when the thread ends, with the device manager.
    void runInWorkerThread(QObject* worker);
    // Ends the worker thread and with it its workers; the host calls it on the way out, while
    // the application still exists. Safe to call twice.
    void stopWorkerThread();

    // Device operations of the program.
    void sendDeviceCommand(const DeviceAddress& address, const QByteArray& data, bool log);
    void sendString(const DeviceAddress& address, const QByteArray& data);
    void setLevel(const DeviceAddress& address, int levelCode, int value);
    void setLevels(const DeviceAddress& address, const QVector<qint64>& levelCodes,
                   const QVector<qint64>& values);
    // action: 0 off, 1 on, 2 pulse, 3 to; value: the channel.
    void portAction(const DeviceAddress& address, int action, int value);
    void queryDeviceState(const DeviceAddress& address, int channel);
    int localChannelState(const DeviceAddress& address, int channel);
    // The program released its held "to" items: the ports flush their "to" queues, and the
    // listened controllers are told to cancel theirs.
    void cancelToItems();

    // Named waits of the program, counted down every 100 ms (see NamedWaitTable).
    void addWait(const QString& name, int ticks, const QList<BasicType*>& globals,
                 const QList<BasicType*>& locals, WaitStatement* wait);
    void cancelWait(const QString& name);
    void cancelAllWaits();
    int pendingWaits() const { return m_waits.size(); }

    // Texts of other controllers and PC tools, from the link.
    int processQueryStateData(const QByteArray& text);
    int processSendCommandData(const QByteArray& text);
    int processSendStringData(const QByteArray& text);
    void processSetupData(const QByteArray& text);
    void processPortTestData(const QByteArray& data);

    // Button states for the panels registered with the device id: kept for a panel that comes
    // back (see ButtonStatusSaver), then emitted on link(). The other panel requests are
    // emitted on link() directly.
    void setRangeButtonStatus(int deviceId, int channelCode, int status, int start, int end);
    void setListButtonStatus(int deviceId, int channelCode, int status, const std::vector<qint32>& buttons);
    void setRangeButtonStatusVals(int deviceId, const QVector<qint64>& channelCodes,
                                  const QVector<qint64>& statusVals, int start, int end);

    Q_INVOKABLE void queryIRCode(int num);

signals:
    // Panel answers; the link emits them from its threads (receivers here get them queued),
    // or at once with an empty answer when no panel serves the device id.
    void gotButtonStatus(int deviceId, int channelCode, int status);
    void gotButtonText(int deviceId, int channelCode, int stateIndex, const QByteArray& text);
    void gotButtonProperty(int deviceId, int channelCode, const QByteArray& propertyName,
                           const QVariant& data);
    void gotPageProperty(int deviceId, const QByteArray& pageName, const QByteArray& propertyName,
                         const QVariant& data);
    void gotButtonStateProperty(int deviceId, int channelCode, int stateIndex, const QByteArray& propertyName,
                                const QVariant& data);
    void gotPortStatus(int sysNum, int port, int num, int status);
    void gotIRCode(int num, const QByteArray& data);

protected:
    // The named-wait tick.
    void timerEvent(QTimerEvent* event) override;

private:
    void sendToProgramPeer(const DeviceAddress& address, const QByteArray& data);
    DeviceManager();
    ~DeviceManager() override;

    // Passes a level the program sent back to it as a level event (see setLevel).
    void feedLevelBack(int device, int levelCode, int value);
    void logPortAction(const DeviceAddress& address, int action, int value, bool remote);

    NamedWaitTable m_waits;
    QThread* m_workerThread;
    PortManager* m_portManager;
    DeviceLink* m_link;
    // Per device and level code, the value last passed back to the program.
    bool m_feedingLevelBack = false;
};
