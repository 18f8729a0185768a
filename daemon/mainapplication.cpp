// The daemon's application object.

#include "daemon/mainapplication.h"

#include "daemon/daemonsettings.h"
#include "daemon/networkmanager.h"
#include "daemon/runningchecker.h"
#include "model/durablefile.h"
#include "resources/resources.h"

#include <QCommandLineParser>
#include <QDir>
#include <QTimer>
#include <QTranslator>

#include <cstdio>

namespace {
// The daemon's log: what went wrong, one line each on standard error. Progress stays quiet.
void logError(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}
} // namespace

struct MainApplication::MainApplicationPrivate
{
    QString applicationName = QStringLiteral("master daemon");
    QString organizationName = QStringLiteral("yelvant");
    QString organizationDomain = QStringLiteral("com.yelvant");
    QString applicationVersion = QStringLiteral("2.3.15.006");
    QTranslator translator;
    QTranslator qtTranslator;
    NetworkManager* networkManager = nullptr;
    RunningChecker* checker = nullptr;
};

MainApplication::MainApplication(int& argc, char** argv)
    : QCoreApplication(argc, argv), d(new MainApplicationPrivate)
{
    setApplicationName(d->applicationName);
    setOrganizationName(d->organizationName);
    setOrganizationDomain(d->organizationDomain);
    setApplicationVersion(d->applicationVersion);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Central controllr daemon program."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(*this);
    // Help and the version end the process above, having written nothing. The catalogs come
    // before the upload server: a tool as quick as its first upload is logged in their words
    // too. A script that cannot be written leaves every restart failing; the watching goes on.
    loadTranslations();
    DaemonSettings::installRestartScript();
    // What a kill during an upload left beside the runtime; nothing a person named.
    removeLeftoverTemporaries(QDir::currentPath());

    d->networkManager = new NetworkManager(this);
    connect(d->networkManager, &NetworkManager::errorOccured, this, logError);
    d->checker = new RunningChecker(this);
    d->checker->setProgramName(QStringLiteral("./restart"));
    startNetwork();
    QTimer::singleShot(WatchDelayMs, d->checker, &RunningChecker::start);
}

MainApplication::~MainApplication()
{
    // The translators and texts go first, then the children: the network thread, then the
    // checker thread.
    d.reset();
}

void MainApplication::loadTranslations()
{
    installChineseCatalogs(d->translator, d->qtTranslator);
}

void MainApplication::startNetwork()
{
    emit d->networkManager->startMonitor();
}
