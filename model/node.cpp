#include "node.h"

#include "double.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define YV_NODES_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define YV_NODES_FROM_HEAP 1
#endif
#endif

NodeOwner::~NodeOwner()
{
    // Each child unlinks itself as it goes; one deleting a sibling is safe too.
    while (m_firstChild)
        delete m_firstChild;
}

void TreeNode::setParent(NodeOwner* parent)
{
    if (m_parent == parent)
        return;
    if (m_parent) {
        TreeNode*& first = m_parent->m_firstChild;
        if (first == this)
            first = m_next;
        else
            m_previous->m_next = m_next;
        // The node after this one, or else the first (whose previous is the last), takes
        // this one's previous.
        if (m_next)
            m_next->m_previous = m_previous;
        else if (first)
            first->m_previous = m_previous;
        m_previous = m_next = nullptr;
    }
    m_parent = parent;
    if (parent) {
        TreeNode*& first = parent->m_firstChild;
        if (first) {
            m_previous = first->m_previous;
            m_previous->m_next = this;
            first->m_previous = this;
        } else {
            first = this;
            m_previous = this;
        }
    }
}

#ifdef YV_NODES_FROM_HEAP
// The address sanitizer watches each node on its own.
void* TreeNode::operator new(std::size_t size)
{
    return ::operator new(size);
}

void TreeNode::operator delete(void* memory, std::size_t)
{
    ::operator delete(memory);
}

NodeScratch::NodeScratch() = default;
NodeScratch::~NodeScratch() = default;
void NodeScratch::release() {}
#else
namespace {
// The node arena: nodes are laid one after the other in regions of a megabyte, and a region
// goes back to the heap with its last node. A malloc'ed node paid a header and the rounding to
// 16 bytes, about 16 bytes on nodes of 50 to 120; the nodes of a program are made together and
// deleted together, so their regions empty together. Each thread fills a region of its own;
// any thread may delete a node. A region is cut into aligned chunks whose header points to the
// region, so that a node finds its region from its address alone.
constexpr std::size_t ChunkSize = std::size_t(32) << 10;
constexpr std::size_t ChunksPerRegion = 32;
// A chunk's header: the region, and in a region's first chunk the region's own fields.
constexpr std::size_t ChunkHeader = 32;
// Larger nodes (none of the program tree's are) come from the heap.
constexpr std::size_t LargestInChunk = 1024;

struct Region
{
    // The nodes alive in the region, plus one while a thread still fills it.
    std::atomic<long> users{1};
    void* block = nullptr;
};
static_assert(sizeof(Region*) + sizeof(Region) <= ChunkHeader, "the region fits its first chunk's header");

void release(Region* region)
{
    if (region && region->users.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        void* block = region->block;
        region->~Region();
        std::free(block);
    }
}

char* chunkOf(const void* node)
{
    return reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(node) & ~(ChunkSize - 1));
}

struct Filling
{
    Region* region = nullptr;
    // The free part of the current chunk, and the end of the region's last chunk.
    char* next = nullptr;
    char* chunkEnd = nullptr;
    char* regionEnd = nullptr;

    ~Filling()
    {
        release(region);
        region = nullptr;
        next = chunkEnd = regionEnd = nullptr;
    }

    void* take(std::size_t size)
    {
        if (std::size_t(chunkEnd - next) < size) {
            if (chunkEnd == regionEnd)
                startRegion();
            else
                startChunk(chunkEnd);
        }
        region->users.fetch_add(1, std::memory_order_relaxed);
        void* node = next;
        next += size;
        return node;
    }

    void startRegion()
    {
        // Room for the chunks from the first aligned address on; the heap touches none of it
        // before a node is laid there.
        void* block = std::malloc(ChunksPerRegion * ChunkSize + ChunkSize);
        if (!block)
            throw std::bad_alloc();
        release(region);
        char* first = chunkOf(static_cast<char*>(block) + ChunkSize - 1);
        region = new (first + sizeof(Region*)) Region;
        region->block = block;
        regionEnd = first + ChunksPerRegion * ChunkSize;
        startChunk(first);
    }

    void startChunk(char* chunk)
    {
        *reinterpret_cast<Region**>(chunk) = region;
        next = chunk + ChunkHeader;
        chunkEnd = chunk + ChunkSize;
    }
};

thread_local Filling filling;
// The regions of nodes made under a NodeScratch, and how many of those stand.
thread_local Filling scratch;
thread_local int scratchDepth = 0;

void swapFillings(Filling& a, Filling& b)
{
    std::swap(a.region, b.region);
    std::swap(a.next, b.next);
    std::swap(a.chunkEnd, b.chunkEnd);
    std::swap(a.regionEnd, b.regionEnd);
}
} // namespace

NodeScratch::NodeScratch()
{
    if (scratchDepth++ == 0)
        swapFillings(filling, scratch);
}

NodeScratch::~NodeScratch()
{
    if (--scratchDepth == 0)
        swapFillings(filling, scratch);
}

void NodeScratch::release()
{
    if (scratchDepth != 0)
        return;
    ::release(scratch.region);
    scratch.region = nullptr;
    scratch.next = scratch.chunkEnd = scratch.regionEnd = nullptr;
}

void* TreeNode::operator new(std::size_t size)
{
    if (size > LargestInChunk)
        return ::operator new(size);
    return filling.take((size + 7) & ~std::size_t(7));
}

void TreeNode::operator delete(void* memory, std::size_t size)
{
    if (!memory)
        return;
    if (size > LargestInChunk) {
        ::operator delete(memory);
        return;
    }
    release(*reinterpret_cast<Region**>(chunkOf(memory)));
}
#endif

ValueRef NumberExpression::evaluate()
{
    return ValueRef(new Double(TypeCode::Double, evaluateNumber()));
}
