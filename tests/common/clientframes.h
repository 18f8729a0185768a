#pragma once

// WebSocket frames as a client writes them, and its opening handshake, for the tests that play
// a client byte by byte.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The header of a client frame: the first byte, the length in its shortest form, and the masking
// key when `masked` (a client that leaves it out breaks the protocol).
inline QByteArray clientFrameHeader(quint8 first, quint64 size, bool masked = true)
{
    QByteArray header(1, char(first));
    const char mask = masked ? char(0x80) : char(0);
    if (size < 126) {
        header += char(mask | char(size));
    } else if (size < 65536) {
        header += char(mask | 126);
        header += char(size >> 8);
        header += char(size & 0xff);
    } else {
        header += char(mask | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            header += char((size >> shift) & 0xff);
    }
    if (masked)
        header += QByteArray("\x37\xfa\x21\x3d", 4);
    return header;
}

// A whole client frame: the header and the payload, masked with the header's key when `masked`.
inline QByteArray clientFrame(quint8 first, const QByteArray& payload, bool masked = true)
{
    QByteArray frame = clientFrameHeader(first, quint64(payload.size()), masked);
    const QByteArray key = frame.right(4);
    for (int i = 0; i < payload.size(); ++i)
        frame += masked ? char(payload.at(i) ^ key.at(i % 4)) : payload.at(i);
    return frame;
}

// The request that opens a WebSocket connection to the loopback `port`.
inline QByteArray clientHandshake(quint16 port)
{
    return QStringLiteral("GET / HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\n\r\n")
        .arg(port)
        .toLatin1();
}
