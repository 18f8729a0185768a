#pragma once

// The runtime's reading of a program object, as the harnesses that meet one check it.

#include "interpreter/ast.h"
#include "model/keptparts.h"
#include "tests/fuzz/fuzzsupport.h"

#include <QByteArray>
#include <QDataStream>

#include <memory>

namespace FuzzSupport {

// Loads the bytes into the context; true when the reader took the whole program (it logged no
// verdict). With `keep`, routine bodies and event clauses stay as their bytes, as the runtime
// loads a program. Needs installQuietMessages().
inline bool loadsCompletely(AST* ast, const QByteArray& bytes, bool keep = true)
{
    programRefused = false;
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_5_4);
    std::unique_ptr<KeptParts::Keeping> keeping(keep ? new KeptParts::Keeping(in) : nullptr);
    ast->load(in);
    return !programRefused;
}

} // namespace FuzzSupport
