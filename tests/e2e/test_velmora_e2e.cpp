// The player as a user meets it: `velmora` on an X server of the test's own (Xvfb), its sound
// through ALSA "default" into a PulseAudio server of the test's own with a null sink, whose
// monitor is recorded. The mouse and keys come from xdotool, the pane's text through the
// clipboard (xclip). Screenshots go to the build folder's e2e-screenshots/.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/timing.h"
#include "tests/e2e/desktop.h"
#include "tests/helpers/comma_locale.h"
#include "tests/platform/sound_server.h"

using namespace velmora;

namespace {

const std::string kPlayer = VELMORA_BINARY_DIR "/velmora/velmora";
const std::string kRender = VELMORA_BINARY_DIR "/tools/velmora-render";
const std::string kSong = VELMORA_SOURCE_DIR "/songs/Twinkle.CPZ";
const std::string kShots = VELMORA_BINARY_DIR "/e2e-screenshots";

// The player's window is laid out in dialog units; the test finds a control at the same share of
// the window's size, so it needs no knowledge of the font the layer measured.
constexpr double kDialogWidthDu = 433, kDialogHeightDu = 302;

// Pitch of a note letter with an accidental (-1, 0, +1) in an octave, by the engine's formula:
// 440 Hz times 2 to the power (octave - 3) + semitones above A / 12.
double NoteHz(char letter, int octave, int accidental = 0) {
  static const int kOffsets[] = {0, 2, 3, 5, 7, 8, 10};  // A B C D E F G
  const int s = kOffsets[letter - 'A'] + accidental;
  return 440.0 * std::pow(2.0, (octave - 3) + s / 12.0);
}

class VelmoraDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"Xvfb", "xdotool", "xclip", "pulseaudio", "parec", "pactl", "import"})
      if (!test::HaveProgram(tool)) {
        skip_ = std::string(tool) + " is not installed (scripts/install-deps.sh brings it)";
        return;
      }
    sound_ = new test::PulseServer;
    error_ = sound_->Start();
    if (!error_.empty()) return;
    x_ = new test::XServer;
    error_ = x_->Start(sound_->dir());
    if (!error_.empty()) return;
    recorder_ = new test::Recorder;
    if (!recorder_->Start(sound_->dir())) {
      error_ = "parec did not start";
      return;
    }
    // An idle null sink starts with a long latency; it settles once something records from it.
    SleepMs(2000);
    if (!recorder_->Running() || recorder_->Frames() == 0)
      error_ = "the recorder gets nothing from ci_sink.monitor: " + test::ReadText(sound_->dir() + "/parec.log");
    std::filesystem::create_directories(kShots);
  }
  static void TearDownTestSuite() {
    delete recorder_;
    delete x_;
    delete sound_;
    recorder_ = nullptr;
    x_ = nullptr;
    sound_ = nullptr;
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_EQ(error_, "") << "the X server or the sound server could not be started";
    ASSERT_EQ(access(kPlayer.c_str(), X_OK), 0) << kPlayer << " is not built";
    desk_ = std::make_unique<test::Desktop>(sound_->dir());
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  // Starts the player and waits for its window.
  void StartPlayer(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {kPlayer};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = test::Spawn(argv, sound_->dir() + "/velmora.out", sound_->dir() + "/velmora.err");
    ASSERT_GT(pid_, 0);
    window_ = desk_->WaitWindow(pid_, "^Velmora$");
    ASSERT_NE(window_, "") << "no window \"Velmora\" within 15 s; stderr: "
                           << test::ReadText(sound_->dir() + "/velmora.err");
    geometry_ = desk_->WindowGeometry(window_);
    ASSERT_GT(geometry_.width, 0);
    // Let the first paint and the window's focus settle.
    SleepMs(500);
  }

  // A point of the main window given in dialog units.
  void ClickDu(double xDu, double yDu, int button = 1) {
    ASSERT_TRUE(desk_->Click(window_, static_cast<int>(xDu / kDialogWidthDu * geometry_.width),
                             static_cast<int>(yDu / kDialogHeightDu * geometry_.height), button));
  }

  // Clicks "Play", types the song's path into the file dialog and presses Enter, as a user does.
  // Returns the recording's frame from which the song is to be heard.
  size_t PlaySong(const std::string& path, const std::string& shotPrefix = "") {
    const size_t back = test::Recorder::kRate / 4, now = recorder_->Frames();
    const size_t mark = now > back ? now - back : 0;
    ClickDu(372 + 27, 16 + 7);  // "Play", 54 by 14 at 372, 16
    const std::string dialog = desk_->WaitFocusOff(window_);
    EXPECT_NE(dialog, "") << "the file dialog did not take the focus";
    SleepMs(500);
    if (!shotPrefix.empty()) desk_->Screenshot(kShots + "/" + shotPrefix + "-file-dialog.png");
    EXPECT_TRUE(desk_->Type(path));
    EXPECT_TRUE(desk_->Keys({"Return"}));
    return mark;
  }

  // Copies the pane's whole text through the clipboard: a click into the pane, Ctrl+A, Ctrl+C.
  std::string CopyPane() {
    ClickDu(7 + 170, 7 + 200);  // the pane, 343 by 288 at 7, 7
    desk_->Keys({"ctrl+a", "ctrl+c"});
    SleepMs(300);
    return desk_->Clipboard();
  }

  // Presses Esc in the main window; true when the program then ends with status 0 within 5 s.
  ::testing::AssertionResult EscEnds() {
    desk_->Xdo({"windowfocus", "--sync", window_});
    desk_->Keys({"Escape"});
    const int rc = test::WaitChild(pid_, 5000);
    if (rc < 0) return ::testing::AssertionFailure() << "still running 5 s after Esc";
    pid_ = -1;
    if (rc != 0) return ::testing::AssertionFailure() << "ended with status " << rc;
    return ::testing::AssertionSuccess();
  }

  static test::PulseServer* sound_;
  static test::XServer* x_;
  static test::Recorder* recorder_;
  static std::string skip_, error_;

  std::unique_ptr<test::Desktop> desk_;
  pid_t pid_ = -1;
  std::string window_;
  test::Geometry geometry_;
};

