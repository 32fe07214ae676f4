// velmora-render --check run as a program: one compiler-style line per finding on standard
// output, exit 0 for clean files (notes alone included), 1 for findings or unreadable files, 2 for
// usage errors; the bundled songs check clean, plain and packed, and so do the generator's phrases.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kTool = std::string(VELMORA_BINARY_DIR) + "/tools/velmora-render";

struct ToolRun {
  int status;
  std::string out, err;
};

class CheckTool : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kTool)) << "velmora-render is not built";
    dir_ = fs::temp_directory_path() / ("velmora_check_test_" + std::to_string(getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return name;
  }

  // Runs in the test's folder, so that the tool prints the names as given.
  ToolRun Tool(const std::string& args) {
    const std::string cmd = "cd '" + dir_.string() + "' && '" + kTool + "' " + args + " >stdout 2>stderr";
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(dir_ / "stdout"), Slurp(dir_ / "stderr")};
  }

  static std::string Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

TEST_F(CheckTool, FindingsAreCompilerStyleLines) {
  Write("a.CPP", "\"Title\\n\";\r\nplay(\"C\");\r\nPlay(\"CDE\", \"one\\0two\\0\");\r\n");
  Write("b.CPP", "Play(\"C\")\n");
  const ToolRun r = Tool("--check a.CPP b.CPP");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "a.CPP:2:1: warning: 'play' starts no statement and is skipped; did you mean 'Play'?\n"
            "a.CPP:3:9: warning: 'E': the lyrics run out at this note, note 3 (2 syllables for 3 notes); "
            "it and the notes after it show no syllable\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(CheckTool, CleanFilesAndNotesAloneExitZero) {
  Write("clean.CPP", "Play(\"q4CDE\", \"one\\0two\\0three\\0\");\n");
  Write("wrap.CPP", "\"" + std::string(81, 'a') + "\";\n");
  const ToolRun r = Tool("--check clean.CPP wrap.CPP");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "wrap.CPP:1:81: note: 'a' is the 80th character of the player's line: the line breaks after it\n");
}

TEST_F(CheckTool, UnreadableFileIsAnError) {
  Write("ok.CPP", "Play(\"C\");\n");
  const ToolRun r = Tool("--check missing.CPP ok.CPP");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "missing.CPP:1:1: error: cannot read the file: No such file or directory\n");
}

TEST_F(CheckTool, UsageErrors) {
  Write("ok.CPP", "Play(\"C\");\n");
  for (const char* args : {"--check", "--check ok.CPP -o out.wav", "--check --notes C", "--check ok.CPP --text -"}) {
    const ToolRun r = Tool(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_NE(r.err.find("--check"), std::string::npos) << args << ": " << r.err;
  }
}

TEST_F(CheckTool, BundledSongsCheckClean) {
  std::vector<std::string> songs;
  for (const auto& e : fs::directory_iterator(fs::path(VELMORA_SOURCE_DIR) / "songs"))
    songs.push_back("'" + e.path().string() + "'");
  std::sort(songs.begin(), songs.end());
  ASSERT_GE(songs.size(), 10u);
  std::string args = "--check";
  for (const std::string& s : songs) args += " " + s;
  const ToolRun r = Tool(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

// What the generator writes is made to be pasted into songs: it checks clean, at most with notes
// (a phrase may end in an octave digit, which carries over to the next phrase).
TEST_F(CheckTool, GeneratedPhrasesCheckClean) {
  const std::string compose = std::string(VELMORA_BINARY_DIR) + "/tools/tanrik-compose";
  ASSERT_TRUE(fs::exists(compose)) << "tanrik-compose is not built";
  for (const char* options : {"", "--six-eight --change-waveforms --simple-rhythms --rests", "--rests"}) {
    const std::string cmd = "cd '" + dir_.string() + "' && '" + compose + "' " + options +
                            " --seed 7 --phrases 300 >song.CPP";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << options;
    const ToolRun r = Tool("--check song.CPP");
    EXPECT_EQ(r.status, 0) << options << ": " << r.out.substr(0, 400);
    EXPECT_EQ(r.out.find(": warning: "), std::string::npos) << options;
    EXPECT_EQ(r.out.find(": error: "), std::string::npos) << options;
  }
}

}  // namespace
