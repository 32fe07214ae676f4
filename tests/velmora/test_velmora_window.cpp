// The player's window under Qt's offscreen platform: the file dialog answered through its hook,
// sound to the null (real-time pace) or WAV (as fast as it goes) back end.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio_output.h"
#include "engine/offline.h"
#include "engine/play_state.h"
#include "platform/dialogs/file_dialog.h"
#include "platform/timing.h"
#include "resources/velmora/velmora_resources.h"
#include "script/song_file.h"
#include "tests/dialogs/qt_test_app.h"
#include "tests/helpers/temp_dir.h"
#include "tests/platform/sound_server.h"
#include "velmora/velmora.h"
#include "velmora/velmoradlg.h"

using namespace velmora;

namespace {

const std::string kSongs = std::string(VELMORA_SOURCE_DIR) + "/songs/";
const std::string kBin = VELMORA_BINARY_DIR;

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

std::string Repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::string TempPath(const std::string& name) {
  return std::string(testing::TempDir()) + "velmora_window_" + std::to_string(getpid()) + "_" + name;
}

// Processes events until done() holds or ms have passed.
bool WaitFor(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QTest::qWait(5);
  }
  return true;
}

// The start-up routine's steps around the dialog, with a chosen back end and format.
class Session {
 public:
  explicit Session(const std::string& device, int rateIndex = -1, bool show = true) {
    ResetEngine();
    deviceNote = OpenPlayerAudio(device, rateIndex);
    Start(show);
  }
  // As the program starts: the window shows, then opens the device, waiting for it at most wait.
  struct AsTheProgram {};
  Session(AsTheProgram, const std::string& device, std::chrono::milliseconds wait, const std::string& startSong = "") {
    ResetEngine();
    dlg = std::make_unique<CVelmoraDlg>();
    dlg->m_soundServerWait = wait;
    dlg->m_strStartSong = startSong;
    dlg->OpenDeviceWhenShown(device);
    g_pMainDlg = dlg.get();
    SetOutputTextSink(dlg.get());
    ResetMusicState();
    dlg->Create();
  }
  // With a device of the test's own, in the format the device's capabilities choose.
  explicit Session(std::unique_ptr<WaveOut> device) {
    ResetEngine();
    SetWaveDevice(std::move(device));
    OpenAudio();
    Start(true);
  }
  void Start(bool show) {
    dlg = std::make_unique<CVelmoraDlg>();
    dlg->m_strSoundNote = deviceNote;
    if (!deviceNote.empty()) dlg->Append(deviceNote);
    g_pMainDlg = dlg.get();
    SetOutputTextSink(dlg.get());
    ResetMusicState();
    StartOutputThread();
    if (show) dlg->Create();
  }
  ~Session() {
    SetFileDialogHook(nullptr);
    if (!dlg->IsEnded()) dlg->SendMessage(WM_CLOSE);
    CloseAudio();
    SetOutputTextSink(nullptr);
    g_pMainDlg = nullptr;
    dlg.reset();
    ResetEngine();
  }
  // Presses Play with the file dialog answering path (nullopt: cancel).
  void Play(std::optional<std::string> path) {
    SetFileDialogHook([path](const CFileDialog&) { return path; });
    QTest::mouseClick(Item(IDC_PLAY), Qt::LeftButton);
  }
  QWidget* Item(int id) { return dlg->GetDlgItem(id); }
  // A key pressed with the focus on the control.
  void Key(int id, Qt::Key key) {
    Item(id)->setFocus();
    QTest::keyClick(Item(id), key);
  }
  QSlider* Slider(int id) { return qobject_cast<QSlider*>(Item(id)); }
  std::string Pane() { return dlg->GetDlgItemText(IDC_TEXT); }

  std::string deviceNote;
  std::unique_ptr<CVelmoraDlg> dlg;
};

// The null device's real-time pace, keeping a copy of every block it is given.
class RecordingWaveOut final : public WaveOut {
 public:
  explicit RecordingWaveOut(std::vector<uint8_t>* bytes) : bytes_(bytes) {}
  uint32_t Formats() override { return WAVE_FORMAT_1S16; }
  bool Open(const PcmFormat& f) override { return inner_->Open(f); }
  void Write(WaveHeader& h) override {
    bytes_->insert(bytes_->end(), h.data, h.data + h.bufferLength);  // output thread only
    inner_->Write(h);
  }
  void Wait(int maxMs) override { inner_->Wait(maxMs); }
  void Close() override { inner_->Close(); }
  WaveOutStats Stats() const override { return inner_->Stats(); }
  const char* Name() const override { return "recording"; }

 private:
  std::unique_ptr<WaveOut> inner_ = MakeNullWaveOut();
  std::vector<uint8_t>* bytes_;
};

// The null device's pace, failing for good after a few blocks as a lost sound server does.
class FailingWaveOut final : public WaveOut {
 public:
  // Fails after the eighth block; with backAfter, works again from that block on (a sound
  // server restarted and the device found again).
  explicit FailingWaveOut(int backAfter = 0) : backAfter_(backAfter) {}
  uint32_t Formats() override { return WAVE_FORMAT_1S16; }
  bool Open(const PcmFormat& f) override { return inner_->Open(f); }
  void Write(WaveHeader& h) override {
    writes_.fetch_add(1);  // output thread only; Failure may be read by any thread
    inner_->Write(h);
  }
  void Wait(int maxMs) override { inner_->Wait(maxMs); }
  void Close() override { inner_->Close(); }
  WaveOutStats Stats() const override { return inner_->Stats(); }
  const char* Name() const override { return "failing"; }
  std::string Failure() const override {
    const int n = writes_.load();
    return n > 8 && (backAfter_ == 0 || n < backAfter_) ? "the test's server went away" : "";
  }

 private:
  std::unique_ptr<WaveOut> inner_ = MakeNullWaveOut();
  std::atomic<int> writes_{0};
  const int backAfter_;
};

class VelmoraWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    InstallVelmoraResources();
  }
};

TEST_F(VelmoraWindow, DefaultsShown) {
  struct Case {
    const char* name;
    int rateIndex;
    int delay;
  } cases[] = {{"8000 Hz", 0, 23}, {"11025 Hz", 1, 25}, {"22050 Hz", 2, 25}, {"44100 Hz", 3, 25}};
  for (const Case& c : cases) {
    Session s("null", c.rateIndex);
    EXPECT_EQ(s.Slider(IDC_DELAY)->value(), c.delay) << c.name;
    EXPECT_EQ(s.dlg->m_nDelay.load(), c.delay) << c.name;
    EXPECT_EQ(s.Slider(IDC_INTENSITY)->value(), 35) << c.name;
    EXPECT_EQ(s.Slider(IDC_TEMPO)->value(), 50) << c.name;
    EXPECT_EQ(s.Slider(IDC_STACATTO)->value(), 50) << c.name;
    EXPECT_EQ(s.Slider(IDC_VOLUME)->value(), 65) << c.name;
    for (int id : {IDC_NOCHORDS, IDC_CHORDS1, IDC_CHORDS2, IDC_CHORDS3})
      EXPECT_FALSE(qobject_cast<QRadioButton*>(s.Item(id))->isChecked()) << c.name << " " << id;
    EXPECT_EQ(s.dlg->m_bChords1 + s.dlg->m_bChords2 + s.dlg->m_bChords3, 0) << c.name;
    EXPECT_EQ(s.Pane(), "") << c.name;
    EXPECT_EQ(s.dlg->GetSafeHwnd()->windowTitle(), QStringLiteral("Velmora")) << c.name;
  }
}

// What a screen reader names each control: a slider by the label above it, a button by its caption.
TEST_F(VelmoraWindow, ControlsHaveTheNamesOfTheirLabels) {
  Session s("null");
  const struct {
    int id;
    const char* name;
  } cases[] = {{IDC_INTENSITY, "Intensity"}, {IDC_DELAY, "Delay"}, {IDC_TEMPO, "Tempo"}, {IDC_STACATTO, "Stacatto"},
               {IDC_VOLUME, "Volume"},       {IDC_PLAY, "Play"},   {IDC_CHORDS1, "Chords#1"}, {IDC_TEXT, "Song text"}};
  for (const auto& c : cases) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(s.Item(c.id));
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_EQ(a->text(QAccessible::Name).toStdString(), c.name) << c.id;
  }
}