test::PulseServer* VelmoraDesktop::sound_ = nullptr;
test::XServer* VelmoraDesktop::x_ = nullptr;
test::Recorder* VelmoraDesktop::recorder_ = nullptr;
std::string VelmoraDesktop::skip_, VelmoraDesktop::error_;

std::string Describe(const std::vector<test::ToneRun>& runs, const std::vector<std::string>& names) {
  std::string s;
  for (const test::ToneRun& r : runs) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%s@%.0f+%.0fms", s.empty() ? "" : " ", names[r.tone].c_str(), r.startMs,
                  r.lengthMs);
    s += buf;
  }
  return s;
}

// The song's first statement plays "q2CCGG3AAh2G": C, C, G, G in octave 2, A, A in octave 3.
TEST_F(VelmoraDesktop, ChosenSongIsHeardAtItsFirstNotesPitches) {
  StartPlayer();
  desk_->Screenshot(kShots + "/velmora-started.png");
  const size_t mark = PlaySong(kSong, "velmora");
  SleepMs(3500);
  desk_->Screenshot(kShots + "/velmora-playing.png");
  const std::vector<double> rec = recorder_->Samples(mark);
  EXPECT_TRUE(EscEnds());

  // Every pitch of the song's first line is a candidate, so that a wrong note shows as itself.
  const std::vector<std::string> names = {"C2", "D2", "E2", "F2", "G2", "A3"};
  const std::vector<double> pitches = {NoteHz('C', 2), NoteHz('D', 2), NoteHz('E', 2),
                                       NoteHz('F', 2), NoteHz('G', 2), NoteHz('A', 3)};
  const std::vector<test::ToneRun> runs = test::FindToneRuns(rec, pitches);
  std::printf("heard %s\n", Describe(runs, names).c_str());
  // Repeated notes join into one run through the echo; the tones follow as C G A G.
  std::vector<int> tones;
  for (const test::ToneRun& r : runs)
    if (tones.empty() || tones.back() != r.tone) tones.push_back(r.tone);
  ASSERT_GE(tones.size(), 4u) << Describe(runs, names);
  EXPECT_EQ(tones[0], 0) << Describe(runs, names);
  EXPECT_EQ(tones[1], 4) << Describe(runs, names);
  EXPECT_EQ(tones[2], 5) << Describe(runs, names);
  EXPECT_EQ(tones[3], 4) << Describe(runs, names);
  // The first note's pitch measured on its own, before its echo comes back.
  const test::ToneRun& first = runs.front();
  const auto at = [](double ms) { return static_cast<size_t>(ms * test::Recorder::kRate / 1000); };
  const double hz = test::ZeroCrossingHz(rec, at(first.startMs + 40), at(first.startMs + 240));
  std::printf("first note %.2f Hz, expected %.2f\n", hz, pitches[0]);
  EXPECT_NEAR(hz, pitches[0], pitches[0] * 0.01);
}

