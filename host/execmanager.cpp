#include "execmanager.h"

#include "configmanager.h"
#include "edition.h"
#include "messagehandler.h"
#include "notificationcenter.h"
#include "programreplacement.h"
#include "settingmanager.h"

#include "model/durablefile.h"

#include "interpreter/ast.h"
#include "interpreter/scopeguards.h"
#include "model/array.h"
#include "model/controlflow.h"
#include "model/device.h"
#include "model/double.h"
#include "model/eventrecords.h"
#include "model/keptparts.h"
#include "model/postedevents.h"
#include "model/programevents.h"
#include "model/statements.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QException>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::atomic<ExecManager*> g_instance{nullptr};
std::atomic<ExecManager::NetworkStarter> g_networkStarter{nullptr};
// When the first order to end came, on the steady clock of QDeadlineTimer, in ms.
constexpr qint64 NoEndOrdered = -1;
std::atomic<qint64> g_endOrderedAt{NoEndOrdered};

constexpr int FirstIrPort = 10;
constexpr int IrPortCount = 8;
constexpr int LocalPortDevice = 5001;
constexpr int MainlineIntervalMs = 100;
constexpr qint64 CopyBlockSize = 4096;

// Opens the program file without waiting: a FIFO or a device there would hold the start until
// a writer came, and neither is a program. The data folder's program is read only as a regular
// file of its own, never through a link; a path given on the command line may name a link to one.
bool openProgram(QFile& program, const QString& path, bool followLinks, QString* error)
{
    const auto notOpened = [&](const QString& reason) {
        *error = ExecManager::tr("Program object %1 could not be opened: %2").arg(path, reason);
        return false;
    };
    const auto notRegular = [&] {
        *error =
            ExecManager::tr("Program object %1 is not a regular file: the runtime runs without a program")
                .arg(path);
        return false;
    };
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0)
        return errno == ELOOP ? notRegular() : notOpened(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat status = {};
    const bool statted = ::fstat(fd, &status) == 0;
    if (statted && S_ISDIR(status.st_mode)) {
        ::close(fd);
        // Qt says it of a folder in its own words; opening one never waits.
        QFile folder(path);
        folder.open(QIODevice::ReadOnly);
        return notOpened(folder.errorString());
    }
    if (!statted || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return notRegular();
    }
    if (!program.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return notOpened(program.errorString());
    }
    return true;
}

// Every failure leaves the copy short or unreadable, and says why in `error`; the caller then
// runs without a program.
bool copyProgram(const QString& path, bool followLinks, QTemporaryFile& copy, QString* error)
{
    QFile program;
    if (!openProgram(program, path, followLinks, error))
        return false;
    const auto unreadable = [&](const QFileDevice& file) {
        *error = ExecManager::tr("Program object %1 could not be read: %2").arg(path, file.errorString());
        return false;
    };
    const qint64 expected = program.size();
    qint64 copied = 0;
    char block[CopyBlockSize];
    while (true) {
        const qint64 read = program.read(block, CopyBlockSize);
        if (read < 0)
            return unreadable(program);
        if (read == 0)
            break;
        if (copy.write(block, read) != read)
            return unreadable(copy);
        copied += read;
    }
    program.close();
    // A file that grew or shrank while it was copied is not a program we can trust.
    if (copied == expected && QFileInfo(path).size() == expected)
        return true;
    *error = ExecManager::tr("Program object %1 could not be read: it changed while it was read").arg(path);
    return false;
}
} // namespace

ExecManager::ExecManager(QObject* parent) : QObject(parent)
{
    g_instance.store(this);
    const QString folder = dataFolder();
    QDir().mkpath(folder);
    m_fileName = folder + QStringLiteral("/program.yobj");
    m_sourcePath = folder + QStringLiteral("/source.src");
    m_uiPath = folder + QStringLiteral("/ui.dtp");
    m_webPackagePath = folder + QStringLiteral("/web.zip");
    for (int i = 0; i < IrPortCount; ++i)
        m_irFilePaths[i] = folder + QStringLiteral("/ir%1.ir").arg(i + 1);
    // What a kill left of an upload or a write of ours; nothing a person named.
    removeLeftoverTemporaries(folder);
}

ExecManager::~ExecManager()
{
    if (AST::instance()) {
        m_stopping.store(true);
        haltMainline();
    }
    ExecManager* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
}

ExecManager* ExecManager::instance()
{
    return g_instance.load();
}

QString ExecManager::dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString ExecManager::webFolder()
{
    return dataFolder() + QStringLiteral("/web");
}

void ExecManager::setFileName(const QString& path)
{
    m_fileName = path;
    m_fileNamed = true;
    // An upload of the program is written beside it, wherever that is.
    const QString folder = QFileInfo(path).absolutePath();
    if (QDir(folder) != QDir(dataFolder()))
        removeLeftoverTemporaries(folder);
}

QString ExecManager::irFilePath(int port) const
{
    if (port < FirstIrPort || port >= FirstIrPort + IrPortCount)
        return QString();
    return m_irFilePaths[port - FirstIrPort];
}

