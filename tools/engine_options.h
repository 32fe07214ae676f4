// Options shared by the tools that drive the player's engine: the dialog's trackbars and chords.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/play_state.h"
#include "tools/cli.h"

namespace velmora::tools {

struct EngineSettingsOptions {
  long tempo = 50, volume = 65, staccato = 50, intensity = 35;
  long delay = -1;  // -1: the player's default, 30 snapped
  int chords = 0;   // 0 none, else Chords#1..3
};

// "none", "1", "2" or "3" as 0..3; -1 for anything else.
inline int ParseChords(const char* text) {
  if (!std::strcmp(text, "none")) return 0;
  if (text[0] >= '1' && text[0] <= '3' && !text[1]) return text[0] - '0';
  return -1;
}

// getopt_long codes of the engine options; a tool's own codes stay below them.
enum EngineOptionCode : int { kOptTempo = 1000, kOptVolume, kOptStaccato, kOptIntensity, kOptDelay, kOptChords };

// The tool's own option table followed by the engine options and the terminating entry.
inline std::vector<option> WithEngineOptions(std::vector<option> own) {
  own.insert(own.end(), {{"tempo", required_argument, nullptr, kOptTempo},
                         {"volume", required_argument, nullptr, kOptVolume},
                         {"staccato", required_argument, nullptr, kOptStaccato},
                         {"intensity", required_argument, nullptr, kOptIntensity},
                         {"delay", required_argument, nullptr, kOptDelay},
                         {"chords", required_argument, nullptr, kOptChords},
                         {nullptr, 0, nullptr, 0}});
  return own;
}

// Takes one engine option into o. Returns false when code is none of them; error receives a
// message for a bad value and stays empty otherwise.
inline bool ParseEngineOption(int code, const char* arg, EngineSettingsOptions& o, std::string* error) {
  static const char* const kNames[] = {"tempo", "volume", "staccato", "intensity", "delay"};
  long* const fields[] = {&o.tempo, &o.volume, &o.staccato, &o.intensity, &o.delay};
  error->clear();
  if (code == kOptChords) {
    o.chords = ParseChords(arg);
    if (o.chords < 0) *error = std::string("invalid value '") + arg + "' for --chords (expected none, 1, 2 or 3)";
    return true;
  }
  if (code < kOptTempo || code > kOptDelay) return false;
  const int i = code - kOptTempo;
  if (!ParseIntIn(arg, 0, 100, fields[i]))
    *error = std::string("invalid value '") + arg + "' for --" + kNames[i] + " (expected 0..100)";
  return true;
}

// Stores the options in the settings record; Delay is snapped to whole blocks as the dialog does.
inline void ApplyEngineSettings(const EngineSettingsOptions& o, int echoSpan) {
  ResetPlayerSettings(echoSpan);
  g_Settings.m_nTempo = static_cast<int32_t>(o.tempo);
  g_Settings.m_nVolume = static_cast<int32_t>(o.volume);
  g_Settings.m_nStaccato = static_cast<int32_t>(o.staccato);
  g_Settings.m_nIntensity = static_cast<int32_t>(o.intensity);
  if (o.delay >= 0) g_Settings.m_nDelay = SnapDelay(static_cast<int32_t>(o.delay), echoSpan);
  g_Settings.m_bChords1 = o.chords == 1;
  g_Settings.m_bChords2 = o.chords == 2;
  g_Settings.m_bChords3 = o.chords == 3;
}

}  // namespace velmora::tools
