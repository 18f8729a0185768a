#include "objectpool.h"

#include <boost/pool/pool.hpp>

#include <algorithm>
#include <new>

// Pooled classes hold nothing aligned beyond a pointer (see YV_POOLED), so the header is three
// words: a program holds tens of thousands of pooled values, and a fourth word with rounding
// to 16 bytes made a number 112 bytes instead of 96.
struct BlockPool::Header
{
    BlockPool* pool;
    Header* prev;
    Header* next;
};

struct BlockPool::Storage
{
    // Each new block doubles the last up to 1024 objects: unbounded doubling left up to half
    // of the last block unused, and the pool writes its free list through all of it, so a
    // large program paid megabytes of resident memory for values it never made.
    explicit Storage(std::size_t chunk) : pool(chunk, 32, 1024) {}
    boost::pool<boost::default_user_allocator_new_delete> pool;
};

static_assert(sizeof(BlockPool::Header) % alignof(void*) == 0, "header keeps alignment");

namespace {
BlockPool* g_pools[static_cast<int>(PoolId::Count)] = {};

void* objectOf(BlockPool::Header* h)
{
    return reinterpret_cast<char*>(h) + sizeof(BlockPool::Header);
}

BlockPool::Header* headerOf(void* object)
{
    return reinterpret_cast<BlockPool::Header*>(static_cast<char*>(object) - sizeof(BlockPool::Header));
}
} // namespace

BlockPool::BlockPool(bool locked) : m_locked(locked) {}

BlockPool::~BlockPool()
{
    destroyLiveObjects();
    delete m_storage;
}

void BlockPool::destroyLiveObjects()
{
    // Deleting one object may delete others of the same pool (an array owns its elements),
    // so always take the current head again.
    m_dying = true;
    while (true) {
        Header* h = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_mutex, std::defer_lock);
            if (m_locked)
                lock.lock();
            h = m_live;
        }
        if (!h)
            break;
        m_destroy(objectOf(h));
    }
}

void* BlockPool::take(std::size_t size, void (*destroy)(void*))
{
    std::unique_lock<std::mutex> lock(m_mutex, std::defer_lock);
    if (m_locked)
        lock.lock();
    if (!m_storage) {
        m_objectSize = size;
        m_destroy = destroy;
        // Round the chunk up so every header (and the object behind it) stays aligned.
        const std::size_t align = alignof(void*);
        m_storage = new Storage((sizeof(Header) + size + align - 1) / align * align);
    }
    // One class per pool: an object of another size, or deleted another way, goes to the heap.
    if (size != m_objectSize || destroy != m_destroy || m_dying)
        return nullptr;
    void* raw = m_storage->pool.malloc();
    if (!raw)
        throw std::bad_alloc();
    auto* h = static_cast<Header*>(raw);
    h->pool = this;
    h->prev = nullptr;
    h->next = m_live;
    if (m_live)
        m_live->prev = h;
    m_live = h;
    ++m_liveCount;
    return objectOf(h);
}

void BlockPool::unlink(Header* h)
{
    if (h->prev)
        h->prev->next = h->next;
    else
        m_live = h->next;
    if (h->next)
        h->next->prev = h->prev;
    --m_liveCount;
}

void BlockPool::give(void* object)
{
    if (!object)
        return;
    Header* h = headerOf(object);
    BlockPool* self = h->pool;
    if (!self) {
        ::operator delete(h);
        return;
    }
    std::unique_lock<std::mutex> lock(self->m_mutex, std::defer_lock);
    if (self->m_locked)
        lock.lock();
    self->unlink(h);
    self->m_storage->pool.free(h);
}

int BlockPool::liveCount() const
{
    std::unique_lock<std::mutex> lock(m_mutex, std::defer_lock);
    if (m_locked)
        lock.lock();
    return m_liveCount;
}

void* takePooled(PoolId id, std::size_t size, void (*destroy)(void*))
{
    if (BlockPool* p = ObjectPools::pool(id)) {
        if (void* object = p->take(size, destroy))
            return object;
    }
    // No pool (yet), or a subclass of another size: the heap, with the same header.
    auto* h = static_cast<BlockPool::Header*>(::operator new(sizeof(BlockPool::Header) + size));
    h->pool = nullptr;
    h->prev = h->next = nullptr;
    return objectOf(h);
}

namespace ObjectPools {
void create()
{
    for (int i = 0; i < static_cast<int>(PoolId::Count); ++i) {
        if (g_pools[i])
            continue;
        const auto id = static_cast<PoolId>(i);
        const bool locked = id == PoolId::ButtonPressedEvent || id == PoolId::ButtonReleasedEvent ||
                            id == PoolId::ButtonLevelChangeEvent;
        g_pools[i] = new BlockPool(locked);
    }
}

void destroy()
{
    for (int i = 0; i < static_cast<int>(PoolId::Count); ++i) {
        BlockPool* p = g_pools[i];
        // The pool stays reachable while it deletes what is left, so objects of other pools
        // that those deletions reach still return to their own pools.
        delete p;
        g_pools[i] = nullptr;
    }
}

BlockPool* pool(PoolId id)
{
    const int i = static_cast<int>(id);
    if (i < 0 || i >= static_cast<int>(PoolId::Count))
        return nullptr;
    return g_pools[i];
}
} // namespace ObjectPools