void ExecManager::loadProgram()
{
    // A program upload the last run ended after, or was killed during, wipes the stores of the
    // program it replaced before the new one reads them.
    ProgramReplacement::complete();
    // A link there is no program file of ours, but a word in the log, as a FIFO is.
    const QFileInfo program(m_fileName);
    if (!m_fileNamed && !program.exists() && !program.isSymLink())
        return;
    // The interpreter reads a private copy, so the program file is free for an upload to
    // replace while the program runs. The copy goes to the system's temporary folder (the
    // working directory may be "/" on the controller) and is removed when this returns.
    const QString name = QFileInfo(m_fileName).fileName();
    QTemporaryFile copy(QDir::tempPath() + QLatin1Char('/') + name + QStringLiteral("_temp.XXXXXX"));
    QString error;
    if (!copy.open())
        error = tr("Program object %1 could not be read: %2").arg(m_fileName, copy.errorString());
    else if (copyProgram(m_fileName, m_fileNamed, copy, &error) && !copy.seek(0))
        error = tr("Program object %1 could not be read: %2").arg(m_fileName, copy.errorString());
    if (!error.isEmpty()) {
        // The runtime goes on without a program; the log says which file and why.
        qInfo().noquote() << error;
        return;
    }
    QDataStream in(&copy);
    in.setVersion(QDataStream::Qt_5_4);
    auto* ast = new AST(this);
    AST::setInstance(ast);
    ast->registerBuiltins();
    // Routine bodies and event clauses stay as their bytes until they first run.
    const KeptParts::Keeping keeping(in);
    ast->load(in);
}

void ExecManager::setNetworkStarter(NetworkStarter starter)
{
    g_networkStarter.store(starter);
}

void ExecManager::startNetwork()
{
    if (NetworkStarter start = g_networkStarter.load())
        start();
    NotificationCenter::instance()->notify(1, tr("Network started.").toUtf8());
}

void ExecManager::runStartup()
{
    AST* ast = AST::instance();
    if (!ast)
        return;
    if (StatementList* start = ast->startList()) {
        try {
            ControlFlow::runBody(start);
        } catch (const QException&) {
            // An error of the start section ends it; the online events are raised all the same.
        }
    }

    const int ports = ConfigManager::instance()->edition() == Edition::Mini ? 4 : 8;
    for (int port = 1; port <= ports; ++port) {
        NotificationCenter::instance()->notify(3, tr("Online Event: 5001:%1:0").arg(port).toUtf8());
        OnlineEvent event(LocalPortDevice, port, 0);
        ast->dispatchWithDataRecord(&event);
    }
}

void ExecManager::startProgramTimer()
{
    AST* ast = AST::instance();
    if (!ast || !ast->mainLine() || ast->mainLine()->size() == 0 || m_stopping.load())
        return;
    QTimer* timer = m_timer.load();
    if (!timer) {
        timer = new QTimer(this);
        timer->setInterval(MainlineIntervalMs);
        connect(timer, &QTimer::timeout, this, []() {
            if (AST* current = AST::instance())
                current->execProgramCode();
        });
        m_timer.store(timer);
    }
    timer->start();
}

void ExecManager::stopProgram()
{
    AST* ast = AST::instance();
    if (!ast)
        return;
    m_stopping.store(true);
    ast->closeInput();
    // The timer and the queued mainline statements belong to the program's thread; touching
    // them from a link thread would race with the pass that is running.
    if (QThread::currentThread() == thread())
        haltMainline();
    else
        QMetaObject::invokeMethod(this, &ExecManager::haltMainline, Qt::QueuedConnection);
}

void ExecManager::haltMainline()
{
    if (QTimer* timer = m_timer.load())
        timer->stop();
    if (AST* ast = AST::instance())
        QCoreApplication::removePostedEvents(ast, PostedEventType::ExecStatement);
}

QDeadlineTimer ExecManager::endDeadline()
{
    const qint64 ordered = g_endOrderedAt.load();
    if (ordered == NoEndOrdered)
        return QDeadlineTimer(OrderedEndBoundMs);
    QDeadlineTimer deadline;
    deadline.setDeadline(ordered + OrderedEndBoundMs);
    return deadline;
}

qint64 ExecManager::sinceEndOrdered()
{
    const qint64 ordered = g_endOrderedAt.load();
    return ordered == NoEndOrdered ? -1 : QDeadlineTimer::current().deadline() - ordered;
}

bool ExecManager::isStopping() const
{
    return m_stopping.load();
}

void ExecManager::endRuntime(Ending ending)
{
    // The first order sets the bound; those that follow while it ends change nothing.
    qint64 none = NoEndOrdered;
    g_endOrderedAt.compare_exchange_strong(none, QDeadlineTimer::current().deadline());
    // The end may not wait for a console that nobody reads.
    endConsoleLogSoon();
    if (ExecManager* host = instance()) {
        host->m_ending.store(true);
        host->stopProgram();
    }
    SettingManager* settings = SettingManager::instance();
    if (ending == Ending::Reboot)
        settings->setRebootRequested(true);
    else if (ending == Ending::Restart)
        settings->setRestartRequested(true);
    else
        settings->setStopRequested(true);
    // Queued, so that a request made before the host's loop runs (in the start section) is not
    // lost; once delivered it ends every loop of the main thread, a panel query's nested wait
    // included, and the host sees the request instead of entering its loop again.
    QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
}
