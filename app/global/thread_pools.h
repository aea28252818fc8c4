#pragma once

namespace morvi {

// The shared worker pool once the app is up. Qt's painter splits larger fills and image blends over
// the global pool's threads, as many as there are cores, and wakes each of them for every frame a
// chart paints; at rest that is most of the process's wake-ups. After the start (whose parallel
// loads want the cores) the pool keeps a few threads, and idle ones end soon.
namespace ThreadPools {

inline constexpr int kSettledThreads = 2;
inline constexpr int kSettledExpiryMs = 5000;
// When the threads the start made are ended (the start's last loads done by then), and how often
// that is tried again while the pool is busy.
inline constexpr int kRetireDelayMs = 2000;
inline constexpr int kRetireRetryMs = 500;
inline constexpr int kRetireTries = 20;

void settleAfterStart();

} // namespace ThreadPools

} // namespace morvi
