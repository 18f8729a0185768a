#pragma once

// Reading every datagram waiting on a UDP socket as one piece of data, for the program's UDP
// peers: the bytes joined up to a bound, the excess counted, the last sender kept.

#include <QByteArray>
#include <QHostAddress>
#include <QUdpSocket>

struct JoinedDatagrams
{
    QByteArray data;
    QHostAddress sender; // null when no datagram with a sender was read
    quint16 senderPort = 0;
    qint64 droppedBytes = 0; // bytes past `maxBytes`, cut off
};

// Reads until nothing is pending or a read fails; a datagram without a sender is passed over,
// so none is left behind to be reported with a later one.
inline JoinedDatagrams readPendingDatagrams(QUdpSocket* socket, int maxBytes)
{
    JoinedDatagrams joined;
    while (socket->hasPendingDatagrams()) {
        QByteArray payload(int(qMax<qint64>(socket->pendingDatagramSize(), 0)), Qt::Uninitialized);
        QHostAddress from;
        quint16 fromPort = 0;
        const qint64 read = socket->readDatagram(payload.data(), payload.size(), &from, &fromPort);
        if (read < 0)
            break;
        if (from.isNull())
            continue;
        payload.truncate(int(read));
        const int room = maxBytes - joined.data.size();
        if (payload.size() > room) {
            joined.droppedBytes += payload.size() - room;
            payload.truncate(room);
        }
        joined.data += payload;
        joined.sender = from;
        joined.senderPort = fromPort;
    }
    return joined;
}
