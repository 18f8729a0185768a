#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include "host/settingmanager.h"
#include "link/noticequeue.h"

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

class CustomEvent;
class DeviceListener;
class QThread;
class SocketClient;
class SocketManager;

// The runtime's one entry point to the controller link. It owns the link server thread (the
// TCP server on 6139 runs there), keeps the registry of live connections, each served in a
// thread of its own, and carries what crosses between those threads and the main thread: the
// program events of devices that come and go, settings changes ordered over the link, and the
// requests of the device-routing side, fanned out to the connections of their device id.
class NetworkManager : public QObject
{
    Q_OBJECT
public:
    // Made by the first call, which must come from the main thread.
    static NetworkManager* instance();
    // The instance if one was made, without making it (shutdown and notices during exit).
    static NetworkManager* existingInstance();
    // Quits and joins the link server thread and with it every connection thread. Nothing
    // posts to the program afterwards. Safe to call twice; the destructor calls it too.
    static void shutdown();

    ~NetworkManager() override;

    // Runs `visit` for every live connection with the registry locked, so none can go away
    // meanwhile. `visit` may only read the connection's atomics and queue work into it.
    void forEachClient(const std::function<void(SocketClient*)>& visit) const;
    // The same for the connections whose peer registered `deviceId`.
    void forEachClientOf(int deviceId, const std::function<void(SocketClient*)>& visit) const;
    // The connection's thread, from the client's constructor.
    void addClient(SocketClient* client);
    // The connection's thread, when its peer registered: `record` stores the type and device
    // id the peer gave, with the registry locked, so that the connection is filed under its
    // new id before anyone sees that id. A monitoring PC tool (type 2) gets the notices from
    // then on, and true is returned.
    bool noteRegistration(SocketClient* client, const std::function<void()>& record);
    // The notices for the monitoring tools; each takes its own in its connection's thread.
    NoticeQueue& notices() { return m_notices; }
    // Takes a connection out of the registry before it is destroyed; again is harmless.
    void forgetClient(SocketClient* client);

    // The most entries the listen list keeps, and so the most controllers listened to: each
    // costs a thread and a connection here and at the peer, and the list comes back at every
    // start. A longer list, from a tool or from a store written before the bound, keeps its
    // first addresses; the rest is refused with a log line and not stored, as are texts that
    // are no address (hostAddressFromText) and another spelling of an address taken.
    static constexpr int MaxListenAddresses = 64;

    // The listened controllers' addresses, copied under the registry's lock (any thread).
    QStringList listenAddresses() const;
    // Replaces the listened controllers; repeated addresses count once. Returns the list taken.
    QStringList setListenAddresses(const QStringList& addresses);
    // Stores the listened controllers in the settings; one not stored is said in the log.
    void storeListenAddresses();
    // For each text that is an address (hostAddressFromText): 1 when a listener for it exists
    // and is connected, else 0.
    QMap<QString, int> listenStatus(const QStringList& addresses) const;
    // The "listenstatus:" map in its stream form.
    static QByteArray serializeListenStatus(const QMap<QString, int>& status);

    // The program's event hook: every event record is shown here before its handlers run.
    void forwardEvent(const CustomEvent* event);

    // The TCP port the server listens on (6139 unless a test chose another before the first
    // instance() call; 0 lets the system pick one, read back with serverPort()).
    static void setServerPort(quint16 port);
    // Whether the first instance() call starts the TCP server (it does unless told otherwise
    // before). Off for a process that only serves connections it made itself, such as the
    // dispatcher's fuzzing harness: nothing is bound and serverPort() is 0.
    static void setServerEnabled(bool enabled);
    quint16 serverPort() const;

signals:
    void removeClient(int deviceId);
    void startMonitor();

public slots:
    // Towards listened controllers.
    void sendListenString(int deviceId, int port, int systemNum, const QByteArray& data);
    void sendListenCommand(int deviceId, int port, int systemNum, const QByteArray& data);
    void setupPort(int deviceId, int port, int systemNum, int channel, int status);
    void queryDeviceState(int deviceId, int port, int systemNum, int channel);
    void cancelToItem();

    // Settings ordered over the link or the serial console.
    void makeStaticIp(const QString& ip, const QString& netmask, const QString& gateway, const QString& dns,
                      const QString& mac);
    void makeDHCP(const QString& mac);
    void changeSystemNumber(int number);
    void setMacAddress(const QString& mac);
    void portTest(const QByteArray& data);

private:
    NetworkManager();

    void stop();
    // Every monitoring tool is sent what the notices still hold, before the connections close;
    // returns once all have it or the wait's bound has passed.
    void sendLastNotices();
    // Device routing's panel requests, fanned out to the connections of their device id.
    void connectRequestFanOut();
    void connectDeviceRouting();
    bool withClient(const QPointer<SocketClient>& client,
                    const std::function<void(SocketClient*)>& visit) const;
    void registeredDevice(const QPointer<SocketClient>& client, int deviceId);
    void answerListenStatus(const QPointer<SocketClient>& client, const QString& text);
    // The addresses of the list, each once, cut at MaxListenAddresses; a log line for the rest
    // and one for the texts that are no address.
    static QStringList boundedListenList(const QStringList& addresses);
    void dispatchDeviceEvent(int type, int deviceId);
    using ClientIndex = std::unordered_map<SocketClient*, int>;
    using DeviceIndex = std::unordered_map<int, std::vector<SocketClient*>>;
    // With m_clientsMutex held. A connection's own device entry is made, and an emptied one
    // freed, by the caller outside the lock (`spare`): in a storm every connection is a new
    // thread whose first allocations wait for the C library's arenas, and it would hold the
    // registry meanwhile.
    void fileUnder(SocketClient* client, int deviceId, DeviceIndex::node_type& spare);
    void unfile(SocketClient* client, int deviceId, DeviceIndex::node_type& spare);
    void rebootForSettings();
    // Reboots for an order's settings once they are stored; says what was not stored.
    // `taken` is the notice that says the order was taken, sent only once it is stored.
    void rebootForSettings(const SettingManager::OrderOutcome& outcome, const QString& mac,
                           const QString& taken);
    // A MAC an order carries that is no MAC, said in the log and the tools' notice.
    static void sayMacRefusal(const QString& mac);
    static void sayMacNotStored(const QString& mac, const QString& error);
    // What listened controllers report.
    void listenedSystemNumber(int number);
    void listenedPortData(const QByteArray& text);

    QThread* m_serverThread = nullptr;
    SocketManager* m_socketManager = nullptr;
    // Read before the server moves to its thread; 0 when it could not listen.
    quint16 m_listeningPort = 0;
    // A standard lock rather than QMutex: thread checkers see it. Adding and forgetting a
    // connection costs the same with ten or a thousand of them. Readers go first: while a
    // storm of connections registers, each taking the lock to file itself, the main thread's
    // requests wait only for the one filing at that moment, not behind the whole queue.
    mutable std::shared_mutex m_clientsMutex;
    // Each connection with the device id it is filed under in m_byDevice.
    ClientIndex m_clients;
    // The program's requests go to the connections of one device. Found without a walk
    // through every connection: with a thousand panels in, that walk for every level and
    // channel the program set was most of the main thread's work.
    DeviceIndex m_byDevice;
    // One hand-over per notice, however many tools take it.
    NoticeQueue m_notices;
    QStringList m_listenAddresses;
    // Main thread only.
    std::vector<QPointer<DeviceListener>> m_listeners;
    // Set while a cancel asked for by another controller runs: it is not passed back on.
    bool m_cancellingForPeer = false;
};
