#pragma once

#include <QException>
#include <QString>

// Errors of the whole run: the preprocessor's count, the driver's own and every error the
// printer prints. It becomes the exit status after errors. One run per process, never reset.
extern int errorCount;

// Thrown after a semantic error has been printed; carries nothing, the message is already out.
// Caught only by the driver, around the parse and around its end-of-input reports.
class ParseException : public QException
{
public:
    ParseException* clone() const override;
    void raise() const override;
};

// Forgets the line of the last error printed: each compilation starts afresh, also when a
// process compiles more than once (a fuzzing harness, a test).
void resetErrorLine();
// Prints one error at the scanner's current line, at most one per line number, and counts it.
// Also the parser's error hook, so the text arrives as UTF-8 bytes. Never throws.
void reportError(const char* message);
// Prints one warning at the scanner's current line; never counted.
void reportWarning(const QString& message);
// Receiver of the interpreter context's `error` signal: prints the error, then ends the parse.
[[noreturn]] void raiseParseError(const QString& message);
