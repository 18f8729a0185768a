#include "httpconnectionhandlerpool.h"

#include "httpconnectionhandler.h"

#include <QThread>
#include <QTimer>

HttpConnectionHandlerPool::HttpConnectionHandlerPool(const HttpSettings& settings,
                                                     HttpRequestHandler* requestHandler,
                                                     const std::atomic<bool>* stopping, QObject* parent)
    : QObject(parent), m_settings(settings), m_requestHandler(requestHandler), m_stopping(stopping)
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
        if (!entry.handler->isBusy()) {
            chosen = entry.handler;
            break;
        }
    }
    if (!chosen && m_entries.size() < m_settings.maxThreads) {
        auto* thread = new QThread;
        chosen = new HttpConnectionHandler(m_settings, m_requestHandler, m_stopping);
        chosen->moveToThread(thread);
        connect(thread, &QThread::finished, chosen, &QObject::deleteLater);
        thread->start();
        m_entries.append({thread, chosen});
    }
    if (!chosen)
        return false;
    chosen->setBusy();
    QMetaObject::invokeMethod(
        chosen, [chosen, socketDescriptor] { chosen->handleConnection(socketDescriptor); },
        Qt::QueuedConnection);
    return true;
}

void HttpConnectionHandlerPool::cleanup()
{
    if (m_entries.size() <= m_settings.minThreads)
        return;
    for (int i = 0; i < m_entries.size(); ++i) {
        if (!m_entries[i].handler->isBusy()) {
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
