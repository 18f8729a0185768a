#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QVector>

#include <memory>

class BoardTransmitter;
class QDataStream;
class QTimer;

// The controller's own ports (device 5001): eight serial ports, eight relays, the IR outputs
// and the IO lines. Every step composes the I/O board's command, hands it to the board
// transmitter and switches the front indicators that the emulator mirrors. Main thread only.
class PortManager : public QObject
{
    Q_OBJECT
public:
    // edition: Edition::Full or Edition::Mini, by default this executable's; the mini
    // controller has fewer ports and other indicator numbers.
    explicit PortManager(QObject* parent = nullptr, int edition = -1);
    ~PortManager() override;

    // Replaces the board transmitter (the shipped one composes and drops board commands).
    void setTransmitter(std::unique_ptr<BoardTransmitter> transmitter);
    int edition() const { return m_edition; }

    // action: 0 off, 1 on, 2 pulse, 3 to; time in ms, 0 for the program's pulse time. False
    // when the action was refused and the log says why (a port this edition has not, an IR
    // number too large, an IR file that cannot be read): the caller logs no action then.
    bool portAction(int port, int action, int value, int time);
    // False when the port is no serial port of this edition, after the error is logged.
    bool sendSerial(int port, const QByteArray& data);
    // Answers with gotPortStatus before returning, or logs an error.
    void queryPortStatus(int port, int num);
    int relayState(int port, int num) const;
    void queryIRCode(int num);
    // Releases every held "to" action.
    void flushToQueues();

    // Hands the shutdown frame to the board transmitter; true when it reached the board within
    // a second. The shipped transmitter answers false at once while the board's port is closed.
    bool sendExitFrame();
    // How often the host asked for the frame (the exit tests count the requests).
    int exitFrameRequests() const { return m_exitFrameRequests; }

    // A serial settings text sent to one of the serial ports ("set baud ...", "set mode ...").
    void setupPort(int port, const QByteArray& data);
    // A port test record of a PC tool.
    void sendDeviceCommand(const QByteArray& data);

signals:
    void gotPortStatus(int port, int num, int status);
    void gotIRCode(int num, const QByteArray& data);
    void sendLedInfo(int num, bool open);

private:
    bool isMini() const;
    void transmit(const QByteArray& command);
    void ledOn(int num);
    void ledOffLater(int num, int delayMs);
    int resolvePulseTime(int time) const;

    bool relayAction(int action, int relay, int time);
    bool irAction(int port, int action, int value, int time);
    void irCodeByteAction(int port, int action, int code, int time);
    bool irFileAction(int port, int action, int code, int time);
    // One matching record of the IR code file; false when reading should stop.
    bool irRecordAction(int port, int action, const QByteArray& data, int time);
    void ioAction(int action, int io, int time);
    int irLed(int port) const;
    int serialLed(int port) const;
    int busyLed() const;
    void serialSent(int port);
    void composeSerialSend(int port, const QByteArray& data);

    void testSerialSend(QDataStream& in);
    void testRelay(int kind, QDataStream& in);
    void testIr(int kind, QDataStream& in);
    void testIo(int kind, QDataStream& in);

    int m_edition;
    std::unique_ptr<BoardTransmitter> m_transmitter;
    QMap<int, int> m_relayStates;
    // A serial port's indicator, lit while its timer runs, and the time of its last send.
    struct SerialIndicator
    {
        QTimer* timer = nullptr;
        qint64 lastSendMs = 0;
    };
    QVector<SerialIndicator> m_serialIndicators;
    QElapsedTimer m_serialClock;
    int m_litSerialPorts = 0;
    QVector<int> m_relayToQueue;
    QVector<int> m_irToQueue;
    QVector<int> m_ioToQueue;
    int m_exitFrameRequests = 0;
};
