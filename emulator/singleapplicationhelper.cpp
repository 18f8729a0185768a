// The single-instance guard of the emulator.

#include "emulator/singleapplicationhelper.h"

#include "emulator/emulatorlink.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

namespace {

constexpr int ProbeTimeoutMs = 500;

} // namespace

SingleApplicationHelper::SingleApplicationHelper(QObject* parent)
    : QObject(parent), m_probe(new QLocalSocket(this))
{
}

// Probes before listening, so a live instance's name is never removed. The wait blocks for up to
// 500 ms and needs no running event loop, so main can call this before exec().
bool SingleApplicationHelper::isFirstInstance()
{
    const QString name = QString::fromLatin1(EmulatorLink::SingleInstanceName);
    m_probe->connectToServer(name, QIODevice::ReadWrite);
    if (m_probe->waitForConnected(ProbeTimeoutMs))
        return false;

    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleApplicationHelper::onNewConnection);
    if (!m_server->listen(name)) {
        // Left behind by an instance that crashed: nobody answered the probe.
        if (m_server->serverError() == QAbstractSocket::AddressInUseError)
            QLocalServer::removeServer(name);
        // On Unix a crashed instance's socket file makes the first listen fail, so the name can be
        // taken only after its removal.
        m_server->listen(name);
    }
    return true;
}

void SingleApplicationHelper::onNewConnection()
{
    QLocalSocket* socket = m_server->nextPendingConnection();
    if (!socket)
        return;
    // Null until main calls setWindow, and again once the window is destroyed; such a knock is
    // dropped.
    if (m_window) {
        m_window->show();
        // show() alone leaves a minimized window minimized.
        if (m_window->isMinimized())
            m_window->showNormal();
        m_window->raise();
        m_window->activateWindow();
    }
    // The connection itself is the whole message, so nothing is read from it.
    socket->deleteLater();
}
