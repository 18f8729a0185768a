// The emulator's control of its runtime process and its end of the emulator link.

#include "emulator/execmanager.h"

#include "emulator/emulatorlink.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QWidget>

namespace {

#ifdef Q_OS_WIN
const char RuntimeSuffix[] = ".exe";
#else
const char RuntimeSuffix[] = "";
#endif

// How long a runtime gets to obey the stop frame when the emulator closes.
constexpr int StopGraceMs = 1200;

} // namespace

ExecManager::ExecManager(QObject* parent)
    : QObject(parent), m_programFolder(QCoreApplication::applicationDirPath()), m_process(new QProcess(this)),
      m_server(new QLocalServer(this)), m_outgoing(EmulatorLink::ReadChunkSize),
      m_reader([this](int num, bool open) { emit ledCtrl(num, open); })
{
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    connect(m_process, &QProcess::errorOccurred, this, &ExecManager::onError);
    connect(m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &ExecManager::onFinished);
    connect(m_process, &QProcess::started, this, &ExecManager::reportStarted);
    connect(m_process, &QProcess::stateChanged, this, &ExecManager::onStateChanged);
    connect(m_process, &QProcess::readyReadStandardOutput, this, [this] {
        reportStarted();
        emit message(QString::fromLocal8Bit(m_process->readAllStandardOutput()));
    });
    connect(m_process, &QProcess::readyReadStandardError, this, [this] {
        reportStarted();
        emit message(QString::fromLocal8Bit(m_process->readAllStandardError()));
    });

    // Runtimes report to whoever owns the name; only this user's processes may connect.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(QString::fromLatin1(EmulatorLink::ServerName));
    m_server->listen(QString::fromLatin1(EmulatorLink::ServerName));
    connect(m_server, &QLocalServer::newConnection, this, &ExecManager::acceptConnections);
}

ExecManager::~ExecManager()
{
    // Nothing of a dying manager reaches its listeners: the window is going too.
    m_process->disconnect(this);
    if (m_process->state() == QProcess::NotRunning)
        return;
    sendStop();
    if (!m_process->waitForFinished(StopGraceMs))
        m_process->close();
}

void ExecManager::setModel(int index)
{
    m_model = index;
}

QString ExecManager::programPath() const
{
    const QString name = m_model != 0 ? QStringLiteral("yvmini") : QStringLiteral("yvcontrol");
    return QStringLiteral("%1/%2%3").arg(m_programFolder, name, QLatin1String(RuntimeSuffix));
}

QWidget* ExecManager::findMainWindow()
{
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget* widget : widgets) {
        if (QLatin1String(widget->metaObject()->className()) == QLatin1String("MainWindow"))
            return widget;
    }
    return nullptr;
}

void ExecManager::start()
{
    const QString path = programPath();
    if (!QFileInfo::exists(path)) {
        QMessageBox::warning(findMainWindow(), tr("Error"),
                             tr("Failed to find program %1.").arg(QDir::toNativeSeparators(path)),
                             QMessageBox::Ok);
        return;
    }
    // No arguments; the emulator's working folder and environment.
    m_process->setProgram(path);
    m_process->setArguments({});
    m_startPending = true;
    m_process->start(QIODevice::ReadWrite);
}

// QProcess can hand over the child's first output before it reports the start (both wait on
// the same pass of the event loop), so whichever comes first says the runtime started, once.
void ExecManager::reportStarted()
{
    if (!m_startPending)
        return;
    m_startPending = false;
    emit message(tr("Master device program started."));
    setStarted(true);
}

void ExecManager::sendStop()
{
    m_outgoing.setRawFrame(EmulatorLink::StopCommand, nullptr, 0);
    m_outgoing.seal();
    for (const QPointer<QLocalSocket>& socket : qAsConst(m_sockets)) {
        if (!socket)
            continue;
        socket->write(m_outgoing.frameData(), m_outgoing.frameSize());
        // Out now: on the way out of the emulator no event loop runs to send it later.
        socket->flush();
    }
}

void ExecManager::setStarted(bool started)
{
    m_started = started;
    emit startedChanged();
}

void ExecManager::onStateChanged(QProcess::ProcessState state)
{
    if (state == QProcess::Starting)
        emit message(tr("Starting master device program..."));
}

void ExecManager::onFinished(int exitCode, QProcess::ExitStatus status)
{
    if (status == QProcess::CrashExit) {
        // Reported by the Crashed error; this only makes sure the state follows.
        if (m_started)
            setStarted(false);
        return;
    }
    // Whatever its exit code, the runtime is gone and may be started again.
    if (exitCode == 0)
        emit message(tr("Master device program exited."));
    else
        emit message(tr("Master device program exited with code %1.").arg(exitCode));
    setStarted(false);
}

void ExecManager::onError(QProcess::ProcessError error)
{
    switch (error) {
    case QProcess::FailedToStart:
        m_startPending = false;
        setStarted(false);
        emit message(tr("Failed to start master device program %1.")
                         .arg(QDir::toNativeSeparators(m_process->program())));
        return;
    case QProcess::Crashed:
        setStarted(false);
        emit message(tr("Master program crashed."));
        return;
    default:
        return;
    }
}

void ExecManager::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        m_sockets.append(socket);
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            for (int i = 0; i < m_sockets.size(); ++i) {
                if (m_sockets.at(i) == socket) {
                    m_sockets.removeAt(i);
                    break;
                }
            }
            socket->deleteLater();
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrames(socket); });
    }
}

void ExecManager::readFrames(QLocalSocket* socket)
{
    char chunk[EmulatorLink::ReadChunkSize];
    qint64 got;
    while ((got = socket->read(chunk, sizeof chunk)) > 0)
        m_reader.feed(chunk, static_cast<int>(got));
}
