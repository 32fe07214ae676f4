// CPZ unpacking beside ncompress's `compress -d`, on two 40 MB texts: man pages (the gunzipped
// /usr/share/man/*/*.gz, then /usr/share/doc/*/*.gz, in name order) and song scripts (the bundled
// songs/*.CPP, repeated).
//   bench_cpz_decode [MEGABYTES] [ROUNDS]
// For each text, packed by `cpz pack` and by `compress`:
//   - whole processes writing a file: `cpz unpack IN OUT` and `compress -dc IN.Z > OUT`, run in
//     turn ROUNDS times (default 5); the median wall time, CPU time and minor page faults of each;
//   - decoding in memory (DecodeCpzImage, what loading a song does, and StreamCpzImage into a sink
//     that drops the text) beside `compress -dc IN.Z > /dev/null`, also in turn, medians, once
//     the files written by the first part are on the disk.
// It prints figures and ratios (compress's time over ours: above 1 is faster), and beside each
// median the fastest and slowest round; it asserts nothing. The machine's speed can drift during
// the rounds, so each ratio is also given as the median of the rounds' own ratios (the two runs of
// a round follow each other), which such drift moves least.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "script/cpz_decoder.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Appends the gunzipped files matching DIR/*/*.gz, in name order, until text holds `limit` bytes.
void AppendGunzipped(const std::string& dir, size_t limit, std::string& text) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& sub : fs::directory_iterator(dir, ec)) {
    if (!sub.is_directory(ec)) continue;
    for (const auto& f : fs::directory_iterator(sub.path(), ec))
      if (f.path().extension() == ".gz" && f.is_regular_file(ec)) files.push_back(f.path());
  }
  std::sort(files.begin(), files.end());
  char buf[1 << 16];
  for (const fs::path& f : files) {
    if (text.size() >= limit) return;
    gzFile z = gzopen(f.c_str(), "rb");
    if (!z) continue;
    int n;
    while ((n = gzread(z, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    gzclose(z);
  }
}

std::string ManPages(size_t bytes) {
  std::string t;
  t.reserve(bytes + (1 << 20));
  AppendGunzipped("/usr/share/man", bytes, t);
  AppendGunzipped("/usr/share/doc", bytes, t);
  if (t.size() > bytes) t.resize(bytes);
  return t;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Songs(size_t bytes) {
  std::vector<fs::path> files;
  for (const auto& f : fs::directory_iterator(fs::path(VELMORA_SOURCE_DIR) / "songs"))
    if (f.path().extension() == ".CPP") files.push_back(f.path());
  std::sort(files.begin(), files.end());
  std::string one;
  for (const fs::path& f : files) one += Slurp(f.string());
  std::string t;
  if (one.empty()) return t;
  t.reserve(bytes + one.size());
  while (t.size() < bytes) t += one;
  t.resize(bytes);
  return t;
}

struct RunStats {
  double wall = 0, cpu = 0;
  long faults = 0;
  int status = -1;
};

// Runs argv with stdout to `out` (when given); wall time, user + system time and minor faults.
RunStats Run(const std::vector<std::string>& args, const char* out = nullptr) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out) posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  RunStats s;
  pid_t pid;
  const auto a = Clock::now();
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
    struct rusage ru {};
    wait4(pid, &s.status, 0, &ru);
    s.cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    s.faults = ru.ru_minflt;
  }
  s.wall = Seconds(a, Clock::now());
  posix_spawn_file_actions_destroy(&fa);
  return s;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Medians {
  double wall, cpu, faults;
  double fastest, slowest;  // wall times: how far the machine's speed moved during the rounds
};

Medians Of(const std::vector<RunStats>& runs) {
  std::vector<double> w, c, f;
  for (const RunStats& r : runs) {
    w.push_back(r.wall);
    c.push_back(r.cpu);
    f.push_back(double(r.faults));
  }
  return {Median(w), Median(c), Median(f), *std::min_element(w.begin(), w.end()),
          *std::max_element(w.begin(), w.end())};
}

void Line(const char* what, double megabytes, const Medians& m) {
  std::printf("  %-34s %6.3f s  %7.1f MB/s  cpu %6.3f s  %7.0f faults  (%.3f .. %.3f s)\n", what,
              m.wall, megabytes / m.wall, m.cpu, m.faults, m.fastest, m.slowest);
}

// A decoding in memory: prints its median and range, and returns the median.
double MemoryLine(const char* what, double megabytes, const std::vector<double>& times) {
  const double m = Median(times);
  std::printf("  %-34s %6.3f s  %7.1f MB/s  (%.3f .. %.3f s)\n", what, m, megabytes / m,
              *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()));
  return m;
}

// The median over the rounds of their time over ours.
double PairedRatio(const std::vector<RunStats>& theirs, const std::vector<double>& ours) {
  std::vector<double> r;
  for (size_t i = 0; i < theirs.size() && i < ours.size(); ++i) r.push_back(theirs[i].wall / ours[i]);
  return Median(r);
}

double PairedRatio(const std::vector<RunStats>& theirs, const std::vector<RunStats>& ours) {
  std::vector<double> walls;
  for (const RunStats& o : ours) walls.push_back(o.wall);
  return PairedRatio(theirs, walls);
}

