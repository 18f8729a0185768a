#include "settingmanager.h"

#include <QSettings>

namespace {
const char* const SystemNumberKey = "systemNum";
}

SettingManager* SettingManager::instance()
{
    static SettingManager manager;
    return &manager;
}

SettingManager::SettingManager()
{
    QSettings settings;
    m_systemNumber = qMax(1, settings.value(QLatin1String(SystemNumberKey), 1).toInt());
}

int SettingManager::systemNumber() const
{
    QMutexLocker lock(&m_mutex);
    return m_systemNumber;
}

void SettingManager::setSystemNumber(int number)
{
    QMutexLocker lock(&m_mutex);
    m_systemNumber = qMax(1, number);
    QSettings settings;
    settings.setValue(QLatin1String(SystemNumberKey), m_systemNumber);
}

bool SettingManager::isRebootRequested() const
{
    QMutexLocker lock(&m_mutex);
    return m_rebootRequested;
}

void SettingManager::setRebootRequested(bool requested)
{
    QMutexLocker lock(&m_mutex);
    m_rebootRequested = requested;
}

bool SettingManager::isRestartRequested() const
{
    QMutexLocker lock(&m_mutex);
    return m_restartRequested;
}

void SettingManager::setRestartRequested(bool requested)
{
    QMutexLocker lock(&m_mutex);
    m_restartRequested = requested;
}

void SettingManager::setVirtualChannelCount(int device, int count)
{
    QMutexLocker lock(&m_mutex);
    m_virtualChannelCounts.insert(device, count);
}

void SettingManager::setVirtualLevelCount(int device, int count)
{
    QMutexLocker lock(&m_mutex);
    m_virtualLevelCounts.insert(device, count);
}
