#pragma once

#include <QByteArray>

#include <memory>

class QSerialPort;

// Where the commands composed for the I/O board go. The board's link is a platform matter;
// PortManager only composes the bytes and hands each command here.
class BoardTransmitter
{
public:
    virtual ~BoardTransmitter() = default;
    // One complete command (or the shutdown frame); true when it reached the board in time.
    virtual bool transmit(const QByteArray& command) = 0;

    // CA 00 02 19 00 AC: tells the board that the controller is going down.
    static QByteArray shutdownFrame();
};

// The controller's own board link. This runtime does not speak the board's command framing,
// so board commands are dropped; the shutdown frame carries its own framing and is written
// to the board's serial port when someone has opened it.
class SerialBoardTransmitter : public BoardTransmitter
{
public:
    SerialBoardTransmitter();
    ~SerialBoardTransmitter() override;

    bool transmit(const QByteArray& command) override;

private:
    std::unique_ptr<QSerialPort> m_boardPort;
};
