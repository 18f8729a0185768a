// The text of a network address, and the address a peer's text names. Apart from the other
// text helpers because it needs Qt's network module, which only the layers that talk to the
// network link.
#include "texthelpers.h"

#include <QHostAddress>

QString hostAddressText(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    return address.toString();
}

QHostAddress hostAddressFromText(const QString& text)
{
    quint32 v4 = 0;
    if (parseDottedIPv4(text, &v4))
        return QHostAddress(v4);
    // Qt's parser trims blanks and reads the dotted forms loosely; only an IPv6 text, which
    // has no such forms, is left to it.
    if (!text.contains(QLatin1Char(':')) || text != text.trimmed())
        return QHostAddress();
    const QHostAddress address(text);
    return address.protocol() == QAbstractSocket::IPv6Protocol ? address : QHostAddress();
}
