// velmora-render: renders a note string to a WAV file with the player's own engine, offline:
// deterministic, and far faster than real time.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/audio_output.h"
#include "engine/offline.h"
#include "engine/play_state.h"
#include "engine/sequencer.h"
#include "velmora_version.h"

namespace {

const char kUsage[] =
    "Usage: velmora-render --notes STRING -o OUT.wav [options]\n"
    "Renders a note string with the player's synthesizer to a WAV file.\n"
    "\n"
    "  --notes STRING        the melody, in the note-string language\n"
    "  -o, --output FILE     the WAV file to write\n"
    "  --tail SECONDS        silence rendered after the melody for the echo (default 2)\n"
    "  --rate HZ             8000, 11025 (default), 22050 or 44100\n"
    "  --bits N              8 or 16 (default)\n"
    "  --channels N          1 or 2 (default)\n"
    "  --tempo N             0..100, default 50\n"
    "  --volume N            0..100, default 65\n"
    "  --staccato N          0..100, default 50\n"
    "  --intensity N         echo gain in percent, 0..100, default 35\n"
    "  --delay N             echo delay 0..100, snapped to whole blocks as the player does\n"
    "                        (default 30 snapped: 25, or 23 at 8000 Hz)\n"
    "  --chords none|1|2|3   chord accompaniment (default none)\n"
    "  -h, --help            show this help\n"
    "  --version             show the version\n";

[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "velmora-render: %s\n", message.c_str());
  std::fprintf(stderr, "Try 'velmora-render --help' for more information.\n");
  std::exit(2);
}

long ParseInt(const char* option, const char* text, long lo, long hi) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno || end == text || *end || v < lo || v > hi)
    UsageError(std::string("invalid value '") + text + "' for --" + option + " (expected " +
               std::to_string(lo) + ".." + std::to_string(hi) + ")");
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  enum { kNotes = 256, kTail, kRate, kBits, kChannels, kTempo, kVolume, kStaccato, kIntensity,
         kDelay, kChords, kVersion };
  static const option kOptions[] = {
      {"notes", required_argument, nullptr, kNotes},     {"output", required_argument, nullptr, 'o'},
      {"tail", required_argument, nullptr, kTail},       {"rate", required_argument, nullptr, kRate},
      {"bits", required_argument, nullptr, kBits},       {"channels", required_argument, nullptr, kChannels},
      {"tempo", required_argument, nullptr, kTempo},     {"volume", required_argument, nullptr, kVolume},
      {"staccato", required_argument, nullptr, kStaccato},
      {"intensity", required_argument, nullptr, kIntensity},
      {"delay", required_argument, nullptr, kDelay},     {"chords", required_argument, nullptr, kChords},
      {"help", no_argument, nullptr, 'h'},               {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0}};

  const char* notes = nullptr;
  std::string output;
  double tailSeconds = 2.0;
  long rate = 11025, bits = 16, channels = 2;
  long tempo = 50, volume = 65, staccato = 50, intensity = 35, delay = -1;
  int chords = 0;

  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":o:h", kOptions, nullptr)) != -1) {
    switch (c) {
      case kNotes: notes = optarg; break;
      case 'o': output = optarg; break;
      case kTail: {
        char* end = nullptr;
        tailSeconds = std::strtod(optarg, &end);
        if (end == optarg || *end || !(tailSeconds >= 0 && tailSeconds <= 3600))
          UsageError(std::string("invalid value '") + optarg + "' for --tail (expected 0..3600 seconds)");
        break;
      }
      case kRate:
        rate = ParseInt("rate", optarg, 0, 1000000);
        if (rate != 8000 && rate != 11025 && rate != 22050 && rate != 44100)
          UsageError(std::string("invalid value '") + optarg + "' for --rate (expected 8000, 11025, 22050 or 44100)");
        break;
      case kBits:
        bits = ParseInt("bits", optarg, 8, 16);
        if (bits != 8 && bits != 16) UsageError("invalid value for --bits (expected 8 or 16)");
        break;
      case kChannels: channels = ParseInt("channels", optarg, 1, 2); break;
      case kTempo: tempo = ParseInt("tempo", optarg, 0, 100); break;
      case kVolume: volume = ParseInt("volume", optarg, 0, 100); break;
      case kStaccato: staccato = ParseInt("staccato", optarg, 0, 100); break;
      case kIntensity: intensity = ParseInt("intensity", optarg, 0, 100); break;
      case kDelay: delay = ParseInt("delay", optarg, 0, 100); break;
      case kChords:
        if (!std::strcmp(optarg, "none")) chords = 0;
        else if (!std::strcmp(optarg, "1") || !std::strcmp(optarg, "2") || !std::strcmp(optarg, "3")) chords = optarg[0] - '0';
        else UsageError(std::string("invalid value '") + optarg + "' for --chords (expected none, 1, 2 or 3)");
        break;
      case 'h': std::fputs(kUsage, stdout); return 0;
      case kVersion: std::printf("velmora-render %s\n", VELMORA_VERSION); return 0;
      case ':': UsageError(std::string("option '") + argv[optind - 1] + "' needs a value");
      default: UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (optind < argc) UsageError(std::string("unexpected argument '") + argv[optind] + "'");
  if (!notes) UsageError("--notes is required");
  if (output.empty()) UsageError("-o OUT.wav is required");

  int rateIndex = 1;
  for (int i = 0; i < 4; ++i)
    if (velmora::SampleRates[i] == rate) rateIndex = i;
  const int sampleType = channels == 2 ? (bits == 16 ? 0 : 1) : (bits == 16 ? 2 : 3);

  // Written beside the target and renamed into place, so a failed render leaves no half file.
  const std::string partial = output + ".part";
  if (!velmora::BeginOfflineRender(velmora::MakeWavFileWaveOut(partial), rateIndex, sampleType)) {
    std::fprintf(stderr, "velmora-render: cannot write '%s': %s\n", output.c_str(), std::strerror(errno));
    return 1;
  }
  const int span = velmora::g_Audio.EchoSpan;
  velmora::ResetPlayerSettings(span);
  auto& s = velmora::g_Settings;
  s.m_nTempo = static_cast<int32_t>(tempo);
  s.m_nVolume = static_cast<int32_t>(volume);
  s.m_nStaccato = static_cast<int32_t>(staccato);
  s.m_nIntensity = static_cast<int32_t>(intensity);
  if (delay >= 0) s.m_nDelay = velmora::SnapDelay(static_cast<int32_t>(delay), span);
  s.m_bChords1 = chords == 1;
  s.m_bChords2 = chords == 2;
  s.m_bChords3 = chords == 3;

  velmora::ResetMusicState();
  velmora::PlayNoteString(notes);
  velmora::FinishOfflineRender(tailSeconds * 1000.0);
  velmora::EndOfflineRender();
  const velmora::WaveOutStats stats = velmora::g_Audio.device->Stats();
  if (stats.writeErrors || std::rename(partial.c_str(), output.c_str()) != 0) {
    std::fprintf(stderr, "velmora-render: cannot write '%s': %s\n", output.c_str(),
                 stats.writeErrors ? "write failed" : std::strerror(errno));
    std::remove(partial.c_str());
    return 1;
  }
  return 0;
}
