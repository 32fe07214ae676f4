#include "tools/velmora_render_check.h"

#include <cstring>

#include "script/song_check.h"

namespace velmora::tools {

int RunSongCheck(int count, char* const* paths, std::FILE* out) {
  int status = 0;
  for (int i = 0; i < count; ++i) {
    // "-" is standard input, and keeps its name in the findings, as compilers write it.
    const char* path = std::strcmp(paths[i], "-") == 0 ? "/dev/stdin" : paths[i];
    for (const Finding& f : CheckSongFile(path)) {
      const std::string line = FormatFinding(paths[i], f) + "\n";
      std::fwrite(line.data(), 1, line.size(), out);
      if (f.level != FindingLevel::Note) status = 1;
    }
  }
  std::fflush(out);
  return status;
}

}  // namespace velmora::tools
