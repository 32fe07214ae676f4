// CPU spent by a generator waiting in DrawNibble for a press that does not come, as a percent of
// one core: the generator's own wait (woken by the press), and for comparison a poll with the
// platform's PollPause between reads. Usage: bench_nibble_wait [seconds per wait] (default 10).
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/timing.h"
#include "tanrik/core/nibble_source.h"

namespace {

class IdleHost : public tanrik::GeneratorHost {
 public:
  void PostRefresh() override {}
};

double Seconds(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double ProcessCpuSeconds() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
         ru.ru_stime.tv_usec / 1e6;
}

void Measure(const char* name, tanrik::NibbleSource::Pause pause, double seconds) {
  IdleHost host;
  tanrik::NibbleSource source(host, tanrik::MonotonicTicks, pause);
  std::atomic<int64_t> result{-2};
  std::atomic<double> released{0.0};
  std::thread generator([&] {
    result = source.DrawNibble();
    released = Seconds(CLOCK_MONOTONIC);
  });
  clockid_t threadClock;
  pthread_getcpuclockid(generator.native_handle(), &threadClock);

  // Let the thread reach its wait before measuring.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double wall0 = Seconds(CLOCK_MONOTONIC);
  const double thread0 = Seconds(threadClock);
  const double process0 = ProcessCpuSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = Seconds(CLOCK_MONOTONIC) - wall0;
  const double threadCpu = Seconds(threadClock) - thread0;
  const double processCpu = ProcessCpuSeconds() - process0;

  const double pressed = Seconds(CLOCK_MONOTONIC);
  host.OnRand();
  generator.join();
  std::printf("%s: waited %.2f s\n", name, wall);
  std::printf("  waiting thread %.4f s CPU = %.3f%% of a core; whole process %.3f%%\n", threadCpu,
              100.0 * threadCpu / wall, 100.0 * processCpu / wall);
  std::printf("  press to release: %.1f us (nibble %lld)\n", (released - pressed) * 1e6,
              static_cast<long long>(result.load()));
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  if (!(seconds > 0)) {
    std::fprintf(stderr, "usage: bench_nibble_wait [seconds per wait]\n");
    return 2;
  }
  Measure("DrawNibble, woken by the press", nullptr, seconds);
  Measure("poll with PollPause, for comparison", velmora::PollPause, seconds);
  return 0;
}
