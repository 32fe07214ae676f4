// velmora-render --check: the findings of each song file, one line each, as compilers print them.
#pragma once

#include <cstdio>

namespace velmora::tools {

// Checks count song files and prints every finding to out. Returns the exit code: 0 when no file
// has a warning or an error (notes alone leave it 0), 1 otherwise. A write to out that fails
// puts its errno in *write_error (the first one only) when write_error is given.
int RunSongCheck(int count, char* const* paths, std::FILE* out, int* write_error = nullptr);

}  // namespace velmora::tools
