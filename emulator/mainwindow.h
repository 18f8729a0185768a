#pragma once

#include <QWidget>

class DeviceCanvas;
class ExecManager;
class QPlainTextEdit;
class QPushButton;
class StyleableComboBox;

// The emulator's one window: the model selector and the start/stop button over the drawing of
// the controller's ports and the runtime's log.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    // Paragraphs the log keeps; each further one drops the oldest.
    static constexpr int LogBlockLimit = 1000;

    explicit MainWindow(QWidget* parent = nullptr);
    // Stops a running runtime before the widgets go.
    ~MainWindow() override;

    // Appends the runtime's output line by line, without enclosing quotes, warnings in orange
    // and errors in red.
    void appendLog(const QString& text);

private:
    void onStartStop();
    void onStartedChanged();

    StyleableComboBox* m_model;
    QPushButton* m_button;
    ExecManager* m_exec;
    QPlainTextEdit* m_log;
    DeviceCanvas* m_canvas;
};
