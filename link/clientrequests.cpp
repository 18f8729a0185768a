// The frames a connection sends on behalf of the device-routing side and the host: panel
// queries and updates, levels, device commands, notices and infrared codes.

#include "link/socketclient.h"

#include "interpreter/panelproperties.h"
#include "link/linkcommands.h"
#include "link/networkmanager.h"
#include "link/socketclientprivate.h"
#include "model/texthelpers.h"
#include "model/threadhandover.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>

#ifdef Q_OS_LINUX
#include <sys/socket.h>
#endif

namespace {

namespace Command = LinkCommand;

constexpr int MonitoringClient = 2;

void appendNumber(QByteArray& text, qint64 number)
{
    text.append(QByteArray::number(number));
}

QByteArray joinedNumbers(const QVector<qint64>& numbers)
{
    QByteArray text;
    for (int i = 0; i < numbers.size(); ++i) {
        if (i > 0)
            text.append(',');
        appendNumber(text, numbers[i]);
    }
    return text;
}

// "code:value:code:value..."; a code without a value gets 0.
QByteArray joinedPairs(const QVector<qint64>& codes, const QVector<qint64>& values)
{
    QByteArray text;
    for (int i = 0; i < codes.size(); ++i) {
        if (i > 0)
            text.append(':');
        appendNumber(text, codes[i]);
        text.append(':');
        appendNumber(text, i < values.size() ? values[i] : 0);
    }
    return text;
}

QByteArray propertyText(PanelProperties::Table table, const QByteArray& name, const QVariant& data)
{
    if (PanelProperties::isText(table, name))
        return data.toByteArray();
    return QByteArray::number(data.toLongLong());
}

} // namespace

void SocketClient::connectRequestSenders()
{
    connect(m_panelRequests, &PanelRequests::queryButtonStatus, this, &SocketClient::sendQueryButtonStatus);
    connect(m_panelRequests, &PanelRequests::queryButtonText, this, &SocketClient::sendQueryButtonText);
    connect(m_panelRequests, &PanelRequests::queryButtonProperty, this,
            &SocketClient::sendQueryButtonProperty);
    connect(m_panelRequests, &PanelRequests::queryPageProperty, this, &SocketClient::sendQueryPageProperty);
    connect(m_panelRequests, &PanelRequests::setButtonProperty, this, &SocketClient::sendSetButtonProperty);
    connect(m_panelRequests, &PanelRequests::setContainerProperty, this,
            &SocketClient::sendSetContainerProperty);
    connect(m_panelRequests, &PanelRequests::containerCall, this, &SocketClient::sendContainerCall);
    connect(m_panelRequests, &PanelRequests::setButtonStateProperty, this,
            &SocketClient::sendSetButtonStateProperty);
    connect(m_panelRequests, &PanelRequests::setPageProperty, this, &SocketClient::sendSetPageProperty);
    connect(m_panelRequests, &PanelRequests::queryButtonStateProperty, this,
            &SocketClient::sendQueryButtonStateProperty);
    connect(m_panelRequests, &PanelRequests::sendLevels, this, &SocketClient::sendLevelsRequest);
    connect(m_panelRequests, &PanelRequests::sendLevel, this, &SocketClient::sendLevelRequest);
    connect(m_panelRequests, &PanelRequests::sendCommand, this, &SocketClient::sendCommandRequest);
    connect(m_panelRequests, &PanelRequests::setRangeButtonStatus, this,
            &SocketClient::sendRangeButtonStatus);
    connect(m_panelRequests, &PanelRequests::setRangeButtonStatusVals, this,
            &SocketClient::sendRangeButtonStatusVals);
    connect(m_panelRequests, &PanelRequests::setListButtonStatus, this, &SocketClient::sendListButtonStatus);
    // Queued even from the connection's own thread: a monitoring peer's own notices reach it
    // through the notification center's relay, which holds the registry's lock.
    connect(this, &SocketClient::sendNotice, this, &SocketClient::sendNoticeFrame, Qt::QueuedConnection);
}