// The first pass shows exactly what velmora-render --text gives.
TEST_F(VelmoraWindow, PlayShowsTitleAndText) {
  for (const char* name : {"Twinkle.CPP", "FrereJacques.CPZ"}) {
    const std::string song = kSongs + name;
    const std::string expectedFile = TempPath(std::string(name) + ".txt");
    const std::string cmd = "'" + kBin + "/tools/velmora-render' '" + song + "' --text '" + expectedFile + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string expected = ReadAll(expectedFile);
    ASSERT_GT(expected.size(), 100u);
    {
      // The discarding back end takes blocks as fast as they come, so a pass takes little time
      // (and, unlike a WAV file, fills no disk however long the test waits).
      Session s("discard");
      s.Play(song);
      ASSERT_TRUE(WaitFor([&] { return s.dlg->TextSnapshot().size() > expected.size(); }, 120000)) << name;
      EXPECT_EQ(s.dlg->TextSnapshot().substr(0, expected.size()), expected) << name;
      const std::string stem = std::string(name).substr(0, std::string(name).find('.'));
      ASSERT_TRUE(WaitFor([&] { return s.Pane().size() > 200; }, 5000));
      EXPECT_EQ(s.Pane().substr(0, stem.size() + 14), "      << " + stem + " >>\r\n") << name;
      EXPECT_TRUE(s.dlg->SongThreadRunning());
    }
    std::remove(expectedFile.c_str());
  }
}

// What the device is given while a song plays in real time is the song, not silence.
TEST_F(VelmoraWindow, PlaySounds) {
  std::vector<uint8_t> bytes;
  {
    Session s(std::make_unique<RecordingWaveOut>(&bytes));
    s.Play(kSongs + "Twinkle.CPZ");
    QTest::qWait(2500);
  }
  ASSERT_GT(bytes.size(), 11025u * 4);  // 16-bit stereo at 11025 Hz: a second at least
  size_t loud = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const int16_t v = static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (v > 2000 || v < -2000) ++loud;
  }
  EXPECT_GT(loud, 5000u);
}

// The title line: the file name without folder and extension, "/" being the separator; the
// extension is cut at the last dot of the whole path first.
TEST_F(VelmoraWindow, TitleLines) {
  const std::string root = TempPath("titles");
  ASSERT_EQ(std::system(("mkdir -p '" + root + "/music' '" + root + "/folder.d' '" + root + "/a.b'").c_str()), 0);
  struct Case {
    const char* name;
    std::string file;
    std::string title;
  } cases[] = {
      {"upper-case extension", "/music/evening.CPP", "evening"},
      {"lower-case extension", "/music/evening.cpp", "evening"},
      {"two dots", "/music/even.ing.CPP", "even.ing"},
      {"no dot, folder with one", "/folder.d/evening", "folder"},
      {"backslash is a character", "/music/back\\slash.CPP", "back\\slash"},
  };
  for (const Case& c : cases) {
    const std::string path = root + c.file;
    WriteFile(path, "\"text\\n\";\n");
    Session s("null");
    s.Play(path);
    ASSERT_TRUE(WaitFor([&] { return s.Pane().find("text") != std::string::npos; }, 5000)) << c.name;
    EXPECT_EQ(s.Pane().substr(0, s.Pane().find('\n') + 1), "      << " + c.title + " >>\r\n") << c.name;
    std::remove(path.c_str());
  }
  std::system(("rm -rf '" + root + "'").c_str());
}

TEST_F(VelmoraWindow, CancelChangesNothing) {
  Session s("null");
  s.Play(kSongs + "Twinkle.CPP");
  ASSERT_TRUE(WaitFor([&] { return s.Pane().find("Twin") != std::string::npos; }, 10000));
  const std::string before = s.Pane();
  s.Play(std::nullopt);
  EXPECT_EQ(s.Pane().substr(0, before.size()), before);
  EXPECT_TRUE(s.dlg->SongThreadRunning());
  EXPECT_EQ(FlagTest(CommandBusy), 0);
  EXPECT_EQ(FlagTest(SongStopRequest), 0);
  // The song goes on.
  ASSERT_TRUE(WaitFor([&] { return s.Pane().size() > before.size(); }, 10000));
  EXPECT_EQ(s.Pane().substr(0, before.size()), before);
}

TEST_F(VelmoraWindow, CancelWithNothingPlaying) {
  Session s("null");
  s.Play(std::nullopt);
  EXPECT_FALSE(s.dlg->SongThreadRunning());
  EXPECT_EQ(FlagTest(SongStarted), 0);
  EXPECT_EQ(FlagTest(CommandBusy), 0);
  EXPECT_EQ(s.Pane(), "");
}

TEST_F(VelmoraWindow, SwitchingSongs) {
  Session s("null");
  s.Play(kSongs + "Twinkle.CPP");
  ASSERT_TRUE(WaitFor([&] { return s.Pane().find("Twin") != std::string::npos; }, 10000));
  s.Play(kSongs + "OdeToJoy.CPZ");
  const std::string text = s.dlg->TextSnapshot();
  EXPECT_EQ(text.find("Twinkle"), std::string::npos);
  ASSERT_TRUE(WaitFor([&] { return s.Pane().size() > 40; }, 10000));
  EXPECT_EQ(s.Pane().rfind("      << OdeToJoy >>\r\n", 0), 0u) << s.Pane().substr(0, 60);
  EXPECT_EQ(s.Pane().find("Twinkle"), std::string::npos);
  EXPECT_TRUE(s.dlg->SongThreadRunning());
  EXPECT_EQ(FlagTest(CommandBusy), 0);
}

TEST_F(VelmoraWindow, UnreadableFile) {
  const std::string shortCpz = TempPath("short.CPZ");
  WriteFile(shortCpz, "CPZ");
  // A FIFO that no one writes: reading it would wait for a writer on the window's thread.
  const std::string fifo = TempPath("waiting.CPP");
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const char* kNotAFile = "not a regular file (a pipe or a device)";
  struct Case {
    const char* name;
    std::string path;
    bool playing;
    const char* why;  // the note's reason, or null for the song file reader's own
  } cases[] = {
      {"missing, idle", TempPath("missing.CPP"), false, nullptr},
      {"missing, while a song plays", TempPath("missing.CPP"), true, nullptr},
      {"short CPZ, while a song plays", shortCpz, true, nullptr},
      {"FIFO, idle", fifo, false, kNotAFile},
      {"device, while a song plays", "/dev/null", true, kNotAFile},
  };
  for (const Case& c : cases) {
    Session s("null");
    if (c.playing) {
      s.Play(kSongs + "Twinkle.CPP");
      ASSERT_TRUE(WaitFor([&] { return s.Pane().find("Twin") != std::string::npos; }, 10000)) << c.name;
    }
    const std::string before = s.Pane();
    // Should the FIFO be read after all, a writer that comes and goes lets the read end.
    std::thread writer([&] {
      if (c.path != fifo) return;
      for (int waited = 0; waited < 3000 && !s.dlg->TextSnapshot().size(); waited += 10) SleepMs(10);
      const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    });
    s.Play(c.path);
    writer.join();
    const std::string why = c.why ? c.why : DescribeSongFileError(LoadSongFile(c.path.c_str()));
    const std::string line = "Cannot read " + c.path + ": " + why + "\r\n";
    const std::string text = s.dlg->TextSnapshot();
    EXPECT_NE(text.find(line), std::string::npos) << c.name << ": " << text.substr(text.size() > 200 ? text.size() - 200 : 0);
    EXPECT_EQ(s.Pane().substr(0, before.size()), before) << c.name;
    EXPECT_EQ(s.dlg->SongThreadRunning(), c.playing) << c.name;
    EXPECT_EQ(FlagTest(CommandBusy), 0) << c.name;
    EXPECT_EQ(FlagTest(SongStarted), c.playing ? 1 : 0) << c.name;
  }
  std::remove(shortCpz.c_str());
  std::remove(fifo.c_str());
}

