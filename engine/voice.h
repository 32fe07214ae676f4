// The three triangle-wave Voices: Voice 1 plays the melody, Voices 2 and 3 the chord notes.
#pragma once

#include <cstdint>

namespace velmora {

// Used only from the song thread; never reset while the program runs.
struct Voice {
  double Level = 0.0;
  int32_t Direction = +1;
  int32_t LastEnd = 0;
  int32_t LastBlockCount = 0;
};

extern Voice g_Voices[3];

// Adds one step of the Voice into the mix ring: a triangle at frequency (0 means fade out with a
// 1 ms time constant), amplitude 1.05^(volume - 65) * accent, for the step [start, start + length)
// of song time.
void RenderVoice(Voice& voice, double frequency, double accent, double start, double length);

// Adds value to both channels of the frame index samples past the ring position. RingLock held.
void AddToMix(int32_t index, double value);

}  // namespace velmora
