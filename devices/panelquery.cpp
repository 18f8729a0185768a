/*
 * Turns a query and its later reply signal into a plain blocking call. Each public function fills
 * a result with its empty value, then hands waitForReply() one lambda that sends the query and one
 * that connects a functor to the matching DeviceManager signal. A ReplyWait sends, re-sends on a
 * timer and spins a local event loop until the functor accepts a reply or the ticks run out. The
 * reply must be connected before the first send, because an answer can arrive inside it. A nesting
 * count shared by all waits bounds how deep they stack.
 */
#include "panelquery.h"

#include "devicelink.h"
#include "devicemanager.h"

#include "host/notificationcenter.h"
#include "host/settingmanager.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QScopedValueRollback>
#include <QTimer>

#include <functional>

namespace PanelQuery {

namespace {

constexpr int ResendIntervalMs = 100;
// Ticks that only re-send; the tick after the last of them gives up. A panel is asked seven
// times over about 600 ms, the controller ports five times over about 400 ms.
constexpr int PanelTickLimit = 5;
constexpr int PortTickLimit = 3;

// A plain int without a lock, which holds because waits run on the main thread only.
int g_activeWaits = 0;

constexpr int WarningKind = 5;
// QT_TRANSLATE_NOOP only marks the text for extraction; waitForReply() translates it when it is
// shown, and must name the same "PanelQuery" context for the translation to be found.
const char* const TooDeepText = QT_TRANSLATE_NOOP(
    "PanelQuery", "A panel query nested %1 deep was not sent and gives its empty answer: at most %2 "
                  "queries wait inside one another");

// One wait in progress. The reply functor calls answer() on a match; only the first of an
// answer and the give-up tick counts.
class ReplyWait
{
public:
    // Reply functors check this before they store anything: they stay connected after the give-up
    // tick until run() returns, and a late reply must not change the result then.
    bool isOpen() const { return !m_done; }
    void answer()
    {
        close();
        m_answered = true;
    }
    bool answered() const { return m_answered; }
    QEventLoop* loop() { return &m_loop; }

    // Sends, then re-sends on every tick until answered or past the limit. The reply functor
    // must be connected with loop() as its context before this is called.
    void run(int tickLimit, const std::function<void()>& send)
    {
        int ticks = 0;
        QTimer timer;
        // The timer goes on ticking after the wait is closed when a deeper wait's loop is still
        // running above this one: this loop can return only after the deeper one has. The check on
        // m_done stops the re-sends during that time.
        QObject::connect(&timer, &QTimer::timeout, &m_loop, [&] {
            if (m_done)
                return;
            send();
            // The send comes before the count, so the tick that gives up has also sent. With a
            // limit of 3, ticks 1 to 4 send and 4 > 3 closes: with the first send that makes five,
            // at about 0, 100, 200, 300 and 400 ms.
            if (++ticks > tickLimit)
                close();
        });
        // An answer given inside this call closes the wait before the loop runs. QEventLoop
        // forgets an exit() made before exec(), and the ticks do nothing once m_done is set, so
        // without the check on m_done below the loop would never end.
        send();
        timer.start(ResendIntervalMs);
        // The controller's own ports answer while the query is being sent.
        if (!m_done)
            m_loop.exec();
    }

private:
    void close()
    {
        // Whichever comes first, answer or give-up tick, closes the wait; a later call changes
        // nothing.
        if (m_done)
            return;
        m_done = true;
        m_loop.exit();
    }