// A song picked that is the recording's file, by any name, would be replaced by the recording at
// the close: it is refused, and the song that plays goes on.
TEST_F(VelmoraWindow, SongThatIsTheRecordingIsRefused) {
  const std::string song = TempPath("recorded.CPP");
  const std::string link = TempPath("link.CPP");
  std::filesystem::copy_file(kSongs + "Twinkle.CPP", song, std::filesystem::copy_options::overwrite_existing);
  std::remove(link.c_str());
  ASSERT_EQ(symlink(song.c_str(), link.c_str()), 0);
  for (const std::string& picked : {song, link}) {
    Session s("wav:" + song);
    s.dlg->m_strRecordingFile = song;
    s.Play(kSongs + "FrereJacques.CPZ");
    ASSERT_TRUE(WaitFor([&] { return s.Pane().find("Frere") != std::string::npos; }, 10000));
    s.Play(picked);
    const std::string note = "Cannot play " + picked + ": the recording (--device wav:" + song +
                             ") goes into this file and replaces it when the player closes\r\n";
    EXPECT_NE(s.dlg->TextSnapshot().find(note), std::string::npos) << picked;
    EXPECT_EQ(s.dlg->TextSnapshot().find("<< recorded >>"), std::string::npos) << picked;
    EXPECT_TRUE(s.dlg->SongThreadRunning());
    EXPECT_EQ(FlagTest(CommandBusy), 0);
  }
  std::remove(link.c_str());
  std::remove(song.c_str());
}

// File names are UTF-8 here, and the pane shows them as the user sees them in the file dialog.
TEST_F(VelmoraWindow, FileNamesShowAsTheyAreSpelt) {
  const std::string song = ReadAll(kSongs + "Twinkle.CPZ");
  struct Case {
    const char* name;
    std::string file;  // the bytes of the name, without the folder
    bool exists;
    QString shown;     // the pane's first line, or the note's start
  } cases[] = {
      {"accented", "Fr\xC3\xA8re Jacques.CPZ", true, QString::fromUtf8("      << Fr\u00e8re Jacques >>")},
      {"beyond Latin-1", "\xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F.CPZ", true,
       QString::fromUtf8("      << \u041f\u0435\u0441\u043d\u044f >>")},
      {"not UTF-8: the Western code page", "Fr\xE8re.CPZ", true, QString::fromUtf8("      << Fr\u00e8re >>")},
      {"missing", "\xC3\x9C" "bung.CPP", false, QString::fromUtf8("Cannot read ")},
  };
  ::test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (const Case& c : cases) {
    const std::string path = dir.file(c.file);
    if (c.exists) WriteFile(path, song);
    Session s("null");
    s.Play(path);
    auto* pane = qobject_cast<QPlainTextEdit*>(s.Item(IDC_TEXT));
    ASSERT_TRUE(WaitFor([&] { return !pane->toPlainText().isEmpty(); }, 10000)) << c.name;
    const QString first = pane->toPlainText().section(QLatin1Char('\n'), 0, 0);
    if (c.exists) {
      EXPECT_EQ(first.toStdString(), c.shown.toStdString()) << c.name;
    } else {
      const QString expected = c.shown + QString::fromUtf8(path.c_str()) + QStringLiteral(": ");
      EXPECT_TRUE(first.startsWith(expected)) << c.name << ": " << first.toStdString();
    }
  }
}

// A song written here is UTF-8, one from the platform these programs come from is in its Western
// code page; the pane shows the text lines and the lyrics of either as they were written.
TEST_F(VelmoraWindow, SongTextShowsAsWritten) {
  struct Case {
    const char* name;
    std::string line;    // a text line's bytes
    std::string lyrics;  // the syllables of Play("q4CD"), each ended by \0
    QString shown;       // the pane's line for the text line, then the syllables
  } cases[] = {
      {"UTF-8", "Fr\xC3\xA8re Jacques \xE2\x99\xAA", "Fr\xC3\xA8\\0re\\0",
       QString::fromUtf8("Fr\u00e8re Jacques \u266a\nFr\u00e8re")},
      {"UTF-8 beyond Latin-1", "\xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F", "\xD0\x9B\xD0\xB0\\0\xD0\xBB\xD0\xB0\\0",
       QString::fromUtf8("\u041f\u0435\u0441\u043d\u044f\n\u041b\u0430\u043b\u0430")},
      {"Western code page", "Don\x92t \x93stop\x94 h\xE9r\xF6", "l\xF6\\0\x96\\0",
       QString::fromUtf8("Don\u2019t \u201cstop\u201d h\u00e9r\u00f6\nl\u00f6\u2013")},
      // ß then … (DF 85) and ß then “ (DF 93) would each be one UTF-8 character on their own.
      {"Western code page, letter then punctuation", "\x84" "Es ist so hei\xDF\x85\x93", "hei\xDF\x85\\0Fu\xDF\x93\\0",
       QString::fromUtf8("\u201eEs ist so hei\u00df\u2026\u201c\nhei\u00df\u2026Fu\u00df\u201c")},
      // 45 characters in 89 bytes: within the 80 columns, so the line does not break.
      {"UTF-8 past 80 bytes", "a" + Repeated("\xD0\x9F", 44), "la\\0la\\0",
       QString(QLatin1Char('a')) + QString(44, QChar(0x041f)) + QStringLiteral("\nlala")},
  };
  for (const Case& c : cases) {
    const std::string path = TempPath("written.CPP");
    WriteFile(path, "\"" + c.line + "\\n\";\nPlay(\"sCD\",\"" + c.lyrics + "\");\n\"\\nend\\n\";\n");
    Session s("null");
    s.Play(path);
    auto* pane = qobject_cast<QPlainTextEdit*>(s.Item(IDC_TEXT));
    ASSERT_TRUE(WaitFor([&] { return pane->toPlainText().contains(QStringLiteral("\nend\n")); }, 10000))
        << c.name << ": " << pane->toPlainText().toStdString();
    const QStringList lines = pane->toPlainText().split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 3) << c.name;
    EXPECT_EQ((lines[1] + QLatin1Char('\n') + lines[2]).toStdString(), c.shown.toStdString()) << c.name;
    std::remove(path.c_str());
  }
}

// Song scripts are indented with tabs, and the pane's text lines up in fixed-pitch columns: a tab
// reaches the next multiple of 8 columns, as the text helpers' tab stops lie.
TEST_F(VelmoraWindow, TabsInThePaneStopEvery8Columns) {
  struct Case {
    const char* name;
    const char* line;  // ends in the X whose place is measured
    const char* same;  // a line without tabs whose X stands in the same column
  } cases[] = {
      {"tab at the line's start", "\tX", "        X"},
      {"tab after three letters", "abc\tX", "abc     X"},
      {"tab one column before the stop", "1234567\tX", "1234567 X"},
      {"tab at a stop goes to the next", "12345678\tX", "12345678        X"},
      {"two tabs", "\t\tX", "                X"},
  };
  std::string song = "Play(\"q4C\");\n";
  for (const Case& c : cases)
    song += std::string("\"") + c.line + "\\n\";\n\"" + c.same + "\\n\";\n";
  const std::string path = TempPath("tabs.CPP");
  WriteFile(path, song);
  Session s("null");
  s.Play(path);
  auto* pane = qobject_cast<QPlainTextEdit*>(s.Item(IDC_TEXT));
  const std::string last = std::end(cases)[-1].same;
  ASSERT_TRUE(WaitFor([&] { return s.Pane().find(last) != std::string::npos; }, 10000)) << s.Pane();
  const QString text = pane->toPlainText();
  // The x of the X that ends the pane's first line equal to line.
  auto xOf = [&](const char* line) -> int {
    const QString wanted = QString::fromLatin1(line);
    const QStringList lines = text.split(QLatin1Char('\n'));
    int start = 0;
    for (const QString& l : lines) {
      if (l == wanted) {
        QTextCursor cursor(pane->document());
        cursor.setPosition(start + int(l.size()) - 1);
        return pane->cursorRect(cursor).x();
      }
      start += int(l.size()) + 1;
    }
    return -1;
  };
  const int column = QFontMetrics(pane->font()).horizontalAdvance(QLatin1Char('M'));
  for (const Case& c : cases) {
    const int x = xOf(c.line), expected = xOf(c.same);
    ASSERT_GE(x, 0) << c.name;
    ASSERT_GE(expected, 0) << c.name;
    EXPECT_NEAR(x, expected, column / 4) << c.name;
  }
  std::remove(path.c_str());
}

