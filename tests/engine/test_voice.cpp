/*
 * Drives single voices and the mixing ring directly and checks the samples and voice state they
 * leave. Each test starts from an offline render at 11025 Hz with default settings; only the last
 * one compares captured output bytes. A voice carries its level, direction and last sample index
 * from step to step, which lets consecutive steps join.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/voice.h"
#include "tests/engine/sound.h"

using namespace velmora;

namespace {
class VoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BeginOfflineRender(std::make_unique<test::CaptureWaveOut>(&bytes_), 1, 0);
    ResetPlayerSettings(12);
  }
  // The volume test ends with the slider at 100, so the settings are put back for whatever runs
  // next.
  void TearDown() override {
    EndOfflineRender();
    ResetPlayerSettings(12);
  }
  double Mix(int block, int frame, int channel = 0) { return g_Audio.slots[block].mix[2 * frame + channel]; }
  std::vector<uint8_t> bytes_;
};
}  // namespace

TEST_F(VoiceTest, TriangleRisesBySlopeAndReflectsAtTheAmplitude) {
  Voice v;
  RenderVoice(v, 440, 0.2, 0, 1.0);  // 11 samples at 11025 Hz
  // The slope is 4 x amplitude x frequency / rate = 4 x 0.2 x 440 / 11025. Seven steps would reach
  // 0.2235, so the seventh sample folds back to 0.4 - 0.2235 = 0.1765.
  const double slope = 0.03192743764172336;
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(Mix(0, i), slope * (i + 1), 1e-12) << i;
  EXPECT_LT(Mix(0, 6), 0.2);
  EXPECT_NEAR(Mix(0, 6), 0.4 - 7 * slope, 1e-12);  // reflected back below A
  EXPECT_EQ(v.Direction, -1);
  EXPECT_EQ(Mix(0, 0, 0), Mix(0, 0, 1));  // mono into both channels
  EXPECT_EQ(v.LastEnd, 11);
}

TEST_F(VoiceTest, PeriodAveragesRateOverFrequency) {
  Voice v;
  for (int ms = 0; ms < 80; ++ms) RenderVoice(v, 440, 0.2, ms, 1.0);
  int up = 0, first = -1, last = -1;
  for (int i = 1; i < 800; ++i)
    if (Mix(0, i - 1) < 0 && Mix(0, i) >= 0) {
      if (first < 0) first = i;
      last = i;
      ++up;
    }
  // Crossings fall on whole samples, but over some 30 periods that error shrinks to about 1/30 of
  // a sample around the true 25.06.
  EXPECT_NEAR(static_cast<double>(last - first) / (up - 1), 11025.0 / 440, 0.1);
}

TEST_F(VoiceTest, VolumeScalesTheAmplitude) {
  struct Case {
    int volume;
    // Equal to 1.05 to the power (volume - 65), so 100 gives 1.05^35 = 5.516.
    double factor;
  } cases[] = {{65, 1.0}, {0, 0.0419464836909717}, {100, 5.5160153675922565}};
  for (const Case& c : cases) {
    g_Settings.m_nVolume = c.volume;
    Voice v;
    // A 50 Hz triangle peaks within one slope (under 2%) of its amplitude after 5 ms.
    for (int ms = 0; ms < 8; ++ms) RenderVoice(v, 50, 1.0, ms, 1.0);
    double peak = 0;
    for (int i = 0; i < 88; ++i) peak = std::max(peak, std::fabs(Mix(0, i)));
    EXPECT_LE(peak, c.factor + 1e-12) << c.volume;
    EXPECT_GE(peak, c.factor * 0.98) << c.volume;
    // Voices add to the mix, so the next case would otherwise be summed onto this one.
    for (int i = 0; i < 88; ++i) g_Audio.slots[0].mix[2 * i] = g_Audio.slots[0].mix[2 * i + 1] = 0;
  }
}

TEST_F(VoiceTest, AnyFrequencyStaysWithinTheAmplitude) {
  // At 3000 Hz the slope, 0.54 a sample, already exceeds the amplitude; at 100000 Hz it is 18,
  // which a single reflection could not bring back into range.
  for (double hz : {3000.0, 5000.0, 20000.0, 100000.0}) {
    Voice v;
    for (int ms = 0; ms < 5; ++ms) {
      RenderVoice(v, hz, 0.5, ms, 1.0);
      EXPECT_LE(std::fabs(v.Level), 0.5 + 1e-12) << hz;
    }
  }
}

TEST_F(VoiceTest, FadeFallsByEToTheMinusOnePerMillisecond) {
  for (int rateIndex : {0, 1, 2, 3}) {
    EndOfflineRender();
    BeginOfflineRender(std::make_unique<test::CaptureWaveOut>(&bytes_), rateIndex, 0);
    Voice v;
    v.Level = 0.5;
    for (int ms = 0; ms < 10; ++ms) RenderVoice(v, 0, 0, ms, 1.0);
    // Only whole samples count: 110 at 11025 Hz instead of 110.25 leaves the level 2.3% high,
    // hence the 3%.
    EXPECT_NEAR(v.Level / 0.5, std::exp(-10.0), std::exp(-10.0) * 0.03) << SampleRates[rateIndex];
  }
  EXPECT_NEAR(std::exp(-1000.0 / 11025), 0.9132889650634289, 1e-15);
}

TEST_F(VoiceTest, ZeroLengthStepRendersNothingButMovesOn) {
  Voice v;
  RenderVoice(v, 440, 0.2, 5.0, 0.0);
  EXPECT_EQ(v.LastEnd, 55);
  EXPECT_EQ(Mix(0, 54), 0.0);
  EXPECT_EQ(v.Level, 0.0);
}

TEST_F(VoiceTest, AddToMixPlacesIndicesFromTheRingPosition) {
  g_Audio.RingIndex = 15;
  AddToMix(0, 0.25);
  // One block past slot 15 wraps to slot 0, as the ring has 16 slots.
  AddToMix(1024 + 3, 0.5);
  EXPECT_EQ(Mix(15, 0), 0.25);
  EXPECT_EQ(Mix(0, 3), 0.5);
  EXPECT_EQ(Mix(0, 3, 1), 0.5);
  // Three Voices on one index add up.
  AddToMix(1027, 0.5);
  AddToMix(1027, 0.5);
  EXPECT_EQ(Mix(0, 3), 1.5);
  g_Audio.RingIndex = 0;
}

TEST_F(VoiceTest, SuccessiveStepsJoinAcrossBlocksWithoutGapOrOverlap) {
  Voice v;
  // Steps that do not fall on sample boundaries, with the ring moving under them.
  double t = 0;
  for (int block = 0; block < 3; ++block) {
    // A block lasts 92.9 ms, so staying 100 ms ahead of the clock fills it before the pass sends
    // it out.
    while (t < g_Audio.SongClock.load() + 100.0) {
      RenderVoice(v, 100, 0.5, t, 0.7);
      t += 0.7;
    }
    OutputPass();
  }
  // A 100 Hz triangle changes by a small slope per sample; a gap or a doubled sample would jump.
  const int maxStep = static_cast<int>(32767 * 0.5 * 4 * 100 / 11025) + 2;
  int16_t prev = 0;
  for (size_t frame = 0; frame < 3 * 1024; ++frame) {
    int16_t s;
    std::memcpy(&s, &bytes_[frame * 4], 2);
    ASSERT_LE(std::abs(s - prev), maxStep) << "at frame " << frame;
    prev = s;
  }
}
