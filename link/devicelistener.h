#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

class DeviceListenerWorker;
class QThread;

// One listened controller, as the link server sees it: the program's texts for the
// controller's devices go out through the signals, and the controller's string events and the
// button edges of its I/O port come back as events of the program. The connection itself is a
// worker in a thread of its own; this façade lives in the link server's thread.
class DeviceListener : public QObject
{
    Q_OBJECT
public:
    explicit DeviceListener(QObject* parent = nullptr);
    // Ends the worker's thread and with it the worker.
    ~DeviceListener() override;

    // Once, before the first connectTarget.
    void setTarget(const QString& address);
    // Whether the address, parsed, is this listener's target (IPv4 mapped into IPv6 counts as
    // IPv4, letter case does not matter).
    bool isTarget(const QString& address) const;
    bool isConnected() const;

signals:
    void gotPortData(const QByteArray& data);
    void gotSysNumber(int number);
    void connectTarget();
    void sendString(int deviceId, int port, int systemNum, const QByteArray& data);
    void sendCommand(int deviceId, int port, int systemNum, const QByteArray& data);
    void setupPort(int deviceId, int port, int systemNum, int channel, int status);
    void queryDeviceState(int deviceId, int port, int systemNum, int channel);
    void cancelToItem();

public slots:
    void processStringEvent(long port, long sysNum, const QByteArray& content);
    void processButtonEvent(long sysNum, long type, long channel);

private:
    QThread* m_thread;
    DeviceListenerWorker* m_worker;
    QHostAddress m_target;
};
