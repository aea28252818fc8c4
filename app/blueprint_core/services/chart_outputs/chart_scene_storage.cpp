#include "blueprint_core/services/chart_outputs/chart_scene_storage.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <sys/mman.h>

#include <boost/json/memory_resource.hpp>

#include <QString>

#include "blueprint_core/services/runtime_engine/runtime_engine_models.h"

namespace morvi::chart_outputs {

namespace {

constexpr std::size_t kBlock = std::size_t(2) << 20;
// Requests up to this size are served from the blocks, by size classes of kGrain bytes; larger ones by the heap.
// A request takes kGrain bytes at a time, so a short key takes 8 bytes; one aligned wider (up to kWide: the JSON
// tables') starts at a kWide-aligned place, with free lists of its own, and the bytes skipped to reach that place
// are kept for a key.
constexpr std::size_t kSmall = 1024;
constexpr std::size_t kGrain = 8;
constexpr std::size_t kWide = 16;
constexpr std::size_t kClasses = kSmall / kGrain;
static_assert((kGrain & (kGrain - 1)) == 0 && kWide == 2 * kGrain);

class GrowingSceneResource final : public boost::json::memory_resource
{
public:
    GrowingSceneResource() = default;
    ~GrowingSceneResource() override
    {
        for (void* b : m_blocks)
            munmap(b, kBlock);
        for (void* b : m_foreign)
            std::free(b);
    }

private:
    struct FreeChunk
    {
        FreeChunk* next;
    };

    static void* heap(std::size_t n, std::size_t align)
    {
        void* p = align <= alignof(std::max_align_t) ? std::malloc(n) : std::aligned_alloc(align, (n + align - 1) / align * align);
        if (!p)
            throw std::bad_alloc();
        return p;
    }

    // A block mapped with its pages filled in one call, instead of one fault per page as the scene grows into it.
    static void* block()
    {
        void* b = mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (b == MAP_FAILED)
            throw std::bad_alloc();
        return b;
    }

    static bool fromHeap(std::size_t n, std::size_t align) { return n > kSmall || align > kWide; }

    // The size class of a request served from the blocks, and the step its place is aligned to (both powers of two:
    // masks, not divisions).
    static std::size_t step(std::size_t align) { return align > kGrain ? kWide : kGrain; }
    static std::size_t sizeClass(std::size_t n) { return (n == 0 ? kGrain : (n + kGrain - 1) & ~(kGrain - 1)) / kGrain - 1; }
    FreeChunk** freeList(std::size_t align) { return align > kGrain ? m_freeWide : m_free; }

    // Whether the calling thread owns the blocks: the first to take memory does. A thread is told by the place of
    // a value of its own (read without a call).
    bool owned()
    {
        static thread_local const char self = 0;
        const void* owner = m_owner.load(std::memory_order_relaxed);
        if (owner == &self)
            return true;
        return !owner && m_owner.compare_exchange_strong(owner, &self, std::memory_order_relaxed);
    }

    void* do_allocate(std::size_t n, std::size_t align) override
    {
        if (fromHeap(n, align))
            return heap(n, align);
        const std::size_t c = sizeClass(n);
        const std::size_t size = (c + 1) * kGrain;
        if (!owned()) {
            // Given back with the blocks.
            std::lock_guard lock(m_foreignMutex);
            void* p = heap(size, kWide);
            m_foreign.push_back(p);
            return p;
        }
        FreeChunk** free = freeList(align);
        if (FreeChunk* f = free[c]) {
            free[c] = f->next;
            return f;
        }
        const std::size_t g = step(align);
        char* at = m_next + ((g - (std::uintptr_t(m_next) & (g - 1))) & (g - 1));
        if (!m_next || at > m_end || std::size_t(m_end - at) < size) {
            void* b = block();
            m_blocks.push_back(b);
            at = static_cast<char*>(b);
            m_end = at + kBlock;
        } else if (at != m_next) {
            // The kGrain bytes skipped to align a table: the next short key goes there.
            m_free[0] = new (m_next) FreeChunk{m_free[0]};
        }
        m_next = at + size;
        return at;
    }

    void do_deallocate(void* p, std::size_t n, std::size_t align) override
    {
        if (fromHeap(n, align)) {
            std::free(p);
            return;
        }
        // Memory dropped on another thread is left for the end.
        if (!owned())
            return;
        const std::size_t c = sizeClass(n);
        FreeChunk** free = freeList(align);
        free[c] = new (p) FreeChunk{free[c]};
    }

    bool do_is_equal(const boost::json::memory_resource& other) const noexcept override { return this == &other; }

    std::atomic<const void*> m_owner{nullptr};
    char* m_next = nullptr;
    char* m_end = nullptr;
    std::vector<void*> m_blocks;
    FreeChunk* m_free[kClasses] = {};
    FreeChunk* m_freeWide[kClasses] = {};
    std::mutex m_foreignMutex;
    std::vector<void*> m_foreign;
};

const QString& storageKey()
{
    static const QString k = QStringLiteral("#chart.scene.storage");
    return k;
}

} // namespace

boost::json::storage_ptr makeGrowingSceneStorage()
{
    return boost::json::make_shared_resource<GrowingSceneResource>();
}

void setGrowingSceneStorage(BlueprintRuntimeState& state, boost::json::storage_ptr storage)
{
    state.setObject(storageKey(), std::make_shared<boost::json::storage_ptr>(std::move(storage)));
}

boost::json::storage_ptr takeGrowingSceneStorage(BlueprintRuntimeState& state)
{
    const auto held = std::static_pointer_cast<boost::json::storage_ptr>(state.object(storageKey()));
    if (!held)
        return {};
    state.removeObject(storageKey());
    return *held;
}

} // namespace morvi::chart_outputs
