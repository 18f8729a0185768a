#pragma once

class AST;
class EventHandler;
class HoldSubEventHandler;

// Appends a finished handler of any kind to the program, in source order; the program
// adopts it. Null is ignored.
void addDataEventHandler(AST* ast, EventHandler* handler);

// Stores the hold time of HOLD[n] in tenths of a second; below 1 it is refused.
void setHoldTime(HoldSubEventHandler* hold, int tenths);

// Ends the body scope of a handler just registered: its event record (DATA, BUTTON, LEVEL or
// TIMELINE) stops being a local symbol and the local scope is left. Null does nothing.
void closeHandlerScope(EventHandler* handler);
