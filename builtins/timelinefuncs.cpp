/*
 * Lets a script create, look up, pause, restart and remove timelines that the AST instance keeps
 * under an integer id. Creation checks its arguments, copies the times out of the script's array
 * into a plain vector, and only then builds the timeline and hands it to the AST. The other calls
 * share one lookup by id and answer with a number: for a timeline that is found, the active query
 * gives 1 and the other three give 0.
 */
#include "timelinefuncs.h"

#include "interpreter/ast.h"
#include "interpreter/timeline.h"
#include "model/array.h"
#include "model/numbers.h"

#include <QtGlobal>

#include <cmath>
#include <limits>

using namespace Builtins;

namespace {

// Held as qint64 so that they compare with 64-bit script integers before anything is narrowed to
// int.
constexpr qint64 IntMin = std::numeric_limits<int>::min();
constexpr qint64 IntMax = std::numeric_limits<int>::max();

// A time beyond what a timeline counts stays at the end of that range rather than wrap round.
int clampedTime(qint64 ms)
{
    return int(qBound(IntMin, ms, IntMax));
}

// The flag of an optional argument: 0 unless it is there and a number.
qint64 flagArgument(ExpressionList* arguments, int index)
{
    bool ok = false;
    const double value = numberArgument(argument(arguments, index), &ok);
    return ok ? toInteger(value) : 0;
}

// The identifier the kill, active, pause and restart built-ins ask for: argument 1 truncated
// toward zero (0 when it is missing or not a number); false when no timeline can have it.
bool askedTimelineId(ExpressionList* arguments, int* id)
{
    bool ok = false;
    const double value = numberArgument(argument(arguments, 0), &ok);
    const double truncated = ok ? std::trunc(value) : 0.0;
    // The negated form also refuses NaN, which fails both comparisons. Converting a double outside
    // the int range would be undefined behaviour, so the test must come before the cast.
    if (!(truncated >= double(IntMin) && truncated <= double(IntMax)))
        return false;
    *id = int(truncated);
    return true;
}

Timeline* askedTimeline(ExpressionList* arguments)
{
    AST* ast = AST::instance();
    int id = 0;
    return ast && askedTimelineId(arguments, &id) ? ast->timeline(id) : nullptr;
}

// Result numbers handed to the script. A bad id or count is not among them: those go through
// reportError and set no result here.
enum CreateResult { Created = 0, IdInUse = 1, TimeNotNumber = 2, NoTimes = 3 };

} // namespace

void TimelineCreateFunc::execute(ExpressionList* arguments)
{
    AST* ast = AST::instance();
    if (!arguments || !ast)
        return;
    bool ok = false;
    const double idValue = numberArgument(argument(arguments, 0), &ok);
    // A missing or non-numeric id becomes -1, so the one range test below refuses it as well.
    const qint64 id = ok ? toInteger(idValue) : -1;
    if (id < 0 || id > IntMax) {
        reportError(QT_TR_NOOP("Timeline id of timeline_create function is not valid"));
        return;
    }
    const double countValue = numberArgument(argument(arguments, 2), &ok);
    const qint64 count = ok ? toInteger(countValue) : 0;
    if (count < 1) {
        reportError(QT_TR_NOOP("Array length must greater than 0 when creating timeline"));
        return;
    }
    const ValueRef timesValue = evaluateArgument(argument(arguments, 1));
    Array* timesArray = asArray(timesValue);
    if (!timesArray) {
        setNumberResult(TypeCode::Integer, NoTimes);
        return;
    }
    QVector<int> times;
    // Script arrays count from 1. One bad element ends the call before any timeline exists, so
    // nothing has to be undone.
    for (qint64 i = 1; i <= count; ++i) {
        double time = 0;
        // Beyond the array's declared size there is no element to take.
        if (i > IntMax || !timesArray->numberAt(int(i), &time)) {
            setNumberResult(TypeCode::Integer, TimeNotNumber);
            return;
        }
        times.append(clampedTime(toInteger(time)));
    }
    const bool relative = flagArgument(arguments, 3) != 0;
    const bool repeat = flagArgument(arguments, 4) != 0;
    if (ast->timeline(int(id))) {
        setNumberResult(TypeCode::Integer, IdInUse);
        return;
    }
    if (relative) {
        // Relative times are gaps between steps: 100, 200, 300 become 100, 300, 600. The sum stays
        // in 64 bits and only the stored value is clamped, so a long list levels off at IntMax.
        qint64 sum = 0;
        for (int& time : times) {
            sum += time;
            time = clampedTime(sum);
        }
    }
    // The timeline gets its id, times and flags before it joins the AST's table, where other calls
    // can find it.
    auto* timeline = new Timeline(ast);
    timeline->setId(int(id));
    timeline->setTimes(times);
    timeline->setRelative(relative);
    timeline->setRepeat(repeat);
    timeline->reset();
    ast->addTimeline(timeline);
    setNumberResult(TypeCode::Integer, Created);
}

void TimelineKillFunc::execute(ExpressionList* arguments)
{
    AST* ast = AST::instance();
    if (!arguments || !ast) {
        setNumberResult(TypeCode::Integer, 0);
        return;
    }
    Timeline* timeline = askedTimeline(arguments);
    if (timeline)
        ast->killTimeline(timeline->id());
    setNumberResult(TypeCode::Integer, timeline ? 0 : 1);
}

void TimelineActiveFunc::execute(ExpressionList* arguments)
{
    setNumberResult(TypeCode::Integer, arguments && askedTimeline(arguments) ? 1 : 0);
}

void TimelinePauseFunc::execute(ExpressionList* arguments)
{
    Timeline* timeline = arguments ? askedTimeline(arguments) : nullptr;
    if (timeline)
        timeline->pause();
    setNumberResult(TypeCode::Integer, timeline ? 0 : 1);
}

void TimelineRestartFunc::execute(ExpressionList* arguments)
{
    Timeline* timeline = arguments ? askedTimeline(arguments) : nullptr;
    if (timeline)
        timeline->restart();
    setNumberResult(TypeCode::Integer, timeline ? 0 : 1);
}
