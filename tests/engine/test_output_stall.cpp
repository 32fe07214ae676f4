// The output engine with devices that stall or fail: closing ends within its bound whatever the
// device does, and a failed device is reported through OutputDeviceFailure.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "engine/audio_output.h"
#include "engine/offline.h"
#include "engine/play_state.h"
#include "platform/timing.h"

using namespace velmora;

namespace {

// Calls that never come back (the program ends around them). Each is counted on entry, so that
// the test can order what the stuck thread did before it with what the engine does after.
std::atomic<int> g_stuck{0};

void StayStuck() {
  g_stuck.fetch_add(1, std::memory_order_release);
  for (;;) SleepMs(1000);
}

enum class Stall {
  Never,          // plays in real time
  BlocksNotDone,  // takes blocks and never finishes one; its calls return
  WaitHangs,      // after a few blocks, Wait never returns
  CloseHangs,     // plays, but Close never returns
  FailsLater,     // reports the stream lost after a few blocks, then lets blocks go
  WaitComesBack,  // after a few blocks, one Wait takes 2 s (longer than the close waits), then returns
};

class FakeDevice final : public WaveOut {
 public:
  explicit FakeDevice(Stall stall) : stall_(stall), null_(MakeNullWaveOut()) {}
  uint32_t Formats() override { return 0x0FFF; }
  bool Open(const PcmFormat& format) override { return null_->Open(format); }
  void Write(WaveHeader& header) override {
    ++writes_;
    if (stall_ == Stall::BlocksNotDone || (stall_ == Stall::WaitHangs && writes_ > 4)) return;
    null_->Write(header);
  }
  void Wait(int maxMs) override {
    if (stall_ == Stall::WaitHangs && writes_ > 4) StayStuck();
    if (stall_ == Stall::WaitComesBack && writes_ > 4 && !slept_.exchange(true)) SleepMs(2000);
    if (stall_ == Stall::BlocksNotDone) {
      SleepMs(maxMs);
      return;
    }
    null_->Wait(maxMs);
  }
  void Close() override {
    if (stall_ == Stall::CloseHangs) StayStuck();
    null_->Close();
  }
  WaveOutStats Stats() const override { return null_->Stats(); }
  const char* Name() const override { return "fake"; }
  std::string Failure() const override {
    return stall_ == Stall::FailsLater && writes_ > 4 ? "the stream was lost" : std::string();
  }

 private:
  const Stall stall_;
  std::atomic<int> writes_{0};
  std::atomic<bool> slept_{false};
  std::unique_ptr<WaveOut> null_;
};

}  // namespace

TEST(OutputEngine, ClosesWithinItsBoundWhateverTheDeviceDoes) {
  struct Case {
    const char* name;
    Stall stall;
    const char* failure;  // OutputDeviceFailure after the close
  } cases[] = {
      {"plays", Stall::Never, ""},
      {"blocks never done", Stall::BlocksNotDone, ""},
      {"wait never returns", Stall::WaitHangs, "the sound device stopped answering"},
      {"close never returns", Stall::CloseHangs, "the sound device stopped answering"},
      {"stream lost", Stall::FailsLater, "the stream was lost"},
      {"wait returns once given up", Stall::WaitComesBack, "the sound device stopped answering"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int stuckBefore = g_stuck.load(std::memory_order_acquire);
    ResetEngine();
    SetWaveDevice(std::make_unique<FakeDevice>(c.stall));
    OpenAudio();
    ASSERT_TRUE(g_Audio.DeviceOpen);
    StartOutputThread();
    SleepMs(800);
    FlagSet(OutputQuit);
    const double start = MonotonicMs();
    // Run on a thread of its own, so that a close that never ends fails the test instead of
    // hanging it.
    auto closed = std::async(std::launch::async, [] { CloseAudio(); });
    if (closed.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      std::fprintf(stderr, "%s: CloseAudio has not returned after 10 s\n", c.name);
      std::_Exit(1);
    }
    const double tookMs = MonotonicMs() - start;
    std::printf("%s: closed in %.0f ms\n", c.name, tookMs);
    EXPECT_LT(tookMs, 3000);
    EXPECT_EQ(OutputDeviceFailure(), c.failure);
    // A call given up that comes back later changes nothing of what the close told.
    SleepMs(2500);
    EXPECT_EQ(OutputDeviceFailure(), c.failure) << "a moment after the close";
    if (c.stall == Stall::WaitHangs || c.stall == Stall::CloseHangs)
      while (g_stuck.load(std::memory_order_acquire) == stuckBefore) SleepMs(1);
    // The thread given up has come back and ended before the next case resets the engine under it.
    if (c.stall == Stall::WaitComesBack)
      while (OutputThreadRunning()) SleepMs(1);
  }
  ResetEngine();
}
