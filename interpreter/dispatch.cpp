// How the interpreter context runs a loaded program: the paced mainline, posted panel input,
// held buttons, level changes and the dispatch of every program event to the handlers.

#include "ast.h"

#include "levelassocmanager.h"
#include "storagemanager.h"

#include "controllerservices.h"
#include "interpreter/scopeguards.h"
#include "model/array.h"
#include "model/buttonstatus.h"
#include "model/buttonstatussaver.h"
#include "model/controlflow.h"
#include "model/devchan.h"
#include "model/double.h"
#include "model/eventhandlers.h"
#include "model/eventrecords.h"
#include "model/numbers.h"
#include "model/postedevents.h"
#include "model/programevents.h"
#include "model/statements.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>

namespace {
QDateTime systemClock()
{
    return QDateTime::currentDateTime();
}

AST::Clock g_clock = &systemClock;

// The panels' device numbers travel as 16 bits.
int panelDevice(int device)
{
    return static_cast<quint16>(device);
}
} // namespace

void AST::setClock(Clock clock)
{
    g_clock = clock ? clock : &systemClock;
}

QDateTime AST::currentTime()
{
    return g_clock();
}

template <class Record> Record* AST::record(Record*& kept)
{
    if (!isCompileMode())
        return new Record;
    if (!kept)
        kept = new Record(this);
    return kept;
}

DataEvent* AST::dataEventData()
{
    return record(m_dataRecord);
}

ButtonEventType* AST::buttonEventData()
{
    return record(m_buttonRecord);
}

LevelEventType* AST::levelEventType()
{
    return record(m_levelRecord);
}

TimelineEventType* AST::timelineEventType()
{
    // One record serves every timeline firing.
    if (!m_timelineRecord)
        m_timelineRecord = new TimelineEventType(this);
    return m_timelineRecord;
}

namespace {
// The input the program takes before its mainline, timers and other events have their turn
// again. A handler that runs longer still runs whole.
constexpr qint64 InputSliceNs = 20 * 1000 * 1000;
// Input waiting for the program comes before its other posted work.
constexpr int InputPriority = 200;
} // namespace

void AST::postInput(const QByteArray& address, const void* source, bool behind, QEvent* event)
{
    handOverPostedInput(event);
    if (m_inputTurns.put(address, source, behind, event))
        postInputWake();
}

void AST::postInputWake()
{
    QCoreApplication::postEvent(this, new QEvent(QEvent::Type(PostedEventType::InputWaiting)), InputPriority);
}

void AST::runInputSlice()
{
    QElapsedTimer slice;
    slice.start();
    while (QEvent* event = m_inputTurns.take()) {
        // Through the event filters, as a posted event would go.
        QCoreApplication::sendEvent(this, event);
        delete event;
        if (slice.nsecsElapsed() >= InputSliceNs)
            break;
    }
    // Posted behind what else waits now (the pass's statements, queued calls), so that those
    // run before the next slice.
    if (m_inputTurns.needsWake())
        postInputWake();
}

void AST::execProgramCode()
{
    if (!m_mainLine || m_mainLine->size() == 0 || m_pending > 0)
        return;
    // Input posted straight to the context (tests, older callers) comes first, then a slice of
    // what the sources handed over: the rest is taken between the pass's statements.
    for (int type :
         {PostedEventType::LevelChange, PostedEventType::ButtonPressed, PostedEventType::ButtonReleased})
        QCoreApplication::sendPostedEvents(this, type);
    runInputSlice();
    // The list may have gone while input ran.
    for (int i = 0; m_mainLine && i < m_mainLine->size(); ++i) {
        Statement* statement = m_mainLine->at(i);
        if (!statement)
            continue;
        ++m_pending;
        QCoreApplication::postEvent(this, new ExecStatementEvent(statement), Qt::LowEventPriority);
    }
}

