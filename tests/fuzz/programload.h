#pragma once

// The runtime's reading of a program object, as the harnesses that meet one check it.

#include "interpreter/ast.h"
#include "tests/fuzz/fuzzsupport.h"

#include <QByteArray>
#include <QDataStream>

namespace FuzzSupport {

// Loads the bytes into the context; true when the reader took the whole program (it logged no
// verdict). Needs installQuietMessages().
inline bool loadsCompletely(AST* ast, const QByteArray& bytes)
{
    programRefused = false;
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_5_4);
    ast->load(in);
    return !programRefused;
}

} // namespace FuzzSupport
