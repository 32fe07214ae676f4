// Output files at the program's end: a temporary file being made on one thread while another
// removes them all and ends the program (a window that cannot open, a signal) is never left.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/output_file.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

TEST(OutputFileAtTheEnd, AFileBeingMadeWhileTheProgramEndsIsNotLeft) {
  const fs::path dir = fs::temp_directory_path() / ("velmora_output_end_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string target = (dir / "rec.wav").string();
  int ended = 0, left = 0;
  for (int round = 0; round < 150; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // An opening thread that makes and drops the temporary file over and over, as the
      // player's device thread makes one at its start; the end comes at a different moment of
      // it each round.
      std::atomic<bool> started{false};
      std::thread([&] {
        for (;;) {
          OutputFile out;
          const bool made = out.Open(target);
          started.store(true);
          if (!made) pause();
        }
      }).detach();
      while (!started.load()) {
      }
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(13 * (round % 40));
      while (std::chrono::steady_clock::now() < until) {
      }
      RemoveOutputTemporaries();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++ended;
    for (const auto& e : fs::directory_iterator(dir)) {
      ADD_FAILURE() << "round " << round << " left " << e.path().filename();
      fs::remove(e.path());
      ++left;
    }
  }
  EXPECT_EQ(ended, 150);
  EXPECT_EQ(left, 0);
  fs::remove_all(dir);
}

}  // namespace

#if defined(__SANITIZE_THREAD__)
// The thread checker waits a second at every exit for threads to finish, once per forked round.
extern "C" const char* __tsan_default_options() { return "atexit_sleep_ms=0"; }
#endif
