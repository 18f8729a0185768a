#include "controlflow.h"

#include "node.h"

namespace ControlFlow {

Stray runBody(Statement* body)
{
    if (!body)
        return Stray::None;
    try {
        body->execute();
    } catch (const BreakException&) {
        return Stray::Break;
    } catch (const ContinueException&) {
        return Stray::Continue;
    } catch (const ReturnException&) {
        return Stray::Return;
    }
    return Stray::None;
}

} // namespace ControlFlow
