#include "httpconnectionhandlerpool.h"

#include "httpconnectionhandler.h"

#include <QThread>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {
// A connection thread runs a little below the program's thread: when the processor is busy, the
// mainline keeps its pace and the web pages wait, not the other way round. Linux weighs threads
// by their nice value; elsewhere the threads keep the priority they were started with.
void yieldToTheProgram()
{
#ifdef Q_OS_LINUX
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    setpriority(PRIO_PROCESS, thread, getpriority(PRIO_PROCESS, thread) + 5);
#endif
}
} // namespace

HttpConnectionHandlerPool::HttpConnectionHandlerPool(const HttpSettings& settings,
                                                     HttpRequestHandler* requestHandler,
                                                     const std::atomic<bool>* stopping, QObject* parent)
    : QObject(parent), m_settings(settings), m_requestHandler(requestHandler), m_stopping(stopping)
{
    qRegisterMetaType<qintptr>("qintptr");
}

// Called in the accepting thread once it runs: a timer running when the pool moves there would
// be handed over through an event that leaks if the thread ends before it runs.
void HttpConnectionHandlerPool::startCleanup()
{
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &HttpConnectionHandlerPool::cleanup);
    timer->start(m_settings.cleanupInterval);
}

HttpConnectionHandlerPool::~HttpConnectionHandlerPool()
{
    for (const Entry& entry : qAsConst(m_entries))
        entry.thread->quit();
    for (const Entry& entry : qAsConst(m_entries))
        stop(entry);
}

bool HttpConnectionHandlerPool::handleConnection(qintptr socketDescriptor)
{
    HttpConnectionHandler* chosen = nullptr;
    for (const Entry& entry : qAsConst(m_entries)) {
        if (entry.handler->claimIdle()) {
            chosen = entry.handler;
            break;
        }
    }
    if (!chosen && m_entries.size() < m_settings.maxThreads) {
        auto* thread = new QThread;
        connect(thread, &QThread::started, [] { yieldToTheProgram(); });
        chosen = new HttpConnectionHandler(m_settings, m_requestHandler, m_stopping);
        chosen->claimIdle();
        chosen->moveToThread(thread);
        connect(thread, &QThread::finished, chosen, &QObject::deleteLater);
        thread->start();
        m_entries.append({thread, chosen});
    }
    if (chosen) {
        QMetaObject::invokeMethod(chosen, "handleConnection", Qt::QueuedConnection,
                                  Q_ARG(qintptr, socketDescriptor));
        return true;
    }
    HttpConnectionHandler* makingWay = claimReadiest();
    if (!makingWay)
        return false;
    QMetaObject::invokeMethod(makingWay, "takeOver", Qt::QueuedConnection, Q_ARG(qintptr, socketDescriptor));
    return true;
}

// With every handler taken, a connection makes way: clients that hold connections open without
// sending, or that ask for answers and then take them too slowly, cannot keep the next client
// out; a client sending its request within its time, or taking its answer at pace, keeps it.
HttpConnectionHandler* HttpConnectionHandlerPool::claimReadiest()
{
    using Readiness = HttpConnectionHandler::Readiness;
    for (int attempt = 0; attempt < 3; ++attempt) {
        HttpConnectionHandler* readiest = nullptr;
        Readiness best = Readiness::Never;
        qint64 bestSince = 0;
        for (const Entry& entry : qAsConst(m_entries)) {
            qint64 since = 0;
            const Readiness readiness = entry.handler->makesWay(&since);
            if (readiness < best || (readiness == best && readiness != Readiness::Never && since < bestSince)) {
                readiest = entry.handler;
                best = readiness;
                bestSince = since;
            }
        }
        if (!readiest)
            return nullptr;
        if (readiest->claim(best))
            return readiest;
    }
    return nullptr;
}

void HttpConnectionHandlerPool::cleanup()
{
    if (m_entries.size() <= m_settings.minThreads)
        return;
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].handler->claimIdle()) {
            const Entry entry = m_entries.takeAt(i);
            entry.thread->quit();
            stop(entry);
            return;
        }
    }
}

void HttpConnectionHandlerPool::stop(const Entry& entry)
{
    // The handler goes with its thread's end (finished -> deleteLater).
    entry.thread->quit();
    entry.thread->wait();
    delete entry.thread;
}
