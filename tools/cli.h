// What every command-line tool of the project shares: usage errors and strict number parsing.
#pragma once

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace velmora::tools {

// A whole decimal integer from lo to hi: digits with an optional minus sign and nothing else
// (strtol alone would also take leading blanks and a plus sign).
inline bool ParseIntIn(const char* text, long lo, long hi, long* out) {
  const char* digits = text[0] == '-' ? text + 1 : text;
  if (*digits < '0' || *digits > '9') return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno || end == text || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// A decimal number from lo to hi written as digits with an optional fraction ("1.5", "2", ".5"):
// no blanks, signs, exponents, hexadecimal or inf, which strtod would all take.
inline bool ParseDecimalIn(const char* text, double lo, double hi, double* out) {
  int digits = 0, points = 0;
  for (const char* p = text; *p; ++p) {
    if (*p >= '0' && *p <= '9') ++digits;
    else if (*p == '.' && ++points == 1) continue;
    else return false;
  }
  if (digits == 0) return false;
  const double v = std::strtod(text, nullptr);
  if (!(v >= lo && v <= hi)) return false;
  *out = v;
  return true;
}

// The option named in a getopt_long error ('?' or ':'): an unknown short option inside a
// cluster such as -xyz is not the last argument consumed, so it is named by its character.
inline std::string OptionInError(int code, char** argv) {
  const std::string last = argv[optind - 1];
  if (code == ':' && last.rfind("--", 0) == 0) return last;
  if (optopt > 0 && optopt < 256) return std::string("-") + static_cast<char>(optopt);
  return last.substr(0, last.find('='));
}

// True when everything written to standard output reached it; else a message and false, so that a
// report lost to a full disk or a closed descriptor never ends in success. A write that failed
// inside stdio (a full buffer going out) leaves only the error flag, which a final flush misses:
// write_error is the errno its caller kept from that write, if any.
inline bool FinishStandardOutput(const char* program, int write_error = 0) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && !std::ferror(stdout) && !write_error) return true;
  const int err = write_error ? write_error : errno ? errno : EIO;
  std::fprintf(stderr, "%s: write error: %s\n", program, std::strerror(err));
  return false;
}

// The answer to --help or --version, and the exit code it earns: 0 once it is written, else 1.
inline int Answer(const char* program, const char* text) {
  std::fputs(text, stdout);
  return FinishStandardOutput(program) ? 0 : 1;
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

// The value of --option as a decimal number from lo to hi, or a usage error naming the range
// in the given unit ("seconds").
inline double ParseDecimalOption(const char* program, const char* option, const char* text, double lo,
                                 double hi, const char* unit) {
  double v = 0;
  if (!ParseDecimalIn(text, lo, hi, &v)) {
    char range[96];
    std::snprintf(range, sizeof range, "%g..%g %s", lo, hi, unit);
    UsageError(program, std::string("invalid value '") + text + "' for --" + option + " (expected " + range + ")");
  }
  return v;
}

}  // namespace velmora::tools
