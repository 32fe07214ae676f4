// Prints the processor use of the two programs on an X server of our own (Xvfb), in percent of
// one core, from /proc/PID/stat (user + system time) over a stretch of wall time:
//   velmora idle (window shown, no song; goal under 1 %), velmora playing a song with lyrics
//   (goal under 3 %), tanrik waiting for presses of "Rand" (goal under 0.5 %).
// The player's sound goes to a PulseAudio server of our own (null sink). The X server's own use
// over the same stretch is printed beside each figure.
//   bench_window_cpu [--seconds N]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "platform/timing.h"
#include "tests/e2e/desktop.h"

namespace {
using namespace velmora;

// User + system time of a process so far, in ms; -1 when it is gone.
double ProcessCpuMs(pid_t pid) {
  const std::string stat = test::ReadText("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return -1;
  std::stringstream fields(stat.substr(paren + 2));
  std::string f;
  long long utime = 0, stime = 0;
  for (int i = 0; fields >> f; ++i) {
    if (i == 11) utime = std::atoll(f.c_str());
    if (i == 12) {
      stime = std::atoll(f.c_str());
      break;
    }
  }
  return (utime + stime) * 1000.0 / sysconf(_SC_CLK_TCK);
}

struct Figure {
  double percent, xPercent;
};

Figure Measure(pid_t pid, pid_t xserver, double seconds) {
  const double w0 = MonotonicMs(), c0 = ProcessCpuMs(pid), x0 = ProcessCpuMs(xserver);
  SleepMs(static_cast<int64_t>(seconds * 1000));
  const double wall = MonotonicMs() - w0;
  return {100.0 * (ProcessCpuMs(pid) - c0) / wall, 100.0 * (ProcessCpuMs(xserver) - x0) / wall};
}

void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  if (test::WaitChild(pid, 5000) < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 20;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atof(argv[++i]);
    else {
      std::fprintf(stderr, "usage: bench_window_cpu [--seconds N]\n");
      return 2;
    }
  }
  if (seconds <= 0) seconds = 20;
  const std::string player = VELMORA_BINARY_DIR "/velmora/velmora";
  const std::string generator = VELMORA_BINARY_DIR "/tanrik/tanrik";
  const std::string song = VELMORA_SOURCE_DIR "/songs/Twinkle.CPZ";
  test::PulseServer sound;
  test::XServer server;
  test::SessionBus bus;  // as on a desktop
  if (const std::string error = test::StartSoundAndDisplay(sound, server, &bus); !error.empty()) {
    std::printf("not measured: %s\n", error.c_str());
    return 1;
  }
  test::Desktop desk(sound.dir());
  const char* const line = "  %-34s %5.2f %% of one core   goal < %s %%   (Xvfb %.2f %%)\n";

  const pid_t p = test::Spawn({player}, sound.dir() + "/velmora.out", sound.dir() + "/velmora.err");
  const std::string window = desk.WaitWindow(p, "^Velmora$");
  if (window.empty()) {
    std::printf("velmora: no window within 15 s\n");
  } else {
    SleepMs(2000);
    const Figure idle = Measure(p, server.pid(), seconds);
    std::printf(line, "velmora idle", idle.percent, "1", idle.xPercent);
    // Play, as a user does: the button (54 by 14 dialog units at 372, 16 of 433 by 302), the
    // song's path typed into the file dialog, Enter.
    const test::Geometry g = desk.WindowGeometry(window);
    desk.Click(window, static_cast<int>(399.0 / 433 * g.width), static_cast<int>(23.0 / 302 * g.height));
    desk.WaitFocusOff(window);
    SleepMs(300);
    desk.Type(song);
    desk.Keys({"Return"});
    SleepMs(2000);
    const Figure playing = Measure(p, server.pid(), seconds);
    std::printf(line, "velmora playing Twinkle (lyrics)", playing.percent, "3", playing.xPercent);
  }
  Stop(p);

  // The window's own share: the player with no sound device to feed through the server.
  const pid_t n = test::Spawn({player, "--device", "null"}, sound.dir() + "/velmora.out", sound.dir() + "/velmora.err");
  if (!desk.WaitWindow(n, "^Velmora$").empty()) {
    SleepMs(2000);
    const Figure idle = Measure(n, server.pid(), seconds);
    std::printf(line, "velmora --device null idle", idle.percent, "1", idle.xPercent);
  }
  Stop(n);

  const pid_t t = test::Spawn({generator}, sound.dir() + "/tanrik.out", sound.dir() + "/tanrik.err");
  if (desk.WaitWindow(t, "^Tanrik$").empty()) {
    std::printf("tanrik: no window within 15 s\n");
  } else {
    SleepMs(2000);
    const Figure waiting = Measure(t, server.pid(), seconds);
    std::printf(line, "tanrik waiting for presses", waiting.percent, "0.5", waiting.xPercent);
  }
  Stop(t);
  return 0;
}
