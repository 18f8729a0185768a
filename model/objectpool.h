#pragma once

#include <cstddef>
#include <mutex>

// Fixed-size block pools for the value and event objects the runtime makes most often.
// Every pooled object carries a small header in front of it, so deleting an object always
// finds its way home, even when it was made before the pools existed (then it came from the
// heap and goes back there).

enum class PoolId {
    Double,
    Device,
    Array,
    DataEvent,
    ButtonEventType,
    LevelEventType,
    ButtonPressedEvent,
    ButtonReleasedEvent,
    ButtonLevelChangeEvent,
    TimelineEventType,
    Count
};

class BlockPool
{
public:
    explicit BlockPool(bool locked);
    ~BlockPool();
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // Storage for one object of `size` bytes; `destroy` deletes such an object (used when the
    // pool dies while objects are still taken).
    void* take(std::size_t size, void (*destroy)(void*));
    static void give(void* object);

    int liveCount() const;

    struct Header;

private:
    void unlink(Header* h);
    void destroyLiveObjects();

    struct Storage;
    Storage* m_storage = nullptr;
    std::size_t m_objectSize = 0;
    void (*m_destroy)(void*) = nullptr;
    bool m_locked;
    mutable std::mutex m_mutex;
    Header* m_live = nullptr;
    int m_liveCount = 0;
    bool m_dying = false;
};

namespace ObjectPools {
// Creates the ten pools in the order of PoolId; the three pools of posted input events are
// locked, since connection threads take from them and the main thread gives back.
void create();
// Destroys them in the order of creation; objects still taken are deleted first.
void destroy();
BlockPool* pool(PoolId id);
} // namespace ObjectPools

template <class T>
void destroyPooledObject(void* p)
{
    delete static_cast<T*>(p);
}

void* takePooled(PoolId id, std::size_t size, void (*destroy)(void*));

// Inside a class body: gives the class its own operator new and delete served by the pool.
#define YV_POOLED(Class, Id)                                                                       \
public:                                                                                            \
    static void* operator new(std::size_t size)                                                    \
    {                                                                                              \
        static_assert(alignof(Class) <= alignof(void*), "pooled objects align as pointers");       \
        return takePooled(Id, size, &destroyPooledObject<Class>);                                  \
    }                                                                                              \
    static void operator delete(void* p) { BlockPool::give(p); }                                   \
                                                                                                   \
private:
