#pragma once

class NodeOwner;
class QObject;

// The owner of every node the compiler creates before the node that takes it adopts it: the
// run's interpreter context. Nodes keep their own links, so adopting one costs the same
// however many the context holds; nodes never adopted still go with the context.
NodeOwner* nodeOwner();

// The parent of every value (device, number, array, parameter, type) the compiler creates
// before a symbol table, function or node takes it. Values are QObjects, and Qt finds a
// child by a linear search when it moves: a program of a hundred thousand lines would make
// every move search that many. A small holder object under the context takes them instead,
// and a new one starts every few dozen values; values never taken still go with the
// context. Holders whose values were all taken are used again.
QObject* valueOwner();
