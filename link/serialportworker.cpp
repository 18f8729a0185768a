// The serial configuration line: text commands for the settings, and file transfer.

#include "link/serialportworker.h"

#include "host/execmanager.h"
#include "host/notificationcenter.h"
#include "host/settingmanager.h"
#include "link/filetransfer.h"
#include "link/linkcommands.h"
#include "link/linkframe.h"
#include "link/uploadaction.h"
#include "model/inputshare.h"
#include "model/threadhandover.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QSerialPort>

namespace {

namespace Command = LinkCommand;
// Looked at ahead of the transfer's state in handlePacket, so a transfer under way can still be
// stopped.
constexpr quint8 Cancel = 47;
constexpr int ReadChunk = 1024;
constexpr int WriteWaitMs = 2000;
constexpr int SerialRunSize = 512;
constexpr int SerialChunkData = 1011;

// The transfer's texts in this worker's own translation context.
const char* const TransferTexts[] = {
    QT_TRANSLATE_NOOP("SerialPortWorker", "File size is 0."),
    QT_TRANSLATE_NOOP("SerialPortWorker", "Filename is empty."),
    QT_TRANSLATE_NOOP("SerialPortWorker", "Begin to receive file %1. File size: %2 bytes."),
    QT_TRANSLATE_NOOP("SerialPortWorker", "start receive file."),
    QT_TRANSLATE_NOOP("SerialPortWorker", "Upload refused: %1 could not be opened: %2"),
    QT_TRANSLATE_NOOP("SerialPortWorker", "Upload refused: %1 could not be stored: %2"),
    QT_TRANSLATE_NOOP("SerialPortWorker",
                      "Upload refused: the file is incomplete or its digest does not match"),
    QT_TRANSLATE_NOOP("SerialPortWorker", "File has been transfered successfully."),
    QT_TRANSLATE_NOOP("SerialPortWorker", "Failed to receive file"),
    QT_TRANSLATE_NOOP("SerialPortWorker", "Failed to send file"),
};

// The text after every occurrence of the keyword is taken out.
QString withoutKeyword(QString text, const char* keyword)
{
    // Each occurrence goes, wherever it stands, and the other characters stay: "setsysnum12" gives
    // "12". The match is case-sensitive.
    return text.remove(QLatin1String(keyword));
}

} // namespace

// The port is a child of the worker, so it moves along when the worker is moved into its thread.
SerialPortWorker::SerialPortWorker(QObject* parent)
    : QObject(parent), m_port(new QSerialPort(this)), m_writer(1024),
      m_parser(LargestPayload, [this](const QByteArray& frame, int length) { handlePacket(frame, length); })
{
    // The table is there for the translation tools to collect; this use keeps the compiler from
    // warning about it.
    Q_UNUSED(TransferTexts)
    m_input = InputShare::make([this] {
        // Posted, so that reading goes on in the worker's own thread, whichever thread gives the
        // room back.
        QMetaObject::invokeMethod(this, handedOver([this] { readPort(); }), Qt::QueuedConnection);
    });
    FileTransfer::Options options;
    options.runSize = SerialRunSize;
    options.chunkData = SerialChunkData;
    options.serialTargets = true;
    options.acceptedWaitMs = WriteWaitMs;
    options.repeatAccepted = false;
    // Must equal the context in TransferTexts, or the transfer's texts would not find their
    // translations.
    options.context = "SerialPortWorker";
    FileTransfer::Endpoint endpoint;
    endpoint.write = [this](const char* data, int size) { return write(data, size); };
    // Nothing to push here: the port sends its buffer from the event loop or while waitForWritten
    // blocks.
    endpoint.flush = [] {};
    endpoint.waitForWritten = [this](int timeoutMs) {
        if (m_port->isOpen())
            m_port->waitForBytesWritten(timeoutMs);
    };
    // The transfer builds its frames in the same m_writer as answer(), so a frame has to be
    // written before the next one is built.
    m_transfer = new FileTransfer(m_writer, endpoint, options, this);
    connect(m_transfer, &FileTransfer::appendLog, this, &SerialPortWorker::appendLog);
    connect(m_transfer, &FileTransfer::clearLog, this, &SerialPortWorker::clearLog);
    connect(m_transfer, &FileTransfer::progressChanged, this, &SerialPortWorker::progressChanged);
    connect(m_transfer, &FileTransfer::startTransfer, this, &SerialPortWorker::startTransfer);
    connect(m_transfer, &FileTransfer::transferEnd, this, [this](const QString& path, bool) {
        // Stored before the signal goes out, for onTransferEnd reads the path from the member.
        m_targetPath = path;
        emit transferEnd();
    });
    connect(this, &SerialPortWorker::transferEnd, this, &SerialPortWorker::onTransferEnd);

    // Past this the line's bytes wait in its driver while the worker does not read.
    m_port->setReadBufferSize(LargestPayload);
    m_port->setPortName(configuredPortName());
    m_port->setBaudRate(BaudRate);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    connect(m_port, &QSerialPort::readyRead, this, &SerialPortWorker::readPort);
    // Opened in the thread the worker is about to be moved into, where its notices arrive.
    QMetaObject::invokeMethod(this, handedOver([this] { openPort(); }), Qt::QueuedConnection);
}

