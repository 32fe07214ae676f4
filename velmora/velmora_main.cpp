// The player's entry point: the one application object, and the command-line answers that need
// no window.
#include <csignal>
#include <cstdio>

#include "platform/output_file.h"
#include "tools/cli.h"
#include "velmora/velmora.h"
#include "velmora_version.h"

CVelmoraApp theApp;

int main(int argc, char** argv) {
  const VelmoraCommandLine cl = ParseVelmoraCommandLine(std::vector<std::string>(argv, argv + argc));
  if (!cl.error.empty()) {
    std::fprintf(stderr, "velmora: %s\n%s", cl.error.c_str(), kVelmoraUsage);
    return 2;
  }
  if (cl.help) return velmora::tools::Answer("velmora", kVelmoraUsage);
  if (cl.version) return velmora::tools::Answer("velmora", "velmora " VELMORA_VERSION "\n");
  // A recording into a pipe whose reader has gone is a device that failed, not the player's end.
  std::signal(SIGPIPE, SIG_IGN);
  // A signal that comes before the window's own close takes over removes a recording's temporary
  // file.
  velmora::InstallOutputCleanup();
  return AfxWinMain(argc, argv);
}

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps a few blocks of its cache for the life of the process; they are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
