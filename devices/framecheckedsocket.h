#pragma once

// The connection a program's WebSocket server reads: a socket without a socket engine of its own
// in front of the accepted TCP socket, passing on only what the frame walker let through.

#include "websocketframes.h"

#include <QByteArray>
#include <QTcpSocket>

// Qt's WebSocket reader takes every frame it is given, a client's unmasked one too, and offers no
// hook on the frame header. This socket sees each byte first: the request head passes, the bytes
// behind it wait until the upgrade is done (the handshake reader may read ahead), and from then on
// a frame passes only once its header is whole and masked and its message stays within its bound.
// Writes go straight to the carrier.
class FrameCheckedSocket : public QTcpSocket
{
    Q_OBJECT
public:
    // Takes `carrier`, a connected socket, as its child; a message may take `maxMessage` bytes.
    FrameCheckedSocket(QTcpSocket* carrier, quint64 maxMessage, QObject* parent);
    ~FrameCheckedSocket() override;

    QTcpSocket* carrier() const { return m_carrier; }
    // The WebSocket took the connection over: the frames pass from now on, checked.
    void startFrames();

    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    bool canReadLine() const override;
    void close() override;
    void disconnectFromHost() override;
    bool waitForReadyRead(int msecs = 30000) override;
    bool waitForBytesWritten(int msecs = 30000) override;

signals:
    // A frame no client may send arrived; nothing of it passed and nothing after it will.
    void frameRefused(WebSocketFrameWalker::Fault fault);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    void takeIn();
    void announce();
    qint64 passedLeft() const { return m_passed.size() - m_passedFrom; }

    QTcpSocket* m_carrier;
    WebSocketFrameWalker m_walker;
    // Read from the carrier, not passed yet; the first m_walked bytes were walked.
    QByteArray m_inbox;
    qint64 m_walked = 0;
    // Passed, for the reader to take from m_passedFrom on; m_passedTotal counts all ever passed.
    QByteArray m_passed;
    int m_passedFrom = 0;
    qint64 m_passedTotal = 0;
    bool m_aborting = false;
    bool m_inReadyRead = false;
};
