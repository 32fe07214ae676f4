// The generator as a user meets it: `tanrik` on an X server of the test's own (Xvfb), "Rand"
// pressed with Enter, the box's text taken through the clipboard (Ctrl+A, Ctrl+C, xclip), and a
// generated line played by velmora-render. Screenshots go to the build folder's e2e-screenshots/.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/timing.h"
#include "tests/e2e/desktop.h"
#include "tests/platform/sound_server.h"

using namespace velmora;

namespace {

const std::string kGenerator = VELMORA_BINARY_DIR "/tanrik/tanrik";
const std::string kRender = VELMORA_BINARY_DIR "/tools/velmora-render";
const std::string kShots = VELMORA_BINARY_DIR "/e2e-screenshots";

// The generator's window, 319 by 154 dialog units; controls are found at the same share of it.
constexpr double kDialogWidthDu = 319, kDialogHeightDu = 154;

// The 16-bit samples of a WAV file's data chunk, scaled to -1..1 (empty when it has none).
std::vector<double> WavSamples(const std::string& path) {
  const std::string bytes = test::ReadText(path);
  std::vector<double> out;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) {
      for (size_t i = at + 8; i + 1 < bytes.size() && i + 1 < at + 8 + size; i += 2) {
        int16_t v;
        std::memcpy(&v, bytes.data() + i, 2);
        out.push_back(v / 32768.0);
      }
      break;
    }
    at += 8 + size + (size & 1);
  }
  return out;
}

class TanrikDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"Xvfb", "xdotool", "xclip", "import"})
      if (!test::HaveProgram(tool)) {
        skip_ = std::string(tool) + " is not installed (scripts/install-deps.sh brings it)";
        return;
      }
    char tmpl[] = "/tmp/velmora-e2e-XXXXXX";
    if (!mkdtemp(tmpl)) {
      error_ = "cannot create a working directory";
      return;
    }
    dir_ = tmpl;
    x_ = new test::XServer;
    error_ = x_->Start(dir_);
    std::filesystem::create_directories(kShots);
  }
  static void TearDownTestSuite() {
    delete x_;
    x_ = nullptr;
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_EQ(error_, "") << "the X server could not be started";
    ASSERT_EQ(access(kGenerator.c_str(), X_OK), 0) << kGenerator << " is not built";
    desk_ = std::make_unique<test::Desktop>(dir_);
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  void StartGenerator() {
    pid_ = test::Spawn({kGenerator}, dir_ + "/tanrik.out", dir_ + "/tanrik.err");
    ASSERT_GT(pid_, 0);
    window_ = desk_->WaitWindow(pid_, "^Tanrik$");
    ASSERT_NE(window_, "") << "no window \"Tanrik\" within 15 s; stderr: " << test::ReadText(dir_ + "/tanrik.err");
    geometry_ = desk_->WindowGeometry(window_);
    ASSERT_GT(geometry_.width, 0);
    SleepMs(500);
  }

  void ClickDu(double xDu, double yDu) {
    ASSERT_TRUE(desk_->Click(window_, static_cast<int>(xDu / kDialogWidthDu * geometry_.width),
                             static_cast<int>(yDu / kDialogHeightDu * geometry_.height)));
  }

  static test::XServer* x_;
  static std::string skip_, error_, dir_;

  std::unique_ptr<test::Desktop> desk_;
  pid_t pid_ = -1;
  std::string window_;
  test::Geometry geometry_;
};

test::XServer* TanrikDesktop::x_ = nullptr;
std::string TanrikDesktop::skip_, TanrikDesktop::error_, TanrikDesktop::dir_;

// The note string of the last line that the box shows twice in a row ("" when there is none).
std::string TwiceShownPhrase(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  static const std::regex kPlayLine(R"re(Play\("([^"]*)"\);)re");
  std::smatch m;
  for (size_t i = lines.size(); i >= 2; --i)
    if (lines[i - 1] == lines[i - 2] && std::regex_match(lines[i - 1], m, kPlayLine)) return m[1];
  return "";
}

// The about box, reached by keyboard (F1), and closed with Enter on its "OK".
TEST_F(TanrikDesktop, F1ShowsTheAboutBoxAndEnterClosesIt) {
  StartGenerator();
  desk_->Keys({"F1"});
  const std::string about = desk_->WaitWindow(pid_, "^About Tanrik$", 5000);
  ASSERT_NE(about, "") << "no window \"About Tanrik\" after F1";
  SleepMs(300);
  desk_->Screenshot(kShots + "/tanrik-about.png");
  desk_->Keys({"Return"});
  const double end = MonotonicMs() + 5000;
  while (!desk_->Windows(pid_, "^About Tanrik$").empty() && MonotonicMs() < end) SleepMs(100);
  EXPECT_TRUE(desk_->Windows(pid_, "^About Tanrik$").empty()) << "the about box is still shown";
  EXPECT_FALSE(desk_->Windows(pid_, "^Tanrik$").empty()) << "the main window went with it";
}

TEST_F(TanrikDesktop, EnterPressedUntilAPhraseShowsTwiceAndTheLinePlays) {
  StartGenerator();
  desk_->Screenshot(kShots + "/tanrik-started.png");
  std::string copied, phrase;
  // A phrase takes 5 to 17 presses; Enter presses "Rand", the default button, which has the focus.
  for (int round = 0; round < 8 && phrase.empty(); ++round) {
    desk_->Keys(std::vector<std::string>(10, "Return"), 60);
    SleepMs(300);
    ClickDu(7 + 150, 7 + 23);  // the text box, 305 by 47 at 7, 7
    desk_->Keys({"ctrl+a", "ctrl+c"});
    SleepMs(300);
    copied = desk_->Clipboard();
    phrase = TwiceShownPhrase(copied);
    ClickDu(115 + 45, 128 + 9);  // "Rand" again, 90 by 18 at 115, 128: one more press, and the focus
  }
  desk_->Screenshot(kShots + "/tanrik-phrases.png");
  std::printf("copied:\n%s\n", copied.c_str());
  ASSERT_NE(phrase, "") << "no line shown twice after 80 presses; the box held:\n" << copied;

  // The line plays: velmora-render takes the note string and renders sound.
  const std::string wav = dir_ + "/phrase.wav";
  EXPECT_EQ(test::Run({kRender, "--notes", phrase, "-o", wav, "--tail", "0"}, dir_ + "/render.log"), 0)
      << test::ReadText(dir_ + "/render.log");
  const std::vector<double> samples = WavSamples(wav);
  const double rms = test::Rms(samples, 0, samples.size());
  std::printf("\"%s\": %zu samples, RMS %.4f\n", phrase.c_str(), samples.size(), rms);
  EXPECT_GT(samples.size(), 11025u / 4) << "shorter than a quarter of a second";
  EXPECT_GT(rms, 0.01) << "the phrase renders as silence";

  // Esc ends the program at once, while its generator waits for a press.
  desk_->Xdo({"windowfocus", "--sync", window_});
  desk_->Keys({"Escape"});
  const int rc = test::WaitChild(pid_, 3000);
  EXPECT_EQ(rc, 0) << "still running 3 s after Esc (-1), or ended badly";
  if (rc >= 0) pid_ = -1;
}

}  // namespace
