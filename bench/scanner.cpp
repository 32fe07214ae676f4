// Prints the token scanner's speed in MB/s over a 10 MB song script, from memory and from a file
// through buffers of several sizes, and the interpreter's formatting speed for text lines.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "script/song_script.h"
#include "script/token_stream.h"

namespace {

// CPU time of the whole process, so time spent blocked on the disk or preempted by other programs
// doesn't lower the printed speed.
double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// A song-like mix: comments, text lines with escapes, assignments and Play statements.
std::string MakeScript(size_t bytes) {
  // Each \\0 is a backslash and a digit in the script, not a NUL byte. A real NUL would end the
  // c_str() that the memory source reads.
  const std::string chunk =
      "// Verse\r\n"
      "\"      Twinkle, twinkle, little star\\n\";\r\n"
      "music_tempo = 2.5; music_stacatto_factor = 0.9;\r\n"
      "/* the first phrase, twice */\r\n"
      "Play(\"q3CCGGAAhG\", \"Twin\\0kle\\0twin\\0kle\\0lit\\0tle\\0star\\0\");\r\n"
      "Play(\"q3FFEEDDhC\", \"How\\0I\\0won\\0der\\0what\\0you\\0are\\0\");\r\n"
      "\"$remark$\\n\"; x = 0x1F + 'A' - .5e1 <= 12;\r\n";
  std::string s;
  // Whole chunks are appended until the size is reached, so the overshoot is less than one chunk
  // and the string never reallocates.
  s.reserve(bytes + chunk.size());
  while (s.size() < bytes) s += chunk;
  return s;
}

// Repeats whole passes until they have used a second of CPU time, so at least one runs. The count
// comes from the last pass, so scan must do the same work each time. For example, 20 passes over
// 10.5 MB in 1.05 s give 210 / 1.05 = 200 MB/s.
template <typename Scan>
void Report(const char* label, size_t bytes, Scan scan, const char* unit = "tokens") {
  long tokens = 0;
  int rounds = 0;
  const double start = CpuSeconds();
  double elapsed = 0;
  do {
    tokens = scan();
    ++rounds;
    elapsed = CpuSeconds() - start;
  } while (elapsed < 1.0);
  const double mb = bytes * static_cast<double>(rounds) / 1e6;
  std::printf("%-34s %8.1f MB/s  %6.1f M%s/s  (%ld %s per pass, %d passes)\n", label,
              mb / elapsed, tokens * static_cast<double>(rounds) / elapsed / 1e6, unit, tokens, unit,
              rounds);
}

}  // namespace

int main() {
  // 10,485,760 bytes, printed as 10.5 MB because the output divides by 1e6.
  const size_t size = 10u << 20;
  const std::string script = MakeScript(size);
  std::printf("scanner over a %.1f MB song script (CPU time)\n", script.size() / 1e6);

  Report("memory source", script.size(), [&] {
    velmora::TokenStream ts(script.c_str());
    long n = 0;
    while (ts.NextToken() != velmora::TokEnd) ++n;
    return n;
  });

  std::FILE* f = std::tmpfile();
  std::fwrite(script.data(), 1, script.size(), f);
  for (uint32_t capacity : {64u, 4096u, 65536u}) {
    const std::string label = "file source, " + std::to_string(capacity) + "-byte buffer";
    Report(label.c_str(), script.size(), [&] {
      // The pass before left the position at the end of the file; without this the next would find
      // nothing to scan.
      std::rewind(f);
      velmora::TokenStream ts(capacity);
      ts.AttachFile(f);
      long n = 0;
      while (ts.NextToken() != velmora::TokEnd) ++n;
      ts.file = nullptr;  // the benchmark keeps its file for the next pass
      return n;
    });
  }
  std::fclose(f);

  const std::string line =
      "$$ a remark $$Twinkle, twinkle, little star, how I wonder what you are\\n "
      "Up above the world so high, like a diamond in the sky\\0";
  // The byte count must match the 10000 calls in the loop below. MB/s is thus input read, while
  // the count is output produced.
  Report("FormatSongText, text lines", line.size() * 10000, [&] {
    int32_t column = 0;
    long n = 0;
    for (int i = 0; i < 10000; ++i) n += static_cast<long>(velmora::FormatSongText(line.c_str(), &column).size());
    return n;
  }, "bytes out");
  return 0;
}
