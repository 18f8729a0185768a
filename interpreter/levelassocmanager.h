#pragma once

#include "model/device.h"

#include <QObject>
#include <QString>
#include <QVector>

class QDataStream;

// A CREATE_LEVEL link: the level of a device address follows a global number variable and
// the other way round.
struct LevelLink
{
    DeviceAddress address;
    int level = 0;
    QString variable;

    bool operator==(const LevelLink& o) const
    {
        return address == o.address && level == o.level && variable == o.variable;
    }
};

// The program's level links, in the order added; they are never removed while it runs.
class LevelAssocManager : public QObject
{
    Q_OBJECT
public:
    explicit LevelAssocManager(QObject* parent = nullptr);
    ~LevelAssocManager() override;

    const QVector<LevelLink>& links() const { return m_links; }
    void addLink(const LevelLink& link);
    void clear();

    // A level event of a device number: every link of that number and level code (ports and
    // systems are not compared) writes the value into its global, unless the global is not a
    // number or is constant. Meanwhile the manager is busy, so those writes are not sent back.
    void update(int device, int level, int value);
    bool isBusy() const { return m_busy; }
    // Whether a changed variable may be worth sending to its linked devices.
    bool mayForward() const { return !m_busy && !m_links.isEmpty(); }
    // A linked global number changed: its value goes out as the link's level to every address
    // the link's device expands to, through device routing (and levelOutput for whoever
    // watches). Links with level code 0 send nothing; nothing goes out while compiling.
    void variableChanged(const QString& name, int value);

    void load(QDataStream& in);
    void save(QDataStream& out) const;

signals:
    // One level sent to device routing.
    void levelOutput(const DeviceAddress& address, int level, int value);

private:
    QVector<LevelLink> m_links;
    bool m_busy = false;
};