void AST::customEvent(QEvent* event)
{
    const int type = int(event->type());
    if (type == PostedEventType::InputWaiting) {
        // Each event taken is a run of handlers of its own, which saves what it wrote to kept
        // variables.
        m_inputTurns.wakeTaken();
        runInputSlice();
        event->accept();
        return;
    }
    // A mainline statement's scope ends after the pass's count came down: the last one saves
    // what the pass wrote to kept variables.
    const ProgramCodeScope running;
    if (type == PostedEventType::ButtonPressed || type == PostedEventType::ButtonReleased ||
        type == PostedEventType::LevelChange) {
        takeOverPostedInput(event);
        if (isInputClosed()) {
            event->accept();
            return;
        }
    }
    switch (type) {
    case PostedEventType::ButtonPressed: {
        auto* pressed = static_cast<ButtonPressedEvent*>(event);
        cancelToItems();
        m_holdCount = 0;
        m_holdTimer->stop();
        m_holdTimer->start(100);
        m_heldDevice = pressed->device;
        m_heldChannel = pressed->channel;
        PushEvent push(pressed->device, 1, 0);
        push.channel = pressed->channel;
        dispatchButton(&push, pressed->device, pressed->channel, 0);
        break;
    }
    case PostedEventType::ButtonReleased: {
        auto* released = static_cast<ButtonReleasedEvent*>(event);
        cancelToItems();
        m_holdCount = 0;
        m_holdTimer->stop();
        m_heldDevice = released->device;
        m_heldChannel = released->channel;
        ReleaseEvent release(released->device, 1, 0);
        release.channel = released->channel;
        dispatchButton(&release, released->device, released->channel, 0);
        break;
    }
    case PostedEventType::ExecStatement: {
        auto* exec = static_cast<ExecStatementEvent*>(event);
        // Whatever a statement throws, the pass goes on and its count comes down. A stray BREAK,
        // CONTINUE or RETURN ends the statement only.
        try {
            ControlFlow::runBody(exec->statement);
        } catch (...) {
        }
        --m_pending;
        break;
    }
    case PostedEventType::LevelChange: {
        auto* level = static_cast<ButtonLevelChangeEvent*>(event);
        handleLevel(level->device, level->level, level->value);
        break;
    }
    default:
        return;
    }
    event->accept();
}

void AST::dispatchWithDataRecord(CustomEvent* event)
{
    dispatchPeerEvent(event, QByteArray(), 0);
}

void AST::dispatchPeerEvent(CustomEvent* event, const QByteArray& sourceIp, int sourcePort)
{
    DataEvent* record = dataEventData();
    record->text()->clear();
    if (event->type() == ProgramEventType::String)
        record->text()->appendBytes(static_cast<const StringEvent*>(event)->text);
    record->number()->setValue(0);
    record->sourceIp()->clear();
    record->sourceIp()->appendBytes(sourceIp);
    record->sourcePort()->setValue(sourcePort);
    record->device()->setAddress(DeviceAddress(event->device, event->port, event->system));
    {
        EventScopeGuard scope;
        scope.add(record);
        dispatchEvent(event);
    }
    if (!isCompileMode())
        delete record;
}

// Fills the BUTTON record for one button event and dispatches it with BUTTON visible.
void AST::dispatchButton(CustomEvent* event, int device, int channel, int holdTime)
{
    ButtonEventType* button = buttonEventData();
    button->input()->setChannel(channel);
    button->input()->device()->setAddress(DeviceAddress(device, 1, 0));
    button->holdTime()->setValue(holdTime);
    button->sourceDevice()->setAddress(DeviceAddress(device, 1, 0));
    {
        EventScopeGuard scope;
        scope.add(button);
        dispatchEvent(event);
    }
    if (!isCompileMode())
        delete button;
}

void AST::holdTick()
{
    ++m_holdCount;
    HoldEvent hold(m_heldDevice, 1, 0);
    hold.channel = m_heldChannel;
    hold.holdCount = m_holdCount;
    dispatchButton(&hold, m_heldDevice, m_heldChannel, m_holdCount);
}

void AST::doPush(int device, int port, int channel, bool keepHold)
{
    device = panelDevice(device);
    cancelToItems();
    if (!keepHold) {
        m_holdCount = 0;
        m_holdTimer->stop();
        m_holdTimer->start(100);
        m_heldDevice = device;
        m_heldChannel = channel;
    }
    PushEvent push(device, static_cast<quint8>(port), 0);
    push.channel = channel;
    dispatchButton(&push, device, channel, 0);
}