// However the window is closed while a song plays, the song stops and the dialog ends at once.
TEST_F(VelmoraWindow, EscAndCloseWhilePlaying) {
  struct Case {
    const char* name;
    std::function<void(Session&)> close;
  } cases[] = {
      {"Esc in the pane", [](Session& s) { s.Key(IDC_TEXT, Qt::Key_Escape); }},
      {"Esc on a trackbar", [](Session& s) { s.Key(IDC_VOLUME, Qt::Key_Escape); }},
      {"Enter on a radio button", [](Session& s) { s.Key(IDC_CHORDS1, Qt::Key_Return); }},
      {"close box", [](Session& s) { s.dlg->GetSafeHwnd()->close(); }},
  };
  for (const Case& c : cases) {
    Session s("null", -1, false);
    std::chrono::steady_clock::time_point asked;
    bool sawText = false;
    QTimer::singleShot(0, [&] {
      s.Play(kSongs + "Greensleeves.CPZ");
      sawText = WaitFor([&] { return s.Pane().find("Green") != std::string::npos; }, 10000);
      asked = std::chrono::steady_clock::now();
      c.close(s);
    });
    s.dlg->DoModal();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_TRUE(sawText) << c.name;
    EXPECT_LT(ms, 1000.0) << c.name;
    EXPECT_TRUE(s.dlg->IsEnded()) << c.name;
    EXPECT_FALSE(s.dlg->SongThreadRunning()) << c.name;
    EXPECT_EQ(FlagTest(SongStopRequest), 0) << c.name;
    EXPECT_EQ(FlagTest(OutputQuit), 1) << c.name;
    EXPECT_EQ(FlagTest(CommandBusy), 1) << c.name;
  }
}

TEST_F(VelmoraWindow, EnterInThePaneAndOnPlayDoNotClose) {
  Session s("null");
  s.Item(IDC_TEXT)->setFocus();
  QTest::keyClick(s.Item(IDC_TEXT), Qt::Key_Return);
  EXPECT_FALSE(s.dlg->IsEnded());
  SetFileDialogHook([](const CFileDialog&) { return std::optional<std::string>(); });
  int asked = 0;
  SetFileDialogHook([&](const CFileDialog&) {
    ++asked;
    return std::optional<std::string>();
  });
  s.Item(IDC_PLAY)->setFocus();
  QTest::keyClick(s.Item(IDC_PLAY), Qt::Key_Return);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(s.dlg->IsEnded());
}

TEST_F(VelmoraWindow, CloseDuringFileDialog) {
  Session s("null");
  s.Play(kSongs + "Twinkle.CPP");
  ASSERT_TRUE(WaitFor([&] { return s.Pane().find("Twin") != std::string::npos; }, 10000));
  SetFileDialogHook([&](const CFileDialog&) {
    s.dlg->SendMessage(WM_CLOSE);  // e.g. the session ends while the user picks a file
    return std::optional<std::string>(kSongs + "OdeToJoy.CPP");
  });
  QTest::mouseClick(s.Item(IDC_PLAY), Qt::LeftButton);
  EXPECT_TRUE(s.dlg->IsEnded());
  EXPECT_FALSE(s.dlg->SongThreadRunning());
  EXPECT_EQ(s.dlg->TextSnapshot().find("OdeToJoy"), std::string::npos);
  EXPECT_EQ(FlagTest(CommandBusy), 1);
  EXPECT_EQ(FlagTest(SongStopRequest), 0);
}

TEST_F(VelmoraWindow, DelaySnapping) {
  struct Case {
    const char* name;
    int rateIndex;  // 0: 8000 Hz, span 13; 1: 11025 Hz, span 12
    std::vector<int> released;  // the drags, one after another, from the default
    int snapped;
  } cases[] = {
      {"span 12, 40", 1, {40}, 33},
      {"span 12, 7", 1, {7}, 0},
      {"span 12, 100", 1, {100}, 100},
      {"span 13, 40", 0, {40}, 38},
      {"span 12, a short drag up from 25 to 30", 1, {30}, 25},
      {"span 12, 40 with the Delay at 33", 1, {33, 40}, 33},
  };
  for (const Case& c : cases) {
    Session s("null", c.rateIndex);
    QSlider* delay = s.Slider(IDC_DELAY);
    // A mouse drag of the handle to the position, then its release.
    for (int position : c.released) {
      delay->setSliderDown(true);
      delay->setValue(position);
      delay->setSliderDown(false);
    }
    EXPECT_EQ(s.dlg->m_nDelay.load(), c.snapped) << c.name;
    EXPECT_EQ(delay->value(), c.snapped) << c.name;
  }
}

// A middle-button click puts the thumb where it points; its release snaps once, as a drag's does.
TEST_F(VelmoraWindow, DelayMiddleClickSnapsOnce) {
  for (double along : {0.4, 0.55, 0.8}) {
    Session s("null", 1);
    QSlider* delay = s.Slider(IDC_DELAY);
    const QPoint at(static_cast<int>(delay->width() * along), delay->height() / 2);
    QTest::mousePress(delay, Qt::MiddleButton, Qt::NoModifier, at);
    QCoreApplication::processEvents();
    // Nothing is taken while the button is held.
    EXPECT_EQ(s.dlg->m_nDelay.load(), 25) << along;
    const int pointed = delay->value();
    EXPECT_NE(pointed, 25) << along;
    QTest::mouseRelease(delay, Qt::MiddleButton, Qt::NoModifier, at);
    QCoreApplication::processEvents();
    EXPECT_EQ(s.dlg->m_nDelay.load(), SnapDelay(pointed, 12)) << along << ": pointed at " << pointed;
    EXPECT_EQ(delay->value(), SnapDelay(pointed, 12)) << along;
  }
}

