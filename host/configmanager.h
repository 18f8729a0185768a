#pragma once

#include <QObject>
#include <QString>

// The runtime's identity (name, version, organization, model) and its edition. The identity
// becomes the application's name, version and organization at start-up, which also places the
// settings store and the data folder.
class ConfigManager : public QObject
{
    Q_OBJECT
public:
    // Made on first use as a child of the application; later calls return the same object
    // until it dies with the application.
    static ConfigManager* instance();
    ~ConfigManager() override;

    QString applicationName() const { return m_applicationName; }
    QString applicationVersion() const { return m_applicationVersion; }
    QString organizationName() const { return m_organizationName; }
    QString organizationDomain() const { return m_organizationDomain; }
    QString modelName() const { return m_modelName; }

    // Edition::Full or Edition::Mini, fixed when the executable was built.
    int edition() const;

private:
    explicit ConfigManager(QObject* parent);

    // Which of the known identities this build carries; the runtime is always set 0.
    int m_identitySet = 0;
    QString m_applicationName;
    QString m_applicationVersion;
    QString m_organizationName;
    QString m_organizationDomain;
    QString m_modelName;
};