bool Bench(const char* name, const std::string& text, const std::string& dir, int rounds) {
  const double megabytes = double(text.size()) / 1e6;
  const std::string raw = dir + "/" + name + ".txt", cpz = dir + "/" + name + ".CPZ",
                    z = raw + ".Z", back = dir + "/" + name + ".back";
  std::ofstream(raw, std::ios::binary) << text;
  if (Run({VELMORA_CPZ_TOOL, "pack", raw, cpz}).status != 0)
    return std::fprintf(stderr, "bench: cpz pack failed\n"), false;
  const bool have_compress = Run({"compress", "-c", raw}, z.c_str()).status == 0;
  const size_t cpz_size = fs::file_size(cpz);
  std::printf("%s: %zu bytes (%.1f MB); CPZ %zu bytes (%.1f%%)", name, text.size(), megabytes,
              cpz_size, 100.0 * double(cpz_size) / double(text.size()));
  if (have_compress) {
    const size_t z_size = fs::file_size(z);
    std::printf(", .Z %zu bytes (%.1f%%)", z_size, 100.0 * double(z_size) / double(text.size()));
  }
  std::printf("\n");

  // Both must give the text back, byte for byte.
  if (Run({VELMORA_CPZ_TOOL, "unpack", cpz, back}).status != 0 || Slurp(back) != text)
    return std::fprintf(stderr, "bench: cpz unpack round trip failed\n"), false;
  if (have_compress && (Run({"compress", "-dc", z}, back.c_str()).status != 0 || Slurp(back) != text))
    return std::fprintf(stderr, "bench: compress round trip failed\n"), false;

  const std::string image_bytes = Slurp(cpz);
  const auto* image = reinterpret_cast<const uint8_t*>(image_bytes.data());
  std::vector<RunStats> ours, theirs, theirs_null;
  std::vector<double> in_memory, streamed;
  for (int r = 0; r < rounds; ++r) {
    ours.push_back(Run({VELMORA_CPZ_TOOL, "unpack", cpz, back}));
    if (have_compress) theirs.push_back(Run({"compress", "-dc", z}, back.c_str()));
  }
  // The files just written are still going to the disk; the in-memory figures are taken after
  // that, so that no one of them pays for it.
  sync();
  for (int r = 0; r < rounds; ++r) {
    auto a = Clock::now();
    velmora::CpzDecodeResult d = velmora::DecodeCpzImage(image, image_bytes.size());
    auto b = Clock::now();
    if (d.status != velmora::CpzStatus::Ok || d.length != text.size() ||
        std::memcmp(d.text.get(), text.data(), text.size()) != 0)
      return std::fprintf(stderr, "bench: in-memory decode differs\n"), false;
    d.text.reset();
    in_memory.push_back(Seconds(a, b));
    if (have_compress) theirs_null.push_back(Run({"compress", "-dc", z}, "/dev/null"));

    a = Clock::now();
    const velmora::CpzStreamResult s = velmora::StreamCpzImage(
        image, image_bytes.size(), [](void*, const uint8_t*, size_t) { return true; }, nullptr);
    b = Clock::now();
    if (s.status != velmora::CpzStatus::Ok || s.length != text.size())
      return std::fprintf(stderr, "bench: streamed decode failed\n"), false;
    streamed.push_back(Seconds(a, b));
  }

  std::printf(" whole processes writing a file (median of %d, in turn):\n", rounds);
  const Medians o = Of(ours);
  Line("cpz unpack IN OUT", megabytes, o);
  if (have_compress) {
    const Medians t = Of(theirs);
    Line("compress -dc IN.Z > OUT", megabytes, t);
    std::printf("  cpz unpack / compress -d:          %6.2f x (cpu %.2f x); rounds' own: %.2f x\n",
                t.wall / o.wall, t.cpu / o.cpu, PairedRatio(theirs, ours));
  }
  std::printf(" decoding in memory (median of %d, in turn):\n", rounds);
  const double decoded = MemoryLine("DecodeCpzImage (whole text)", megabytes, in_memory);
  const double st = MemoryLine("StreamCpzImage (256 KB window)", megabytes, streamed);
  if (have_compress) {
    const Medians t = Of(theirs_null);
    Line("compress -dc IN.Z > /dev/null", megabytes, t);
    std::printf("  DecodeCpzImage / compress -d:      %6.2f x; rounds' own: %.2f x\n", t.wall / decoded,
                PairedRatio(theirs_null, in_memory));
    std::printf("  StreamCpzImage / compress -d:      %6.2f x; rounds' own: %.2f x\n", t.wall / st,
                PairedRatio(theirs_null, streamed));
  } else {
    std::printf("  compress -d: not measured (ncompress's `compress` not found)\n");
  }
  for (const std::string& f : {raw, cpz, z, back}) unlink(f.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 40;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  char dir[] = "/tmp/velmora-bench-XXXXXX";
  if (!mkdtemp(dir)) return std::perror("mkdtemp"), 1;
  bool ok = true;
  const std::string man = ManPages(mb << 20);
  if (man.size() < (mb << 20))
    std::printf("man pages: only %zu bytes found\n", man.size());
  if (!man.empty()) ok = Bench("man-pages", man, dir, rounds) && ok;
  const std::string songs = Songs(mb << 20);
  if (!songs.empty()) ok = Bench("songs", songs, dir, rounds) && ok;
  rmdir(dir);
  return ok ? 0 : 1;
}
