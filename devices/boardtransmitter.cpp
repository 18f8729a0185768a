/*
 * Passes one known frame to the board's serial port: transmit() answers false to other commands, a
 * closed port, a short write or a timeout.
 */
#include "boardtransmitter.h"

#include <QSerialPort>

namespace {
const char ShutdownFrameBytes[] = {char(0xCA), char(0x00), char(0x02), char(0x19), char(0x00), char(0xAC)};
constexpr int ShutdownFrameTimeoutMs = 1000;
} // namespace

SerialBoardTransmitter::SerialBoardTransmitter() : m_boardPort(std::make_unique<QSerialPort>()) {}

SerialBoardTransmitter::~SerialBoardTransmitter() = default;

QByteArray BoardTransmitter::shutdownFrame()
{
    return QByteArray(ShutdownFrameBytes, int(sizeof(ShutdownFrameBytes)));
}

bool SerialBoardTransmitter::transmit(const QByteArray& command)
{
    if (command != shutdownFrame() || !m_boardPort->isOpen())
        return false;
    if (m_boardPort->write(command) != command.size())
        return false;
    // write() only fills QSerialPort's buffer, so true needs it drained; the timeout bounds each
    // wait, not the whole frame.
    while (m_boardPort->bytesToWrite() > 0) {
        if (!m_boardPort->waitForBytesWritten(ShutdownFrameTimeoutMs))
            return false;
    }
    return true;
}
