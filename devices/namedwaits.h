#pragma once

// The named waits of the running program: the table of pending WAIT bodies, counted down by
// the 100 ms tick of the device routing.

#include "interpreter/stepcounter.h"
#include "model/guard.h"
#include "model/waitstatements.h"

#include <QList>
#include <QMap>
#include <QString>

#include <memory>

class BasicType;

// One pending wait. It owns the copies of the values its body sees; the body belongs to the
// program tree, and the wait runs nothing once its WAIT statement is gone.
struct NamedWait
{
    static constexpr int TickMs = 100;

    explicit NamedWait(WaitStatement* statement) : statement(statement) {}

    QString name;
    int ticksLeft = 0;
    Guard<WaitStatement> statement;
    QList<BasicType*> locals;
    QList<BasicType*> globals;
    // Real time since the wait was set, in ticks.
    StepCounter clock{TickMs};
    bool running = false;
    bool expired = false;
    bool cancelled = false;

    ~NamedWait() { releaseValues(); }
    void releaseValues();
};

// At most one wait per name, run in name order when several expire in one tick.
class NamedWaitTable
{
public:
    NamedWaitTable() = default;
    ~NamedWaitTable();
    NamedWaitTable(const NamedWaitTable&) = delete;
    NamedWaitTable& operator=(const NamedWaitTable&) = delete;

    // Takes the values in every case; a request without a body, with negative ticks or under a
    // pending name is dropped with them.
    void add(const QString& name, int ticks, const QList<BasicType*>& globals,
             const QList<BasicType*>& locals, WaitStatement* statement);
    void cancel(const QString& name);
    void cancelAll();
    // One pass of the 100 ms tick: every wait counts down the ticks that real time took since
    // its last pass (one when the tick came on time), and those whose time has come run.
    void tick();

    int size() const { return m_waits.size(); }
    bool contains(const QString& name) const { return m_waits.contains(name); }

private:
    void drop(const std::shared_ptr<NamedWait>& wait);
    static void runBody(NamedWait& wait);

    QMap<QString, std::shared_ptr<NamedWait>> m_waits;
    bool m_ticking = false;
};
