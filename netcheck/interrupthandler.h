#pragma once

#include <QObject>

class QSocketNotifier;

// Ends the application's event loop on SIGINT. The signal handler only writes a byte to a
// socket pair; the event loop reads it and quits, so nothing unsafe runs inside the handler.
// Destroyed as the program ends: later interrupts are ignored.
class InterruptHandler : public QObject
{
    Q_OBJECT
public:
    explicit InterruptHandler(QObject* parent = nullptr);
    ~InterruptHandler() override;
    InterruptHandler(const InterruptHandler&) = delete;
    InterruptHandler& operator=(const InterruptHandler&) = delete;

    // False when the socket pair or the handler could not be set up; SIGINT then ends the
    // process the default way.
    bool install();

private:
    void interrupted();

    QSocketNotifier* m_notifier = nullptr;
};