SerialPortWorker::~SerialPortWorker()
{
    // Tickets queued in the program's thread can outlive the worker, and the wake call holds a
    // plain pointer to it.
    m_input->detach();
}

QString SerialPortWorker::configuredPortName()
{
    return SettingManager::instance()
        ->storedValue(QStringLiteral("serialport"), QStringLiteral("COM10"))
        .toString();
}

void SerialPortWorker::openPort()
{
    // Once: a line that does not open stays closed until the next start. The name as set, for
    // the port's own drops the device folder.
    if (!m_port->open(QIODevice::ReadWrite))
        qDebug().noquote() << tr("serial configuration line: cannot open %1").arg(configuredPortName());
}

bool SerialPortWorker::write(const char* data, int size)
{
    // A short write counts as a failure. True means the port took the bytes into its buffer, not
    // that they have left on the cable.
    return m_port->isOpen() && m_port->write(data, size) == size;
}

// Reads until the port is empty, since readyRead does not come again for bytes already waiting.
// With 3000 bytes there, the reads bring 1024, 1024 and 952, and the next one ends the loop. Room
// is asked for before each read, so one chunk's frames may still go past the bound.
void SerialPortWorker::readPort()
{
    char chunk[ReadChunk];
    forever
    {
        if (!m_input->hasRoom()) {
            // Asks to be woken once there is room; otherwise the bytes left in the port would wait
            // until more arrive.
            m_input->hold();
            return;
        }
        const qint64 count = m_port->read(chunk, sizeof chunk);
        if (count <= 0)
            return;
        m_parser.feed(chunk, int(count));
    }
}

void SerialPortWorker::countHandOver()
{
    // The empty call carries a ticket that is given back once the program's thread has come to it.
    // It has to be queued after the order's signal, and the receiver must live in the thread that
    // takes the order, or the ticket would come back too early.
    if (m_programSide)
        QMetaObject::invokeMethod(m_programSide, handedOver([ticket = m_input->take(0)] {}),
                                  Qt::QueuedConnection);
}

void SerialPortWorker::handlePacket(const QByteArray& frame, int length)
{
    const quint8 command = quint8(frame.at(0));
    const bool sumRight = LinkFrame::sumMatches(frame, length);
    // A cancel with a wrong sum falls through: a running transfer gets it like any other frame,
    // and otherwise it is dropped.
    if (command == Cancel && sumRight) {
        m_transfer->cancel();
        return;
    }
    // During a transfer, frames with a wrong sum are passed on too, and text commands go
    // unanswered.
    if (m_transfer->state() != FileTransfer::Commands) {
        m_transfer->handleFrame(frame, length);
        return;
    }
    if (!sumRight)
        return;
    switch (command) {
    case Command::TextCommand:
        // The length counts the command byte: a length of 12 leaves 11 bytes of text.
        handleTextCommand(QString::fromUtf8(frame.constData() + 1, length - 1));
        return;
    case Command::FileStart:
        m_transfer->startUpload(frame, length);
        return;
    case Command::FileRequest:
        m_transfer->startDownload(frame, length);
        return;
    default:
        return;
    }
}

void SerialPortWorker::answer(const QString& text)
{
    // A text that the writer does not accept gets no answer at all. Sealing comes last, when the
    // payload is complete.
    if (m_writer.setTextFrame(Command::TextAnswer, text)) {
        m_writer.seal();
        write(m_writer.frameData(), m_writer.frameSize());
    }
}