void SocketClient::sendQueryButtonStatus(int deviceId, int channelCode)
{
    if (!servesDevice(deviceId))
        return;
    sendFrame(Command::QueryButtonStatus, QByteArray::number(channelCode));
    flushSocket();
}

void SocketClient::sendQueryButtonText(int deviceId, int channelCode, int stateIndex)
{
    if (!servesDevice(deviceId))
        return;
    sendFrame(Command::QueryButtonText,
              "text:" + QByteArray::number(channelCode) + ':' + QByteArray::number(stateIndex));
    flushSocket();
}

void SocketClient::sendQueryButtonProperty(int deviceId, int channelCode, const QByteArray& propertyName)
{
    if (!servesDevice(deviceId))
        return;
    sendFrame(Command::QueryButtonProperty,
              "property:" + QByteArray::number(channelCode) + ':' + propertyName);
    flushSocket();
}

void SocketClient::sendQueryButtonStateProperty(int deviceId, int channelCode, int stateIndex,
                                                const QByteArray& propertyName)
{
    if (!servesDevice(deviceId))
        return;
    sendFrame(Command::QueryButtonStateProperty, "stateproperty:" + QByteArray::number(channelCode) + ':' +
                                                     QByteArray::number(stateIndex) + ':' + propertyName);
    flushSocket();
}

void SocketClient::sendQueryPageProperty(int deviceId, const QByteArray& pageName,
                                         const QByteArray& propertyName)
{
    if (!servesDevice(deviceId))
        return;
    sendFrame(Command::QueryPageProperty, "pageproperty:" + pageName + ':' + propertyName);
    flushSocket();
}

bool SocketClient::refuseLongText(const QByteArray& text, const char* error)
{
    if (text.size() <= SocketClientLimits::PanelTextBound)
        return false;
    raiseProgramError(tr(error));
    return true;
}

void SocketClient::sendSetButtonProperty(int deviceId, const QVector<qint64>& channelCodes,
                                         const QByteArray& propertyName, const QVariant& data)
{
    takeOverShared(channelCodes);
    if (!servesDevice(deviceId))
        return;
    const QByteArray text = "setproperty:" + joinedNumbers(channelCodes) + ':' + propertyName + ':' +
                            propertyText(PanelProperties::Table::SettableButton, propertyName, data);
    if (refuseLongText(text, QT_TR_NOOP("Too long message in set_button_property function")))
        return;
    sendReliable(Command::SetButtonProperty, text);
    flushSocket();
}

void SocketClient::sendSetButtonStateProperty(int deviceId, const QVector<qint64>& channelCodes,
                                              const QByteArray& propertyName, int stateIndex,
                                              const QVariant& data)
{
    takeOverShared(channelCodes);
    if (!servesDevice(deviceId))
        return;
    const QByteArray text = "setstateproperty:" + joinedNumbers(channelCodes) + ':' + propertyName + ':' +
                            QByteArray::number(stateIndex) + ':' +
                            propertyText(PanelProperties::Table::SettableButtonState, propertyName, data);
    if (refuseLongText(text, QT_TR_NOOP("Too long message in set_button_state_property function")))
        return;
    sendReliable(Command::SetButtonStateProperty, text);
    flushSocket();
}

void SocketClient::sendSetPageProperty(int deviceId, const QByteArray& pageName,
                                       const QByteArray& propertyName, const QVariant& data)
{
    if (!servesDevice(deviceId))
        return;
    sendReliable(Command::SetPageProperty,
                 "setpageproperty:" + pageName + ':' + propertyName + ':' +
                     propertyText(PanelProperties::Table::SettablePage, propertyName, data));
    flushSocket();
}

