// Prints what one refresh of the player's text pane costs with 1 MB of text in it.
//   1. velmora itself on an X server of our own (Xvfb), started with a song whose pass first
//      prints 1 MB of text and then plays sixteenth notes with one lyric syllable each (16
//      refreshes a second), beside the same song without the 1 MB: the processor time per
//      refresh, from /proc/PID/stat over the same stretch of each.
//   2. Its peers in this process, a bare Qt text pane on the same X server holding 1 MB: adding
//      a syllable at the end, and replacing the whole text (what a refresh that rewrote the pane
//      would cost).
//   bench_pane_refresh [--seconds N]
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/timing.h"
#include "tests/e2e/desktop.h"

namespace {
using namespace velmora;

constexpr double kRefreshesPerSecond = 16;  // sixteenth notes at music_tempo 4: 62.5 ms each

double ProcessCpuMs(pid_t pid) {
  const std::string stat = test::ReadText("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return -1;
  std::stringstream fields(stat.substr(paren + 2));
  std::string f;
  long long ticks = 0;
  for (int i = 0; fields >> f && i <= 12; ++i)
    if (i == 11 || i == 12) ticks += std::atoll(f.c_str());
  return ticks * 1000.0 / sysconf(_SC_CLK_TCK);
}

// A song whose pass prints `bytes` of text in 80-column lines, then 640 sixteenth notes, each
// with a syllable.
void WriteSong(const std::string& path, size_t bytes) {
  std::ofstream f(path, std::ios::binary);
  const std::string line(79, 'x');
  for (size_t n = 0; n < bytes; n += 80) f << "\"" << line << "\\n\";\n";
  f << "music_tempo = 4;\n";
  for (int k = 0; k < 8; ++k) {
    f << "Play(\"s3";
    for (int i = 0; i < 80; ++i) f << "CDEFGAB"[i % 7];
    f << "\", \"";
    for (int i = 0; i < 80; ++i) f << "la \\0";
    f << "\");\n";
  }
}

// Processor use of velmora playing `song`, in ms per second of wall time.
double PlayerCpuMsPerSecond(test::Desktop& desk, const std::string& song, const std::string& dir, double seconds) {
  const pid_t p = test::Spawn({VELMORA_BINARY_DIR "/velmora/velmora", song}, dir + "/velmora.out", dir + "/velmora.err");
  double result = -1;
  if (!desk.WaitWindow(p, "^Velmora$").empty()) {
    SleepMs(2500);  // the 1 MB shown, the notes under way
    const double w0 = MonotonicMs(), c0 = ProcessCpuMs(p);
    SleepMs(static_cast<int64_t>(seconds * 1000));
    result = (ProcessCpuMs(p) - c0) / ((MonotonicMs() - w0) / 1000);
  }
  kill(p, SIGTERM);
  if (test::WaitChild(p, 5000) < 0) {
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atof(argv[++i]);
    else {
      std::fprintf(stderr, "usage: bench_pane_refresh [--seconds N]\n");
      return 2;
    }
  }
  if (seconds <= 0) seconds = 10;
  test::PulseServer sound;
  test::XServer server;
  test::SessionBus bus;  // as on a desktop
  if (const std::string error = test::StartSoundAndDisplay(sound, server, &bus); !error.empty()) {
    std::printf("not measured: %s\n", error.c_str());
    return 1;
  }
  test::Desktop desk(sound.dir());
  const std::string big = sound.dir() + "/big.CPP", small = sound.dir() + "/small.CPP";
  WriteSong(big, 1 << 20);
  WriteSong(small, 0);
  const double withText = PlayerCpuMsPerSecond(desk, big, sound.dir(), seconds);
  const double without = PlayerCpuMsPerSecond(desk, small, sound.dir(), seconds);
  std::printf("velmora, %g refreshes a second (one syllable each):\n", kRefreshesPerSecond);
  if (withText < 0 || without < 0) {
    std::printf("  not measured: no window\n");
  } else {
    std::printf("  pane empty at start   %6.2f ms CPU a second, %6.3f ms a refresh (with the engine's work)\n", without,
                without / kRefreshesPerSecond);
    std::printf("  pane holding 1 MB     %6.2f ms CPU a second, %6.3f ms a refresh (with the engine's work)\n", withText,
                withText / kRefreshesPerSecond);
    std::printf("  1 MB costs a refresh  %+6.3f ms more\n", (withText - without) / kRefreshesPerSecond);
  }

  // The peers: a bare pane of the toolkit on the same server.
  int qargc = 1;
  char name[] = "bench_pane_refresh";
  char* qargv[] = {name, nullptr};
  QApplication app(qargc, qargv);
  QPlainTextEdit pane;
  pane.resize(700, 580);
  pane.show();
  QString text;
  for (size_t n = 0; n < (1u << 20); n += 80) text += QString(79, QLatin1Char('x')) + QLatin1Char('\n');
  pane.setPlainText(text);
  app.processEvents();
  QElapsedTimer timer;
  constexpr int kAppends = 200, kReplaces = 5;
  timer.start();
  for (int i = 0; i < kAppends; ++i) {
    QTextCursor c(pane.document());
    c.movePosition(QTextCursor::End);
    c.insertText(QStringLiteral("la "));
    pane.verticalScrollBar()->setValue(pane.verticalScrollBar()->maximum());
    app.processEvents();
  }
  const double appendMs = timer.nsecsElapsed() / 1e6 / kAppends;
  timer.start();
  for (int i = 0; i < kReplaces; ++i) {
    text += QStringLiteral("la ");
    pane.setPlainText(text);
    pane.verticalScrollBar()->setValue(pane.verticalScrollBar()->maximum());
    app.processEvents();
  }
  const double replaceMs = timer.nsecsElapsed() / 1e6 / kReplaces;
  std::printf("bare Qt pane holding 1 MB (wall time, this process):\n");
  std::printf("  a syllable added at the end    %8.3f ms\n", appendMs);
  std::printf("  the whole text replaced        %8.3f ms\n", replaceMs);
  return 0;
}
