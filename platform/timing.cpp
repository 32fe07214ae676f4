/*
 * Thin wrappers over nanosleep, sched_yield, the monotonic clock and the scheduler calls; they
 * share no state.
 */
#include "platform/timing.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace velmora {

void SleepMs(int64_t ms) {
  if (ms <= 0) return;
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
  // An interrupted sleep leaves the time remaining in ts, so the next call sleeps only for the
  // rest.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

void PollPause() {
  timespec ts{0, 500000};
  nanosleep(&ts, nullptr);
}

void YieldCpu() { sched_yield(); }

void BriefPause() {
  timespec ts{0, 50000};
  nanosleep(&ts, nullptr);
}

double MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

bool RaiseThreadPriority() {
  // Real-time round-robin where the system grants it (root, rtkit limits), else a lower nice.
  sched_param sp{};
  sp.sched_priority = sched_get_priority_min(SCHED_RR) + 1;
  if (pthread_setschedparam(pthread_self(), SCHED_RR, &sp) == 0) return true;
  // Linux keeps a nice value for each thread, so the thread id limits the change to the caller.
  const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  // Tries -10, then -5.
  for (int nice = -10; nice < 0; nice += 5)
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0) return true;
  return false;
}

}  // namespace velmora
