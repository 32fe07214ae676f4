// CPZ decoding speed beside ncompress's `compress -d` on the same 20 MB song-like text.
//   bench_cpz_decode [MEGABYTES] [ROUNDS]
// Prints MB/s of expanded text for each (best of ROUNDS). `compress -d` runs as a process writing
// to /dev/null; its start-up is timed too and is a few hundred microseconds at most.
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "script/cpz_decoder.h"
#include "script/cpz_writer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Lyrics, Play lines and assignments with varied notes and words, as a long song book would hold.
std::string SongBook(size_t bytes) {
  static const char* words[] = {"night", "river", "light", "stone", "morning", "wind",  "home",
                                "road",  "heart", "song",  "silver", "moon",    "dance", "rain",
                                "fire",  "sea",   "golden", "winter", "sky",    "bird"};
  static const char notes[] = "CDEFGABcd";
  static const char lengths[] = "1248";
  std::mt19937 rng(20240611);
  std::string t;
  t.reserve(bytes + 256);
  int verse = 0;
  while (t.size() < bytes) {
    t += "\"Verse " + std::to_string(++verse) + "\"\r\n";
    if (rng() % 4 == 0) t += "music_tempo = " + std::to_string(2 + rng() % 3) + ".5;\r\n";
    for (int line = 0; line < 4; ++line) {
      std::string melody, lyric;
      for (int n = 0; n < 8; ++n) {
        melody += notes[rng() % 9];
        melody += char('2' + rng() % 3);
        if (rng() % 3 == 0) melody += lengths[rng() % 4];
        if (n == 3) melody += ' ';
      }
      for (int w = 0; w < 5; ++w) {
        if (w) lyric += ' ';
        lyric += words[rng() % 20];
      }
      t += "Play(\"" + melody + "\", \"" + lyric + "\");\r\n";
      // Choruses repeat.
      if (line == 1 && verse % 2 == 0) t += "Play(\"C4D4E4F4 G2G2\", \"sing the night a-way\");\r\n";
    }
    t += "// ---\r\n";
  }
  t.resize(bytes);
  return t;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Runs argv with stdin from `in` and stdout to `out`; returns the exit status.
int Run(const std::vector<std::string>& args, const char* in, const char* out) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in) posix_spawn_file_actions_addopen(&fa, 0, in, O_RDONLY, 0);
  if (out) posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int status = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0)
    waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&fa);
  return status;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string text = SongBook(mb << 20);
  const double megabytes = double(text.size()) / 1e6;

  auto t0 = Clock::now();
  auto image = velmora::EncodeCpzImage(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                       velmora::ChooseCpzMethod(
                                           reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  auto t1 = Clock::now();
  if (!image) return std::fprintf(stderr, "bench: cannot pack\n"), 1;
  std::printf("text: %zu bytes (%.1f MB), CPZ: %zu bytes (%.1f%%), packed in %.2f s\n", text.size(),
              megabytes, image->size(), 100.0 * image->size() / text.size(), Seconds(t0, t1));

  double best = 1e9;
  for (int r = 0; r < rounds; ++r) {
    auto a = Clock::now();
    velmora::CpzDecodeResult d = velmora::DecodeCpzImage(image->data(), image->size());
    auto b = Clock::now();
    if (d.status != velmora::CpzStatus::Ok || d.length != text.size() ||
        std::memcmp(d.text.get(), text.data(), text.size()) != 0)
      return std::fprintf(stderr, "bench: CPZ round trip failed\n"), 1;
    best = std::min(best, Seconds(a, b));
  }
  std::printf("CPZ decode (to memory):        %8.1f MB/s  (best of %d: %.3f s)\n", megabytes / best,
              rounds, best);

  char dir[] = "/tmp/velmora-bench-XXXXXX";
  if (!mkdtemp(dir)) return std::perror("mkdtemp"), 1;
  const std::string raw = std::string(dir) + "/song.txt", z = raw + ".Z", back = raw + ".back";
  std::ofstream(raw, std::ios::binary) << text;
  int rc = Run({"compress", "-c", raw}, nullptr, z.c_str());
  if (rc != 0) {
    std::printf("compress -d: not measured (ncompress's `compress` not found or failed)\n");
  } else {
    Run({"compress", "-d", "-c"}, z.c_str(), back.c_str());
    if (Slurp(back) != text) return std::fprintf(stderr, "bench: compress round trip failed\n"), 1;
    double best_z = 1e9;
    for (int r = 0; r < rounds; ++r) {
      auto a = Clock::now();
      Run({"compress", "-d", "-c"}, z.c_str(), "/dev/null");
      auto b = Clock::now();
      best_z = std::min(best_z, Seconds(a, b));
    }
    std::printf(".Z (compress -b16): %zu bytes (%.1f%%)\n", Slurp(z).size(),
                100.0 * Slurp(z).size() / text.size());
    std::printf("compress -d (to /dev/null):    %8.1f MB/s  (best of %d: %.3f s)\n",
                megabytes / best_z, rounds, best_z);
    std::printf("CPZ decode / compress -d:      %8.2f x\n", best_z / best);
  }
  unlink(raw.c_str());
  unlink(z.c_str());
  unlink(back.c_str());
  rmdir(dir);
  return 0;
}
