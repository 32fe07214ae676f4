// Prints the player's resident memory while it loops a song for an hour, sped up: the player as
// its program runs it (CVelmoraApp, `velmora SONG --device discard`, whose device drops every
// block at once, so the song thread never waits), in this process on Qt's offscreen platform,
// sampled from /proc/self/status. An hour is counted in passes over the song, each as long as
// velmora-render makes one pass of it. Goal: flat.
// With --text-heavy the song is one of our own whose pass prints 200 kB of text before a few
// notes, so that the pane reaches its bound within a minute and stays there.
//   bench_loop_memory [--hours H] [--song FILE | --text-heavy] [--wall-limit SECONDS]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "engine/audio_output.h"
#include "platform/timing.h"
#include "tests/helpers/offscreen_screen.h"
#include "tests/platform/sound_server.h"
#include "velmora/velmora.h"
#include "velmora/velmoradlg.h"

CVelmoraApp theApp;

namespace {

// Passes over the song, counted at their title lines on the way to the window's pane.
class PassCounter final : public velmora::OutputTextSink {
 public:
  explicit PassCounter(velmora::OutputTextSink* to) : to_(to) {}
  void Append(std::string_view text) override {
    if (text.rfind("      << ", 0) == 0) passes++;
    to_->Append(text);
  }
  void PostRefresh() override { to_->PostRefresh(); }
  std::atomic<long> passes{0};  // song thread writes, the monitor reads

 private:
  velmora::OutputTextSink* to_;
};

// Seconds of song in one pass, from the size of velmora-render's WAV file of it (no tail).
double PassSeconds(const std::string& song) {
  char dir[] = "/tmp/velmora-loop-XXXXXX";
  if (!mkdtemp(dir)) return -1;
  const std::string wav = std::string(dir) + "/pass.wav";
  const int rc = velmora::test::Run({VELMORA_BINARY_DIR "/tools/velmora-render", song, "-o", wav, "--tail", "0",
                                     "--rate", "11025", "--bits", "16", "--channels", "2"},
                                    std::string(dir) + "/render.log", 120000);
  const double bytes = static_cast<double>(velmora::test::ReadText(wav).size());
  std::remove(wav.c_str());
  std::remove((std::string(dir) + "/render.log").c_str());
  rmdir(dir);
  return rc == 0 && bytes > 44 ? (bytes - 44) / (11025.0 * 4) : -1;
}

// A song of 200 kB of text lines and eight quarter notes, in a file of its own.
std::string TextHeavySong() {
  static char dir[] = "/tmp/velmora-loop-XXXXXX";
  if (!mkdtemp(dir)) return "";
  const std::string path = std::string(dir) + "/heavy.CPP";
  std::ofstream f(path, std::ios::binary);
  const std::string line(79, 'x');
  for (int n = 0; n < 200 * 1024; n += 80) f << "\"" << line << "\\n\";\n";
  f << "Play(\"q3CDEFGAB4C\");\n";
  return path;
}

double ResidentMb() {
  std::stringstream status(velmora::test::ReadText("/proc/self/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  double hours = 1, wallLimit = 900;
  std::string song = VELMORA_SOURCE_DIR "/songs/Twinkle.CPZ";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--hours") && i + 1 < argc) hours = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--song") && i + 1 < argc) song = argv[++i];
    else if (!std::strcmp(argv[i], "--wall-limit") && i + 1 < argc) wallLimit = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--text-heavy")) song = TextHeavySong();
    else {
      std::fprintf(stderr, "usage: bench_loop_memory [--hours H] [--song FILE | --text-heavy] [--wall-limit SECONDS]\n");
      return 2;
    }
  }
  if (hours <= 0) hours = 1;
  const double passSeconds = PassSeconds(song);
  if (passSeconds <= 0) {
    std::printf("not measured: velmora-render could not render %s\n", song.c_str());
    return 1;
  }
  const long passesGoal = static_cast<long>(hours * 3600 / passSeconds + 0.999);
  std::printf("%s: %.1f s a pass, %ld passes for %.2f h\n", song.c_str(), passSeconds, passesGoal, hours);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  velmora::test::UseOffscreenScreen(1280, 1024);
  std::atomic<bool> done{false};
  static PassCounter* counter = nullptr;
  double firstMb = -1, peakMb = 0, lastMb = 0, wallMs = 0;
  long passes = 0;
  std::thread monitor([&] {
    while (!g_pMainDlg && !done) velmora::SleepMs(1);
    // The start-up routine installs the dialog as the text's way just after it sets g_pMainDlg.
    velmora::SleepMs(50);
    if (done) return;
    counter = new PassCounter(g_pMainDlg);
    velmora::SetOutputTextSink(counter);
    const double t0 = velmora::MonotonicMs();
    long nextReport = 0;
    std::printf("%8s %8s %8s %12s %12s\n", "passes", "song h", "wall s", "resident MB", "pane bytes");
    while (!done) {
      velmora::SleepMs(100);
      passes = counter->passes.load();
      wallMs = velmora::MonotonicMs() - t0;
      lastMb = ResidentMb();
      peakMb = std::max(peakMb, lastMb);
      const bool end = passes >= passesGoal || wallMs >= wallLimit * 1000;
      if (passes >= nextReport || end) {
        const size_t text = g_pMainDlg ? g_pMainDlg->TextSnapshot().size() : 0;
        std::printf("%8ld %8.2f %8.1f %12.1f %12zu\n", passes, passes * passSeconds / 3600, wallMs / 1000, lastMb, text);
        std::fflush(stdout);
        // The first figure once a tenth of the passes are done.
        if (firstMb < 0 && passes >= passesGoal / 10) firstMb = lastMb;
        nextReport += std::max(1L, passesGoal / 10);
      }
      if (end) {
        if (g_pMainDlg) g_pMainDlg->PostMessage(WM_CLOSE);
        break;
      }
    }
  });
  std::string a0 = "velmora", a2 = "--device", a3 = "discard";
  char* args[] = {a0.data(), song.data(), a2.data(), a3.data(), nullptr};
  const int rc = AfxWinMain(4, args);
  done = true;
  monitor.join();
  std::printf("%ld passes (%.2f h of song) in %.0f s; resident %.1f MB after a tenth, %.1f MB at the end, peak %.1f MB"
              "   goal: flat\n",
              passes, passes * passSeconds / 3600, wallMs / 1000, firstMb, lastMb, peakMb);
  return rc;
}
