#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QIODevice;

// One connection on TCP 6125: a PC tool uploads a new runtime program. The file arrives in
// chunks that carry their offsets, is checked against the peer's MD4 digest, and is kept under
// a generated name in the working folder; the replacement (NetworkManager) then makes it the
// runtime. Lives in the network thread, a child of its socket.
class ConnectionManager : public QObject
{
    Q_OBJECT
public:
    static constexpr int TimeoutMs = 2000;
    // Time-outs in a row that end a transfer.
    static constexpr int Retries = 3;
    // As on the link: a second without a frame is one silence, and a peer that sent no
    // keep-alive through more than this many is closed, unless an upload of it is under way.
    static constexpr int WatchdogMs = 1000;
    static constexpr int SilencesAllowed = 10;

    // The device is the connection's socket (any device that is open for reading and
    // writing); it stays the caller's.
    explicit ConnectionManager(QIODevice* socket, QObject* parent = nullptr);
    ~ConnectionManager() override;

    // Bytes from the peer, in reads of any size.
    void feed(const char* data, int size);
    // Where uploads are received: the working folder unless set.
    void setFolder(const QString& folder);

public slots:
    // The replacement's outcome for a file this connection received: the peer hears of a
    // success only.
    void replacementDone(const QString& fileName, bool replaced);

signals:
    void appendLog(const QString& text);
    void clearLog();
    void progressChanged(int percent);
    void startTransfer();
    void transferEnd(const QString& fileName);
    void errorOccured(const QString& text);
    void disconnected();

private:
    void dataReceived();
    void handleFrame(const QByteArray& frame, int length);
    void startUpload(const QByteArray& frame, int length);
    void receiveChunk(const QByteArray& frame, int length);
    void endUpload(const QByteArray& frame, int length);
    void transferTimeout();
    void watchdogTick();
    void cancelTransfer();
    void answer(quint8 command, const QByteArray& data, bool keep);

    struct ConnectionManagerPrivate;
    std::unique_ptr<ConnectionManagerPrivate> d;
};