void SocketClient::sendSetContainerProperty(int deviceId, const QVector<qint64>& channelCodes,
                                            const QByteArray& propertyName, const QByteArray& data)
{
    takeOverShared(channelCodes);
    if (!servesDevice(deviceId))
        return;
    const QByteArray text =
        "setcontainerproperty:" + joinedNumbers(channelCodes) + ':' + propertyName + ':' + data;
    if (refuseLongText(text, QT_TR_NOOP("Too long message in set_container_property function")))
        return;
    sendReliable(Command::SetContainerProperty, text);
    flushSocket();
}

void SocketClient::sendContainerCall(int deviceId, const QVector<qint64>& channelCodes,
                                     const QByteArray& name, const QByteArray& data)
{
    takeOverShared(channelCodes);
    if (!servesDevice(deviceId))
        return;
    const QByteArray text = "containercall:" + joinedNumbers(channelCodes) + ':' + name + ':' + data;
    if (refuseLongText(text, QT_TR_NOOP("Too long message in container_call function")))
        return;
    sendReliable(Command::ContainerCall, text);
    flushSocket();
}

void SocketClient::sendLevelsRequest(int deviceId, const QVector<qint64>& levelCodes,
                                     const QVector<qint64>& levels)
{
    takeOverShared(levelCodes);
    takeOverShared(levels);
    if (!servesDevice(deviceId))
        return;
    sendReliable(Command::Level, joinedPairs(levelCodes, levels));
    flushSocket();
}

void SocketClient::sendLevelRequest(int deviceId, int levelCode, int level)
{
    if (!servesDevice(deviceId))
        return;
    const quint32 id =
        sendReliable(Command::Level, QByteArray::number(levelCode) + ':' + QByteArray::number(level));
    flushSocket();
    if (id == 0)
        return;
    // A newer level makes an unacknowledged older one of the same code pointless to resend.
    auto& pairs = d->levelPairs;
    for (auto it = pairs.begin(); it != pairs.end(); ++it) {
        if (it->second == levelCode) {
            takeBackPending(it->first);
            pairs.erase(it);
            break;
        }
    }
    // Pairs whose packets are long acknowledged only cost the search time.
    constexpr size_t PairPruneSize = 512;
    if (pairs.size() >= PairPruneSize) {
        pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                                   [this](const auto& pair) { return !isPending(pair.first); }),
                    pairs.end());
    }
    pairs.emplace_back(id, levelCode);
}

void SocketClient::sendCommandRequest(int deviceId, const QByteArray& data)
{
    if (!servesDevice(deviceId))
        return;
    sendReliable(Command::DeviceCommand, data);
    flushSocket();
}

void SocketClient::sendRangeButtonStatus(int deviceId, int channelCode, int status, int start, int end)
{
    if (!servesDevice(deviceId))
        return;
    sendReliable(Command::ButtonStatus,
                 QStringLiteral("%1:%2:%3-%4").arg(channelCode).arg(status).arg(start).arg(end).toUtf8());
    flushSocket();
}

void SocketClient::sendRangeButtonStatusVals(int deviceId, const QVector<qint64>& channelCodes,
                                             const QVector<qint64>& statusVals)
{
    takeOverShared(channelCodes);
    takeOverShared(statusVals);
    if (!servesDevice(deviceId) || channelCodes.isEmpty())
        return;
    QByteArray text;
    if (channelCodes.size() == 1) {
        text = QByteArray::number(channelCodes[0]) + ':' +
               QByteArray::number(statusVals.isEmpty() ? 0 : statusVals[0]) + ":0-0";
    } else {
        text = joinedPairs(channelCodes, statusVals);
    }
    sendReliable(Command::ButtonStatus, text);
    flushSocket();
}

