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
    static const QRegularExpression pattern(
        QStringLiteral("\\A(?:[0-9a-fA-F]{2}:[0-9a-fA-F]{2}:[0-9a-fA-F]{2}:[0-9a-fA-F]{2}:[0-9a-fA-F]{2}:[0-"
                       "9a-fA-F]{2})\\z"));
    return pattern.match(text).hasMatch();
}

void streamQString(std::ostream& out, const QString& text)
{
    if (text.isEmpty())
        return;
    const QByteArray bytes = text.toLocal8Bit();
    out.write(bytes.constData(), bytes.size());
}
