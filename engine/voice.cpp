/*
 * Synthesises the Voices sample by sample into the mix ring. Each RenderVoice call resumes where
 * that Voice last ended, corrected for the blocks played since, and carries Level and Direction on
 * so that the wave stays continuous between steps.
 */
#include "engine/voice.h"

#include <cmath>

#include "engine/audio_output.h"
#include "engine/play_state.h"

namespace velmora {

Voice g_Voices[3];

void AddToMix(int32_t index, double value) {
  // An infinite Level (an accent of about 1,750 marks) adds nothing: it would make the frame, and
  // through the echo every later block, infinite or not a number.
  if (!std::isfinite(value)) return;
  // With 1024-frame blocks, index 2500 lands two blocks ahead at frame 452. The mask below needs
  // BlockFrames to be a power of two.
  const int block = (g_Audio.RingIndex + index / g_Audio.BlockFrames) % kRingSlots;
  const int frame = index & (g_Audio.BlockFrames - 1);
  double* mix = g_Audio.slots[block].mix;
  mix[2 * frame] += value;
  mix[2 * frame + 1] += value;
}

void RenderVoice(Voice& voice, double frequency, double accent, double start, double length) {
  const double rate = g_Audio.Rate;
  const double perMs = rate / 1000.0;
  const double amp = std::pow(1.05, Setting(g_Settings.m_nVolume) - 65) * accent;
  // A triangle travels 4 * amp per period of rate / frequency samples.
  const double slope = frequency == 0.0 ? 0.0 : amp * 4.0 * frequency / rate;

  // Held until LastEnd is stored, so that clock, RingIndex and BlockCount stay consistent.
  AcquireRingLock();
  const double clock = g_Audio.SongClock.load(std::memory_order_relaxed);
  const int32_t end = static_cast<int32_t>(std::trunc((start + length - clock) * perMs));
  // 64-bit: a chord Voice left unused for hours must not overflow the catch-up distance.
  int64_t first = voice.LastEnd != 0
                      ? voice.LastEnd - static_cast<int64_t>(g_Audio.BlockCount - voice.LastBlockCount) *
                                            g_Audio.BlockFrames
                      : static_cast<int64_t>(std::trunc((start - clock) * perMs));
  // Samples already played are skipped: LastEnd 300, one 1024-frame block later, gives -724.
  if (first < 0) first = 0;

  if (g_Audio.DeviceOpen && length > 0.0) {
    if (slope == 0.0) {
      const double k = std::exp(-1000.0 / rate);
      for (int64_t i = first; i < end; ++i) {
        voice.Level *= k;
        AddToMix(static_cast<int32_t>(i), voice.Level);
      }
    } else {
      for (int64_t i = first; i < end; ++i) {
        if (voice.Direction > 0) {
          voice.Level += slope;
          if (voice.Level > amp) voice.Direction = -1;
        } else {
          voice.Level -= slope;
          if (voice.Level < -amp) voice.Direction = +1;
        }
        if (voice.Level > amp)
          voice.Level = 2 * amp - voice.Level;
        else if (voice.Level < -amp)
          voice.Level = -2 * amp - voice.Level;
        // Catches a Level left by a louder note: 1.0 at amp 0.3 reflects to -0.4 and is held at
        // -0.3.
        if (voice.Level > amp)
          voice.Level = amp;
        else if (voice.Level < -amp)
          voice.Level = -amp;
        AddToMix(static_cast<int32_t>(i), voice.Level);
      }
    }
  }
  // Stored even with no device open; LastEnd counts from the ring position at LastBlockCount, so
  // both change together.
  voice.LastEnd = end;
  voice.LastBlockCount = g_Audio.BlockCount;
  ReleaseRingLock();
}

}  // namespace velmora
