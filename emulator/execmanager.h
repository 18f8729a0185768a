#pragma once

#include "emulator/ledframereader.h"
#include "link/linkframebuffer.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>

class QLocalServer;
class QLocalSocket;
class QWidget;

// The emulator's side of a runtime: starts the runtime of the chosen model as a child process,
// turns its start, end and output into log messages, and serves the emulator link, passing the
// runtimes' indicator reports on as ledCtrl and sending them the stop frame. Lives in the GUI
// thread; shares nothing with the runtime's class of the same name.
class ExecManager : public QObject
{
    Q_OBJECT

public:
    explicit ExecManager(QObject* parent = nullptr);
    // Stops a runtime still running: the stop frame, up to 1200 ms for it to end, then a kill.
    ~ExecManager() override;

    // The model started by the next start(): 0 yvcontrol, any other yvmini.
    void setModel(int index);
    bool isStarted() const { return m_started; }
    // Sends the stop frame to every connected runtime; the runtime's end is reported as usual.
    void sendStop();

    // Where start() looks for the runtimes; the emulator's own folder unless set.
    void setProgramFolder(const QString& folder) { m_programFolder = folder; }
    QString programPath() const;

    // The parent of the warning box of start(): the first top-level "MainWindow", or none.
    static QWidget* findMainWindow();

public slots:
    void start();
    void stop() { sendStop(); }

signals:
    void startedChanged();
    void message(const QString& text);
    void ledCtrl(int num, bool open);

private:
    void setStarted(bool started);
    void reportStarted();
    void onStateChanged(QProcess::ProcessState state);
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onError(QProcess::ProcessError error);
    void acceptConnections();
    void readFrames(QLocalSocket* socket);

    bool m_started = false;
    // Between start() and the first sign of the child (its start or its first output).
    bool m_startPending = false;
    int m_model = 0;
    QString m_programFolder;
    QProcess* m_process;
    QLocalServer* m_server;
    QList<QPointer<QLocalSocket>> m_sockets;
    LinkFrameBuffer m_outgoing;
    // One reader for every socket: bytes pass through it in the order they are read.
    LedFrameReader m_reader;
};
