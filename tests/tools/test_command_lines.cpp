// The command lines of every tool: options named in their errors, "--", and number options that
// take what their help shows and nothing looser.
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

// One row is one run of one tool. The args text is pasted unquoted into a shell command, so its
// own quotes count: --tail ' 5' hands the tool a single argument that starts with a blank. The
// status must match exactly, while err may sit anywhere in stderr.
struct Row {
  const char* name;
  const char* tool;
  const char* args;
  int status;
  const char* err;  // expected within stderr ("" : anything)
};

// In this table 2 stands for a refused command line, 1 for a run that failed and 0 for success.
// The files named in args are made by the fixture, so a row naming a new input needs it added in
// SetUp.
const Row kRows[] = {
    {"render cluster named", "velmora-render", "-xyz", 2, "unknown option '-x'\n"},
    {"play cluster named", "velmora-play", "-xyz", 2, "unknown option '-x'\n"},
    {"compose cluster named", "tanrik-compose", "-xyz", 2, "unknown option '-x'\n"},
    {"render long option named", "velmora-render", "--bogus=1", 2, "unknown option '--bogus'\n"},
    {"render missing value", "velmora-render", "s.CPP --text", 2, "option '--text' needs a value"},
    {"render missing short value", "velmora-render", "s.CPP -o", 2, "option '-o' needs a value"},
    {"play tail as its help shows", "velmora-play", "--tail 1.5 --help", 0, ""},
    // Playing is all it does: a device it cannot open is a failure, not a silent success.
    {"play on a device that cannot be opened", "velmora-play", "--device nosuchdev --notes q4C --tail 0", 1,
     "velmora-play: cannot open the sound device 'nosuchdev': "},
    {"play tail blank", "velmora-play", "--tail ' 5'", 2, "invalid value ' 5' for --tail (expected 0..60 seconds)"},
    {"render tail hexadecimal", "velmora-render", "s.CPP --text - --tail 0x10", 2, "(expected 0..3600 seconds)"},
    {"render tail exponent", "velmora-render", "s.CPP --text - --tail 1e1", 2, "for --tail"},
    {"render passes blank", "velmora-render", "s.CPP --text - --passes ' 5'", 2, "(expected 1..1000)"},
    {"render passes plus", "velmora-render", "s.CPP --text - --passes +5", 2, "(expected 1..1000)"},
    {"render passes hexadecimal", "velmora-render", "s.CPP --text - --passes 0x10", 2, "(expected 1..1000)"},
    {"render rate not a number", "velmora-render", "s.CPP --text - --rate abc", 2,
     "(expected 8000, 11025, 22050 or 44100)"},
    {"render bits", "velmora-render", "s.CPP --text - --bits 12", 2, "invalid value '12' for --bits (expected 8 or 16)"},
    {"play volume blank", "velmora-play", "--notes C --volume ' 5'", 2, "(expected 0..100)"},
    {"compose seed blank", "tanrik-compose", "--seed ' 5'", 2, "invalid value ' 5' for --seed"},
    {"render dash file after --", "velmora-render", "--text - -- -dash.CPP", 0, ""},
    {"cpz dash file after --", "cpz", "unpack -- -dash.CPZ out.CPP", 0, ""},
    {"cpz unknown option", "cpz", "unpack -x a b", 2, "unknown option '-x'"},
};

