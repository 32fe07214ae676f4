// Offline rendering: the engine's own code, driven without real-time sleeping. Where the
// sequencer would pause, output passes run until the clock has caught up, so a render is
// deterministic and sounds as the real-time path does when nothing runs late.
#pragma once

#include <memory>

#include "platform/wave_out.h"

namespace velmora {

// Resets the whole engine (flags, clock, ring, Voices, song position, music state), installs
// device and opens it in the given format, and routes the sequencer's pauses to output passes.
// Returns false if the device cannot be opened.
bool BeginOfflineRender(std::unique_ptr<WaveOut> device, int rateIndex, int sampleType);

// Runs output passes until SongClock has passed songMs (every block that starts before it is out).
void RenderUntil(double songMs);

// Runs output passes until everything the sequencer has rendered is out, plus tailMs of silence.
void FinishOfflineRender(double tailMs);

// Closes the device and restores the real-time pacing.
void EndOfflineRender();

// Returns the engine to its state at program start (for a new render or a test).
void ResetEngine();

}  // namespace velmora