void AST::cancelToItems()
{
    while (!m_toItems.isEmpty()) {
        const QPair<int, int> item = m_toItems.takeFirst();
        setButtonStatus(item.first, item.second, 0);
    }
    if (isCompileMode())
        return;
    ControllerServices::current()->cancelToItems();
}

void AST::handleLevel(int device, int level, int value)
{
    device = panelDevice(device);
    buttonStatusSaver(device)->setLevel(level, value);
    LevelEventType* record = levelEventType();
    record->input()->setLevel(level);
    record->sourceDevice()->setAddress(DeviceAddress(device, 1, 0));
    record->value()->setValue(value);
    {
        EventScopeGuard scope;
        scope.add(record);
        m_levelAssocManager->update(device, level, value);
        LevelEvent event(device, 1, 0);
        event.level = level;
        event.value = value;
        dispatchEvent(&event);
    }
    if (!isCompileMode())
        delete record;
}

void AST::setPulseTime(int ms)
{
    if (ms == m_pulseTime)
        return;
    m_pulseTime = ms;
    if (m_getPulseTime)
        m_getPulseTime->setValue(static_cast<double>(toInteger(ms / 100.0)));
}

void AST::fillBuffer(const CustomEvent* event)
{
    auto it = m_createBuffers.constFind(DeviceAddress(event->device, event->port, event->system));
    if (it == m_createBuffers.constEnd())
        return;
    auto* buffer = arrayCast(lookup(it.value()));
    if (!buffer)
        return;
    const QByteArray& bytes = static_cast<const StringEvent*>(event)->text;
    buffer->clear();
    buffer->appendBytes(bytes);
    // A kept buffer keeps what came last, as an assignment would.
    m_storageManager->save(buffer);
}

namespace {
void setChannelVariables(Double* channel, DevChan* devchan, int value, const DeviceAddress& address)
{
    if (channel)
        channel->setValue(value);
    if (devchan) {
        devchan->setChannel(value);
        devchan->device()->setAddress(address);
    }
}
} // namespace

void AST::setSystemChannels(const CustomEvent* event)
{
    const bool push = event->type() == ProgramEventType::Push;
    const bool release = event->type() == ProgramEventType::Release;
    int channel = 0;
    if (push)
        channel = static_cast<const PushEvent*>(event)->channel;
    else if (release)
        channel = static_cast<const ReleaseEvent*>(event)->channel;
    const DeviceAddress address(event->device, event->port, event->system);
    setChannelVariables(m_pushChannel, m_pushDevChan, push ? channel : 0, push ? address : DeviceAddress());
    setChannelVariables(m_releaseChannel, m_releaseDevChan, release ? channel : 0,
                        release ? address : DeviceAddress());
}

namespace {
AST::EventObserver g_eventObserver = nullptr;
}

void AST::setEventObserver(EventObserver observer)
{
    g_eventObserver = observer;
}

void AST::dispatchEvent(CustomEvent* event)
{
    if (!event || m_closing)
        return;
    // Every handler of the event, and what was set for it, saved together.
    const ProgramCodeScope running;
    if (g_eventObserver && !isCompileMode())
        g_eventObserver(event);
    if (m_lastEvent && m_dispatching && m_lastEvent->type() == ProgramEventType::Error &&
        event->type() == ProgramEventType::Error) {
        const auto* last = static_cast<const ErrorEvent*>(m_lastEvent);
        const auto* error = static_cast<const ErrorEvent*>(event);
        if (last->device == error->device && last->port == error->port && last->system == error->system &&
            last->errorCode == error->errorCode) {
            m_dispatching = false;
            return;
        }
    }
    m_dispatching = true;
    if (event->type() == ProgramEventType::String)
        fillBuffer(event);
    setSystemChannels(event);
    if (event->type() == ProgramEventType::Offline && event->device == m_heldDevice) {
        m_holdTimer->stop();
        m_holdCount = 0;
        m_heldChannel = 0;
        m_heldDevice = -1;
    }
    delete m_lastEvent;
    m_lastEvent = event->clone();
    // A handler may change the list while it runs.
    const QVector<EventHandler*> handlers = m_handlers;
    for (EventHandler* handler : handlers) {
        if (handler)
            handler->handle(event);
    }
    m_dispatching = false;
}
