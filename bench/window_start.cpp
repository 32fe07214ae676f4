// Prints the time from starting a program to its first window being mapped on an X server of
// our own (Xvfb), for `velmora` beside an empty Qt dialog started the same way, alternating, with
// the player's sound going to a PulseAudio server of our own (null sink) and a session bus of our
// own, as on a desktop.
// Goal: the player's median at most 1.3 times the empty dialog's. The player without a sound
// device to open (--device null) is shown beside them, to tell the device's share, and again
// with no session bus either: Qt's accessibility bridge then stays idle, which tells the share
// of its first connection (made while the first button is built).
//   bench_window_start [--runs N]
#include <X11/Xlib.h>
#include <sys/select.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/timing.h"
#include "tests/e2e/desktop.h"

namespace {
using namespace velmora;

// Milliseconds from the start of argv to the first top-level window mapped; -1 on a timeout.
double StartToMapped(Display* x, const std::vector<std::string>& argv, const std::string& dir) {
  while (XPending(x)) {
    XEvent e;
    XNextEvent(x, &e);
  }
  const double t0 = MonotonicMs();
  const pid_t pid = test::Spawn(argv, dir + "/peer.out", dir + "/peer.err");
  double shown = -1;
  const int fd = ConnectionNumber(x);
  while (shown < 0 && MonotonicMs() - t0 < 15000) {
    while (XPending(x)) {
      XEvent e;
      XNextEvent(x, &e);
      if (e.type == MapNotify && !e.xmap.override_redirect && shown < 0) shown = MonotonicMs() - t0;
    }
    if (shown >= 0) break;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{0, 20000};
    select(fd + 1, &set, nullptr, nullptr, &tv);
  }
  kill(pid, SIGTERM);
  if (test::WaitChild(pid, 5000) < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return shown;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // A round takes about a fifth of a second, and single starts vary by a third on a busy machine;
  // with a hundred rounds, the ratio moves by about 0.05 between runs instead of 0.2.
  int runs = 101;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else {
      std::fprintf(stderr, "usage: bench_window_start [--runs N]\n");
      return 2;
    }
  }
  const std::string player = VELMORA_BINARY_DIR "/velmora/velmora";
  const std::string empty = VELMORA_BINARY_DIR "/bench/bench_empty_dialog";
  test::PulseServer sound;
  test::XServer server;
  // The programs start as on a desktop, whose session always has a bus; without one the
  // toolkit's own search for a bus (and for a program to start one) would be measured instead.
  test::SessionBus bus;
  if (const std::string error = test::StartSoundAndDisplay(sound, server, &bus); !error.empty()) {
    std::printf("not measured: %s\n", error.c_str());
    return 1;
  }
  Display* x = XOpenDisplay(nullptr);
  if (!x) {
    std::printf("not measured: cannot connect to %s\n", server.display().c_str());
    return 1;
  }
  XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
  XFlush(x);
  // One start of each first, so that both find the libraries and fonts in the page cache.
  StartToMapped(x, {empty}, sound.dir());
  StartToMapped(x, {player}, sound.dir());
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string session_bus = address ? address : "";
  std::vector<double> e, p, q, r;
  for (int i = 0; i < runs; ++i) {
    e.push_back(StartToMapped(x, {empty}, sound.dir()));
    p.push_back(StartToMapped(x, {player}, sound.dir()));
    q.push_back(StartToMapped(x, {player, "--device", "null"}, sound.dir()));
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    r.push_back(StartToMapped(x, {player, "--device", "null"}, sound.dir()));
    if (address) setenv("DBUS_SESSION_BUS_ADDRESS", session_bus.c_str(), 1);
    else unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  XCloseDisplay(x);
  const auto lost = [](const std::vector<double>& v) { return std::count(v.begin(), v.end(), -1.0); };
  const double me = Median(e), mp = Median(p), mq = Median(q), mr = Median(r);
  std::printf("start-up to window mapped, median of %d (min .. max):\n", runs);
  std::printf("  empty Qt dialog  %6.1f ms  (%.1f .. %.1f)%s\n", me, *std::min_element(e.begin(), e.end()),
              *std::max_element(e.begin(), e.end()), lost(e) ? "  SOME RUNS SHOWED NO WINDOW" : "");
  std::printf("  velmora          %6.1f ms  (%.1f .. %.1f)%s\n", mp, *std::min_element(p.begin(), p.end()),
              *std::max_element(p.begin(), p.end()), lost(p) ? "  SOME RUNS SHOWED NO WINDOW" : "");
  std::printf("  ratio            %6.2f x   goal <= 1.3 x\n", mp / me);
  // Each round starts the peer and the player back to back, so a round's own ratio is spared the
  // machine's slower and faster spells that move both medians.
  std::vector<double> paired;
  for (size_t i = 0; i < e.size(); ++i)
    if (e[i] > 0 && p[i] > 0) paired.push_back(p[i] / e[i]);
  std::sort(paired.begin(), paired.end());
  const auto at = [&](double q) { return paired.empty() ? -1 : paired[static_cast<size_t>(q * (paired.size() - 1) + 0.5)]; };
  std::printf("  ratio, median of the rounds' own ratios: %.2f x  (middle half %.2f .. %.2f)\n", Median(paired), at(0.25),
              at(0.75));
  std::printf("  velmora --device null (no sound server to reach): %.1f ms, %.2f x\n", mq, mq / me);
  std::printf("  velmora --device null, no session bus (accessibility bridge idle): %.1f ms, %.2f x\n", mr,
              mr / me);
  return 0;
}
