// Test support: renders with the offline engine into memory and measures the sound.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio_output.h"
#include "engine/offline.h"
#include "engine/play_state.h"
#include "engine/sequencer.h"
#include "platform/wave_out.h"

namespace velmora::test {

// Keeps every byte the device is given; blocks are done at once.
class CaptureWaveOut final : public WaveOut {
 public:
  // The device keeps only a pointer to the caller's vector, so the vector must outlive it. The
  // default mask has all twelve low bits set, which offers the engine a free choice of format.
  explicit CaptureWaveOut(std::vector<uint8_t>* out, uint32_t formats = 0x0FFF) : out_(out), formats_(formats) {}
  uint32_t Formats() override { return formats_; }
  bool Open(const PcmFormat& f) override {
    format = f;
    return true;
  }
  // The bytes are copied out before WHDR_DONE is stored, so nothing is ever pending here. That is
  // why Wait has nothing to wait for.
  void Write(WaveHeader& h) override {
    out_->insert(out_->end(), h.data, h.data + h.bufferLength);
    stats_.blocksWritten++;
    h.flags.store(WHDR_DONE);
  }
  void Wait(int) override {}
  void Close() override {}
  WaveOutStats Stats() const override { return stats_; }
  const char* Name() const override { return "capture"; }
  PcmFormat format;

 private:
  std::vector<uint8_t>* out_;
  uint32_t formats_;
  WaveOutStats stats_;
};

// A delay of -1 keeps the one ResetPlayerSettings picks for the current echo span. A chords value
// of 1, 2 or 3 turns on just that flag; any other value leaves all three off.
struct Settings {
  int tempo = 50, volume = 65, staccato = 50, intensity = 0, delay = -1, chords = 0;
};

struct Sound {
  int rate = 11025, channels = 2, bits = 16;
  std::vector<uint8_t> bytes;

  // One frame holds a sample for every channel: 4 bytes for 16-bit stereo, 1 for 8-bit mono. A
  // trailing partial frame is not counted.
  size_t frames() const { return bytes.size() / (channels * bits / 8); }
  // Sample of one channel, scaled to -1..1.
  double at(size_t frame, int channel = 0) const {
    // Counts samples, not bytes: in stereo, frame 10 of channel 1 is sample 21, which starts at
    // byte 42 in 16-bit sound. There is no range check, so frame must be below frames().
    const size_t i = frame * channels + channel;
    if (bits == 16) {
      int16_t v;
      std::memcpy(&v, &bytes[2 * i], 2);
      return v / 32767.0;
    }
    // Eight-bit samples are unsigned with 128 as the middle, so 255 reads as 1.0 and 1 as -1.0.
    return (bytes[i] - 128) / 127.0;
  }
  std::vector<double> channel(int c = 0) const {
    std::vector<double> v(frames());
    for (size_t i = 0; i < v.size(); ++i) v[i] = at(i, c);
    return v;
  }
  double ms(size_t frame) const { return frame * 1000.0 / rate; }
  // Rounds down to a whole frame: 3 ms at 11025 Hz is 33.075, giving 33.
  size_t frame(double ms) const { return static_cast<size_t>(ms * rate / 1000.0); }
};

inline int SampleTypeFor(int channels, int bits) {
  return channels == 2 ? (bits == 16 ? 0 : 1) : (bits == 16 ? 2 : 3);
}

// Renders notes from song time 0 with the given settings and a tail of silence.
inline Sound Render(const std::string& notes, const Settings& s = {}, int rate = 11025, int channels = 2,
                    int bits = 16, double tailMs = 500, const std::function<void()>& play = nullptr) {
  Sound out;
  out.rate = rate;
  out.channels = channels;
  out.bits = bits;
  // Index 1 stands if no table entry matches. Pass a rate from SampleRates, because out.rate keeps
  // the value given and every later time and pitch is computed from it.
  int rateIndex = 1;
  for (int i = 0; i < 4; ++i)
    if (SampleRates[i] == rate) rateIndex = i;
  // The device writes straight into out.bytes, so out has to stay in place until the render has
  // ended.
  BeginOfflineRender(std::make_unique<CaptureWaveOut>(&out.bytes), rateIndex, SampleTypeFor(channels, bits));
  // Must follow BeginOfflineRender, which sets EchoSpan for the rate, and must precede the
  // assignments below, which it would otherwise overwrite.
  ResetPlayerSettings(g_Audio.EchoSpan);
  g_Settings.m_nTempo = s.tempo;
  g_Settings.m_nVolume = s.volume;
  g_Settings.m_nStaccato = s.staccato;
  g_Settings.m_nIntensity = s.intensity;
  if (s.delay >= 0) g_Settings.m_nDelay = s.delay;
  g_Settings.m_bChords1 = s.chords == 1;
  g_Settings.m_bChords2 = s.chords == 2;
  g_Settings.m_bChords3 = s.chords == 3;
  // Octave, note length and tempo live in global state, so without this a render would start with
  // whatever the last one left.
  ResetMusicState();
  // A given play function replaces the note string, which is then ignored.
  if (play)
    play();
  else
    PlayNoteString(notes.c_str());
  FinishOfflineRender(tailMs);
  EndOfflineRender();
  // Puts the global settings back to the defaults for a span of 12, so that nothing set here
  // reaches a later test.
  ResetPlayerSettings(12);
  return out;
}

// Frequency from upward zero crossings between two times, interpolated to the sub-sample.
inline double PitchHz(const Sound& s, double fromMs, double toMs, int channel = 0) {
  // The first crossing only marks the start, so crossings counts whole periods between first and
  // last. At 11025 Hz, ten periods over 250.57 frames give 10 * 11025 / 250.57, about 440 Hz. With
  // fewer than two crossings the result is 0.
  const std::vector<double> x = s.channel(channel);
  size_t a = s.frame(fromMs), b = std::min(s.frame(toMs), x.size());
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = a + 1; i < b; ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      // Places the crossing on the straight line between both samples: -0.1 followed by 0.3
      // crosses a quarter of the way, at i - 1 + 0.25.
      const double t = (i - 1) + (-x[i - 1]) / (x[i] - x[i - 1]);
      if (first < 0) first = t;
      else ++crossings;
      last = t;
    }
  }
  if (crossings == 0) return 0;
  return crossings * s.rate / (last - first);
}

