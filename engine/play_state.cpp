/*
 * Holds the state that the player's threads share. Bits of one flag word serve as a spin lock for
 * the ring and as the stop handshake, settings are separate atomic fields, and pane text goes
 * through one installed sink.
 */
#include "engine/play_state.h"

#include <atomic>
#include <string>

#include "platform/timing.h"

namespace velmora {

uint32_t PlayFlags = 0;
PlayerSettings g_Settings;
MusicState g_Music;

namespace {
// Set before any song thread starts; read by the song thread.
std::atomic<OutputTextSink*> g_sink{nullptr};
}  // namespace

void AcquireRingLock() {
  while (BitTestAndSet(&PlayFlags, RingLock) != 0) YieldCpu();
}

void ReleaseRingLock() { BitTestAndReset(&PlayFlags, RingLock); }

// The first call only marks SongStarted and returns. Later calls wait until another thread clears
// the request, so calling with the RingLock held could block for good.
void StopSongThread() {
  if (BitTestAndSet(&PlayFlags, SongStarted) == 0) return;
  BitTestAndSet(&PlayFlags, SongStopRequest);
  // The song thread reaches its test within one step, statement or pacing pause.
  while (BitTest(&PlayFlags, SongStopRequest) != 0) PollPause();
}

int32_t SnapDelay(int32_t position, int echoSpan) {
  // Both divisions truncate: 30 at span 12 gives 360 / 100 = 3, then 300 / 12 = 25. echoSpan must
  // not be 0.
  return (echoSpan * position / 100) * 100 / echoSpan;
}

int32_t DefaultDelay(int echoSpan) { return SnapDelay(30, echoSpan); }

void ResetPlayerSettings(int echoSpan) {
  g_Settings.m_bChords1.store(0, std::memory_order_relaxed);
  g_Settings.m_bChords2.store(0, std::memory_order_relaxed);
  g_Settings.m_bChords3.store(0, std::memory_order_relaxed);
  g_Settings.m_nDelay.store(DefaultDelay(echoSpan), std::memory_order_relaxed);
  g_Settings.m_nIntensity.store(35, std::memory_order_relaxed);
  g_Settings.m_nStaccato.store(50, std::memory_order_relaxed);
  g_Settings.m_nTempo.store(50, std::memory_order_relaxed);
  g_Settings.m_nVolume.store(65, std::memory_order_relaxed);
}

void ResetMusicState() { g_Music = MusicState{}; }

// Release pairs with the acquire in AppendOutputText, so a thread that sees the pointer also sees
// the sink's earlier initialisation.
void SetOutputTextSink(OutputTextSink* sink) { g_sink.store(sink, std::memory_order_release); }

void AppendOutputText(const char* text) {
  std::string converted;
  for (const char* p = text; *p; ++p) {
    if (*p == '\n') converted.push_back('\r');
    converted.push_back(*p);
  }
  OutputTextSink* sink = g_sink.load(std::memory_order_acquire);
  if (!sink) return;
  if (!converted.empty()) sink->Append(converted);
  sink->PostRefresh();
}

}  // namespace velmora
