#include "httplistener.h"

#include "descriptorreserve.h"
#include "httpconnectionhandlerpool.h"
#include "httpsettings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// The listening socket, in the accepting thread, handing each connection to the pool.
class HttpAcceptor : public QTcpServer
{
public:
    HttpAcceptor(const HttpSettings& settings, HttpRequestHandler* requestHandler,
                 const std::atomic<bool>* stopping)
        : m_settings(settings), m_pool(settings, requestHandler, stopping, this),
          m_gate(QCoreApplication::translate("HttpListener", "The web server"))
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
        // A connection may need a thread of the pool, and a thread that cannot get its
        // descriptors ends the process.
        const bool admitted = m_gate.admit(DescriptorReserve::PerSocket + DescriptorReserve::PerThread);
        if (admitted && m_pool.handleConnection(socketDescriptor))
            return;
        if (admitted)
            qDebug() << "HttpListener: too many connections";
        QTcpSocket socket;
        socket.setSocketDescriptor(socketDescriptor);
        socket.write("HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        socket.flush();
        socket.abort();
    }

private:
    HttpSettings m_settings;
    HttpConnectionHandlerPool m_pool;
    DescriptorGate m_gate;
};

} // namespace

HttpListener::HttpListener(const QSettings* settings, HttpRequestHandler* requestHandler, QObject* parent)
    : QObject(parent)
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
}
