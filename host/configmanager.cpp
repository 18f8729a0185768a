/*
 * Copies one row of a fixed identity table into strings when the single object is made, choosing
 * the model name by edition.
 */
#include "configmanager.h"

#include "edition.h"

#include <QCoreApplication>

namespace {
ConfigManager* g_config = nullptr;

struct Identity
{
    const char* applicationName;
    const char* applicationVersion;
    const char* organizationName;
    const char* organizationDomain;
    const char* fullModel;
    const char* miniModel;
};

// Set 1 is the identity of the build made for tolmere; it has one model for both editions.
const Identity Identities[] = {
    {"master", "2.3.15.008", "yelvant", "com.yelvant.yvcontrol", "VK ZOREL", "VK TIVEN"},
    {"master", "1.0", "tolmere", "com.tolmere.tl4700", "TL-4700", "TL-4700"},
};
} // namespace

ConfigManager* ConfigManager::instance()
{
    // Not locked: the first call must not race with another, and must come after the application
    // object exists, or the new object has no parent to delete it.
    if (!g_config)
        g_config = new ConfigManager(QCoreApplication::instance());
    return g_config;
}

ConfigManager::ConfigManager(QObject* parent) : QObject(parent)
{
    const int count = int(sizeof(Identities) / sizeof(Identities[0]));
    // With two rows only 0 and 1 pass; otherwise every string stays empty.
    if (m_identitySet < 0 || m_identitySet >= count)
        return;
    const Identity& identity = Identities[m_identitySet];
    m_applicationName = QString::fromLatin1(identity.applicationName);
    m_applicationVersion = QString::fromLatin1(identity.applicationVersion);
    m_organizationName = QString::fromLatin1(identity.organizationName);
    m_organizationDomain = QString::fromLatin1(identity.organizationDomain);
    m_modelName = QString::fromLatin1(edition() == Edition::Mini ? identity.miniModel : identity.fullModel);
}

ConfigManager::~ConfigManager()
{
    // Without this, instance() would hand out a dangling pointer once the application has deleted
    // the object.
    if (g_config == this)
        g_config = nullptr;
}

int ConfigManager::edition() const
{
    return Edition::current();
}
