#pragma once

class QObject;

// The parent of every node the compiler creates before the node that takes it adopts it.
// Nodes belong to the run's interpreter context until then, but not as its direct children:
// Qt finds a child by a linear search when it moves, and a program of a hundred thousand
// lines would make every move search that many. A small holder object under the context
// takes them instead, and a new one starts every few dozen nodes; nodes never adopted
// still go with the context. Holders whose nodes were all adopted are used again.
QObject* nodeOwner();
