// The emulator's window and its log.

#include "emulator/mainwindow.h"

#include "emulator/devicecanvas.h"
#include "emulator/execmanager.h"
#include "emulator/styleablecombobox.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCharFormat>

#include <algorithm>

namespace {
// The runtime writes its log through its Chinese catalog whatever the desktop's language, and
// in its source texts where that catalog is missing; its own errors and warnings put an ASCII
// colon after the word, those of its ports a full-width one.
const QStringList& runtimeWarnings()
{
    static const QStringList prefixes{QStringLiteral("Warning:"), QStringLiteral("警告:"),
                                      QStringLiteral("警告：")};
    return prefixes;
}

const QStringList& runtimeErrors()
{
    static const QStringList prefixes{QStringLiteral("Error:"), QStringLiteral("错误:"),
                                      QStringLiteral("错误：")};
    return prefixes;
}

bool startsWithAny(const QString& line, const QString& own, const QStringList& prefixes)
{
    return line.startsWith(own, Qt::CaseInsensitive) ||
           std::any_of(prefixes.begin(), prefixes.end(), [&line](const QString& prefix) {
               return line.startsWith(prefix, Qt::CaseInsensitive);
           });
}
} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent), m_model(new StyleableComboBox(this)), m_button(new QPushButton(tr("&Start"), this)),
      m_exec(new ExecManager(this)), m_log(new QPlainTextEdit(this)), m_canvas(new DeviceCanvas(this))
{
    setWindowTitle(tr("Master Device Emulator"));
    setWindowIcon(QIcon(QStringLiteral(":/icon_48x48.ico")));
    m_model->setObjectName(QStringLiteral("model"));
    m_button->setObjectName(QStringLiteral("startStop"));
    m_log->setObjectName(QStringLiteral("log"));
    m_canvas->setObjectName(QStringLiteral("canvas"));

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Model:"), this));
    row->addWidget(m_model);
    row->addStretch(1);
    row->addWidget(m_button);
    auto* column = new QVBoxLayout(this);
    column->addLayout(row);
    column->addWidget(m_canvas, 0);
    column->addWidget(m_log, 1);

    // The model names are the editions' own, not translated; the index is the model number.
    m_model->addItem(QStringLiteral("VK ZOREL"));
    m_model->addItem(QStringLiteral("VK TIVEN"));
    m_model->setCurrentIndex(0);

    connect(m_model, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        m_exec->setModel(index);
        m_canvas->setModel(index);
    });
    connect(m_button, &QPushButton::clicked, this, &MainWindow::onStartStop);
    connect(m_exec, &ExecManager::startedChanged, this, &MainWindow::onStartedChanged);
    connect(m_exec, &ExecManager::message, this, &MainWindow::appendLog);
    connect(m_exec, &ExecManager::ledCtrl, m_canvas, &DeviceCanvas::setChannelState);
    m_log->setMaximumBlockCount(LogBlockLimit);
}

MainWindow::~MainWindow()
{
    delete m_exec;
}

void MainWindow::onStartStop()
{
    // The runtime is only ever asked to stop; its end comes back through startedChanged.
    if (m_exec->isStarted())
        m_exec->sendStop();
    else
        m_exec->start();
}

void MainWindow::onStartedChanged()
{
    const bool started = m_exec->isStarted();
    m_button->setText(started ? tr("&Stop") : tr("&Start"));
    m_model->setEnabled(!started);
    m_canvas->setRunning(started);
}

void MainWindow::appendLog(const QString& text)
{
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString line : lines) {
        while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // The runtime's notices arrive quoted.
        if (line.startsWith(QLatin1Char('"')))
            line.remove(0, 1);
        if (line.endsWith(QLatin1Char('"')))
            line.chop(1);

        QColor colour(Qt::black);
        if (startsWithAny(line, tr("Warning:"), runtimeWarnings()))
            colour = QColor(QStringLiteral("orange"));
        else if (startsWithAny(line, tr("Error:"), runtimeErrors()))
            colour = QColor(Qt::red);
        QTextCharFormat format;
        format.setForeground(QBrush(colour));
        m_log->mergeCurrentCharFormat(format);
        m_log->appendPlainText(line);
    }
}
