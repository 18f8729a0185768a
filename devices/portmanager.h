#pragma once

#include <QObject>

class QSerialPort;

// The controller's own ports (device 5001). For now only what the runtime's exit needs: the
// I/O board's shutdown frame.
class PortManager : public QObject
{
    Q_OBJECT
public:
    explicit PortManager(QObject* parent = nullptr);

    // Writes the shutdown frame to the I/O board and waits up to a second for it to leave;
    // true when it did. With the board's port closed nothing is written and the answer is
    // false.
    bool sendExitFrame();
    // How often the host asked for the frame (the exit tests count the requests).
    int exitFrameRequests() const { return m_exitFrameRequests; }

private:
    QSerialPort* m_boardPort;
    int m_exitFrameRequests = 0;
};