// A refresh while the user holds a thumb (one comes with every syllable of a playing song) leaves
// it where the pointer put it, and the release stores that, for each trackbar.
TEST_F(VelmoraWindow, RefreshDuringADragKeepsTheThumb) {
  struct Case {
    const char* name;
    int id;
    std::atomic<int32_t>* field;
    int dragged, stored;
  } cases[] = {
      {"Volume", IDC_VOLUME, &g_Settings.m_nVolume, 10, 10},
      {"Tempo", IDC_TEMPO, &g_Settings.m_nTempo, 90, 90},
      {"Delay, snapped at the release", IDC_DELAY, &g_Settings.m_nDelay, 40, 33},
  };
  for (const Case& c : cases) {
    Session s("null", 1);
    QSlider* slider = s.Slider(c.id);
    slider->setSliderDown(true);
    slider->setValue(c.dragged);
    s.dlg->PostRefresh();
    QCoreApplication::processEvents();
    EXPECT_EQ(slider->value(), c.dragged) << c.name;
    slider->setSliderDown(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(c.field->load(), c.stored) << c.name;
    EXPECT_EQ(slider->value(), c.stored) << c.name;
  }
}

// Arrow keys step the Delay through its snapped positions both ways, at either span.
TEST_F(VelmoraWindow, DelayStepsWithArrowKeys) {
  struct Case {
    const char* name;
    int rateIndex;
    Qt::Key key;
    int presses;
    std::vector<int> positions;
  } cases[] = {
      {"span 12 up", 1, Qt::Key_Right, 4, {33, 41, 50, 58}},
      {"span 12 down", 1, Qt::Key_Left, 4, {16, 8, 0, 0}},
      {"span 13 up", 0, Qt::Key_Right, 4, {30, 38, 46, 53}},
      {"span 13 down", 0, Qt::Key_Left, 3, {15, 7, 0}},
  };
  for (const Case& c : cases) {
    Session s("null", c.rateIndex);
    std::vector<int> seen;
    for (int i = 0; i < c.presses; ++i) {
      s.Key(IDC_DELAY, c.key);
      QCoreApplication::processEvents();
      seen.push_back(s.dlg->m_nDelay.load());
    }
    EXPECT_EQ(seen, c.positions) << c.name;
  }
}

TEST_F(VelmoraWindow, ChordButtons) {
  struct Case {
    const char* name;
    std::vector<int> clicks;
    int chords1, chords2, chords3;
  } cases[] = {
      {"NoChords", {IDC_NOCHORDS}, 0, 0, 0},
      {"Chords#2", {IDC_CHORDS2}, 0, 1, 0},
      {"Chords#1 then Chords#3", {IDC_CHORDS1, IDC_CHORDS3}, 0, 0, 1},
      {"Chords#2 then NoChords", {IDC_CHORDS2, IDC_NOCHORDS}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Session s("null");
    for (int id : c.clicks) QTest::mouseClick(s.Item(id), Qt::LeftButton);
    EXPECT_EQ(s.dlg->m_bChords1.load(), c.chords1) << c.name;
    EXPECT_EQ(s.dlg->m_bChords2.load(), c.chords2) << c.name;
    EXPECT_EQ(s.dlg->m_bChords3.load(), c.chords3) << c.name;
    EXPECT_EQ(g_Settings.m_bChords2.load(), c.chords2) << c.name;  // what the engine reads
  }
}

// A keyboard move takes effect as a mouse release does, and a refresh keeps it.
TEST_F(VelmoraWindow, KeyboardMoveOfEachTrackbarReachesItsField) {
  struct Case {
    const char* name;
    int id;
    std::atomic<int32_t>* field;
    Qt::Key key;
    int expected;
  } cases[] = {
      {"Intensity Right", IDC_INTENSITY, &g_Settings.m_nIntensity, Qt::Key_Right, 36},
      {"Tempo Page Up", IDC_TEMPO, &g_Settings.m_nTempo, Qt::Key_PageUp, 70},
      {"Stacatto Left", IDC_STACATTO, &g_Settings.m_nStaccato, Qt::Key_Left, 49},
      {"Volume End", IDC_VOLUME, &g_Settings.m_nVolume, Qt::Key_End, 100},
      {"Delay Page Up, snapped", IDC_DELAY, &g_Settings.m_nDelay, Qt::Key_PageUp, 41},
  };
  for (const Case& c : cases) {
    Session s("null", 1);
    QSlider* slider = s.Slider(c.id);
    slider->setFocus();
    QTest::keyClick(slider, c.key);
    QCoreApplication::processEvents();
    EXPECT_EQ(c.field->load(), c.expected) << c.name;
    s.dlg->PostRefresh();
    QCoreApplication::processEvents();
    EXPECT_EQ(slider->value(), c.expected) << c.name;
  }
}

// A wheel turn takes effect as a release does; on the Delay it moves one snapped position.
TEST_F(VelmoraWindow, WheelMoveReachesItsField) {
  struct Case {
    const char* name;
    int id;
    std::atomic<int32_t>* field;
    int delta;
    int expected;  // -1: any position other than the default, the same in the field
    bool menuFirst = false;  // a right-button press opened the menu, which took its release
  } cases[] = {
      {"Volume", IDC_VOLUME, &g_Settings.m_nVolume, 120, -1},
      {"Delay up, to the next position", IDC_DELAY, &g_Settings.m_nDelay, 120, 33},
      {"Delay down", IDC_DELAY, &g_Settings.m_nDelay, -120, 16},
      {"Tempo after the menu", IDC_TEMPO, &g_Settings.m_nTempo, 120, -1, true},
      {"Delay after the menu", IDC_DELAY, &g_Settings.m_nDelay, 120, 33, true},
  };
  for (const Case& c : cases) {
    Session s("null", 1);
    QSlider* slider = s.Slider(c.id);
    const int before = slider->value();
    const QPoint centre = slider->rect().center();
    if (c.menuFirst) QTest::mousePress(slider, Qt::RightButton, Qt::NoModifier, centre);
    QWheelEvent wheel(centre, slider->mapToGlobal(centre), QPoint(), QPoint(0, c.delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(slider, &wheel);
    QCoreApplication::processEvents();
    if (c.expected < 0) EXPECT_NE(slider->value(), before) << c.name;
    else EXPECT_EQ(slider->value(), c.expected) << c.name;
    EXPECT_EQ(c.field->load(), slider->value()) << c.name;
  }
}

TEST_F(VelmoraWindow, TypedTextSurvivesAppend) {
  Session s("null");
  s.Play(kSongs + "Twinkle.CPP");
  ASSERT_TRUE(WaitFor([&] { return s.Pane().find("Twin") != std::string::npos; }, 10000));
  auto* pane = qobject_cast<QPlainTextEdit*>(s.Item(IDC_TEXT));
  pane->setFocus();
  pane->moveCursor(QTextCursor::Start);
  QTest::keyClicks(pane, "MY NOTE ");
  const size_t before = s.Pane().size();
  ASSERT_TRUE(WaitFor([&] { return s.Pane().size() > before + 5; }, 10000));
  EXPECT_EQ(s.Pane().rfind("MY NOTE       << Twinkle >>", 0), 0u) << s.Pane().substr(0, 40);
  // The next read-back takes the typed text into m_strText, and keeps what came after it.
  QTest::mouseClick(s.Item(IDC_NOCHORDS), Qt::LeftButton);
  const std::string text = s.dlg->TextSnapshot();
  EXPECT_EQ(text.rfind("MY NOTE       << Twinkle >>", 0), 0u);
  EXPECT_GE(text.size(), s.Pane().size());
  EXPECT_EQ(text.substr(0, s.Pane().size()), s.Pane());
}

// No text the song thread appended is lost at a read-back, however the refreshes fall.
TEST_F(VelmoraWindow, ReadBackKeepsTextNotYetShown) {
  Session s("discard");
  s.Play(kSongs + "Twinkle.CPP");
  for (int i = 0; i < 200; ++i) {
    QTest::mouseClick(s.Item(i % 2 ? IDC_NOCHORDS : IDC_CHORDS1), Qt::LeftButton);
    if (i % 10 == 0) QCoreApplication::processEvents();
  }
  // Generous bounds: the sanitizer builds render far slower.
  ASSERT_TRUE(WaitFor([&] { return s.dlg->TextSnapshot().size() > 2500; }, 120000)) << s.dlg->TextSnapshot().size();
  // Stop the song, show everything, and compare pass by pass with the renderer's text.
  s.dlg->SendMessage(WM_CLOSE);
  QCoreApplication::processEvents();
  s.dlg->PostRefresh();
  QCoreApplication::processEvents();
  const std::string text = s.dlg->TextSnapshot();
  const std::string expectedFile = TempPath("readback.txt");
  const std::string cmd =
      "'" + kBin + "/tools/velmora-render' '" + kSongs + "Twinkle.CPP' --passes 3 --text '" + expectedFile + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // The read-backs turn CR CR LF into CR LF; compare with line breaks made alike.
  auto plain = [](const std::string& t) {
    std::string out;
    for (size_t i = 0; i < t.size(); ++i)
      if (t[i] != '\r') out.push_back(t[i]);
    return out;
  };
  const std::string expected = plain(ReadAll(expectedFile));
  const std::string got = plain(text);
  ASSERT_GT(got.size(), 1000u);
  const size_t n = std::min(got.size(), expected.size());
  EXPECT_EQ(got.substr(0, n), expected.substr(0, n));
  std::remove(expectedFile.c_str());
}

// A script with no Play statement: passes wait before repeating; text and queue stay bounded.
TEST_F(VelmoraWindow, ScriptWithoutPlayStaysBounded) {
  const std::string song = TempPath("silent.CPP");
  WriteFile(song, "\"A line of text and no notes\\n\";\n");
  Session s("null");
  s.Play(song);
  int maxPending = 0;
  size_t maxText = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    maxPending = std::max(maxPending, s.dlg->PendingPosts());
    maxText = std::max(maxText, s.dlg->TextSnapshot().size());
    QTest::qWait(20);
  }
  EXPECT_LE(maxPending, 1);
  const std::string text = s.dlg->TextSnapshot();
  size_t passes = 0;
  for (size_t at = text.find("silent >>"); at != std::string::npos; at = text.find("silent >>", at + 1)) ++passes;
  EXPECT_GE(passes, 2u);
  EXPECT_LE(passes, 20u);  // a few a second, not as fast as the processor goes
  EXPECT_LT(maxText, 4096u);
  std::remove(song.c_str());
}

// Over long runs the pane keeps only the newest passes, and it shows what m_strText holds.
TEST_F(VelmoraWindow, PaneStaysBounded) {
  Session s("discard");
  s.dlg->m_nTextLimit = 3000;
  s.Play(kSongs + "Twinkle.CPP");
  size_t maxText = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string t = s.dlg->TextSnapshot();
        maxText = std::max(maxText, t.size());
        return t.find("<< Twinkle >>", 1) != std::string::npos && t.rfind("      << Twinkle >>", 0) == 0 &&
               s.dlg->PendingPosts() == 0 && maxText > 3000 - 1000;
      },
      120000));
  EXPECT_LE(maxText, 3000u + 1000u);  // the limit and at most one append beyond it
  s.dlg->SendMessage(WM_CLOSE);
  s.dlg->PostRefresh();
  QCoreApplication::processEvents();
  std::string text = s.dlg->TextSnapshot();
  std::string pane = s.Pane();
  auto plain = [](std::string t) {
    std::string out;
    for (char c : t)
      if (c != '\r') out.push_back(c);
    return out;
  };
  EXPECT_EQ(plain(pane), plain(text).substr(0, plain(pane).size()));
  EXPECT_LE(text.size(), 3000u);
}