// Songs set decimal tempos and staccato factors: Twinkle's 2.2 is a quarter note at 132 per minute,
// and its 0.8 leaves most of each note sounding. Where the locale wrote decimals with a comma, the
// player once read them as 2 and 0, and played silence.
TEST_F(VelmoraDesktop, DecimalTempoHoldsWhenTheLocaleTakesADecimalComma) {
  if (const std::string why = test::MakeCommaLocale(sound_->dir()); !why.empty()) GTEST_SKIP() << why;
  const char* all = std::getenv("LC_ALL");
  const std::string savedAll = all ? all : "";
  unsetenv("LC_ALL");  // it would outrank LC_NUMERIC
  setenv("LOCPATH", sound_->dir().c_str(), 1);
  setenv("LC_NUMERIC", test::kCommaLocale, 1);
  const size_t mark = recorder_->Frames();
  StartPlayer({kSong});
  unsetenv("LOCPATH");
  unsetenv("LC_NUMERIC");
  if (all) setenv("LC_ALL", savedAll.c_str(), 1);
  SleepMs(3000);
  const std::vector<double> rec = recorder_->Samples(mark);
  EXPECT_TRUE(EscEnds());

  // From the first C to the first A: four quarter notes.
  const std::vector<test::ToneRun> runs = test::FindToneRuns(rec, {NoteHz('C', 2), NoteHz('G', 2), NoteHz('A', 3)});
  const std::string heard = Describe(runs, {"C2", "G2", "A3"});
  std::printf("heard %s\n", heard.c_str());
  double c = -1, a = -1;
  for (const test::ToneRun& r : runs) {
    if (r.tone == 0 && c < 0) c = r.startMs;
    if (r.tone == 2 && c >= 0 && a < 0) a = r.startMs;
  }
  ASSERT_GE(c, 0) << "no C heard: " << heard;
  ASSERT_GE(a, 0) << "no A heard: " << heard;
  EXPECT_NEAR(a - c, 4 * 60000.0 / 132, 40) << heard << " (at the tempo 2 it would be 2000 ms)";
}

TEST_F(VelmoraDesktop, PaneCopiedThroughTheClipboardBeginsWithTitleAndSongText) {
  int rc = 0;
  const std::string rendered = test::Capture({kRender, kSong, "--text", "-"}, sound_->dir(), &rc);
  ASSERT_EQ(rc, 0) << "velmora-render --text failed";
  const std::string expected = test::OneBreakPerLine(rendered);
  const std::string title = "      << Twinkle >>\n";
  ASSERT_EQ(expected.rfind(title, 0), 0u) << "velmora-render's text begins otherwise: " << expected.substr(0, 40);

  StartPlayer();
  PlaySong(kSong);
  SleepMs(3000);
  const std::string copied = CopyPane();
  EXPECT_TRUE(EscEnds());
  std::printf("copied %zu bytes: %s\n", copied.size(), copied.substr(0, 120).c_str());
  // Three seconds in, the title, the credits and the first syllables are there; what is there is
  // the beginning of the first pass's text.
  const std::string credits = "Melody: French folk tune (18th century)\nWords: Jane Taylor (1806)\n\n";
  ASSERT_GE(copied.size(), title.size() + credits.size() + 8) << copied;
  EXPECT_EQ(copied.rfind(title + credits, 0), 0u) << copied;
  EXPECT_EQ(expected.substr(0, copied.size()), copied);
}

