// The real-time path against the offline render: the same melody, the same sound.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "tests/engine/sound.h"
#include "platform/timing.h"

using namespace velmora;

namespace {
// The null device, keeping a copy of every block it is given.
class RecordingNullWaveOut final : public WaveOut {
 public:
  explicit RecordingNullWaveOut(std::vector<uint8_t>* out) : inner_(MakeNullWaveOut()), out_(out) {}
  uint32_t Formats() override { return inner_->Formats(); }
  bool Open(const PcmFormat& f) override { return inner_->Open(f); }
  void Write(WaveHeader& h) override {
    out_->insert(out_->end(), h.data, h.data + h.bufferLength);  // only the output thread writes
    inner_->Write(h);
  }
  void Wait(int ms) override { inner_->Wait(ms); }
  void Close() override { inner_->Close(); }
  WaveOutStats Stats() const override { return inner_->Stats(); }
  const char* Name() const override { return "recording null"; }

 private:
  std::unique_ptr<WaveOut> inner_;
  std::vector<uint8_t>* out_;
};

const char kMelody[] = "q3CeDE!FG(A4C";

test::Sound PlayInRealTime() {
  test::Sound snd;
  ResetEngine();
  SetWaveDevice(std::make_unique<RecordingNullWaveOut>(&snd.bytes));
  OpenAudioAs(1, 0);
  ResetPlayerSettings(g_Audio.EchoSpan);
  g_Settings.m_nTempo = 100;
  g_Settings.m_nDelay = 50;  // 6 blocks: further ahead than the sequencer ever renders
  ResetMusicState();
  StartOutputThread();
  // As in the player, the song starts once the device holds its first blocks.
  while (g_Audio.SongClock.load() < g_Audio.QueueDepth * g_Audio.BlockDuration) SleepMs(2);
  PlayNoteString(kMelody);
  const double end = SongPosition + 1500;
  while (g_Audio.SongClock.load() < end) SleepMs(5);
  FlagSet(OutputQuit);
  CloseAudio();
  ResetEngine();
  return snd;
}
}  // namespace

TEST(RealTime, SoundsAsTheOfflineRenderDoes) {
  test::Settings s;
  s.tempo = 100;
  s.delay = 50;
  s.intensity = 35;
  const test::Sound offline = test::Render(kMelody, s, 11025, 2, 16, 1500);
  const std::vector<double> want = offline.channel();
  double signal = 0;
  for (double v : want) signal += v * v;

  // A loaded machine can make the real-time path late; late output differs, so one clean take
  // out of three is asked for.
  double bestError = 1e9;
  for (int attempt = 0; attempt < 3 && bestError > 0.01; ++attempt) {
    const test::Sound live = PlayInRealTime();
    const std::vector<double> got = live.channel();
    size_t first = 0;
    while (first < got.size() && got[first] == 0) ++first;
    ASSERT_LT(first, got.size()) << "nothing was played";
    // The melody starts on a block boundary, as it does offline at frame 0.
    EXPECT_EQ(first % 1024, 0u);
    const size_t n = std::min(want.size(), got.size() - first);
    ASSERT_GT(n, want.size() / 2);
    double diff = 0;
    for (size_t i = 0; i < n; ++i) diff += (got[first + i] - want[i]) * (got[first + i] - want[i]);
    bestError = std::sqrt(diff / signal);
  }
  // Rounding of step ends against a clock that stands elsewhere may move a note edge by a sample.
  EXPECT_LT(bestError, 0.01);
}
