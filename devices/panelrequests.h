#pragma once

#include <QByteArray>
#include <QObject>
#include <QVariant>
#include <QVector>

#include <vector>

// The requests for the panels registered with a device id, declared once for every hop they
// take: device routing emits them on its DeviceLink, the link fans each out to the connections
// of its device id (the first argument of every one) by emitting the same signal on each
// connection's own PanelRequests, and the connection turns it into a frame in its thread.
// Connections between the hops name the same member, so their types are checked by the
// compiler.
class PanelRequests : public QObject
{
    Q_OBJECT
public:
    explicit PanelRequests(QObject* parent = nullptr) : QObject(parent) {}

signals:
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
};