// A sound server that takes the connection and never answers must not keep the window away: it
// shows at once, a song chosen meanwhile plays once the wait for the device is over, after the
// line that says why it is silent, and Esc still ends it.
TEST_F(VelmoraDesktop, WindowShowsWhenTheSoundServerNeverAnswers) {
  test::SilentSoundServer silent;
  ASSERT_TRUE(silent.ok());
  const char* own = std::getenv("PULSE_SERVER");
  const std::string restore = own ? own : "";
  setenv("PULSE_SERVER", ("unix:" + silent.path()).c_str(), 1);
  StartPlayer();
  if (own) setenv("PULSE_SERVER", restore.c_str(), 1);
  else unsetenv("PULSE_SERVER");
  // The song plays on no device: its text comes at the song's pace.
  PlaySong(kSong);
  const std::string note =
      "No sound device could be opened (ALSA 'default': no answer within 3 s (is the sound server stuck?)); "
      "the songs play without sound.\n";
  std::string copied;
  for (int i = 0; i < 20 && copied.find("Melody:") == std::string::npos; ++i) {
    SleepMs(500);
    copied = CopyPane();
  }
  EXPECT_EQ(copied.rfind(note + "      << Twinkle >>\nMelody:", 0), 0u) << copied.substr(0, 300);
  EXPECT_TRUE(EscEnds());
}

// Home takes Volume to 0 (amplitude 1.05^-65 of the default's), End to 100. The loudness must
// follow each key within 300 ms of the recording and keep the new level. The echo is turned off
// first (Intensity to 0, the same way), so that what is heard after a key is the new level and
// not the echo of the old.
TEST_F(VelmoraDesktop, VolumeMovedWithTheKeyboardChangesTheLoudnessWithin300ms) {
  StartPlayer();
  const size_t start = PlaySong(kSong);
  SleepMs(1000);
  ClickDu(355 + 3, 141 + 6);  // the Intensity trackbar's left end: focus, and a page down
  desk_->Keys({"Home"});
  SleepMs(300);
  ClickDu(355 + 3, 273 + 6);  // the Volume trackbar's left end: focus, and a page down
  SleepMs(1200);
  const size_t f0 = recorder_->Frames();
  desk_->Keys({"Home"});
  SleepMs(1500);
  const size_t f1 = recorder_->Frames();
  desk_->Keys({"End"});
  SleepMs(1500);
  const std::vector<double> rec = recorder_->Samples(start);
  desk_->Screenshot(kShots + "/velmora-volume-100.png");
  EXPECT_TRUE(EscEnds());

  const size_t ms = test::Recorder::kRate / 1000;
  const size_t k0 = f0 - start, k1 = f1 - start, win = 50 * ms, hop = 10 * ms;
  ASSERT_GT(rec.size(), k1 + 900 * ms);
  // The first point from which every 50 ms window up to `until` passes `keeps`, in ms after `from`.
  const auto firstSustained = [&](size_t from, size_t until, auto keeps) {
    for (size_t t = from; t + win <= until; t += hop) {
      bool all = true;
      for (size_t a = t; a + win <= until && all; a += hop) all = keeps(test::Rms(rec, a, a + win));
      if (all) return static_cast<double>(t - from) / ms;
    }
    return 1e9;
  };
  // Quieter: from some point on, every window stays under half the level before (notes and the
  // rests between them alike). Louder: the first window above three times the loudest window of
  // the quiet stretch, the level after it (rests included) well above the quiet one.
  const double before = test::Rms(rec, k0 - 600 * ms, k0);
  const double quietAfterMs = firstSustained(k0, k1, [&](double r) { return r < 0.5 * before; });
  const double quiet = test::Rms(rec, k1 - 600 * ms, k1);
  double quietPeak = 0;
  for (size_t a = k1 - 600 * ms; a + win <= k1; a += hop) quietPeak = std::max(quietPeak, test::Rms(rec, a, a + win));
  double loudAfterMs = 1e9;
  for (size_t a = k1; a + win <= k1 + 900 * ms; a += hop)
    if (test::Rms(rec, a, a + win) > 3 * quietPeak) {
      loudAfterMs = static_cast<double>(a - k1) / ms;
      break;
    }
  const double loud = test::Rms(rec, k1 + 300 * ms, k1 + 900 * ms);
  EXPECT_GT(loud, 5 * quiet) << "the level after End is not kept";
  std::printf("RMS at 55: %.4f, at 0: %.4f, at 100: %.4f; quieter after %.0f ms, louder after %.0f ms\n", before,
              quiet, loud, quietAfterMs, loudAfterMs);
  EXPECT_GT(before, 0.01) << "nothing heard before the keys";
  EXPECT_LE(quietAfterMs, 300) << "Home did not make it quieter within 300 ms (and keep it so)";
  EXPECT_LE(loudAfterMs, 300) << "End did not make it louder within 300 ms (and keep it so)";
}

