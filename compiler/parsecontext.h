#pragma once

#include <deque>

class AST;
class StatementList;

// The enclosing constructs of the parse, kept as a stack of codes in the compiler's AST
// (innermost last). The scanner pushes a code when it reads the keyword that opens the
// construct; the grammar takes it off when the construct is reduced. Every operation works
// on the current AST and does nothing without one.
namespace ParseContext {

enum Code {
    FunctionBody = 1,
    CallRoutineBody = 2,
    LoopBody = 4,
    SwitchBody = 8,
};

void push(int code);

// Removes the innermost context of any kind; nothing on an empty stack.
void popInnermost();

// Removes the innermost context of this kind, leaving the ones after it in place. The scanner
// may already have pushed the context of the parser's look-ahead keyword (a WHILE right after
// a SWITCH) when the construct before it is reduced; taking the last element blindly would
// take the look-ahead's. False, and nothing removed, when no such context is open.
bool remove(int code);

// Whether any open context has one of the kinds in the mask (codes or-ed together).
bool isInside(int mask);

// The statements that may only stand inside certain constructs.
inline bool returnAllowed() { return isInside(FunctionBody | CallRoutineBody); }
inline bool breakAllowed() { return isInside(LoopBody | SwitchBody); }
inline bool continueAllowed() { return isInside(LoopBody); }

std::deque<int> stack();

} // namespace ParseContext

// Move the statements of a DEFINE_START or DEFINE_PROGRAM section, in order, to the end of the
// program's start or mainline list, creating the list on first use (with newSectionList(), so
// that it writes the statements written ahead as they are). A null list does nothing;
// the given list is left empty and stays the caller's. A block variable definition that may
// not follow the statements already there is refused by StatementList::append and left in the
// given list.
void addStartStatements(StatementList* list);
void addMainlineStatements(StatementList* list);
