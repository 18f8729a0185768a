#pragma once

#include "model/programio.h"

class QObject;
class QString;
class TreeNode;

// The bound on how deep the compiler lets expressions, statements and initial values nest.
// A program object nests a node's levels under a few of its own (a handler, its clause, the
// body's list), and the reader refuses anything past MaxNodeDepth in all: a node may span
// that many levels less the frame.
constexpr int NestingFrameLevels = 8;
constexpr int MaxBuiltNesting = MaxNodeDepth - NestingFrameLevels;

// Levels the node spans with everything under it, counting every node it owns (and the
// reference of a device expression, and devices); a node measured once keeps its height.
// Walks without recursing, however the tree was made.
int measureNesting(TreeNode* node);
// The same for an initial value and the objects under it.
int measureNesting(QObject* value);

// The message of a construct nested deeper than the compiler takes, also when the parser's
// stacks fill before any node is built.
QString nestedTooDeeplyMessage();

// Reports the error of a node that spans more than MaxBuiltNesting levels, which ends the
// parse, so no tree ever grows deeper than the reader, the writer and teardown can take.
void checkNesting(TreeNode* node);
void checkNesting(QObject* value);

// checkNesting for a grammar action: gives the node back.
template <class T> T* boundNesting(T* node)
{
    checkNesting(node);
    return node;
}
