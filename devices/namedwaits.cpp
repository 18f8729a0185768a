// The named-wait table: adding, cancelling, and the tick that runs the bodies whose time came.
#include "namedwaits.h"

#include "interpreter/scopeguards.h"
#include "model/basictype.h"
#include "model/controlflow.h"
#include "model/node.h"

#include <QScopedValueRollback>

void NamedWait::releaseValues()
{
    const QList<BasicType*> takenLocals = std::exchange(locals, {});
    const QList<BasicType*> takenGlobals = std::exchange(globals, {});
    qDeleteAll(takenLocals);
    qDeleteAll(takenGlobals);
}

NamedWaitTable::~NamedWaitTable()
{
    cancelAll();
}

void NamedWaitTable::add(const QString& name, int ticks, const QList<BasicType*>& globals,
                         const QList<BasicType*>& locals, WaitStatement* statement)
{
    auto wait = std::make_shared<NamedWait>(statement);
    wait->name = name;
    wait->ticksLeft = ticks;
    wait->locals = locals;
    wait->globals = globals;
    if (!statement || !statement->body() || ticks < 0 || m_waits.contains(name))
        return; // the wait goes, and its values with it
    m_waits.insert(name, std::move(wait));
}

void NamedWaitTable::cancel(const QString& name)
{
    if (name.isEmpty())
        return;
    auto it = m_waits.find(name);
    if (it == m_waits.end())
        return;
    const std::shared_ptr<NamedWait> wait = it.value();
    m_waits.erase(it);
    drop(wait);
}

void NamedWaitTable::cancelAll()
{
    const QMap<QString, std::shared_ptr<NamedWait>> waits = std::exchange(m_waits, {});
    for (const std::shared_ptr<NamedWait>& wait : waits)
        drop(wait);
}

// A cancelled wait does not run, even when the tick that cancelled it has it in its snapshot.
// The values of a wait whose body is running are what that body sees: they go when it ends.
void NamedWaitTable::drop(const std::shared_ptr<NamedWait>& wait)
{
    wait->cancelled = true;
    if (!wait->running)
        wait->releaseValues();
}

void NamedWaitTable::tick()
{
    // A body waiting in a nested event loop (a panel query) lets other timers run: bodies do
    // not run inside a body. The time goes on meanwhile, and each wait counts it at its next
    // pass, so what fell due runs as soon as the body has ended.
    if (m_waits.isEmpty() || m_ticking)
        return;
    QScopedValueRollback<bool> ticking(m_ticking, true);
    // Bodies may add and cancel waits; the pass keeps to the waits it started with.
    const QList<std::shared_ptr<NamedWait>> snapshot = m_waits.values();
    QList<std::shared_ptr<NamedWait>> expired;
    // The clock is read once a pass, and again after each body, which may have taken long.
    qint64 passAt = StepCounter::now();
    for (const std::shared_ptr<NamedWait>& wait : snapshot) {
        if (wait->cancelled)
            continue;
        wait->ticksLeft -= wait->clock.take(passAt);
        if (wait->ticksLeft >= 1)
            continue;
        runBody(*wait);
        passAt = StepCounter::now();
        wait->expired = true;
        expired.append(wait);
    }
    // By name: a body that cancelled its own wait and set it again has not re-armed it.
    for (const std::shared_ptr<NamedWait>& wait : qAsConst(expired))
        m_waits.remove(wait->name);
}

void NamedWaitTable::runBody(NamedWait& wait)
{
    wait.running = true;
    {
        GlobalScopeGuard globalScope;
        for (BasicType* value : qAsConst(wait.globals))
            globalScope.add(value);
        EventScopeGuard localScope;
        for (BasicType* value : qAsConst(wait.locals))
            localScope.add(value);
        // A BREAK, CONTINUE or RETURN written in the body ends it; so does anything it throws.
        try {
            ControlFlow::runBody(wait.statement ? wait.statement->body() : nullptr);
        } catch (...) {
        }
    }
    wait.running = false;
    wait.releaseValues();
}
