#include "scopeguards.h"

#include "ast.h"

#include "model/basictype.h"
#include "model/statements.h"

EventScopeGuard::EventScopeGuard()
{
    AST* ast = AST::instance();
    if (!ast)
        return;
    m_active = true;
    m_wasLocal = ast->isLocalScope();
    if (m_wasLocal)
        m_hidden = ast->hideLocalSymbols();
    m_frameWasInScope = ast->hideCallFrame();
    ast->enterLocalScope();
}

void EventScopeGuard::add(BasicType* value)
{
    AST* ast = AST::instance();
    if (!value || !ast)
        return;
    ast->addLocalSymbol(value);
    m_added.append(QPointer<QObject>(value));
}

void EventScopeGuard::addAll(const QVector<QPointer<BasicType>>& values)
{
    AST* ast = AST::instance();
    if (!ast || m_addedAll)
        return;
    m_addedFrom = ast->localSymbolCount();
    m_addedAll = &values;
    for (const QPointer<BasicType>& value : values) {
        if (value)
            ast->addLocalSymbol(value.data());
    }
}

EventScopeGuard::~EventScopeGuard()
{
    AST* ast = AST::instance();
    if (!m_active || !ast)
        return;
    ast->leaveLocalScope();
    // Only values are added.
    for (const QPointer<QObject>& added : qAsConst(m_added)) {
        if (added)
            ast->removeLocalSymbol(static_cast<BasicType*>(added.data()));
    }
    if (m_addedAll && !(m_added.isEmpty() && ast->removeTrailingLocals(m_addedFrom, *m_addedAll))) {
        for (const QPointer<BasicType>& added : *m_addedAll) {
            if (added)
                ast->removeLocalSymbol(added.data());
        }
    }
    if (m_wasLocal) {
        ast->enterLocalScope();
        ast->showLocalSymbols(m_hidden);
    }
    ast->showCallFrame(m_frameWasInScope);
    // Back at the top of the program, with no local left: its stamp, drawn now rather than by
    // the next reference, is the one the references there found their globals under before
    // the call, so that they keep them (AST::closeCallFrame() does the same).
    if (ast->localSymbolCount() == 0 && !ast->frameInScope())
        ast->scopeStamp();
}

CallScopeGuard::CallScopeGuard(QVector<QPointer<BasicType>>* parameters)
{
    AST* ast = AST::instance();
    if (!parameters || !ast || !ast->canOpenCallFrame())
        return;
    for (const QPointer<BasicType>& value : qAsConst(*parameters))
        m_values.append(value.data());
    m_frame.values = m_values.data();
    m_frame.count = m_values.size();
    m_hidden = ast->openCallFrame(&m_frame, &m_wasLocal);
    m_opened = true;
}

CallScopeGuard::~CallScopeGuard()
{
    AST* ast = AST::instance();
    if (m_opened && ast)
        ast->closeCallFrame(&m_frame, m_hidden, m_wasLocal);
}

namespace {
thread_local GlobalScopeGuard* innermostGlobalGuard = nullptr;
} // namespace

GlobalScopeGuard::GlobalScopeGuard() : m_outer(innermostGlobalGuard)
{
    innermostGlobalGuard = this;
}

void GlobalScopeGuard::add(BasicType* value)
{
    AST* ast = AST::instance();
    if (!ast || !value)
        return;
    BasicType* existing = ast->findGlobal(value->name());
    if (existing)
        ast->removeGlobalSymbol(existing);
    ast->addGlobalSymbol(value);
    m_shadowed.append(existing);
    m_installed.append(value);
}

BasicType* GlobalScopeGuard::programGlobal(const QString& name)
{
    AST* ast = AST::instance();
    BasicType* value = ast ? ast->findGlobal(name) : nullptr;
    for (const GlobalScopeGuard* guard = innermostGlobalGuard; guard && value; guard = guard->m_outer) {
        for (int i = guard->m_installed.size() - 1; i >= 0; --i) {
            if (guard->m_installed.at(i).data() == value) {
                value = guard->m_shadowed.at(i).data();
                break;
            }
        }
    }
    return value;
}

GlobalScopeGuard::~GlobalScopeGuard()
{
    innermostGlobalGuard = m_outer;
    AST* ast = AST::instance();
    if (!ast)
        return;
    for (const QPointer<BasicType>& installed : qAsConst(m_installed)) {
        if (installed)
            ast->removeGlobalSymbol(installed.data());
    }
    for (const QPointer<BasicType>& shadowed : qAsConst(m_shadowed)) {
        if (shadowed)
            ast->addGlobalSymbol(shadowed.data());
    }
}

LoopGuard::LoopGuard()
{
    if (AST* ast = AST::instance())
        ast->setInLoop(true);
}

LoopGuard::~LoopGuard()
{
    if (AST* ast = AST::instance())
        ast->setInLoop(false);
}

BlockScopeGuard::BlockScopeGuard(StatementList* list, bool noteOpening) : m_list(list)
{
    AST* ast = AST::instance();
    if (!ast)
        return;
    m_active = true;
    m_wasLocal = ast->isLocalScope();
    if (!list)
        return;
    // Definitions stand at the head of a block; each opens its scope and defines at once. What
    // a definition throws (memory) leaves the scopes opened before closed, as the destructor
    // of a constructed guard would.
    const int count = list->definitionCount();
    const QVector<Statement*>& statements = list->statements();
    try {
        for (int i = 0; i < count; ++i)
            m_marks.append(static_cast<BlockItemDefStatement*>(statements.at(i))->enterScope());
    } catch (...) {
        // Runs once: a guard whose constructor throws is not destroyed.
        close();
        throw;
    }
    if (noteOpening)
        BlockItemDefStatement::noteOpening(statements.constData(), count);
}

BlockScopeGuard::~BlockScopeGuard()
{
    close();
}

void BlockScopeGuard::close()
{
    if (StatementList* list = m_list.data()) {
        // Latest first: the variables of each then stand at the end of the local table.
        const QVector<Statement*>& statements = list->statements();
        for (int i = qMin(m_marks.size(), list->definitionCount()) - 1; i >= 0; --i)
            static_cast<BlockItemDefStatement*>(statements.at(i))->closeScope(m_marks.at(i));
    }
    AST* ast = AST::instance();
    if (!m_active || !ast)
        return;
    if (m_wasLocal)
        ast->enterLocalScope();
    else
        ast->leaveLocalScope();
}

void VariableGuard::adopt(QObject* child)
{
    if (child)
        child->setParent(this);
}
