#include "tanrik/core/nibble_source.h"

#include <time.h>

#include <utility>

namespace tanrik {

int64_t MonotonicTicks() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

NibbleSource::NibbleSource(GeneratorHost& host, TickCounter counter, Pause pause)
    : host_(host),
      counter_(counter ? std::move(counter) : TickCounter(MonotonicTicks)),
      pause_(std::move(pause)) {}

int64_t NibbleSource::DrawNibble() {
  const int32_t presses = host_.m_nRandPresses.load();
  // Read on every draw; only the reading of a draw that finds the pool empty is used, so a
  // press decides when the generator runs on, and with it the next refill's reading.
  const int64_t cnt = counter_();
  if (nibbles_left_ == 0) {
    while (host_.m_nRandPresses.load() == presses) {
      if (host_.StopRequested()) return kNoNibble;
      if (pause_)
        pause_();
      else
        host_.WaitForPress(presses);
    }
    // Bits 0-3 of the reading are never used.
    pool_ = static_cast<uint32_t>(cnt) >> 4;
    nibbles_left_ = 4;
  }
  const int64_t result = pool_ & 15;
  --nibbles_left_;
  pool_ >>= 4;
  return result;
}

namespace {

bool QueryMonotonicFrequency(int64_t* ticks_per_second) {
  timespec res;
  if (clock_getres(CLOCK_MONOTONIC, &res) != 0) return false;
  *ticks_per_second = 1000000000;
  return true;
}

uint32_t BootTickCount() {
  timespec ts;
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  return static_cast<uint32_t>(ms);
}

const CounterPlatform kSystemCounter{QueryMonotonicFrequency, MonotonicTicks, BootTickCount};

// Written once by InitMillisecondClock before the generator thread starts; read after that only.
const CounterPlatform* g_clockPlatform = &kSystemCounter;
double g_counterFrequency = 0.0;
int g_haveCounter = 0;

}  // namespace

const CounterPlatform& SystemCounterPlatform() { return kSystemCounter; }

void InitMillisecondClock() { InitMillisecondClock(kSystemCounter); }

void InitMillisecondClock(const CounterPlatform& platform) {
  g_clockPlatform = &platform;
  int64_t freq = 0;
  if (platform.query_frequency(&freq) && freq != 0) {
    g_counterFrequency = static_cast<double>(freq);
    g_haveCounter = 1;
  } else {
    g_haveCounter = 0;
  }
}

double MillisecondClock() {
  if (g_haveCounter == 1) {
    const int64_t count = g_clockPlatform->read_counter();
    return static_cast<double>(count) * 1000.0 / g_counterFrequency;
  }
  return static_cast<double>(g_clockPlatform->tick_count());
}

}  // namespace tanrik
