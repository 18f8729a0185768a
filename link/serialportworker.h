#pragma once

#include "link/linkframebuffer.h"
#include "link/linkframeparser.h"

#include <QObject>
#include <QString>

#include <memory>

class FileTransfer;
class InputShare;
class QSerialPort;

// The runtime's end of the serial configuration cable: a PC tool reads and changes the network
// settings, the system number, the MAC address and the clock with text commands (24, answered
// with 46), and uploads and downloads files with the link's file transfer. Plain frames only:
// no registration, packet ids or acknowledgements. Lives in the device manager's worker thread.
class SerialPortWorker : public QObject
{
    Q_OBJECT
public:
    // The port is opened once the worker runs in its thread; a port that does not open never
    // delivers anything and takes nothing written to it.
    explicit SerialPortWorker(QObject* parent = nullptr);
    ~SerialPortWorker() override;

    // The serial line from the settings ("serialport"; "COM10" unless set). On Linux the
    // setting holds the device's path.
    static QString configuredPortName();
    static constexpr int BaudRate = 115200;
    // Payloads the worker accepts: room for a PC tool's file chunks and its texts.
    static constexpr int LargestPayload = 64 * 1024;

    // Where the settings orders go, in the program's thread: what this worker handed over is
    // counted until that thread comes to a mark queued behind it. Set before the worker starts.
    void setProgramSide(QObject* receiver) { m_programSide = receiver; }

    void readPort();
    // The frame handler: every complete frame from the cable.
    void handlePacket(const QByteArray& frame, int length);
    // After an accepted upload: a new program object ends the runtime with a reboot.
    void onTransferEnd();

signals:
    void setIpAddress(bool dhcp, const QString& ip, const QString& netmask, const QString& gateway,
                      const QString& dns, const QString& mac);
    void setMacAddress(const QString& mac);
    void setSystemNumber(int number);
    void appendLog(const QString& text);
    void clearLog();
    void progressChanged(int percent);
    void startTransfer();
    void transferEnd();

private:
    void openPort();
    void handleTextCommand(const QString& text);
    void answer(const QString& text);
    // True when the text names a refusal, which is then logged and answered.
    bool refused(const QString& refusal);
    bool write(const char* data, int size);
    void countHandOver();

    QSerialPort* m_port;
    LinkFrameBuffer m_writer;
    LinkFrameParser m_parser;
    FileTransfer* m_transfer;
    // The file of the upload accepted last.
    QString m_targetPath;
    QObject* m_programSide = nullptr;
    // The orders handed to the program's thread and not taken yet: past the bound the line is
    // not read (its driver then holds or drops what comes, as the line's flow control has it).
    std::shared_ptr<InputShare> m_input;
};
