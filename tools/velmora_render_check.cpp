#include "tools/velmora_render_check.h"

#include <cerrno>
#include <cstring>

#include "script/song_check.h"

namespace velmora::tools {

int RunSongCheck(int count, char* const* paths, std::FILE* out, int* write_error) {
  int status = 0;
  for (int i = 0; i < count; ++i) {
    // "-" is standard input, and keeps its name in the findings, as compilers write it.
    const char* path = std::strcmp(paths[i], "-") == 0 ? "/dev/stdin" : paths[i];
    for (const Finding& f : CheckSongFile(path)) {
      const std::string line = FormatFinding(paths[i], f) + "\n";
      if (std::fwrite(line.data(), 1, line.size(), out) != line.size() && write_error && !*write_error)
        *write_error = errno;
      if (f.level != FindingLevel::Note) status = 1;
    }
  }
  if (std::fflush(out) != 0 && write_error && !*write_error) *write_error = errno;
  return status;
}

}  // namespace velmora::tools
