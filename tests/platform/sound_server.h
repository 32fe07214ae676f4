// Test and benchmark support: a private PulseAudio server with a null sink, started in a fresh
// runtime directory, a recorder of the sink's monitor, and the analysis of what it recorded.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/timing.h"

namespace velmora::test {

// A sound server that takes connections and never answers them, as a stuck one does; clients
// reach it through PULSE_SERVER=unix:path(). Closing it refuses the clients still waiting.
class SilentSoundServer {
 public:
  SilentSoundServer() {
    char tmpl[] = "/tmp/velmora-silent-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    path_ = dir_ + "/native";
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0) {
      if (fd_ >= 0) close(fd_);
      fd_ = -1;
    }
  }
  ~SilentSoundServer() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  SilentSoundServer(const SilentSoundServer&) = delete;
  SilentSoundServer& operator=(const SilentSoundServer&) = delete;
  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
  int fd_ = -1;
};

// Runs argv with stdin from /dev/null and stdout/stderr to files ("" keeps ours); returns the pid.
// The child gets SIGTERM when this process ends, however it ends, so no server outlives a test.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& out, const std::string& err) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // In the child only async-signal-safe calls until exec.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  const int in = open("/dev/null", O_RDONLY);
  if (in >= 0) dup2(in, 0);
  if (!out.empty()) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) dup2(fd, 1);
  }
  if (!err.empty()) {
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) dup2(fd, 2);
  }
  execvp(args[0], args.data());
  _exit(127);
}

// Waits for a child, at most timeoutMs; returns its exit status (128 + signal when killed), or -1
// when it has not ended.
inline int WaitChild(pid_t pid, double timeoutMs) {
  const double end = MonotonicMs() + timeoutMs;
  int status = 0;
  while (true) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0 || MonotonicMs() > end) return -1;
    SleepMs(10);
  }
}

inline int Run(const std::vector<std::string>& argv, const std::string& log, double timeoutMs = 10000) {
  const pid_t pid = Spawn(argv, log, log);
  if (pid < 0) return -1;
  const int rc = WaitChild(pid, timeoutMs);
  if (rc < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return rc;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A PulseAudio server of our own whose only sink is the null sink "ci_sink". Start() points this
// process's environment at it, so ALSA's "default" (through the pulse plugin, when the server
// runs at the time ALSA first reads its configuration) and the recorder reach it and no other.
class PulseServer {
 public:
  ~PulseServer() { Stop(); }

  // Returns "" on success, else what went wrong.
  std::string Start() {
    char tmpl[] = "/tmp/velmora-pulse-XXXXXX";
    if (!mkdtemp(tmpl)) return "cannot create a runtime directory";
    dir_ = tmpl;
    const std::string runtime = dir_ + "/pulse";
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
    setenv("HOME", dir_.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + runtime + "/native").c_str(), 1);
    setenv("PULSE_SINK", "ci_sink", 1);
    unsetenv("PULSE_COOKIE");
    return Launch();
  }

  // Starts the server again in the same place once it has ended (killed, as a desktop's server
  // may be), reached at the same address. Returns "" on success, else what went wrong.
  std::string Restart() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    return Launch();
  }

  void Stop() {
    if (dir_.empty()) return;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (WaitChild(pid_, 5000) < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
      pid_ = -1;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }

  const std::string& dir() const { return dir_; }
  pid_t pid() const { return pid_; }
  std::string Log() const { return dir_ + "/server.log"; }

 private:
  std::string Launch() {
    pid_ = Spawn({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                  "--load=module-null-sink sink_name=ci_sink rate=44100 channels=2",
                  "--load=module-native-protocol-unix"},
                 Log(), Log());
    if (pid_ < 0) return "cannot fork for pulseaudio";
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return "pulseaudio did not start (is the package pulseaudio installed?): " + ReadText(Log());
      }
      if (Run({"pactl", "info"}, dir_ + "/pactl.log", 5000) == 0) return "";
      SleepMs(50);
    }
    return "the server does not answer pactl (pulseaudio-utils installed?): " + ReadText(Log()) +
           ReadText(dir_ + "/pactl.log");
  }

  std::string dir_;
  pid_t pid_ = -1;
};

// Records the null sink's monitor as 44100 Hz 16-bit mono into a file while it runs.
class Recorder {
 public:
  static constexpr int kRate = 44100;

