// Reading song files: plain texts, CPZ files by the last character of the path, and the reasons
// given for files that cannot be read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "script/cpz_decoder.h"
#include "script/song_file.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// A whole CPZ file in 24 bytes, which the tests below load as it is, with one byte changed, or cut
// short to reach the different errors. The explicit 24 is needed: without it the string would end
// at the first zero byte, after one character. The first 20 bytes are the header, the last four
// the codes that expand to ABABABA.
const std::string kAbaM1("\x18\0\0\0\0\0\0\0\x07\0\0\0\0\0\0\0\x01\0\0\0\x41\x42\x80\x82", 24);

class SongFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    dir_ = fs::temp_directory_path() / ("velmora-song-file-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    // The unnamed stream is flushed and closed at the end of this statement, before a caller opens
    // the path. Binary mode and the string's own length keep zero bytes and line ends as given.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path dir_;
};

// Copies by length, so zero bytes inside the text survive. The text must not be null, which is why
// callers assert it first.
std::string TextOf(const SongFileResult& r) { return std::string(r.text.get(), r.length); }

// The last letter Z, or the extension .cpz in any case; a text whose name ends in z stays a text.
TEST_F(SongFile, LastCharacterZOrTheCpzExtensionMeansCpz) {
  struct Row {
    const char* name;
    bool expanded;
  };
  // The rows all hold the same bytes, so the name alone decides the result. In "songZ.cpp" the Z
  // is not last, and "cpz" has no dot and so no extension.
  const Row rows[] = {{"song.CPZ", true},  {"song.cpz", true}, {"song.Cpz", true},   {"song.CPP", false},
                      {"notes.XYZ", true}, {"Z", true},         {"songZ.cpp", false}, {"Waltz", false},
                      {"notes.xyz", false}, {"cpz", false}};
  for (const Row& row : rows) {
    const std::string path = Write(row.name, kAbaM1);
    SongFileResult r = LoadSongFile(path.c_str());
    EXPECT_EQ(r.error, SongFileError::None) << row.name;
    ASSERT_TRUE(r.text) << row.name;
    EXPECT_EQ(TextOf(r), row.expanded ? "ABABABA" : kAbaM1) << row.name;
    EXPECT_EQ(r.text.get()[r.length], '\0');

    // Neither expected length is 99, so a call that leaves the variable alone fails the check.
    uint32_t length = 99;
    // This reader hands over a plain buffer that the caller must release with free, while the
    // result of LoadSongFile keeps its own text.
    char* text = ReadSongFile(path.c_str(), &length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(length, row.expanded ? 7u : 24u) << row.name;
    EXPECT_EQ(std::string(text, length), TextOf(r));
    std::free(text);
  }
}

TEST_F(SongFile, EmptyPlainFile) {
  // An empty file is a text of length 0, not a failure: the pointer is set and holds just the
  // terminator.
  SongFileResult r = LoadSongFile(Write("empty.CPP", "").c_str());
  ASSERT_TRUE(r.text);
  EXPECT_EQ(r.length, 0u);
  EXPECT_EQ(r.text.get()[0], '\0');
}

TEST_F(SongFile, Failures) {
  struct Row {
    const char* name;  // nullptr: the folder itself
    std::string bytes;
    SongFileError error;
    bool has_text;
    std::string reason;
  };
  // Byte 16 is the method. Swapping it keeps the length at 24, so the size checks still pass and
  // the method is what fails.
  const std::string method3 = kAbaM1.substr(0, 16) + '\x03' + kAbaM1.substr(17);
  const std::string cut = "\x19" + kAbaM1.substr(1, 22);  // says 25 bytes, holds 23
  const Row rows[] = {
      {"missing.CPZ", "", SongFileError::CannotOpen, false, "No such file or directory"},
      {nullptr, "", SongFileError::CannotOpen, false, "Is a directory"},
      {"short.CPZ", "CPZ", SongFileError::CpzTooShort, false,
       "not a CPZ file: shorter than its 20-byte header"},
      {"method3.CPZ", method3, SongFileError::CpzBadMethod, false, "unknown CPZ method 3"},
      {"cut.CPZ", cut, SongFileError::CpzDamaged, true,
       "damaged CPZ file: shorter than its header says (cut short?)"},
  };
  for (const Row& row : rows) {
    std::string path = dir_.string();
    // A named file that cannot be opened must not be written first; a row without a name keeps the
    // folder's own path.
    if (row.name && row.error == SongFileError::CannotOpen) {
      path = (dir_ / row.name).string();
    } else if (row.name) {
      path = Write(row.name, row.bytes);
    }
    SongFileResult r = LoadSongFile(path.c_str());
    EXPECT_EQ(r.error, row.error) << path;
    EXPECT_EQ(r.text != nullptr, row.has_text) << path;
    EXPECT_EQ(DescribeSongFileError(r), row.reason) << path;
    uint32_t length = 99;
    char* text = ReadSongFile(path.c_str(), &length);
    EXPECT_EQ(text != nullptr, row.has_text) << path;
    if (text) {
      EXPECT_EQ(length, r.length);
    }
    std::free(text);
  }
}

TEST_F(SongFile, DamagedCpzGivesTheTextSoFar) {
  // The first byte is the file size: 0x17 is 23, the true size here, so the header agrees and it
  // is the code stream that runs out. Three of the four codes are left, giving ABAB.
  const std::string cut = kAbaM1.substr(0, 23);  // last code missing
  SongFileResult r = LoadSongFile(Write("cut.CPZ", "\x17" + cut.substr(1)).c_str());
  EXPECT_EQ(r.error, SongFileError::CpzDamaged);
  EXPECT_EQ(static_cast<CpzStatus>(r.cpz_status), CpzStatus::StreamEnded);
  ASSERT_TRUE(r.text);
  EXPECT_EQ(TextOf(r), "ABAB");
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Files from an independent writer, read in place: NAME.CPZ expands to exactly NAME.txt.
TEST(SongFileFixtures, EveryCpzExpandsToItsText) {
  const fs::path dir = fs::path(VELMORA_FIXTURES_DIR) / "cpz";
  // Without the data folder the test is skipped, not failed.
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no outside test data at " << dir.string();
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".CPZ") continue;
    ++seen;
    const fs::path txt = fs::path(entry.path()).replace_extension(".txt");
    SongFileResult r = LoadSongFile(entry.path().c_str());
    EXPECT_EQ(r.error, SongFileError::None) << entry.path() << ": " << DescribeSongFileError(r);
    ASSERT_TRUE(r.text) << entry.path();
    EXPECT_TRUE(TextOf(r) == ReadAll(txt.string())) << entry.path();
  }
  // Without this count, a folder holding no CPZ files would pass with nothing compared.
  EXPECT_GE(seen, 5);
}

}  // namespace
}  // namespace velmora
