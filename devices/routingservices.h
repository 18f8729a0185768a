/*
 * Implements the ControllerServices interface so that code calling it need not know the settings,
 * the host or the device classes. Each override hands its call on at once, and the class declares
 * no fields, so the state a call changes lives in the objects it reaches. Queries answer by return
 * value, while property changes leave as signals of the device manager's link and return nothing.
 * installForProcess() has to run before a program's calls can arrive here.
 */
#pragma once

#include "interpreter/controllerservices.h"

// The controller services of the runtime: the system number from the settings, the stopping
// flag of the program host, device operations through DeviceManager and the waiting queries
// through PanelQuery. The runtime installs one at start-up; so do tests whose programs must
// reach device routing.
class RoutingServices : public ControllerServices
{
public:
    // Installs a process-wide instance (once; later calls change nothing).
    static void installForProcess();

    int systemNumber() const override;
    // False also while there is no ExecManager instance.
    bool isStopping() const override;
    void requestReboot() override;
    void setVirtualChannelCount(int device, int count) override;
    void setVirtualLevelCount(int device, int count) override;

    void sendDeviceCommand(const DeviceAddress& address, const QByteArray& data, bool log) override;
    void sendString(const DeviceAddress& address, const QByteArray& data) override;
    void setLevel(const DeviceAddress& address, int levelCode, int value) override;
    // Codes and values are two separate lists, handed on in the order given and without comparing
    // their lengths.
    void setLevels(const DeviceAddress& address, const QVector<qint64>& levelCodes,
                   const QVector<qint64>& values) override;
    void portAction(const DeviceAddress& address, int action, int value) override;
    int localChannelState(const DeviceAddress& address, int channel) override;

    void setRangeButtonStatus(int deviceId, int channelCode, int status, int start, int end) override;
    void setListButtonStatus(int deviceId, int channelCode, int status,
                             const std::vector<qint32>& buttons) override;
    // One range from start to end serves the whole call, while the codes and statuses come as
    // lists.
    void setRangeButtonStatusVals(int deviceId, const QVector<qint64>& channelCodes,
                                  const QVector<qint64>& statusVals, int start, int end) override;

    bool portStatus(const DeviceAddress& address, int channel) override;
    bool buttonStatus(int deviceId, int channel) override;

    QByteArray buttonText(int deviceId, qint64 channelCode, qint64 stateIndex) override;
    QVariant buttonProperty(int deviceId, qint64 channelCode, const QByteArray& propertyName,
                            bool textProperty) override;
    // The state index stands before the property name here but after it in
    // setButtonStateProperty().
    QVariant buttonStateProperty(int deviceId, qint64 channelCode, qint64 stateIndex,
                                 const QByteArray& propertyName, bool textProperty) override;
    QVariant pageProperty(int deviceId, const QByteArray& pageName, const QByteArray& propertyName,
                          bool textProperty) override;
    // One call carries a list of channel codes, whereas buttonProperty() asks about a single one.
    void setButtonProperty(int deviceId, const QVector<qint64>& channelCodes, const QByteArray& propertyName,
                           const QVariant& data) override;
    void setButtonStateProperty(int deviceId, const QVector<qint64>& channelCodes,
                                const QByteArray& propertyName, int stateIndex,
                                const QVariant& data) override;
    void setPageProperty(int deviceId, const QByteArray& pageName, const QByteArray& propertyName,
                         const QVariant& data) override;
    // The data is plain bytes, not a QVariant as in the button and page setters.
    void setContainerProperty(int deviceId, const QVector<qint64>& channelCodes,
                              const QByteArray& propertyName, const QByteArray& data) override;
    void containerCall(int deviceId, const QVector<qint64>& channelCodes, const QByteArray& name,
                       const QByteArray& data) override;

    void cancelToItems() override;

    // The lists hold pointers, so copying a list does not copy the values it refers to.
    void addWait(const QString& name, int ticks, const QList<BasicType*>& globals,
                 const QList<BasicType*>& locals, WaitStatement* wait) override;
    void cancelWait(const QString& name) override;
    void cancelAllWaits() override;
};
