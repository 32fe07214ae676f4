// velmora-render run as a program: songs render, the pane's bytes come out exactly, failures
// give their message and exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Each test works in a scratch folder of its own: it writes song files there, runs the built
// program through the shell, and judges it by exit status, captured output and the files it
// leaves. Arguments go to the shell as one string, so tests put paths in single quotes themselves.
// Sound is judged by the length of the WAV data, never by its samples, and pane text is compared
// byte for byte.
const std::string kTool = std::string(VELMORA_BINARY_DIR) + "/tools/velmora-render";

struct ToolRun {
  // The exit status, or -1 when the program did not exit normally, for example when a signal ended
  // it.
  int status;
  std::string out, err;
};

// A file that cannot be opened reads as an empty string, so callers cannot tell it from an empty
// one.
std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class RenderTool : public testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time out of each other's files.
    dir_ = fs::temp_directory_path() /
           ("velmora_render_test_" + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    // The name may hold folders, as "sub/Tune.CPZ.CPP" does.
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the tool is started.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  ToolRun Tool(const std::string& args) {
    const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    const std::string cmd = "'" + kTool + "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out), Slurp(err)};
  }

  // Length of the data chunk of a WAV file written by the tool, in bytes.
  uint32_t WavDataBytes(const fs::path& p) {
    const std::string wav = Slurp(p);
    // 44 bytes is the 12-byte RIFF header, a 16-byte format chunk and two 8-byte chunk headers. A
    // missing file is shorter and gives 0.
    if (wav.size() < 44 || wav.compare(0, 4, "RIFF") != 0) return 0;
    // Chunks start at byte 12, each with a 4-byte id and a 4-byte length before its body. After a
    // 16-byte format chunk the next one is at 12 + 8 + 16 = 36.
    for (size_t i = 12; i + 8 <= wav.size();) {
      uint32_t size;
      std::memcpy(&size, wav.data() + i + 4, 4);
      if (wav.compare(i, 4, "data") == 0) return size;
      i += 8 + size;
    }
    return 0;
  }

  fs::path dir_;
};

TEST_F(RenderTool, SongWithTextAndPlayRenders) {
  const fs::path song = Write("hello.CPP", "\"Hello\\n\";\r\nPlay(\"q3CDE\", \"one\\0two\\0three\\0\");\r\n");
  const fs::path wav = dir_ / "hello.wav";
  const ToolRun r = Tool("'" + song.string() + "' -o '" + wav.string() + "' --tail 0");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Three quarter notes of 400 ms at 11025 Hz, 16-bit stereo, rendered in whole blocks of 1024.
  const uint32_t bytes = WavDataBytes(wav);
  // 1.2 s is 13230 frames or 52920 bytes; rounded up to 13 blocks it is 53248, inside the one
  // block of slack allowed.
  EXPECT_GE(bytes, 1.2 * 11025 * 4);
  EXPECT_LE(bytes, 1.2 * 11025 * 4 + 1024 * 4);
  EXPECT_FALSE(fs::exists(dir_ / "hello.wav.part"));
}

TEST_F(RenderTool, TextIsWhatThePaneReceives) {
  const fs::path song = Write("song.CPP", "\"Title\\n\"\nPlay(\"CD\", \"do\\0re\\0\")");
  const ToolRun r = Tool("'" + song.string() + "' --text - --passes 2");
  ASSERT_EQ(r.status, 0) << r.err;
  // Each newline arrives as CR CR LF, syllables join without a space, and two line breaks close
  // the pass.
  const std::string pass = "      << song >>\r\r\nTitle\r\r\ndore\r\r\n\r\r\n";
  EXPECT_EQ(r.out, pass + pass);
}

TEST_F(RenderTool, TextToAFileWithTheSound) {
  const fs::path song = Write("sub/Tune.CPZ.CPP", "\"<hidden>\" \"a\" \"b\\n\"");
  const fs::path text = dir_ / "pane.txt", wav = dir_ / "tune.wav";
  const ToolRun r = Tool("'" + song.string() + "' --text '" + text.string() + "' -o '" + wav.string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  // Only the last extension is cut, and the title is what follows the last slash.
  EXPECT_EQ(Slurp(text), "      << Tune.CPZ >>\r\r\nab\r\r\n\r\r\n\r\r\n");
  EXPECT_GT(WavDataBytes(wav), 0u);
}

TEST_F(RenderTool, FolderFullStopCutsANameWithoutExtension) {
  const fs::path song = Write("my.folder/song", "\"x\"");
  const ToolRun r = Tool("'" + song.string() + "' --text -");
  ASSERT_EQ(r.status, 0) << r.err;
  // The last full stop of the whole path lies in the folder's name, so the cut leaves ".../my".
  EXPECT_EQ(r.out, "      << my >>\r\r\nx\r\r\n\r\r\n");
}

TEST_F(RenderTool, MusicStateCarriesIntoTheNextPass) {
  // The first pass plays C at the default tempo (400 ms), the second at tempo 5 (200 ms).
  const fs::path song = Write("tempo.CPP", "Play(\"C\") music_tempo = 5;");
  const fs::path wav = dir_ / "tempo.wav";
  const ToolRun r = Tool("'" + song.string() + "' -o '" + wav.string() + "' --tail 0 --passes 2");
  ASSERT_EQ(r.status, 0) << r.err;
  const double ms = WavDataBytes(wav) / 4.0 / 11025 * 1000;
  EXPECT_GE(ms, 600);
  // One block of 1024 frames lasts about 93 ms. Were the tempo reset between passes, the length
  // would be 800 ms and fail here.
  EXPECT_LT(ms, 600 + 93);
}

TEST_F(RenderTool, UnreadableFilesExitOne) {
  struct Case {
    const char* name;
    std::string file;  // empty: the file does not exist
    const char* reason;
  } cases[] = {
      {"missing", "", "No such file or directory"},
      {"short CPZ", "abc", "not a CPZ file: shorter than its 20-byte header"},
  };
  for (const Case& c : cases) {
    const fs::path p = c.file.empty() ? dir_ / "missing.CPP" : Write("short.CPZ", c.file);
    const ToolRun r = Tool("'" + p.string() + "' --text -");
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, "velmora-render: cannot read '" + p.string() + "': " + c.reason + "\n") << c.name;
    // Even with the text sent to standard output, no title appears before the read fails.
    EXPECT_EQ(r.out, "") << c.name;
  }
}

TEST_F(RenderTool, BadOptionsExitTwo) {
  const fs::path song = Write("s.CPP", "\"x\"");
  const std::string s = "'" + song.string() + "'";
  const char* cases[] = {"",  // neither a song nor --notes
                         "--bogus",
                         "--passes 0 --text -",
                         "--passes x --text -",
                         "--text",
                         "--notes C --text -",  // --notes needs -o
                         "--notes C -o x.wav SONG",
                         "SONG SONG --text -",
                         "SONG",  // neither -o nor --text
                         "SONG --text - --rate 12345"};
  for (std::string args : cases) {
    // The search restarts at the beginning after each replacement, so the song's path must not
    // itself contain "SONG".
    for (size_t at; (at = args.find("SONG")) != std::string::npos;) args.replace(at, 4, s);
    const ToolRun r = Tool(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find("velmora-render: "), std::string::npos) << args;
  }
}

}  // namespace
