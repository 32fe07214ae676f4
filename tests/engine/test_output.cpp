/*
 * Runs the output engine against a capturing device and compares the bytes it is given with exact
 * expected values. The conversion and echo tests put samples straight into the first ring slot,
 * call OutputPass once per block, and read the captured bytes after the render has ended. This
 * leaves out notes and voices, so a wrong byte points at mixing, echo or conversion. Engine and
 * settings are global, so tests that move away from the default settings restore them at the end.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/voice.h"
#include "tests/engine/sound.h"

using namespace velmora;

// Sample depth outranks channels, and channels outrank rate: 16-bit stereo at 44100 Hz wins over
// 8-bit stereo at 11025 Hz. A mask of 0 still opens the device, as 8000 Hz mono 8-bit.
TEST(ChooseFormat, PrefersSixteenBitsThenStereoThenTheLowestRate) {
  struct Case {
    const char* name;
    uint32_t formats;
    int rate, channels, bits;
  } cases[] = {
      {"everything", 0x0FFF, 11025, 2, 16},
      {"only 4M08", WAVE_FORMAT_4M08, 44100, 1, 8},
      {"nothing", 0, 8000, 1, 8},
      {"2S16 and 1M16", WAVE_FORMAT_2S16 | WAVE_FORMAT_1M16, 22050, 2, 16},
      {"4S16 beats 1S08", WAVE_FORMAT_4S16 | WAVE_FORMAT_1S08, 44100, 2, 16},
      {"mono 16 beats stereo 8", WAVE_FORMAT_1M16 | WAVE_FORMAT_1S08, 11025, 1, 16},
      {"2M08 over 4M08", WAVE_FORMAT_2M08 | WAVE_FORMAT_4M08, 22050, 1, 8},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    auto dev = std::make_unique<test::CaptureWaveOut>(&bytes, c.formats);
    // The engine takes over the device in SetWaveDevice, so a plain pointer is kept to read the
    // format it was opened with.
    auto* seen = dev.get();
    ResetEngine();
    SetWaveDevice(std::move(dev));
    OpenAudio();
    EXPECT_EQ(seen->format.samplesPerSec, static_cast<uint32_t>(c.rate)) << c.name;
    EXPECT_EQ(seen->format.channels, c.channels) << c.name;
    EXPECT_EQ(seen->format.bitsPerSample, c.bits) << c.name;
    EXPECT_EQ(seen->format.blockAlign, c.channels * c.bits / 8) << c.name;
    // For 11025 Hz 16-bit stereo this is 11025 * 2 * 16 / 8 = 44100 bytes a second.
    EXPECT_EQ(seen->format.avgBytesPerSec, static_cast<uint32_t>(c.rate * c.channels * c.bits / 8)) << c.name;
    CloseAudio();
  }
  ResetEngine();
}

TEST(OutputEngine, BlockTimingPerRate) {
  struct Case {
    int rateIndex, frames, queue, span;
    double blockMs;
  } cases[] = {{0, 1024, 1, 13, 128.0},
               {1, 1024, 2, 12, 92.87981859410431},
               {2, 2048, 2, 12, 92.87981859410431},
               {3, 4096, 2, 12, 92.87981859410431}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    BeginOfflineRender(std::make_unique<test::CaptureWaveOut>(&bytes), c.rateIndex, 0);
    EXPECT_EQ(g_Audio.BlockFrames, c.frames);
    EXPECT_EQ(g_Audio.QueueDepth, c.queue);
    EXPECT_EQ(g_Audio.EchoSpan, c.span);
    for (int i = 0; i < 20; ++i) OutputPass();
    // Each pass moves the song clock on by exactly one block, here with no real time involved.
    EXPECT_NEAR(g_Audio.SongClock.load(), 20 * c.blockMs, 1e-9);
    EXPECT_EQ(g_Audio.BlockCount, 20);
    // The ring has 16 slots, so 20 passes end at 20 - 16 = 4, while BlockCount keeps counting.
    EXPECT_EQ(g_Audio.RingIndex, 4);  // wrapped past 15
    EndOfflineRender();
    // Layout 0 takes 4 bytes a frame. The exact size also shows that ending the render adds no
    // block and drops none.
    EXPECT_EQ(bytes.size(), 20u * c.frames * 4);
  }
}

// Values are clipped to -1..1, then scaled by 32767, or by 127 with 128 added. So -1.5 becomes
// -32767, not -32768, and 0.5 in 8 bits is 191.5, cut to 191. In the last row -0.00002 scales to
// -0.66, which must become 0; rounding down would give -1.
TEST(OutputEngine, ClipsAndConvertsEveryLayout) {
  struct Case {
    const char* name;
    double left, right;
    int layout;
    std::vector<int> stored;
  } cases[] = {
      {"over full scale, 16-bit stereo", 1.5, -1.5, 0, {32767, -32767}},
      {"over full scale, 8-bit stereo", 1.5, -1.5, 1, {255, 1}},
      {"zero, 16-bit stereo", 0.0, 0.0, 0, {0, 0}},
      {"zero, 8-bit stereo", 0.0, 0.0, 1, {128, 128}},
      {"half, 16-bit mono", 0.5, 0.5, 2, {16383}},
      {"half, 8-bit mono", 0.5, 0.5, 3, {191}},
      {"truncation toward zero", -0.00002, 0.00002, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    BeginOfflineRender(std::make_unique<test::CaptureWaveOut>(&bytes), 1, c.layout);
    // With intensity 0 no echo is mixed into the values under test.
    g_Settings.m_nIntensity = 0;
    g_Audio.slots[0].mix[0] = c.left;
    g_Audio.slots[0].mix[1] = c.right;
    OutputPass();
    EndOfflineRender();
    std::vector<int> got;
    // Only as many samples are read as the row lists: two for stereo, one for mono.
    for (size_t i = 0; i < c.stored.size(); ++i) {
      if (c.layout == 0 || c.layout == 2) {
        int16_t v;
        std::memcpy(&v, &bytes[2 * i], 2);
        got.push_back(v);
      } else {
        got.push_back(bytes[i]);
      }
    }
    EXPECT_EQ(got, c.stored) << c.name;
  }
  ResetPlayerSettings(12);
}

TEST(OutputEngine, EchoCarriesTheUnclippedValueOnward) {
  std::vector<uint8_t> bytes;
  BeginOfflineRender(std::make_unique<test::CaptureWaveOut>(&bytes), 1, 0);
  ResetPlayerSettings(12);  // delay 25 -> 3 blocks, intensity 35
  // Three times full scale keeps the first repeat above 1 as well (3 * 0.35 = 1.05), so clipping
  // applies to two blocks in the chain.
  g_Audio.slots[0].mix[0] = 3.0;
  for (int i = 0; i < 8; ++i) OutputPass();
  EndOfflineRender();
  auto sample = [&](int block) {
    int16_t v;
    // A block is 1024 frames of 4 bytes, so this reads the first left sample of the given block.
    std::memcpy(&v, &bytes[block * 1024 * 4], 2);
    return static_cast<int>(v);
  };
  EXPECT_EQ(sample(0), 32767);                              // itself at full scale
  EXPECT_EQ(sample(3), 32767);  // 1.05, clipped in turn
  // The second repeat comes from 1.05, not from the clipped 1.0.
  EXPECT_EQ(sample(6), static_cast<int>(3 * 0.35 * 0.35 * 32767));
  // Between the sound and its first repeat, three blocks on, there must be nothing.
  EXPECT_EQ(sample(1), 0);
}

// With an offset of 0 blocks the echo lands in the block being played: 0.5 + 0.5 * 0.35 = 0.675,
// stored as 22117. It is added once and does not feed itself again.
TEST(OutputEngine, ZeroOffsetAddsTheBlockIntoItself) {
  std::vector<uint8_t> bytes;
  BeginOfflineRender(std::make_unique<test::CaptureWaveOut>(&bytes), 1, 0);
  g_Settings.m_nDelay = 8;  // 12 * 8 / 100 = 0 blocks
  g_Settings.m_nIntensity = 35;
  g_Audio.slots[0].mix[0] = 0.5;
  OutputPass();
  EndOfflineRender();
  int16_t v;
  std::memcpy(&v, &bytes[0], 2);
  EXPECT_EQ(v, static_cast<int16_t>(0.5 * 1.35 * 32767));
  ResetPlayerSettings(12);
}

// A value that is infinite or not a number (an overflowing sum of Voices) is silence, and the
// echo does not carry it on; the finite values beside it keep their sound and their echo.
TEST(OutputEngine, NonFiniteValuesAreSilentAndDoNotEcho) {
  std::vector<uint8_t> bytes;
  BeginOfflineRender(std::make_unique<test::CaptureWaveOut>(&bytes), 1, 1);  // 8-bit stereo
  ResetPlayerSettings(12);  // delay 25 -> 3 blocks, intensity 35
  // Both infinities and a NaN sit beside one finite value, so the first two frames cover each case
  // and show that the neighbour is untouched.
  g_Audio.slots[0].mix[0] = HUGE_VAL;
  g_Audio.slots[0].mix[1] = std::nan("");
  g_Audio.slots[0].mix[2] = -HUGE_VAL;
  g_Audio.slots[0].mix[3] = 0.5;
  for (int i = 0; i < 8; ++i) OutputPass();
  EndOfflineRender();
  // Frames are 2 bytes in this layout, so the four bytes are the first two frames of the block.
  auto frame = [&](int block) {
    const uint8_t* p = &bytes[block * 1024 * 2];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // Silence in 8 bits is 128, not 0. The finite 0.5 gives 191 here, then 150 and 135 as its
  // repeats fade by 0.35 each time.
  EXPECT_EQ(frame(0), (std::vector<int>{128, 128, 128, 191}));
  EXPECT_EQ(frame(3), (std::vector<int>{128, 128, 128, static_cast<int>(0.5 * 0.35 * 127 + 128)}));
  EXPECT_EQ(frame(6), (std::vector<int>{128, 128, 128, static_cast<int>(0.5 * 0.35 * 0.35 * 127 + 128)}));
}