void SocketClient::sendListButtonStatus(int deviceId, int channelCode, int status,
                                        const std::vector<qint32>& queuedButtons)
{
    // Qt copied the list in the program's thread; unlike a QVector's, its elements share no
    // count whose step the checker would see.
    const std::vector<qint32> buttons = takenOver(queuedButtons);
    if (!servesDevice(deviceId))
        return;
    QByteArray text = QByteArray::number(channelCode) + ':' + QByteArray::number(status) + ':';
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (i > 0)
            text.append(',');
        appendNumber(text, buttons[i]);
    }
    sendReliable(Command::ListButtonStatus, text);
    flushSocket();
}

void SocketClient::sendNoticeFrame(const QByteArray& notice)
{
    if (clientType() != MonitoringClient)
        return;
    if (sendFrame(Command::Notice, notice))
        flushSocket();
}

void SocketClient::drainNotices()
{
    m_noticeReader.wakeAsked.store(false, std::memory_order_release);
    NetworkManager* manager = NetworkManager::existingInstance();
    if (!d->takesNotices || !d->connected || !manager)
        return;
    NoticeQueue& notices = manager->notices();
    // The system's buffer counts too: an answer or an acknowledgement written now waits behind
    // at most this much of the notices, however far behind the peer is, and the rest wait in
    // the shared queue, where a peer too far behind loses the oldest.
    // A peer that has not taken the last load yet is looked at again at the next tick.
    const qint64 room =
        SocketClientLimits::NoticeBacklogBound - d->socket->bytesToWrite() - unacknowledgedBytes(d->socket);
    if (room <= 0)
        return;
    // Reserved once, so that emptying it keeps its room.
    if (d->noticeBatch.capacity() == 0)
        d->noticeBatch.reserve(4096);
    d->noticeBatch.resize(0);
    noteDroppedNotices(notices.take(&m_noticeReader, d->noticeBatch, notices.shareOfRound(room)));
    if (!d->noticeBatch.isEmpty())
        writeNotices(d->noticeBatch);
    if (m_noticeReader.caughtUp || !d->connected)
        return;
    // One load a round: with a thousand tools, each thread's turn stays short and the others,
    // the program's among them, get a core in between.
    notices.askNextRound(&m_noticeReader);
}

void SocketClient::writeNotices(const QByteArray& bytes)
{
    qint64 sent = 0;
#ifdef Q_OS_LINUX
    // With nothing of ours waiting before them, the notices go to the system straight from
    // here: the socket's own buffer would allocate and copy a load for each tool and round, and
    // with a thousand tools those allocations wait for each other's locks.
    if (d->socket->bytesToWrite() == 0) {
        const ssize_t count = ::send(int(d->socket->socketDescriptor()), bytes.constData(),
                                     size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        sent = std::max<ssize_t>(count, 0);
        d->bytesHandedOver += sent;
    }
#endif
    // The rest, or all of it, the socket's way; it also reports what went wrong.
    if (sent < bytes.size() && writeBytes(bytes.constData() + sent, int(bytes.size() - sent)))
        flushSocket();
}

void SocketClient::noteDroppedNotices(quint64 dropped)
{
    const qint64 now = d->clock.elapsed();
    if (dropped > 0) {
        if (d->noticesDropped == 0)
            d->noticesDroppedSince = now;
        d->noticesDropped += dropped;
    }
    // Once when the peer caught up again, and now and then while it stays behind.
    if (d->noticesDropped > 0 &&
        (dropped == 0 || now - d->noticesDroppedSince >= SocketClientLimits::DroppedNoticesReportInterval))
        reportDroppedNotices();
}

void SocketClient::reportDroppedNotices()
{
    if (d->noticesDropped == 0)
        return;
    emit appendLog(tr("%1 took its notices too slowly: %2 of them were dropped")
                       .arg(hostAddressText(d->socket->peerAddress()))
                       .arg(d->noticesDropped));
    d->noticesDropped = 0;
}

void SocketClient::sendIRCode(int num, const QByteArray& data)
{
    QByteArray text = QByteArrayLiteral("ir:");
    text.append(char(num));
    text.append(data);
    if (sendFrame(Command::TextAnswer, text))
        flushSocket();
}
