// The song checker over any input: no crash, and every finding stands at a line and column of
// the input that hold the bytes it names, which its message quotes.
#include <cstdint>
#include <string>
#include <vector>

#include "script/song_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<size_t> lineStarts{0};
  for (size_t i = 0; i < size; ++i) {
    if (text[i] == '\r' && i + 1 < size && text[i + 1] == '\n') continue;
    if (text[i] == '\n' || text[i] == '\r') lineStarts.push_back(i + 1);
  }
  for (const velmora::Finding& f : velmora::CheckSongText(text)) {
    if (f.line < 1 || static_cast<size_t>(f.line) > lineStarts.size() || f.column < 1) __builtin_trap();
    const size_t at = lineStarts[f.line - 1] + static_cast<size_t>(f.column) - 1;
    if (at != f.offset || f.subject.empty() || text.compare(at, f.subject.size(), f.subject) != 0)
      __builtin_trap();
    if (f.message.find(velmora::QuoteBytes(f.subject)) == std::string::npos) __builtin_trap();
  }
  return 0;
}
