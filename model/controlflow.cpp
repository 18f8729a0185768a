#include "controlflow.h"

#include "node.h"

#include "interpreter/storagemanager.h"

namespace ControlFlow {

Stray runBody(Statement* body)
{
    if (!body)
        return Stray::None;
    // What the body writes to kept variables is saved once it and the bodies around it end.
    const ProgramCodeScope running;
    const ReturnTarget none(nullptr);
    switch (body->run()) {
    case Flow::Next:
        break;
    case Flow::Break:
        return Stray::Break;
    case Flow::Continue:
        return Stray::Continue;
    case Flow::Return:
        return Stray::Return;
    }
    return Stray::None;
}

} // namespace ControlFlow
