// Prints the processor use of the real-time engine, in percent of one core, over a stretch idle
// (output thread running, no song) and a stretch playing a melody on a song thread of its own:
// on the null device, and on ALSA into a PulseAudio server of its own (null sink) when one can
// be started. Goals: under 1 % idle, under 3 % playing.
//   bench_engine_cpu [--seconds N] [--only null|alsa]
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "engine/audio_output.h"
#include "engine/offline.h"
#include "engine/play_state.h"
#include "engine/sequencer.h"
#include "platform/timing.h"
#include "platform/wave_out.h"
#include "tests/platform/sound_server.h"

namespace {
using namespace velmora;

double CpuMs() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

struct Figure {
  double wallMs, cpuMs;
  double percent() const { return 100.0 * cpuMs / wallMs; }
};

Figure Measure(double seconds) {
  const double w0 = MonotonicMs(), c0 = CpuMs();
  SleepMs(static_cast<int64_t>(seconds * 1000));
  return {MonotonicMs() - w0, CpuMs() - c0};
}

const char kMelody[] =
    "i3CDEFGAB4C3BAGFEDCq3EGi4C3Gq3EC i3FAi4C3Aq3FA GBi4D3Bq3GB h3C i3!C!E!Gq4C R3GECh3C";

void Run(const char* label, std::unique_ptr<WaveOut> device, double seconds) {
  ResetEngine();
  SetWaveDevice(std::move(device));
  OpenAudio();
  ResetPlayerSettings(g_Audio.EchoSpan);
  ResetMusicState();
  std::printf("%s: %s, %d Hz %d-bit %s\n", label, g_Audio.DeviceOpen ? "device open" : "NO DEVICE (null stand-in)",
              g_Audio.Rate, g_Audio.format.bitsPerSample, g_Audio.format.channels == 2 ? "stereo" : "mono");
  StartOutputThread();
  SleepMs(500);
  const Figure idle = Measure(seconds);

  FlagSet(SongStarted);
  std::atomic<int> passes{0};
  std::thread song([&passes] {
    while (!FlagReset(SongStopRequest)) {
      PlayNoteString(kMelody);
      passes++;
    }
  });
  SleepMs(200);
  const Figure playing = Measure(seconds);
  FlagSet(SongStopRequest);
  while (FlagTest(SongStopRequest)) PollPause();
  song.join();
  FlagSet(OutputQuit);
  CloseAudio();
  const WaveOutStats stats = g_Audio.device->Stats();
  std::printf("  idle    %5.2f %% of one core (%.0f ms CPU in %.0f ms)   goal < 1 %%\n", idle.percent(), idle.cpuMs,
              idle.wallMs);
  std::printf("  playing %5.2f %% of one core (%.0f ms CPU in %.0f ms)   goal < 3 %%\n", playing.percent(),
              playing.cpuMs, playing.wallMs);
  std::printf("  %d passes over the melody; %llu blocks, %llu underruns, %llu write errors\n", passes.load(),
              static_cast<unsigned long long>(stats.blocksWritten), static_cast<unsigned long long>(stats.underruns),
              static_cast<unsigned long long>(stats.writeErrors));
  ResetEngine();
}

// The device alone, fed silence as the engine feeds it (two blocks of 1024 frames at 11025 Hz
// queued), waiting in steps of at most maxMs: what the engine's wait loop costs by itself.
void DeviceLoop(const char* label, std::unique_ptr<WaveOut> device, int maxMs, double seconds) {
  if (!device->Open(MakePcmFormat(11025, 2, 16))) {
    std::printf("  %s: cannot open\n", label);
    return;
  }
  static uint8_t silence[2][4096];
  WaveHeader headers[2];
  for (int i = 0; i < 2; ++i) {
    headers[i].data = silence[i];
    headers[i].bufferLength = sizeof silence[i];
  }
  const double w0 = MonotonicMs(), c0 = CpuMs();
  long wakes = 0;
  for (int n = 0; MonotonicMs() - w0 < seconds * 1000; ++n) {
    WaveHeader& h = headers[n % 2];
    while (!(h.flags.load() & WHDR_DONE)) {
      device->Wait(maxMs);
      ++wakes;
    }
    h.flags = 0;
    device->Write(h);
  }
  const Figure f{MonotonicMs() - w0, CpuMs() - c0};
  device->Close();
  std::printf("  %-6s Wait(%2d): %5.2f %% of one core, %.0f waits per second\n", label, maxMs, f.percent(),
              wakes * 1000.0 / f.wallMs);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only = argv[++i];
    else {
      std::fprintf(stderr, "usage: bench_engine_cpu [--seconds N] [--only null|alsa]\n");
      return 2;
    }
  }
  if (seconds <= 0) seconds = 10;
  if (only.empty() || only == "null") {
    Run("null device", MakeNullWaveOut(), seconds);
    std::printf("device wait loop alone:\n");
    DeviceLoop("null", MakeNullWaveOut(), 1, seconds / 2);
    DeviceLoop("null", MakeNullWaveOut(), 50, seconds / 2);
  }
  if (only.empty() || only == "alsa") {
    test::PulseServer server;
    const std::string error = server.Start();
    if (!error.empty()) {
      std::printf("ALSA into PulseAudio: not measured, the server did not start: %s\n", error.c_str());
      return only == "alsa" ? 1 : 0;
    }
    test::Recorder recorder;  // keeps the null sink's latency low, as a listener would
    recorder.Start(server.dir());
    SleepMs(2000);
    Run("ALSA \"default\" into PulseAudio (null sink)", MakeAlsaWaveOut(), seconds);
    std::printf("device wait loop alone:\n");
    DeviceLoop("alsa", MakeAlsaWaveOut(), 1, seconds / 2);
    DeviceLoop("alsa", MakeAlsaWaveOut(), 50, seconds / 2);
  }
  return 0;
}
