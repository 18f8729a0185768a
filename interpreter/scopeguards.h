#pragma once

#include "ast.h"
#include "model/statements.h"

#include <QObject>
#include <QPointer>
#include <QVarLengthArray>
#include <QVector>

class BasicType;

// Around every dispatched event, function call and wait body: hides the locals of the caller,
// turns the local scope on, and puts everything back afterwards.
class EventScopeGuard
{
public:
    EventScopeGuard();
    ~EventScopeGuard();
    EventScopeGuard(const EventScopeGuard&) = delete;
    EventScopeGuard& operator=(const EventScopeGuard&) = delete;

    void add(BasicType* value);
    // add() for each of them; the list must outlive the guard.
    void addAll(const QVector<QPointer<BasicType>>& values);

private:
    bool m_active = false;
    bool m_wasLocal = false;
    bool m_frameWasInScope = false;
    int m_hidden = 0;
    int m_addedFrom = 0;
    QVarLengthArray<QPointer<QObject>, 4> m_added;
    const QVector<QPointer<BasicType>>* m_addedAll = nullptr;
};

// Around a call whose parameters are numbers of distinct names, instead of an EventScopeGuard
// that adds them: hides the caller's locals and makes the parameters the first locals of the
// call's scope as a frame (AST::CallFrame), which costs no table entries. Does nothing when
// AST::canOpenCallFrame() is false: opened() then tells the caller to use an EventScopeGuard.
class CallScopeGuard
{
public:
    // The values must outlive the guard.
    explicit CallScopeGuard(QVector<QPointer<BasicType>>* parameters);
    ~CallScopeGuard();
    CallScopeGuard(const CallScopeGuard&) = delete;
    CallScopeGuard& operator=(const CallScopeGuard&) = delete;

    bool opened() const { return m_opened; }

private:
    AST::CallFrame m_frame;
    QVarLengthArray<BasicType*, 4> m_values;
    bool m_opened = false;
    bool m_wasLocal = false;
    int m_hidden = 0;
};

// Installs values as globals for the time of a wait body, shadowing globals of the same name.
class GlobalScopeGuard
{
public:
    GlobalScopeGuard();
    ~GlobalScopeGuard();
    GlobalScopeGuard(const GlobalScopeGuard&) = delete;
    GlobalScopeGuard& operator=(const GlobalScopeGuard&) = delete;

    void add(BasicType* value);

    // The global of that name as the program has it, beneath what the guards standing in this
    // thread installed over it; null when there is none.
    static BasicType* programGlobal(const QString& name);

private:
    // The guard that stood when this one began.
    GlobalScopeGuard* m_outer;
    // The global each installed value shadows, at the same index (null for none).
    QVector<QPointer<BasicType>> m_shadowed;
    QVector<QPointer<BasicType>> m_installed;
};

// Marks the interpreter as inside a FOR or WHILE body.
class LoopGuard
{
public:
    LoopGuard();
    ~LoopGuard();
    LoopGuard(const LoopGuard&) = delete;
    LoopGuard& operator=(const LoopGuard&) = delete;
};

// Around one run of a block: runs the definitions at its head, and afterwards the variables
// they made leave the local scope, the STACK_VAR ones of this run end, and the local-scope flag
// is put back. With `noteOpening`, records for the next runs of the block the names in scope
// its variables went in under (BlockItemDefStatement::noteOpening()).
class BlockScopeGuard
{
public:
    explicit BlockScopeGuard(StatementList* list, bool noteOpening = false);
    ~BlockScopeGuard();
    BlockScopeGuard(const BlockScopeGuard&) = delete;
    BlockScopeGuard& operator=(const BlockScopeGuard&) = delete;

    // How many statements at the head of the list the guard ran: the block goes on after them.
    int definedStatements() const { return m_marks.size(); }

private:
    void close();

    bool m_active = false;
    bool m_wasLocal = false;
    // The definitions at the head of the list are its children: they live while it does.
    Guard<StatementList> m_list;
    // Blocks seldom start with more than one definition statement; none allocates then.
    QVarLengthArray<int, 2> m_marks;
};

// Owns the temporary values of one statement; they die with it.
class VariableGuard : public QObject
{
    Q_OBJECT
public:
    explicit VariableGuard(QObject* parent = nullptr) : QObject(parent) {}

    void adopt(QObject* child);
    template <class List> void adoptAll(const List& list)
    {
        for (auto* child : list)
            adopt(child);
    }
};
