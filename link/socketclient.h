#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVector>

#include "devices/panelrequests.h"
#include "link/noticequeue.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// One accepted connection of the controller link, served in a thread of its own. Its peer is
// a touch panel, a PC tool or another controller: the connection asks it to register, watches
// that it stays alive, acknowledges its reliable packets and drops their repetitions, resends
// its own reliable packets until they are acknowledged, and hands every complete frame to the
// command dispatcher.
class SocketClient : public QObject
{
    Q_OBJECT
public:
    // In the connection's own thread: adopts the socket, registers with the NetworkManager and
    // sends the first registration request.
    explicit SocketClient(qintptr descriptor, QObject* parent = nullptr);
    ~SocketClient() override;

    // Written once by the connection thread when the peer registers; -1 until then.
    int clientType() const { return m_clientType.load(std::memory_order_acquire); }
    int deviceId() const { return m_deviceId.load(std::memory_order_acquire); }
    // This connection's place in the notices for monitoring tools.
    NoticeQueue::Reader* noticeReader() { return &m_noticeReader; }
    // Before the runtime ends: a monitoring peer is sent every notice it has not had yet, and
    // the call returns once the peer has taken them (its system acknowledged them, so that the
    // close that follows cannot drop them), or took none for a while, or the deadline passed.
    // False when the peer was given up so. The connection's thread.
    bool sendLastNotices(const QDeadlineTimer& deadline);
    // The device-routing side's requests for this connection's panel: the NetworkManager
    // emits them from the main thread on every connection of the device id, and they are
    // queued into this connection's thread.
    PanelRequests* panelRequests() const { return m_panelRequests; }
    // How idle the connection is, kept in `idleness` for the server to find the idlest of an
    // address (it outlives the connection): one whose peer never registered comes before any
    // that did, then the one whose peer sent nothing but keep-alives through the most 200 ms
    // ticks. Set as the connection starts; the connection's thread.
    void publishIdleness(std::atomic<int>* idleness);
    // Descriptors run short and this connection's address holds the most: it ends at once.
    // The connection's thread.
    void makeWay();

signals:
    void makeStaticIp(const QString& ip, const QString& netmask, const QString& gateway, const QString& dns,
                      const QString& mac);
    void makeDHCP(const QString& mac);
    void changeSystemNumber(int number);
    void portTest(const QByteArray& data);
    void notify(const QString& text);
    void appendLog(const QString& text);
    void close();
    void disconnected();
    void transferEnd(const QString& path, bool flag);

    void queryListenStatus(const QString& text);
    // A notice (kind byte, then UTF-8 text) for a monitoring peer; emitted by the notification
    // center from any thread, sent by the connection only when its peer is of type 2.
    void sendNotice(const QByteArray& notice);
    void getDeviceId(int id);
    void gotSendStringData(const QByteArray& text);
    void gotSendCommandData(const QByteArray& text);
    void gotQueryStateData(const QByteArray& text);
    void gotSetupData(const QByteArray& text);
    void cancelToItem();
    void gotPortTestData(const QByteArray& data);

public slots:
    // Command 46 with the bytes, when still connected.
    void gotListenStatus(const QByteArray& bytes);
    // Reliable command 63 with the bytes.
    void sendInternalMsg(const QByteArray& bytes);
    // A port status of this controller (system 0), as the internal message "query:...".
    void sendPortStatus(int sysNum, int port, int num, int status);
    // The program's saved button states for the registered panel (command 52), built in the
    // main thread where the program lives; nothing is sent for an empty blob.
    void sendSavedStates(const QByteArray& blob);

private:
    // Reads which packets are still held for resending.
    friend class TestSocketClient;

    // The connection (socketclient.cpp).
    void startTimers();
    void readSocket();
    // Whether the frame starting now, of `bytes` bytes, may be received: a large one only with
    // room for it in all input together, any other only while this connection may hand more to
    // the program (when it does not, the connection is held).
    bool admitFrame(qint64 bytes);
    bool takesProgramInput() const;
    void onSocketDisconnected();
    void onRegistrationTick();
    void onWatchdogTick();
    void onTick();
    void sendRegistrationRequest();
    // Writes the frame built in the writer buffer, sealed; false when nothing was written.
    bool writeBuiltFrame();
    bool sendFrame(quint8 command, const char* data, int length);
    bool sendFrame(quint8 command, const QByteArray& data)
    {
        return sendFrame(command, data.constData(), data.size());
    }
    // Sends a reliable packet and queues it for resending; its id, 0 when nothing was sent.
    quint32 sendReliable(quint8 command, const QByteArray& data);
    void acknowledge(const QByteArray& frame);
    void acknowledgementReceived(quint32 id);
    // False for a repetition of a packet the peer sent less than a second ago.
    bool recordPeerPacket(quint32 id);
    void takeBackPending(quint32 id);
    bool isPending(quint32 id) const;
    void collectResendBatch();
    // Closes a connection whose peer took none of the data waiting for it for longer than
    // the write-stall limit; true when it did.
    // A frame larger than a small one could not be had from the budget all connections share.
    void closeOverFrameBudget(qint64 bytes);
    bool closeIfWriteStalled();
    void flushSocket();
    bool servesDevice(int deviceId) const;
    // Raises a program error in the program's own thread; nothing without a program.
    static void raiseProgramError(const QString& text);
    // Runs `work` in the receiver's thread (the program's) as one hand-over of this
    // connection's input, of `bytes` bytes.
    void handToProgram(QObject* receiver, qint64 bytes, std::function<void()> work);
    // Counts the signal just emitted to the program's thread as one hand-over: it is taken
    // when the program's thread comes to a mark queued behind it.
    void countHandOver(qint64 bytes);

