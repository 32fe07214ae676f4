// End-to-end support: an X server of our own (Xvfb on a free display), the programs started on
// it, and the user's hands and eyes there: xdotool for the mouse and keys, xclip for the
// clipboard, imagemagick's import for screenshots. Builds on the sound-server support.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform/sound_server.h"

namespace velmora::test {

// True when `name` is an executable in PATH.
inline bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

// Runs argv and returns what it wrote to stdout ("" when it failed or timed out; rc gets its
// exit status, -1 on a timeout).
inline std::string Capture(const std::vector<std::string>& argv, const std::string& dir, int* rc = nullptr,
                           double timeoutMs = 10000) {
  const std::string out = dir + "/capture.out", err = dir + "/capture.err";
  const pid_t pid = Spawn(argv, out, err);
  int status = pid < 0 ? -1 : WaitChild(pid, timeoutMs);
  if (pid > 0 && status < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (rc) *rc = status;
  return status == 0 ? ReadText(out) : "";
}

// A server that announces itself with one line on its standard output (Xvfb its display number,
// dbus-daemon its address), started in dir: that line without its newline, or "" with *error
// saying what went wrong. *pid is the server's, or -1.
inline std::string StartAnnouncing(const std::vector<std::string>& argv, const std::string& dir, const std::string& what,
                                   pid_t* pid, std::string* error) {
  const std::string shown = dir + "/" + argv[0] + ".out", log = dir + "/" + argv[0] + ".log";
  *pid = Spawn(argv, shown, log);
  if (*pid < 0) {
    *error = "cannot fork for " + argv[0];
    return "";
  }
  for (int i = 0; i < 200; ++i) {
    const std::string text = ReadText(shown);
    if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1);
    if (waitpid(*pid, nullptr, WNOHANG) == *pid) {
      *pid = -1;
      *error = argv[0] + " ended at once: " + ReadText(log);
      return "";
    }
    SleepMs(50);
  }
  *error = argv[0] + " gave no " + what + " within 10 s";
  return "";
}

// Ends a server: SIGTERM, then SIGKILL when it is still there after 5 s.
inline void EndServer(pid_t* pid) {
  if (*pid <= 0) return;
  kill(*pid, SIGTERM);
  if (WaitChild(*pid, 5000) < 0) {
    kill(*pid, SIGKILL);
    waitpid(*pid, nullptr, 0);
  }
  *pid = -1;
}

// Xvfb on the first free display, found by the server itself (-displayfd). Start() points this
// process's DISPLAY at it, so the programs and tools started later draw there.
class XServer {
 public:
  ~XServer() { Stop(); }

  // "" on success, else what went wrong.
  std::string Start(const std::string& dir) {
    std::string error;
    const std::string number = StartAnnouncing(
        {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}, dir,
        "display number", &pid_, &error);
    if (number.empty()) return error;
    char name[32];
    std::snprintf(name, sizeof name, ":%d", std::atoi(number.c_str()));
    display_ = name;
    setenv("DISPLAY", display_.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    // The programs under test use the X11 platform plugin, whatever the caller set.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return "";
  }

  void Stop() { EndServer(&pid_); }

  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

 private:
  std::string display_;
  pid_t pid_ = -1;
};

// A private session bus, as every desktop session has one: the toolkit's accessibility bridge
// connects to it at start-up.
class SessionBus {
 public:
  ~SessionBus() { Stop(); }

  // "" on success, else what went wrong.
  std::string Start(const std::string& dir) {
    if (!HaveProgram("dbus-daemon")) return "dbus-daemon is not installed";
    std::string error;
    const std::string address =
        StartAnnouncing({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + dir + "/bus", "--print-address=1"},
                        dir, "address", &pid_, &error);
    if (address.empty()) return error;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return "";
  }