// Magnitude of one frequency component over a window (Goertzel), normalised to amplitude.
inline double ToneLevel(const Sound& s, double hz, double fromMs, double toMs, int channel = 0) {
  // Correlates the window with a cosine and a sine, so the phase of the tone does not matter. The
  // window must hold at least one frame, as the sum is divided by its length.
  const size_t a = s.frame(fromMs), b = std::min(s.frame(toMs), s.frames());
  const double w = 2 * M_PI * hz / s.rate;
  double re = 0, im = 0;
  for (size_t i = a; i < b; ++i) {
    const double v = s.at(i, channel);
    re += v * std::cos(w * (i - a));
    im -= v * std::sin(w * (i - a));
  }
  return 2 * std::hypot(re, im) / static_cast<double>(b - a);
}

inline double Rms(const Sound& s, double fromMs, double toMs, int channel = 0) {
  const size_t a = s.frame(fromMs), b = std::min(s.frame(toMs), s.frames());
  double sum = 0;
  for (size_t i = a; i < b; ++i) sum += s.at(i, channel) * s.at(i, channel);
  // An empty window gives 0 instead of a division by zero.
  return b > a ? std::sqrt(sum / (b - a)) : 0;
}

struct Span {
  double startMs, endMs;
  double length() const { return endMs - startMs; }
};

// Runs of sound: samples above threshold, with gaps shorter than gapMs bridged.
inline std::vector<Span> SoundingSpans(const Sound& s, double threshold = 0.002, double gapMs = 3.0) {
  std::vector<Span> spans;
  const std::vector<double> x = s.channel(0);
  // At 11025 Hz the default 3 ms is 33 frames: loud samples at 100 and 133 stay in one span, while
  // one at 134 opens a new one.
  const size_t gap = s.frame(gapMs);
  long start = -1, lastLoud = -1;
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::fabs(x[i]) > threshold) {
      if (start < 0) start = static_cast<long>(i);
      else if (i - lastLoud > gap) {
        // The span ends just past the last loud sample, not at the current one, so the silent gap
        // belongs to neither span.
        spans.push_back({s.ms(start), s.ms(lastLoud + 1)});
        start = static_cast<long>(i);
      }
      lastLoud = static_cast<long>(i);
    }
  }
  // The last run has no later loud sample to close it, so it is added here. Silence throughout
  // gives an empty list.
  if (start >= 0) spans.push_back({s.ms(start), s.ms(lastLoud + 1)});
  return spans;
}

// Collects what the song thread sends to the pane.
class CollectSink final : public OutputTextSink {
 public:
  void Append(std::string_view t) override { text.append(t); }
  void PostRefresh() override { ++refreshes; }
  std::string text;
  int refreshes = 0;
};

}  // namespace velmora::test