// The about box, reached by keyboard (F1), and closed with Enter on its "OK".
TEST_F(VelmoraDesktop, F1ShowsTheAboutBoxAndEnterClosesIt) {
  StartPlayer();
  desk_->Keys({"F1"});
  const std::string about = desk_->WaitWindow(pid_, "^About Velmora$", 5000);
  ASSERT_NE(about, "") << "no window \"About Velmora\" after F1";
  SleepMs(300);
  desk_->Screenshot(kShots + "/velmora-about.png");
  desk_->Keys({"Return"});
  const double end = MonotonicMs() + 5000;
  while (!desk_->Windows(pid_, "^About Velmora$").empty() && MonotonicMs() < end) SleepMs(100);
  EXPECT_TRUE(desk_->Windows(pid_, "^About Velmora$").empty()) << "the about box is still shown";
  EXPECT_TRUE(EscEnds());
}

// Once the file dialog is gone, whether cancelled or a song chosen, the keyboard is the player's
// again: Space on "Play" opens the dialog once more, with no click to get the focus back.
TEST_F(VelmoraDesktop, TheFileDialogGivesTheKeyboardBack) {
  StartPlayer();
  for (const char* how : {"Escape", "Return"}) {
    SCOPED_TRACE(how);
    ClickDu(372 + 27, 16 + 7);  // "Play"
    ASSERT_NE(desk_->WaitFocusOff(window_), "") << "the file dialog did not take the focus";
    SleepMs(300);
    if (std::string(how) == "Return") {
      EXPECT_TRUE(desk_->Type(kSong));
    }
    desk_->Keys({how});
    const double end = MonotonicMs() + 5000;
    while (desk_->Focus() != window_ && MonotonicMs() < end) SleepMs(100);
    ASSERT_EQ(desk_->Focus(), window_) << "the focus stayed away from the player";
  }
  desk_->Keys({"space"});
  ASSERT_NE(desk_->WaitFocusOff(window_, 5000), "") << "Space on Play did not open the file dialog";
  SleepMs(300);
  desk_->Keys({"Escape"});
  EXPECT_TRUE(EscEnds());
}

TEST_F(VelmoraDesktop, EscWhilePlayingEndsTheProgramAndLeavesNothingRunning) {
  StartPlayer();
  PlaySong(kSong);
  SleepMs(1500);
  const pid_t pid = pid_;
  ASSERT_TRUE(EscEnds());
  // No window of it is left, no stream on the sound server, and the sink falls silent.
  EXPECT_TRUE(desk_->Windows(pid, ".").empty());
  int rc = 0;
  const std::string streams = test::Capture({"pactl", "list", "short", "sink-inputs"}, sound_->dir(), &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(streams, "") << "a stream is still connected";
  SleepMs(500);
  const size_t mark = recorder_->Frames();
  SleepMs(500);
  EXPECT_LT(test::Rms(recorder_->Samples(mark), 0, test::Recorder::kRate / 2), 0.001) << "still sounding";
  EXPECT_EQ(kill(pid, 0), -1) << "the process is still there";
}

// The programs keep nothing between runs: choosing a song through the file dialog leaves no file
// in the user's folders for settings, data or caches (the sound server's own, pulse/, aside), so
// no list of the folders a user visited is left behind either.
TEST_F(VelmoraDesktop, ChoosingASongLeavesNothingInTheUsersFolders) {
  namespace fs = std::filesystem;
  const fs::path home = sound_->dir();  // HOME of every program the test starts
  auto userFiles = [&] {
    std::vector<std::string> files;
    for (const char* folder : {".config", ".local", ".cache"}) {
      std::error_code ec;
      for (fs::recursive_directory_iterator it(home / folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), home).string();
        if (rel.rfind(".config/pulse", 0) == 0) continue;
        if (it->is_regular_file()) files.push_back(rel);
      }
    }
    return files;
  };
  StartPlayer();
  PlaySong(kSong);
  SleepMs(1500);
  EXPECT_TRUE(EscEnds());
  // Nothing there at all: the tests before this one in the suite ran with the same HOME.
  const std::vector<std::string> left = userFiles();
  EXPECT_TRUE(left.empty()) << "left behind: " << ::testing::PrintToString(left) << "\n"
                            << test::ReadText((home / ".config/QtProject.conf").string());
}

