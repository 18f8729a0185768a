#pragma once

#include <QObject>

class QHostAddress;

#include <memory>

// The daemon's network side, in the network thread: the upload server on TCP 6125 and the
// version responder on UDP 6123.
class SocketManager : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 UploadPort = 6125;
    static constexpr quint16 VersionPort = 6123;

    explicit SocketManager(QObject* parent = nullptr);
    ~SocketManager() override;

    // The answer to a version query frame, or an empty array when it gets none: the frame
    // handler of the responder, apart from where the answer goes.
    static QByteArray versionAnswer(const QByteArray& frame, int length);

public slots:
    // Starts the upload server; run in the network thread.
    void listenForUploads();
    // Starts the version responder; run in the network thread.
    void startMonitor();

signals:
    void appendLog(const QString& text);
    void errorOccured(const QString& text);
    void transferFinished(const QString& fileName);
    // The replacement's outcome, for the connection that received the file.
    void replacementDone(const QString& fileName, bool replaced);

private:
    void newConnection();
    // Whether a connection of `peer` may be served: the descriptors leave room, and its address
    // holds less than its share; a refusal is said once per episode.
    bool admit(const QHostAddress& peer);
    void readDatagrams();
    void handleVersionQuery(const QByteArray& frame, int length);

    struct SocketManagerPrivate;
    std::unique_ptr<SocketManagerPrivate> d;
};
