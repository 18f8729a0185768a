// The façade of a listened controller: its worker's thread, and the controller's reports
// raised as events of the program.

#include "link/devicelistener.h"

#include "link/devicelistenerworker.h"

#include "host/descriptorreserve.h"
#include "host/notificationcenter.h"
#include "interpreter/ast.h"
#include "interpreter/scopeguards.h"
#include "model/array.h"
#include "model/devchan.h"
#include "model/device.h"
#include "model/double.h"
#include "model/eventrecords.h"
#include "model/programevents.h"
#include "model/texthelpers.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace {
// The controller's texts name no device number, and a button text names no port either, so these
// two constants complete the addresses of the events raised here.
constexpr int LocalPortDevice = 5001;
constexpr int IoPort = 18;
constexpr int PortDataNotice = 13;
constexpr int EventTraceNotice = 0;

// The content as text when all of it is printable, else as hexadecimal bytes.
QString contentText(const QByteArray& content)
{
    const bool printable = !content.isEmpty() && std::all_of(content.begin(), content.end(), [](char byte) {
        // Bytes from 0x80 up fail this test whether char is signed or not: as negatives they fall
        // below 32, as positives they lie above 126.
        return byte >= 32 && byte <= 126;
    });
    if (printable)
        return QString::fromLatin1(content);
    QString text;
    // One control byte turns the whole content to hexadecimal: "OK" followed by a carriage return
    // becomes "4F 4B 0D ", with a space after the last byte too. The cast to quint8 keeps high
    // bytes from being formatted as negative numbers.
    for (char byte : content)
        text += QStringLiteral("%1 ").arg(quint8(byte), 2, 16, QLatin1Char('0')).toUpper();
    return text;
}
} // namespace

DeviceListener::DeviceListener(QObject* parent) : QObject(parent), m_thread(new QThread)
{
    m_thread->setObjectName(QStringLiteral("listened controller"));
    const QByteArray registration =
        QStringLiteral("3:100:%1:%2")
            .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion())
            .toUtf8();
    // The worker gets no parent, since Qt refuses to move an object that has one to another
    // thread.
    m_worker = new DeviceListenerWorker(registration);
    // Behind each report the worker posts a counting ticket to this object. Both are queued from
    // the same thread, so the ticket's turn comes after the slot has handled the report.
    m_worker->setProgramSide(this);
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::started, m_worker, &DeviceListenerWorker::start);
    // Qt still carries out deferred deletions once a thread's event loop has ended, so the worker
    // is destroyed in its own thread, before wait() returns in the destructor.
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);

    const auto queued = Qt::QueuedConnection;
    connect(this, &DeviceListener::connectTarget, m_worker, &DeviceListenerWorker::connectTarget, queued);
    connect(this, &DeviceListener::sendString, m_worker, &DeviceListenerWorker::sendString, queued);
    connect(this, &DeviceListener::sendCommand, m_worker, &DeviceListenerWorker::sendCommand, queued);
    connect(this, &DeviceListener::setupPort, m_worker, &DeviceListenerWorker::setupPort, queued);
    connect(this, &DeviceListener::queryDeviceState, m_worker, &DeviceListenerWorker::queryDeviceState,
            queued);
    connect(this, &DeviceListener::cancelToItem, m_worker, &DeviceListenerWorker::cancelToItem, queued);
    connect(m_worker, &DeviceListenerWorker::gotPortData, this, &DeviceListener::gotPortData, queued);
    connect(m_worker, &DeviceListenerWorker::gotSysNumber, this, &DeviceListener::gotSysNumber, queued);
    connect(m_worker, &DeviceListenerWorker::gotStringEvent, this, &DeviceListener::processStringEvent,
            queued);
    connect(m_worker, &DeviceListenerWorker::gotButtonEvent, this, &DeviceListener::processButtonEvent,
            queued);
    DescriptorReserve::countThreadStart(m_thread);
    m_thread->start(QThread::InheritPriority);
}

