// One pass of the interpreter over the input with the offline engine and a device that discards
// its blocks. A pass is cut off after a little song time so that each run stays fast.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/audio_output.h"
#include "engine/offline.h"
#include "engine/play_state.h"
#include "engine/sequencer.h"
#include "platform/wave_out.h"
#include "script/song_script.h"

namespace {

constexpr double kSongBudgetMs = 600;


class CountSink final : public velmora::OutputTextSink {
 public:
  void Append(std::string_view t) override { bytes += t.size(); }
  void PostRefresh() override {}
  size_t bytes = 0;
};

// The offline pause, plus a stop request once the song has run past its budget.
void BudgetPace(int64_t) {
  while (velmora::SongPosition - velmora::g_Audio.SongClock.load() >= 128) velmora::OutputPass();
  if (velmora::g_Audio.SongClock.load() > kSongBudgetMs) velmora::FlagSet(velmora::SongStopRequest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static CountSink sink;
  velmora::SetOutputTextSink(&sink);
  velmora::BeginOfflineRender(velmora::MakeDiscardWaveOut(), 0, 3);
  velmora::ResetPlayerSettings(velmora::g_Audio.EchoSpan);
  velmora::g_Settings.m_nTempo = 100;
  velmora::SetPaceHook(BudgetPace);
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  velmora::PlaySongScript(text.data());
  velmora::FlagReset(velmora::SongStopRequest);
  velmora::EndOfflineRender();
  return 0;
}
