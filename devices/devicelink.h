#pragma once

#include <QByteArray>
#include <QObject>
#include <QVariant>
#include <QVector>

#include <vector>

// What device routing hands to the controller link: requests for the panels registered with a
// device id, and the work for listened controllers. Routing only emits; the link, once it
// runs, connects these signals to its own fan-out. Before that they reach nobody, as nothing
// can be sent without a link.
class DeviceLink : public QObject
{
    Q_OBJECT
public:
    explicit DeviceLink(QObject* parent = nullptr) : QObject(parent) {}

signals:
    // Panel requests, by device id.
    void queryButtonStatus(int deviceId, int channelCode);
    void queryButtonText(int deviceId, int channelCode, int stateIndex);
    void queryButtonProperty(int deviceId, int channelCode, const QByteArray& propertyName);
    void queryButtonStateProperty(int deviceId, int channelCode, int stateIndex,
                                  const QByteArray& propertyName);
    void queryPageProperty(int deviceId, const QByteArray& pageName, const QByteArray& propertyName);
    void setButtonProperty(int deviceId, const QVector<qint64>& channelCodes, const QByteArray& propertyName,
                           const QVariant& data);
    void setButtonStateProperty(int deviceId, const QVector<qint64>& channelCodes,
                                const QByteArray& propertyName, int stateIndex, const QVariant& data);
    void setContainerProperty(int deviceId, const QVector<qint64>& channelCodes,
                              const QByteArray& propertyName, const QByteArray& data);
    void containerCall(int deviceId, const QVector<qint64>& channelCodes, const QByteArray& name,
                       const QByteArray& data);
    void setPageProperty(int deviceId, const QByteArray& pageName, const QByteArray& propertyName,
                         const QVariant& data);
    void setRangeButtonStatus(int deviceId, int channelCode, int status, int start, int end);
    void setListButtonStatus(int deviceId, int channelCode, int status, const std::vector<qint32>& buttons);
    void setRangeButtonStatusVals(int deviceId, const QVector<qint64>& channelCodes,
                                  const QVector<qint64>& statusVals);
    void sendLevel(int deviceId, int levelCode, int level);
    void sendLevels(int deviceId, const QVector<qint64>& levelCodes, const QVector<qint64>& levels);
    void sendCommand(int deviceId, const QByteArray& data);

    // Towards the listened controllers.
    void sendListenString(int deviceId, int port, int systemNum, const QByteArray& data);
    void sendListenCommand(int deviceId, int port, int systemNum, const QByteArray& data);
    void setupPort(int deviceId, int port, int systemNum, int channel, int status);
    void queryDeviceState(int deviceId, int port, int systemNum, int channel);
    void cancelToItem();
};
