/*
 * Registers finished event handlers with the program, then closes their body scopes, and stores
 * checked hold times. Closing picks the event record by the handler's kind.
 */
#include "eventbuilders.h"

#include "interpreter/ast.h"
#include "model/eventhandlers.h"
#include "model/eventrecords.h"
#include "model/nodeutil.h"
#include "model/subeventhandlers.h"

#include <QCoreApplication>

namespace {

// Outside compile mode every fetch makes a record of its own, which nobody else keeps.
template <class Record> void removeRecord(AST* ast, Record* (AST::*fetch)())
{
    Record* record = (ast->*fetch)();
    if (!record)
        return;
    // Unregister before the delete below, so the local symbols never refer to a freed record.
    ast->removeLocalSymbol(record);
    // A record with a parent is left to that parent; one without would leak.
    if (!record->parent())
        delete record;
}

} // namespace

void addDataEventHandler(AST* ast, EventHandler* handler)
{
    if (!ast)
        ast = AST::instance();
    if (ast && handler)
        ast->addEventHandler(handler);
}

void setHoldTime(HoldSubEventHandler* hold, int tenths)
{
    if (!hold)
        return;
    // 0 is reported and the old hold time stays; 1 is the smallest accepted.
    if (tenths < 1) {
        NodeUtil::reportError(QCoreApplication::translate("HoldSubEventHandler", "Wrong hold time"));
        return;
    }
    hold->setHoldTime(tenths);
}

void closeHandlerScope(EventHandler* handler)
{
    AST* ast = AST::instance();
    if (!handler || !ast)
        return;
    if (nodeCast<DataEventHandler*>(handler))
        removeRecord(ast, &AST::dataEventData);
    else if (nodeCast<ButtonEventHandler*>(handler))
        removeRecord(ast, &AST::buttonEventData);
    else if (nodeCast<LevelEventHandler*>(handler))
        removeRecord(ast, &AST::levelEventType);
    else if (nodeCast<TimelineEventHandler*>(handler))
        removeRecord(ast, &AST::timelineEventType);
    // Runs for other handler kinds too, which have no record to remove here.
    ast->leaveLocalScope();
}
