#include "httplistener.h"

#include "addressholdings.h"
#include "descriptorreserve.h"
#include "httpconnectionhandlerpool.h"
#include "httpsettings.h"
#include "peeraddress.h"

#include "model/threadhandover.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The listening socket, in the accepting thread, handing each connection to the pool.
class HttpAcceptor : public QTcpServer
{
public:
    HttpAcceptor(const HttpSettings& settings, HttpRequestHandler* requestHandler,
                 const std::atomic<bool>* stopping)
        : m_settings(settings), m_pool(settings, requestHandler, stopping, this),
          m_gate(QCoreApplication::translate("HttpListener", "The web server")),
          m_waiting(
              [this](qintptr descriptor, const QHostAddress& peer, int overdraft) {
                  return m_pool.handOver(descriptor, peer, [overdraft](bool) {
                      return DescriptorReserve::take(DescriptorReserve::PerThread,
                                                     DescriptorReserve::PerThread, overdraft);
                  });
              },
              [this](qintptr descriptor) {
                  m_gate.refused();
                  refuse(descriptor, false);
              },
              this)
    {
        m_gate.keepAccepting(static_cast<QTcpServer*>(this));
    }

    bool start()
    {
        const QHostAddress address =
            m_settings.host.isEmpty() ? QHostAddress(QHostAddress::Any) : QHostAddress(m_settings.host);
        if (listen(address, m_settings.port))
            return true;
        qDebug().noquote() << "HttpListener: cannot listen on port" << m_settings.port << ":"
                           << errorString();
        return false;
    }

    void startCleanup() { m_pool.startCleanup(); }

protected:
    void incomingConnection(qintptr socketDescriptor) override
    {
        // The connection's descriptor is taken whoever serves it, and a new handler's thread
        // takes one more: a thread that cannot get its descriptor ends the process.
        bool refusedForDescriptors = false;
        bool socketCounted = false;
        const auto admit = [&](bool newThread) {
            const bool taken = newThread ? DescriptorReserve::take(DescriptorReserve::PerThread,
                                                                   DescriptorReserve::PerThread)
                                         : DescriptorReserve::take(DescriptorReserve::PerSocket);
            if (!newThread)
                socketCounted = taken;
            refusedForDescriptors = !taken;
            return taken;
        };
        const QHostAddress peer = peerAddressOf(socketDescriptor);
        if (m_pool.handleConnection(socketDescriptor, peer, admit))
            return;
        // Short of descriptors: another connection may make way for this one, on this server or
        // another, and it waits for that.
        if (refusedForDescriptors && m_waiting.await(socketDescriptor, peer, socketCounted))
            return;
        if (refusedForDescriptors)
            m_gate.refused();
        else
            qDebug() << "HttpListener: too many connections";
        refuse(socketDescriptor, !refusedForDescriptors);
    }

private:
    // The 503 goes out, then the end of what the server sends; the client's bytes are read away
    // until it closes too (a close with unread bytes would reset the connection, and the reset
    // would take the answer with it), for a short while and a few connections at a time, when
    // `linger` allows: not when descriptors run short.
    void refuse(qintptr socketDescriptor, bool linger)
    {
        static const char busy[] =
            "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
        const int fd = int(socketDescriptor);
        ::send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(fd, SHUT_WR);
        if (!linger || m_lingering >= MaxLingering) {
            readAway(fd);
            ::close(fd);
            return;
        }
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(socketDescriptor, QAbstractSocket::ConnectedState,
                                         QIODevice::ReadOnly)) {
            delete socket;
            readAway(fd);
            ::close(fd);
            return;
        }
        ++m_lingering;
        connect(socket, &QObject::destroyed, this, [this] { --m_lingering; });
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->skip(socket->bytesAvailable()); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(LingerMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
    }

    static void readAway(int fd)
    {
        char buffer[4096];
        for (int i = 0; i < 16 && ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0; ++i) {
        }
    }

    // Refused connections kept open to read away what their clients send, and for how long.
    static constexpr int MaxLingering = 16;
    static constexpr int LingerMs = 2000;
    int m_lingering = 0;

private:
    HttpSettings m_settings;
    HttpConnectionHandlerPool m_pool;
    DescriptorGate m_gate;
    WaitingForRoom m_waiting;
};

} // namespace

HttpListener::HttpListener(const QSettings* settings, HttpRequestHandler* requestHandler, QObject* parent)
    : QObject(parent), m_requestHandler(requestHandler)
{
    const HttpSettings values = HttpSettings::read(*settings);
    auto* acceptor = new HttpAcceptor(values, requestHandler, &m_stopping);
    // Bound here, then handed to the accepting thread before it runs: its socket moves with
    // it, and its cleanup timer starts there.
    m_listening = acceptor->start();
    m_port = acceptor->serverPort();
    acceptor->moveToThread(&m_acceptThread);
    connect(&m_acceptThread, &QThread::started, acceptor, [acceptor] { acceptor->startCleanup(); });
    connect(&m_acceptThread, &QThread::finished, acceptor, &QObject::deleteLater);
    m_acceptThread.start();
}

HttpListener::~HttpListener()
{
    m_stopping.store(true);
    m_acceptThread.quit();
    m_acceptThread.wait();
    // Every connection thread has ended, joined by the accepting one: the request handler may go.
    takeOver(m_requestHandler);
}
