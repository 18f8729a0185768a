#pragma once

#include "host/unacknowledged.h"
#include "link/filetransfer.h"
#include "link/linkframe.h"
#include "link/linkframebuffer.h"
#include "link/linkframeparser.h"
#include "link/pendingpackets.h"
#include "link/socketclient.h"
#include "model/inputshare.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>

#include <array>
#include <atomic>
#include <deque>
#include <utility>
#include <vector>

class PortTestTcpClient;
class PortTestTcpServer;
class PortTestUdpClient;
class PortTestUdpServer;
class QTcpSocket;
class QTimer;

// The ids of the peer's recent reliable packets, in arrival order, in a ring: duplicates arrive
// within a second, so a short window is enough. The ring starts small and grows up to its
// bound only for a peer that sends that many packets within the window; most connections
// never need more than a few entries.
class SeenPacketIds
{
public:
    bool contains(quint32 id) const;
    // Forgets the ids recorded before `expiredBefore`, then records the id (forgetting the
    // oldest one when the ring is full).
    void record(quint32 id, qint64 now, qint64 expiredBefore);
    void clear() { m_count = 0; }
    int size() const { return m_count; }

private:
    struct Entry
    {
        quint32 id;
        qint64 time;
    };
    // Makes room for one more entry, up to the bound, keeping the arrival order.
    void grow();

    std::vector<Entry> m_entries;
    int m_first = 0;
    int m_count = 0;
};

struct SocketClient::Private
{
    Private() : parser(LinkFrame::TcpPayloadBound), writer(4096)
    {
        // Resend batches hold at most 31 frames; most are short.
        resendBatch.reserve(4096);
    }

    QTcpSocket* socket = nullptr;
    // The peer as the connection was taken in; known also for one reset before that.
    QHostAddress peer;
    bool connected = false;
    QTimer* registrationTimer = nullptr;
    QTimer* watchdogTimer = nullptr;
    QTimer* tickTimer = nullptr;
    int idleCount = 0;
    int unconnectedTicks = 0;
    // A frame other than a keep-alive came since the last tick, and the ticks that went without
    // one; published for the server as the connection's idleness (SocketClient::publishIdleness).
    bool heardSinceTick = false;
    int quietTicks = 0;
    std::atomic<int>* idleness = nullptr;

    PacketIdCounter packetIds;
    PendingPackets pending;
    // The send and seen clocks: one monotonic clock serves both.
    QElapsedTimer clock;
    // The last single-level packet per level code, so a newer level replaces an unacknowledged
    // older one instead of both being resent.
    std::vector<std::pair<quint32, int>> levelPairs;
    SeenPacketIds seenIds;

    LinkFrameParser parser;
    char readBuffer[LinkFrame::ReadChunkSize];
    // What this connection handed to the program's thread that it has not taken yet: past its
    // bound the socket is not read, and the peer is held back by its window.
    std::shared_ptr<InputShare> input;
    // The peer's address as the program's input turns tell addresses apart: a crowd of
    // connections from one address weighs there as one.
    QByteArray inputAddress;
    // What a read brought that the parser did not take: a large frame waits for room in the
    // program's input, and these bytes with it.
    QByteArray unfed;
    // A large frame being received holds its room until it is over.
    InputTicket largeFrame;
    LinkFrameBuffer writer;
    QByteArray resendBatch;

    // Bytes handed to the system so far, how many of them the peer had taken at the last
    // tick, and the clock time at which data waiting for the peer last drained or moved on.
    qint64 bytesHandedOver = 0;
    qint64 bytesTakenAtTick = 0;
    qint64 lastWriteProgress = 0;

    // Set while the peer is a monitoring tool that takes the notices.
    bool takesNotices = false;
    QByteArray noticeBatch;
    // Notices the shared queue let go before this peer took them, since the last report, and
    // when the first of them went.
    quint64 noticesDropped = 0;
    qint64 noticesDroppedSince = 0;

    // Made with the connection; its state is 0 while frames are commands.
    FileTransfer* transfer = nullptr;

    // At most one port-test tool of each kind, children of the connection.
    PortTestTcpClient* tcpClientTest = nullptr;
    PortTestTcpServer* tcpServerTest = nullptr;
    PortTestUdpClient* udpClientTest = nullptr;
    PortTestUdpServer* udpServerTest = nullptr;
};
