// The null device: blocks finish in real time, nothing spins, Close lets go at once. Times are
// printed; the bounds asserted are loose enough never to flake.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "engine/audio_output.h"
#include "engine/offline.h"
#include "engine/play_state.h"
#include "platform/timing.h"
#include "platform/wave_out.h"

using namespace velmora;

namespace {

double CpuMs() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

bool Done(const WaveHeader& h) { return h.flags.load() & WHDR_DONE; }

struct Block {
  std::vector<uint8_t> bytes;
  WaveHeader header;
  explicit Block(size_t frames, size_t frameBytes = 4) : bytes(frames * frameBytes) {
    header.data = bytes.data();
    header.bufferLength = static_cast<uint32_t>(bytes.size());
  }
};

}  // namespace

// The engine's pattern at 11025 Hz: two blocks queued, the next written when the older is done.
TEST(NullWaveOut, OneSecondOfBlocksTakesAboutOneSecondWithoutSpinning) {
  auto dev = MakeNullWaveOut();
  ASSERT_TRUE(dev->Open(MakePcmFormat(11025, 2, 16)));
  const int count = 12;  // 12 x 1024 frames = 1114.6 ms
  std::vector<std::unique_ptr<Block>> blocks;
  for (int i = 0; i < count; ++i) blocks.push_back(std::make_unique<Block>(1024));
  const double wall0 = MonotonicMs(), cpu0 = CpuMs();
  for (int i = 0; i < count; ++i) {
    if (i >= 2)
      while (!Done(blocks[i - 2]->header)) dev->Wait(1);
    blocks[i]->header.flags = 0;
    dev->Write(blocks[i]->header);
  }
  for (auto& b : blocks)
    while (!Done(b->header)) dev->Wait(1);
  const double wall = MonotonicMs() - wall0, cpu = CpuMs() - cpu0;
  dev->Close();
  std::printf("12 blocks (1114.6 ms of sound): %.1f ms wall, %.1f ms CPU\n", wall, cpu);
  EXPECT_GT(wall, 500);
  EXPECT_LT(wall, 5000);
  EXPECT_LT(cpu, 0.3 * wall) << "waiting should sleep, not spin";
  const WaveOutStats s = dev->Stats();
  EXPECT_EQ(s.blocksWritten, 12u);
  EXPECT_EQ(s.framesWritten, 12u * 1024);
  EXPECT_EQ(s.underruns, 0u);
}

TEST(NullWaveOut, BlockIsNotDoneBeforeItsTimeAndWaitSleepsAtMostMaxMs) {
  auto dev = MakeNullWaveOut();
  ASSERT_TRUE(dev->Open(MakePcmFormat(8000, 1, 8)));
  Block second(8000, 1);  // one second
  second.header.flags = 0;
  dev->Write(second.header);
  EXPECT_FALSE(Done(second.header));
  const double t0 = MonotonicMs();
  dev->Wait(20);
  const double waited = MonotonicMs() - t0;
  std::printf("Wait(20) with a one-second block queued returned after %.1f ms\n", waited);
  EXPECT_FALSE(Done(second.header));
  EXPECT_LT(waited, 900);
  dev->Close();
  EXPECT_TRUE(Done(second.header));
}

TEST(NullWaveOut, CloseMarksQueuedBlocksDoneAndReturnsPromptly) {
  auto dev = MakeNullWaveOut();
  ASSERT_TRUE(dev->Open(MakePcmFormat(11025, 2, 16)));
  Block a(11025 * 10), b(11025 * 10);  // twenty seconds queued
  a.header.flags = 0;
  b.header.flags = 0;
  dev->Write(a.header);
  dev->Write(b.header);
  const double t0 = MonotonicMs();
  dev->Close();
  const double took = MonotonicMs() - t0;
  std::printf("Close with 20 s queued took %.2f ms\n", took);
  EXPECT_TRUE(Done(a.header));
  EXPECT_TRUE(Done(b.header));
  EXPECT_LT(took, 2000);
}

TEST(NullWaveOut, EmptyBlocksAndBlocksBeforeOpenAreDoneAtOnce) {
  auto dev = MakeNullWaveOut();
  Block early(1024);
  early.header.flags = 0;
  dev->Write(early.header);
  EXPECT_TRUE(Done(early.header));
  EXPECT_EQ(dev->Stats().writeErrors, 1u);
  ASSERT_TRUE(dev->Open(MakePcmFormat(11025, 2, 16)));
  Block empty(0);
  empty.header.flags = 0;
  dev->Write(empty.header);
  EXPECT_TRUE(Done(empty.header));
  EXPECT_EQ(dev->Stats().blocksWritten, 0u);
}

// The real-time engine on the null device: the song clock keeps the true pace, the output thread
// sleeps while it waits, and closing returns quickly.
TEST(NullWaveOut, EngineClockKeepsTruePaceAndCloseIsPrompt) {
  ResetEngine();
  SetWaveDevice(MakeNullWaveOut());
  OpenAudio();
  EXPECT_TRUE(g_Audio.DeviceOpen);
  ResetPlayerSettings(g_Audio.EchoSpan);
  ResetMusicState();
  const double wall0 = MonotonicMs(), cpu0 = CpuMs();
  StartOutputThread();
  SleepMs(1000);
  const double clock = g_Audio.SongClock.load(), wall = MonotonicMs() - wall0, cpu = CpuMs() - cpu0;
  FlagSet(OutputQuit);
  const double c0 = MonotonicMs();
  CloseAudio();
  const double closeMs = MonotonicMs() - c0;
  std::printf("after %.1f ms wall: SongClock %.1f ms, CPU %.1f ms; CloseAudio took %.1f ms\n", wall, clock, cpu,
              closeMs);
  // The clock runs up to QueueDepth blocks ahead of the sound.
  EXPECT_GT(clock, 500);
  EXPECT_LT(clock, 5000);
  EXPECT_LT(cpu, 0.3 * wall);
  EXPECT_LT(closeMs, 3000);
  ResetEngine();
}
