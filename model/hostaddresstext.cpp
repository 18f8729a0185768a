// The text of a network address. Apart from the other text helpers because it needs Qt's network
// module, which only the layers that talk to the network link.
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
