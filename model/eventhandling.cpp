// Which handler answers a dispatched event, and running its clause.

#include "eventhandlers.h"

#include "array.h"
#include "buttonexpression.h"
#include "controlflow.h"
#include "device.h"
#include "double.h"
#include "nodetags.h"
#include "numbers.h"
#include "programevents.h"
#include "subeventhandlers.h"

#include "interpreter/ast.h"
#include "interpreter/controllerservices.h"

#include <QCoreApplication>

#include <memory>

namespace {
// A BREAK, CONTINUE or RETURN that the clause does not consume ends the clause only.
void run(Statement* statement)
{
    ControlFlow::runBody(statement);
}

// DATA_EVENT targets match by address; system 0 stands for this controller on either side.
bool addressMatches(const Device* target, const CustomEvent* event)
{
    // An entry is null once its device has been destroyed; it then matches nothing.
    if (!target)
        return false;
    const DeviceAddress a = target->address();
    if (a.device != event->device || a.port != event->port)
        return false;
    if (a.system == event->system)
        return true;
    const int own = ControllerServices::current()->systemNumber();
    // With own system 1, a target on system 0 matches an event from system 1, and a target on
    // system 1 matches an event carrying system 0. A target on system 2 does not match an event
    // carrying 0.
    return (a.system == 0 && event->system == own) || (event->system == 0 && a.system == own);
}

// BUTTON_EVENT and LEVEL_EVENT targets match by device number and channel (or level); channel
// 0 matches any, and a virtual device matches the members of its combine groups.
bool channelMatches(const QVector<Expression*>& targets, int device, int channel)
{
    // Without an AST no combine groups are expanded, and only the device numbers the targets name
    // themselves are compared.
    AST* ast = AST::instance();
    QVector<DeviceAddress> expanded;
    QVector<DeviceAddress> addresses;
    QVector<double> channels;
    for (Expression* target : targets) {
        auto* button = nodeCast<ButtonExpression*>(target);
        if (!button)
            continue;
        button->matchTargets(addresses, channels);
        if (addresses.isEmpty())
            continue;
        // Channels and addresses are tested separately: one fitting channel is enough to let all
        // addresses of the same target be tried. Channels 3 and 5 accept an event on 5, a list
        // containing 0 accepts any channel, and an empty list rejects the target.
        const bool channelOk = std::any_of(channels.begin(), channels.end(), [channel](double c) {
            const qint64 wanted = toInteger(c);
            return wanted == 0 || wanted == channel;
        });
        if (!channelOk)
            continue;
        for (const DeviceAddress& address : addresses) {
            if (address.device == device)
                return true;
            expanded.clear();
            if (ast)
                ast->expandAddress(address, expanded);
            for (const DeviceAddress& member : qAsConst(expanded)) {
                if (member.device == device)
                    return true;
            }
        }
    }
    return false;
}

// The event type decides which cast is valid, so a new event kind with a channel needs its own
// case here. Other types give 0.
int eventChannel(const CustomEvent* event)
{
    switch (event->type()) {
    case ProgramEventType::Push:
        return static_cast<const PushEvent*>(event)->channel;
    case ProgramEventType::Release:
        return static_cast<const ReleaseEvent*>(event)->channel;
    case ProgramEventType::Hold:
        return static_cast<const HoldEvent*>(event)->channel;
    default:
        return 0;
    }
}

// A null clause yields 0, which must stay unused as a real tag: the button handler's loop has no
// null check of its own and relies on this to pass over such entries.
int clauseTag(const SubEventHandler* clause)
{
    return clause ? clause->tag() : 0;
}

// Gives null for a clause that is not a BodySubEventHandler. The hold branch below does not come
// through here; it takes the statement from its clause directly.
Statement* clauseStatement(SubEventHandler* clause)
{
    auto* body = nodeCast<BodySubEventHandler*>(clause);
    return body ? body->statement() : nullptr;
}
} // namespace

