// velmora-play: plays a note string in real time through the player's engine and the sound device.
#include <getopt.h>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "engine/audio_output.h"
#include "engine/play_state.h"
#include "tools/engine_options.h"
#include "engine/sequencer.h"
#include "platform/timing.h"
#include "velmora_version.h"

namespace {

const char kUsage[] =
    "Usage: velmora-play --notes STRING [options]\n"
    "Plays a note string through the player's synthesizer on the sound device, in real time.\n"
    "\n"
    "  --notes STRING        the melody, in the note-string language\n"
    "  --repeat N            play it N times (default 1)\n"
    "  --device NAME         ALSA PCM to play on (default: default)\n"
    "  --tail SECONDS        time left for the echo to ring out (default 1.5)\n"
    "  --tempo N --volume N --staccato N --intensity N --delay N   0..100, as the player's\n"
    "  --chords none|1|2|3   chord accompaniment\n"
    "  -h, --help            show this help\n"
    "  --version             show the version\n"
    "Ctrl+C (SIGINT), SIGTERM and SIGHUP stop the melody and close the device cleanly; the tool\n"
    "then ends by that signal. A sound server that does not answer within 3 s is a device that\n"
    "could not be opened; one that plays no block for 5 s is a device that failed.\n"
    "Exit status: 0 played, 1 the device could not be opened or failed, 2 bad usage; 130 Ctrl+C,\n"
    "143 SIGTERM, 129 SIGHUP.\n";

[[noreturn]] void UsageError(const std::string& message) { velmora::tools::UsageError("velmora-play", message); }

long ParseInt(const char* option, const char* text, long lo, long hi) {
  return velmora::tools::ParseIntOption("velmora-play", option, text, lo, hi);
}

// The signal that stopped the melody, 0 while none has.
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int sig) {
  if (!g_interrupted) g_interrupted = sig;
  velmora::FlagSet(velmora::SongStopRequest);  // a lock-free atomic, safe in a handler
}

void CatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    // A signal the parent has us ignore (nohup) stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

// Opening the device connects to the sound server, which may never answer (stopped, or stuck):
// past the wait the tool says so and ends, as for a device that cannot be opened.
constexpr int kOpenWaitMs = 3000;
std::atomic<bool> g_opened{false};  // set by the main thread once the open returned; read by the watch

void WatchTheOpen(const std::string& device) {
  std::thread([device] {
    for (int waited = 0; waited < kOpenWaitMs; waited += 50) {
      if (g_opened.load()) return;
      velmora::SleepMs(50);
    }
    if (g_opened.load()) return;
    std::fprintf(stderr, "velmora-play: cannot open the sound device '%s': no answer within %g s (is the sound "
                 "server stuck?)\n", device.c_str(), kOpenWaitMs / 1000.0);
    std::fflush(stderr);
    _exit(1);
  }).detach();
}

// A device that stops taking blocks (a sound server stopped or stuck) holds the song clock
// still, and everything here waits on that clock: past this long without a block played the
// device counts as failed. Main thread only.
constexpr double kStallMs = 5000;
double g_clockSeen = -1, g_clockSeenAtMs = 0;
bool g_stalled = false;

bool Stalled() {
  const double clock = velmora::g_Audio.SongClock.load(), now = velmora::MonotonicMs();
  if (clock != g_clockSeen) {
    g_clockSeen = clock;
    g_clockSeenAtMs = now;
  } else if (now - g_clockSeenAtMs > kStallMs) {
    g_stalled = true;
  }
  return g_stalled;
}

bool Playing() { return !g_interrupted && velmora::OutputDeviceFailure().empty() && !Stalled(); }

// The real-time pause, which also ends the song once the device has failed.
void PaceOrStop(int64_t lead) {
  if (!Playing()) velmora::FlagSet(velmora::SongStopRequest);
  velmora::SleepMs(lead - 64);
}

}  // namespace

