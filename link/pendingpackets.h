#pragma once

#include "link/socketclient.h"

#include <QByteArray>

#include <array>
#include <deque>

// One reliable packet of ours that the peer has not acknowledged yet.
struct SendedPack
{
    QByteArray frame;
    qint64 sendTime = 0;
    quint32 id = 0;
    bool inUse = false;
};

// Our reliable packets the peer has not acknowledged yet: a fixed set of slots reused from one
// packet to the next (with their frame storage), then an overflow whose oldest packet is given
// up, as if its time had run out, once it holds its bound.
class PendingPackets
{
public:
    using Slots = std::array<SendedPack, SocketClientLimits::ResendSlots>;
    using Overflow = std::deque<SendedPack>;

    // Keeps a copy of the frame under its id, sent at `now`.
    void add(quint32 id, const char* frame, int size, qint64 now);
    // Forgets the packet with this id; false when none is pending.
    bool remove(quint32 id);
    bool contains(quint32 id) const;
    // Forgets every packet and lets go of the slots' storage.
    void clear();
    int count() const { return m_count; }

    // For the resend passes, which walk the slots, then the overflow, and give packets up.
    Slots& slotPackets() { return m_slots; }
    Overflow& overflow() { return m_overflow; }
    void giveUp(SendedPack& slot)
    {
        slot.inUse = false;
        --m_count;
    }
    Overflow::iterator giveUp(Overflow::iterator it)
    {
        --m_count;
        return m_overflow.erase(it);
    }

private:
    Slots m_slots;
    Overflow m_overflow;
    int m_count = 0;
};
