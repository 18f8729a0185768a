#include "execmanager.h"

namespace {
std::atomic<ExecManager*> g_instance{nullptr};
}

ExecManager::ExecManager(QObject* parent) : QObject(parent)
{
    g_instance.store(this);
}

ExecManager::~ExecManager()
{
    ExecManager* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
}

ExecManager* ExecManager::instance()
{
    return g_instance.load();
}

void ExecManager::stopProgram()
{
    m_stopping.store(true);
}

bool ExecManager::isStopping() const
{
    return m_stopping.load();
}
