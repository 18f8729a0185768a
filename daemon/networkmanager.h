#pragma once

#include <QObject>

#include <memory>

// The daemon's network thread with its SocketManager, and the replacement of the runtime by an
// uploaded file, which runs in the main thread.
class NetworkManager : public QObject
{
    Q_OBJECT
public:
    explicit NetworkManager(QObject* parent = nullptr);
    ~NetworkManager() override;

public slots:
    // Stops the runtime, gives the received file the configured runtime's name in the working
    // folder and starts the runtime again; the file is removed, and the reason logged, when it
    // cannot take the runtime's place (a runtime configured outside the working folder).
    void replaceProgram(const QString& fileName);

signals:
    void startMonitor();
    void replacementDone(const QString& fileName, bool replaced);
    void errorOccured(const QString& text);

private:
    bool workingFolderHoldsRuntime() const;

    struct NetworkManagerPrivate;
    std::unique_ptr<NetworkManagerPrivate> d;
};
