#include "engine/offline.h"

#include <algorithm>

#include "engine/audio_output.h"
#include "engine/play_state.h"
#include "engine/sequencer.h"
#include "engine/voice.h"

namespace velmora {

namespace {
double Clock() { return g_Audio.SongClock.load(std::memory_order_relaxed); }

// Stands in for the real-time pause: the clock catches up by running the output passes that would
// have happened meanwhile, each one taking a block the sequencer has already filled.
void OfflinePace(int64_t) {
  while (static_cast<int64_t>(SongPosition - Clock()) >= 128) OutputPass();
}
}  // namespace

void ResetEngine() {
  CloseAudio();
  __atomic_store_n(&PlayFlags, 0u, __ATOMIC_SEQ_CST);
  g_Audio.RingIndex = 0;
  g_Audio.BlockCount = 0;
  g_Audio.SongClock.store(0.0);
  g_Audio.device.reset();
  for (Voice& v : g_Voices) v = Voice{};
  SongPosition = 0.0;
  ResetMusicState();
  SetPaceHook(nullptr);
}

bool BeginOfflineRender(std::unique_ptr<WaveOut> device, int rateIndex, int sampleType) {
  ResetEngine();
  SetWaveDevice(std::move(device));
  OpenAudioAs(rateIndex, sampleType);
  if (!g_Audio.DeviceOpen) {
    CloseAudio();
    return false;
  }
  SetPaceHook(OfflinePace);
  return true;
}

void RenderUntil(double songMs) {
  while (Clock() < songMs) OutputPass();
}

void FinishOfflineRender(double tailMs) {
  RenderUntil(std::max(SongPosition, Clock()) + tailMs);
}

void EndOfflineRender() {
  CloseAudio();
  SetPaceHook(nullptr);
}

}  // namespace velmora