    QEventLoop m_loop;
    bool m_done = false;
    bool m_answered = false;
};

// Runs one wait unless too many are nested already. connectReply(wait) connects the reply
// signal and returns the connection.
template <typename ConnectReply>
void waitForReply(int tickLimit, const std::function<void()>& send, ConnectReply connectReply)
{
    // With 16 waits running the 17th is refused, and the notice says 17 deep, at most 16. The
    // caller's result keeps the empty value it was set up with.
    if (g_activeWaits >= MaxNesting) {
        NotificationCenter::instance()->notify(WarningKind,
                                               QCoreApplication::translate("PanelQuery", TooDeepText)
                                                   .arg(g_activeWaits + 1)
                                                   .arg(MaxNesting)
                                                   .toUtf8());
        return;
    }
    // Restores the count on every way out of the function, an exception included.
    QScopedValueRollback<int> nesting(g_activeWaits, g_activeWaits + 1);
    ReplyWait wait;
    const QMetaObject::Connection reply = connectReply(wait);
    wait.run(tickLimit, send);
    // The functor refers to this wait and to the caller's result variable, so the connection is
    // cut before either goes out of scope.
    QObject::disconnect(reply);
}

// System 0 stands for this controller, so both sides of a comparison go through here: if its
// number is 7, then 0 and 7 match.
int ownSystem(int system)
{
    return system == 0 ? SettingManager::instance()->systemNumber() : system;
}

// Text is passed on only when it came as a QByteArray; another type, QString included, gives an
// empty one instead of being converted. For numbers, a value that can't be converted gives 0, as a
// missing one does.
QVariant propertyAnswer(const QVariant& data, bool textProperty)
{
    if (textProperty)
        return data.userType() == QMetaType::QByteArray ? data.toByteArray() : QByteArray();
    return data.isValid() ? data.toLongLong() : qlonglong(0);
}

// Has the same type as propertyAnswer() gives, so a caller gets a QByteArray or a qlonglong even
// when no reply came.
QVariant emptyProperty(bool textProperty)
{
    return textProperty ? QVariant(QByteArray()) : QVariant(qlonglong(0));
}

} // namespace

int activeWaits()
{
    return g_activeWaits;
}

// A reply is matched by device and channel alone, so one reply answers every open wait for the
// same button. False also means that no reply came.
bool buttonStatus(int deviceId, int channelCode)
{
    DeviceManager* devices = DeviceManager::instance();
    bool on = false;
    waitForReply(
        PanelTickLimit, [=] { emit devices->link()->queryButtonStatus(deviceId, channelCode); },
        [&](ReplyWait& wait) {
            return QObject::connect(devices, &DeviceManager::gotButtonStatus, wait.loop(),
                                    [&, deviceId, channelCode](int device, int channel, int status) {
                                        if (!wait.isOpen() || device != deviceId || channel != channelCode)
                                            return;
                                        on = status != 0;
                                        wait.answer();
                                    });
        });
    return on;
}

bool portStatus(const DeviceAddress& address, int channel)
{
    DeviceManager* devices = DeviceManager::instance();
    bool on = false;
    waitForReply(
        PortTickLimit, [=] { devices->queryDeviceState(address, channel); },
        [&](ReplyWait& wait) {
            return QObject::connect(devices, &DeviceManager::gotPortStatus, wait.loop(),
                                    [&, address, channel](int sysNum, int port, int num, int status) {
                                        if (!wait.isOpen() || port != address.port || num != channel ||
                                            ownSystem(sysNum) != ownSystem(address.system))
                                            return;
                                        on = status != 0;
                                        wait.answer();
                                    });
        });
    return on;
}

// The query carries the codes cut to int, while the reply is compared with the full 64-bit values:
// a code outside int's range matches no reply, and the wait runs out with an empty text. An empty
// text from the panel ends the wait at once.
QByteArray buttonText(int deviceId, qint64 channelCode, qint64 stateIndex)
{
    DeviceManager* devices = DeviceManager::instance();
    QByteArray result;
    waitForReply(
        PanelTickLimit,
        [=] { emit devices->link()->queryButtonText(deviceId, int(channelCode), int(stateIndex)); },
        [&](ReplyWait& wait) {
            return QObject::connect(devices, &DeviceManager::gotButtonText, wait.loop(),
                                    [&, deviceId, channelCode, stateIndex](int device, int channel, int state,
                                                                           const QByteArray& text) {
                                        if (!wait.isOpen() || device != deviceId || channel != channelCode ||
                                            state != stateIndex)
                                            return;
                                        result = text;
                                        wait.answer();
                                    });
        });
    return result;
}

// The property name is part of the match, so replies about other properties of the same button
// leave the wait open.
QVariant buttonProperty(int deviceId, qint64 channelCode, const QByteArray& propertyName, bool textProperty)
{
    DeviceManager* devices = DeviceManager::instance();
    QVariant result = emptyProperty(textProperty);
    waitForReply(
        PanelTickLimit,
        [=] { emit devices->link()->queryButtonProperty(deviceId, int(channelCode), propertyName); },
        [&](ReplyWait& wait) {
            return QObject::connect(devices, &DeviceManager::gotButtonProperty, wait.loop(),
                                    [&, deviceId, channelCode](int device, int channel,
                                                               const QByteArray& name, const QVariant& data) {
                                        if (!wait.isOpen() || device != deviceId || channel != channelCode ||
                                            name != propertyName)
                                            return;
                                        result = propertyAnswer(data, textProperty);
                                        wait.answer();
                                    });
        });
    return result;
}

QVariant buttonStateProperty(int deviceId, qint64 channelCode, qint64 stateIndex,
                             const QByteArray& propertyName, bool textProperty)
{
    DeviceManager* devices = DeviceManager::instance();
    QVariant result = emptyProperty(textProperty);
    waitForReply(
        PanelTickLimit,
        [=] {
            emit devices->link()->queryButtonStateProperty(deviceId, int(channelCode), int(stateIndex),
                                                           propertyName);
        },
        [&](ReplyWait& wait) {
            return QObject::connect(devices, &DeviceManager::gotButtonStateProperty, wait.loop(),
                                    [&, deviceId, channelCode, stateIndex](int device, int channel, int state,
                                                                           const QByteArray& name,
                                                                           const QVariant& data) {
                                        if (!wait.isOpen() || device != deviceId || channel != channelCode ||
                                            state != stateIndex || name != propertyName)
                                            return;
                                        result = propertyAnswer(data, textProperty);
                                        wait.answer();
                                    });
        });
    return result;
}

// Page and property names are compared byte for byte, so a reply that spells either in another
// case is passed over.
QVariant pageProperty(int deviceId, const QByteArray& pageName, const QByteArray& propertyName,
                      bool textProperty)
{
    DeviceManager* devices = DeviceManager::instance();
    QVariant result = emptyProperty(textProperty);
    waitForReply(
        PanelTickLimit, [=] { emit devices->link()->queryPageProperty(deviceId, pageName, propertyName); },
        [&](ReplyWait& wait) {
            return QObject::connect(devices, &DeviceManager::gotPageProperty, wait.loop(),
                                    [&, deviceId](int device, const QByteArray& page, const QByteArray& name,
                                                  const QVariant& data) {
                                        if (!wait.isOpen() || device != deviceId || page != pageName ||
                                            name != propertyName)
                                            return;
                                        result = propertyAnswer(data, textProperty);
                                        wait.answer();
                                    });
        });
    return result;
}

} // namespace PanelQuery
