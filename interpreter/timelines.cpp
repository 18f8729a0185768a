// The context's timeline table and its 10 ms step, which raises the TIMELINE events.
#include "ast.h"

#include "scopeguards.h"
#include "timeline.h"

#include "model/double.h"
#include "model/eventrecords.h"
#include "model/programevents.h"

#include <QPointer>
#include <QScopedValueRollback>

void AST::addTimeline(Timeline* timeline)
{
    if (timeline)
        m_timelines.insert(timeline->id(), timeline);
}

void AST::killTimeline(int id)
{
    // Later: a handler of this very timeline may be what kills it.
    if (Timeline* timeline = m_timelines.take(id))
        timeline->deleteLater();
}

namespace {
struct WalkedTimeline
{
    int id;
    QPointer<Timeline> timeline;
};
} // namespace

// Handlers may create, kill, pause and restart timelines, this one included. The walk keeps
// to the timelines the table held when it began, each as long as it stands in the table under
// its id: one killed fires no more, and one created meanwhile starts at the next tick.
void AST::stepTimelines()
{
    // No handler runs inside a handler waiting in a nested event loop; the timelines count the
    // time that took at their next step.
    if (m_timelines.isEmpty() || m_steppingTimelines || m_closing)
        return;
    QScopedValueRollback<bool> stepping(m_steppingTimelines, true);
    QVector<WalkedTimeline> walk;
    walk.reserve(m_timelines.size());
    for (auto it = m_timelines.cbegin(); it != m_timelines.cend(); ++it)
        walk.append(WalkedTimeline{it.key(), it.value()});
    auto inTable = [this](const WalkedTimeline& entry) {
        return entry.timeline && m_timelines.value(entry.id, nullptr) == entry.timeline;
    };
    QVector<WalkedTimeline> finished;
    for (const WalkedTimeline& entry : qAsConst(walk)) {
        if (!inTable(entry) || !entry.timeline->isRunning())
            continue;
        const bool done = entry.timeline->step([&](int index, qint64 elapsed) {
            fireTimeline(entry.timeline, index, elapsed);
            // Pausing takes effect at once, like killing.
            return inTable(entry) && entry.timeline->isRunning();
        });
        if (done)
            finished.append(entry);
    }
    for (const WalkedTimeline& entry : qAsConst(finished)) {
        if (inTable(entry)) {
            m_timelines.remove(entry.id);
            delete entry.timeline.data();
        }
    }
}

void AST::fireTimeline(const Timeline* timeline, int index, qint64 elapsed)
{
    TimelineEvent event(0, timeline->id(), 0);
    event.timelineId = timeline->id();
    event.sequence = index + 1;
    event.time = elapsed;
    event.relative = timeline->isRelative() ? 1 : 0;
    event.repetition = timeline->repetitionCount();
    TimelineEventType* record = timelineEventType();
    record->id()->setValue(event.timelineId);
    record->sequence()->setValue(event.sequence);
    record->time()->setValue(double(event.time));
    record->relative()->setValue(event.relative);
    record->repetition()->setValue(double(event.repetition));
    EventScopeGuard scope;
    scope.add(record);
    dispatchEvent(&event);
}
