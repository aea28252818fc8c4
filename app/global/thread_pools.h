#pragma once

class QThreadPool;

namespace morvi {

// The shared worker pool once the app is up. Qt's painter splits larger fills and image blends over
// the global pool's threads, as many as there are cores, and wakes each of them for every frame a
// chart paints; at rest that is most of the process's wake-ups. After the start (whose parallel
// loads want the cores) the pool keeps one thread, which takes a frame's fills one after another
// without sleeping between them; idle threads end soon.
namespace ThreadPools {

inline constexpr int kSettledThreads = 1;
inline constexpr int kSettledExpiryMs = 5000;
// When the threads the start made are ended (the start's last loads done by then), and how often
// that is tried again while the pool is busy.
inline constexpr int kRetireDelayMs = 2000;
inline constexpr int kRetireRetryMs = 500;
inline constexpr int kRetireTries = 20;

void settleAfterStart();

// Work that may run for long (parsing a large answer) goes here, never on the global pool, where it
// would hold back the painter's fills and so the frames.
QThreadPool& background();
inline constexpr int kBackgroundThreads = 2;

// Writes of the app's files (a save, the mounts): each one finishes, none is dropped. Off the global
// pool, whose one thread takes the painter's fills: a write waiting for its disk would hold a frame.
QThreadPool& files();
inline constexpr int kFileThreads = 2;

// Waits for the file writes that run or wait: called once the event loop has ended.
void finishFiles();

// Drops the background work not yet started and waits for what runs: called before the app's
// statics are destroyed, which a task still running would use (Qt's time-zone caches among them).
void finishBackground();

} // namespace ThreadPools

} // namespace morvi
