/*
 * Recycles the memory of statement events: a delete parks the block in a single spare slot and the
 * next new takes it, with no lock, so both must run on one thread.
 */
#include "postedevents.h"

#include <new>

namespace {
void* g_spare = nullptr;
}

void* ExecStatementEvent::operator new(std::size_t size)
{
    if (g_spare && size == sizeof(ExecStatementEvent)) {
        void* block = g_spare;
        g_spare = nullptr;
        return block;
    }
    return ::operator new(size);
}

void ExecStatementEvent::operator delete(void* block, std::size_t size)
{
    if (!block)
        return;
    if (size != sizeof(ExecStatementEvent)) {
        ::operator delete(block);
        return;
    }
    // A second freed block replaces the parked one, which goes back to the heap.
    if (g_spare && g_spare != block)
        ::operator delete(g_spare);
    g_spare = block;
}

const void* ExecStatementEvent::spareBlock()
{
    return g_spare;
}
