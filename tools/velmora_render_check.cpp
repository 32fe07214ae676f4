#include "tools/velmora_render_check.h"

#include "script/song_check.h"

namespace velmora::tools {

int RunSongCheck(int count, char* const* paths, std::FILE* out) {
  int status = 0;
  for (int i = 0; i < count; ++i) {
    for (const Finding& f : CheckSongFile(paths[i])) {
      const std::string line = FormatFinding(paths[i], f) + "\n";
      std::fwrite(line.data(), 1, line.size(), out);
      if (f.level != FindingLevel::Note) status = 1;
    }
  }
  std::fflush(out);
  return status;
}

}  // namespace velmora::tools
