// A locale of the tests' own whose decimals take a comma, as de_DE's and most of Europe's do. It
// is compiled with libc's own localedef from a character map of its own too, so no locale package
// need be installed for it.
#pragma once

#include <fcntl.h>
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace velmora::test {

inline constexpr const char* kCommaLocale = "comma-decimal";

// Compiles the locale into dir/comma-decimal and returns "", or why it could not. A process sees
// it with LOCPATH=dir and LC_NUMERIC=comma-decimal.
inline std::string MakeCommaLocale(const std::string& dir) {
  const std::string source = dir + "/comma-decimal.def", charmap = dir + "/comma-decimal.charmap",
                    target = dir + "/" + kCommaLocale;
  {
    std::ofstream f(source);
    f << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\ngrouping 3;3\nEND LC_NUMERIC\n";
    if (!f) return "cannot write " + source;
  }
  {
    std::ofstream f(charmap);
    f << "<code_set_name> COMMA-DECIMAL\n<comment_char> %\n<escape_char> /\n<mb_cur_min> 1\n<mb_cur_max> 1\n"
         "CHARMAP\n<U002C> /x2c COMMA\n<U002E> /x2e FULL STOP\nEND CHARMAP\n";
    if (!f) return "cannot write " + charmap;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execlp("localedef", "localedef", "-c", "-f", charmap.c_str(), "-i", source.c_str(), target.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return "cannot run localedef";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return "localedef is not installed (libc-bin brings it)";
  // It warns of the categories left out, and exits 1 for that; the numeric one is what counts.
  if (access((target + "/LC_NUMERIC").c_str(), R_OK) != 0) return "localedef made no LC_NUMERIC in " + target;
  return "";
}

// The compiled locale's numeric category for this process (for uselocale), or nullptr.
inline locale_t OpenCommaLocale(const std::string& dir) {
  const char* was = std::getenv("LOCPATH");
  const std::string saved = was ? was : "";
  setenv("LOCPATH", dir.c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
  // libc keeps the search path of a locale it loaded from LOCPATH for the life of the process.
  __lsan_disable();
#endif
  const locale_t locale = newlocale(LC_NUMERIC_MASK, kCommaLocale, static_cast<locale_t>(nullptr));
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
  if (was) setenv("LOCPATH", saved.c_str(), 1);
  else unsetenv("LOCPATH");
  return locale;
}

}  // namespace velmora::test
