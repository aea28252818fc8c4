#pragma once

#include <cstddef>
#include <future>

namespace morvi::FirstFrameMemory {

// Maps, on a thread of its own, heap memory for the blocks the first frame allocates, so the main
// thread does not stop at every page it writes first. Pages already written keep what they hold.
// The future is ready when the mapping is done (at once where the system cannot do it).
[[nodiscard]] std::future<void> prepare(std::size_t bytes);

// What the start allocates before its first frame: the blocks of the services and the shell, and the
// main window's image (as large as the primary screen's free area) where the platform draws windows
// into images of the process's heap.
std::size_t forFirstFrame();

} // namespace morvi::FirstFrameMemory
