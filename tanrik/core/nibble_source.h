// The generator's only randomness: nibbles cut from readings of a monotonic tick counter, four to
// a reading, released by presses of "Rand".
#pragma once

#include <cstdint>
#include <functional>

#include "tanrik/core/generator_host.h"

namespace tanrik {

// A draw that returns this instead of a nibble: the generator was asked to stop (or a scripted
// source ran out). The composer drops the phrase it was writing.
inline constexpr int64_t kNoNibble = -1;

// Where the composer's random choices come from: one nibble, 0..15, per draw, or kNoNibble.
class NibbleDrawer {
 public:
  virtual ~NibbleDrawer() = default;
  virtual int64_t DrawNibble() = 0;
};

// CLOCK_MONOTONIC in nanoseconds: bits 4 to 19 span 16 ns to about 1 ms, so they differ from
// one press to the next at human speed.
int64_t MonotonicTicks();

// Nibbles from the press timing. Runs on the generator thread only; its pool needs no lock.
class NibbleSource : public NibbleDrawer {
 public:
  using TickCounter = std::function<int64_t()>;
  using Pause = std::function<void()>;

  // The presses come from host. The counter can be replaced in tests, and so can the wait:
  // without a pause the draw sleeps in host.WaitForPress until a press or a stop wakes it; with
  // one (velmora::PollPause, or a test's hook) it polls the counter, calling pause between reads.
  explicit NibbleSource(GeneratorHost& host, TickCounter counter = MonotonicTicks,
                        Pause pause = nullptr);

  // 0..15. When the pool is spent, waits without a time-out for a press made after the draw
  // began; returns kNoNibble if a stop is requested during that wait.
  int64_t DrawNibble() override;

  int nibbles_left() const { return nibbles_left_; }

 private:
  GeneratorHost& host_;
  TickCounter counter_;
  Pause pause_;
  uint32_t pool_ = 0;     // undrawn nibbles of the last reading, next one lowest
  int32_t nibbles_left_ = 0;
};

// The platform calls behind MillisecondClock, replaceable in tests.
struct CounterPlatform {
  bool (*query_frequency)(int64_t* ticks_per_second);  // false: no high-resolution counter
  int64_t (*read_counter)();
  uint32_t (*tick_count)();  // milliseconds since the system started, wrapping at 2^32
};
const CounterPlatform& SystemCounterPlatform();

// Called once by start-up, before the generator thread starts.
void InitMillisecondClock();
void InitMillisecondClock(const CounterPlatform& platform);
// Milliseconds from the high-resolution counter, or the tick count where it is unavailable.
double MillisecondClock();

}  // namespace tanrik