  void Stop() {
    if (pid_ <= 0) return;
    EndServer(&pid_);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

 private:
  pid_t pid_ = -1;
};

// The benchmarks' setting: a private sound server, then an X server whose programs use it, and
// with `bus` a session bus as well (without one, a note says so and the figures are taken anyway).
// Returns "" or why the sound or X server did not start.
inline std::string StartSoundAndDisplay(PulseServer& sound, XServer& server, SessionBus* bus = nullptr) {
  const std::string error = sound.Start();
  if (!error.empty()) return "the sound server did not start: " + error;
  if (bus)
    if (const std::string why = bus->Start(sound.dir()); !why.empty())
      std::printf("note: measured without a session bus (%s)\n", why.c_str());
  return server.Start(sound.dir());
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The user at the X server: every call runs a tool and waits for it.
class Desktop {
 public:
  explicit Desktop(std::string dir) : dir_(std::move(dir)) {}

  bool Xdo(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, dir_ + "/xdotool.log", 10000) == 0;
  }

  // Visible windows of process pid whose title matches the regular expression.
  std::vector<std::string> Windows(pid_t pid, const std::string& title) {
    std::vector<std::string> ids;
    std::stringstream lines(Capture({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name",
                                     title},
                                    dir_));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) ids.push_back(line);
    return ids;
  }

  // Waits up to timeoutMs for such a window; "" when none came.
  std::string WaitWindow(pid_t pid, const std::string& title, double timeoutMs = 15000) {
    const double end = MonotonicMs() + timeoutMs;
    do {
      const std::vector<std::string> ids = Windows(pid, title);
      if (!ids.empty()) return ids.front();
      SleepMs(100);
    } while (MonotonicMs() < end);
    return "";
  }

  // The window that has the keyboard focus.
  std::string Focus() {
    std::string id = Capture({"xdotool", "getwindowfocus"}, dir_);
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
  }

  // Waits until the focus is on a window other than `other`; returns it ("" on a timeout).
  std::string WaitFocusOff(const std::string& other, double timeoutMs = 10000) {
    const double end = MonotonicMs() + timeoutMs;
    do {
      const std::string id = Focus();
      if (!id.empty() && id != other) return id;
      SleepMs(100);
    } while (MonotonicMs() < end);
    return "";
  }

  Geometry WindowGeometry(const std::string& id) {
    Geometry g;
    std::stringstream lines(Capture({"xdotool", "getwindowgeometry", "--shell", id}, dir_));
    for (std::string line; std::getline(lines, line);) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      const int value = std::atoi(line.c_str() + eq + 1);
      if (key == "X") g.x = value;
      else if (key == "Y") g.y = value;
      else if (key == "WIDTH") g.width = value;
      else if (key == "HEIGHT") g.height = value;
    }
    return g;
  }

  // A left click at (x, y) of the window's client area.
  bool Click(const std::string& id, int x, int y, int button = 1) {
    return Xdo({"mousemove", "--window", id, std::to_string(x), std::to_string(y)}) &&
           Xdo({"click", std::to_string(button)});
  }

  // Keys (xdotool names) to the focused window, one after the other.
  bool Keys(const std::vector<std::string>& keys, int delayMs = 30) {
    std::vector<std::string> args = {"key", "--delay", std::to_string(delayMs)};
    args.insert(args.end(), keys.begin(), keys.end());
    return Xdo(args);
  }

  bool Type(const std::string& text) { return Xdo({"type", "--delay", "15", text}); }

  // The clipboard's text, as a program asking for UTF-8 text gets it.
  std::string Clipboard() {
    return Capture({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, dir_, nullptr, 5000);
  }

  // The whole screen as a PNG file.
  bool Screenshot(const std::string& path) {
    return Run({"import", "-window", "root", path}, dir_ + "/import.log", 20000) == 0;
  }

 private:
  std::string dir_;
};

// The text with CR LF, CR CR LF and a lone CR each turned into one LF, as a text pane shows it.
inline std::string OneBreakPerLine(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\r') {
      out += s[i];
      continue;
    }
    size_t j = i;
    while (j < s.size() && s[j] == '\r') ++j;
    if (j - i <= 2 && j < s.size() && s[j] == '\n') {
      out += '\n';
      i = j;
    } else {
      out += '\n';  // a lone CR (each CR of a longer run without LF is one break)
    }
  }
  return out;
}

// Root-mean-square of x over [a, b).
inline double Rms(const std::vector<double>& x, size_t a, size_t b) {
  double e = 0;
  b = std::min(b, x.size());
  if (b <= a) return 0;
  for (size_t i = a; i < b; ++i) e += x[i] * x[i];
  return std::sqrt(e / static_cast<double>(b - a));
}

}  // namespace velmora::test
