#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <atomic>
#include <memory>

// The connection to one listened controller, in a thread of its own: connects to its link
// port and keeps connecting, registers there as a controller, keeps the link alive, asks for
// the controller's system number, sends the program's texts for its devices as reliable
// packets and passes on what the controller reports.
class DeviceListenerWorker : public QObject
{
    Q_OBJECT
public:
    // registration: the text after command 31, "3:100:<name>:<version>".
    explicit DeviceListenerWorker(const QByteArray& registration);
    ~DeviceListenerWorker() override;

    // Any thread.
    bool isConnected() const { return m_connected.load(std::memory_order_acquire); }
    // Where the reports go, in the program's thread: what this worker handed over is counted
    // until that thread comes to a mark queued behind it. Set before the worker starts.
    void setProgramSide(QObject* receiver) { m_programSide = receiver; }

signals:
    void gotPortData(const QByteArray& data);
    void gotSysNumber(int number);
    void gotStringEvent(long port, long sysNum, const QByteArray& content);
    void gotButtonEvent(long sysNum, long type, long channel);

public slots:
    void start();
    // Queued from the façade before its first connectTarget.
    void setTarget(const QString& address);
    void connectTarget();
    void sendString(int deviceId, int port, int systemNum, const QByteArray& data);
    void sendCommand(int deviceId, int port, int systemNum, const QByteArray& data);
    void setupPort(int deviceId, int port, int systemNum, int channel, int status);
    void queryDeviceState(int deviceId, int port, int systemNum, int channel);
    void cancelToItem();

private:
    void onConnected();
    void onDisconnected();
    void onKeepAliveTick();
    void onResendTick();
    void readSocket();
    void handleFrame(const QByteArray& frame, int length);
    void handleText(const QByteArray& text);
    void handleStringText(const QByteArray& rest);
    void handleIoText(const QByteArray& rest);
    // Writes a reliable text packet and keeps it for resending until it is acknowledged.
    void sendText(const QByteArray& text);
    void queuePacket(quint32 id, const char* frame, int size);
    void acknowledgementReceived(quint32 id);
    void emptyResendQueue();
    void writeBuiltFrame();
    // Counts the report just emitted as one hand-over of `bytes`.
    void countHandOver(qint64 bytes);

    struct Private;
    std::unique_ptr<Private> d;
    std::atomic<bool> m_connected{false};
    QObject* m_programSide = nullptr;
};