    // The dispatcher (commanddispatcher.cpp).
    void handleFrame(const QByteArray& frame, int length);
    void handleCommand(const QByteArray& frame, int length);
    void handleRegistration(const QByteArray& text);
    void handleButtonStatus(const char* text, int size);
    void handleButtonInput(quint8 command, const QByteArray& frame, int length);
    void handleControllerMessage(const QByteArray& frame, int length);
    void handleButtonTextReport(const QByteArray& text);
    void handlePropertyReport(const QByteArray& text);
    void handleStatePropertyReport(const QByteArray& text);
    void handlePagePropertyReport(const QByteArray& text);
    void handleTextCommand(const QByteArray& text);
    void setSystemNumberCommand(const QString& text);
    void rebootCommand();
    void dhcpCommand(const QString& text);
    void staticIpCommand(const QString& text);
    void irCommand(const QString& text);

    // File transfer (filetransfer.cpp), with this connection as its endpoint.
    void setUpTransfer();
    // Writes bytes of whole frames; false when nothing was written.
    bool writeBytes(const char* data, int size);

    // Port-test tools started by the peer (porttestrequests.cpp).
    void startPortTest(const QByteArray& request);
    // Command 53 with a serialised report, to a peer registered as a PC tool only.
    void sendPortTestData(const QByteArray& data);

    // The senders of the device-routing side's requests (clientrequests.cpp).
    void connectRequestSenders();
    void sendQueryButtonStatus(int deviceId, int channelCode);
    void sendQueryButtonText(int deviceId, int channelCode, int stateIndex);
    void sendQueryButtonProperty(int deviceId, int channelCode, const QByteArray& propertyName);
    void sendQueryPageProperty(int deviceId, const QByteArray& pageName, const QByteArray& propertyName);
    void sendQueryButtonStateProperty(int deviceId, int channelCode, int stateIndex,
                                      const QByteArray& propertyName);
    void sendSetButtonProperty(int deviceId, const QVector<qint64>& channelCodes,
                               const QByteArray& propertyName, const QVariant& data);
    void sendSetContainerProperty(int deviceId, const QVector<qint64>& channelCodes,
                                  const QByteArray& propertyName, const QByteArray& data);
    void sendContainerCall(int deviceId, const QVector<qint64>& channelCodes, const QByteArray& name,
                           const QByteArray& data);
    void sendSetButtonStateProperty(int deviceId, const QVector<qint64>& channelCodes,
                                    const QByteArray& propertyName, int stateIndex, const QVariant& data);
    void sendSetPageProperty(int deviceId, const QByteArray& pageName, const QByteArray& propertyName,
                             const QVariant& data);
    void sendLevelsRequest(int deviceId, const QVector<qint64>& levelCodes, const QVector<qint64>& levels);
    void sendLevelRequest(int deviceId, int levelCode, int level);
    void sendCommandRequest(int deviceId, const QByteArray& data);
    void sendRangeButtonStatus(int deviceId, int channelCode, int status, int start, int end);
    void sendRangeButtonStatusVals(int deviceId, const QVector<qint64>& channelCodes,
                                   const QVector<qint64>& statusVals);
    void sendListButtonStatus(int deviceId, int channelCode, int status, const std::vector<qint32>& buttons);
    void sendNoticeFrame(const QByteArray& notice);
    // Sends the notices this monitoring peer has not had yet, as far as it takes them.
    void drainNotices();
    // Writes a load of notice frames, past the socket's buffer when it is empty.
    void writeNotices(const QByteArray& bytes);
    void noteDroppedNotices(quint64 dropped);
    void reportDroppedNotices();
    void sendIRCode(int num, const QByteArray& data);
    // Panel texts above this length are refused with the program error; the frame around
    // them must stay within the panels' 4096-byte receive buffer.
    bool refuseLongText(const QByteArray& text, const char* error);

    struct Private;
    std::unique_ptr<Private> d;
    std::atomic<int> m_clientType{-1};
    std::atomic<int> m_deviceId{-1};
    NoticeQueue::Reader m_noticeReader;
    PanelRequests* const m_panelRequests = new PanelRequests(this);
};

// What one connection may hold for a slow or silent peer.
namespace SocketClientLimits {
// Unacknowledged reliable packets kept in fixed slots.
constexpr int ResendSlots = 100;
// Unacknowledged packets beyond the slots; past this the oldest of them is given up.
constexpr int OverflowBound = 4000;
// The peer's packet ids remembered for the duplicate filter; past this the oldest is forgotten.
constexpr int SeenIdBound = 2048;
// Bytes the socket may hold unwritten before the peer counts as gone.
constexpr qint64 WriteBacklogBound = 4 * 1024 * 1024;
// Milliseconds that data sent may wait without the peer taking any of it before the peer
// counts as gone: one that stops reading but keeps sending keep-alives would otherwise hold
// its connection, and what was sent to it, for as long as it likes.
constexpr qint64 WriteStallLimit = 10000;
// Bytes of notices a monitoring peer's connection holds unsent; the rest wait in the shared
// queue, which lets the oldest go for a peer that falls too far behind.
constexpr qint64 NoticeBacklogBound = 64 * 1024;
// Milliseconds between two log lines about one peer's dropped notices while it stays behind.
constexpr qint64 DroppedNoticesReportInterval = 10000;
// Bytes the socket buffers from the peer between two reads: what a held connection keeps in
// the runtime beside the system's own buffer, a thousand times over in a crowd.
constexpr qint64 ReadBufferBound = 16 * 1024;
// The longest text of a button-property, state-property, container-property or container-call
// request.
constexpr int PanelTextBound = 4076;
} // namespace SocketClientLimits
