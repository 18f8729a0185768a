#pragma once

#include "netcheck/commandline.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QTcpSocket;
class QUdpSocket;

// Sends the test message to the destination once per interval, over UDP or TCP, and logs each
// message sent and each block of bytes received on the information channel.
class NetworkTester : public QObject
{
    Q_OBJECT
public:
    explicit NetworkTester(const TestParameters& parameters, QObject* parent = nullptr);

    // Opens the socket and starts the timer; the first message goes one interval later. False
    // when TCP found no connection at start, which has been logged.
    bool start();

private:
    void startUdp();
    bool startTcp();
    void sendUdp();
    void sendTcp();
    void connectTcp();
    void readUdp();
    void readTcp();
    QString nextMessage();

    const TestParameters m_parameters;
    QTimer m_timer;
    QUdpSocket* m_udp = nullptr;
    QTcpSocket* m_tcp = nullptr;
    QElapsedTimer m_attempt;
    int m_counter = 0;
};
