// The quiet set of the program's network peers and where the real ones' factory is installed.
#include "networkpeers.h"

#include <QStringList>

#include <atomic>

namespace {
// Atomic, so that one thread can read the pointer while another installs it; it stays null until
// setFactory() runs.
std::atomic<NetworkPeers::Factory> g_factory{nullptr};
} // namespace

bool NetworkPeers::isNumericAddress(const QString&) const
{
    return false;
}

int NetworkPeers::openIpClient(int, const QString&, int, int, int)
{
    // The result is 0 although no client exists; socketForPort() still gives null for the port.
    return 0;
}

int NetworkPeers::openIpServer(int, int, int)
{
    // A negative code rather than 0, because 0 is Opened and the caller would take the server for
    // a listening one.
    return ListenFailed;
}

int NetworkPeers::openWebSocketServer(int, int, const QByteArray&)
{
    return ListenFailed;
}

int NetworkPeers::openWebSocketClient(int, const QString&)
{
    return 0;
}

// No open here keeps a peer, so closing has nothing to undo and accepts any port, even repeatedly.
void NetworkPeers::closeIpClient(int) {}
void NetworkPeers::closeIpServer(int) {}
void NetworkPeers::closeWebSocketServer(int) {}
void NetworkPeers::closeWebSocketClient(int) {}

QObject* NetworkPeers::socketForPort(int) const
{
    return nullptr;
}

void NetworkPeers::clear() {}

QList<quint32> NetworkPeers::ipv4Addresses() const
{
    return {};
}

QStringList NetworkPeers::hardwareAddresses() const
{
    return {};
}

void NetworkPeers::sendWakeOnLan(const QByteArray&, const QString&, quint16) {}
void NetworkPeers::tcpSend(const QByteArray&, quint16, const QByteArray&) {}
void NetworkPeers::udpSend(const QByteArray&, quint16, const QByteArray&) {}
void NetworkPeers::endSends() {}

void NetworkPeers::setFactory(Factory factory)
{
    // Only the pointer is replaced: the last call wins, and peers already made are not touched.
    g_factory.store(factory);
}

NetworkPeers::Factory NetworkPeers::factory()
{
    return g_factory.load();
}
