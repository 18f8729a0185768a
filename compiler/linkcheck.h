#pragma once

#include <QString>

class AST;

// Calls of user functions and CALL routines may come before their definitions, so the parser
// records every call with its place and the names are resolved once after the parse.

// Record a call: the name as written, the line of the call and its source file (empty for the
// main file, else the include file without its ".E"). They work on the current context.
void registerFunctionName(const QString& name, int line, const QString& file);
void registerCallName(const QString& name, int line, const QString& file);

// True when every recorded function name has a function and every CALL name a routine.
// Otherwise prints the first unresolved record, functions before routines, as an error line
// on standard output and gives false. Null means the current context.
bool check(AST* ast = nullptr);
