#include "levelassocmanager.h"

#include "ast.h"
#include "controllerservices.h"
#include "devicecombinemanager.h"
#include "storagemanager.h"

#include "model/double.h"
#include "model/programio.h"

#include <QDataStream>

LevelAssocManager::LevelAssocManager(QObject* parent) : QObject(parent) {}

LevelAssocManager::~LevelAssocManager()
{
    Double::countLevelLinks(-m_links.size());
}

void LevelAssocManager::addLink(const LevelLink& link)
{
    // CREATE_LEVEL in the mainline runs every pass; a link added again would send every change
    // once per copy and grow the list without end.
    if (!m_links.contains(link)) {
        m_links.append(link);
        Double::countLevelLinks(1);
    }
}

void LevelAssocManager::update(int device, int level, int value)
{
    AST* ast = AST::instance();
    m_busy = true;
    for (const LevelLink& link : qAsConst(m_links)) {
        if (link.address.device != device || link.level != level || !ast)
            continue;
        auto* variable = doubleCast(ast->findGlobal(link.variable));
        if (!variable || variable->isConstant())
            continue;
        variable->setValue(value);
        // A kept level keeps what the device set last, as an assignment would.
        if (StorageManager* storage = ast->storageManager())
            storage->save(variable);
    }
    m_busy = false;
}

void LevelAssocManager::variableChanged(const QString& name, int value)
{
    AST* ast = AST::instance();
    // The compiler's context sets initial values: nothing may reach a device from there.
    if (name.isEmpty() || m_busy || !ast || ast->isCompileMode())
        return;
    // Sending may run program code that adds links; walk a copy.
    const QVector<LevelLink> links = m_links;
    for (const LevelLink& link : links) {
        if (link.variable != name)
            continue;
        auto* variable = doubleCast(ast->findGlobal(name));
        if (!variable || variable->isConstant())
            continue;
        if (link.level == 0)
            continue;
        QVector<DeviceAddress> addresses;
        if (DeviceCombineManager* combine = ast->deviceCombineManager())
            combine->resolve(link.address, addresses);
        else
            addresses.append(link.address);
        for (const DeviceAddress& address : qAsConst(addresses)) {
            emit levelOutput(address, link.level, value);
            ControllerServices::current()->setLevel(address, link.level, value);
        }
    }
}

void LevelAssocManager::clear()
{
    Double::countLevelLinks(-m_links.size());
    m_links.clear();
    m_busy = false;
}

void LevelAssocManager::load(QDataStream& in)
{
    qint32 count = 0;
    in >> count;
    for (qint32 i = 0; i < count && streamOk(in); ++i) {
        qint32 device = 0, port = 0, system = 0, level = 0;
        LevelLink link;
        in >> device >> port >> system >> level >> link.variable;
        if (!streamOk(in))
            break;
        link.address = DeviceAddress(device, port, system);
        link.level = level;
        m_links.append(link);
        Double::countLevelLinks(1);
    }
}

void LevelAssocManager::save(QDataStream& out) const
{
    out << qint32(m_links.size());
    for (const LevelLink& link : m_links)
        out << qint32(link.address.device) << qint32(link.address.port) << qint32(link.address.system)
            << qint32(link.level) << link.variable;
}
