// velmora-render --check: the findings of each song file, one line each, as compilers print them.
#pragma once

#include <cstdio>

namespace velmora::tools {

// Checks count song files and prints every finding to out. Returns the exit code: 0 when no file
// has a warning or an error (notes alone leave it 0), 1 otherwise.
int RunSongCheck(int count, char* const* paths, std::FILE* out);

}  // namespace velmora::tools