// When the oldest passes leave the pane, a view that was following the newest text stays at the
// end.
TEST_F(VelmoraWindow, PaneFollowsTheEndThroughATrim) {
  // Many lines to a pass, and one short note.
  std::string song = "\"first line\\n\";\n";
  for (int i = 0; i < 40; ++i) song += "\"line " + std::to_string(i) + " of the pass\\n\";\n";
  song += "music_tempo = 8;\nPlay(\"sC\");\n";
  const std::string path = TempPath("lines.CPP");
  WriteFile(path, song);
  Session s("discard");
  s.dlg->m_nTextLimit = 20000;
  auto* pane = qobject_cast<QPlainTextEdit*>(s.Item(IDC_TEXT));
  QScrollBar* bar = pane->verticalScrollBar();
  s.Play(path);
  ASSERT_TRUE(WaitFor([&] { return s.dlg->TextSnapshot().size() > 12000 && s.dlg->PendingPosts() == 0; }, 60000));
  QCoreApplication::processEvents();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum()) << "not following the end before the trim";
  // Trimmed: the pane has become shorter.
  size_t most = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        const size_t now = s.Pane().size();
        most = std::max(most, now);
        return now + 5000 < most && s.dlg->PendingPosts() == 0;
      },
      60000));
  QCoreApplication::processEvents();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum()) << "the view left the end at the trim";
  std::remove(path.c_str());
}

// Many songs chosen one after another as fast as the window takes them.
TEST_F(VelmoraWindow, RapidSongSwitches) {
  Session s("null");
  const std::string songs[] = {kSongs + "Twinkle.CPP", kSongs + "OdeToJoy.CPZ", kSongs + "AmazingGrace.CPP"};
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) {
    s.Play(songs[i % 3]);
    if (i % 7 == 0) QCoreApplication::processEvents();
    ASSERT_EQ(FlagTest(CommandBusy), 0) << i;
    ASSERT_TRUE(s.dlg->SongThreadRunning()) << i;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));  // no deadlock
  ASSERT_TRUE(WaitFor([&] { return s.Pane().size() > 30; }, 10000));
  EXPECT_EQ(s.Pane().rfind("      << OdeToJoy >>\r\n", 0), 0u) << s.Pane().substr(0, 40);  // the last of 200
}

// Why there is no sound stays ahead of a song given at start, which would otherwise clear it.
TEST_F(VelmoraWindow, SongGivenAtStartPlaysAtOnce) {
  struct Case {
    const char* name;
    std::string device;
    const char* note;  // how the device note begins; "" for none
  } cases[] = {
      {"device", "null", ""},
      {"no device", "alsa:velmora_no_such_pcm", "No sound device could be opened (ALSA 'velmora_no_such_pcm': "},
  };
  for (const Case& c : cases) {
    Session s(c.device, -1, false);
    ASSERT_EQ(s.deviceNote.rfind(c.note, 0), 0u) << c.name;
    s.dlg->m_strStartSong = kSongs + "Twinkle.CPZ";
    s.dlg->Create();
    ASSERT_TRUE(WaitFor([&] { return s.Pane().find("Twin") != std::string::npos; }, 10000)) << c.name;
    EXPECT_EQ(s.Pane().rfind(s.deviceNote + "      << Twinkle >>\r\n", 0), 0u) << c.name << ": " << s.Pane();
    EXPECT_EQ(FlagTest(CommandBusy), 0) << c.name;
  }
}

// A damaged CPZ file plays as far as it expands, and the pane's first line says it is damaged.
TEST_F(VelmoraWindow, DamagedSongPlaysWhatCanBeReadAndSaysSo) {
  const std::string cut = TempPath("cut.CPZ");
  struct RemovedAtEnd {
    std::string path;
    ~RemovedAtEnd() { std::remove(path.c_str()); }
  } removed{cut};
  {
    std::ifstream in(kSongs + "Twinkle.CPZ", std::ios::binary);
    std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);
  }
  Session s("null");
  s.Play(cut);
  const std::string note = "The song file " + cut +
                           " is damaged (damaged CPZ file: shorter than its header says (cut short?)); what could "
                           "be read of it plays.\r\n      << " + std::filesystem::path(cut).stem().string() + " >>\r\n";
  ASSERT_TRUE(WaitFor([&] { return s.Pane().size() > note.size() + 20; }, 10000)) << s.Pane();
  EXPECT_EQ(s.Pane().rfind(note, 0), 0u) << s.Pane().substr(0, 200);
  EXPECT_NE(s.Pane().find("Twin"), std::string::npos);
  EXPECT_TRUE(s.dlg->SongThreadRunning());
}

// Given by its bare name, as in a terminal, the song's folder is the current one: the file
// dialog starts there.
TEST_F(VelmoraWindow, SongGivenByBareNameLeavesItsFolderForTheFileDialog) {
  char before[PATH_MAX];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(chdir(kSongs.c_str()), 0);
  {
    Session s("null", -1, false);
    s.dlg->m_strSongsFolder = "/songs/folder";
    s.dlg->m_strStartSong = "Twinkle.CPZ";
    s.dlg->Create();
    EXPECT_TRUE(WaitFor([&] { return s.Pane().find("Twin") != std::string::npos; }, 10000)) << s.Pane();
    std::string initialDir;
    SetFileDialogHook([&](const CFileDialog& d) {
      initialDir = d.m_initialDir;
      return std::nullopt;
    });
    QTest::mouseClick(s.Item(IDC_PLAY), Qt::LeftButton);
    EXPECT_EQ(initialDir + "/", kSongs);
  }
  ASSERT_EQ(chdir(before), 0);
}

TEST_F(VelmoraWindow, FileDialogSettings) {
  Session s("null");
  s.dlg->m_strSongsFolder = "/songs/folder";
  std::vector<CFileDialog> seen;
  SetFileDialogHook([&](const CFileDialog& d) {
    seen.push_back(d);
    return seen.size() == 1 ? std::optional<std::string>(kSongs + "Twinkle.CPP") : std::nullopt;
  });
  QTest::mouseClick(s.Item(IDC_PLAY), Qt::LeftButton);
  QTest::mouseClick(s.Item(IDC_PLAY), Qt::LeftButton);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].m_defExt, "CPZ");
  EXPECT_EQ(seen[0].m_flags, 0x1004u);
  ASSERT_EQ(seen[0].m_filters.size(), 2u);
  EXPECT_TRUE(CFileDialog::Matches(seen[0].m_filters[0].patterns, "evening.cpz"));
  EXPECT_TRUE(CFileDialog::Matches(seen[0].m_filters[0].patterns, "EVENING.CPP"));
  EXPECT_EQ(seen[0].m_initialDir, "/songs/folder");
  EXPECT_EQ(seen[1].m_initialDir + "/", kSongs);  // then the folder last used
}

