/*
 * Checks and converts text: strict tests for printable bytes, hardware addresses and dotted
 * addresses, an escaped form for the log, and output to a standard stream. The functions keep no
 * state between calls apart from one compiled pattern.
 */
#include "texthelpers.h"

#include <QRegularExpression>

bool isPrintable(const QByteArray& bytes)
{
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b > 126)
            return false;
    }
    return true;
}

bool isMacAddress(const QString& text)
{
    // Compiled once, at the first call. \z accepts only the very end, where $ would also match
    // before a final line break.
    static const QRegularExpression pattern(
        QStringLiteral("\\A(?:[0-9a-fA-F]{2}:[0-9a-fA-F]{2}:[0-9a-fA-F]{2}:[0-9a-fA-F]{2}:[0-9a-fA-F]{2}:[0-"
                       "9a-fA-F]{2})\\z"));
    return pattern.match(text).hasMatch();
}

bool parseDottedIPv4(const QString& text, quint32* address)
{
    constexpr int Groups = 4;
    quint32 value = 0;
    int group = 0;
    int digits = 0;
    uint number = 0;
    // Runs one step past the end, where a made-up dot closes the last number. A text that already
    // ends in a dot thus fails, as the made-up one finds no digits before it.
    for (int i = 0; i <= text.size(); ++i) {
        const QChar c = i < text.size() ? text.at(i) : QChar(u'.');
        if (c >= u'0' && c <= u'9') {
            // A leading zero only as the whole number.
            if (digits == 1 && number == 0)
                return false;
            number = number * 10 + uint(c.unicode() - u'0');
            if (++digits > 3 || number > 255)
                return false;
            continue;
        }
        if (c != u'.' || digits == 0 || ++group > Groups)
            return false;
        // Earlier numbers move up a byte each time: 1, 2, 3, 4 gives 0x01, 0x0102, 0x010203 and
        // then 0x01020304.
        value = (value << 8) | number;
        digits = 0;
        number = 0;
    }
    if (group != Groups)
        return false;
    if (address)
        *address = value;
    return true;
}

QString shownPeerText(const QString& text)
{
    constexpr int Shown = 64;
    QString shown;
    for (const QChar c : text.left(Shown)) {
        const ushort code = c.unicode();
        if (code == u'\\')
            shown += QLatin1String("\\\\");
        else if (code == u'\r')
            shown += QLatin1String("\\r");
        else if (code == u'\n')
            shown += QLatin1String("\\n");
        else if (code == u'\t')
            shown += QLatin1String("\\t");
        else if (c.category() == QChar::Other_Control)
            shown += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    if (text.size() > Shown)
        shown += QLatin1String("...");
    return shown;
}

void streamQString(std::ostream& out, const QString& text)
{
    if (text.isEmpty())
        return;
    const QByteArray bytes = text.toLocal8Bit();
    // The explicit size lets zero bytes through too.
    out.write(bytes.constData(), bytes.size());
}
