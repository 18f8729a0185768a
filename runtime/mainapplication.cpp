#include "mainapplication.h"

#include "stopsignals.h"

#include "builtins/library.h"
#include "devices/devicemanager.h"
#include "devices/programpeers.h"
#include "devices/routingservices.h"
#include "host/configmanager.h"
#include "host/descriptorreserve.h"
#include "host/execmanager.h"
#include "host/filecontoller.h"
#include "host/httplistener.h"
#include "host/notificationcenter.h"
#include "host/settingmanager.h"
#include "interpreter/ast.h"
#include "interpreter/storagemanager.h"
#include "link/checkclient.h"
#include "link/daemonworker.h"
#include "link/networkmanager.h"
#include "link/serialportworker.h"
#include "link/uploadaction.h"
#include "resources/resources.h"

#include <QAbstractSocket>
#include <QCommandLineParser>
#include <QDebug>
#include <QLocale>
#include <QPointer>
#include <QSettings>
#include <QThread>
#include <QTranslator>

namespace {
// Builds the controller link on first use and lets it accept connections.
void startControllerLink()
{
    emit NetworkManager::instance()->startMonitor();
}

// What a program load found about kept values is said before the link listens: kept for the
// monitoring tools that connect later, so that whoever uploaded a new version learns what of its
// kept variables was left out.
void reportKeptValues(const QString& line)
{
    constexpr int WarningKind = 5;
    NotificationCenter::instance()->notifyAndKeep(WarningKind, line.toUtf8());
}
} // namespace

struct MainApplication::Private
{
    // First in, last out: a signal during start-up ends the runtime in order; during the exit
    // steps it changes nothing.
    StopSignals stopSignals;
    QTranslator translator;
    QTranslator qtTranslator;
    ExecManager* execManager = nullptr;
    QSettings* webSettings = nullptr;
    QPointer<HttpListener> webListener;
    QThread emulatorLinkThread;
};

MainApplication::MainApplication(int& argc, char** argv) : QCoreApplication(argc, argv), d(new Private)
{
    ConfigManager* config = ConfigManager::instance();
    setApplicationName(config->applicationName());
    setApplicationVersion(config->applicationVersion());
    setOrganizationName(config->organizationName());
    setOrganizationDomain(config->organizationDomain());

    qRegisterMetaType<QAbstractSocket::SocketError>("SocketError");

    QCommandLineParser parser;
    parser.setApplicationDescription(tr("Central controller program."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("filename"), tr("Object file full path"));
    parser.process(*this);
    const QStringList positional = parser.positionalArguments();

    loadTranslations();
    // Before any server or thread: the stock soft limit of 1,024 descriptors is a few hundred
    // link connections.
    DescriptorReserve::raiseSoftLimit();

    NotificationCenter::instance();
    DeviceManager::instance();
    SettingManager::instance();
    startSerialLink();
    // What the layers below reach above themselves: the built-ins for every context, device
    // routing for the running program, its own network peers, and the link for the program host.
    Library::install();
    RoutingServices::installForProcess();
    ProgramPeers::installFactory();
    ExecManager::setNetworkStarter(startControllerLink);
    StorageManager::setReport(reportKeptValues);
    startEmulatorLink();

    d->execManager = new ExecManager(this);
    if (positional.size() == 1)
        d->execManager->setFileName(positional.first());

    d->execManager->loadProgram();
    // Wired before the start section runs, so that its errors reach the log too.
    if (AST* ast = AST::instance()) {
        connect(ast, &AST::error, this, &MainApplication::onProgramError);
        connect(ast, &AST::warning, this, &MainApplication::onProgramWarning);
        connect(ast, &AST::info, this, &MainApplication::onProgramInfo);
    }
    d->execManager->startNetwork();
    // In this thread, the program's: a program that never lets go of it goes unanswered, and
    // the daemon restarts the runtime.
    new CheckClient(applicationVersion(), this);
    d->execManager->runStartup();
    d->execManager->startProgramTimer();
    startWebServer();
    UploadAction::resumeUnpacking();
}

void MainApplication::startWebServer()
{
    d->webSettings = new QSettings(QStringLiteral(":/web.ini"), QSettings::IniFormat, this);
    d->webSettings->beginGroup(QStringLiteral("listener"));
    auto* fileController = new FileContoller(this);
    auto* listener = new HttpListener(d->webSettings, fileController, this);
    d->webListener = listener;
    fileController->setParent(listener);
    if (!listener->isListening())
        qDebug().noquote() << tr("Failed to listen on port 80");
}

MainApplication::~MainApplication()
{
    // Its accepting thread hands its objects back for deletion as it ends, which only
    // happens while the application still stands.
    delete d->webListener;
    d->emulatorLinkThread.quit();
    d->emulatorLinkThread.wait();
}

void MainApplication::stopTakingSignals()
{
    d->stopSignals.stopTaking();
}

void MainApplication::startSerialLink()
{
    DeviceManager* devices = DeviceManager::instance();
    auto* worker = new SerialPortWorker;
    worker->setProgramSide(devices);
    // The settings it changes are applied in the main thread, where the link server lives.
    connect(worker, &SerialPortWorker::setIpAddress, devices,
            [](bool dhcp, const QString& ip, const QString& netmask, const QString& gateway,
               const QString& dns, const QString& mac) {
                if (dhcp)
                    NetworkManager::instance()->makeDHCP(mac);
                else
                    NetworkManager::instance()->makeStaticIp(ip, netmask, gateway, dns, mac);
            });
    connect(worker, &SerialPortWorker::setMacAddress, devices,
            [](const QString& mac) { NetworkManager::instance()->setMacAddress(mac); });
    connect(worker, &SerialPortWorker::setSystemNumber, devices,
            [](int number) { NetworkManager::instance()->changeSystemNumber(number); });
    devices->runInWorkerThread(worker);
}

void MainApplication::startEmulatorLink()
{
    auto* worker = new DaemonWorker;
    worker->moveToThread(&d->emulatorLinkThread);
    d->emulatorLinkThread.setObjectName(QStringLiteral("emulator link"));
    connect(&d->emulatorLinkThread, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &DaemonWorker::shouldQuit, this, &MainApplication::onShouldQuit, Qt::QueuedConnection);
    d->emulatorLinkThread.start(QThread::InheritPriority);
}

void MainApplication::loadTranslations()
{
    installChineseCatalogs(d->translator, d->qtTranslator);
}

void MainApplication::onShouldQuit()
{
    ExecManager::endRuntime(ExecManager::Ending::Reboot);
}

void MainApplication::onProgramError(const QString& text)
{
    NotificationCenter::instance()->notify(4, tr("Error:%1").arg(text).toUtf8());
}

void MainApplication::onProgramWarning(const QString& text)
{
    NotificationCenter::instance()->notify(5, tr("Warning:%1").arg(text).toUtf8());
}

void MainApplication::onProgramInfo(int kind, const QString& text)
{
    NotificationCenter::instance()->notify(kind, text.toUtf8());
}
