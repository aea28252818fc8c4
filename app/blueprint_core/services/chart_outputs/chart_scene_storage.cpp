#include "blueprint_core/services/chart_outputs/chart_scene_storage.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/json/memory_resource.hpp>

#include <QString>

#include "blueprint_core/services/runtime_engine/runtime_engine_models.h"

namespace morvi::chart_outputs {

namespace {

constexpr std::size_t kBlock = std::size_t(2) << 20;

class GrowingSceneResource final : public boost::json::memory_resource
{
public:
    GrowingSceneResource() = default;
    ~GrowingSceneResource() override
    {
        for (void* b : m_blocks)
            std::free(b);
        for (const auto& [at, b] : m_large)
            std::free(b);
        for (void* b : m_foreign)
            std::free(b);
    }

private:
    static void* block(std::size_t bytes)
    {
        void* p = std::malloc(bytes);
        if (!p)
            throw std::bad_alloc();
        return p;
    }

    static std::uintptr_t alignUp(std::uintptr_t at, std::size_t align) { return (at + (align - 1)) & ~std::uintptr_t(align - 1); }

    // Whether the calling thread owns the memory: the first to take any does.
    bool owned()
    {
        const std::thread::id self = std::this_thread::get_id();
        std::thread::id owner = m_owner.load(std::memory_order_relaxed);
        if (owner == std::thread::id() && m_owner.compare_exchange_strong(owner, self, std::memory_order_relaxed))
            return true;
        return owner == self;
    }

    void* do_allocate(std::size_t n, std::size_t align) override
    {
        if (!owned()) {
            std::lock_guard lock(m_foreignMutex);
            void* b = block(n + align);
            m_foreign.push_back(b);
            return reinterpret_cast<void*>(alignUp(reinterpret_cast<std::uintptr_t>(b), align));
        }
        // A large request (a long list) gets memory of its own, given back when the list outgrows it.
        if (n >= kBlock / 2) {
            void* b = block(n + align);
            void* at = reinterpret_cast<void*>(alignUp(reinterpret_cast<std::uintptr_t>(b), align));
            m_large.emplace(at, b);
            return at;
        }
        std::uintptr_t at = alignUp(m_next, align);
        if (m_next == 0 || at + n > m_end) {
            void* b = block(kBlock);
            m_blocks.push_back(b);
            m_next = reinterpret_cast<std::uintptr_t>(b);
            m_end = m_next + kBlock;
            at = alignUp(m_next, align);
        }
        m_next = at + n;
        return reinterpret_cast<void*>(at);
    }

    void do_deallocate(void* p, std::size_t n, std::size_t) override
    {
        if (n < kBlock / 2 || !owned())
            return;
        if (const auto it = m_large.find(p); it != m_large.end()) {
            std::free(it->second);
            m_large.erase(it);
        }
    }

    bool do_is_equal(const boost::json::memory_resource& other) const noexcept override { return this == &other; }

    std::atomic<std::thread::id> m_owner{};
    std::uintptr_t m_next = 0;
    std::uintptr_t m_end = 0;
    std::vector<void*> m_blocks;
    // Memory of the large requests, by the address handed out.
    std::unordered_map<void*, void*> m_large;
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
