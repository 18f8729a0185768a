// The emulator link: front indicators out to the emulator, its stop request in.

#include "link/daemonworker.h"

#include "devices/devicemanager.h"
#include "devices/portmanager.h"
#include "link/linkframe.h"
#include "model/threadhandover.h"

#include <QLocalSocket>
#include <QTimer>

#include <utility>

#ifdef Q_OS_LINUX
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

constexpr int ReconnectMs = 1000;
constexpr int ReadChunk = 100;

// Whether the process at the other end of the local socket runs as this user. A server of
// another user that took the name must neither learn the indicators nor stop the runtime.
bool peerIsSameUser(const QLocalSocket* socket)
{
#ifdef Q_OS_LINUX
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::getuid();
#else
    Q_UNUSED(socket)
    return true;
#endif
}

} // namespace

DaemonWorker::DaemonWorker(QObject* parent, const QString& serverName)
    : QObject(parent), m_serverName(serverName), m_timer(new QTimer(this)), m_socket(new QLocalSocket(this)),
      m_writer(100),
      m_parser(LargestPayload, [this](const QByteArray& frame, int length) { handleFrame(frame, length); })
{
    connect(m_socket, &QLocalSocket::connected, this, &DaemonWorker::onConnected);
    // An emulator that closes is looked for again at once, one of another user a second later.
    connect(m_socket, &QLocalSocket::disconnected, this, [this] {
        m_held.clear();
        if (m_peerChecked)
            connectToEmulator();
        m_peerChecked = false;
    });
    connect(m_socket, &QLocalSocket::readyRead, this, &DaemonWorker::readSocket);
    connect(m_socket, &QLocalSocket::bytesWritten, this, &DaemonWorker::sendHeld);
    connect(DeviceManager::instance()->portManager(), &PortManager::sendLedInfo, this,
            &DaemonWorker::onLedInfo);
    m_timer->setInterval(ReconnectMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (m_socket->state() == QLocalSocket::UnconnectedState)
            connectToEmulator();
    });
    // The socket and the timer start in the thread the worker is about to be moved into.
    QMetaObject::invokeMethod(this, handedOver([this] {
                                  connectToEmulator();
                                  m_timer->start();
                              }),
                              Qt::QueuedConnection);
}

DaemonWorker::~DaemonWorker()
{
    m_timer->stop();
}

void DaemonWorker::connectToEmulator()
{
    m_socket->abort();
    m_socket->connectToServer(m_serverName, QIODevice::ReadWrite);
}

void DaemonWorker::onConnected()
{
    m_peerChecked = peerIsSameUser(m_socket);
    if (!m_peerChecked)
        m_socket->abort();
}

void DaemonWorker::onLedInfo(int num, bool open)
{
    sendLed(num, open);
}

void DaemonWorker::sendLed(int num, bool open)
{
    // Changes while no emulator listens are dropped: it shows only what it saw happen.
    if (!m_peerChecked || m_socket->state() != QLocalSocket::ConnectedState)
        return;
    if (!m_held.isEmpty() || m_socket->bytesToWrite() > MaxUnsent) {
        m_held.insert(num & 0xFF, open);
        return;
    }
    writeLed(num, open);
}

void DaemonWorker::sendHeld()
{
    if (m_held.isEmpty() || m_socket->bytesToWrite() > MaxUnsent)
        return;
    const QMap<int, bool> held = std::exchange(m_held, {});
    for (auto it = held.cbegin(); it != held.cend(); ++it)
        writeLed(it.key(), it.value());
}

void DaemonWorker::writeLed(int num, bool open)
{
    if (!m_writer.setLength(3))
        return;
    char* payload = m_writer.payload();
    payload[0] = char(Indicator);
    payload[1] = char(num & 0xFF);
    payload[2] = char(open ? 1 : 0);
    m_writer.seal();
    m_socket->write(m_writer.frameData(), m_writer.frameSize());
    m_socket->flush();
}

void DaemonWorker::readSocket()
{
    char chunk[ReadChunk];
    qint64 count;
    if (!m_peerChecked)
        return;
    while ((count = m_socket->read(chunk, sizeof chunk)) > 0)
        m_parser.feed(chunk, int(count));
}

void DaemonWorker::handleFrame(const QByteArray& frame, int length)
{
    if (!LinkFrame::sumMatches(frame, length))
        return;
    if (quint8(frame.at(0)) == Stop)
        emit shouldQuit();
}
