#pragma once

#include <QMap>
#include <QMutex>
#include <QObject>

// Network and system settings of the controller, and the process's reboot and restart
// requests. Set from link threads, read everywhere: every field is guarded.
class SettingManager : public QObject
{
    Q_OBJECT
public:
    static SettingManager* instance();

    // This controller's system number: at least 1 (stored under "systemNum").
    int systemNumber() const;
    void setSystemNumber(int number);

    bool isRebootRequested() const;
    void setRebootRequested(bool requested);
    bool isRestartRequested() const;
    void setRestartRequested(bool requested);

    void setVirtualChannelCount(int device, int count);
    void setVirtualLevelCount(int device, int count);

private:
    SettingManager();

    mutable QMutex m_mutex;
    int m_systemNumber = 1;
    bool m_rebootRequested = false;
    bool m_restartRequested = false;
    QMap<int, int> m_virtualChannelCounts;
    QMap<int, int> m_virtualLevelCounts;
};
