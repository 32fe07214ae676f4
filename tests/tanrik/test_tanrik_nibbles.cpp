// The press-timing nibble source: which bits of a reading come out, in what order, and which
// presses release a wait. The wait's pause is replaced by a hook that counts waits and presses.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "tanrik/core/composer.h"
#include "tanrik/core/nibble_source.h"
#include "tanrik/core/scripted_nibbles.h"
#include "tanrik_test_host.h"

namespace {

using tanrik::NibbleSource;
using tanrik_test::RecordingHost;

struct PressCase {
  const char* name;
  int presses_per_wait;    // presses the user makes while a draw waits
  int press_before_draw;   // one more press just before this draw (0-based), -1 for none
  std::vector<int64_t> nibbles;
  std::vector<int> waits;  // pauses spent in each draw
};

class PressTiming : public ::testing::TestWithParam<PressCase> {};

TEST_P(PressTiming, NibblesAndWaits) {
  const PressCase& c = GetParam();
  RecordingHost host;
  // One reading per draw; only those of draws 0 and 4 fill the pool. High bits must not matter.
  const std::vector<int64_t> readings = {0x7F0012345678, 0x11111111, 0x22222222, 0x33333333,
                                         0x5A9ABCDEF0, 0x44444444, 0x55555555, 0x66666666};
  size_t reading = 0;
  int pauses = 0;
  NibbleSource source(
      host, [&] { return readings.at(reading++); },
      [&] {
        ++pauses;
        for (int i = 0; i < c.presses_per_wait; ++i) host.OnRand();
      });
  std::vector<int64_t> nibbles;
  std::vector<int> waits;
  for (int draw = 0; draw < 8; ++draw) {
    if (draw == c.press_before_draw) host.OnRand();
    const int before = pauses;
    nibbles.push_back(source.DrawNibble());
    waits.push_back(pauses - before);
  }
  EXPECT_EQ(nibbles, c.nibbles);
  EXPECT_EQ(waits, c.waits);
}

// 0x12345678 >> 4 gives 7, 6, 5, 4; 0x9ABCDEF0 >> 4 gives F, E, D, C. Every row waits at the
// first draw and again at the fifth, since no press but one made during a wait releases a refill.
INSTANTIATE_TEST_SUITE_P(
    Cases, PressTiming,
    ::testing::Values(
        PressCase{"Reading12345678", 1, -1, {7, 6, 5, 4, 15, 14, 13, 12}, {1, 0, 0, 0, 1, 0, 0, 0}},
        PressCase{"PressWhileComposing", 1, 2, {7, 6, 5, 4, 15, 14, 13, 12},
                  {1, 0, 0, 0, 1, 0, 0, 0}},
        PressCase{"PressJustBeforeEmptyDraw", 1, 4, {7, 6, 5, 4, 15, 14, 13, 12},
                  {1, 0, 0, 0, 1, 0, 0, 0}},
        PressCase{"TwoPressesInOneWait", 2, -1, {7, 6, 5, 4, 15, 14, 13, 12},
                  {1, 0, 0, 0, 1, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PressTiming, ReadingIsTakenWhenTheDrawBeginsNotWhenThePressComes) {
  RecordingHost host;
  int64_t now = 0x10;
  // The clock runs on while the draw waits; the pool must hold the reading from before.
  NibbleSource source(host, [&] { return now; }, [&] {
    now = 0xFFFFFFF0;
    host.OnRand();
  });
  EXPECT_EQ(source.DrawNibble(), 1);
  EXPECT_EQ(source.DrawNibble(), 0);
}

TEST(PressTiming, StopEndsTheWaitWithoutANibble) {
  RecordingHost host;
  int pauses = 0;
  NibbleSource source(host, [] { return int64_t{0x12345678}; }, [&] {
    if (++pauses == 3) host.RequestStop();
  });
  EXPECT_EQ(source.DrawNibble(), tanrik::kNoNibble);
  EXPECT_EQ(pauses, 3);
}

// With the real counter and pause: a waiting draw returns once another thread presses, and a
// stop request ends a waiting generator thread without a press.
TEST(PressTiming, RealWaitReleasedByAPressFromAnotherThread) {
  RecordingHost host;
  NibbleSource source(host);
  std::atomic<int64_t> result{-2};
  std::thread generator([&] { result = source.DrawNibble(); });
  // However long this takes, the draw cannot return before the press.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.load(), -2);
  host.OnRand();
  generator.join();
  EXPECT_GE(result.load(), 0);
  EXPECT_LE(result.load(), 15);
  EXPECT_EQ(source.nibbles_left(), 3);
}

TEST(PressTiming, CounterRaisedWithoutAWakeIsStillSeen) {
  RecordingHost host;
  NibbleSource source(host);
  std::atomic<int64_t> result{-2};
  std::thread generator([&] { result = source.DrawNibble(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  host.m_nRandPresses.fetch_add(1);
  generator.join();
  EXPECT_GE(result.load(), 0);
}

TEST(PressTiming, StopEndsAWaitingGeneratorThread) {
  RecordingHost host;
  std::thread generator([&] { tanrik::GeneratorThread(host); });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  host.RequestStop();
  generator.join();
  EXPECT_TRUE(host.text.empty());
  EXPECT_EQ(host.refreshes, 0);
}

// ---- MillisecondClock --------------------------------------------------------------------------

bool HasFrequency1000(int64_t* f) {
  *f = 1000;
  return true;
}
bool HasFrequency3(int64_t* f) {
  *f = 3;
  return true;
}
bool NoCounter(int64_t*) { return false; }
int64_t Count4500() { return 4500; }
uint32_t Ticks123456() { return 123456; }
uint32_t TicksWrapped() { return 0xFFFFFFF0u; }

struct ClockCase {
  const char* name;
  tanrik::CounterPlatform platform;
  double ms;
};

class Clock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(Clock, Milliseconds) {
  InitMillisecondClock(GetParam().platform);
  EXPECT_DOUBLE_EQ(tanrik::MillisecondClock(), GetParam().ms);
  tanrik::InitMillisecondClock();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Clock,
    ::testing::Values(ClockCase{"Counter", {HasFrequency1000, Count4500, Ticks123456}, 4500.0},
                      ClockCase{"CounterOddFrequency", {HasFrequency3, Count4500, Ticks123456},
                                1500000.0},
                      ClockCase{"NoCounterTickCount", {NoCounter, Count4500, Ticks123456}, 123456.0},
                      ClockCase{"TickCountUnsigned", {NoCounter, Count4500, TicksWrapped},
                                4294967280.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Clock, SystemCounterAdvances) {
  tanrik::InitMillisecondClock();
  const double a = tanrik::MillisecondClock();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GT(tanrik::MillisecondClock(), a);
}

// The seeded source is splitmix64: its first output from seed 0 is the published value.
TEST(SeededNibbles, IsSplitMix64) {
  tanrik::SeededNibbles zero(0);
  EXPECT_EQ(zero.Next(), 0xE220A8397B1DCDAFull);
  tanrik::SeededNibbles again(0);
  EXPECT_EQ(again.DrawNibble(), 0xE);
}

}  // namespace
