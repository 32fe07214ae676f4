// The generator's entry point: the command-line answers that need no window, then the window.
#include <cstdio>
#include <cstring>

#include "platform/dialogs/win_app.h"
#include "tools/cli.h"
#include "velmora_version.h"

namespace {

const char kTanrikUsage[] =
    "Usage: tanrik\n"
    "Composes random one-bar melodies, in a window, from the timing of your presses of Rand (or\n"
    "Enter), and shows each twice as Play(\"...\"); lines to copy into a song.\n"
    "\n"
    "  -h, --help   show this help\n"
    "  --version    show the version\n";

}  // namespace

int main(int argc, char** argv) {
  bool help = false, version = false;
  // The whole command line is checked before anything is answered, so "--help" followed by a bad
  // argument still ends with status 2, and "--version --help" shows the help.
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
      help = true;
    } else if (!std::strcmp(a, "--version")) {
      version = true;
    } else {
      // An empty argument has a NUL as a[0] and is reported as unexpected, not as an option.
      std::fprintf(stderr, "tanrik: %s '%s'\n%s", a[0] == '-' ? "unknown option" : "unexpected argument", a,
                   kTanrikUsage);
      return 2;
    }
  }
  if (help) return velmora::tools::Answer("tanrik", kTanrikUsage);
  if (version) return velmora::tools::Answer("tanrik", "tanrik " VELMORA_VERSION "\n");
  // Reached only without arguments, since each accepted one sets a flag that returns above.
  return AfxWinMain(argc, argv);
}
