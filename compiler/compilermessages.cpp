/*
 * Prints the compiler's errors and warnings with the line and file they belong to, and keeps the
 * run's error count. A message takes its position from the place set by placeMessages, or from the
 * scanner's state when none is set. Errors are first looked up in a translation table loaded from
 * a resource; semantic errors are printed the same way and then thrown as a ParseException.
 */
#include "compiler/compilermessages.h"

#include "compiler/scanstate.h"
#include "model/texthelpers.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <iostream>

int errorCount = 0;

namespace {

// Line number of the last error printed; -1 means none yet.
int lastErrorLine = -1;

// messagePlace is read only while this is true, so forgetting a place just clears the flag.
bool placed = false;
SourcePlace messagePlace{};

// The parser's own texts in Chinese, from :/keywords.json.
QHash<QString, QString>& parserTexts()
{
    static QHash<QString, QString> table;
    return table;
}

void loadParserTexts()
{
    QFile file(QStringLiteral(":/keywords.json"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    const QByteArray text = file.readAll();
    file.close();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray())
        return;
    QHash<QString, QString>& table = parserTexts();
    const QJsonArray entries = document.array();
    for (const QJsonValue& entry : entries) {
        const QJsonObject object = entry.toObject();
        const QString english = object.value(QStringLiteral("en")).toString();
        const QString chinese = object.value(QStringLiteral("zh_CN")).toString();
        if (!english.isEmpty() && !chinese.isEmpty())
            table.insert(english, chinese);
    }
}

void printLine(const QString& text)
{
    streamQString(std::cout, text);
    std::cout << std::endl;
}

} // namespace

ParseException* ParseException::clone() const
{
    return new ParseException(*this);
}

void ParseException::raise() const
{
    // Throws by the concrete type, so a handler for ParseException still matches after a rethrow
    // through QException.
    throw *this;
}

void resetErrorLine()
{
    lastErrorLine = -1;
    forgetMessagePlace();
}

void placeMessages(const SourcePlace& place)
{
    messagePlace = place;
    placed = true;
}

void forgetMessagePlace()
{
    placed = false;
}

MessageSource messageSource()
{
    MessageSource source;
    if (placed) {
        source.line = qMax(1, messagePlace.first_line);
        source.inInclude = messagePlace.file > 0;
        source.file = sourceFileName(messagePlace.file);
        return source;
    }
    if (yylineno == 0)
        yylineno = 1;
    source.line = yylineno;
    source.inInclude = includeDepth > 0;
    source.file = currentSourceFile();
    return source;
}

void reportError(const char* message)
{
    // A failed load leaves the table empty, so the next error tries the resource again.
    if (parserTexts().isEmpty())
        loadParserTexts();
    QString text = QString::fromUtf8(message ? message : "");
    const auto translated = parserTexts().constFind(text);
    if (translated != parserTexts().constEnd())
        text = translated.value();

    const MessageSource source = messageSource();
    if (source.line == lastErrorLine)
        return;
    ++errorCount;
    const QString line = QString::number(source.line);
    if (!source.inInclude) {
        printLine(QCoreApplication::translate("QObject", "Error occured at line %1: %2.").arg(line, text));
    } else {
        printLine(QCoreApplication::translate("QObject", "Error occured at line %1 in file %2: %3.")
                      .arg(line, source.file, text));
    }
    lastErrorLine = source.line;
}

void reportWarning(const QString& message)
{
    printLine(QCoreApplication::translate("QObject", "Warning at line %1: %2.")
                  .arg(QString::number(messageSource().line), message));
}

void raiseParseError(const QString& message)
{
    // The throw follows even when reportError held the message back as a repeat on the same line,
    // so the parse ends either way.
    reportError(message.toUtf8().constData());
    throw ParseException();
}
