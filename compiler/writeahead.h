#pragma once

class CallRoutine;
class EventHandler;
class Function;
class NodeOwner;
class Statement;
class StatementList;

// Writing a routine's body out as soon as its definition is complete. The bodies of functions
// and call routines are most of a large program's tree, and the program object holds them in a
// fraction of the memory: each body is written to the bytes it will take in the program
// object, and its nodes go. The program object then takes the bytes where it would have
// written the body, so it comes out the same byte for byte. A body that must run while the
// program is still being compiled (a function called in an initial value) is read back from
// its bytes first, as the runtime reads it.
//
// Called once the routine's local scope has ended, so that device references come out as they
// do when the whole program is written. A body whose writing fails is kept as it is.
void writeAhead(Function* function);
void writeAhead(CallRoutine* routine);
// An event handler is written whole: this gives the handler that stands for it in the program
// (the handler itself when it could not be written) and deletes the one it replaces.
EventHandler* writeAhead(EventHandler* handler);
// The statements of a start section or mainline are written as soon as each is complete, so
// that a program made mostly of those sections is not held whole either. Statements written
// one after the other are held together as their program-object bytes, in one entry of the
// section's list; only a list made by newSectionList() writes such entries as the statements
// they hold, so the program's start and mainline lists are made by it too.
StatementList* newSectionList(NodeOwner* parent);
// Appends the statement to a list made by newSectionList(), written (and deleted) when it can
// be. It is appended as it is when it could not be written, and when it may not be written
// yet: a block variable definition, anything after an error, and a statement completed while
// locals are in scope (a device reference then comes out otherwise than when the whole
// program is written).
void appendWrittenAhead(StatementList* list, Statement* statement);
