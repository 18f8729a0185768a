#pragma once

#include <QCoreApplication>

#include <memory>

// The runtime's application object: builds the runtime in its fixed order (identity, command
// line, translations, singletons, program, network, start-up) and carries the program's
// messages to the log.
class MainApplication : public QCoreApplication
{
    Q_OBJECT
public:
    // Ends the process itself on --help, --version or an unknown option.
    MainApplication(int& argc, char** argv);
    ~MainApplication() override;

    // The zh_CN catalogs of the runtime and of Qt, each installed only when it loads.
    void loadTranslations();
    // Once the main loop has ended: SIGTERM and SIGINT change nothing, the runtime ends already.
    void stopTakingSignals();

public slots:
    // The emulator's stop: the program stops and the runtime ends with the reboot steps.
    void onShouldQuit();
    void onProgramError(const QString& text);
    void onProgramWarning(const QString& text);
    void onProgramInfo(int kind, const QString& text);

private:
    // The web pages over HTTP, with the listener settings of ":/web.ini".
    void startWebServer();
    // The serial configuration line in the device manager's worker thread.
    void startSerialLink();
    // The emulator link in its own thread, connecting to the emulator while the runtime runs.
    void startEmulatorLink();

    struct Private;
    std::unique_ptr<Private> d;
};
