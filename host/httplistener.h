#pragma once

#include <QObject>
#include <QThread>

#include <atomic>

class HttpRequestHandler;
class QSettings;
class QTcpServer;

// The HTTP server: listens on the "host" (every local address when not given) and "port" of its
// settings, accepts in a thread of its own and serves each connection in a thread of a
// connection handler (see HttpConnectionHandlerPool), so no request waits for the thread
// that made the listener. The settings are read once, here; the request handler must outlive
// the listener. Its log texts begin with "Http".
class HttpListener : public QObject
{
    Q_OBJECT
public:
    HttpListener(const QSettings* settings, HttpRequestHandler* requestHandler, QObject* parent = nullptr);
    // Stops accepting, ends the connections and waits for every thread.
    ~HttpListener() override;

    bool isListening() const { return m_listening; }
    // The port listened on (the settings' port, or the one chosen for port 0).
    quint16 serverPort() const { return m_port; }

private:
    QThread m_acceptThread;
    // Only a key for the thread checker here: its connection threads use it.
    const HttpRequestHandler* m_requestHandler;
    std::atomic<bool> m_stopping{false};
    bool m_listening = false;
    quint16 m_port = 0;
};
