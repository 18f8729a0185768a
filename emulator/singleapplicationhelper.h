#pragma once

#include <QObject>
#include <QPointer>

class QLocalServer;
class QLocalSocket;
class QWidget;

// Keeps one emulator running at a time: a later start finds the first through a local server,
// which brings its window to the front, and ends.
class SingleApplicationHelper : public QObject
{
    Q_OBJECT

public:
    explicit SingleApplicationHelper(QObject* parent = nullptr);

    // The window shown when a later instance knocks.
    void setWindow(QWidget* window) { m_window = window; }
    // False when another instance answers; true otherwise, also when listening failed.
    bool isFirstInstance();

private:
    void onNewConnection();

    QLocalServer* m_server = nullptr;
    QLocalSocket* m_probe;
    QPointer<QWidget> m_window;
};
