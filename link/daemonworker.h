#pragma once

#include "link/linkframebuffer.h"
#include "link/linkframeparser.h"

#include <QMap>
#include <QObject>

class QLocalSocket;
class QTimer;

// The runtime's end of the emulator link: a local-socket client of the emulator's server
// "emulator". Every change of a front indicator of the controller's own ports goes out as one
// frame (command 2, the indicator's low 8 bits, 1 on or 0 off); the emulator's stop frame
// (command 1) is passed on as shouldQuit. Where no emulator runs the worker only tries to
// connect again once a second. Lives in a thread of its own.
class DaemonWorker : public QObject
{
    Q_OBJECT
public:
    // The server's name; a name holding '/' is taken as the socket's path (tests).
    explicit DaemonWorker(QObject* parent = nullptr, const QString& serverName = QStringLiteral("emulator"));
    ~DaemonWorker() override;

    enum Command : quint8 { Stop = 0x01, Indicator = 0x02 };
    // Payloads this worker accepts from the emulator; its frames need at most 9 bytes.
    static constexpr int LargestPayload = 64;
    // What may wait unsent for an emulator that reads slowly, or not at all, beyond what the
    // system holds; changes past it are held, the latest state of each indicator, until the
    // emulator took what waits.
    static constexpr qint64 MaxUnsent = 4096;

    void onLedInfo(int num, bool open);
    void sendLed(int num, bool open);
    void handleFrame(const QByteArray& frame, int length);

signals:
    void shouldQuit();

private:
    void connectToEmulator();
    void readSocket();
    void onConnected();
    void writeLed(int num, bool open);
    void sendHeld();

    QString m_serverName;
    QTimer* m_timer;
    QLocalSocket* m_socket;
    // Set once the connected server was found to run as this user.
    bool m_peerChecked = false;
    LinkFrameBuffer m_writer;
    LinkFrameParser m_parser;
    // Indicators (low 8 bits) and their latest states held back while too much waited unsent.
    QMap<int, bool> m_held;
};
