#pragma once

#include <QObject>

class PortManager;

// Routes every device operation of the running program. For now only what the runtime's
// start-up and exit need.
class DeviceManager : public QObject
{
    Q_OBJECT
public:
    // Made by the host's first call at start-up, in the main thread; destroyed at exit.
    static DeviceManager* instance();

    PortManager* portManager() const { return m_portManager; }
    // The I/O board's shutdown frame (see PortManager::sendExitFrame).
    bool sendExitFrame();

private:
    DeviceManager();
    ~DeviceManager() override;

    PortManager* m_portManager;
};
