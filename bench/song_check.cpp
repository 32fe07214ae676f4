// Prints how fast the song checker (velmora-render --check) reads a 10 MB song script: a clean
// one, and one in which every statement has something to report.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "script/song_check.h"

namespace {

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Only whole chunks are added, so no statement is cut off at the end, and the result may exceed
// bytes by less than one chunk.
std::string Repeat(const std::string& chunk, size_t bytes) {
  std::string s;
  s.reserve(bytes + chunk.size());
  while (s.size() < bytes) s += chunk;
  return s;
}

// Keeps the fastest check, since interference such as cold caches can only make a check slower.
// The first check always replaces the 1e9 start value.
void Report(const char* label, const std::string& script) {
  size_t findings = 0;
  int rounds = 0;
  double best = 1e9;
  const double start = CpuSeconds();
  // Goes on until both limits are met: checks of 1.5 s each still run three times, for 4.5 s in
  // all.
  do {
    const double t0 = CpuSeconds();
    findings = velmora::CheckSongText(script).size();
    best = std::min(best, CpuSeconds() - t0);
    ++rounds;
  } while (CpuSeconds() - start < 2.0 || rounds < 3);
  std::printf("%-28s %6.1f MB  %7.1f ms per check  %7.1f MB/s  (%zu findings, best of %d)\n", label,
              script.size() / 1e6, best * 1e3, script.size() / 1e6 / best, findings, rounds);
}

}  // namespace

int main() {
  const size_t size = 10u << 20;
  // Both Play lines pair seven notes with seven syllables, each ended by a backslash and 0, so the
  // lyrics match the notes.
  const std::string clean = Repeat(
      "// Verse\r\n"
      "\"      Twinkle, twinkle, little star\\n\";\r\n"
      "music_tempo = 2.5; music_stacatto_factor = 0.9;\r\n"
      "/* the first phrase, twice */\r\n"
      "Play(\"q3CCGG4AAh3G\", \"Twin\\0kle \\0twin\\0kle \\0lit\\0tle \\0star\\0\");\r\n"
      "Play(\"q3FFEEDDhC\", \"How \\0I \\0won\\0der \\0what \\0you \\0are\\0\");\r\n"
      "\"$remark$\\n\";\r\n",
      size);
  // Mixes different slips, such as a lower-case play, an assignment without its equals sign, a
  // missing comma and three syllables for one note.
  const std::string faulty = Repeat(
      "play(\"C\"); music_tempo 3; music_tempo = x;\r\n"
      "Play(\"cdeC D\", \"one\\0two\\0\"); Play(\"CD\" \"la\");\r\n"
      "\"Hello $unclosed\"; Play(\"C\", \"a\\0b\\0c\");\r\n",
      size);
  std::printf("song check over a %.1f MB song script (CPU time)\n", clean.size() / 1e6);
  Report("clean script", clean);
  Report("a finding in every statement", faulty);
  return 0;
}