// GoogleTest finds this through the namespace of Row, so it has to stay beside the type. Failures
// then show the row's name instead of a dump of its bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class CommandLine : public testing::TestWithParam<Row> {
 protected:
  // Each temporary stream closes at the end of its statement, so the files are complete before the
  // tool starts. The explicit length of 22 (20 bytes before the text, 2 of text) is needed because
  // a string made from the literal alone would stop at the first zero byte, keeping one byte.
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder. Cases
    // within one process reuse the name, which works because TearDown empties it between them.
    dir_ = fs::temp_directory_path() / ("velmora_cli_test_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "s.CPP") << "\"x\"";
    std::ofstream(dir_ / "-dash.CPP") << "\"dash\"";
    // A stored CPZ of the text "AB".
    std::ofstream(dir_ / "-dash.CPZ", std::ios::binary)
        << std::string("\x16\0\0\0\0\0\0\0\x02\0\0\0\0\0\0\0\0\0\0\0AB", 22);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// A file that cannot be opened gives an empty string, not an error, so a missing capture shows up
// only through the checks made on the text.
std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST_P(CommandLine, ExitAndMessage) {
  const Row& r = GetParam();
  // The cd comes first, so the row's relative names and both captures land in the test folder, and
  // a failed cd stops the tool from running at all.
  const std::string cmd = "cd '" + dir_.string() + "' && '" + VELMORA_BINARY_DIR + "/tools/" + r.tool + "' " +
                          r.args + " >stdout 2>stderr";
  // This is a wait status, not an exit code: on Linux an exit with 2 arrives as 512, hence the
  // macros below.
  const int raw = std::system(cmd.c_str());
  const std::string err = Slurp(dir_ / "stderr");
  // No row expects -1, so an abnormal end cannot pass. If the shell reports its child's death
  // itself, the value is 128 plus the signal, such as 139 for SIGSEGV, which no row expects
  // either.
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, r.status) << err;
  EXPECT_NE(err.find(r.err), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Tools, CommandLine, testing::ValuesIn(kRows), [](const auto& info) {
  std::string n = info.param.name;
  // Test names may hold only letters, digits and underscores, so "render bits" becomes
  // render_bits. Two rows that differ only in punctuation would collide, and GoogleTest refuses
  // duplicate names. The cast matters because isalnum is undefined for negative char values.
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

// The two windowed programs, run where no display can be reached: their command-line answers
// need none, and a missing display is told in one line with status 1, not by a crash.
struct ProgramRow {
  const char* name;
  const char* program;  // velmora or tanrik
  // Placed after the harness's redirections, so a row may redirect again.
  const char* args;
  const char* display;  // DISPLAY's value, or nullptr for none
  int status;
  const char* out;      // expected within stdout ("" : anything)
  const char* err;      // stderr in full (nullptr : anything)
};

// Rows with status 2 leave err as nullptr because the test body checks the shape of their message
// instead. In the row that records over its song, ./s.CPP and s.CPP spell one file in two ways, so
// comparing the two strings would not catch it.
const ProgramRow kProgramRows[] = {
    {"velmora help", "velmora", "--help", nullptr, 0, "Usage: velmora [SONGFILE]", ""},
    {"velmora version", "velmora", "--version", nullptr, 0, "velmora ", ""},
    {"velmora unknown option", "velmora", "--bogus", nullptr, 2, "", nullptr},
    {"tanrik help", "tanrik", "--help", nullptr, 0, "Usage: tanrik\n", ""},
    {"tanrik version", "tanrik", "--version", nullptr, 0, "tanrik ", ""},
    {"tanrik unknown option", "tanrik", "-x", nullptr, 2, "", nullptr},
    // An answer that cannot be written is a failure (the redirection comes after the harness's own).
    {"velmora help into a full device", "velmora", "--help >/dev/full", nullptr, 1, "",
     "velmora: write error: No space left on device\n"},
    {"tanrik version into a full device", "tanrik", "--version >/dev/full", nullptr, 1, "",
     "tanrik: write error: No space left on device\n"},
    {"tanrik takes no file", "tanrik", "s.CPP", nullptr, 2, "", nullptr},
    {"velmora recording over its song", "velmora", "--device wav:./s.CPP s.CPP", nullptr, 2, "", nullptr},
    {"velmora without a display", "velmora", "--device null s.CPP", nullptr, 1, "",
     "velmora: cannot open a window: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)\n"},
    {"velmora recording without a display", "velmora", "--device wav:rec.wav s.CPP", nullptr, 1, "",
     "velmora: cannot open a window: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)\n"},
    {"velmora recording with a display that is not there", "velmora", "--device wav:rec.wav", ":velmora-none", 1, "",
     "velmora: cannot open a window: could not connect to display :velmora-none\n"},
    {"tanrik without a display", "tanrik", "", nullptr, 1, "",
     "tanrik: cannot open a window: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)\n"},
    {"velmora with a display that is not there", "velmora", "--device null", ":velmora-none", 1, "",
     "velmora: cannot open a window: could not connect to display :velmora-none\n"},
    {"tanrik with a display that is not there", "tanrik", "", ":velmora-none", 1, "",
     "tanrik: cannot open a window: could not connect to display :velmora-none\n"},
};

void PrintTo(const ProgramRow& r, std::ostream* os) { *os << r.name; }

class ProgramCommandLine : public testing::TestWithParam<ProgramRow> {
 protected:
  void SetUp() override {
    const std::string program = std::string(VELMORA_BINARY_DIR) + "/" + GetParam().program + "/" + GetParam().program;
    // GTEST_SKIP returns from SetUp, so the test body does not run and dir_ stays empty. TearDown
    // still runs and relies on that.
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built (no Qt 6 here)";
    dir_ = fs::temp_directory_path() / ("velmora_program_cli_test_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "s.CPP") << "\"x\"";
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_P(ProgramCommandLine, AnswersWithoutAWindow) {
  const ProgramRow& r = GetParam();
  // The variables of the desktop session running the tests are removed; otherwise the program
  // could find a real display and open its window.
  std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE";
  // env takes its options before its assignments, so DISPLAY is set again only after the -u list.
  if (r.display) env += std::string(" DISPLAY='") + r.display + "'";
  // The shell applies redirections from left to right. With --help >/dev/full the output goes to
  // the device, yet the stdout file has already been created, empty, and the folder check at the
  // end counts on it.
  const std::string cmd = "cd '" + dir_.string() + "' && " + env + " '" + VELMORA_BINARY_DIR + "/" + r.program + "/" +
                          r.program + "' >stdout 2>stderr " + r.args;
  const int raw = std::system(cmd.c_str());
  const std::string out = Slurp(dir_ / "stdout"), err = Slurp(dir_ / "stderr");
  EXPECT_TRUE(WIFEXITED(raw)) << "ended by signal " << (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0) << "; stderr: " << err;
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, r.status) << err;
  EXPECT_NE(out.find(r.out), std::string::npos) << out;
  if (r.err) {
    // Compared in full, so even one extra line, such as a warning from a library, fails the row.
    EXPECT_EQ(err, r.err);
  }
  if (r.status == 2) {
    // Searching backwards from position 0 can match only at the start, so this asks whether stderr
    // begins with, say, "velmora: ".
    EXPECT_EQ(err.rfind(std::string(r.program) + ": ", 0), 0u) << err;
    EXPECT_NE(err.find("Usage: "), std::string::npos) << err;
  }
  // Nothing is left in the folder: no recording, and no temporary file of one.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted to match the list below, where
  // '.' sorts before 't'.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"s.CPP", "stderr", "stdout"}));
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramCommandLine, testing::ValuesIn(kProgramRows), [](const auto& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

}  // namespace