  ~Recorder() { Stop(); }

  bool Start(const std::string& dir) {
    path_ = dir + "/monitor.raw";
    pid_ = Spawn({"parec", "-d", "ci_sink.monitor", "--raw", "--format=s16le", "--rate=44100", "--channels=1",
                  "--latency-msec=20"},
                 path_, dir + "/parec.log");
    return pid_ > 0;
  }

  bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  // Frames recorded so far.
  size_t Frames() const {
    struct stat st {};
    return stat(path_.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) / 2 : 0;
  }

  // Samples from frame `from` on, scaled to -1..1.
  std::vector<double> Samples(size_t from) const {
    const std::string bytes = ReadText(path_);
    std::vector<double> out;
    for (size_t i = from * 2; i + 1 < bytes.size(); i += 2) {
      int16_t v;
      std::memcpy(&v, bytes.data() + i, 2);
      out.push_back(v / 32768.0);
    }
    return out;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (WaitChild(pid_, 3000) < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

 private:
  std::string path_;
  pid_t pid_ = -1;
};

// Power of one frequency over x[a, b), relative to the window's mean square (a pure tone at hz
// gives about 1).
inline double ToneShare(const std::vector<double>& x, size_t a, size_t b, double hz, int rate) {
  const double w = 2 * M_PI * hz / rate;
  double re = 0, im = 0, energy = 0;
  for (size_t i = a; i < b; ++i) {
    re += x[i] * std::cos(w * (i - a));
    im -= x[i] * std::sin(w * (i - a));
    energy += x[i] * x[i];
  }
  const double n = static_cast<double>(b - a);
  if (energy <= 0) return 0;
  const double amplitude = 2 * std::hypot(re, im) / n;
  return amplitude * amplitude / 2 / (energy / n);
}

struct ToneRun {
  int tone;          // index into the candidates
  double startMs, lengthMs;
};

// Splits a recording into runs of one dominant candidate tone: 30 ms windows every 10 ms, each
// classed as the candidate that carries most of its power (or as nothing when the window is
// quiet or no candidate dominates). Runs of a window or two, the blends at a change, are dropped,
// and what they separated is joined when it is the same tone.
inline std::vector<ToneRun> FindToneRuns(const std::vector<double>& x, const std::vector<double>& candidates,
                                         int rate = Recorder::kRate, double minRms = 0.01) {
  const size_t win = static_cast<size_t>(rate * 0.030), hop = static_cast<size_t>(rate * 0.010);
  const double hopMs = 10.0;
  std::vector<int> labels;
  for (size_t a = 0; a + win <= x.size(); a += hop) {
    double energy = 0;
    for (size_t i = a; i < a + win; ++i) energy += x[i] * x[i];
    int best = -1;
    double bestShare = 0.4;
    if (std::sqrt(energy / win) >= minRms) {
      for (size_t k = 0; k < candidates.size(); ++k) {
        const double s = ToneShare(x, a, a + win, candidates[k], rate);
        if (s > bestShare) {
          bestShare = s;
          best = static_cast<int>(k);
        }
      }
    }
    labels.push_back(best);
  }
  std::vector<ToneRun> runs;
  for (size_t i = 0; i < labels.size();) {
    size_t j = i;
    while (j < labels.size() && labels[j] == labels[i]) ++j;
    const int tone = labels[i];
    if (tone >= 0 && j - i >= 3) {
      const double start = i * hopMs, length = (j - i) * hopMs;
      if (!runs.empty() && runs.back().tone == tone && start - (runs.back().startMs + runs.back().lengthMs) <= 20.0)
        runs.back().lengthMs = start + length - runs.back().startMs;
      else
        runs.push_back({tone, start, length});
    }
    i = j;
  }
  return runs;
}

// Frequency from upward zero crossings over x[a, b), interpolated to the sub-sample.
inline double ZeroCrossingHz(const std::vector<double>& x, size_t a, size_t b, int rate = Recorder::kRate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = a + 1; i < b && i < x.size(); ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double t = (i - 1) + (-x[i - 1]) / (x[i] - x[i - 1]);
      if (first < 0) first = t;
      else ++crossings;
      last = t;
    }
  }
  return crossings ? crossings * rate / (last - first) : 0;
}

}  // namespace velmora::test
