#pragma once

class AST;

// A program holding one of everything the program object carries, built the way the
// compiler builds it, and the checks that a loaded copy matches it.
void buildRichProgram(AST* ast);
void verifyRichProgram(AST* ast);
