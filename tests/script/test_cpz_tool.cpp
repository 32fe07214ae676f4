// The cpz tool: round trips, exit codes, and no output file when the input is damaged.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// Drives the built cpz program through the shell and judges it by its exit code, its output and
// the files it leaves. Each test works in its own temporary directory: Write puts an input there,
// Run starts the tool with stdout and stderr sent to files, and Read fetches those files or the
// tool's output. Run overwrites both captures, so a test has to read them before it runs the tool
// again.
const std::string kTool = std::string(VELMORA_BINARY_DIR) + "/tools/cpz";

class CpzTool : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kTool)) << "the cpz tool is not built";
    // The process id keeps test processes that run side by side out of each other's files.
    dir_ = fs::temp_directory_path() / ("velmora-cpz-tool-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // TearDown runs even after the assertion in SetUp fails, and dir_ is still empty then.
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  // The shell splits args into words and opens the redirections. std::system returns a wait
  // status, not the exit code, so the code is unpacked here; a shell ended by a signal gives -1,
  // which matches no expected code.
  int Run(const std::string& args) const {
    const int status = std::system(("'" + kTool + "' " + args + " >" + P("stdout") + " 2>" + P("stderr")).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // A file that does not exist reads as an empty string, without a failure here.
  std::string Read(const std::string& name) const {
    std::ifstream in(P(name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void Write(const std::string& name, const std::string& bytes) const {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before a following Run.
    std::ofstream(P(name), std::ios::binary) << bytes;
  }
  fs::path dir_;
};

TEST_F(CpzTool, PackAndUnpackRoundTrip) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "Play(\"C4D4E4\", \"la la " + std::to_string(i % 7) + "\");\r\n";
  // The byte 0xE9 does not fit the 7-bit literals of method 1, so plain packing has to choose
  // method 2, as the info check below expects.
  Write("song.CPP", text + "\xe9");
  for (const char* flags : {"", "--store "}) {
    ASSERT_EQ(Run(std::string("pack ") + flags + P("song.CPP") + " " + P("song.CPZ")), 0) << Read("stderr");
    ASSERT_EQ(Run("unpack " + P("song.CPZ") + " " + P("back.CPP")), 0) << Read("stderr");
    EXPECT_TRUE(Read("back.CPP") == text + "\xe9") << flags;
    ASSERT_EQ(Run("info " + P("song.CPZ")), 0);
    // An empty flags string starts with its NUL, which selects method 2; "--store " selects method
    // 0.
    EXPECT_NE(Read("stdout").find(*flags ? "method:       0" : "method:       2"), std::string::npos)
        << Read("stdout");
  }
}

TEST_F(CpzTool, ExitCodesAndMessages) {
  // The lengths are given because the bytes contain NULs. This header claims 25 bytes in all and 7
  // of text, but the file stops at 22, two bytes after the 20-byte header.
  Write("cut.CPZ", std::string("\x19\0\0\0\0\0\0\0\x07\0\0\0\0\0\0\0\x01\0\0\0\x41\x42", 22));
  Write("m3.CPZ", std::string("\x18\0\0\0\0\0\0\0\x07\0\0\0\0\0\0\0\x03\0\0\0\x41\x42\x80\x82", 24));
  struct Row {
    std::string args;
    int code;
    const char* message;  // on stderr
  };
  // Code 2 stands for a wrong command line and 1 for a file that cannot be used. An empty message
  // is found in any text, so the last two rows check the code alone.
  const Row rows[] = {
      {"", 2, "no command"},
      {"frob", 2, "unknown command"},
      {"pack onlyone", 2, "usage"},
      {"pack --fast a b", 2, "unknown option"},
      {"unpack " + P("missing.CPZ") + " " + P("out"), 1, "cannot read"},
      {"unpack " + P("cut.CPZ") + " " + P("out"), 1, "damaged CPZ file"},
      {"unpack " + P("m3.CPZ") + " " + P("out"), 1, "unknown CPZ method 3"},
      {"info " + P("cut.CPZ"), 1, "damaged CPZ file"},
      {"--version", 0, ""},
      {"--help", 0, ""},
  };
  // The rows that unpack name their output "out", and the directory check after this loop looks
  // for names that begin so; "stdout" does not match.
  for (const Row& row : rows) {
    EXPECT_EQ(Run(row.args), row.code) << row.args;
    EXPECT_NE(Read("stderr").find(row.message), std::string::npos) << row.args << ": " << Read("stderr");
  }
  // Nothing at all is written for a damaged input, not even a temporary file.
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().rfind("out", 0), std::string::npos) << entry.path();
}

// Info reads the header only, yet calls a file damaged exactly when unpacking it fails.
TEST_F(CpzTool, InfoJudgesAsUnpackDoes) {
  // Both lengths are stored low byte first, the total at bytes 0 to 3 and the text length at bytes
  // 8 to 11.
  const auto header = [](uint32_t total, uint32_t text, uint16_t method) {
    std::string h(20, '\0');
    for (int i = 0; i < 4; ++i) {
      h[i] = static_cast<char>(total >> (8 * i));
      h[8 + i] = static_cast<char>(text >> (8 * i));
    }
    h[16] = static_cast<char>(method);
    return h;
  };
  struct Row {
    const char* name;
    std::string bytes;
    // A wrong total length alone is accepted in stored files, as 0 and 999 show where 27 would be
    // right. Too few text bytes fail even when the total of 24 agrees with the file.
    int code;  // of both
  } rows[] = {
      {"stored", header(27, 7, 0) + "ABABABA", 0},
      {"stored, total length 0", header(0, 7, 0) + "ABABABA", 0},
      {"stored, total length past the end", header(999, 7, 0) + "ABABABA", 0},
      {"stored, text cut short", header(27, 7, 0) + "ABAB", 1},
      {"stored, fewer bytes than the text", header(24, 7, 0) + "ABAB", 1},
      {"LZW, cut short", std::string("\x19\0\0\0\0\0\0\0\x07\0\0\0\0\0\0\0\x01\0\0\0\x41\x42", 22), 1},
  };
  for (const Row& row : rows) {
    Write("x.CPZ", row.bytes);
    EXPECT_EQ(Run("unpack " + P("x.CPZ") + " " + P("x.CPP")), row.code) << row.name << ": " << Read("stderr");
    EXPECT_EQ(Run("info " + P("x.CPZ")), row.code) << row.name << ": " << Read("stderr");
  }
}

}  // namespace
