/*
 * Decides whether a channel of a device belongs to a group, and stores such groups in a stream.
 * The base class handles the device, both its reference in the stream and the match by device
 * number; the subclasses add either a range or a sorted list of channels. Their read() and write()
 * call the base version first, so the device reference precedes their own fields.
 */
#include "exclusive.h"

#include "device.h"
#include "nodeutil.h"
#include "programio.h"

#include "interpreter/ast.h"

#include <QDataStream>

#include <algorithm>

// Exclusive

Exclusive::Exclusive(QObject* parent) : QObject(parent) {}

void Exclusive::write(QDataStream& out) const
{
    writeDeviceRef(out, m_device.data());
}

void Exclusive::read(QDataStream& in)
{
    m_device = readDeviceRef(in, NodeUtil::contextOwner(this));
}

bool Exclusive::isGroupOf(int device) const
{
    AST* ast = AST::instance();
    // With no AST, or once the device is gone, the group matches nothing.
    if (!ast || !m_device)
        return false;
    QVector<DeviceAddress> addresses;
    ast->expandDevice(m_device.data(), addresses);
    for (const DeviceAddress& address : qAsConst(addresses)) {
        if (address.device == device)
            return true;
    }
    return false;
}

// RangeExclusive

RangeExclusive::RangeExclusive(QObject* parent) : Exclusive(parent) {}

void RangeExclusive::setRange(int first, int last)
{
    m_first = first;
    m_last = last;
}

void RangeExclusive::write(QDataStream& out) const
{
    Exclusive::write(out);
    out << qint32(m_first) << qint32(m_last);
}

void RangeExclusive::read(QDataStream& in)
{
    Exclusive::read(in);
    m_first = NodeUtil::readInt(in);
    m_last = NodeUtil::readInt(in);
}

bool RangeExclusive::contains(int device, int channel) const
{
    // Both ends count: a range of 10 to 12 holds 10 and 12 but not 13.
    return isGroupOf(device) && m_first <= channel && channel <= m_last;
}

// ButtonsExclusive

ButtonsExclusive::ButtonsExclusive(QObject* parent) : Exclusive(parent) {}

void ButtonsExclusive::setChannels(const QVector<int>& channels)
{
    m_channels = channels;
    // contains() searches by halving, which fails on an unsorted list. Channels 5, 2, 9, 2 become
    // 2, 2, 5, 9.
    std::sort(m_channels.begin(), m_channels.end());
}

void ButtonsExclusive::addChannel(int channel)
{
    // Inserts behind any equal channels, which keeps the order without a new sort: adding 5 to 2,
    // 5, 9 gives 2, 5, 5, 9.
    m_channels.insert(std::upper_bound(m_channels.begin(), m_channels.end(), channel), channel);
}

void ButtonsExclusive::write(QDataStream& out) const
{
    Exclusive::write(out);
    // Every setter keeps the list ascending, so the file always carries it in order.
    out << qint32(m_channels.size());
    for (int channel : m_channels)
        out << qint32(channel);
}

void ButtonsExclusive::read(QDataStream& in)
{
    Exclusive::read(in);
    QVector<int> channels;
    const qint32 count = NodeUtil::readInt(in);
    for (qint32 i = 0; i < count && streamOk(in); ++i) {
        const qint32 channel = NodeUtil::readInt(in);
        // Checked again after the read, so the value of a failed read does not enter the list.
        if (streamOk(in))
            channels.append(channel);
    }
    // Going through the setter sorts the channels even if the stream held them out of order.
    setChannels(channels);
}

bool ButtonsExclusive::contains(int device, int channel) const
{
    if (!isGroupOf(device))
        return false;
    // Finds the first entry not below the channel: in 2, 5, 9 a search for 6 stops at 9 and fails
    // the comparison, and one for 10 reaches the end.
    const auto it = std::lower_bound(m_channels.begin(), m_channels.end(), channel);
    return it != m_channels.end() && *it == channel;
}

// The kind is not part of what write() stores, so the caller must supply it, and must check for
// null.
Exclusive* createExclusive(int kind, QObject* parent)
{
    switch (kind) {
    case ExclusiveKind::Range:
        return new RangeExclusive(parent);
    case ExclusiveKind::Buttons:
        return new ButtonsExclusive(parent);
    default:
        return nullptr;
    }
}
