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

struct SourcePlace;

// Forgets the line of the last error printed and any place messages were put at: each
// compilation starts afresh, also when a process compiles more than once (a fuzzing harness,
// a test).
void resetErrorLine();

// Where the messages of the construct being built point. The parser reads a token past a
// construct before it builds it, often on a later line or, at the end of an include file, in
// the including file: so it puts messages at the construct's own place before each action.
// Until a place is given, and after forgetMessagePlace, messages point where the scanner is.
void placeMessages(const SourcePlace& place);
void forgetMessagePlace();

// The line and the source file messages point at now; the file is empty for the main file.
struct MessageSource
{
    int line = 1;
    QString file;
    bool inInclude = false;
};
MessageSource messageSource();

// Prints one error at the message place, at most one per line number, and counts it.
// Also the parser's error hook, so the text arrives as UTF-8 bytes. Never throws.
void reportError(const char* message);
// Prints one warning at the message place's line; never counted.
void reportWarning(const QString& message);
// Receiver of the interpreter context's `error` signal: prints the error, then ends the parse.
[[noreturn]] void raiseParseError(const QString& message);