void DataEventHandler::handle(CustomEvent* event)
{
    if (!event)
        return;
    // Both loops run over local copies, so a clause body that changes the handler's lists does not
    // disturb the iteration.
    const QVector<SubEventHandler*> clauses = m_subHandlers;
    const QVector<Device*> targets = devices();
    for (SubEventHandler* clause : clauses) {
        if (!clause)
            continue;
        const int tag = clauseTag(clause);
        const int type = event->type();
        // Command and online clauses run at most once per event, offline, error and string clauses
        // once for each matching device entry. If own system 1 is listed both as system 0 and as
        // system 1 for one device, an online event from it runs its clause once and an offline
        // event runs it twice.
        const bool once = (tag == SubHandlerTag::Command && type == ProgramEventType::Command) ||
                          (tag == SubHandlerTag::Online && type == ProgramEventType::Online);
        const bool each = (tag == SubHandlerTag::Offline && type == ProgramEventType::Offline) ||
                          (tag == SubHandlerTag::OnError && type == ProgramEventType::Error) ||
                          (tag == SubHandlerTag::String && type == ProgramEventType::String);
        if (!once && !each)
            continue;
        for (Device* target : targets) {
            if (!addressMatches(target, event))
                continue;
            run(clauseStatement(clause));
            if (once)
                break;
        }
    }
}

void ButtonEventHandler::handle(CustomEvent* event)
{
    if (!event)
        return;
    const int type = event->type();
    if (type != ProgramEventType::Push && type != ProgramEventType::Release && type != ProgramEventType::Hold)
        return;
    const QVector<SubEventHandler*> clauses = m_subHandlers;
    const QVector<Expression*> targets = m_targets;
    // Whether the event is this handler's does not change from clause to clause.
    int matched = -1;
    // Starts at -1 for "not asked yet" and then keeps 0 or 1. The targets are therefore worked out
    // at most once per event, and not at all when no clause fits the event type.
    auto matches = [&]() {
        if (matched < 0)
            matched = channelMatches(targets, event->device, eventChannel(event)) ? 1 : 0;
        return matched == 1;
    };
    for (SubEventHandler* clause : clauses) {
        const int tag = clauseTag(clause);
        if ((tag == SubHandlerTag::Push && type == ProgramEventType::Push) ||
            (tag == SubHandlerTag::Release && type == ProgramEventType::Release)) {
            if (matches())
                run(clauseStatement(clause));
            continue;
        }
        // The target test stands last so that clauses with another tag do not trigger it. Past
        // this line the tag is Hold, which the cast below depends on.
        if (tag != SubHandlerTag::Hold || type != ProgramEventType::Hold || !matches())
            continue;
        auto* hold = static_cast<HoldSubEventHandler*>(clause);
        const int t = hold->holdTime();
        // This must precede the modulo below, which would divide by zero for a time of 0.
        // Returning skips the remaining clauses too, while those before this one have already run.
        if (t < 1) {
            if (AST* ast = AST::instance())
                emit ast->error(QCoreApplication::translate("ButtonEventHandler", "Wrong hold time"));
            return;
        }
        const int count = static_cast<const HoldEvent*>(event)->holdCount;
        // With a hold time of 5, a repeating clause runs at counts 5, 10 and 15, a single one at
        // count 5 only.
        if (hold->repeat() ? count % t == 0 : count == t)
            run(hold->statement());
    }
}

void LevelEventHandler::handle(CustomEvent* event)
{
    if (!event || event->type() != ProgramEventType::Level)
        return;
    // The level takes the place of the channel, so a target with level 0 answers every level of
    // its device.
    if (channelMatches(m_targets, event->device, static_cast<const LevelEvent*>(event)->level))
        run(statement());
}

void TimelineEventHandler::handle(CustomEvent* event)
{
    if (!event || event->type() != ProgramEventType::Timeline)
        return;
    const int id = static_cast<const TimelineEvent*>(event)->timelineId;
    // Targets are evaluated anew for each event, in list order, so identifiers held in variables
    // are compared by their current value.
    const QVector<Expression*> targets = m_targets;
    for (Expression* target : targets) {
        if (!target)
            continue;
        // The reference keeps the evaluated value alive while the number and array pointers taken
        // from it are in use.
        const ValueRef value = target->evaluate();
        bool hit = false;
        if (auto* number = doubleCast(value.data())) {
            hit = toInteger(number->value()) == id;
        } else if (auto* array = arrayCast(value.data())) {
            const int length = array->length();
            // Elements are numbered from 1. Those that are not numbers, nested arrays included,
            // are passed over.
            for (int i = 1; i <= length && !hit; ++i) {
                if (auto* element = doubleCast(array->element(i)))
                    hit = toInteger(element->value()) == id;
            }
        }
        if (hit) {
            run(statement());
            // Ends at the first hit: the statement runs once even if several targets contain the
            // identifier, and later targets are not evaluated.
            return;
        }
    }
}