// An order the settings would refuse is answered with the reason in place of its keyword, the
// same text as the log's, before anything is sent on: nothing is stored and nothing reboots.
bool SerialPortWorker::refused(const QString& refusal)
{
    // An empty text means there is no objection, so callers can use the check as a condition and
    // return when it holds.
    if (refusal.isEmpty())
        return false;
    NotificationCenter::instance()->notify(1, refusal.toUtf8());
    answer(refusal);
    return true;
}

void SerialPortWorker::handleTextCommand(const QString& text)
{
    SettingManager* settings = SettingManager::instance();
    // Matches the start of the text. No keyword begins with another one, so the order of the
    // branches is free; an unknown keyword gets no answer.
    const auto is = [&text](const char* keyword) { return text.startsWith(QLatin1String(keyword)); };
    if (is("querynetwork")) {
        // The mode is the reverse of isDhcp(): 0 stands for DHCP and 1 for a static address, as in
        // the fifth line of setnetwork.
        const QStringList values{settings->ipAddress(), settings->netmask(), settings->gateway(),
                                 settings->dns(),
                                 settings->isDhcp() ? QStringLiteral("0") : QStringLiteral("1")};
        answer(QStringLiteral("network:") + values.join(QLatin1Char('\n')));
    } else if (is("setnetwork")) {
        const QStringList parts = SettingManager::orderLines(withoutKeyword(text, "setnetwork"));
        constexpr int OrderLines = 5;
        if (parts.size() != OrderLines) {
            refused(tr("Network settings refused: the order has %1 lines where %2 are needed (address, "
                       "netmask, gateway, DNS server, mode)")
                        .arg(parts.size())
                        .arg(OrderLines));
            return;
        }
        // toInt gives 0 for text that is no number, so "0" and an empty line both choose DHCP,
        // while "1" chooses the static address.
        const bool dhcp = parts[4].toInt() == 0;
        // With DHCP the address lines are not checked, but all five must still be there.
        if (!dhcp && refused(SettingManager::staticIpRefusal(parts[0], parts[1], parts[2])))
            return;
        // Writing merely queues the answer. The wait below gets it onto the cable, for up to 2 s,
        // before the order is handed on.
        answer(QStringLiteral("setnetwork"));
        if (m_port->isOpen())
            m_port->waitForBytesWritten(WriteWaitMs);
        // The line's order carries no MAC: the stored one stays.
        emit setIpAddress(dhcp, parts[0], parts[1], parts[2], parts[3],
                          QLatin1String(SettingManager::NoMacGiven));
        // Stays behind the emit, so that the ticket is queued after the order it counts.
        countHandOver();
    } else if (is("querysysnum")) {
        answer(QStringLiteral("sysnum:%1").arg(settings->systemNumber()));
    } else if (is("setsysnum")) {
        bool ok = false;
        const int number = withoutKeyword(text, "setsysnum").toInt(&ok, 10);
        // Without a readable number, as in a bare "setsysnum", nothing is answered or changed.
        if (!ok)
            return;
        answer(QStringLiteral("setsysnum"));
        emit setSystemNumber(number);
        countHandOver();
    } else if (is("querydatetime")) {
        answer(QStringLiteral("datetime:") +
               QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    } else if (is("setdatetime")) {
        answer(QStringLiteral("setdatetime"));
        // A direct call in this thread and not a signal, so there is no hand-over to count.
        settings->setPlatformClock(withoutKeyword(text, "setdatetime"));
    } else if (is("querymac")) {
        answer(QStringLiteral("mac:") + settings->macAddress());
    } else if (is("setmac")) {
        const QString mac = withoutKeyword(text, "setmac");
        if (refused(SettingManager::macRefusal(mac)))
            return;
        answer(QStringLiteral("setmac"));
        emit setMacAddress(mac);
        countHandOver();
    }
}

void SerialPortWorker::onTransferEnd()
{
    // Compares what follows the last dot, case-sensitively: "a.b.yobj" restarts the runtime, while
    // "a.YOBJ" or another kind of file leaves it running.
    if (QFileInfo(m_targetPath).suffix() != QLatin1String("yobj"))
        return;
    // Announced first, while the runtime is still there to do so.
    UploadAction::announceRestart(m_targetPath);
    ExecManager::endRuntime(ExecManager::Ending::Reboot);
}
