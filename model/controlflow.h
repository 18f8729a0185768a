#pragma once

class Statement;
struct ReturnSlot;

// BREAK, CONTINUE and RETURN travel as the Flow that Statement::run() answers (node.h), from
// the statement that raises them through every construct around it to the one that consumes
// them: a loop, a SWITCH, a function or call routine, or one of the bodies below.

namespace ControlFlow {

enum class Stray { None, Break, Continue, Return };

// Runs a body from outside any loop, function or routine: event handlers, the mainline, the
// start section and wait bodies. A BREAK, CONTINUE or RETURN that nothing inside consumed ends
// the body here and is reported back instead of escaping. Null runs nothing.
Stray runBody(Statement* body);

// Where a RETURN leaves its value while it lives: the slot of the function whose body runs,
// or none (a routine, or a body of runBody() run while a function waits, from a nested event
// loop, say), where the value is made and dropped. Targets nest; each puts back the one before.
class ReturnTarget
{
public:
    explicit ReturnTarget(ReturnSlot* slot) : m_previous(s_current) { s_current = slot; }
    ~ReturnTarget() { s_current = m_previous; }
    ReturnTarget(const ReturnTarget&) = delete;
    ReturnTarget& operator=(const ReturnTarget&) = delete;

    static ReturnSlot* current() { return s_current; }

private:
    ReturnSlot* m_previous;
    static inline thread_local ReturnSlot* s_current = nullptr;
};

} // namespace ControlFlow
