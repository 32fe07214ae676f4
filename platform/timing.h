// Sleeping, yielding and thread priority over POSIX, in the shapes the engine's polls need.
#pragma once

#include <cstdint>

namespace velmora {

// Sleeps at least ms milliseconds (0 returns at once).
void SleepMs(int64_t ms);
// A poll's pause: a short sleep of at most 1 ms, so that a waiting thread uses no processor.
void PollPause();
// Gives up the rest of the time slice; for locks that are held only briefly.
void YieldCpu();
// Sleeps about 50 microseconds: a moment in which a thread spinning for a lock finds it free.
void BriefPause();
// Monotonic milliseconds since an arbitrary start.
double MonotonicMs();
// Raises the calling thread to the highest priority the system grants; stays at normal priority,
// silently, where raising is refused. Returns true if it was raised.
bool RaiseThreadPriority();

}  // namespace velmora
