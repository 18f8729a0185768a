#pragma once

#include "model/device.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVector>

#include <vector>

class BasicType;
class WaitStatement;

// What a running program asks of the controller around it: the own system number, whether the
// host is stopping the program, and every device operation (ports, panels, levels, other
// controllers). The language core declares it and calls only this; the runtime installs the
// real services at start-up. Until then, and in the compiler, the quiet set answers: system
// number 1, never stopping, and nothing reaches any device.
class ControllerServices
{
public:
    virtual ~ControllerServices();

    // The installed services, or the quiet set; never null.
    static ControllerServices* current();
    // The caller keeps ownership; null brings the quiet set back. Installed once at start-up,
    // before any thread of the runtime reads it.
    static void install(ControllerServices* services);

    // This controller's system number, read afresh at every comparison (a device address with
    // system 0 stands for it).
    virtual int systemNumber() const;
    // True once the host stops the program: loops end silently.
    virtual bool isStopping() const;
    // The program asks for this controller to reboot: the host stops the program, keeps the
    // request and leaves its event loop once control returns there.
    virtual void requestReboot();
    // Counts a program records per device number; a later count replaces an earlier one.
    virtual void setVirtualChannelCount(int device, int count);
    virtual void setVirtualLevelCount(int device, int count);

    // Device operations of the program (see the device routing for their meaning).
    virtual void sendDeviceCommand(const DeviceAddress& address, const QByteArray& data, bool log);
    virtual void sendString(const DeviceAddress& address, const QByteArray& data);
    virtual void setLevel(const DeviceAddress& address, int levelCode, int value);
    virtual void setLevels(const DeviceAddress& address, const QVector<qint64>& levelCodes,
                           const QVector<qint64>& values);
    // action: 0 off, 1 on, 2 pulse, 3 to; value: the channel.
    virtual void portAction(const DeviceAddress& address, int action, int value);
    // The stored state of a channel of this controller's own ports; 0 for anything else.
    virtual int localChannelState(const DeviceAddress& address, int channel);

    // Channel states reported to panels.
    virtual void setRangeButtonStatus(int deviceId, int channelCode, int status, int start, int end);
    virtual void setListButtonStatus(int deviceId, int channelCode, int status,
                                     const std::vector<qint32>& buttons);
    virtual void setRangeButtonStatusVals(int deviceId, const QVector<qint64>& channelCodes,
                                          const QVector<qint64>& statusVals, int start, int end);

    // Queries that wait for their answer (a panel's button, a port of this or another
    // controller); false when nobody answers.
    virtual bool portStatus(const DeviceAddress& address, int channel);
    virtual bool buttonStatus(int deviceId, int channel);

    // A panel's button texts and properties, asked as buttonStatus asks and given up the same
    // way: the empty answer is an empty text, and for a property an empty QByteArray when
    // textProperty, else qlonglong 0.
    virtual QByteArray buttonText(int deviceId, qint64 channelCode, qint64 stateIndex);
    virtual QVariant buttonProperty(int deviceId, qint64 channelCode, const QByteArray& propertyName,
                                    bool textProperty);
    virtual QVariant buttonStateProperty(int deviceId, qint64 channelCode, qint64 stateIndex,
                                         const QByteArray& propertyName, bool textProperty);
    virtual QVariant pageProperty(int deviceId, const QByteArray& pageName, const QByteArray& propertyName,
                                  bool textProperty);
    // Property values and container calls for a panel; sent once, nothing comes back.
    virtual void setButtonProperty(int deviceId, const QVector<qint64>& channelCodes,
                                   const QByteArray& propertyName, const QVariant& data);
    virtual void setButtonStateProperty(int deviceId, const QVector<qint64>& channelCodes,
                                        const QByteArray& propertyName, int stateIndex, const QVariant& data);
    virtual void setPageProperty(int deviceId, const QByteArray& pageName, const QByteArray& propertyName,
                                 const QVariant& data);
    virtual void setContainerProperty(int deviceId, const QVector<qint64>& channelCodes,
                                      const QByteArray& propertyName, const QByteArray& data);
    virtual void containerCall(int deviceId, const QVector<qint64>& channelCodes, const QByteArray& name,
                               const QByteArray& data);

    // The program's held "to" items were released: the ports flush their "to" queues and the
    // listened controllers are told to cancel theirs.
    virtual void cancelToItems();

    // Named waits. The scheduler takes the captured values in every case (the quiet set deletes
    // them) and runs the body, which stays the program's, once the ticks have run out.
    virtual void addWait(const QString& name, int ticks, const QList<BasicType*>& globals,
                         const QList<BasicType*>& locals, WaitStatement* wait);
    virtual void cancelWait(const QString& name);
    virtual void cancelAllWaits();
};
