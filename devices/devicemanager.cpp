#include "devicemanager.h"

#include "portmanager.h"

DeviceManager* DeviceManager::instance()
{
    static DeviceManager manager;
    return &manager;
}

DeviceManager::DeviceManager() : m_portManager(new PortManager(this)) {}

DeviceManager::~DeviceManager() = default;

bool DeviceManager::sendExitFrame()
{
    return m_portManager->sendExitFrame();
}
