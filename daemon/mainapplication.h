#pragma once

#include <QCoreApplication>

#include <memory>

// The daemon's application object: builds the network side and the watchdog, installs the
// translations, and starts watching the runtime 3000 ms after start.
class MainApplication : public QCoreApplication
{
    Q_OBJECT
public:
    static constexpr int WatchDelayMs = 3000;

    MainApplication(int& argc, char** argv);
    ~MainApplication() override;

    void loadTranslations();
    void startNetwork();

private:
    struct MainApplicationPrivate;
    std::unique_ptr<MainApplicationPrivate> d;
};
