#include "preprocesser.h"
#include "preprocesser_p.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace {

enum Directive {
    Define,
    DisableWarning,
    Else,
    EndIf,
    IfDefined,
    IfNotDefined,
    Warn,
    Include,
    DirectiveCount
};

// Tried in this order; the first that the line begins with wins, with no separator needed, so
// "#warning" is "#warn" with the argument "ing".
const char* const directiveNames[DirectiveCount] = {
    "#define", "#disable_warning", "#else", "#end_if", "#if_defined", "#if_not_defined", "#warn", "#include",
};

} // namespace

bool Preprocesser::handleDirective(const QByteArray& text, FILE* out)
{
    int directive = -1;
    int nameLength = 0;
    for (int i = 0; i < DirectiveCount; ++i) {
        const int length = int(qstrlen(directiveNames[i]));
        if (text.size() >= length && qstrnicmp(text.constData(), directiveNames[i], uint(length)) == 0) {
            directive = i;
            nameLength = length;
            break;
        }
    }
    if (directive < 0) {
        countErrorAtLine(tr("Wrong directive at line %1."), tr("Wrong directive at line %1 in file %2."));
        return false;
    }

    const QString argument = QString::fromUtf8(text.mid(nameLength)).simplified();
    bool done = false;
    switch (directive) {
    case Define:
        done = runDefine(argument);
        break;
    case DisableWarning:
        done = runDisableWarning(argument);
        break;
    case Else:
        done = runElse(argument);
        break;
    case EndIf:
        done = runEndIf(argument);
        break;
    case IfDefined:
        done = runIfDefined(argument, true);
        break;
    case IfNotDefined:
        done = runIfDefined(argument, false);
        break;
    case Warn:
        done = runWarn(argument);
        break;
    case Include:
        // Writes its own marker line.
        return runInclude(argument, out);
    }
    if (done)
        Private::write(out, "\n");
    return done;
}

bool Preprocesser::runDefine(const QString& argument)
{
    const QStringList parts = argument.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        countErrorAtLine(tr("Wrong define directive at line %1."),
                         tr("Wrong define directive at line %1 in file %2."));
        return false;
    }
    if (isInactive())
        return true;
    d->defines.insert(parts.at(0).toLower(), parts.value(1));
    return true;
}

// Opened whatever the enclosing block's state: the matching #else and #end_if must find it.
bool Preprocesser::runIfDefined(const QString& argument, bool wanted)
{
    Block block;
    block.activeDepth = d->activeStack.size();
    block.file = d->fileSerialStack.top();
    d->blockStack.push(block);
    d->activeStack.push(d->defines.contains(argument.toLower()) == wanted);
    return true;
}

bool Preprocesser::runElse(const QString& argument)
{
    if (d->blockStack.isEmpty()) {
        countErrorAtLine(tr("Wrong else directive at line %1."),
                         tr("Wrong else directive at line %1 in file %2."));
        return false;
    }
    d->activeStack.push(!d->activeStack.top());
    if (!argument.isEmpty()) {
        countErrorAtLine(tr("Wrong else directive at line %1."),
                         tr("Wrong else directive at line %1 in file %2."));
        return false;
    }
    return true;
}

bool Preprocesser::runEndIf(const QString& argument)
{
    if (d->blockStack.isEmpty()) {
        countErrorAtLine(tr("Wrong end_if directive at line %1."),
                         tr("Wrong end_if directive at line %1 in file %2."));
        return false;
    }
    const Block block = d->blockStack.pop();
    d->activeStack.resize(block.activeDepth);
    if (!argument.isEmpty()) {
        countErrorAtLine(tr("Wrong end_if directive at line %1."),
                         tr("Wrong end_if directive at line %1 in file %2."));
        return false;
    }
    return true;
}

bool Preprocesser::runWarn(const QString& argument)
{
    if (isInactive())
        return true;
    if (argument.startsWith(QLatin1Char('\'')) && argument.endsWith(QLatin1Char('\''))) {
        if (inMainFile())
            print(tr("WARNING at line %1: %2").arg(QString::number(currentLine()), argument));
        else
            print(tr("WARNING at line %1 in file %2: %3")
                      .arg(QString::number(currentLine()), currentFile(), argument));
        return true;
    }
    countError(tr("Pre-processor syntax error at line %1").arg(currentLine()));
    return false;
}

// Checked even in inactive blocks, and otherwise without effect: no later warning is switched off.
bool Preprocesser::runDisableWarning(const QString& argument)
{
    static const QRegularExpression number(QStringLiteral("\\A(?:\\d+)\\z"));
    if (number.match(argument).hasMatch())
        return true;
    countErrorAtLine(tr("Wrong disable_warning directive at line %1."),
                     tr("Wrong disable_warning directive at line %1 in file %2."));
    return false;
}

// Acted on in inactive blocks too. The name is resolved against the current folder, which is
// the folder of the file most recently started, not necessarily of the file that names it.
bool Preprocesser::runInclude(const QString& argument, FILE* out)
{
    static const QRegularExpression quotedName(QStringLiteral("\\A(?:'(([^'\\n])*)')\\z"));
    const QRegularExpressionMatch match = quotedName.match(argument);
    if (!match.hasMatch()) {
        countErrorAtLine(tr("Wrong #include directive at line %1."),
                         tr("Wrong #include directive at line %1 in file %2."));
        return false;
    }
    const QString name = match.captured(1);
    const QString path =
        name.isEmpty() ? QString() : QDir::toNativeSeparators(QFileInfo(name).absoluteFilePath());
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        if (inMainFile())
            countError(tr("Failed to open include file %1.").arg(path));
        else
            countError(tr("Failed to open include file %1 in file %2.").arg(path, currentFile()));
        return false;
    }
    if (d->fileStack.size() > Private::MaxIncludeDepth) {
        countError(tr("Include files nested too deeply"));
        return false;
    }

    const int commentLine = d->lastCommentLine;
    const bool included = preprocess(path);
    // An unterminated comment of this file opened on the #include line itself must still be
    // reported with that line, not with the reset the included file leaves behind.
    d->lastCommentLine = commentLine;
    if (!included)
        return false;
    Private::write(out, QStringLiteral("#include '%1.E'\n").arg(path).toUtf8());
    return true;
}

bool Preprocesser::isInactive() const
{
    return !d->activeStack.isEmpty() && !d->activeStack.top();
}

// Plain text replacement in key order: no word boundaries, strings included, and the text an
// entry produces is searched only by the entries after it.
bool Preprocesser::substitute(QString& text) const
{
    for (auto it = d->defines.cbegin(); it != d->defines.cend(); ++it) {
        const QString& key = it.key();
        const QString& value = it.value();
        if (value.size() > key.size()) {
            qint64 hits = 0;
            for (int at = text.indexOf(key, 0, Qt::CaseInsensitive); at >= 0;
                 at = text.indexOf(key, at + key.size(), Qt::CaseInsensitive))
                ++hits;
            if (text.size() + hits * (value.size() - key.size()) > Private::MaxSubstitutedLength)
                return false;
        }
        text.replace(key, value, Qt::CaseInsensitive);
    }
    return true;
}

// Only the blocks that the finishing file opened itself: blocks of the including files are
// legitimately open around an #include line.
bool Preprocesser::hasOwnOpenBlock() const
{
    const int file = d->fileSerialStack.top();
    for (const Block& block : d->blockStack) {
        if (block.file == file)
            return true;
    }
    return false;
}
