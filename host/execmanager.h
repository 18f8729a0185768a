#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <atomic>

class QTimer;

// The program host of the runtime: where the runtime keeps its files, loading the program
// object into the interpreter, the start-up steps, the 100 ms mainline pacing and stopping the
// program when the runtime is about to end.
class ExecManager : public QObject
{
    Q_OBJECT
public:
    // The newest ExecManager becomes the process's instance. Creates the data folder.
    explicit ExecManager(QObject* parent = nullptr);
    ~ExecManager() override;

    // Null before an ExecManager exists and after it is destroyed.
    static ExecManager* instance();

    // The runtime's writable data folder: the program object, uploads, the MAC file.
    static QString dataFolder();
    // The web pages served over HTTP: "web" in the data folder, where web packages unpack.
    static QString webFolder();

    void setFileName(const QString& path);
    QString fileName() const { return m_fileName; }
    QString sourcePath() const { return m_sourcePath; }
    QString uiPath() const { return m_uiPath; }
    QString webPackagePath() const { return m_webPackagePath; }
    // ir1.ir for port 10 up to ir8.ir for port 17; empty for any other port.
    QString irFilePath(int port) const;

    // Start-up, once each and in this order.
    // Reads a private copy of the program object into a new current interpreter context;
    // without a readable, steady file the runtime runs without a program.
    void loadProgram();
    // Starts the controller link through the starter the runtime installed, then logs it.
    void startNetwork();
    // The start section, then the online events of the local ports.
    void runStartup();
    void startProgramTimer();

    // Any thread. With a program: sets the stopping flag at once, then stops the mainline
    // timer and drops the mainline statements still queued, in the program's thread.
    void stopProgram();
    bool isStopping() const;

    // How the runtime is to end.
    enum class Ending { Stop, Restart, Reboot };
    // Ends the runtime in order, from any thread: the program stops at once (its loops end),
    // the request is kept, and the main loop is left once control returns there; the runtime's
    // exit steps then write the last kept values and tell every peer. The reboot order, a
    // program's reboot, a new program (Restart) and SIGTERM or SIGINT (Stop) all end this way.
    static void endRuntime(Ending ending);
    // Any thread: an ordered end has begun (endRuntime ran), with or without a program. The
    // link reads nothing more from its peers from then on.
    bool isEnding() const { return m_ending.load(); }
    // From the order to the process's end, an ordered end takes at most this long, however
    // many peers are connected and whatever they take.
    static constexpr qint64 OrderedEndBoundMs = 2000;
    // Any thread: when the ordered end must be over, OrderedEndBoundMs after the first order;
    // before any order, that long from now.
    static QDeadlineTimer endDeadline();
    // Any thread: milliseconds since the first order to end, -1 before it.
    static qint64 sinceEndOrdered();

    // How the controller link starts; the link sits above the program host, so the runtime
    // installs it at start-up. Without one, startNetwork only logs.
    using NetworkStarter = void (*)();
    static void setNetworkStarter(NetworkStarter starter);

    // The mainline timer, null until a program with a mainline starts.
    QTimer* programTimer() const { return m_timer.load(); }

private:
    void haltMainline();

    QString m_fileName;
    // The path came from the command line: its absence is an error, where the data folder's
    // program is only absent until the first upload.
    bool m_fileNamed = false;
    QString m_sourcePath;
    QString m_uiPath;
    QString m_webPackagePath;
    QString m_irFilePaths[8];
    std::atomic<QTimer*> m_timer{nullptr};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_ending{false};
};
