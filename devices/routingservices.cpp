// The runtime's answers to what a running program asks of the controller.
#include "routingservices.h"

#include "devicelink.h"
#include "devicemanager.h"
#include "panelquery.h"

#include "host/execmanager.h"
#include "host/settingmanager.h"

#include <QCoreApplication>

// The local static is constructed on the first call, once even if several threads arrive together,
// and lives until the process ends, so the pointer given to install() does not dangle while
// programs run.
void RoutingServices::installForProcess()
{
    static RoutingServices services;
    ControllerServices::install(&services);
}

int RoutingServices::systemNumber() const
{
    return SettingManager::instance()->systemNumber();
}

// The instance pointer is tested first because it can be null. Without a host the answer is false,
// the same as for a host that is not stopping.
bool RoutingServices::isStopping() const
{
    ExecManager* host = ExecManager::instance();
    return host && host->isStopping();
}

// endRuntime() is called on the class, so unlike isStopping() this method needs no host instance
// of its own. The Ending value is what marks the end as a reboot.
void RoutingServices::requestReboot()
{
    ExecManager::endRuntime(ExecManager::Ending::Reboot);
}

// The count goes to the settings; this method does not tell DeviceManager about it.
void RoutingServices::setVirtualChannelCount(int device, int count)
{
    SettingManager::instance()->setVirtualChannelCount(device, count);
}

void RoutingServices::setVirtualLevelCount(int device, int count)
{
    SettingManager::instance()->setVirtualLevelCount(device, count);
}

// The manager's pointer is used without a null test here and in the methods below, so the manager
// must exist before a program makes these calls. The log flag travels with the command; nothing is
// logged at this point.
void RoutingServices::sendDeviceCommand(const DeviceAddress& address, const QByteArray& data, bool log)
{
    DeviceManager::instance()->sendDeviceCommand(address, data, log);
}

void RoutingServices::sendString(const DeviceAddress& address, const QByteArray& data)
{
    DeviceManager::instance()->sendString(address, data);
}

void RoutingServices::setLevel(const DeviceAddress& address, int levelCode, int value)
{
    DeviceManager::instance()->setLevel(address, levelCode, value);
}

void RoutingServices::setLevels(const DeviceAddress& address, const QVector<qint64>& levelCodes,
                                const QVector<qint64>& values)
{
    DeviceManager::instance()->setLevels(address, levelCodes, values);
}

void RoutingServices::portAction(const DeviceAddress& address, int action, int value)
{
    DeviceManager::instance()->portAction(address, action, value);
}

// Takes the same arguments as portStatus() but is answered by DeviceManager, not by PanelQuery.
int RoutingServices::localChannelState(const DeviceAddress& address, int channel)
{
    return DeviceManager::instance()->localChannelState(address, channel);
}

void RoutingServices::setRangeButtonStatus(int deviceId, int channelCode, int status, int start, int end)
{
    DeviceManager::instance()->setRangeButtonStatus(deviceId, channelCode, status, start, end);
}

void RoutingServices::setListButtonStatus(int deviceId, int channelCode, int status,
                                          const std::vector<qint32>& buttons)
{
    DeviceManager::instance()->setListButtonStatus(deviceId, channelCode, status, buttons);
}

void RoutingServices::setRangeButtonStatusVals(int deviceId, const QVector<qint64>& channelCodes,
                                               const QVector<qint64>& statusVals, int start, int end)
{
    DeviceManager::instance()->setRangeButtonStatusVals(deviceId, channelCodes, statusVals, start, end);
}

// This and the queries down to pageProperty() return their answer directly, so the calling thread
// cannot go on before PanelQuery returns.
bool RoutingServices::portStatus(const DeviceAddress& address, int channel)
{
    return PanelQuery::portStatus(address, channel);
}

bool RoutingServices::buttonStatus(int deviceId, int channel)
{
    return PanelQuery::buttonStatus(deviceId, channel);
}

QByteArray RoutingServices::buttonText(int deviceId, qint64 channelCode, qint64 stateIndex)
{
    return PanelQuery::buttonText(deviceId, channelCode, stateIndex);
}

// The variant is returned as PanelQuery made it. No conversion takes place here, so the caller has
// to cope with the type it holds.
QVariant RoutingServices::buttonProperty(int deviceId, qint64 channelCode, const QByteArray& propertyName,
                                         bool textProperty)
{
    return PanelQuery::buttonProperty(deviceId, channelCode, propertyName, textProperty);
}

QVariant RoutingServices::buttonStateProperty(int deviceId, qint64 channelCode, qint64 stateIndex,
                                              const QByteArray& propertyName, bool textProperty)
{
    return PanelQuery::buttonStateProperty(deviceId, channelCode, stateIndex, propertyName, textProperty);
}

QVariant RoutingServices::pageProperty(int deviceId, const QByteArray& pageName,
                                       const QByteArray& propertyName, bool textProperty)
{
    return PanelQuery::pageProperty(deviceId, pageName, propertyName, textProperty);
}

// The change goes out as a signal of the manager's link object, and its receivers decide what
// happens. Directly connected ones run before this method returns, queued ones later in their own
// thread, and with none connected the change has no effect. A query made right after a set
// therefore cannot count on seeing the new value.
void RoutingServices::setButtonProperty(int deviceId, const QVector<qint64>& channelCodes,
                                        const QByteArray& propertyName, const QVariant& data)
{
    emit DeviceManager::instance()->link()->setButtonProperty(deviceId, channelCodes, propertyName, data);
}

void RoutingServices::setButtonStateProperty(int deviceId, const QVector<qint64>& channelCodes,
                                             const QByteArray& propertyName, int stateIndex,
                                             const QVariant& data)
{
    emit DeviceManager::instance()->link()->setButtonStateProperty(deviceId, channelCodes, propertyName,
                                                                   stateIndex, data);
}

void RoutingServices::setPageProperty(int deviceId, const QByteArray& pageName,
                                      const QByteArray& propertyName, const QVariant& data)
{
    emit DeviceManager::instance()->link()->setPageProperty(deviceId, pageName, propertyName, data);
}

void RoutingServices::setContainerProperty(int deviceId, const QVector<qint64>& channelCodes,
                                           const QByteArray& propertyName, const QByteArray& data)
{
    emit DeviceManager::instance()->link()->setContainerProperty(deviceId, channelCodes, propertyName, data);
}

// Emitting the signal hands nothing back here, so a result of the call, if there is one, has to
// reach the program by another way.
void RoutingServices::containerCall(int deviceId, const QVector<qint64>& channelCodes, const QByteArray& name,
                                    const QByteArray& data)
{
    emit DeviceManager::instance()->link()->containerCall(deviceId, channelCodes, name, data);
}

void RoutingServices::cancelToItems()
{
    DeviceManager::instance()->cancelToItems();
}

// The lists and the statement are handed on as pointers; nothing is copied or deleted here. A wait
// is cancelled through cancelWait() by name, so the name has to be passed on unchanged.
void RoutingServices::addWait(const QString& name, int ticks, const QList<BasicType*>& globals,
                              const QList<BasicType*>& locals, WaitStatement* wait)
{
    DeviceManager::instance()->addWait(name, ticks, globals, locals, wait);
}

void RoutingServices::cancelWait(const QString& name)
{
    DeviceManager::instance()->cancelWait(name);
}

void RoutingServices::cancelAllWaits()
{
    DeviceManager::instance()->cancelAllWaits();
}