int main(int argc, char** argv) {
  enum { kNotes = 256, kRepeat, kDevice, kTail, kVersion };
  const std::vector<option> kOptions = velmora::tools::WithEngineOptions({
      {"notes", required_argument, nullptr, kNotes},     {"repeat", required_argument, nullptr, kRepeat},
      {"device", required_argument, nullptr, kDevice},   {"tail", required_argument, nullptr, kTail},
      {"help", no_argument, nullptr, 'h'},               {"version", no_argument, nullptr, kVersion},
  });
  const char* notes = nullptr;
  std::string device = "default";
  long repeat = 1;
  double tail = 1.5;
  velmora::tools::EngineSettingsOptions settings;
  std::string settingError;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":h", kOptions.data(), nullptr)) != -1) {
    switch (c) {
      case kNotes: notes = optarg; break;
      case kRepeat: repeat = ParseInt("repeat", optarg, 1, 1000000); break;
      case kDevice: device = optarg; break;
      case kTail: tail = velmora::tools::ParseDecimalOption("velmora-play", "tail", optarg, 0, 60, "seconds"); break;
      case 'h': return velmora::tools::Answer("velmora-play", kUsage);
      case kVersion: return velmora::tools::Answer("velmora-play", "velmora-play " VELMORA_VERSION "\n");
      case ':': UsageError("option '" + velmora::tools::OptionInError(c, argv) + "' needs a value");
      default:
        if (!velmora::tools::ParseEngineOption(c, optarg, settings, &settingError))
          UsageError("unknown option '" + velmora::tools::OptionInError(c, argv) + "'");
        if (!settingError.empty()) UsageError(settingError);
    }
  }
  if (optind < argc) UsageError(std::string("unexpected argument '") + argv[optind] + "'");
  if (!notes) UsageError("--notes is required");

  using namespace velmora;
  SetWaveDevice(MakeAlsaWaveOut(device));
  WatchTheOpen(device);
  OpenAudio();
  g_opened.store(true);
  if (!g_Audio.DeviceOpen) {
    // Playing is all this tool does: without the device there is nothing to do.
    const std::string why = g_Audio.OpenFailure.empty() ? AlsaOpenFailure(device) : g_Audio.OpenFailure;
    std::fprintf(stderr, "velmora-play: cannot open the sound device '%s': %s\n", device.c_str(), why.c_str());
    CloseAudio();
    return 1;
  }
  std::fprintf(stderr, "velmora-play: playing on '%s' at %d Hz, %d-bit %s\n", device.c_str(), g_Audio.Rate,
               g_Audio.format.bitsPerSample, g_Audio.format.channels == 2 ? "stereo" : "mono");
  tools::ApplyEngineSettings(settings, g_Audio.EchoSpan);
  ResetMusicState();
  CatchStopSignals();
  StartOutputThread();
  // The first passes hand the device its queue at once; start the song after them, as the player
  // does, so that its first notes are not already behind the clock.
  while (Playing() && g_Audio.SongClock.load() < g_Audio.QueueDepth * g_Audio.BlockDuration) SleepMs(5);

  // This thread acts as the song thread.
  SetPaceHook(PaceOrStop);
  for (long i = 0; i < repeat && Playing(); ++i) PlayNoteString(notes);
  const double end = SongPosition + tail * 1000.0;
  while (Playing() && g_Audio.SongClock.load() < end) SleepMs(20);

  FlagSet(OutputQuit);
  CloseAudio();
  SetPaceHook(nullptr);
  const WaveOutStats stats = g_Audio.device->Stats();
  if (stats.underruns) std::fprintf(stderr, "velmora-play: %llu underruns recovered\n",
                                    static_cast<unsigned long long>(stats.underruns));
  std::string failure = OutputDeviceFailure();
  if (failure.empty() && g_stalled && !g_interrupted)
    failure = "no block was played for " + std::to_string(static_cast<int>(kStallMs / 1000)) +
              " s (is the sound server stuck?)";
  if (!failure.empty()) std::fprintf(stderr, "velmora-play: the sound device failed: %s\n", failure.c_str());
  if (const int sig = g_interrupted) {
    // The device is closed: end by the signal, as its sender expects.
    signal(sig, SIG_DFL);
    raise(sig);
    return 128 + sig;
  }
  return failure.empty() ? 0 : 1;
}
