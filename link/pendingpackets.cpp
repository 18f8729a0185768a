/*
 * Stores frames by id for later resending, first in slots whose storage can be reused, then in the
 * overflow. One count covers both stores, so each path that adds or drops a packet has to adjust
 * it, or the choice between the two goes wrong.
 */
#include "link/pendingpackets.h"

#include <cstring>

void PendingPackets::add(quint32 id, const char* frame, int size, qint64 now)
{
    SendedPack* pack = nullptr;
    // The count includes overflow packets, so a count below the number of slots proves that a slot
    // is free. Otherwise the packet goes to the overflow, even if a slot has been freed meanwhile.
    if (m_count < SocketClientLimits::ResendSlots) {
        for (SendedPack& slot : m_slots) {
            if (!slot.inUse) {
                pack = &slot;
                break;
            }
        }
    }
    if (!pack) {
        if (int(m_overflow.size()) >= SocketClientLimits::OverflowBound) {
            m_overflow.pop_front();
            --m_count;
        }
        m_overflow.emplace_back();
        pack = &m_overflow.back();
    }
    if (pack->frame.capacity() < size)
        pack->frame.reserve(size);
    pack->frame.resize(size);
    std::memcpy(pack->frame.data(), frame, size_t(size));
    pack->sendTime = now;
    pack->id = id;
    pack->inUse = true;
    ++m_count;
}

bool PendingPackets::remove(quint32 id)
{
    for (SendedPack& slot : m_slots) {
        if (slot.inUse && slot.id == id) {
            slot.inUse = false;
            --m_count;
            return true;
        }
    }
    for (auto it = m_overflow.begin(); it != m_overflow.end(); ++it) {
        if (it->id == id) {
            m_overflow.erase(it);
            --m_count;
            return true;
        }
    }
    return false;
}

bool PendingPackets::contains(quint32 id) const
{
    for (const SendedPack& slot : m_slots) {
        if (slot.inUse && slot.id == id)
            return true;
    }
    for (const SendedPack& pack : m_overflow) {
        if (pack.id == id)
            return true;
    }
    return false;
}

void PendingPackets::clear()
{
    for (SendedPack& slot : m_slots) {
        slot.inUse = false;
        slot.frame.clear();
    }
    m_overflow.clear();
    m_count = 0;
}
