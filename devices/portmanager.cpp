#include "portmanager.h"

#include <QSerialPort>

namespace {
const char ExitFrame[] = {char(0xCA), char(0x00), char(0x02), char(0x19), char(0x00), char(0xAC)};
constexpr int ExitFrameTimeoutMs = 1000;
} // namespace

PortManager::PortManager(QObject* parent) : QObject(parent), m_boardPort(new QSerialPort(this)) {}

bool PortManager::sendExitFrame()
{
    ++m_exitFrameRequests;
    if (!m_boardPort->isOpen())
        return false;
    const qint64 size = qint64(sizeof(ExitFrame));
    if (m_boardPort->write(ExitFrame, size) != size)
        return false;
    while (m_boardPort->bytesToWrite() > 0) {
        if (!m_boardPort->waitForBytesWritten(ExitFrameTimeoutMs))
            return false;
    }
    return true;
}
