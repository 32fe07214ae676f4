#include "engine/sequencer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/audio_output.h"
#include "engine/note_reader.h"
#include "engine/play_state.h"
#include "engine/voice.h"
#include "platform/timing.h"

namespace velmora {

double SongPosition = 0.0;

namespace {
PaceHook g_paceHook = nullptr;  // set while no song thread runs

double Clock() { return g_Audio.SongClock.load(std::memory_order_acquire); }

void Pace() {
  const int64_t lead = static_cast<int64_t>(SongPosition - Clock());
  if (lead < 128) return;
  if (g_paceHook)
    g_paceHook(lead);
  else
    SleepMs(lead - 64);
}

// Renders one step of all Voices that the chord fields call for; ratios are just intervals.
void RenderStep(double frequency, double accent, double step) {
  RenderVoice(g_Voices[0], frequency, accent, SongPosition, step);
  double upper = 0.0, lower = 0.0;
  if (Setting(g_Settings.m_bChords1)) {
    upper = 16.0 / 12.0, lower = 9.0 / 12.0;
  } else if (Setting(g_Settings.m_bChords2)) {
    upper = 16.0 / 12.0, lower = 8.0 / 12.0;
  } else if (Setting(g_Settings.m_bChords3)) {
    upper = 18.0 / 12.0, lower = 9.0 / 12.0;
  } else {
    return;
  }
  RenderVoice(g_Voices[1], frequency * upper, accent, SongPosition, step);
  RenderVoice(g_Voices[2], frequency * lower, accent, SongPosition, step);
}

// Renders a phase of the note in steps of at most 1 ms; false when a stop request ended it.
bool RenderPhase(double duration, double frequency, double accent) {
  while (duration > 0.0) {
    if (FlagTest(SongStopRequest)) {
      SongPosition = 0.0;
      return false;
    }
    const double step = std::min(duration, 1.0);
    RenderStep(frequency, accent, step);
    duration -= step;
    SongPosition += step;
    Pace();
  }
  return true;
}

class Syllables {
 public:
  Syllables(const char* text, size_t length) : p_(text), end_(text ? text + length : nullptr) {}
  // Prints the next syllable, unless it is a single space; after an empty one, nothing more.
  void PrintNext() {
    if (!p_) return;
    if (p_ >= end_ || *p_ == '\0') {
      p_ = nullptr;
      return;
    }
    const size_t n = strnlen(p_, static_cast<size_t>(end_ - p_));
    const std::string syllable(p_, n);
    p_ += n + 1;
    if (syllable != " ") AppendOutputText(syllable.c_str());
  }

 private:
  const char* p_;
  const char* end_;
};
}  // namespace

void SetPaceHook(PaceHook hook) { g_paceHook = hook; }

void PlayNoteString(const char* notes, const char* lyrics, size_t lyricsLength) {
  const double clock = Clock();
  const double ahead = SongPosition - clock;
  if (SongPosition == 0.0 || ahead > 256.0 || ahead < 0.0) SongPosition = clock;

  NoteReader reader(notes);
  Syllables syllables(lyrics, lyricsLength);
  while (*reader.position() != '\0') {
    if (FlagTest(SongStopRequest)) {
      SongPosition = 0.0;
      return;
    }
    Note note;
    if (!reader.Next(g_Music, &note)) return;
    syllables.PrintNext();

    // Lowered only when greater than 1: a staccato that is not a number stays one, so that such
    // a note sounds nothing and takes no time (both phases run only while time is left).
    double staccato = Setting(g_Settings.m_nStaccato) * g_Music.music_stacatto_factor / 50.0;
    if (staccato > 1.0) staccato = 1.0;
    const double tempo =
        std::clamp(Setting(g_Settings.m_nTempo) * g_Music.music_tempo / 50.0, 0.5, 5.0);
    const double length = 1000.0 * note.length / tempo;
    const double sounding = note.legato ? length : staccato * length;
    const double silent = note.legato ? 0.0 : (1.0 - staccato) * length;

    if (!RenderPhase(sounding, note.frequency, note.accent)) return;
    if (!RenderPhase(silent, 0.0, 0.0)) return;
  }
}

}  // namespace velmora
