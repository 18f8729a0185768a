#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The runtime's console log: every debug, warning or error message of the process becomes
// one line on standard output, whatever its type, without a prefix.

// The bytes printed for one message (without the line end): the text in the local 8-bit
// encoding with trailing carriage returns and line feeds removed. Empty when nothing is
// printed: an empty result, or a message of the HTTP server kit (text beginning with "Http"
// in any letter case).
QByteArray logLineFor(const QString& message);

// Installed as the Qt message handler by the runtime's main; callable from any thread. Lines
// are written before the handler returns, in the order they came; in a storm of lines (more than
// a few dozen within 10 ms) the rest gather and a thread of their own writes them a few at a time,
// within about a millisecond, until the storm is over. A fatal message and everything before it
// are written before the handler returns, and whatever still waits when the process ends. A
// console that takes nothing (a pipe nobody reads) holds the lines up, and the threads that log
// with them, until endConsoleLogSoon() was called a second ago; from then on what it does not
// take is counted instead.
void runtimeMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Returns once every line handed to runtimeMessageHandler before the call is written.
void flushConsoleLog();

// An ordered end has begun: the console gets one more second to take what waits, then lines it
// does not take are counted, not waited for. Callable from any thread; the first call counts.
void endConsoleLogSoon();

// The runtime ends: what waits for the console is written (within endConsoleLogSoon()'s time),
// then standard error says how many lines the console did not take, if any, waiting for it a
// moment at most.
void reportUnwrittenConsoleLines();
