#include "compiler/parsecontext.h"

#include "compiler/writeahead.h"

#include "interpreter/ast.h"
#include "model/statements.h"

#include <algorithm>

namespace ParseContext {

void push(int code)
{
    AST* ast = AST::instance();
    if (!ast)
        return;
    std::deque<int> contexts = ast->contextStack();
    contexts.push_back(code);
    ast->setContextStack(contexts);
}

void popInnermost()
{
    AST* ast = AST::instance();
    if (!ast)
        return;
    std::deque<int> contexts = ast->contextStack();
    if (contexts.empty())
        return;
    contexts.pop_back();
    ast->setContextStack(contexts);
}

bool remove(int code)
{
    AST* ast = AST::instance();
    if (!ast)
        return false;
    std::deque<int> contexts = ast->contextStack();
    const auto innermost = std::find(contexts.rbegin(), contexts.rend(), code);
    if (innermost == contexts.rend())
        return false;
    contexts.erase(std::next(innermost).base());
    ast->setContextStack(contexts);
    return true;
}

bool isInside(int mask)
{
    AST* ast = AST::instance();
    if (!ast)
        return false;
    const std::deque<int> contexts = ast->contextStack();
    return std::any_of(contexts.rbegin(), contexts.rend(), [mask](int code) { return (code & mask) != 0; });
}

std::deque<int> stack()
{
    AST* ast = AST::instance();
    return ast ? ast->contextStack() : std::deque<int>();
}

} // namespace ParseContext

namespace {

using ListGetter = StatementList* (AST::*)() const;
using ListSetter = void (AST::*)(StatementList*);

void moveStatements(StatementList* list, ListGetter get, ListSetter set)
{
    AST* ast = AST::instance();
    if (!ast || !list)
        return;
    StatementList* target = (ast->*get)();
    // Moving a list onto itself would take and append the same statement for ever.
    if (target == list)
        return;
    if (!target) {
        target = newSectionList(ast);
        (ast->*set)(target);
    }
    // Handed over in order and then taken out of the list all at once: taking them one at a
    // time from its front would move the rest each time, which grows with the square of a long
    // section. A refused statement (reported) stays where it was, with what follows it, and so
    // do they when the report throws.
    struct Handed
    {
        StatementList* list;
        int count = 0;
        ~Handed() { list->removeFirst(count); }
    } handed{list};
    const int size = list->size();
    while (handed.count < size && target->append(list->at(handed.count)))
        ++handed.count;
}

} // namespace

void addStartStatements(StatementList* list)
{
    moveStatements(list, &AST::startList, &AST::setStartList);
}

void addMainlineStatements(StatementList* list)
{
    moveStatements(list, &AST::mainLine, &AST::setMainLine);
}