// A signal closes the player as the close box does, then ends it by that signal: a recording
// being written is put in place whole, and a file dialog or a menu that is open goes with the window.
TEST_F(VelmoraDesktop, SignalsCloseThePlayerAsTheCloseBoxDoes) {
  enum class Open { Nothing, FileDialog, ContextMenu };
  struct Case {
    const char* name;
    int signal;
    Open open;
  };
  const Case cases[] = {
      {"SIGTERM while recording a song", SIGTERM, Open::Nothing},
      {"SIGINT with the file dialog open", SIGINT, Open::FileDialog},
      {"SIGHUP while recording a song", SIGHUP, Open::Nothing},
      {"SIGTERM with the pane's context menu open", SIGTERM, Open::ContextMenu},
  };
  // Whatever the test runner ignores, the player starts with the default actions.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = sound_->dir() + "/signal-" + std::to_string(c.signal);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string recording = dir + "/song.wav";
    if (c.open == Open::FileDialog) {
      StartPlayer({"--device", "wav:" + recording});
      ClickDu(372 + 27, 16 + 7);
      ASSERT_NE(desk_->WaitFocusOff(window_), "") << "the file dialog did not take the focus";
    } else {
      StartPlayer({"--device", "wav:" + recording, kSong});
      SleepMs(1000);
      if (c.open == Open::ContextMenu) {
        ClickDu(7 + 170, 7 + 200, 3);  // the pane
        SleepMs(500);
      }
    }
    const pid_t pid = pid_;
    kill(pid, c.signal);
    const int rc = test::WaitChild(pid, 5000);
    if (rc >= 0) pid_ = -1;
    EXPECT_EQ(rc, 128 + c.signal) << "stderr: " << test::ReadText(sound_->dir() + "/velmora.err");
    EXPECT_TRUE(desk_->Windows(pid, ".").empty());
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    ASSERT_EQ(names, std::vector<std::string>{"song.wav"}) << "the recording is not in place alone";
    const std::string wav = test::ReadText(recording);
    const size_t at = wav.find("data");
    ASSERT_NE(at, std::string::npos);
    uint32_t size = 0;
    std::memcpy(&size, wav.data() + at + 4, 4);
    EXPECT_EQ(at + 8 + size, wav.size()) << "the header does not tell the data's length";
    if (c.open != Open::FileDialog) {
      EXPECT_GT(size, 0u) << "nothing of the song was recorded";
    }
    TearDown();
  }
}

// The display going away while a song plays, as when the desktop session ends or the X server
// dies: the toolkit ends the process from inside its loop with status 1. The player must end so
// too, as an empty Qt program does, not by a signal, and close its sound stream on the way.
TEST_F(VelmoraDesktop, DisplayLostWhilePlayingEndsTheProgramWithTheToolkitsStatus) {
  const std::string dir = sound_->dir() + "/lost-display";
  std::filesystem::create_directories(dir);
  const std::string ours = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  test::XServer lost;
  const std::string error = lost.Start(dir);
  setenv("DISPLAY", ours.c_str(), 1);  // the other tests stay on the suite's server
  ASSERT_EQ(error, "");
  pid_ = test::Spawn({"env", "DISPLAY=" + lost.display(), kPlayer, kSong}, dir + "/velmora.out", dir + "/velmora.err");
  ASSERT_GT(pid_, 0);
  std::string streams;
  for (const double end = MonotonicMs() + 15000; streams.empty() && MonotonicMs() < end; SleepMs(100))
    streams = test::Capture({"pactl", "list", "short", "sink-inputs"}, sound_->dir());
  ASSERT_NE(streams, "") << "the song did not start; stderr: " << test::ReadText(dir + "/velmora.err");
  SleepMs(1000);
  lost.Stop();
  const int rc = test::WaitChild(pid_, 5000);
  if (rc >= 0) pid_ = -1;
  EXPECT_EQ(rc, 1) << "stderr: " << test::ReadText(dir + "/velmora.err");
  EXPECT_EQ(test::Capture({"pactl", "list", "short", "sink-inputs"}, sound_->dir()), "") << "a stream is still connected";
}

}  // namespace