DeviceListener::~DeviceListener()
{
    // The order matters: quit() only asks the event loop to end, wait() blocks until it has, and a
    // QThread must not be deleted while it runs. A worker waiting for a connection to close can
    // hold this up for about a second.
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

void DeviceListener::setTarget(const QString& address)
{
    m_target.setAddress(address);
    // The worker takes its copy in its own thread, before the connectTarget that follows.
    QMetaObject::invokeMethod(m_worker, "setTarget", Qt::QueuedConnection, Q_ARG(QString, address));
}

bool DeviceListener::isTarget(const QString& address) const
{
    if (m_target.isNull())
        return false;
    const QHostAddress other = hostAddressFromText(address);
    return !other.isNull() &&
           hostAddressText(m_target).compare(hostAddressText(other), Qt::CaseInsensitive) == 0;
}

bool DeviceListener::isConnected() const
{
    // This is a direct call into an object of another thread. The worker changes its connection
    // state atomically, but the answer may be outdated by the time the caller acts on it.
    return m_worker->isConnected();
}

void DeviceListener::processStringEvent(long port, long sysNum, const QByteArray& content)
{
    AST* ast = AST::instance();
    if (!ast)
        return;
    DataEvent* record = ast->dataEventData();
    record->number()->setValue(0);
    record->sourceIp()->clear();
    record->sourcePort()->setValue(0);
    record->device()->setAddress(DeviceAddress(LocalPortDevice, int(port), 0));
    record->text()->clear();
    record->text()->appendBytes(content);
    StringEvent event(LocalPortDevice, int(port), int(sysNum));
    event.text = content;
    // A report "string:1:7:OK" arrives here as port 7, system 1 and gives "[5001:7:1]got port
    // data: OK". The content is filled in last, because a later arg() would replace a "%1" inside
    // it.
    NotificationCenter::instance()->notify(PortDataNotice, tr("[%1:%2:%3]got port data: %4")
                                                               .arg(LocalPortDevice)
                                                               .arg(port)
                                                               .arg(sysNum)
                                                               .arg(contentText(content))
                                                               .toUtf8());
    {
        // The inner block ends the guard's scope before the record added to it is deleted.
        EventScopeGuard scope;
        scope.add(record);
        ast->dispatchEvent(&event);
    }
    if (!ast->isCompileMode())
        delete record;
}

void DeviceListener::processButtonEvent(long sysNum, long type, long channel)
{
    AST* ast = AST::instance();
    // The worker passes on types other than 0 and 1. Refusing them before a record is fetched
    // leaves nothing to free and lets the else branch below stand for releases alone.
    if (!ast || (type != 0 && type != 1))
        return;
    // A report "io:1:0:5" becomes a push of channel 5 on 5001:18:1.
    const DeviceAddress address(LocalPortDevice, IoPort, int(sysNum));
    ButtonEventType* button = ast->buttonEventData();
    button->input()->setChannel(int(channel));
    button->input()->device()->setAddress(address);
    button->holdTime()->setValue(0);
    button->sourceDevice()->setAddress(address);
    {
        EventScopeGuard scope;
        scope.add(button);
        if (type == 0) {
            PushEvent push(address.device, address.port, address.system);
            push.channel = int(channel);
            ast->dispatchEvent(&push);
            NotificationCenter::instance()->notify(
                EventTraceNotice, tr("got push event: [5001:18:%1, %2]").arg(sysNum).arg(channel).toUtf8());
        } else {
            ReleaseEvent release(address.device, address.port, address.system);
            release.channel = int(channel);
            ast->dispatchEvent(&release);
            NotificationCenter::instance()->notify(
                EventTraceNotice,
                tr("got release event: [5001:18:%1, %2]").arg(sysNum).arg(channel).toUtf8());
        }
    }
    // Outside compile mode the record belongs to this call, so handlers must not keep a pointer to
    // it.
    if (!ast->isCompileMode())
        delete button;
}
