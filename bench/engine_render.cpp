// Prints figures for the engine's rendering speed and for the cost of one output pass.
//   (a) a 240-note, 60-second melody rendered offline, in sample frames per CPU second, beside
//       sox synthesizing the same notes (triangle tones with the same sounding and silent times);
//   (b) one output pass (echo, clip, convert of a 1024-frame block at 11025 Hz) against the
//       block's 92.9 ms.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/audio_output.h"
#include "engine/note_reader.h"
#include "engine/offline.h"
#include "engine/play_state.h"
#include "engine/sequencer.h"

extern char** environ;

namespace {
using namespace velmora;


double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

const char* kScale[] = {"C", "D", "E", "F", "G", "A", "B", "4C", "3B", "A", "G", "F", "E", "D"};

// 240 quarter notes; at tempo 80 a quarter lasts 250 ms, so the melody lasts 60 s.
std::string Melody() {
  std::string s = "q3";
  for (int i = 0; i < 240; ++i) s += kScale[i % 14];
  return s;
}

double SoxCpuSeconds(const std::string& notes, bool* ran) {
  std::vector<std::string> args = {"sox", "-n", "-r", "11025", "-c", "2", "-b", "16", "/tmp/velmora-bench-sox.wav"};
  MusicState m;
  NoteReader reader(notes.c_str());
  Note n;
  bool first = true;
  while (reader.Next(m, &n)) {
    if (!first) args.push_back(":");
    first = false;
    char hz[32];
    std::snprintf(hz, sizeof hz, "%.6f", n.frequency);
    for (const char* a : {"synth", "0.225", "triangle"}) args.push_back(a);
    args.push_back(hz);
    for (const char* a : {"pad", "0", "0.025"}) args.push_back(a);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0) {
    *ran = false;
    return 0;
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  *ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  unlink("/tmp/velmora-bench-sox.wav");
  return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}
}  // namespace

int main() {
  const std::string notes = Melody();

  // (a) our render, best of three
  double best = 1e9;
  uint64_t frames = 0;
  for (int run = 0; run < 3; ++run) {
    BeginOfflineRender(MakeDiscardWaveOut(), 1, 0);
    ResetPlayerSettings(g_Audio.EchoSpan);
    g_Settings.m_nTempo = 80;
    const double t0 = CpuSeconds();
    PlayNoteString(notes.c_str());
    FinishOfflineRender(0);
    const double t = CpuSeconds() - t0;
    EndOfflineRender();
    frames = g_Audio.device->Stats().framesWritten;
    if (t < best) best = t;
  }
  std::printf("render: 240 notes, %.1f s of sound at 11025 Hz stereo 16-bit\n", frames / 11025.0);
  std::printf("  velmora engine: %.3f CPU s, %.0f frames per CPU second (%.0fx real time)\n", best, frames / best,
              frames / 11025.0 / best);
  bool ran = false;
  double soxBest = 1e9;
  for (int run = 0; run < 3; ++run) {
    const double t = SoxCpuSeconds(notes, &ran);
    if (!ran) break;
    if (t < soxBest) soxBest = t;
  }
  if (ran)
    std::printf("  sox synth:       %.3f CPU s, %.0f frames per CPU second (%.0fx real time)\n", soxBest,
                60 * 11025 / soxBest, 60 / soxBest);
  else
    std::printf("  sox synth:       not run (sox not found)\n");

  // (b) one output pass
  BeginOfflineRender(MakeDiscardWaveOut(), 1, 0);
  ResetPlayerSettings(g_Audio.EchoSpan);
  const int passes = 20000;
  const double t0 = CpuSeconds();
  for (int i = 0; i < passes; ++i) OutputPass();
  const double perPass = (CpuSeconds() - t0) / passes;
  EndOfflineRender();
  std::printf("output pass (echo, clip, convert, 1024 frames): %.2f us, %.4f%% of the %.1f ms block\n", perPass * 1e6,
              perPass * 1000 / 92.87981859410431 * 100, 92.87981859410431);
  return 0;
}
