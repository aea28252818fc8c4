#include "pages/main/first_frame_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <QGuiApplication>
#include <QScreen>

#if defined(__GLIBC__)
#include <unistd.h>
#endif

#include "pages/main/spread_thread.h"

namespace morvi::FirstFrameMemory {

namespace {

// The allocator serves blocks up to this size from the heap at most, however it adapts.
constexpr std::size_t kLargestHeapBlock = std::size_t(32) << 20;
// What the services and the shell allocate before the first frame.
constexpr std::size_t kStartGrowth = std::size_t(2) << 20;

// The others hand a window memory shared with the display server.
bool drawsWindowsIntoHeapImages()
{
    const QString platform = QGuiApplication::platformName();
    for (const char* name : {"offscreen", "minimal", "linuxfb", "vnc"})
        if (platform == QLatin1String(name))
            return true;
    return false;
}

} // namespace

std::size_t forFirstFrame()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !drawsWindowsIntoHeapImages())
        return kStartGrowth;
    const QSize area = screen->availableGeometry().size() * screen->devicePixelRatio();
    const std::size_t image = std::size_t(std::max(0, area.width())) * std::size_t(std::max(0, area.height())) * 4;
    // An image too large for the heap is mapped on its own.
    return image + kStartGrowth <= kLargestHeapBlock ? image + kStartGrowth : kStartGrowth;
}

std::future<void> prepare(std::size_t bytes)
{
#if defined(__GLIBC__)
    bytes = std::min(bytes, kLargestHeapBlock);
    // A block this large is mapped on its own; once it is freed the allocator serves blocks of its
    // size from the heap and keeps twice as much free at the heap's top, as after any such block.
    // (Held in a volatile so the pair is not left out as a block nobody uses.)
    void* volatile large = std::malloc(bytes);
    std::free(large);
    // The same size now grows the heap. The worker owns it until every page of it is written and
    // then frees it for the blocks that follow. Its pages are written one by one rather than filled
    // with one request: that request holds the process's memory map for its whole length, and
    // every mapping of the main thread meanwhile (a new thread's stack) waits for it.
    void* block = std::malloc(bytes);
    if (block) {
        const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
        const std::uintptr_t begin = (std::uintptr_t(block) + page - 1) / page * page;
        const std::uintptr_t end = (std::uintptr_t(block) + bytes) / page * page;
        // Served from the heap (not mapped on its own, as where the allocator's sizes are set).
        const bool inHeap = std::uintptr_t(block) + bytes <= std::uintptr_t(::sbrk(0));
        if (inHeap && begin < end)
            return SpreadThread::run([block, begin, end, page] {
                for (std::uintptr_t at = begin; at < end; at += page)
                    *reinterpret_cast<volatile char*>(at) = 0;
                std::free(block);
            });
        std::free(block);
    }
#else
    (void)bytes;
#endif
    std::promise<void> none;
    none.set_value();
    return none.get_future();
}

} // namespace morvi::FirstFrameMemory