// The pane's first line says why the device could not be opened, in the back end's words.
TEST_F(VelmoraWindow, NoSoundDeviceStillPlays) {
  const std::string missing = TempPath("no_such_folder") + "/song.wav";
  struct Case {
    const char* name;
    std::string device;
    std::string note;  // how the pane begins
  } cases[] = {
      {"no such ALSA PCM", "alsa:velmora_no_such_pcm", "No sound device could be opened (ALSA 'velmora_no_such_pcm': "},
      {"WAV file in a missing folder", "wav:" + missing,
       "No sound device could be opened (cannot open wav:" + missing + ": cannot create a file in its folder: " +
           std::strerror(ENOENT) + "); the songs play without sound.\r\n"},
  };
  for (const Case& c : cases) {
    Session s(c.device);
    EXPECT_FALSE(g_Audio.DeviceOpen) << c.name;
    ASSERT_FALSE(s.deviceNote.empty()) << c.name;
    EXPECT_EQ(s.Pane().rfind(c.note, 0), 0u) << c.name << ": " << s.Pane();
    s.Play(kSongs + "Twinkle.CPP");
    ASSERT_TRUE(WaitFor([&] { return s.Pane().find("Twin") != std::string::npos; }, 10000)) << c.name;
  }
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The window shows before the device answers, and plays without sound when the sound server never
// does, as when there is no device. Until the device answers the Delay is the usual formats'
// default, and a song chosen meanwhile waits; then the Delay takes the chosen format's default (23
// for no device's 8000 Hz), or keeps where the user moved it, on that format's positions, and the
// song, chosen or given at start, plays after the pane's note.
TEST_F(VelmoraWindow, ShowsBeforeTheDeviceAnswersAndPlaysWithoutSoundWhenItNeverDoes) {
  velmora::test::SilentSoundServer server;
  ASSERT_TRUE(server.ok());
  const ScopedEnv pulse("PULSE_SERVER", "unix:" + server.path());
  const std::string stuckNote =
      "No sound device could be opened (ALSA 'pulse': no answer within 0.3 s (is the sound server stuck?)); the "
      "songs play without sound.\r\n";
  struct Case {
    const char* name;
    std::string device;
    std::chrono::milliseconds wait;
    int key;       // pressed on the Delay before the device answers (0: none)
    bool atStart;  // the song given at start, not chosen with Play
    std::string note;
    bool deviceOpen;
    int32_t delay;  // once the device answered: 25 33 16 are span 12's positions, 23 30 15 span 13's
  } cases[] = {
      {"stuck server", "alsa:pulse", std::chrono::milliseconds(300), 0, false, stuckNote, false, 23},
      {"stuck server, Delay a step up meanwhile", "alsa:pulse", std::chrono::milliseconds(300), Qt::Key_Right, false,
       stuckNote, false, 30},
      {"stuck server, song given at start", "alsa:pulse", std::chrono::milliseconds(300), 0, true, stuckNote, false, 23},
      {"device that answers", "null", std::chrono::milliseconds(5000), 0, false, "", true, 25},
      {"device that answers, Delay a step up meanwhile", "null", std::chrono::milliseconds(5000), Qt::Key_Right, false, "",
       true, 33},
      {"device that answers, Delay a step down meanwhile", "null", std::chrono::milliseconds(5000), Qt::Key_Left, false,
       "", true, 16},
      {"device that answers, song given at start", "null", std::chrono::milliseconds(5000), 0, true, "", true, 25},
  };
  for (const Case& c : cases) {
    Session s(Session::AsTheProgram{}, c.device, c.wait, c.atStart ? kSongs + "Twinkle.CPP" : "");
    // No event has been handled since the window showed: the opening has not even begun.
    EXPECT_TRUE(s.dlg->GetSafeHwnd()->isVisible()) << c.name;
    EXPECT_FALSE(s.dlg->DeviceReady()) << c.name;
    EXPECT_EQ(s.Slider(IDC_DELAY)->value(), 25) << c.name;
    if (!c.atStart) s.Play(kSongs + "Twinkle.CPP");
    if (c.key) s.Key(IDC_DELAY, static_cast<Qt::Key>(c.key));
    if (c.wait.count() < 1000) {
      EXPECT_FALSE(s.dlg->SongThreadRunning()) << c.name << ": played before the device";
    }
    ASSERT_TRUE(WaitFor([&] { return s.dlg->DeviceReady(); }, 10000)) << c.name;
    EXPECT_EQ(s.dlg->m_strSoundNote, c.note) << c.name;
    EXPECT_EQ(g_Audio.DeviceOpen, c.deviceOpen) << c.name;
    EXPECT_EQ(s.dlg->m_nDelay.load(), c.delay) << c.name;
    EXPECT_EQ(s.Slider(IDC_DELAY)->value(), c.delay) << c.name;
    ASSERT_TRUE(WaitFor([&] { return s.Pane().find("Twin") != std::string::npos; }, 10000)) << c.name << s.Pane();
    EXPECT_EQ(s.Pane().rfind(c.note + "      << Twinkle >>", 0), 0u) << c.name << s.Pane().substr(0, 300);
  }
}

// Esc while the device has not answered ends the window at once, and the engine closes after it.
TEST_F(VelmoraWindow, EscBeforeTheDeviceAnswersEndsAtOnce) {
  velmora::test::SilentSoundServer server;
  ASSERT_TRUE(server.ok());
  const ScopedEnv pulse("PULSE_SERVER", "unix:" + server.path());
  Session s(Session::AsTheProgram{}, "alsa:pulse", std::chrono::milliseconds(60000));
  s.Play(kSongs + "Twinkle.CPP");
  QTest::qWait(100);
  QTest::keyClick(s.Item(IDC_PLAY), Qt::Key_Escape);
  EXPECT_TRUE(s.dlg->IsEnded());
  EXPECT_FALSE(s.dlg->SongThreadRunning());
}

// A device that answered and then hangs in its opening (a sound server that stops answering
// half-way) is given up at the end of the wait all the same: the window never waits longer. Its
// thread closes it when it returns.
TEST_F(VelmoraWindow, DeviceThatHangsInItsOpeningIsGivenUp) {
  struct Latch {
    std::mutex mutex;
    std::condition_variable changed;
    bool go = false;
    std::atomic<int> closed{0};
  };
  class HangingWaveOut final : public WaveOut {
   public:
    explicit HangingWaveOut(std::shared_ptr<Latch> latch) : latch_(std::move(latch)) {}
    uint32_t Formats() override { return WAVE_FORMAT_1S16; }
    bool Open(const PcmFormat&) override {
      std::unique_lock<std::mutex> lock(latch_->mutex);
      latch_->changed.wait(lock, [this] { return latch_->go; });
      return true;
    }
    void Write(WaveHeader&) override {}
    void Wait(int) override {}
    void Close() override { latch_->closed.fetch_add(1); }
    WaveOutStats Stats() const override { return {}; }
    const char* Name() const override { return "hanging"; }

   private:
    std::shared_ptr<Latch> latch_;
  };
  auto latch = std::make_shared<Latch>();
  ResetEngine();
  {
    AudioOpening opening("alsa:hanging", [latch] { return std::make_unique<HangingWaveOut>(latch); }, {});
    EXPECT_EQ(opening.Finish(std::chrono::milliseconds(200)),
              "No sound device could be opened (ALSA 'hanging': no answer within 0.2 s (is the sound server "
              "stuck?)); the songs play without sound.\r\n");
    EXPECT_FALSE(g_Audio.DeviceOpen);
  }
  {
    std::lock_guard<std::mutex> lock(latch->mutex);
    latch->go = true;
  }
  latch->changed.notify_all();
  EXPECT_TRUE(WaitFor([&] { return latch->closed.load() == 1; }, 5000));
  ResetEngine();
}

// A window closed the moment its device began to open still makes the recording it was asked for:
// the close gives the device a moment to open, then closes it whole.
TEST_F(VelmoraWindow, CloseAsTheDeviceBeginsToOpenStillMakesTheRecording) {
  const std::string path = TempPath("opening.wav");
  std::remove(path.c_str());
  {
    Session s(Session::AsTheProgram{}, "wav:" + path, std::chrono::milliseconds(3000));
    // Queued behind the start of the opening: handled straight after it, as a signal that
    // comes when the window shows would be.
    QCoreApplication::postEvent(s.Item(IDC_PLAY), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    ASSERT_TRUE(WaitFor([&] { return s.dlg->IsEnded(); }, 5000));
    // The engine has the device, to close it whole once the window is gone: nothing is left to a
    // thread that the program's end would cut short.
    EXPECT_TRUE(g_Audio.DeviceOpen);
  }
  const std::string wav = ReadAll(path);
  EXPECT_EQ(wav.substr(0, 4), "RIFF") << wav.size() << " bytes";
  EXPECT_NE(wav.find("data"), std::string::npos);
  std::remove(path.c_str());
}

TEST_F(VelmoraWindow, DeviceFailureIsToldOnceAndTheSongGoesOn) {
  Session s(std::make_unique<FailingWaveOut>());
  s.Play(kSongs + "Twinkle.CPP");
  const std::string line = "The sound device failed (the test's server went away); the songs play on without sound until it is back.";
  ASSERT_TRUE(WaitFor([&] { return s.Pane().find(line) != std::string::npos; }, 20000)) << s.Pane();
  EXPECT_EQ(s.Pane()[s.Pane().find(line) - 1], '\n') << "the note starts a line of its own";
  const size_t at = s.Pane().size();
  ASSERT_TRUE(WaitFor([&] { return s.Pane().size() > at; }, 20000));  // the song plays on
  QTest::qWait(1500);
  const std::string pane = s.Pane();
  EXPECT_EQ(pane.find(line), pane.rfind(line));
}

// The device comes back (its sound server restarted): the pane says so once, and the next song's
// pane no longer begins with the failure.
TEST_F(VelmoraWindow, DeviceThatComesBackIsTold) {
  Session s(std::make_unique<FailingWaveOut>(40));
  s.Play(kSongs + "Twinkle.CPP");
  const std::string failed = "The sound device failed (the test's server went away)";
  const std::string back = "The sound device is back; the songs play with sound again.";
  ASSERT_TRUE(WaitFor([&] { return s.Pane().find(back) != std::string::npos; }, 20000)) << s.Pane();
  const std::string pane = s.Pane();
  ASSERT_NE(pane.find(failed), std::string::npos) << pane;
  EXPECT_LT(pane.find(failed), pane.find(back));
  EXPECT_EQ(pane[pane.find(back) - 1], '\n') << "the note starts a line of its own";
  s.Play(kSongs + "OdeToJoy.CPP");
  ASSERT_TRUE(WaitFor([&] { return s.Pane().find("OdeToJoy") != std::string::npos; }, 10000));
  QTest::qWait(1500);
  EXPECT_EQ(s.Pane().find(failed), std::string::npos) << s.Pane();
  EXPECT_EQ(s.Pane().find(back), std::string::npos) << s.Pane();
}

// The recording's disk fills up (here a file size limit, which fails writes the same way): the
// pane says the recording stopped, the song goes on, and the file keeps the blocks written whole.
TEST_F(VelmoraWindow, RecordingThatFillsTheDiskKeepsWhatItHolds) {
  const std::string path = TempPath("full.wav");
  std::remove(path.c_str());
  struct rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  std::string pane;
  uint32_t blockBytes = 0;
  {
    Session s("wav:" + path);
    s.dlg->m_strRecordingFile = path;
    blockBytes = static_cast<uint32_t>(g_Audio.BlockFrames * g_Audio.BytesPerFrame);
    struct rlimit small = before;
    small.rlim_cur = 80 + 3 * blockBytes + 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    s.Play(kSongs + "Twinkle.CPP");
    const std::string line = "The recording into " + path + " stopped (write failed: File too large); what it "
                             "holds up to here is kept, and the songs play on.";
    const bool told = WaitFor([&] { return s.Pane().find(line) != std::string::npos; }, 20000);
    setrlimit(RLIMIT_FSIZE, &before);
    ASSERT_TRUE(told) << s.Pane();
    const size_t at = s.Pane().size();
    EXPECT_TRUE(WaitFor([&] { return s.Pane().size() > at; }, 20000));  // the song plays on
  }
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 80u + 3 * blockBytes);
  const std::string wav = ReadAll(path);
  ASSERT_GE(wav.size(), 80u);
  uint32_t dataBytes = 0;
  std::memcpy(&dataBytes, wav.data() + 76, 4);
  EXPECT_EQ(dataBytes, 3 * blockBytes);
  std::remove(path.c_str());
}

TEST_F(VelmoraWindow, AboutByKeyAndContextMenu) {
  Session s("null");
  QString seenTitle;
  QTimer::singleShot(50, [&] {
    if (QWidget* about = QApplication::activeModalWidget()) {
      seenTitle = about->windowTitle();
      QTest::keyClick(about, Qt::Key_Return);  // OK is the default button
    }
  });
  s.Key(IDC_VOLUME, Qt::Key_F1);
  EXPECT_EQ(seenTitle, QStringLiteral("About Velmora"));
  EXPECT_FALSE(s.dlg->IsEnded());

  // The pane's context menu holds the item beside the edit commands.
  QStringList items;
  QTimer::singleShot(50, [&] {
    if (QWidget* menu = QApplication::activePopupWidget()) {
      for (QAction* a : menu->actions()) items << a->text();
      menu->close();
    }
  });
  auto* pane = qobject_cast<QPlainTextEdit*>(s.Item(IDC_TEXT));
  pane->customContextMenuRequested(QPoint(10, 10));
  EXPECT_TRUE(items.contains(QStringLiteral("&About Velmora..."))) << items.join(QLatin1Char(',')).toStdString();
  EXPECT_TRUE(items.contains(QStringLiteral("C&lose")));
  // A letter shared by two items only moves between them, so "c" would not copy.
  std::map<QChar, QString> letters;
  for (const QString& text : items) {
    const qsizetype amp = text.indexOf(QLatin1Char('&'));
    if (amp < 0 || amp + 1 >= text.size()) continue;
    const QChar letter = text[amp + 1].toLower();
    EXPECT_TRUE(letters.emplace(letter, text).second) << text.toStdString() << " and "
                                                      << letters[letter].toStdString() << " share " << letter.toLatin1();
  }
}

TEST_F(VelmoraWindow, Screenshots) {
  Session s("null");
  s.Play(kSongs + "Twinkle.CPP");
  ASSERT_TRUE(WaitFor([&] { return s.Pane().find("star") != std::string::npos; }, 15000));
  const QPixmap shot = s.dlg->GetSafeHwnd()->grab();
  EXPECT_TRUE(shot.save(QString::fromStdString(kBin + "/velmora-window.png")));
  CAboutDlg about;
  about.Create();
  EXPECT_TRUE(about.GetSafeHwnd()->grab().save(QString::fromStdString(kBin + "/velmora-about.png")));
  about.EndDialog(IDOK);
}


// A song chosen with Play sounds no more than the one before it: its pane still says why, whether
// no device could be opened at the start or the device failed while a song played.
TEST_F(VelmoraWindow, ALaterSongStillSaysWhyThereIsNoSound) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Session>()> start;
    std::string note;  // a line the pane holds before the next song
  } cases[] = {
      {"no device at the start", [] { return std::make_unique<Session>("alsa:velmora_no_such_pcm"); },
       "No sound device could be opened (ALSA 'velmora_no_such_pcm': "},
      {"device failed while playing", [] { return std::make_unique<Session>(std::make_unique<FailingWaveOut>()); },
       "The sound device failed (the test's server went away); the songs play on without sound until it is back."},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Session> s = c.start();
    if (s->Pane().find(c.note) == std::string::npos) s->Play(kSongs + "Twinkle.CPP");
    ASSERT_TRUE(WaitFor([&] { return s->Pane().find(c.note) != std::string::npos; }, 20000)) << c.name << s->Pane();
    s->Play(kSongs + "OdeToJoy.CPP");
    ASSERT_TRUE(WaitFor([&] { return s->Pane().find("OdeToJoy") != std::string::npos; }, 10000)) << c.name;
    EXPECT_NE(s->Pane().find(c.note), std::string::npos) << c.name << ": the pane of the next song:\n" << s->Pane();
  }
}

