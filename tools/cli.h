// What every command-line tool of the project shares: usage errors and strict number parsing.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmora::tools {

// A whole decimal integer from lo to hi.
inline bool ParseIntIn(const char* text, long lo, long hi, long* out) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno || end == text || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// A message, a pointer to --help, and exit code 2.
[[noreturn]] inline void UsageError(const char* program, const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, message.c_str(), program);
  std::exit(2);
}

// The value of --option, from lo to hi, or a usage error.
inline long ParseIntOption(const char* program, const char* option, const char* text, long lo, long hi) {
  long v = 0;
  if (!ParseIntIn(text, lo, hi, &v))
    UsageError(program, std::string("invalid value '") + text + "' for --" + option + " (expected " +
                            std::to_string(lo) + ".." + std::to_string(hi) + ")");
  return v;
}

}  // namespace velmora::tools