// A device that takes blocks and then plays none (a sound server stopped with SIGSTOP, or stuck)
// holds the song still: the pane says so, as velmora-play says it, rather than nothing at all.
class StalledWaveOut final : public WaveOut {
 public:
  uint32_t Formats() override { return WAVE_FORMAT_1S16; }
  bool Open(const PcmFormat& f) override { return inner_->Open(f); }
  void Write(WaveHeader& h) override {
    if (writes_.fetch_add(1) < 8) inner_->Write(h);  // output thread only
  }
  void Wait(int maxMs) override {
    if (writes_.load() < 8) inner_->Wait(maxMs);
    else SleepMs(maxMs);
  }
  void Close() override { inner_->Close(); }
  WaveOutStats Stats() const override { return inner_->Stats(); }
  const char* Name() const override { return "stalled"; }

 private:
  std::unique_ptr<WaveOut> inner_ = MakeNullWaveOut();
  std::atomic<int> writes_{0};
};

TEST_F(VelmoraWindow, DeviceThatStopsPlayingIsTold) {
  Session s(std::make_unique<StalledWaveOut>());
  s.Play(kSongs + "Twinkle.CPP");
  ASSERT_TRUE(WaitFor([&] { return s.Pane().find("Twin") != std::string::npos; }, 10000));
  EXPECT_TRUE(WaitFor([&] { return s.Pane().find("The sound device has played nothing for") != std::string::npos; },
                      15000))
      << s.Pane();
}

}  // namespace
